// The whole-file lock of an index file and the re-reading of what another
// process may have changed. An index file is locked as a whole on its one
// byte 0xEFFFFFFE (shared with every program that uses these files); within
// the process the IFILE4 notes which lock owner (a table handle id) holds
// it. Taking the lock re-reads the header and each tag's root page, version
// byte and filter-hit flag, since another process may have written them
// while the file was not locked; giving it back writes what this process
// changed first.
#include <vector>

#include "foundation/foundation.h"
#include "index/index_internal.h"
#include "index/index_layer.h"
#include "index/nodes.h"

namespace tablekit::index {
namespace {

constexpr int kNotObtained = 50;

int lockByte(IFILE4 &file) { return file4lockInternal(&file.file, mdx::kLockByte, 0, 1, 0); }
int unlockByte(IFILE4 &file) { return file4unlockInternal(&file.file, mdx::kLockByte, 0, 1, 0); }

// The three fields of a tag's header block that change while the tag is
// kept: root page, version byte, filter-hit flag.
int rereadTag(IFILE4 &file, TFILE4 &tag) {
  unsigned char bytes[mdx::kFilterHit + 1];
  const long pos = tag.headerPage * static_cast<long>(mdx::kPageSize);
  if (int rc = file4readAll(&file.file, pos, bytes, sizeof bytes)) return rc;
  tag.header.root = mdx::readI32(bytes + mdx::kRoot);
  tag.header.version = bytes[mdx::kVersion];
  tag.filterHit = tag.filterHitWritten = bytes[mdx::kFilterHit] == 1 ? 1 : 0;
  return 0;
}

}  // namespace

int flushIndexHeader(IFILE4 &file) {
  if (!file.headerChanged) return 0;
  unsigned char bytes[mdx::kHeaderSize];
  mdx::encodeHeader(file.header, bytes);
  if (int rc = file4write(&file.file, 0, bytes, sizeof bytes)) return rc;
  file.headerChanged = 0;
  return 0;
}

int lockNewIndexFile(IFILE4 &file, long owner) {
  if (int rc = lockByte(file)) return rc;
  file.fileLocked = owner;
  return 0;
}

int syncIndexFile(TAG4 &tag) {
  IFILE4 &file = *tag.tagFile->indexFile;
  if (nodes::fileIsOurs(file)) return 0;
  struct Seen {
    long root;
    unsigned char version;
  };
  std::vector<Seen> before;
  for (void *p = l4first(&file.tags); p != nullptr; p = l4next(&file.tags, p)) {
    const auto *t = static_cast<const TFILE4 *>(p);
    before.push_back({t->header.root, t->header.version});
  }
  if (int rc = index4reread(&file); rc < 0) return rc;
  bool changed = false;
  std::size_t i = 0;
  for (void *p = l4first(&file.tags); p != nullptr; p = l4next(&file.tags, p), ++i) {
    auto *t = static_cast<TFILE4 *>(p);
    // A root not read yet (-1) has no path that could be stale.
    if (before[i].root == -1 || (before[i].root == t->header.root && before[i].version == t->header.version)) continue;
    changed = true;
    if (int rc = nodes::freePath(*t)) return rc;
  }
  if (changed && file4refresh(&file.file) < 0) return -1;
  return 0;
}

}  // namespace tablekit::index

using namespace tablekit;
using namespace tablekit::index;

extern "C" {

TK_EXPORT int index4lockFile(IFILE4 *file, long owner) {
  if (file == nullptr) return report(nullptr, err::kParmNull, loc::index4lock);
  if (int rc = inError(file->codeBase)) return rc;
  if (file->fileLocked != 0) return file->fileLocked == owner ? 0 : kNotObtained;
  if (int rc = lockByte(*file)) return rc;
  (void)file4refresh(&file->file);
  if (index4reread(file) < 0) {
    (void)unlockByte(*file);
    return -1;
  }
  // Another process may have rewritten any block since this one read it.
  if (file->file.accessMode == 0)
    for (void *p = l4first(&file->tags); p != nullptr; p = l4next(&file->tags, p))
      nodes::discardPath(*static_cast<TFILE4 *>(p));
  file->fileLocked = owner;
  return 0;
}

TK_EXPORT int index4unlockFile(IFILE4 *file, long owner) {
  if (file == nullptr) return report(nullptr, err::kParmNull, loc::index4unlock);
  if (file->fileLocked == 0 || (owner != 0 && owner != file->fileLocked)) return 0;
  // What could not be written back is dropped, so that nothing is written
  // later without the lock; the failure is returned.
  const int flushed = index4flushTags(file);
  if (flushed != 0) discardChanges(*file);
  if (int rc = unlockByte(*file)) return rc;
  file->fileLocked = 0;
  return flushed != 0 ? -1 : 0;
}

TK_EXPORT int index4reread(IFILE4 *file) {
  if (file == nullptr) return report(nullptr, err::kParmNull, loc::index4versionCheck);
  if (file->file.accessMode == 1 || file->fileLocked != 0) return 0;
  unsigned char bytes[mdx::kHeaderSize];
  if (int rc = file4readAll(&file->file, 0, bytes, sizeof bytes)) return rc;
  I4HEADER header{};
  mdx::decodeHeader(bytes, header);
  if (!mdx::headerValid(header) || header.blockSize != file->header.blockSize)
    return report(file->codeBase, err::kIndex, loc::detail::index_file_verification_checks_failed, file->file.name);
  file->header = header;
  for (void *p = l4first(&file->tags); p != nullptr; p = l4next(&file->tags, p)) {
    if (int rc = rereadTag(*file, *static_cast<TFILE4 *>(p))) return rc;
  }
  return 1;
}

}  // extern "C"
