// The .DBT memo file of a table: where its header, its memos and its runs of
// free blocks lie. Layout only: offsets, sizes and marker values, no engine
// code. The data layer reads and writes memo files by it; the tools, which
// check memo files from their bytes, include it too. All integers
// little-endian. With B the block size, block n holds the bytes n x B to
// (n + 1) x B - 1; the file has ceil(length / B) blocks. Block 0 is the
// header:
//
//   offset  size  content
//   0       4     first block of the first free run (1 in a new file)
//   4       4     0: the header's own run length
//   8       8     base name of the file, upper case, NUL-padded (not read)
//   16      2     0
//   18      2     0x0102 (not read)
//   20      2     block size B in bytes; written as a multiple of 512
//   22      2     0
//
// A new file is these 24 bytes and nothing else; block 1 starts at B.
//
// A memo of L bytes starts at a block boundary and fills
// k = ceil((L + 8) / B) consecutive blocks:
//
//   offset  size  content
//   0       2     0xFFFF marker; a first block without it holds no memo
//   2       2     8: where the contents start in the block
//   4       4     L + 8
//   8       L     the contents
//
// Free run: the free blocks form runs of consecutive blocks, chained in
// block order from the header (bytes 0-7, a run of length 0 at block 0).
// The first 8 bytes of a run's first block:
//
//   offset  size  content
//   0       4     first block of the next run; the chain ends with the first
//                 block beyond the end of the file
//   4       4     the run's length in blocks
//
// A record's memo field (M, G, B) holds its memo's first block as text;
// blank or 0: no memo.
//
// Lock: the memo file lock is the two bytes at 0xEFFFFFFE, far beyond the
// end of the file; no data lies there.
#pragma once

#include "little_endian.h"

namespace tablekit::format::dbt {

// Header (block 0).
constexpr unsigned kHeaderSize = 24;
constexpr unsigned kFirstFree = 0;
constexpr unsigned kHeaderRunLength = 4;
constexpr unsigned kBaseName = 8;
constexpr unsigned kBaseNameSize = 8;
constexpr unsigned kFormatMark = 18;
constexpr unsigned kBlockSize = 20;
constexpr unsigned kFormatMarkValue = 0x0102;

// Block sizes: a multiple of kBlockUnit, at most the largest multiple that
// the header's 16 bits hold.
constexpr unsigned kBlockUnit = 512;
constexpr unsigned kLargestBlockSize = 65024;

// A memo's first block.
constexpr unsigned kMemoHeaderSize = 8;
constexpr unsigned kMarker = 0;
constexpr unsigned kContentsOffset = 2;
constexpr unsigned kStoredLength = 4;
constexpr unsigned kMarkerValue = 0xFFFF;
// A stored length no memo can have: the file is damaged.
constexpr unsigned long kImpossibleLength = 0xFFFFFFFFul;

// A free run's first block.
constexpr unsigned kRunNext = 0;
constexpr unsigned kRunLength = 4;
constexpr unsigned kRunHeaderSize = 8;

// The memo file lock.
constexpr unsigned long kLockPos = 0xEFFFFFFEul;
constexpr unsigned long kLockLen = 2;

// The files' integers, read and written as dbt::readI32 and the like.
using namespace little_endian;

}  // namespace tablekit::format::dbt
