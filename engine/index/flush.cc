// Writing back what key maintenance changed in an index file: the 48-byte
// header (next free page, free chain) and, for each tag that changed, its
// version byte (one more than in memory, so that a reader sees every write
// back as a change) and its filter-hit flag; then every tag's changed node
// buffers and root page. Only the holder of the file may write: a file
// shared with others is written back while this process holds its lock.
#include "foundation/foundation.h"
#include "index/index_internal.h"
#include "index/nodes.h"

namespace tablekit::index {
namespace {

long tagHeaderPos(const TFILE4 &tag, unsigned offset) {
  return tag.headerPage * static_cast<long>(mdx::kPageSize) + static_cast<long>(offset);
}

TFILE4 *tagOf(void *link) { return static_cast<TFILE4 *>(link); }

int writeTagBytes(IFILE4 &file, TFILE4 &tag) {
  if (tag.tagChanged) {
    tag.tagChanged = 0;
    ++tag.header.version;
    const unsigned char version = tag.header.version;
    if (int rc = file4write(&file.file, tagHeaderPos(tag, mdx::kVersion), &version, 1)) return rc;
  }
  if (tag.filterHit != tag.filterHitWritten) {
    const auto hit = static_cast<unsigned char>(tag.filterHit);
    if (int rc = file4write(&file.file, tagHeaderPos(tag, mdx::kFilterHit), &hit, 1)) return rc;
    tag.filterHitWritten = tag.filterHit;
  }
  return 0;
}

}  // namespace

// The holder of the file: open exclusively, open in a mode that lets
// nobody else write, or locked by this process.
bool mayWrite(const IFILE4 &file) { return file.file.accessMode != 0 || file.fileLocked != 0; }

void discardChanges(IFILE4 &file) {
  for (void *p = l4first(&file.tags); p != nullptr; p = l4next(&file.tags, p)) {
    TFILE4 &tag = *tagOf(p);
    nodes::discardPath(tag);
    tag.header.root = -1;
    tag.rootChanged = 0;
    tag.tagChanged = 0;
  }
  file.headerChanged = 0;
}

int freeBlocks(DFILE4 &dataFile) {
  int rc = 0;
  for (void *f = l4first(&dataFile.indexes); f != nullptr; f = l4next(&dataFile.indexes, f)) {
    IFILE4 &file = *static_cast<IFILE4 *>(f);
    if (mayWrite(file))
      if (int flushed = index4flushTags(&file); flushed != 0 && rc == 0) rc = flushed;
    for (void *p = l4first(&file.tags); p != nullptr; p = l4next(&file.tags, p)) {
      TFILE4 &tag = *tagOf(p);
      if (tag.tagChanged || tag.rootChanged) continue;  // not written: kept
      nodes::discardPath(tag);
      tag.header.root = -1;
    }
    if (file4refresh(&file.file) < 0 && rc == 0) rc = -1;
  }
  return rc;
}

}  // namespace tablekit::index

using namespace tablekit;
using namespace tablekit::index;

extern "C" {

TK_EXPORT int index4headerWrite(IFILE4 *file) {
  if (file == nullptr) return report(nullptr, err::kParmNull, loc::i4flush);
  if (!file->headerChanged) return 0;
  if (int rc = flushIndexHeader(*file)) return rc;
  for (void *p = l4first(&file->tags); p != nullptr; p = l4next(&file->tags, p))
    if (int rc = writeTagBytes(*file, *tagOf(p))) return rc;
  return 0;
}

TK_EXPORT int index4flushTags(IFILE4 *file) {
  if (file == nullptr) return report(nullptr, err::kParmNull, loc::i4flush);
  if (inError(file->codeBase)) return -1;
  if (!mayWrite(*file)) return 0;
  if (int rc = index4headerWrite(file)) return rc;
  for (void *p = l4first(&file->tags); p != nullptr; p = l4next(&file->tags, p)) {
    TFILE4 &tag = *tagOf(p);
    if (int rc = nodes::flushPath(tag)) return rc;
    tag.header.root = -1;
  }
  return 0;
}

TK_EXPORT int i4flush(INDEX4 *index) {
  if (index == nullptr || index->indexFile == nullptr) return report(nullptr, err::kParmNull, loc::i4flush);
  IFILE4 &file = *index->indexFile;
  if (int rc = index4flushTags(&file)) return rc;
  if (!mayWrite(file)) return 0;
  return file4flush(&file.file) < 0 ? -1 : 0;
}

}  // extern "C"
