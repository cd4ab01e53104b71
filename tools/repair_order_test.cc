// The order of tablekit repair's writes: the end-of-file byte after the last
// whole record and the new length reach the disk (written, then synced)
// before the record count is written, and the count is synced after it, so
// that a repair cut short leaves the count as it was and can run again. The
// command runs in this process, under a log of the platform's file calls.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands.h"
#include "status.h"
#include "tablekit.h"
#include "testing/io_recorder.h"

namespace {

namespace fs = std::filesystem;
using tablekit::test_support::IoRecorder;
using tablekit::test_support::lengthsOf;
using tablekit::test_support::writesTo;

constexpr unsigned kHeaderLen = 32 + 2 * 32 + 1;  // two fields
constexpr unsigned kWidth = 10;                   // A C 5, B N 4, the flag

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class RepairOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "repair_order_XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // T.DBF with `records` records.
  void makeTable(int records) {
    CODE4 c4;
    ASSERT_EQ(0, code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 1));
    FIELD4INFO fields[] = {{const_cast<char *>("A"), 'C', 5, 0, 0},
                           {const_cast<char *>("B"), 'N', 4, 0, 0},
                           {nullptr, 0, 0, 0, 0}};
    DATA4 *data = d4create(&c4, (dir_ / "T").c_str(), fields, nullptr);
    ASSERT_NE(nullptr, data);
    for (int i = 1; i <= records; ++i) {
      ASSERT_EQ(0, d4appendStart(data, 0));
      ASSERT_EQ(0, f4assign(d4field(data, "A"), "row"));
      ASSERT_EQ(0, f4assignLong(d4field(data, "B"), i));
      ASSERT_EQ(0, d4append(data));
    }
    ASSERT_EQ(0, d4close(data));
    code4initUndo(&c4);
  }
  std::string table() const { return (dir_ / "T.DBF").string(); }

  fs::path dir_;
};

TEST_F(RepairOrderTest, EndByteAndLengthAreSyncedBeforeTheCountWhichIsSyncedAfter) {
  struct Case {
    const char *name;
    long count;          // the header's count before the repair
    std::string extra;   // bytes after the four whole records, end byte included
  };
  const Case cases[] = {
      {"records counted but never written", 7, std::string(1, '\x1A')},
      {"records written but not counted", 1, std::string(1, '\x1A')},
      {"an incomplete last record, counted", 5, "\x20partial"},
      {"no end-of-file byte", 2, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    makeTable(4);
    const std::string table = this->table();
    std::string bytes = readFile(table).substr(0, kHeaderLen + 4 * kWidth) + c.extra;
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((c.count >> (8 * i)) & 0xFF);
    writeFile(table, bytes);

    const std::uint64_t end = kHeaderLen + 4 * kWidth;
    {
      IoRecorder recorder;
      ASSERT_EQ(tktool::kOk, tktool::repairCommand({table, "--yes"}));
      const long count = recorder.first(writesTo(table, 4, 8));
      ASSERT_NE(IoRecorder::kNone, count) << recorder.describe();
      EXPECT_EQ(std::string("\x04\0\0\0", 4), recorder.events()[count].bytesAt(4, 4));
      const long endByte = recorder.last(writesTo(table, end, end + 1), count);
      ASSERT_NE(IoRecorder::kNone, endByte) << recorder.describe();
      EXPECT_EQ("\x1A", recorder.events()[endByte].bytesAt(end, 1));
      EXPECT_NE(IoRecorder::kNone, recorder.last(lengthsOf(table), count)) << recorder.describe();
      EXPECT_TRUE(recorder.durableBefore(table, count));
      EXPECT_TRUE(recorder.durableBefore(table));
    }
    const std::string repaired = readFile(table);
    EXPECT_EQ(end + 1, repaired.size());
    EXPECT_EQ('\x1A', repaired.back());
    fs::remove(table);
  }
}

}  // namespace
