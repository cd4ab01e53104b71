// Tests of memo files and memo entries: block sizes of new files, memos
// written and read back across several blocks, the free chain (reuse of
// freed runs, merging, the worked example of a file's life), the marker
// rule, damaged lengths and chains reported without ending the process,
// the memo file lock, and the F4MEMO operations. After the writes, the file's
// bytes must show every block used once (coverage).
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/data_layer.h"
#include "foundation/foundation.h"
#include "platform/platform.h"
#include "testing/captured_context.h"
#include "testing/scratch_files.h"

namespace tablekit {
namespace {

using data::MemoRun;
using testing::Context;
using testing::readWhole;
using testing::shownMessages;
using testing::TempDir;
using testing::writeWhole;

// Three fields of width 10: NAME of type 'C', NOTES of type 'M' and PIC of type 'B'; the entry
// with a null name ends the list. The casts are needed because the struct holds the names as char
// *.
const FIELD4INFO kFields[] = {{const_cast<char *>("NAME"), 'C', 10, 0, 0},
                              {const_cast<char *>("NOTES"), 'M', 10, 0, 0},
                              {const_cast<char *>("PIC"), 'B', 10, 0, 0},
                              {nullptr, 0, 0, 0, 0}};

// Reads four bytes starting at at, lowest byte first, by shifting in the byte at at+3 first.
// Converting through int32_t makes FF FF FF FF read as -1, and 08 00 00 00 read as 8.
long le32(const std::string &bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<long>(static_cast<std::int32_t>(v));
}

// The inverse of le32: writes v's lowest byte at at and its highest at at+3, overwriting four
// bytes that must already exist.
void put32(std::string &bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Contents that are not text: every byte value, NULs included.
std::string contents(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  // Byte i is (i*7 + seed) mod 256. Since 7 is odd, any 256 bytes in a row take all 256 values, so
  // contents of 256 bytes or more hold NULs and every other byte. Different seeds give different
  // contents of the same length.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

// A run of the free chain as the file's bytes say: first block and length;
// the end entry has length -1.
using Chain = std::vector<std::pair<long, long>>;

// Each test has its own temporary directory and context. SetUp creates the table "notes" with
// 512-byte memo blocks, so notes.DBT starts as a 24-byte header.
class MemoTest : public ::testing::Test {
 protected:
  void SetUp() override { open("notes", 512); }

  // Closes the previous table first, so only one DATA4 is open at a time. The block size must be
  // set in the context before d4create, which takes it from there. name_ is kept so that dbt() and
  // damage() find this table's .DBT. A failed ASSERT here returns only from open, not from the
  // test.
  void open(const std::string &name, unsigned blockSize) {
    if (data_ != nullptr) {
      ASSERT_EQ(0, d4close(data_));
    }
    name_ = name;
    ctx_.c4.memoBlockSize = blockSize;
    data_ = d4create(&ctx_.c4, (dir_ / name).c_str(), kFields, nullptr);
    ASSERT_NE(nullptr, data_);
  }

  MEMO4FILE &memo() { return data_->dataFile->memoFile; }
  std::string dbt() const { return readWhole(dir_ / (name_ + ".DBT")); }
  unsigned blockSize() { return data::memoBlockSize(memo()); }

  // memo4fileWrite takes the block through a pointer and sets it to where the contents now start.
  // The tests show 0 when the contents are empty. A failing return code is recorded, but the block
  // is still returned.
  long write(long block, const std::string &text) {
    long b = block;
    EXPECT_EQ(0, data::memo4fileWrite(memo(), &b, text.data(), static_cast<unsigned>(text.size())));
    return b;
  }

  // The memo at block, or "<rc>" when the read failed.
  std::string read(long block) {
    // Starts from the empty buffer with capacity 0. The buffer is freed only when capacity grew
    // above 0, so the buffer from emptyMemoContents is never passed to u4freeDefault. Each
    // successful read must be followed by two NULs.
    char *buffer = data::emptyMemoContents();
    unsigned capacity = 0, len = 0;
    const int rc = data::memo4fileRead(memo(), block, &buffer, &capacity, &len);
    std::string text = rc == 0 ? std::string(buffer, len) : "<" + std::to_string(rc) + ">";
    if (rc == 0) {
      EXPECT_EQ('\0', buffer[len]);
      EXPECT_EQ('\0', buffer[len + 1]);
    }
    if (capacity > 0) u4freeDefault(buffer);
    return text;
  }

  // The free chain read from the file's bytes, end entry included.
  Chain chain() const {
    const std::string bytes = dbt();
    // The block size is the two bytes at offsets 20-21, lowest first. Bytes 0-3 of the header name
    // the first free block.
    const unsigned bs = static_cast<unsigned char>(bytes[20]) | (static_cast<unsigned char>(bytes[21]) << 8);
    Chain runs;
    long p = le32(bytes, 0);
    // Each run's first block holds the next run's block at offset 0 and its own length in blocks
    // at offset 4. A pointer at or past the end of the file is the end entry. The cap of 100 runs
    // stops a looping chain. Example: a 1536-byte file whose header names 3 gives {{3,-1}},
    // because 3*512 is not below 1536.
    while (static_cast<std::size_t>(p) * bs < bytes.size() && runs.size() < 100) {
      runs.emplace_back(p, le32(bytes, p * bs + 4));
      p = le32(bytes, p * bs);
    }
    runs.emplace_back(p, -1);
    return runs;
  }

  // What is wrong with the file's blocks, read from its bytes: the header
  // (block 0), the memos that start at the given blocks (0: none) and the
  // runs of the free chain must cover every block to the end of the file
  // exactly once. "" when they do.
  std::string coverage(const std::vector<long> &memos) const {
    const std::string bytes = dbt();
    const unsigned bs = static_cast<unsigned char>(bytes[20]) | (static_cast<unsigned char>(bytes[21]) << 8);
    if (bs == 0) return "block size 0";
    // Rounds up, so a file of just its 24-byte header counts as one block.
    const long blocks = static_cast<long>((bytes.size() + bs - 1) / bs);
    std::vector<int> uses(static_cast<std::size_t>(blocks), 0);
    std::string wrong;
    // Counts one use for each block of a run. It stops at the first block outside the file and
    // reports it, instead of counting the rest.
    const auto use = [&](long first, long count, const char *what) {
      for (long b = first; b < first + count; ++b) {
        if (b < 0 || b >= blocks) {
          wrong += std::string(what) + " " + std::to_string(first) + " reaches beyond the end; ";
          return;
        }
        ++uses[static_cast<std::size_t>(b)];
      }
    };
    use(0, 1, "the header");
    for (long first : memos) {
      // A block of 0 or less names no memo, which is how empty fields are skipped.
      if (first <= 0) continue;
      const std::size_t at = static_cast<std::size_t>(first) * bs;
      if (at + 8 > bytes.size()) {
        wrong += "memo " + std::to_string(first) + " starts beyond the end; ";
        continue;
      }
      // A marked memo stores its length including its 8-byte header at offset 4. An unmarked block
      // counts as 8 bytes, which is one block. Example: 600 bytes are stored as 608, and
      // (608+511)/512 = 2 blocks.
      const bool marked = bytes.compare(at, 2, "\xFF\xFF") == 0;
      const long stored = marked ? le32(bytes, at + 4) : 8;
      use(first, (stored + bs - 1) / bs, "memo");
    }
    for (const auto &[first, len] : chain()) {
      // The end entry, with length -1, covers nothing.
      if (len >= 0) use(first, len, "free run");
    }
    for (long b = 0; b < blocks; ++b) {
      const int n = uses[static_cast<std::size_t>(b)];
      if (n != 1) wrong += "block " + std::to_string(b) + " used " + std::to_string(n) + " times; ";
    }
    return wrong;
  }

  void expectConsistent(const std::vector<long> &memos) { EXPECT_EQ("", coverage(memos)); }

  // Overwrites bytes of the .DBT on disk directly, under the table's open handles.
  void damage(std::size_t at, const std::string &bytes) {
    std::string all = dbt();
    all.replace(at, bytes.size(), bytes);
    writeWhole(dir_ / (name_ + ".DBT"), all);
  }

  TempDir dir_;
  Context ctx_;
  DATA4 *data_ = nullptr;
  std::string name_;
};

// Settings are rounded up to a multiple of 512 and written back into the context. 0 gives 512, 513
// gives 1024, and 65000 gives 127*512 = 65024. 65024 is the largest multiple of 512 that fits in
// the two header bytes. A new memo file is its 24-byte header alone.
TEST_F(MemoTest, NewFileBlockSizeIsRoundedUpToAMultipleOf512) {
  struct Case {
    const char *name;
    unsigned setting;
    unsigned blockSize;
  };
  const Case cases[] = {
      {"0 becomes 512", 0, 512},   {"1", 1, 512},         {"512", 512, 512},
      {"513", 513, 1024},          {"1024", 1024, 1024},  {"largest the header holds", 65024, 65024},
      {"just under it", 65000, 65024},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open("size" + std::to_string(n++), c.setting);
    EXPECT_EQ(c.blockSize, ctx_.c4.memoBlockSize);
    const std::string bytes = dbt();
    ASSERT_EQ(24u, bytes.size());
    EXPECT_EQ(c.blockSize, static_cast<unsigned char>(bytes[20]) | (static_cast<unsigned char>(bytes[21]) << 8));
    EXPECT_EQ(c.blockSize, blockSize());
  }
}

// 65025 would round up to 65536, which the two bytes at offsets 20-21 cannot hold. The create
// fails with kParm, and neither the .DBF nor the .DBT file is left behind.
TEST_F(MemoTest, BlockSizeTheHeaderCannotHoldIsRefused) {
  ctx_.c4.memoBlockSize = 65025;
  shownMessages().clear();
  EXPECT_EQ(nullptr, d4create(&ctx_.c4, (dir_ / "huge").c_str(), kFields, nullptr));
  EXPECT_EQ(err::kParm, ctx_.c4.errorCode);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "huge.DBF"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "huge.DBT"));
}

TEST_F(MemoTest, ContentsOfEveryLengthReadBackAndTakeTheirBlocks) {
  struct Case {
    unsigned blockSize;
    std::size_t len;
    long blocks;
  };
  // Each memo needs len + 8 bytes. 504+8 fills one 512-byte block and 505 needs two. 100000+8 =
  // 100008 needs 196 blocks.
  const Case cases[] = {
      {512, 1, 1},     {512, 504, 1},   {512, 505, 2},    {512, 1016, 2},
      {512, 1017, 3},  {1024, 1016, 1}, {1024, 5000, 5},  {512, 100000, 196},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + " bytes in blocks of " + std::to_string(c.blockSize));
    open("len" + std::to_string(n++), c.blockSize);
    const std::string text = contents(c.len, static_cast<unsigned>(n));
    const long block = write(0, text);
    EXPECT_EQ(1, block);
    // Padded to the last block's end, which the chain's end entry names.
    EXPECT_EQ((1 + c.blocks) * c.blockSize, static_cast<long>(dbt().size()));
    EXPECT_EQ((Chain{{1 + c.blocks, -1}}), chain());
    EXPECT_EQ(text, read(block));
    const std::string bytes = dbt();
    // The memo's first block begins with FF FF 08 00, followed at offset 4 by its stored length
    // len+8.
    EXPECT_EQ(std::string("\xFF\xFF\x08\x00", 4), bytes.substr(c.blockSize, 4));
    EXPECT_EQ(static_cast<long>(c.len + 8), le32(bytes, c.blockSize + 4));
    expectConsistent({block});
  }
}

TEST_F(MemoTest, WorkedExampleOfAFilesLife) {
  // 600 bytes are stored as 608, which takes blocks 1-2. The file grows to three blocks (1536
  // bytes), and the chain's end moves to block 3.
  long first = write(0, contents(600));
  EXPECT_EQ(1, first);
  EXPECT_EQ(1536u, dbt().size());
  EXPECT_EQ((Chain{{3, -1}}), chain());

  // 100 bytes fit in one block, so the memo goes to block 3 at the end, and the end moves to 4.
  const long second = write(0, contents(100, 2));
  EXPECT_EQ(3, second);
  EXPECT_EQ((Chain{{4, -1}}), chain());

  // Shorter contents stay in the tail of their run; its head is freed.
  first = write(first, contents(100, 3));
  // 108 bytes need one block, so the memo moves into block 2, the tail of its old run 1-2. Block 1
  // becomes a free run of length 1 ahead of the end.
  EXPECT_EQ(2, first);
  EXPECT_EQ((Chain{{1, 1}, {4, -1}}), chain());

  // The new memo reuses freed block 1 rather than the end. The file stays four blocks (2048
  // bytes).
  const long third = write(0, contents(100, 4));
  EXPECT_EQ(1, third);
  EXPECT_EQ((Chain{{4, -1}}), chain());
  EXPECT_EQ(2048u, dbt().size());

  EXPECT_EQ(contents(100, 3), read(first));
  EXPECT_EQ(contents(100, 2), read(second));
  EXPECT_EQ(contents(100, 4), read(third));
  expectConsistent({first, second, third});
}

TEST_F(MemoTest, LongerContentsMoveAndTheirOldRunIsReused) {
  long a = write(0, contents(600));      // blocks 1-2
  const long b = write(0, contents(100, 2));  // block 3
  // 1508 bytes need 3 blocks. The only free space before the end is a's own run of 2, so the memo
  // goes to blocks 4-6, and run 1-2 is freed.
  a = write(a, contents(1500, 3));       // 3 blocks: no run is long enough, so the end
  EXPECT_EQ(4, a);
  EXPECT_EQ((Chain{{1, 2}, {7, -1}}), chain());
  // 1008 bytes need exactly 2 blocks, which is the freed run 1-2, and the chain is left with its
  // end entry alone.
  const long c = write(0, contents(1000, 4));  // 2 blocks: the freed run exactly
  EXPECT_EQ(1, c);
  EXPECT_EQ((Chain{{7, -1}}), chain());
  EXPECT_EQ(contents(1500, 3), read(a));
  EXPECT_EQ(contents(1000, 4), read(c));
  expectConsistent({a, b, c});
}

TEST_F(MemoTest, FreedRunMergesWithFreeNeighboursOnBothSides) {
  std::vector<long> blocks;
  // Five one-block memos land at blocks 1 to 5.
  for (unsigned i = 0; i < 5; ++i) blocks.push_back(write(0, contents(100, i)));
  EXPECT_EQ((std::vector<long>{1, 2, 3, 4, 5}), blocks);
  EXPECT_EQ(0, write(blocks[0], ""));
  EXPECT_EQ(0, write(blocks[2], ""));
  EXPECT_EQ((Chain{{1, 1}, {3, 1}, {6, -1}}), chain());
  // Freeing block 2 joins the free runs at 1 and 3 on both sides into one run of 3 blocks.
  EXPECT_EQ(0, write(blocks[1], ""));
  EXPECT_EQ((Chain{{1, 3}, {6, -1}}), chain());
  expectConsistent({blocks[3], blocks[4]});

  // A memo of three blocks fills the merged run.
  const long big = write(0, contents(1200, 9));
  EXPECT_EQ(1, big);
  EXPECT_EQ((Chain{{6, -1}}), chain());
  expectConsistent({big, blocks[3], blocks[4]});
}

TEST_F(MemoTest, RewriteThatNeedsMoreBlocksCanUseItsMergedOldRun) {
  const long a = write(0, contents(100));
  const long b = write(0, contents(100, 2));
  const long c = write(0, contents(100, 3));
  EXPECT_EQ(0, write(b, ""));
  EXPECT_EQ((Chain{{2, 1}, {4, -1}}), chain());
  // Two blocks: a's own block merged with b's freed one.
  const long moved = write(a, contents(700, 4));
  EXPECT_EQ(1, moved);
  EXPECT_EQ((Chain{{4, -1}}), chain());
  EXPECT_EQ(contents(700, 4), read(moved));
  expectConsistent({moved, c});
}

TEST_F(MemoTest, MemoEndingOnABlockBoundaryLeavesTheEndOfTheChainAtTheEndOfTheFile) {
  // 504 + 8 = 512 bytes fill block 1 exactly. The file is 1024 bytes, and the next memo starts
  // directly at block 2.
  const long a = write(0, contents(504));
  EXPECT_EQ(1, a);
  EXPECT_EQ(1024u, dbt().size());
  EXPECT_EQ((Chain{{2, -1}}), chain());
  const long b = write(0, contents(504, 2));
  EXPECT_EQ(2, b);
  EXPECT_EQ(contents(504), read(a));
  EXPECT_EQ(contents(504, 2), read(b));
  expectConsistent({a, b});
}

TEST_F(MemoTest, EmptyContentsFreeTheRun) {
  long a = write(0, contents(600));
  // Writing empty contents returns block 0. The run 1-2 joins the chain, but the file is not
  // shortened.
  a = write(a, "");
  EXPECT_EQ(0, a);
  EXPECT_EQ((Chain{{1, 2}, {3, -1}}), chain());
  EXPECT_EQ("", read(0));
  expectConsistent({});
}

TEST_F(MemoTest, BlockWithoutTheMarkerReadsAsEmpty) {
  const long a = write(0, contents(50));
  // Zeroes the two marker bytes of block 1 (offset 512). The read then succeeds with empty
  // contents, with no error code and no message shown.
  damage(512, std::string(2, '\0'));
  shownMessages().clear();
  EXPECT_EQ("", read(a));
  EXPECT_EQ(0, ctx_.c4.errorCode);
  EXPECT_TRUE(shownMessages().empty());
}

TEST_F(MemoTest, ImpossibleStoredMemosAreReportedAndReturned) {
  struct Case {
    const char *name;
    std::size_t at;
    std::string bytes;
    long block;
  };
  // Offset 516 is the stored length of block 1's memo. 0x1000 is past the 1024-byte file, and 4 is
  // shorter than the 8-byte memo header. Block 9 lies beyond the file's two blocks.
  const Case cases[] = {
      {"length 0xFFFFFFFF", 516, std::string(4, '\xFF'), 1},
      {"length past the end of the file", 516, std::string("\x00\x10\x00\x00", 4), 1},
      {"length shorter than its header", 516, std::string("\x04\x00\x00\x00", 4), 1},
      {"block past the end of the file", 0, "", 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // &c - cases is the case's index, so each case gets a table of its own.
    open(std::string("bad") + std::to_string(&c - cases), 512);
    const long a = write(0, contents(50));
    ASSERT_EQ(1, a);
    if (!c.bytes.empty()) damage(c.at, c.bytes);
    shownMessages().clear();
    EXPECT_EQ("<" + std::to_string(err::kInfo) + ">", read(c.block));  // the process goes on
    EXPECT_EQ(err::kInfo, ctx_.c4.errorCode);
    ASSERT_EQ(1u, shownMessages().size());
    EXPECT_NE(std::string::npos, shownMessages()[0].find("Unexpected Information"));
    // Cleared so that the next case's calls start with no error set.
    ctx_.c4.errorCode = 0;
  }
}

TEST_F(MemoTest, DamagedFreeChainIsReportedNotFollowed) {
  struct Case {
    const char *name;
    std::size_t at;
    std::uint32_t value;
  };
  // Offset 0 is the header's first free block. Offset 512 is block 1's next pointer, and offset
  // 516 is its run length in a four-block file.
  const Case cases[] = {
      {"header points at itself", 0, 0},
      {"run points back at itself", 512, 1},
      {"run longer than the file", 516, 50},
      // Following it would leave a hole of any size in the file.
      {"header points beyond the end of the file", 0, 100000},
      {"run points beyond the end of the file", 512, 100000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open(std::string("chain") + std::to_string(&c - cases), 512);
    long a = write(0, contents(600));
    (void)write(0, contents(100, 2));
    // Sets up the free run at block 1 as in the worked example, so the 3000-byte write below must
    // walk the chain. The write stores 3008 bytes, which is 6 blocks and does not fit the
    // one-block run.
    a = write(a, contents(100, 3));  // chain: header -> 1 (1 block) -> 4
    std::string bytes(4, '\0');
    put32(bytes, 0, c.value);
    damage(c.at, bytes);
    shownMessages().clear();
    const std::size_t size = dbt().size();
    long block = 0;
    const std::string text = contents(3000);
    EXPECT_EQ(err::kMemoCorrupt, data::memo4fileWrite(memo(), &block, text.data(), 3000u));
    EXPECT_EQ(err::kMemoCorrupt, ctx_.c4.errorCode);
    // Each damaged chain gives kMemoCorrupt, and the file keeps its size.
    EXPECT_EQ(size, dbt().size());
    ctx_.c4.errorCode = 0;
  }
}

TEST_F(MemoTest, MemoFileLockTakesItsTwoBytesAgainstOtherHandles) {
  // A second handle opens the same .DBT to compete for the lock bytes.
  ASSERT_EQ(0, data_->dataFile->file.accessMode);
  FILE4 other;
  ASSERT_EQ(0, file4open(&other, &ctx_.c4, (dir_ / "notes.DBT").c_str(), 1));
  ctx_.c4.lockAttempts = 1;

  ASSERT_EQ(0, data::memoFileLock(*data_->dataFile));
  EXPECT_EQ(1, memo().fileLock);
  // The lock waits without limit for its own call, then restores the context's attempt count of 1.
  EXPECT_EQ(1, ctx_.c4.lockAttempts);  // waited without limit for its own call only
  EXPECT_EQ(0, data::memoFileLock(*data_->dataFile));  // held already
  // The lock covers the bytes at 0xEFFFFFFE and 0xEFFFFFFF: the other handle's lock of either one
  // returns 50 instead of 0.
  EXPECT_EQ(50, file4lockInternal(&other, 0xEFFFFFFEul, 0, 1, 0));
  EXPECT_EQ(50, file4lockInternal(&other, 0xEFFFFFFFul, 0, 1, 0));
  ASSERT_EQ(0, file4lockInternal(&other, 0xEFFFFFFDul, 0, 1, 0));  // the byte before is free
  ASSERT_EQ(0, file4unlockInternal(&other, 0xEFFFFFFDul, 0, 1, 0));

  ASSERT_EQ(0, data::memoFileUnlock(*data_->dataFile));
  EXPECT_EQ(0, memo().fileLock);
  EXPECT_EQ(0, data::memoFileUnlock(*data_->dataFile));  // not held: nothing to do
  // After unlocking, the other handle can take both bytes at once.
  EXPECT_EQ(0, file4lockInternal(&other, 0xEFFFFFFEul, 0, 2, 0));
  EXPECT_EQ(0, file4unlockInternal(&other, 0xEFFFFFFEul, 0, 2, 0));
  EXPECT_EQ(0, file4close(&other));
}

TEST_F(MemoTest, OpeningRefusesABlockSizeOfZero) {
  // The table is closed before its header bytes are zeroed, and data_ is cleared because that
  // handle is gone.
  ASSERT_EQ(0, d4close(data_));
  data_ = nullptr;
  damage(20, std::string(2, '\0'));
  EXPECT_EQ(nullptr, d4open(&ctx_.c4, (dir_ / "notes").c_str()));
  EXPECT_EQ(err::kMemoCorrupt, ctx_.c4.errorCode);
}

// ---------------------------------------------------------------------------
// Entries

TEST_F(MemoTest, AssignedContentsStayInMemoryUntilWritten) {
  FIELD4 *notes = d4field(data_, "NOTES");
  ASSERT_NE(nullptr, notes);
  // Contents are held by the entry. The changed flag and the record's changed flag are both set,
  // while the file stays at its header until the record is written.
  ASSERT_EQ(0, f4memoAssign(notes, "hello, world"));
  EXPECT_EQ(12u, f4memoLen(notes));
  EXPECT_STREQ("hello, world", f4memoPtr(notes));
  EXPECT_EQ('\0', f4memoPtr(notes)[13]);
  EXPECT_STREQ("hello, world", f4memoStr(notes));
  EXPECT_EQ(1, notes->memo->changed);
  EXPECT_EQ(1, data_->recordChanged);
  EXPECT_EQ(24u, dbt().size());  // the memo file is written only with the record

  char small[6];
  // Copies at most size-1 bytes and adds a NUL: a 6-byte buffer gets "hello" and 5 is returned. A
  // size of 0 copies nothing.
  EXPECT_EQ(5u, f4memoNcpy(notes, small, sizeof small));
  EXPECT_STREQ("hello", small);
  EXPECT_EQ(0u, f4memoNcpy(notes, small, 0));

  // Bytes from the contents themselves, NULs included.
  ASSERT_EQ(0, f4memoAssignN(notes, f4memoPtr(notes) + 7, 5));
  EXPECT_STREQ("world", f4memoPtr(notes));
  ASSERT_EQ(0, f4memoAssignN(notes, "a\0b", 3));
  EXPECT_EQ(3u, f4memoLen(notes));
  // Embedded NULs count toward the length, and two NULs follow the contents.
  EXPECT_EQ(0, std::memcmp("a\0b\0\0", f4memoPtr(notes), 5));

  // Growing the length keeps two NULs after the new end.
  ASSERT_EQ(0, f4memoSetLen(notes, 2000));
  EXPECT_EQ(2000u, f4memoLen(notes));
  EXPECT_EQ('\0', f4memoPtr(notes)[2000]);
  EXPECT_EQ('\0', f4memoPtr(notes)[2001]);

  ASSERT_EQ(0, f4memoAssign(notes, nullptr));
  EXPECT_EQ(0u, f4memoLen(notes));
  EXPECT_STREQ("", f4memoPtr(notes));
}

TEST_F(MemoTest, FreeDropsTheBufferAndUnwrittenContents) {
  FIELD4 *notes = d4field(data_, "NOTES");
  ASSERT_EQ(0, f4memoAssign(notes, "draft"));
  // Dropping the buffer sets capacity 0, clears changed and sets status 1.
  ASSERT_EQ(0, f4memoFree(notes));
  EXPECT_EQ(0u, notes->memo->capacity);
  EXPECT_EQ(0, notes->memo->changed);
  EXPECT_EQ(1, notes->memo->status);
  EXPECT_EQ(0u, f4memoLen(notes));  // read again: no current record, nothing stored
  EXPECT_STREQ("", f4memoPtr(notes));
}

// For the 'C' field, the length is its width of 10, and assignments are padded with blanks in the
// record itself. Ncpy copies 3 bytes into a 4-byte buffer. Free does nothing and returns 0, and
// setLen is refused.
TEST_F(MemoTest, PlainFieldsFallBackToTheFieldOperations) {
  FIELD4 *name = d4field(data_, "NAME");
  EXPECT_EQ(10u, f4memoLen(name));
  ASSERT_EQ(0, f4memoAssign(name, "Bob"));
  EXPECT_EQ(0, std::memcmp("Bob       ", f4ptr(name), 10));
  EXPECT_EQ(f4ptr(name), f4memoPtr(name));
  ASSERT_EQ(0, f4memoAssignN(name, "Alice", 5));
  EXPECT_STREQ("Alice     ", f4memoStr(name));
  char copy[4];
  EXPECT_EQ(3u, f4memoNcpy(name, copy, sizeof copy));
  EXPECT_STREQ("Ali", copy);
  EXPECT_EQ(0, f4memoFree(name));
  EXPECT_EQ(err::kParm, f4memoSetLen(name, 3));
}

// With no field, the four calls that change something return kParmNull, the length is 0 and the
// pointer is null. Each of the six calls shows one message.
TEST_F(MemoTest, MissingFieldIsReported) {
  shownMessages().clear();
  EXPECT_EQ(err::kParmNull, f4memoAssign(nullptr, "x"));
  EXPECT_EQ(err::kParmNull, f4memoAssignN(nullptr, "x", 1));
  EXPECT_EQ(err::kParmNull, f4memoSetLen(nullptr, 1));
  EXPECT_EQ(err::kParmNull, f4memoFree(nullptr));
  EXPECT_EQ(0u, f4memoLen(nullptr));
  EXPECT_EQ(nullptr, f4memoPtr(nullptr));
  EXPECT_EQ(6u, shownMessages().size());
}

TEST_F(MemoTest, AssignmentAfterAnErrorChangesNothing) {
  FIELD4 *notes = d4field(data_, "NOTES");
  ASSERT_EQ(0, f4memoAssign(notes, "kept"));
  // While the context holds an error, assign and setLen return it and leave "kept" in place.
  ctx_.c4.errorCode = -1;
  EXPECT_EQ(-1, f4memoAssign(notes, "lost"));
  EXPECT_EQ(-1, f4memoSetLen(notes, 100));
  ctx_.c4.errorCode = 0;
  EXPECT_STREQ("kept", f4memoPtr(notes));
}

TEST_F(MemoTest, AssignmentTooLargeEndsTheProcess) {
  // The "threadsafe" style runs the death test in a fresh run of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FIELD4 *notes = d4field(data_, "NOTES");
  EXPECT_EXIT((void)f4memoAssignN(notes, "x", 0xFFFFFF80u), ::testing::ExitedWithCode(kFatalExitStatus), "");
}

TEST_F(MemoTest, AppendingStoresContentsAndBlanksEmptyFields) {
  FIELD4 *notes = d4field(data_, "NOTES");
  FIELD4 *pic = d4field(data_, "PIC");
  const std::string text = contents(1500);
  ASSERT_EQ(0, f4memoAssignN(notes, text.data(), static_cast<unsigned>(text.size())));
  std::memset(f4assignPtr(pic), 'x', 10);

  // 1500 bytes are stored as 1508, in blocks 1-3. NOTES gets the block number right-aligned in its
  // 10 bytes. PIC, filled with 'x' but given no contents, is set to ten NULs.
  ASSERT_EQ(0, data::memoAppendContents(*data_));
  EXPECT_EQ(0, std::memcmp("         1", f4ptr(notes), 10));
  EXPECT_EQ(std::string(10, '\0'), std::string(f4ptr(pic), 10));
  EXPECT_EQ(0, notes->memo->changed);
  EXPECT_EQ(text, read(1));
  EXPECT_EQ((Chain{{4, -1}}), chain());

  // The stored image names the block: loading brings the contents back.
  std::memcpy(data_->oldRecord, data_->record, d4recWidthLow(data_));
  data::memoResetEntries(*data_);
  EXPECT_EQ(0u, notes->memo->len);
  ASSERT_EQ(0, data::memoLoadAll(*data_));
  EXPECT_EQ(0, notes->memo->status);
  EXPECT_EQ(0, notes->memo->changed);
  EXPECT_EQ(text, std::string(f4memoPtr(notes), f4memoLen(notes)));
  EXPECT_EQ(0u, f4memoLen(pic));
}

// ---------------------------------------------------------------------------
// Through the table: memos written by appending and writing records.

class MemoTableTest : public MemoTest {
 protected:
  FIELD4 *name() { return d4field(data_, "NAME"); }
  FIELD4 *notes() { return d4field(data_, "NOTES"); }

  // Starts a blank record, fills NAME and NOTES, and appends it. Appending writes the memo and
  // stores its block in the field.
  void append(const char *text, const std::string &memo) {
    ASSERT_EQ(0, d4appendStart(data_, 0));
    d4blank(data_);
    ASSERT_EQ(0, f4assign(name(), text));
    ASSERT_EQ(0, f4memoAssignN(notes(), memo.data(), static_cast<unsigned>(memo.size())));
    ASSERT_EQ(0, d4append(data_));
  }

  std::string memoOf(long recNo) {
    EXPECT_EQ(0, d4go(data_, recNo));
    return std::string(f4memoPtr(notes()), f4memoLen(notes()));
  }

  // coverage() with the memos every record's NOTES and PIC fields name.
  std::string check() {
    std::vector<long> memos;
    const long count = d4recCountDo(data_);
    for (long r = 1; r <= count; ++r) {
      EXPECT_EQ(0, d4go(data_, r));
      memos.push_back(f4long(notes()));
      memos.push_back(f4long(d4field(data_, "PIC")));
    }
    return coverage(memos);
  }
};

TEST_F(MemoTableTest, MemosWrittenThroughAppendAndWriteReadBackAfterReopening) {
  const std::string first = contents(1500);
  // 1500 bytes take blocks 1-3, so NOTES names block 1. An empty memo leaves the field as ten
  // blanks.
  append("first", first);
  EXPECT_EQ(0, std::memcmp("         1", f4ptr(notes()), 10));
  append("second", "");
  EXPECT_EQ(std::string(10, ' '), std::string(f4ptr(notes()), 10));

  // A third record carries a copy of the first one's memo, in blocks of its own.
  EXPECT_EQ(first, memoOf(1));
  // Appending from record 1 stores a copy of its memo in new blocks 4-6, and the chain's end moves
  // to 7.
  ASSERT_EQ(0, d4appendStart(data_, 1));
  ASSERT_EQ(0, d4append(data_));
  EXPECT_EQ(4, f4long(notes()));
  EXPECT_EQ((Chain{{7, -1}}), chain());

  // Shorter contents stay in the tail of the old run; emptied ones free theirs.
  ASSERT_EQ(0, d4go(data_, 1));
  ASSERT_EQ(0, f4memoAssign(notes(), "now short"));
  ASSERT_EQ(0, d4go(data_, 3));
  ASSERT_EQ(0, f4memoAssign(notes(), ""));
  ASSERT_EQ(0, d4flush(data_));
  EXPECT_EQ(std::string(10, ' '), std::string(f4ptr(notes()), 10));
  // Record 1's 17 stored bytes stay in block 3, the tail of run 1-3, which frees 1-2. Emptying
  // record 3 frees 4-6. The two free runs stay apart because block 3 lies between them.
  EXPECT_EQ((Chain{{1, 2}, {4, 3}, {7, -1}}), chain());
  EXPECT_EQ("", check());

  ASSERT_EQ(0, d4close(data_));
  data_ = d4open(&ctx_.c4, (dir_ / "notes").c_str());
  ASSERT_NE(nullptr, data_);
  EXPECT_EQ("now short", memoOf(1));
  EXPECT_EQ("", memoOf(2));
  EXPECT_EQ("", memoOf(3));
  EXPECT_EQ("", check());
}

TEST_F(MemoTableTest, AssigningNeedsTheRecordLockUnderLockEnforce) {
  append("first", "one");
  ASSERT_EQ(0, d4unlock(data_));
  ASSERT_EQ(0, d4go(data_, 1));
  // With lockEnforce set and the record unlocked, assign and setLen return kLock and leave "one"
  // in place. Once the record is locked, the assignment succeeds.
  ctx_.c4.lockEnforce = 1;
  shownMessages().clear();
  EXPECT_EQ(err::kLock, f4memoAssign(notes(), "two"));
  ctx_.c4.errorCode = 0;
  EXPECT_EQ(err::kLock, f4memoSetLen(notes(), 5));
  ctx_.c4.errorCode = 0;
  EXPECT_EQ("one", std::string(f4memoPtr(notes()), f4memoLen(notes())));
  ASSERT_EQ(0, d4lock(data_, 1));
  EXPECT_EQ(0, f4memoAssign(notes(), "two"));
}

TEST_F(MemoTableTest, ContentsOfTheSameNumberOfBlocksStayInPlace) {
  struct Case {
    const char *name;
    unsigned blockSize;
    std::size_t before, after;  // lengths of the old and the new contents
    bool freeRunFirst;          // a free run that could take the memo lies before it
  };
  // Old and new contents take the same number of blocks: 608 and 1008 bytes both take two, 512 and
  // 9 bytes both take one, and 513 and 1024 bytes both take two. With freeRunFirst, record 1's
  // memo is emptied, leaving a free run before record 2's memo.
  const Case cases[] = {
      {"two blocks, longer", 512, 600, 1000, false},
      {"two blocks, longer, a free run before it", 512, 600, 1000, true},
      {"one full block to one byte", 512, 504, 1, true},
      {"two blocks from the least to the most", 512, 505, 1016, true},
      {"two blocks from the most to the least", 512, 1016, 505, false},
      {"one block of 1024, shorter", 1024, 1016, 10, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open("same" + std::to_string(n++), c.blockSize);
    append("first", contents(c.before, 1));
    append("second", contents(c.before, 2));
    if (c.freeRunFirst) {
      ASSERT_EQ(0, d4go(data_, 1));
      ASSERT_EQ(0, f4memoAssign(notes(), ""));
    }
    ASSERT_EQ(0, d4flush(data_));
    ASSERT_EQ(0, d4go(data_, 2));
    const long block = f4long(notes());
    const std::size_t size = dbt().size();
    const Chain free = chain();

    const std::string now = contents(c.after, 3);
    ASSERT_EQ(0, f4memoAssignN(notes(), now.data(), static_cast<unsigned>(now.size())));
    ASSERT_EQ(0, d4flush(data_));
    // The memo keeps its block, the file keeps its size, and the chain is unchanged, even when an
    // earlier free run could take the memo.
    EXPECT_EQ(block, f4long(notes()));
    EXPECT_EQ(size, dbt().size());
    EXPECT_EQ(free, chain());

    ASSERT_EQ(0, d4close(data_));
    // Reopens the table to read the memo back from the file, and checks that the field still names
    // the same block.
    data_ = d4open(&ctx_.c4, (dir_ / name_).c_str());
    ASSERT_NE(nullptr, data_);
    EXPECT_EQ(now, memoOf(2));
    EXPECT_EQ(block, f4long(notes()));
    EXPECT_EQ("", check());
  }
}

}  // namespace
}  // namespace tablekit
