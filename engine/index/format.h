// The .MDX index file: its byte layout, defined once for the reader (open,
// navigation) and the writer (key maintenance, creation), the key compare
// and search-key functions of each key type, and the growth of the file
// through the free-block chain. All integers are little-endian; a position
// is a page number, page p beginning at byte p x 512. Internal to the index
// layer and its tests.
//
// File header (bytes 0-47; 48-511 zero):
//   offset size content
//   0      1    format byte, 2 (not checked)
//   1      3    date of the last tag-table rewrite: year - 1900, month, day
//   4      16   base name of the data file, at most 11 characters, NUL-padded
//   20     2    pages per block P, 1 ... 63
//   22     2    block size B = P x 512
//   24     1    1 for the production index of its table
//   25     1    tag-table slots: 48
//   26     2    slot length: 32
//   28     2    tag count N, 0 ... 47
//   30     2    zero
//   32     4    next free page (never 0): the first page after the blocks in use
//   36     4    head of the free-block chain; 0 when empty
//   40     4    kept as read
//   44     3    creation date
//   47     1    kept as read
//
// Tag table (bytes 512-2047): 48 slots of 32 bytes. Slot 0 is all zero but
// for byte 17 = 1 (slot 1 is the root of the name tree); slots 1 ... N are
// the tags in tag order, the rest zero. A slot:
//   0      4    page of the tag header block
//   4      11   tag name, upper case, NUL-padded
//   15     1    0x10
//   16     1    name tree: left child slot      (rebuilt at every write;
//   17     1    name tree: right child slot      never read)
//   18     1    name tree: parent slot
//   19     1    2
//   20     1    key type letter
//   21     11   zero
//
// Tag header block (one block, B bytes):
//   0      4    root node page
//   4      4    kept as read
//   8      1    flags: 0x10, + 0x40 unique, + 0x08 descending
//   9      1    key type: C, N, D (O and W compare as C)
//   10     2    zero
//   12     2    key length
//   14     2    keys per node: (B - 12) / group length
//   16     2    1 for a D tag written by a rebuild; never read
//   18     2    group length: (key length + 7) with the two low bits cleared
//   20     1    version byte, incremented at every change written back
//   21     1    zero
//   22     2    unique marker 0x4000
//   24     221  key expression source, NUL-padded, at most 220 characters
//   245    1    1 when the tag has a filter
//   246    1    filter-hit flag
//   247    515  zero
//   762    B-762 filter source, NUL-padded, at most 220 characters
// The filter source begins beyond a 512-byte block: a filtered tag needs a
// block of at least kFilteredTagMinBlock bytes (so 1024 or more). Such a tag
// in a file of 512-byte blocks is refused on open and never written, since
// its header would overlap the next block.
//
// Node block (B bytes):
//   0      2    key count n
//   2      6    kept as read
//   8+i*g  g    entry i (0 <= i <= n): a 4-byte pointer, the key, padding
// In a leaf the pointer of entry i < n is a record number and entry n's is
// 0; in a branch it is the child page holding keys not above key i, and
// entry n holds the rightmost child. A node is a branch exactly when entry
// n's pointer is not 0.
#pragma once

#include <cstring>

#include "data/data_layer.h"
#include "tablekit.h"

