// Putting a level table right before a run opens it (table_recovery.h).
//
// Order of the writes, as in `tablekit repair`: the end-of-file byte after
// the last whole record and the new length first, the count last.
#include "table_recovery.h"

#include <cstdint>
#include <cstring>

namespace remitex {
namespace {

// The start of a table file: the record count (signed 32-bit) at offset 4,
// the header length at 8 and the record width at 10, little-endian.
constexpr long kCountOffset = 4;
constexpr unsigned kHeaderBytes = 12;
constexpr unsigned kSmallestHeader = 33;  // the 32-byte header and the 0x0D
constexpr char kEndOfFile = 0x1A;

struct Shape {
  long count = 0;
  unsigned long headerLen = 0;
  unsigned long width = 0;
  unsigned long length = 0;
  unsigned long whole = 0;  // whole records after the header
  unsigned long rest = 0;   // bytes after the last whole record
  bool endMarker = false;   // those bytes are the one end-of-file byte

  unsigned long recordsEnd() const { return headerLen + whole * width; }
};

unsigned long little(const unsigned char *bytes, int n) {
  unsigned long value = 0;
  for (int i = n - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Reads the shape of the open file; false when the header is not one this
// recovery may touch (damage beyond the count is the open's to report).
bool readShape(FILE4 &file, Shape *shape) {
  unsigned char head[kHeaderBytes];
  if (file4read(&file, 0, head, sizeof head) != sizeof head) return false;
  const unsigned long length = file4lenLow(&file);
  if (length == static_cast<unsigned long>(-1)) return false;
  shape->count = static_cast<long>(static_cast<std::int32_t>(little(head + kCountOffset, 4)));
  shape->headerLen = little(head + 8, 2);
  shape->width = little(head + 10, 2);
  shape->length = length;
  if (shape->count < 0 || shape->width == 0 || shape->headerLen < kSmallestHeader ||
      shape->length < shape->headerLen)
    return false;
  shape->whole = (shape->length - shape->headerLen) / shape->width;
  shape->rest = (shape->length - shape->headerLen) % shape->width;
  if (shape->rest == 1) {
    char last = 0;
    shape->endMarker = file4read(&file, static_cast<long>(shape->length - 1), &last, 1) == 1 && last == kEndOfFile;
  }
  return true;
}

int mend(FILE4 &file, const Shape &shape) {
  const long end = static_cast<long>(shape.recordsEnd());
  if (int rc = file4write(&file, end, &kEndOfFile, 1)) return rc;
  if (int rc = file4lenSetLow(&file, shape.recordsEnd() + 1)) return rc;
  const unsigned long count = shape.whole;
  const unsigned char bytes[4] = {static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8),
                                  static_cast<unsigned char>(count >> 16), static_cast<unsigned char>(count >> 24)};
  return file4write(&file, kCountOffset, bytes, sizeof bytes);
}

void note(std::FILE *notes, const char *name, const Shape &shape) {
  if (notes == nullptr) return;
  std::fprintf(notes, "remitex: %s: the header counted %ld records, the file held %lu whole records", name,
               shape.count, shape.whole);
  if (shape.rest > 0 && !shape.endMarker) std::fprintf(notes, " and %lu bytes of an incomplete one", shape.rest);
  std::fprintf(notes, " (an earlier run did not finish); the count is now %lu and the table is emptied for this run\n",
               shape.whole);
}

}  // namespace

Recovery recoverTable(CODE4 &c4, const char *dataPath, std::FILE *notes) {
  char name[260];
  if (std::strlen(dataPath) >= sizeof name) return Recovery::kLeft;
  std::strcpy(name, dataPath);
  if (u4nameExt(name, sizeof name, "DBF", 0) != 0) return Recovery::kLeft;

  const int accessMode = c4getAccessMode(&c4);
  const int errOpen = c4getErrOpen(&c4);
  c4setAccessMode(&c4, 1);
  c4setErrOpen(&c4, 0);
  FILE4 file;
  std::memset(&file, 0, sizeof file);
  const int opened = file4open(&file, &c4, name, 1);
  c4setErrOpen(&c4, errOpen);
  c4setAccessMode(&c4, accessMode);
  if (opened != 0) {
    // Not there, or not to be had: the open says so.
    if (c4getErrorCode(&c4) > 0) c4setErrorCode(&c4, 0);
    return Recovery::kSound;
  }

  Recovery result = Recovery::kLeft;
  Shape shape;
  if (readShape(file, &shape)) {
    const bool partial = shape.rest > 0 && !shape.endMarker;
    if (static_cast<unsigned long>(shape.count) == shape.whole && !partial) {
      result = Recovery::kSound;
    } else if (!file.isReadOnly && mend(file, shape) == 0) {
      note(notes, file.name, shape);
      result = Recovery::kRecovered;
    }
  }
  file4close(&file);
  return result;
}

}  // namespace remitex
