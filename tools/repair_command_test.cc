// tablekit repair as its users run it: counts too high and too low mended
// after a warning and --yes, a sound table left untouched, damage beyond the
// count and a table open elsewhere refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tablekit.h"
#include "testing/tablekit_tool_fixtures.h"

namespace {

using namespace tablekit::testing;

// Each test starts from table T with one 10-byte character field NAME and the three records one,
// two and three, as SetUp makes it. The helpers read and write the header's record count directly,
// so that a test can damage it.
class RepairTest : public TablekitTest {
 protected:
  // kWidth is the 10 bytes of NAME plus the one byte that dump shows as _deleted.
  static constexpr size_t kHeaderLen = 65, kWidth = 11;
  void SetUp() override {
    TablekitTest::SetUp();
    create("[T]\nNAME C 10\n");
    for (const char *name : {"one", "two", "three"}) append("T", {{"NAME", name}});
    table_ = dir_ / "DATA/T.DBF";
    // Header, three records and the end-of-file byte: 65 + 3 * 11 + 1 = 99 bytes.
    ASSERT_EQ(kHeaderLen + 3 * kWidth + 1, readFile(table_).size());
  }
  // The record count as four little-endian bytes at offsets 4 to 7, each cast to unsigned char
  // first so that a byte of 0x80 or more does not sign-extend.
  static long count(const std::string &bytes) {
    return static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8 |
           static_cast<unsigned char>(bytes[6]) << 16 | static_cast<unsigned char>(bytes[7]) << 24;
  }
  // Writes n into bytes 4 to 7, low byte first, as count reads it.
  void setCount(std::string &bytes, long n) {
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  fs::path table_;
};

TEST_F(RepairTest, MendsCountsTooHighAndTooLow) {
  struct Case {
    const char *name;
    long headerCount;
    size_t length;  // the damaged file's length
    long repairedCount;
    const char *warning;  // a line of the warning
  };
  // Too high: 5 counted over 3 whole records gives "Records 4 to 5". Too low: 65 + 2 * 11 + 4
  // bytes holds 2 whole records and 4 bytes of the third, so a count of 1 gives "Record 2" and a
  // 4-byte tail to cut.
  const Case cases[] = {
      {"count too high", 5, kHeaderLen + 3 * kWidth + 1, 3,
       "  Records 4 to 5, counted but never written in whole, will be gone.\n"},
      {"count too low, cut mid-record", 1, kHeaderLen + 2 * kWidth + 4, 2,
       "  Record 2, written but not counted, will be part of the table again.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = readFile(table_);
    setCount(bytes, c.headerCount);
    bytes.resize(c.length);
    writeFile(table_, bytes);

    const Result info = run({"info", "DATA/T.DBF"});
    EXPECT_EQ(3, info.status);
    EXPECT_NE(std::string::npos, info.err.find("('tablekit repair --yes DATA/T.DBF' mends the count)"));

    const Result refused = run({"repair", "DATA/T.DBF"});
    EXPECT_EQ(5, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("WARNING"));
    EXPECT_NE(std::string::npos, refused.err.find(c.warning)) << refused.err;
    // Without --yes the warning is printed and the status is 5, but the file keeps every byte.
    EXPECT_EQ(bytes, readFile(table_));

    const Result repaired = run({"repair", "--yes", "DATA/T.DBF"});
    EXPECT_EQ(0, repaired.status) << repaired.err;
    EXPECT_EQ("DATA/T.DBF: repaired: " + std::to_string(c.repairedCount) + " records\n", repaired.out);
    const std::string mended = readFile(table_);
    // 65 + 2 * 11 + 1 = 88 bytes after the second case: the partial third record is gone and the
    // end-of-file byte follows the second.
    ASSERT_EQ(kHeaderLen + c.repairedCount * kWidth + 1, mended.size());
    EXPECT_EQ(c.repairedCount, count(mended));
    EXPECT_EQ('\x1A', mended.back());
    EXPECT_EQ(bytes.substr(0, 4), mended.substr(0, 4));  // version and date kept
    // Bytes 4 to 7 are skipped: they hold the count, the one field the repair changes.
    EXPECT_EQ(bytes.substr(8, kHeaderLen + c.repairedCount * kWidth - 8),
              mended.substr(8, kHeaderLen + c.repairedCount * kWidth - 8));  // records kept
    EXPECT_EQ(0, run({"info", "DATA/T.DBF"}).status);
    const Result dump = run({"dump", "DATA/T.DBF"});
    EXPECT_EQ(0, dump.status) << dump.err;
    EXPECT_NE(std::string::npos, dump.out.find(c.repairedCount == 3 ? "3,0,three\n" : "2,0,two\n"));

    // Recreates T and appends the three records again, so that the next case starts from a sound
    // table.
    ASSERT_EQ(0, run({"create", "set.layout", "DATA", "--force"}).status);
    for (const char *name : {"one", "two", "three"}) append("T", {{"NAME", name}});
  }
}

TEST_F(RepairTest, LeavesASoundTableUntouched) {
  const std::string before = readFile(table_);
  struct stat was;
  ASSERT_EQ(0, stat(table_.c_str(), &was));
  const Result result = run({"repair", "--yes", "DATA"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("DATA/T.DBF: sound (the header counts 3 records; the file holds 3 whole records); not changed\n",
            result.out);
  struct stat now;
  ASSERT_EQ(0, stat(table_.c_str(), &now));
  EXPECT_EQ(before, readFile(table_));
  // The modification time shows that a sound table is not written at all, not even with the same
  // bytes.
  EXPECT_EQ(was.st_mtim.tv_sec, now.st_mtim.tv_sec);
  EXPECT_EQ(was.st_mtim.tv_nsec, now.st_mtim.tv_nsec);
}

TEST_F(RepairTest, RefusesDamageBeyondTheCount) {
  std::string bytes = readFile(table_);
  // Bytes 10 and 11 hold the record width; a width of 0 is a fault, so repair stops before it
  // looks at the count.
  bytes[10] = bytes[11] = 0;  // record width 0
  writeFile(table_, bytes);
  const Result result = run({"repair", "--yes", "DATA/T.DBF"});
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("  the record width is 0\ntablekit repair: DATA/T.DBF: damaged beyond its record count; not changed\n",
            result.err);
  EXPECT_EQ(bytes, readFile(table_));
  EXPECT_EQ(3, run({"dump", "DATA/T.DBF"}).status);
}

TEST_F(RepairTest, RefusesATableOpenElsewhere) {
  std::string bytes = readFile(table_);
  // A count of 7 over 3 records means a repair is needed, so the refusal that follows can only
  // come from the open file.
  setCount(bytes, 7);
  writeFile(table_, bytes);
  CODE4 c4;
  code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 1);
  c4setErrOff(&c4, 1);
  FILE4 held;
  c4setAccessMode(&c4, 0);
  ASSERT_EQ(0, file4open(&held, &c4, table_.c_str(), 1));
  const Result result = run({"repair", "--yes", "DATA/T.DBF"});
  EXPECT_EQ(7, result.status);
  EXPECT_NE(std::string::npos, result.err.find("DATA/T.DBF: cannot open: it is open in another program")) << result.err;
  EXPECT_EQ(bytes, readFile(table_));
  file4close(&held);
  code4initUndo(&c4);
}

}  // namespace
