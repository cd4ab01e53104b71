// The count repair of a table file that the engine refuses to open: its
// shape measured from the header and the length (dfile4measure), and the
// count set to the whole records present (dfile4mendCount). A load killed
// while its tables were open leaves a count that disagrees with the records
// written, or the bytes of an incomplete last record; `tablekit repair` and
// a run of the translator mend such a table through these.
//
// The shape is measured again before anything is written, and a shape that
// is not the file's as it is now is refused.
//
// Order of the writes: the end-of-file byte after the last whole record and
// the new length first, flushed; the count last, flushed. A repair cut short
// leaves the count as it was, so the table still shows as damaged and the
// repair can run again.
#include "data/data_layer.h"
#include "foundation/foundation.h"

namespace tablekit::data {
namespace {

// The header's count, header length and record width, and what the length
// holds beyond the header. 0, or the negative code of a failed read
// (reported).
int measure(FILE4 &file, DFILE4SHAPE &shape) {
  shape = DFILE4SHAPE{};
  const unsigned long length = file4lenLow(&file);
  if (length == static_cast<unsigned long>(-1)) return -1;
  shape.fileLen = length;
  if (length < dbf::kHeaderSize) return 0;
  unsigned char head[dbf::kShapeSize];
  if (int rc = file4readAll(&file, 0, head, sizeof head)) return rc;
  shape.count = dbf::readI32(head + dbf::kRecordCount);
  shape.headerLen = dbf::readU16(head + dbf::kHeaderLength);
  shape.recWidth = dbf::readU16(head + dbf::kRecordWidth);
  if (shape.recWidth == 0 || shape.headerLen <= dbf::kHeaderSize || length < shape.headerLen) return 0;
  shape.measured = 1;
  shape.wholeRecords = (length - shape.headerLen) / shape.recWidth;
  shape.restBytes = (length - shape.headerLen) % shape.recWidth;
  if (shape.restBytes == 1) {
    unsigned char last = 0;
    if (int rc = file4readAll(&file, static_cast<long>(length - 1), &last, 1)) return rc;
    shape.endMarker = last == dbf::kEndOfFile ? 1 : 0;
  }
  return 0;
}

// Whether two measures of a file agree in everything they found.
bool sameShape(const DFILE4SHAPE &a, const DFILE4SHAPE &b) {
  return a.measured == b.measured && a.count == b.count && a.headerLen == b.headerLen && a.recWidth == b.recWidth &&
         a.fileLen == b.fileLen && a.wholeRecords == b.wholeRecords && a.restBytes == b.restBytes &&
         a.endMarker == b.endMarker;
}

// Bytes from the start of the file to the end of the last whole record.
unsigned long recordsEnd(const DFILE4SHAPE &shape) { return shape.headerLen + shape.wholeRecords * shape.recWidth; }

int mendCount(FILE4 &file, const DFILE4SHAPE &shape) {
  const unsigned char marker = dbf::kEndOfFile;
  const unsigned long end = recordsEnd(shape);
  if (int rc = file4write(&file, static_cast<long>(end), &marker, 1)) return rc;
  if (int rc = file4lenSetLow(&file, end + 1)) return rc;
  if (int rc = file4flush(&file)) return rc;
  unsigned char count[4];
  dbf::writeI32(count, static_cast<long>(shape.wholeRecords));
  if (int rc = file4write(&file, dbf::kRecordCount, count, sizeof count)) return rc;
  return file4flush(&file);
}

}  // namespace
}  // namespace tablekit::data

using namespace tablekit;
using namespace tablekit::data;

extern "C" {

TK_EXPORT int dfile4measure(FILE4 *file, DFILE4SHAPE *shape) {
  if (file == nullptr || shape == nullptr)
    return report(file != nullptr ? file->context : nullptr, err::kParmNull, loc::dfile4_family);
  if (inError(file->context)) return -1;
  return measure(*file, *shape);
}

TK_EXPORT int dfile4mendCount(FILE4 *file, const DFILE4SHAPE *shape) {
  if (file == nullptr || shape == nullptr)
    return report(file != nullptr ? file->context : nullptr, err::kParmNull, loc::dfile4_family);
  if (shape->measured == 0) return report(file->context, err::kParm, loc::dfile4_family, file->name);
  if (inError(file->context)) return -1;
  // The writes follow the shape: one the file no longer has (changed since
  // the measure, another file's, or made up) would cut records or count
  // ones that are not there.
  DFILE4SHAPE now;
  if (int rc = measure(*file, now)) return rc;
  if (!sameShape(now, *shape)) return report(file->context, err::kParm, loc::dfile4_family, file->name);
  return mendCount(*file, *shape);
}

}  // extern "C"
