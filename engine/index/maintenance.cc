// Key maintenance inside one tag: adding a key (a full node splits, its
// lower half moving to a new block, and the split climbs the path up to a
// new root) and removing the entry at the current leaf position (an emptied
// node goes to the free chain, a branch left with only its extra pointer
// collapses into its child, and a new highest key of a node is carried up
// to the separator above it). Changed nodes stay in the tag's buffers until
// the index file's tags are flushed (flush.cc); the root page and the
// filter-hit flag of an emptied tag are written at once.
//
// After an add or a removal the path no longer describes a position: it is
// emptied, and the next move starts from the root.
#include <cstring>
#include <string>

#include "foundation/foundation.h"
#include "index/index_internal.h"
#include "index/nodes.h"

namespace tablekit::index {
namespace {

using nodes::count;
using nodes::isBranch;
using nodes::lastNode;

constexpr int kNotFound = 5;

long pagePos(long page) { return page * static_cast<long>(mdx::kPageSize); }
unsigned groupLen(const TFILE4 &tag) { return static_cast<unsigned>(tag.header.groupLen); }
unsigned keyLen(const TFILE4 &tag) { return static_cast<unsigned>(tag.header.keyLen); }
unsigned char *entryAt(const TFILE4 &tag, NODE4 &node, int i) {
  return node.image + mdx::entryOffset(tag.header.groupLen, i);
}
void setCount(NODE4 &node, int n) { mdx::writeU16(node.image, static_cast<unsigned short>(n)); }

// node4insert: (pointer, key) becomes the entry at the node's position;
// the entries from there on move up by one (the block's last bytes drop).
void insertEntry(const TFILE4 &tag, NODE4 &node, const unsigned char *key, long pointer) {
  const unsigned size = nodes::blockSize(tag);
  const unsigned g = groupLen(tag);
  unsigned char *entry = entryAt(tag, node, node.position);
  const auto offset = static_cast<unsigned>(entry - node.image);
  if (offset + g < size) std::memmove(entry + g, entry, size - offset - g);
  setCount(node, count(node) + 1);
  mdx::writeI32(entry, pointer);
  std::memcpy(entry + mdx::kEntryPointer, key, keyLen(tag));
  node.changed = 1;
}

// node4remove: the entry at the node's position goes; the ones above move
// down. A node that is a leaf afterwards gets its entry n's key zeroed.
void removeEntry(const TFILE4 &tag, NODE4 &node) {
  const unsigned size = nodes::blockSize(tag);
  const unsigned g = groupLen(tag);
  unsigned char *entry = entryAt(tag, node, node.position);
  const auto offset = static_cast<unsigned>(entry - node.image);
  if (offset + g < size) std::memmove(entry, entry + g, size - offset - g);
  const int n = count(node) - 1;
  setCount(node, n);
  node.changed = 1;
  if (!isBranch(tag, node)) std::memset(entryAt(tag, node, n) + mdx::kEntryPointer, 0, keyLen(tag));
}

// node4split: a new block receives the lower (n + 1) / 2 entries, the node
// keeps the rest moved to its start. Positions follow the entries. Null
// when no block or buffer could be had.
NODE4 *split(TFILE4 &tag, NODE4 &node) {
  const long page = index4extend(tag.indexFile);
  if (page < 0) return nullptr;
  NODE4 *lower = nodes::newNode(tag, page);
  if (lower == nullptr) return nullptr;
  const unsigned size = nodes::blockSize(tag);
  const int n = count(node);
  const int c = (n + 1) / 2;
  std::memcpy(entryAt(tag, *lower, 0), entryAt(tag, node, 0), static_cast<std::size_t>(c) * groupLen(tag));
  setCount(*lower, c);
  const unsigned from = mdx::entryOffset(tag.header.groupLen, c);
  std::memmove(node.image + mdx::kNodeHeader, node.image + from, size - from);
  setCount(node, n - c);
  node.changed = 1;
  lower->position = node.position;
  node.position -= c;
  return lower;
}

int writeTagHeaderField(TFILE4 &tag, unsigned offset, const void *bytes, unsigned len) {
  return file4write(&tag.indexFile->file, pagePos(tag.headerPage) + offset, bytes, len);
}

void noteChange(TFILE4 &tag) {
  tag.indexFile->builtClean = 0;
  tag.indexFile->headerChanged = 1;
  tag.tagChanged = 1;
  ++tag.header.version;
}

// The last of an add's splits: the root split, so a new root above the two
// halves.
int growRoot(TFILE4 &tag, const unsigned char *key, long lowerPage, long upperPage) {
  const long page = index4extend(tag.indexFile);
  if (page < 0) return -1;
  NODE4 *root = nodes::newNode(tag, page);
  if (root == nullptr) return -1;
  l4add(&tag.path, root);
  root->position = 0;
  insertEntry(tag, *root, key, upperPage);
  insertEntry(tag, *root, key, lowerPage);
  setCount(*root, 1);
  tag.header.root = page;
  tag.rootChanged = 1;
  return 0;
}

int add(TFILE4 &tag, const unsigned char *key, long pointer) {
  NODE4 *node = lastNode(tag);
  std::string carried(reinterpret_cast<const char *>(key), keyLen(tag));
  long q = pointer;
  for (;;) {
    if (count(*node) < tag.header.keysMax) {
      insertEntry(tag, *node, reinterpret_cast<const unsigned char *>(carried.data()), q);
      return 0;
    }
    l4remove(&tag.path, node);
    const bool branch = isBranch(tag, *node);
    NODE4 *lower = split(tag, *node);
    if (lower == nullptr) {
      l4add(&tag.spareNodes, node);
      return -1;
    }
    l4add(&tag.spareNodes, lower);
    const int c = count(*lower);
    if (branch) setCount(*lower, c - 1);
    NODE4 &target = lower->position < c ? *lower : *node;
    insertEntry(tag, target, reinterpret_cast<const unsigned char *>(carried.data()), q);
    const int lc = count(*lower);
    lower->position = branch ? lc : lc - 1;
    carried.assign(reinterpret_cast<const char *>(nodes::keyAt(tag, *lower, lower->position)), keyLen(tag));
    q = lower->block;
    const long upper = node->block;
    const int written = node->changed ? nodes::writeNode(tag, *node) : 0;
    nodes::release(tag, node);
    if (written != 0) return -1;
    node = lastNode(tag);
    if (node == nullptr) return growRoot(tag, reinterpret_cast<const unsigned char *>(carried.data()), q, upper);
  }
}

// A node leaves the tag: off the path, its block to the free chain, its
// buffer back unwritten.
int dropNode(TFILE4 &tag, NODE4 *node) {
  l4remove(&tag.path, node);
  const long page = node->block;
  nodes::release(tag, node);
  return index4freeBlock(tag.indexFile, page) == 0 ? 0 : -1;
}

// The root became an empty leaf: a filtered tag no longer has a hit.
int emptyRoot(TFILE4 &tag, NODE4 &root) {
  std::memset(root.image, 0, nodes::blockSize(tag));
  root.position = 0;
  root.changed = 1;
  if (tag.filter == nullptr) return 0;
  tag.filterHit = 0;
  const unsigned char zero = 0;
  if (writeTagHeaderField(tag, mdx::kFilterHit, &zero, 1) != 0) return -1;
  tag.filterHitWritten = 0;
  return 0;
}

int removeAt(TFILE4 &tag) {
  noteChange(tag);
  NODE4 *node = lastNode(tag);
  bool repairing = false;
  std::string carried;
  while (node != nullptr) {
    auto *parent = static_cast<NODE4 *>(l4prev(&tag.path, node));
    const int last = nodes::lastPosition(tag, *node);
    if (repairing) {
      if (node->position < last) {
        std::memcpy(entryAt(tag, *node, node->position) + mdx::kEntryPointer, carried.data(), keyLen(tag));
        node->changed = 1;
        return 0;
      }
      node = parent;
      continue;
    }
    if (last > 0) {
      const bool branch = isBranch(tag, *node);
      if (parent != nullptr && node->position == last) {
        const int n = count(*node);
        carried.assign(reinterpret_cast<const char *>(nodes::keyAt(tag, *node, branch ? n - 1 : n - 2)),
                       keyLen(tag));
        repairing = true;
      }
      removeEntry(tag, *node);
      if (!branch || count(*node) > 0) {
        const int newLast = nodes::lastPosition(tag, *node);
        if (node->position > newLast) node->position = newLast;
      } else {
        // A branch left with its extra pointer alone collapses into it.
        const long child = nodes::pointerAt(tag, *node, 0);
        if (parent == nullptr) {
          tag.header.root = child;
          unsigned char bytes[4];
          mdx::writeI32(bytes, child);
          if (writeTagHeaderField(tag, mdx::kRoot, bytes, sizeof bytes) != 0) return -1;
          tag.rootChanged = 0;
          repairing = false;
        } else {
          mdx::writeI32(entryAt(tag, *parent, parent->position), child);
          parent->changed = 1;
        }
        if (dropNode(tag, node) != 0) return -1;
      }
      if (!repairing) return 0;
      node = parent;
      continue;
    }
    if (parent == nullptr) return emptyRoot(tag, *node);
    if (dropNode(tag, node) != 0) return -1;
    node = parent;
  }
  return 0;
}

int guardTag(const TFILE4 *tag, long location) {
  if (tag == nullptr) return report(nullptr, err::kParmNull, location);
  return inError(tag->codeBase);
}

// The entry just changed leaves no position behind: the next move starts
// from the root.
int endChange(TFILE4 &tag, int rc) {
  while (nodes::popNode(tag) == 0) {
  }
  return rc;
}

bool validUnique(int value) { return value == 0 || value == r4unique || value == r4uniqueContinue || value == err::kUnique; }

// The key of the record in the table handle's buffer that the tag's
// expression is bound to.
int currentKey(TFILE4 &tag, std::string &key) {
  char *bytes = nullptr;
  const int len = expr4key(tag.expr, &bytes, &tag);
  if (len < 0) return len;
  if (len != tag.header.keyLen)
    return report(tag.codeBase, err::kIndex, loc::t4add, tag.alias, tag.indexFile->file.name);
  key.assign(bytes, static_cast<std::size_t>(len));
  return 0;
}

}  // namespace
}  // namespace tablekit::index

