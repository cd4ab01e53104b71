// The .MDX layout: header checks, the name tree, entry geometry, the tag
// header block and its filter place, and the key compare and search-key
// functions of each key type.
#include "index/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/captured_context.h"
#include "testing/mdx_image.h"

namespace tablekit::index {
namespace {

using testing::Context;
using testing::doubleKey;
using testing::numericKey;

// The first 24 bytes of a tag header block as a new tag of keyLen-byte
// keys in blocks of blockSize bytes has them.
T4HEADER tagHeader(long rootPage, char keyType, int keyLen, bool unique, bool descending, int blockSize) {
  // Group length is the key plus a 4-byte pointer, rounded up to a multiple of 4, and keys per
  // node is what fits after 12 bytes. For keyLen 12 in 1024 bytes, (12 + 7) / 4 x 4 = 16 and (1024
  // - 12) / 16 = 63, the values the block test expects at bytes 18 and 14.
  T4HEADER h{};
  h.root = rootPage;
  h.typeFlags = static_cast<unsigned char>(0x10 | (unique ? 0x40 : 0) | (descending ? 0x08 : 0));
  h.keyType = keyType;
  h.keyLen = static_cast<short>(keyLen);
  h.groupLen = static_cast<short>((keyLen + 4 + 3) / 4 * 4);
  h.keysMax = static_cast<short>((blockSize - 12) / h.groupLen);
  h.uniqueMarker = unique ? 0x4000 : 0;
  return h;
}

// A header that passes headerValid: 2 pages of 512 bytes make the 1024-byte block.
I4HEADER validHeader() {
  I4HEADER h{};
  h.pagesPerBlock = 2;
  h.blockSize = 1024;
  h.numTags = 3;
  h.nextFreePage = 10;
  return h;
}

TEST(IndexFormat, HeaderChecks) {
  struct Case {
    const char *name;
    void (*change)(I4HEADER &);
    bool valid;
  };
  // Each case starts from validHeader and changes only what it names. The 64-page case breaks both
  // the page limit and the size rule, since 32767 is not 64 x 512.
  const Case cases[] = {
      {"as built", [](I4HEADER &) {}, true},
      {"one page per block", [](I4HEADER &h) { h.pagesPerBlock = 1, h.blockSize = 512; }, true},
      {"63 pages per block", [](I4HEADER &h) { h.pagesPerBlock = 63, h.blockSize = 32256; }, true},
      {"no pages per block", [](I4HEADER &h) { h.pagesPerBlock = 0, h.blockSize = 0; }, false},
      {"64 pages per block", [](I4HEADER &h) { h.pagesPerBlock = 64, h.blockSize = 32767; }, false},
      {"block size not pages x 512", [](I4HEADER &h) { h.blockSize = 1536; }, false},
      {"47 tags", [](I4HEADER &h) { h.numTags = 47; }, true},
      {"48 tags", [](I4HEADER &h) { h.numTags = 48; }, false},
      {"negative tag count", [](I4HEADER &h) { h.numTags = -1; }, false},
      {"next free page 0", [](I4HEADER &h) { h.nextFreePage = 0; }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    I4HEADER h = validHeader();
    c.change(h);
    EXPECT_EQ(c.valid, mdx::headerValid(h));
  }
}

TEST(IndexFormat, HeaderBytesRoundTripAtTheirOffsets) {
  I4HEADER h = validHeader();
  h.formatByte = 2;
  h.isProduction = 1;
  h.slotCount = 48;
  h.slotLen = 32;
  h.freeChain = 0x01020304;
  std::memcpy(h.dataName, "LEVEL_2", 7);
  unsigned char bytes[mdx::kHeaderSize];
  mdx::encodeHeader(h, bytes);
  EXPECT_EQ(2, bytes[20]);
  EXPECT_EQ(0x04, bytes[23]);  // 1024 = 0x0400
  EXPECT_EQ(1, bytes[24]);
  EXPECT_EQ(3, bytes[28]);
  EXPECT_EQ(10, bytes[32]);
  // The free chain 0x01020304 is written low byte first: 0x04 at byte 36 and 0x01 at byte 39.
  EXPECT_EQ(0x04, bytes[36]);
  EXPECT_EQ(0x01, bytes[39]);
  // The data name was copied into a zeroed header, so the eighth compared byte is the zero after
  // its 7 characters.
  EXPECT_EQ(0, std::memcmp(bytes + 4, "LEVEL_2\0", 8));
  I4HEADER back{};
  mdx::decodeHeader(bytes, back);
  EXPECT_EQ(0, std::memcmp(&h.dataName, &back.dataName, sizeof h.dataName));
  EXPECT_EQ(h.freeChain, back.freeChain);
  EXPECT_EQ(h.nextFreePage, back.nextFreePage);
  EXPECT_EQ(h.blockSize, back.blockSize);
}

TEST(IndexFormat, NameTreeHangsEachSlotByItsName) {
  // Slots 1..5: MIDDLE, BETA, ZULU, ALPHA, CHARLIE.
  std::vector<unsigned char> table(mdx::kTagTableSize, 0);
  const char *names[] = {"MIDDLE", "BETA", "ZULU", "ALPHA", "CHARLIE"};
  // Names go at byte 4 of each 32-byte slot; the rest of the table stays zero.
  for (int k = 1; k <= 5; ++k) std::memcpy(&table[k * 32 + 4], names[k - 1], std::strlen(names[k - 1]));
  mdx::buildNameTree(table.data(), 5);
  // Bytes 16, 17 and 18 of a slot hold its left child, right child and parent, as the expected
  // values below show.
  auto tree = [&](int k) { return std::vector<int>{table[k * 32 + 16], table[k * 32 + 17], table[k * 32 + 18]}; };
  EXPECT_EQ(1, table[17]);
  EXPECT_EQ((std::vector<int>{2, 3, 0}), tree(1));  // MIDDLE: BETA left, ZULU right
  EXPECT_EQ((std::vector<int>{4, 5, 1}), tree(2));  // BETA: ALPHA left, CHARLIE right
  // The other three slots are leaves; ALPHA and CHARLIE both hang under slot 2.
  EXPECT_EQ((std::vector<int>{0, 0, 1}), tree(3));
  EXPECT_EQ((std::vector<int>{0, 0, 2}), tree(4));
  EXPECT_EQ((std::vector<int>{0, 0, 2}), tree(5));
}

TEST(IndexFormat, GroupLengthAndKeysPerNode) {
  struct Case {
    int keyLen, blockSize, group, keys;
  };
  // These values agree with tagHeader's formulas. A 1-byte key in 512 bytes gives a group of (1 +
  // 4 + 3) / 4 x 4 = 8 and (512 - 12) / 8 = 62 keys, with the fraction dropped. A 100-byte key in
  // 4096 bytes gives 104 and 39.
  const Case cases[] = {{8, 512, 12, 41}, {10, 1024, 16, 63}, {12, 1024, 16, 63}, {1, 512, 8, 62}, {100, 4096, 104, 39}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keyLen);
    EXPECT_EQ(c.group, mdx::groupLength(c.keyLen));
    EXPECT_EQ(c.keys, mdx::maxKeys(c.blockSize, c.group));
    // Entry n of a full node still fits.
    EXPECT_LE(8 + c.keys * c.group + 4, c.blockSize);
  }
}

TEST(IndexFormat, NodeEntriesAtFixedOffsets) {
  // A hand-built leaf of 12-byte entries, each a 4-byte pointer then an 8-byte key. The count 2 is
  // at byte 0, entry 0 at byte 8, entry 1 at byte 20, and entry n's pointer at byte 32, which is
  // still zero.
  std::string leaf(512, '\0');
  testing::putU16(leaf, 0, 2);
  testing::putI32(leaf, 8, 7);
  std::memcpy(&leaf[12], "ABCDEFGH", 8);
  testing::putI32(leaf, 20, 3);
  std::memcpy(&leaf[24], "IJKLMNOP", 8);
  const auto *image = reinterpret_cast<const unsigned char *>(leaf.data());
  EXPECT_EQ(2, mdx::nodeKeyCount(image));
  EXPECT_EQ(3, mdx::entryPointer(image, 12, 1));
  EXPECT_EQ(0, std::memcmp(mdx::entryKey(image, 12, 1), "IJKLMNOP", 8));
  // The node is a leaf because entry n's pointer is 0; nodeIsBranch reads only that pointer.
  EXPECT_FALSE(mdx::nodeIsBranch(image, 12));
  testing::putI32(leaf, 32, 9);  // entry n's pointer: a branch
  EXPECT_TRUE(mdx::nodeIsBranch(reinterpret_cast<const unsigned char *>(leaf.data()), 12));

  // Here keysMax is (512 - 12) / 12 = 41, so a count of 41 is accepted while 42 and a negative
  // count are not.
  T4HEADER h = tagHeader(5, 'C', 8, false, false, 512);
  EXPECT_TRUE(mdx::nodeCountValid(41, h, 512));
  EXPECT_FALSE(mdx::nodeCountValid(42, h, 512));
  EXPECT_FALSE(mdx::nodeCountValid(-1, h, 512));
}

TEST(IndexFormat, TagHeaderBlockHoldsItsFilterOnlyWhenTheBlockDoes) {
  Context ctx;
  const T4HEADER h = tagHeader(6, 'N', 12, true, true, 1024);
  // The buffer starts as 0xEE so the test can see the zero fill, down to the last byte at 1023.
  std::vector<unsigned char> block(1024, 0xEE);
  ASSERT_EQ(0, mdx::buildTagHeaderBlock(ctx.c4, h, "ID", "OK", 1, 1024, block.data()));
  EXPECT_EQ(6, block[0]);
  EXPECT_EQ(0x58, block[8]);  // 0x10 + unique 0x40 + descending 0x08
  EXPECT_EQ('N', block[9]);
  // Key length 12, keys per node 63 and group length 16 come from tagHeader; the unique marker
  // 0x4000 shows as 0x40 in its high byte.
  EXPECT_EQ(12, block[12]);
  EXPECT_EQ(63, block[14]);
  EXPECT_EQ(16, block[18]);
  EXPECT_EQ(0x40, block[23]);
  EXPECT_EQ(0, std::memcmp(&block[24], "ID\0", 3));
  // Bytes 245 and 246 hold the filter flag and the filter hit.
  EXPECT_EQ(1, block[245]);
  EXPECT_EQ(1, block[246]);
  EXPECT_EQ(0, std::memcmp(&block[762], "OK\0", 3));
  EXPECT_EQ(0, block[1023]);

  // A 512-byte block ends before the filter's place: refused, nothing written.
  std::vector<unsigned char> small(512, 0xEE);
  EXPECT_EQ(err::kTagInfo, mdx::buildTagHeaderBlock(ctx.c4, h, "ID", "OK", 0, 512, small.data()));
  EXPECT_NE(std::string::npos, Context::lastMessage().find("1024 bytes or more"));
  // The checks ran before the zero fill, so every 0xEE byte remains.
  EXPECT_EQ(std::vector<unsigned char>(512, 0xEE), small);
  ctx.c4.errorCode = 0;
  // Without a filter 512 bytes do.
  EXPECT_EQ(0, mdx::buildTagHeaderBlock(ctx.c4, h, "ID", "", 0, 512, small.data()));
  // Without a filter, the flag byte stays 0 from the zero fill.
  EXPECT_EQ(0, small[245]);

  // 221 characters is one over the limit, for the expression and the filter alike; exactly 220
  // passes.
  const std::string tooLong(221, 'X');
  EXPECT_EQ(err::kTagInfo, mdx::buildTagHeaderBlock(ctx.c4, h, tooLong.c_str(), nullptr, 0, 1024, block.data()));
  ctx.c4.errorCode = 0;
  EXPECT_EQ(err::kTagInfo, mdx::buildTagHeaderBlock(ctx.c4, h, "ID", tooLong.c_str(), 0, 1024, block.data()));
  ctx.c4.errorCode = 0;
  EXPECT_EQ(0, mdx::buildTagHeaderBlock(ctx.c4, h, std::string(220, 'X').c_str(), nullptr, 0, 1024, block.data()));
}

// ---------------------------------------------------------------------------
// Keys

TFILE4 tagOf(char type, bool descending) {
  // Only the key type and the type flags are set, the fields chooseKeyFunctions reads; 0x08 marks
  // descending, as in tagHeader.
  TFILE4 tag{};
  tag.header.keyType = type;
  tag.header.typeFlags = static_cast<unsigned char>(0x10 | (descending ? 0x08 : 0));
  return tag;
}

// Maps any result to -1, 0 or 1, since compare functions may return other magnitudes.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(IndexKeys, NumericKeysOfTheTextbookValues) {
  struct Case {
    double value;
    std::vector<unsigned char> head;
  };
  const Case cases[] = {{12.5, {0x36, 0x0D, 0x12, 0x50}},
                        {-1, {0x35, 0x85, 0x10}},
                        {0, {0x34, 0x01, 0x00}},
                        {100, {0x37, 0x05, 0x10}}};
  TFILE4 tag = tagOf('N', false);
  ASSERT_TRUE(mdx::chooseKeyFunctions(tag));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    char key[12];
    tag.doubleToKey(key, c.value);
    // The expected key is 12 bytes: the case's leading bytes, then zeros.
    std::vector<unsigned char> expected(12, 0);
    std::copy(c.head.begin(), c.head.end(), expected.begin());
    EXPECT_EQ(expected, std::vector<unsigned char>(key, key + 12));
  }
}

