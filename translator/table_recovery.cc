// Putting a level table right before a run opens it (table_recovery.h).
// The measure and the repair are the engine's (dfile4measure,
// dfile4mendCount), as for `tablekit repair`: the end-of-file byte after the
// last whole record and the new length first, flushed, the count last.
#include "table_recovery.h"

#include <cstring>

namespace remitex {
namespace {

// Measures the open file; false when its header is not one this recovery
// may touch. Damage beyond the count, and a file that cannot be read, are
// the open's to report: the measure's messages are off, and its failure is
// not kept in the context.
bool readShape(CODE4 &c4, FILE4 &file, DFILE4SHAPE *shape) {
  const int errOff = c4getErrOff(&c4);
  c4setErrOff(&c4, 1);
  const int rc = dfile4measure(&file, shape);
  c4setErrOff(&c4, errOff);
  if (rc < 0) {
    c4setErrorCode(&c4, 0);
    return false;
  }
  return shape->measured != 0 && shape->count >= 0;
}

void note(std::FILE *notes, const char *name, const DFILE4SHAPE &shape) {
  if (notes == nullptr) return;
  std::fprintf(notes, "remitex: %s: the header counted %ld records, the file held %lu whole records", name,
               shape.count, shape.wholeRecords);
  if (shape.restBytes > 0 && !shape.endMarker)
    std::fprintf(notes, " and %lu bytes of an incomplete one", shape.restBytes);
  std::fprintf(notes, " (an earlier run did not finish); the count is now %lu and the table is emptied for this run\n",
               shape.wholeRecords);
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
  DFILE4SHAPE shape;
  if (readShape(c4, file, &shape)) {
    const bool partial = shape.restBytes > 0 && !shape.endMarker;
    if (static_cast<unsigned long>(shape.count) == shape.wholeRecords && !partial) {
      result = Recovery::kSound;
    } else if (!file.isReadOnly && dfile4mendCount(&file, &shape) == 0) {
      note(notes, file.name, shape);
      result = Recovery::kRecovered;
    }
  }
  file4close(&file);
  return result;
}

}  // namespace remitex