namespace tablekit::index::mdx {

constexpr unsigned kPageSize = 512;
constexpr int kMaxPagesPerBlock = 63;

// File header.
constexpr unsigned kHeaderSize = 48;
constexpr unsigned kFormatByte = 0;
constexpr unsigned kUpdateDate = 1;
constexpr unsigned kDataName = 4;
constexpr unsigned kDataNameSize = 16;
constexpr unsigned kPagesPerBlock = 20;
constexpr unsigned kBlockSize = 22;
constexpr unsigned kProduction = 24;
constexpr unsigned kSlotCount = 25;
constexpr unsigned kSlotLength = 26;
constexpr unsigned kTagCount = 28;
constexpr unsigned kNextFreePage = 32;
constexpr unsigned kFreeChain = 36;
constexpr unsigned kKept1 = 40;
constexpr unsigned kCreateDate = 44;
constexpr unsigned kKept2 = 47;

// Tag table.
constexpr unsigned kTagTable = 512;
constexpr unsigned kSlotSize = 32;
constexpr unsigned kSlots = 48;
constexpr int kMaxTags = 47;
constexpr unsigned kTagTableSize = kSlots * kSlotSize;  // 1536
constexpr unsigned kFirstBlockPage = 4;                 // pages 0-3: header and tag table
constexpr unsigned kSlotHeaderPage = 0;
constexpr unsigned kSlotName = 4;
constexpr unsigned kSlotNameSize = 11;
constexpr unsigned kSlotMarker = 15;
constexpr unsigned kSlotLeft = 16;
constexpr unsigned kSlotRight = 17;
constexpr unsigned kSlotParent = 18;
constexpr unsigned kSlotMarker2 = 19;
constexpr unsigned kSlotKeyType = 20;
constexpr unsigned char kSlotMarkerValue = 0x10;
constexpr unsigned char kSlotMarker2Value = 2;
constexpr unsigned kTagNameMax = 10;

// Tag header block.
constexpr unsigned kTagHeaderImage = 24;
constexpr unsigned kRoot = 0;
constexpr unsigned kTypeFlags = 8;
constexpr unsigned kKeyType = 9;
constexpr unsigned kKeyLen = 12;
constexpr unsigned kKeysMax = 14;
constexpr unsigned kDateFlag = 16;
constexpr unsigned kGroupLen = 18;
constexpr unsigned kVersion = 20;
constexpr unsigned kUniqueMarker = 22;
constexpr unsigned kExprSource = 24;
constexpr unsigned kSourceMax = 220;
constexpr unsigned kHasFilter = 245;
constexpr unsigned kFilterHit = 246;
constexpr unsigned kFilterSource = 762;
constexpr unsigned kFilteredTagMinBlock = kFilterSource + kSourceMax + 1;
constexpr unsigned char kFlagAlways = 0x10;
constexpr unsigned char kFlagUnique = 0x40;
constexpr unsigned char kFlagDescending = 0x08;
constexpr short kUniqueMarkerValue = 0x4000;

// Node block.
constexpr unsigned kNodeHeader = 8;
constexpr unsigned kEntryPointer = 4;

// The index lock: one byte far beyond the end of the file.
constexpr unsigned long kLockByte = 0xEFFFFFFEUL;

// ---------------------------------------------------------------------------
// Little-endian integers, as the data files store them.

using data::dbf::readI32;
using data::dbf::readU16;
using data::dbf::writeI32;
using data::dbf::writeU16;
inline short readI16(const unsigned char *p) { return static_cast<short>(readU16(p)); }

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

constexpr int groupLength(int keyLen) { return (keyLen + 7) & ~3; }
constexpr int maxKeys(int blockSize, int groupLen) { return groupLen > 0 ? (blockSize - 12) / groupLen : 0; }
constexpr bool filterFits(unsigned blockSize) { return blockSize >= kFilteredTagMinBlock; }

// Fills a whole tag header block (blockSize bytes, zeroed first) with the
// image, the expression source and, when filter is not null or empty, the
// filter flag, filterHit and the filter source. Refuses with -350
// (reported) a source over 220 characters and a filter in a block too small
// to hold it (512 bytes); nothing is written to block then.
[[nodiscard]] int buildTagHeaderBlock(CODE4 &c4, const T4HEADER &header, const char *expression, const char *filter,
                                      int filterHit, unsigned blockSize, unsigned char *block);

// ---------------------------------------------------------------------------
// Node blocks

inline int nodeKeyCount(const unsigned char *image) { return readI16(image); }
inline unsigned entryOffset(int groupLen, int i) { return kNodeHeader + static_cast<unsigned>(i * groupLen); }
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
