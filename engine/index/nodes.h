// The node buffers of a tag: the path from the root to the current node,
// the spare buffers kept for reuse, reading a node with the checks that
// catch a file another process changed or a damaged file, and the moves
// inside one node. Shared by tag navigation and key maintenance. Private to
// engine/index/.
#pragma once

#include "index/format.h"

namespace tablekit::index::nodes {

inline unsigned blockSize(const TFILE4 &tag) { return static_cast<unsigned>(tag.indexFile->header.blockSize); }
inline int count(const NODE4 &node) { return mdx::nodeKeyCount(node.image); }
inline bool isBranch(const TFILE4 &tag, const NODE4 &node) { return mdx::nodeIsBranch(node.image, tag.header.groupLen); }
// The last position a move may reach: count - 1 in a leaf, count (the
// extra pointer) in a branch.
inline int lastPosition(const TFILE4 &tag, const NODE4 &node) { return isBranch(tag, node) ? count(node) : count(node) - 1; }
inline const unsigned char *keyAt(const TFILE4 &tag, const NODE4 &node, int i) {
  return mdx::entryKey(node.image, tag.header.groupLen, i);
}
inline long pointerAt(const TFILE4 &tag, const NODE4 &node, int i) {
  return mdx::entryPointer(node.image, tag.header.groupLen, i);
}

inline NODE4 *lastNode(const TFILE4 &tag) { return static_cast<NODE4 *>(l4last(&tag.path)); }

// Whether nobody else can change the file: open exclusively or locked by
// this process.
inline bool fileIsOurs(const IFILE4 &file) { return file.file.accessMode == 1 || file.fileLocked != 0; }

// node4search: binary search for key over len bytes; the node's position
// becomes the first entry not below it (count when none is). 0 when that
// entry equals key, else 2.
int search(const TFILE4 &tag, NODE4 &node, const void *key, unsigned len);

// node4skip: moves the node's position by at most n inside 0 ... last
// position (a leaf at its count may stay there); the move made.
long skip(const TFILE4 &tag, NODE4 &node, long n);

// tfile4descend: 0 when a child (or the root, on an empty path) was pushed
// at position 0, 1 when the path already ends in a leaf, 2 when the node
// read disagrees with its parent (another process changed the file),
// negative on error. A block outside the file, a key count its block
// cannot hold, a block already on the path and a path deeper than any tree
// of the file are reported (-310) and returned.
int descend(TFILE4 &tag);

// Empties the path into the spare list, then descends to the root.
int pathToRoot(TFILE4 &tag);

// 1 when the path is empty, else moves its last node to the spare list.
int popNode(TFILE4 &tag);

// Waits for the clock's next second after a change by another process was
// seen, then drops the path and the cached blocks, so that the next descent
// reads the root again. -310 (reported) when the file is exclusive or
// locked: then nobody changed it and it is damaged.
int waitChange(TFILE4 &tag);

// tfile4flushPath: writes the changed spare and path nodes and the root
// page when it changed. tfile4freePath: the path to the spare list, the
// flush, then every spare buffer back to the pool. 0 or the first error.
int flushPath(TFILE4 &tag);
int freePath(TFILE4 &tag);

// node4write: the node's image to its block; clears its changed mark.
int writeNode(TFILE4 &tag, NODE4 &node);

// A zeroed buffer for a new block (marked changed), not on any list; null
// (-920 reported) without memory.
NODE4 *newNode(TFILE4 &tag, long page);

// Gives a buffer that is on no list back to the pool, unwritten.
void release(TFILE4 &tag, NODE4 *node);

// Drops the path and every spare buffer unwritten: the next descent reads
// the tree from the file (after a failed write-back, or when another
// process may have changed the file).
void discardPath(TFILE4 &tag);

}  // namespace tablekit::index::nodes
