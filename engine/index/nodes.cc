// Node buffers of a tag. A tag reads its tree through a path of buffers
// from the root to the current node; buffers leaving the path go to the
// tag's spare list, the most recent of which is reused without a read when
// it already holds the wanted block. Every fresh read invalidates the
// spares. Buffers come from the index file's node pool: a NODE4 with its
// block image right behind it.
//
// A node read is checked before use. A block outside the file, a key count
// its block cannot hold and a block met twice on one path (a loop) mean a
// damaged file and are reported at once. A node that disagrees with the
// key in its parent that led to it (or an empty node that is not the root)
// may be a block another process rewrote while it was read: unless the file
// is exclusive or locked here, the reader waits and starts again.
#include <cstring>
#include <ctime>

#include "foundation/foundation.h"
#include "index/nodes.h"
#include "platform/platform.h"

namespace tablekit::index::nodes {
namespace {

constexpr int kInconsistent = 1;

int reportDamage(TFILE4 &tag, long detail) {
  return report(tag.codeBase, err::kIndex, detail, tag.indexFile->file.name, tag.alias);
}

long pagePos(long page) { return page * static_cast<long>(mdx::kPageSize); }

bool blockInFile(TFILE4 &tag, long page) {
  if (page < static_cast<long>(mdx::kFirstBlockPage) || page > 0x7FFFFF) return false;
  const unsigned long end = static_cast<unsigned long>(pagePos(page)) + blockSize(tag);
  return end <= file4lenLow(&tag.indexFile->file);
}

bool onPath(const TFILE4 &tag, long page) {
  for (void *p = l4first(&tag.path); p != nullptr; p = l4next(&tag.path, p))
    if (static_cast<NODE4 *>(p)->block == page) return true;
  return false;
}


int readRoot(TFILE4 &tag) {
  unsigned char bytes[4];
  if (int rc = file4readAll(&tag.indexFile->file, pagePos(tag.headerPage), bytes, sizeof bytes)) return rc;
  tag.header.root = mdx::readI32(bytes);
  return 0;
}

// The parent-child agreement of a node just read (format/mdx_layout.h:
// every branch key is the highest key of its child's subtree).
bool agreesWithParent(const TFILE4 &tag, const NODE4 &child, const NODE4 &parent) {
  const int parentCount = count(parent);
  const int n = count(child);
  if (parentCount <= 0 || n <= 0) return true;
  const unsigned len = static_cast<unsigned>(tag.header.keyLen);
  const bool atEnd = parent.position >= parentCount;
  int c = atEnd ? parentCount - 1 : parent.position;
  const bool branch = isBranch(tag, child);
  if (!branch && !atEnd) return tag.compare(keyAt(tag, parent, c), keyAt(tag, child, n - 1), len) == 0;
  if (!branch || atEnd || c > 0) {
    if (branch && !atEnd) --c;
    const unsigned char *childKey = branch ? keyAt(tag, child, 0) : keyAt(tag, child, n - 1);
    return tag.compare(keyAt(tag, parent, c), childKey, len) <= 0;
  }
  return tag.compare(keyAt(tag, parent, 0), keyAt(tag, child, 0), len) >= 0;
}

// tfile4readNode: 0, kInconsistent, or a negative code (reported).
int readNode(TFILE4 &tag, long page, const NODE4 *parent, NODE4 &node) {
  IFILE4 &file = *tag.indexFile;
  if (int rc = file4readAll(&file.file, pagePos(page), node.image, blockSize(tag))) return rc;
  if (!mdx::nodeCountValid(count(node), tag.header, blockSize(tag)))
    return reportDamage(tag, loc::detail::corrupt_index_file);
  if (tag.codeBase->nodeReadCheck == 0) return 0;
  const bool consistent =
      (count(node) > 0 || page == tag.header.root) && (parent == nullptr || agreesWithParent(tag, node, *parent));
  if (consistent) return 0;
  if (fileIsOurs(file)) return reportDamage(tag, loc::detail::index_file_is_exclusive_parent_leaf_mismatch);
  return kInconsistent;
}

NODE4 *allocBuffer(TFILE4 &tag) {
  auto *node = static_cast<NODE4 *>(mem4allocDefault(tag.indexFile->nodeMemory, 1));
  if (node == nullptr) {
    report(tag.codeBase, err::kMemory, loc::tfile4_family);
    return nullptr;
  }
  node->tag = &tag;
  node->block = -1;
  node->changed = 0;
  node->position = 0;
  node->image = reinterpret_cast<unsigned char *>(node + 1);
  return node;
}

// The spare holding page (it may carry changes not yet written, so it is
// taken before anything is read), else the most recent spare, else a new
// buffer (fresh).
// Whether a spare's image is the block at page: only a real block page
// (an invalidated spare holds -1, which a damaged pointer may also be).
bool holdsPage(const NODE4 &spare, long page) {
  return page >= static_cast<long>(mdx::kFirstBlockPage) && spare.block == page;
}

NODE4 *takeBuffer(TFILE4 &tag, long page, bool &fresh) {
  fresh = false;
  for (void *p = l4first(&tag.spareNodes); p != nullptr; p = l4next(&tag.spareNodes, p)) {
    auto *spare = static_cast<NODE4 *>(p);
    if (holdsPage(*spare, page)) {
      l4remove(&tag.spareNodes, spare);
      return spare;
    }
  }
  if (auto *node = static_cast<NODE4 *>(l4pop(&tag.spareNodes))) return node;
  NODE4 *node = allocBuffer(tag);
  fresh = node != nullptr;
  return node;
}

bool sparesHold(const TFILE4 &tag, long page) {
  for (void *p = l4first(&tag.spareNodes); p != nullptr; p = l4next(&tag.spareNodes, p))
    if (holdsPage(*static_cast<NODE4 *>(p), page)) return true;
  return false;
}

void toSpares(TFILE4 &tag, NODE4 *node) {
  l4remove(&tag.path, node);
  l4add(&tag.spareNodes, node);
}

int invalidateSpares(TFILE4 &tag) {
  for (void *p = l4first(&tag.spareNodes); p != nullptr; p = l4next(&tag.spareNodes, p)) {
    auto *spare = static_cast<NODE4 *>(p);
    if (spare->changed)
      if (int rc = writeNode(tag, *spare)) return rc;
    spare->block = -1;
  }
  return 0;
}

}  // namespace

int writeNode(TFILE4 &tag, NODE4 &node) {
  if (int rc = file4write(&tag.indexFile->file, pagePos(node.block), node.image, blockSize(tag))) return rc;
  node.changed = 0;
  return 0;
}

NODE4 *newNode(TFILE4 &tag, long page) {
  NODE4 *node = allocBuffer(tag);
  if (node == nullptr) return nullptr;
  std::memset(node->image, 0, blockSize(tag));
  node->block = page;
  node->changed = 1;
  return node;
}

void release(TFILE4 &tag, NODE4 *node) { mem4freeDefault(tag.indexFile->nodeMemory, node); }

void discardPath(TFILE4 &tag) {
  while (popNode(tag) == 0) {
  }
  while (auto *node = static_cast<NODE4 *>(l4pop(&tag.spareNodes))) release(tag, node);
}

int search(const TFILE4 &tag, NODE4 &node, const void *key, unsigned len) {
  int lo = -1;
  int hi = count(node);
  int found = 2;
  while (lo < hi - 1) {
    const int mid = (lo + hi) / 2;
    const int rc = tag.compare(keyAt(tag, node, mid), key, len);
    if (rc >= 0) {
      hi = mid;
      found = rc == 0 ? 0 : 2;
    } else {
      lo = mid;
    }
  }
  node.position = hi;
  return found;
}

long skip(const TFILE4 &tag, NODE4 &node, long n) {
  long move = 0;
  if (n <= 0) {
    move = n > -node.position ? n : -node.position;
  } else {
    const long room = lastPosition(tag, node) - node.position;
    move = n < room ? n : room;
    if (move < 0) move = 0;  // a leaf at its count stays there
  }
  node.position += static_cast<int>(move);
  return move;
}

int descend(TFILE4 &tag) {
  if (!tag.indexFile->isValid)
    return report(tag.codeBase, err::kIndex, loc::detail::index_file_verification_checks_failed,
                  tag.indexFile->file.name, "a rebuild of the index file did not finish: rebuild it");
  NODE4 *parent = lastNode(tag);
  long page = 0;
  if (parent != nullptr) {
    if (!isBranch(tag, *parent)) return 1;
    page = pointerAt(tag, *parent, parent->position);
    if (onPath(tag, page)) return reportDamage(tag, loc::detail::corrupt_index_file);
  } else {
    if (tag.header.root == 0 || tag.header.root == -1)
      if (int rc = readRoot(tag)) return rc;
    page = tag.header.root;
  }
  // A block made by a split may exist only in a spare buffer so far.
  if (!sparesHold(tag, page) && !blockInFile(tag, page))
    return reportDamage(tag, loc::detail::block_pointer_value_exceeds_index_eof_value);
  bool fresh = false;
  NODE4 *node = takeBuffer(tag, page, fresh);
  if (node == nullptr) return err::kMemory;
  l4add(&tag.path, node);
  if (fresh || node->block != page) {
    if (node->changed)
      if (int rc = writeNode(tag, *node)) return rc;
    const int rc = readNode(tag, page, parent, *node);
    if (rc != 0) {
      node->block = -1;
      toSpares(tag, node);
      return rc == kInconsistent ? 2 : rc;
    }
    node->block = page;
    if (int rc2 = invalidateSpares(tag)) return rc2;
  }
  node->position = 0;
  return 0;
}

int pathToRoot(TFILE4 &tag) {
  while (popNode(tag) == 0) {
  }
  return descend(tag);
}

int popNode(TFILE4 &tag) {
  NODE4 *node = lastNode(tag);
  if (node == nullptr) return 1;
  toSpares(tag, node);
  return 0;
}

int waitChange(TFILE4 &tag) {
  IFILE4 &file = *tag.indexFile;
  if (fileIsOurs(file)) return reportDamage(tag, loc::detail::index_file_is_exclusive_locked_or_dos_read_only);
  const std::time_t start = std::time(nullptr);
  while (std::time(nullptr) == start) platform::sleepMs(20);
  if (int rc = freePath(tag)) return rc;
  if (!tag.rootChanged) tag.header.root = -1;
  return file4refresh(&file.file) < 0 ? -1 : 0;
}

int flushPath(TFILE4 &tag) {
  for (RING4 *list : {&tag.spareNodes, &tag.path}) {
    for (void *p = l4first(list); p != nullptr; p = l4next(list, p)) {
      auto *node = static_cast<NODE4 *>(p);
      if (node->changed && node->block > 0)
        if (int rc = writeNode(tag, *node)) return rc;
    }
  }
  if (tag.rootChanged) {
    unsigned char bytes[4];
    mdx::writeI32(bytes, tag.header.root);
    if (int rc = file4write(&tag.indexFile->file, pagePos(tag.headerPage), bytes, sizeof bytes)) return rc;
    tag.rootChanged = 0;
  }
  return 0;
}

int freePath(TFILE4 &tag) {
  while (popNode(tag) == 0) {
  }
  const int rc = flushPath(tag);
  while (auto *node = static_cast<NODE4 *>(l4pop(&tag.spareNodes))) mem4freeDefault(tag.indexFile->nodeMemory, node);
  return rc;
}

}  // namespace tablekit::index::nodes
