// The .DBF data file of a table: where each part of its header, field
// descriptors and records lies. Layout only: offsets, sizes, flag bits and
// version bytes, no engine code. The data layer reads and writes tables by
// it; the tools and the translator, which read the raw bytes of tables the
// engine refuses, include it too. All integers little-endian.
//
//   offset  size    content
//   0       1       version byte; bit 7 (0x80) = a memo file belongs to the
//                   table, except for 0x30, where flags bit 1 decides; a new
//                   table gets 0x03, or 0x8B with a memo file
//   1       3       date of last update: year - 1900, month, day
//   4       4       record count, signed; never negative
//   8       2       header length: the file offset of record 1; > 32
//   10      2       record width, deletion flag included; never 0
//   12      16      reserved, zero
//   28      1       flags: 0x01 production index, 0x02 memo file (0x30 only)
//   29      3       reserved, zero
//   32      32 x n  field descriptors (below), in record order
//   32+32n  1       terminator 0x0D; bytes after it up to the header length
//                   are ignored
//   hdr     w x c   the records: record r at hdr + (r - 1) x w
//   end     1       end-of-file marker 0x1A
//
// Field descriptor (32 bytes; field k, from 1, at 32 x k):
//   0       11      name, NUL-padded, at most 10 significant characters
//   11      1       type code (upper-cased when read)
//   12      4       reserved
//   16      1       length (low byte)
//   17      1       decimals for N and F (and B in version 0x30 tables); the
//                   high byte of the length for C, I, O, P, Q, R, V, W and 5
//   18      13      reserved
//   31      1       production-tag flag: 1 when a tag of the production
//                   index orders by the field alone (not read)
//
// A record begins with its deletion flag (' ' present, '*' deleted); the
// fields follow in descriptor order.
#pragma once

#include "little_endian.h"

namespace tablekit::format::dbf {

// Header.
constexpr unsigned kHeaderSize = 32;
constexpr unsigned kVersion = 0;
constexpr unsigned kDate = 1;
constexpr unsigned kRecordCount = 4;
constexpr unsigned kHeaderLength = 8;
constexpr unsigned kRecordWidth = 10;
constexpr unsigned kFlags = 28;
// The bytes of the header up to the record width: count, header length and
// width are all a count repair reads.
constexpr unsigned kShapeSize = kRecordWidth + 2;

// Field descriptors.
constexpr unsigned kDescriptorSize = 32;
constexpr unsigned kFieldName = 0;
constexpr unsigned kFieldNameSize = 11;
constexpr unsigned kFieldNameMax = 10;
constexpr unsigned kFieldType = 11;
constexpr unsigned kFieldLength = 16;
constexpr unsigned kFieldDecimals = 17;
constexpr unsigned kFieldProductionTag = 31;

// The file offset of field k's descriptor (k from 1).
constexpr unsigned long descriptorPos(unsigned long k) { return k * kDescriptorSize; }

// Bytes of special meaning.
constexpr unsigned char kTerminator = 0x0D;
constexpr unsigned char kEndOfFile = 0x1A;

// Flag bits and version bytes.
constexpr unsigned char kFlagProductionIndex = 0x01;
constexpr unsigned char kFlagMemo = 0x02;
constexpr unsigned char kVersionMemoBit = 0x80;
constexpr unsigned char kVersionFlagsDecideMemo = 0x30;
// The version bytes a new table gets: without and with a memo file.
constexpr unsigned char kVersionPlain = 0x03;
constexpr unsigned char kVersionMemo = 0x8B;

// Whether the header's version byte and flags say a memo file belongs to
// the table.
constexpr bool hasMemoFile(unsigned char version, unsigned char flags) {
  return version == kVersionFlagsDecideMemo ? (flags & kFlagMemo) != 0 : (version & kVersionMemoBit) != 0;
}

// The files' integers, read and written as dbf::readI32 and the like.
using namespace little_endian;

}  // namespace tablekit::format::dbf
