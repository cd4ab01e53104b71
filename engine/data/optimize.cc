// The block cache as tables see it: code4optStart (the cache's start, then
// the index node buffers of every open table go, so that their blocks are
// not held twice), d4optimize and d4optimizeWrite, which admit a table's
// data, index and memo files and set their write caching, and code4optAll,
// which does both for every open table under a lock of all its records.
#include <cstddef>

#include "file/cache_hooks.h"
#include "foundation/foundation.h"
#include "index/index_layer.h"

namespace tablekit::data {
namespace {

DATA4 *firstHandle(const DFILE4 &file) {
  void *link = l4first(&file.handles);
  return link == nullptr ? nullptr
                         : reinterpret_cast<DATA4 *>(static_cast<char *>(link) - offsetof(DATA4, dataFileLink));
}

// The data file takes part only while a record is wider than a cache buffer,
// or before the cache was first started (a buffer size of 0): code4optAll,
// which admits before it starts, admits every data file.
bool dataFileTakesPart(const DFILE4 &file) { return file.c4->opt.bufferSize < file.recWidth; }

// Applies one operation to each file of the table in turn: 0 or the first
// failure (the others are still tried).
template <typename Apply>
int eachFile(DATA4 &data, Apply apply) {
  DFILE4 &file = *data.dataFile;
  int rc = 0;
  auto keep = [&rc](int result) {
    if (result < 0 && rc == 0) rc = result;
  };
  if (dataFileTakesPart(file)) keep(apply(file.file, 1, static_cast<long>(file.recWidth), &file));
  for (void *p = l4first(&file.indexes); p != nullptr; p = l4next(&file.indexes, p)) {
    auto *index = static_cast<IFILE4 *>(p);
    keep(apply(index->file, 2, 0L, index));
  }
  if (file4openTest(&file.memoFile.file) == 1) keep(apply(file.memoFile.file, 3, 0L, nullptr));
  return rc;
}

int checkArguments(DATA4 *data, int mode, long location) {
  if (data == nullptr) return report(nullptr, err::kParmNull, location);
  if (mode < -1 || mode > 1) return report(data->context, err::kParm, location);
  return inError(data->context);
}

}  // namespace
}  // namespace tablekit::data

using namespace tablekit;
using namespace tablekit::data;

extern "C" {

TK_EXPORT int code4optStart(CODE4 *c4) {
  if (c4 == nullptr) return report(nullptr, err::kParmNull, loc::code4optStart);
  const bool wasRunning = file::cache::running(*c4);
  if (int rc = file::cache::start(*c4)) return rc;
  if (wasRunning) return 0;
  int rc = 0;
  for (void *p = l4first(&c4->dataFileList); p != nullptr; p = l4next(&c4->dataFileList, p))
    if (int freed = index::freeBlocks(*static_cast<DFILE4 *>(p)); freed < 0 && rc == 0) rc = freed;
  return rc;
}

TK_EXPORT int d4optimize(DATA4 *data, int mode) {
  if (int rc = checkArguments(data, mode, loc::d4optimize)) return rc;
  return eachFile(*data, [mode](FILE4 &file, int kind, long size, void *owner) {
    return file4optimizeLow(&file, mode, kind, size, owner);
  });
}

TK_EXPORT int d4optimizeWrite(DATA4 *data, int mode) {
  if (int rc = checkArguments(data, mode, loc::d4optimizeWrite)) return rc;
  return eachFile(*data, [mode](FILE4 &file, int, long, void *) { return file4optimizeWrite(&file, mode); });
}

TK_EXPORT int code4optAll(CODE4 *c4) {
  if (c4 == nullptr) return report(nullptr, err::kParmNull, loc::code4optAll);
  if (int rc = inError(c4)) return rc;
  int rc = 0;
  auto keep = [&rc](int result) {
    if (result != 0 && rc == 0) rc = result;
  };
  for (void *p = l4first(&c4->dataFileList); p != nullptr; p = l4next(&c4->dataFileList, p)) {
    DATA4 *data = firstHandle(*static_cast<DFILE4 *>(p));
    if (data == nullptr) continue;
    keep(d4lockAddAll(data));
    keep(d4optimize(data, 1));
    keep(d4optimizeWrite(data, 1));
  }
  keep(code4lock(c4));
  keep(code4optStart(c4));
  return rc;
}

}  // extern "C"
