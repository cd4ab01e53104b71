// The .MDX layout in and out of its records: the file header, the name tree
// of the tag table and the tag header block. The layout is drawn in
// format/mdx_layout.h; the open (open.cc) reads through these, creation and key
// maintenance write through them.
#include "index/format.h"

#include "foundation/foundation.h"

namespace tablekit::index::mdx {

// Reads each field from its fixed offset in the kHeaderSize-byte image. The 16- and 32-bit fields
// go through readI16 and readI32; the two 3-byte dates and the data name are copied as raw bytes.
// Nothing is checked here, so headerValid must judge the result before it is used.
void decodeHeader(const unsigned char bytes[kHeaderSize], I4HEADER &header) {
  header.formatByte = static_cast<char>(bytes[kFormatByte]);
  std::memcpy(header.updateDate, bytes + kUpdateDate, 3);
  std::memcpy(header.dataName, bytes + kDataName, kDataNameSize);
  header.pagesPerBlock = readI16(bytes + kPagesPerBlock);
  header.blockSize = readI16(bytes + kBlockSize);
  header.isProduction = static_cast<char>(bytes[kProduction]);
  header.slotCount = bytes[kSlotCount];
  header.slotLen = readI16(bytes + kSlotLength);
  header.numTags = readI16(bytes + kTagCount);
  header.zero1 = readI16(bytes + kHeaderZero);
  header.nextFreePage = readI32(bytes + kNextFreePage);
  header.freeChain = readI32(bytes + kFreeChain);
  header.kept1 = readI32(bytes + kKept1);
  std::memcpy(header.createDate, bytes + kCreateDate, 3);
  header.kept2 = static_cast<char>(bytes[kKept2]);
}

// The whole image is zeroed first, so any byte that belongs to no field is written as 0.
// Multi-byte fields are written low byte first: a free chain of 0x01020304 puts 0x04 in its first
// byte and 0x01 in its last.
void encodeHeader(const I4HEADER &header, unsigned char bytes[kHeaderSize]) {
  std::memset(bytes, 0, kHeaderSize);
  bytes[kFormatByte] = static_cast<unsigned char>(header.formatByte);
  std::memcpy(bytes + kUpdateDate, header.updateDate, 3);
  std::memcpy(bytes + kDataName, header.dataName, kDataNameSize);
  writeU16(bytes + kPagesPerBlock, static_cast<unsigned short>(header.pagesPerBlock));
  writeU16(bytes + kBlockSize, static_cast<unsigned short>(header.blockSize));
  bytes[kProduction] = static_cast<unsigned char>(header.isProduction);
  bytes[kSlotCount] = header.slotCount;
  writeU16(bytes + kSlotLength, static_cast<unsigned short>(header.slotLen));
  writeU16(bytes + kTagCount, static_cast<unsigned short>(header.numTags));
  writeU16(bytes + kHeaderZero, static_cast<unsigned short>(header.zero1));
  writeI32(bytes + kNextFreePage, header.nextFreePage);
  writeI32(bytes + kFreeChain, header.freeChain);
  writeI32(bytes + kKept1, header.kept1);
  std::memcpy(bytes + kCreateDate, header.createDate, 3);
  bytes[kKept2] = static_cast<unsigned char>(header.kept2);
}

// Block size must be exactly pages per block times kPageSize. A header of 2 pages and 1024 bytes
// passes, and 2 pages with 1536 bytes fails. A next free page of 0 is refused.
bool headerValid(const I4HEADER &header) {
  return header.pagesPerBlock >= 1 && header.pagesPerBlock <= kMaxPagesPerBlock &&
         header.blockSize == header.pagesPerBlock * static_cast<int>(kPageSize) && header.numTags >= 0 &&
         header.numTags <= kMaxTags && header.nextFreePage != 0;
}

// Slot k starts at k x kSlotSize. Only slot 0's root byte and the left, right and parent bytes of
// slots 1 to tagCount are written; the names are only read.
void buildNameTree(unsigned char *tagTable, int tagCount) {
  auto slot = [tagTable](int k) { return tagTable + k * kSlotSize; };
  std::memset(slot(0), 0, kSlotSize);
  // With no tags, slot 0 stays all zero and no root is named.
  if (tagCount <= 0) return;
  slot(0)[kSlotRight] = 1;
  // Clears each slot's tree bytes before any insertion, so links left over in the table cannot
  // survive into the new tree.
  for (int k = 1; k <= tagCount; ++k) {
    slot(k)[kSlotLeft] = slot(k)[kSlotRight] = slot(k)[kSlotParent] = 0;
  }
  // Slots are inserted in table order, so the tree's shape follows that order and is not balanced.
  // For MIDDLE, BETA, ZULU, ALPHA, CHARLIE, BETA and ZULU hang under MIDDLE, then ALPHA and
  // CHARLIE hang under BETA.
  for (int k = 2; k <= tagCount; ++k) {
    int at = 1;
    for (;;) {
      // Names are compared as raw bytes over the full name field. A name equal to one already in
      // the tree is not lower, so it descends to the right.
      const bool lower = std::memcmp(slot(k) + kSlotName, slot(at) + kSlotName, kSlotNameSize) < 0;
      unsigned char &child = slot(at)[lower ? kSlotLeft : kSlotRight];
      if (child == 0) {
        child = static_cast<unsigned char>(k);
        slot(k)[kSlotParent] = static_cast<unsigned char>(at);
        break;
      }
      at = child;
    }
  }
}

void decodeTagHeader(const unsigned char bytes[kTagHeaderImage], T4HEADER &header) {
  header.root = readI32(bytes + kRoot);
  header.kept = readI32(bytes + kTagKept);
  header.typeFlags = bytes[kTypeFlags];
  header.keyType = static_cast<char>(bytes[kKeyType]);
  header.zero1 = readI16(bytes + kTagZero1);
  header.keyLen = readI16(bytes + kKeyLen);
  header.keysMax = readI16(bytes + kKeysMax);
  header.dateFlag = readI16(bytes + kDateFlag);
  header.groupLen = readI16(bytes + kGroupLen);
  header.version = bytes[kVersion];
  header.zero2 = static_cast<char>(bytes[kTagZero2]);
  header.uniqueMarker = readI16(bytes + kUniqueMarker);
}

// Unlike encodeHeader, this writes only the fields and leaves the image's other bytes as they
// were; buildTagHeaderBlock zeroes the block before calling it.
void encodeTagHeader(const T4HEADER &header, unsigned char bytes[kTagHeaderImage]) {
  writeI32(bytes + kRoot, header.root);
  writeI32(bytes + kTagKept, header.kept);
  bytes[kTypeFlags] = header.typeFlags;
  bytes[kKeyType] = static_cast<unsigned char>(header.keyType);
  writeU16(bytes + kTagZero1, static_cast<unsigned short>(header.zero1));
  writeU16(bytes + kKeyLen, static_cast<unsigned short>(header.keyLen));
  writeU16(bytes + kKeysMax, static_cast<unsigned short>(header.keysMax));
  writeU16(bytes + kDateFlag, static_cast<unsigned short>(header.dateFlag));
  writeU16(bytes + kGroupLen, static_cast<unsigned short>(header.groupLen));
  bytes[kVersion] = header.version;
  bytes[kTagZero2] = static_cast<unsigned char>(header.zero2);
  writeU16(bytes + kUniqueMarker, static_cast<unsigned short>(header.uniqueMarker));
}

// Every check runs before the block is touched, so a refused call leaves the caller's buffer
// unchanged. Only after all checks pass is the whole block zeroed and filled.
int buildTagHeaderBlock(CODE4 &c4, const T4HEADER &header, const char *expression, const char *filter,
                        int filterHit, unsigned blockSize, unsigned char *block) {
  const bool filtered = filter != nullptr && filter[0] != '\0';
  const std::size_t exprLen = std::strlen(expression);
  if (exprLen > kSourceMax)
    return report(&c4, err::kTagInfo, loc::detail::expression_source_length_max_allowable_chars, expression);
  if (filtered && std::strlen(filter) > kSourceMax)
    return report(&c4, err::kTagInfo, loc::detail::expression_filter_source_length_max_allowable, filter);
  if (filtered && !filterFits(blockSize))
    return report(&c4, err::kTagInfo, loc::i4create, filter,
                  "a filter is kept from byte 762 of its tag header block:",
                  "a filtered tag needs an index block size of 1024 bytes or more");
  std::memset(block, 0, blockSize);
  encodeTagHeader(header, block);
  // Only the source's characters are copied; the zero fill supplies the byte that follows them.
  std::memcpy(block + kExprSource, expression, exprLen);
  if (filtered) {
    block[kHasFilter] = 1;
    // Any nonzero filterHit is stored as 1.
    block[kFilterHit] = filterHit != 0 ? 1 : 0;
    std::memcpy(block + kFilterSource, filter, std::strlen(filter));
  }
  return 0;
}

}  // namespace tablekit::index::mdx