TEST(IndexKeys, CompareByTypeAndDirection) {
  struct Case {
    const char *name;
    char type;
    std::string lower, higher;
  };
  // Each pair lists the lower key first. For a descending tag the expected signs flip, and a key
  // compares equal to itself either way.
  const Case cases[] = {
      {"character", 'C', "ABC\x01", "ABC\xF0"},
      {"other character", 'O', "A", "B"},
      {"numeric", 'N', numericKey(-1), numericKey(12.5)},
      {"numeric, same exponent", 'N', numericKey(100), numericKey(101)},
      {"numeric, negatives", 'N', numericKey(-100), numericKey(-1)},
      {"date", 'D', doubleKey(2451545.0), doubleKey(2451546.0)},
      {"blank date after a real one", 'D', doubleKey(2451545.0), doubleKey(1.0E100)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (bool descending : {false, true}) {
      TFILE4 tag = tagOf(c.type, descending);
      ASSERT_TRUE(mdx::chooseKeyFunctions(tag));
      const auto len = static_cast<unsigned>(c.lower.size());
      const int order = descending ? -1 : 1;
      EXPECT_EQ(-order, sign(tag.compare(c.lower.data(), c.higher.data(), len)));
      EXPECT_EQ(order, sign(tag.compare(c.higher.data(), c.lower.data(), len)));
      EXPECT_EQ(0, tag.compare(c.lower.data(), c.lower.data(), len));
    }
  }
}

// Date keys within a small tolerance compare equal: a difference of 5e-14 gives 0, while 1e-12
// does not. The exact results 2 and -1 are pinned, not only their signs.
TEST(IndexKeys, DatesCompareWithinTheirTolerance) {
  TFILE4 tag = tagOf('D', false);
  ASSERT_TRUE(mdx::chooseKeyFunctions(tag));
  const std::string day = doubleKey(1.0), near = doubleKey(1.0 + 5e-14), next = doubleKey(1.0 + 1e-12);
  EXPECT_EQ(0, tag.compare(day.data(), near.data(), 8));
  EXPECT_EQ(2, tag.compare(next.data(), day.data(), 8));
  EXPECT_EQ(-1, tag.compare(day.data(), next.data(), 8));
}

TEST(IndexKeys, PartialCharacterKeysCompareOverTheGivenLength) {
  TFILE4 tag = tagOf('C', false);
  ASSERT_TRUE(mdx::chooseKeyFunctions(tag));
  // Only the first len bytes count: SMI matches the start of SMITH, and SMA is lower.
  EXPECT_EQ(0, tag.compare("SMITH     ", "SMI", 3));
  EXPECT_GT(tag.compare("SMITH     ", "SMA", 3), 0);
}

TEST(IndexKeys, SearchValuesBecomeKeys) {
  char key[12] = {};
  TFILE4 date = tagOf('D', false);
  ASSERT_TRUE(mdx::chooseKeyFunctions(date));
  // Date text gives the same 8-byte key that doubleKey builds from 2451545.0, and blank text gives
  // the key of 0.0.
  date.textToKey(key, "20000101", 8);
  EXPECT_EQ(doubleKey(2451545.0), std::string(key, 8));
  date.textToKey(key, "        ", 8);
  EXPECT_EQ(doubleKey(0.0), std::string(key, 8));
  date.doubleToKey(key, 3.5);
  EXPECT_EQ(doubleKey(3.5), std::string(key, 8));

  TFILE4 number = tagOf('N', false);
  ASSERT_TRUE(mdx::chooseKeyFunctions(number));
  number.textToKey(key, "12.5", 4);
  EXPECT_EQ(numericKey(12.5), std::string(key, 12));

  TFILE4 text = tagOf('C', false);
  ASSERT_TRUE(mdx::chooseKeyFunctions(text));
  // A character tag has no conversion from a double.
  EXPECT_EQ(nullptr, text.doubleToKey);
  text.textToKey(key, "ABC", 3);
  EXPECT_EQ("ABC", std::string(key, 3));

  TFILE4 wide = tagOf('W', false);
  ASSERT_TRUE(mdx::chooseKeyFunctions(wide));
  wide.textToKey(key, "ABCDE", 5);
  // A W key swaps each pair of bytes; the odd last byte stays in place.
  EXPECT_EQ("BADCE", std::string(key, 5));
}

TEST(IndexKeys, UnknownKeyTypeHasNoFunctions) {
  // Key types are matched exactly: lowercase c is refused even though C is accepted.
  for (char type : {'L', 'X', '\0', 'c'}) {
    TFILE4 tag = tagOf(type, false);
    EXPECT_FALSE(mdx::chooseKeyFunctions(tag)) << type;
  }
}

}  // namespace
}  // namespace tablekit::index