using namespace tablekit;
using namespace tablekit::index;

extern "C" {

TK_EXPORT int t4add(TFILE4 *tfile, const unsigned char *key, long pointer, int unique) {
  if (int rc = guardTag(tfile, loc::t4add)) return rc;
  TFILE4 &tag = *tfile;
  const int found = tfile4seek(&tag, key, tag.header.keyLen);
  if (found < 0) return endChange(tag, found);
  if (unique != 0 && found == 0) {
    endChange(tag, 0);
    if (unique == err::kUnique)
      return report(tag.codeBase, err::kUnique, loc::t4add, tag.alias, tag.indexFile->file.name);
    if (unique == r4unique || unique == r4uniqueContinue) return unique;
  }
  if (tag.filter != nullptr && tag.filterHit == 0) tag.filterHit = 1;
  noteChange(tag);
  return endChange(tag, add(tag, key, pointer));
}

TK_EXPORT int t4removeAt(TFILE4 *tfile) {
  if (int rc = guardTag(tfile, loc::t4remove)) return rc;
  NODE4 *node = nodes::lastNode(*tfile);
  if (node == nullptr || isBranch(*tfile, *node) || node->position >= count(*node))
    return report(tfile->codeBase, err::kParm, loc::t4remove, tfile->alias);
  return endChange(*tfile, removeAt(*tfile));
}

TK_EXPORT int t4removeKey(TFILE4 *tfile, const unsigned char *key, long recNo) {
  if (int rc = guardTag(tfile, loc::t4remove)) return rc;
  const int found = tfile4go(tfile, key, recNo, 0);
  if (found < 0) return endChange(*tfile, found);
  if (found != 0) return endChange(*tfile, kNotFound);
  return t4removeAt(tfile);
}

TK_EXPORT int t4removeCurrent(TFILE4 *tfile, long recNo) {
  if (int rc = guardTag(tfile, loc::t4removeCalc)) return rc;
  std::string key;
  if (int rc = currentKey(*tfile, key)) return rc;
  return t4removeKey(tfile, reinterpret_cast<const unsigned char *>(key.data()), recNo);
}

TK_EXPORT int t4addCurrent(TAG4 *tag, long recNo) {
  if (tag == nullptr || tag->tagFile == nullptr) return report(nullptr, err::kParmNull, loc::t4addCalc);
  TFILE4 &tfile = *tag->tagFile;
  if (int rc = inError(tfile.codeBase)) return rc;
  if (tfile.filter != nullptr) {
    const int passes = expr4true(tfile.filter);
    if (passes < 0) return passes;
    if (passes == 0) return 0;
  }
  std::string key;
  if (int rc = currentKey(tfile, key)) return rc;
  return t4add(&tfile, reinterpret_cast<const unsigned char *>(key.data()), recNo, t4unique(tag));
}

TK_EXPORT int t4uniqueSetLow(TAG4 *tag, short value, char check) {
  if (tag == nullptr) return report(nullptr, err::kParmNull, loc::t4uniqueSet);
  CODE4 *c4 = tag->index != nullptr ? tag->index->codeBase : nullptr;
  if (!validUnique(value)) return report(c4, err::kParm, loc::t4uniqueSet);
  if (check != 0 && t4unique(tag) == 0)
    return report(c4, err::kParm, loc::detail::cannot_assign_a_unqiue_setting_to_a_non_unique);
  tag->errUnique = value;
  return 0;
}

TK_EXPORT int t4uniqueSet(TAG4 *tag, short value) {
  if (tag == nullptr) return report(nullptr, err::kParmNull, loc::t4uniqueSet);
  if (value == t4unique(tag)) return 0;
  if (value != r4unique && value != r4uniqueContinue && value != err::kUnique)
    return report(tag->index != nullptr ? tag->index->codeBase : nullptr, err::kParm, loc::t4uniqueSet);
  return t4uniqueSetLow(tag, value, 1);
}

TK_EXPORT int t4uniqueModify(TAG4 *tag, int value) {
  if (tag == nullptr || tag->tagFile == nullptr) return report(nullptr, err::kParmNull, loc::t4uniqueSet);
  TFILE4 &tfile = *tag->tagFile;
  if (!validUnique(value)) return report(tfile.codeBase, err::kParm, loc::t4uniqueSet);
  tag->errUnique = static_cast<short>(value);
  if (value != 0) {
    tfile.header.typeFlags |= mdx::kFlagUnique;
    tfile.header.uniqueMarker = mdx::kUniqueMarkerValue;
  }
  // The marker goes with the flag: a tag is unique on reopening by its
  // marker.
  const auto flags = static_cast<unsigned char>(tfile.header.typeFlags);
  unsigned char marker[2];
  mdx::writeU16(marker, static_cast<unsigned short>(tfile.header.uniqueMarker));
  if (writeTagHeaderField(tfile, mdx::kTypeFlags, &flags, 1) != 0) return -1;
  return writeTagHeaderField(tfile, mdx::kUniqueMarker, marker, sizeof marker) == 0 ? 0 : -1;
}

}  // extern "C"
