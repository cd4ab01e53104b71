// Blocks of an index file: a block no tag uses any more goes to the head of
// the free-block chain (bytes 4-7 of a freed block hold the next free one),
// and a new block is the chain's head or, with the chain empty, the next
// free page, which then moves on by the pages of one block. Freed blocks are
// thus reused last-freed-first before the file grows. Only the header in
// memory changes here; key maintenance writes it back.
#include "foundation/foundation.h"
#include "index/format.h"

namespace tablekit::index {
namespace {

long chainLinkPos(long page) { return page * static_cast<long>(mdx::kPageSize) + mdx::kFreeBlockLink; }

}  // namespace
}  // namespace tablekit::index

using namespace tablekit;
using namespace tablekit::index;

extern "C" {

TK_EXPORT long index4extend(IFILE4 *file) {
  if (file == nullptr) {
    report(nullptr, err::kParmNull, loc::index4extend);
    return -1;
  }
  if (inError(file->codeBase)) return -1;
  I4HEADER &header = file->header;
  if (header.freeChain != 0) {
    const long page = header.freeChain;
    unsigned char link[4];
    const unsigned got = file4read(&file->file, chainLinkPos(page), link, sizeof link);
    if (got == sizeof link) {
      header.freeChain = mdx::readI32(link);
      file->headerChanged = 1;
      return page;
    }
    if (got != 0) {
      (void)file4readError(&file->file, chainLinkPos(page), sizeof link, "index4extend");
      return -1;
    }
    if (inError(file->codeBase)) return -1;
    // Nothing at all could be read there: the chain points outside the
    // file and is dropped.
    header.freeChain = 0;
  }
  const long page = header.nextFreePage;
  header.nextFreePage += header.pagesPerBlock;
  file->headerChanged = 1;
  return page;
}

TK_EXPORT int index4freeBlock(IFILE4 *file, long page) {
  if (file == nullptr) return report(nullptr, err::kParmNull, loc::index4extend);
  if (int rc = inError(file->codeBase)) return rc;
  unsigned char link[4];
  mdx::writeI32(link, file->header.freeChain);
  if (int rc = file4write(&file->file, chainLinkPos(page), link, sizeof link)) return rc;
  file->header.freeChain = page;
  file->headerChanged = 1;
  return 0;
}

}  // extern "C"
