// The .MDX index file in and out of the index layer's records: the file
// header, the tag table's name tree, the tag header block and node entries,
// read and written by the layout drawn in format/mdx_layout.h (whose names
// are visible here as mdx::), for the reader (open, navigation) and the
// writer (key maintenance, creation); the key compare and search-key
// functions of each key type. Internal to the index layer and its tests.
#pragma once

#include <cstring>

#include "format/mdx_layout.h"
#include "tablekit.h"

namespace tablekit::index::mdx {

using namespace format::mdx;

// ---------------------------------------------------------------------------
// File header and tag table (format.cc)

void decodeHeader(const unsigned char bytes[kHeaderSize], I4HEADER &header);
void encodeHeader(const I4HEADER &header, unsigned char bytes[kHeaderSize]);
// The checks an index file's header must pass: P 1 ... 63, B = P x 512,
// N 0 ... 47, next free page not 0.
bool headerValid(const I4HEADER &header);

// Writes the three name-tree bytes of slots 1 ... tagCount of a tag table
// (kTagTableSize bytes, slot 0 first) and slot 0's root byte: slot 1 is the
// root; each later slot descends by its 11 name bytes (lower left, else
// right) and hangs where the child is 0.
void buildNameTree(unsigned char *tagTable, int tagCount);

// ---------------------------------------------------------------------------
// Tag header block (format.cc)

void decodeTagHeader(const unsigned char bytes[kTagHeaderImage], T4HEADER &header);
void encodeTagHeader(const T4HEADER &header, unsigned char bytes[kTagHeaderImage]);


// Fills a whole tag header block (blockSize bytes, zeroed first) with the
// image, the expression source and, when filter is not null or empty, the
// filter flag, filterHit and the filter source. Refuses with -350
// (reported) a source over 220 characters and a filter in a block too small
// to hold it (512 bytes); nothing is written to block then.
[[nodiscard]] int buildTagHeaderBlock(CODE4 &c4, const T4HEADER &header, const char *expression, const char *filter,
                                      int filterHit, unsigned blockSize, unsigned char *block);

// ---------------------------------------------------------------------------
// Node blocks

inline int nodeKeyCount(const unsigned char *image) { return readI16(image + kNodeKeyCount); }
inline long entryPointer(const unsigned char *image, int groupLen, int i) {
  return readI32(image + entryOffset(groupLen, i));
}
inline const unsigned char *entryKey(const unsigned char *image, int groupLen, int i) {
  return image + entryOffset(groupLen, i) + kEntryPointer;
}
inline bool nodeIsBranch(const unsigned char *image, int groupLen) {
  return entryPointer(image, groupLen, nodeKeyCount(image)) != 0;
}
// Whether a key count read from a node is one a block of the tag can hold:
// 0 ... keys per node, with entry n (its pointer) inside the block.
inline bool nodeCountValid(int n, const T4HEADER &header, unsigned blockSize) {
  return n >= 0 && n <= header.keysMax &&
         entryOffset(header.groupLen, n) + kEntryPointer <= blockSize;
}

// ---------------------------------------------------------------------------
// Keys of each type (keys.cc). Compare functions have the T4COMPARE shape.

int compareBytes(const void *entryKey, const void *searchKey, unsigned len);
int compareBytesDescending(const void *entryKey, const void *searchKey, unsigned len);
int compareNumeric(const void *entryKey, const void *searchKey, unsigned len);
int compareNumericDescending(const void *entryKey, const void *searchKey, unsigned len);
int compareDouble(const void *entryKey, const void *searchKey, unsigned len);
int compareDoubleDescending(const void *entryKey, const void *searchKey, unsigned len);

// Chooses the tag's compare and search-key functions from its key type and
// descending flag. False for a key type no index holds.
bool chooseKeyFunctions(TFILE4 &tag);

}  // namespace tablekit::index::mdx
