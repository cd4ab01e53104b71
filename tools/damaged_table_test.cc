// tablekit check and tablekit repair on damaged tables. A table whose field
// lengths do not add up to the record width its header gives: check reports
// the data file damaged with both widths, repair refuses it and changes
// nothing, whether or not the count would agree with either width (the built
// program runs in a temporary directory, as its users run it). And the
// order of repair's writes: the end-of-file byte after the last whole record
// and the new length reach the disk (written, then synced) before the record
// count is written, and the count is synced after it, so that a repair cut
// short leaves the count as it was and can run again (the command runs in
// this process, under a log of the platform's file calls).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "status.h"
#include "tablekit.h"
#include "testing/io_recorder.h"
#include "testing/tablekit_tool_fixtures.h"

namespace {

namespace fs = std::filesystem;
using tablekit::testing::IoRecorder;
using tablekit::testing::readFile;
using tablekit::testing::Result;
using tablekit::testing::TablekitTest;
using tablekit::testing::writeFile;
using tablekit::testing::lengthsOf;
using tablekit::testing::writesTo;

// The table's fields: A C 5 and B N 4, a record width of 10 with the
// deletion flag.
constexpr unsigned kHeaderLen = 32 + 2 * 32 + 1;
constexpr unsigned kWidth = 10;
constexpr std::size_t kWidthOffset = 10;          // u16 in the header
constexpr std::size_t kFieldLenOffset = 32 + 16;  // length byte of field A
constexpr std::size_t kCountOffset = 4;           // i32 in the header

void setCount(std::string &bytes, long count) {
  for (int i = 0; i < 4; ++i) bytes[kCountOffset + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
}

// The program's fixture (a temporary directory, the built tablekit run in
// it) with DATA/ made.
class DamagedTableTest : public TablekitTest {
 protected:
  void SetUp() override {
    TablekitTest::SetUp();
    fs::create_directory(dir_ / "DATA");
  }

  // DATA/T.DBF with `records` records, closed; the table first removed.
  void makeTable(int records) {
    fs::remove(table());
    CODE4 c4;
    ASSERT_EQ(0, code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 1));
    FIELD4INFO fields[] = {{const_cast<char *>("A"), 'C', 5, 0, 0},
                           {const_cast<char *>("B"), 'N', 4, 0, 0},
                           {nullptr, 0, 0, 0, 0}};
    DATA4 *data = d4create(&c4, (dir_ / "DATA" / "T").c_str(), fields, nullptr);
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

  std::string table() const { return (dir_ / "DATA" / "T.DBF").string(); }
};

struct Case {
  const char *name;
  unsigned headerWidth;    // written into the header
  unsigned fieldALen;      // written into field A's descriptor
  long count;              // written into the header
  unsigned fieldsAddUpTo;  // what check and repair report
};

// The widths of the damaged tables. Three whole records of 10 bytes are
// 30 bytes: 2 records of 12 or 3 of 10 as the widths go, so a count that
// agrees with the header's width would pass as sound without the width
// check, and one that disagrees would be "repaired".
const Case kCases[] = {
    {"header wider than the fields", 12, 5, 2, 10},
    {"header narrower than the fields", 8, 5, 3, 10},
    {"a field longer than the header allows", 10, 7, 3, 12},
    {"a field shorter, the count disagreeing too", 10, 3, 5, 8},
};

std::string damaged(std::string bytes, const Case &c) {
  bytes[kWidthOffset] = static_cast<char>(c.headerWidth & 0xFF);
  bytes[kWidthOffset + 1] = static_cast<char>(c.headerWidth >> 8);
  bytes[kFieldLenOffset] = static_cast<char>(c.fieldALen);
  setCount(bytes, c.count);
  return bytes;
}

std::string widthFault(const Case &c) {
  return "the fields add up to a record width of " + std::to_string(c.fieldsAddUpTo) + ", the header says " +
         std::to_string(c.headerWidth);
}

TEST_F(DamagedTableTest, TheTableIsSoundBeforeTheDamage) {
  makeTable(3);
  const Result checked = run({"check", "DATA/T.DBF"});
  EXPECT_EQ(0, checked.status) << checked.err;
  EXPECT_EQ("DATA/T.DBF: ok\n", checked.out);
  EXPECT_EQ(kWidth, static_cast<unsigned char>(readFile(table())[kWidthOffset]));
}

TEST_F(DamagedTableTest, CheckReportsFieldsThatDoNotAddUpToTheRecordWidth) {
  makeTable(3);
  const std::string sound = readFile(table());
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = damaged(sound, c);
    writeFile(table(), bytes);
    const Result checked = run({"check", "DATA/T.DBF"});
    EXPECT_EQ(3, checked.status);
    const std::string line = "DATA/T.DBF: DAMAGED: " + widthFault(c);
    EXPECT_EQ(line + "\n", checked.out);
    EXPECT_EQ("tablekit check: " + line + "\n", checked.err);
    EXPECT_EQ(bytes, readFile(table()));
  }
}

TEST_F(DamagedTableTest, RepairRefusesFieldsThatDoNotAddUpToTheRecordWidth) {
  makeTable(3);
  const std::string sound = readFile(table());
  for (const Case &c : kCases) {
    for (const bool yes : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (yes ? ", --yes" : ""));
      const std::string bytes = damaged(sound, c);
      writeFile(table(), bytes);
      std::vector<std::string> args{"repair", "DATA/T.DBF"};
      if (yes) args.push_back("--yes");
      const Result repaired = run(args);
      EXPECT_EQ(3, repaired.status);
      EXPECT_EQ("", repaired.out);
      EXPECT_EQ("  " + widthFault(c) + "\ntablekit repair: DATA/T.DBF: damaged beyond its record count; not changed\n",
                repaired.err);
      EXPECT_EQ(bytes, readFile(table()));
    }
  }
}


TEST_F(DamagedTableTest, RepairSyncsTheEndByteAndLengthBeforeTheCountAndTheCountAfter) {
  struct Case {
    const char *name;
    long count;         // the header's count before the repair
    std::string extra;  // bytes after the four whole records, end byte included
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
    setCount(bytes, c.count);
    writeFile(table, bytes);

    const std::uint64_t end = kHeaderLen + 4 * kWidth;
    {
      IoRecorder recorder;
      ASSERT_EQ(tktool::kOk, tktool::repairCommand({table, "--yes"}));
      const long count = recorder.first(writesTo(table, kCountOffset, kCountOffset + 4));
      ASSERT_NE(IoRecorder::kNone, count) << recorder.describe();
      EXPECT_EQ(std::string("\x04\0\0\0", 4), recorder.events()[count].bytesAt(kCountOffset, 4));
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
  }
}

}  // namespace
