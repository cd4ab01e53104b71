// The header never counts a record the file lacks. Loads into an exclusively
// opened table whose appends are gathered (and, with the workers, written
// behind), and zaps, with the n-th write or length change of the system
// failing, for every n the operation reaches: whatever fails, the header on
// disk counts at most the whole records present, and every record it counts
// is the one appended there.
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "data/data_layer.h"
#include "testing/records_fixture.h"

namespace tablekit {
namespace {

using namespace testing;

// The failing call: the n-th writeAt (half of its bytes are written first,
// as a full disk does) or the n-th setLength; 0 = none. Workers write too.
std::atomic<int> gFailAt{0};
std::atomic<int> gCalls{0};
std::atomic<bool> gFired{false};

bool failsNow() {
  const int call = ++gCalls;
  if (call != gFailAt.load()) return false;
  gFired = true;
  return true;
}

int failingWriteAt(int fd, std::uint64_t pos, const void *data, std::size_t len, std::size_t *done) {
  const auto &posix = platform::posixFileMethods();
  if (failsNow()) {
    (void)posix.writeAt(fd, pos, data, len / 2, done);
    return ENOSPC;
  }
  return posix.writeAt(fd, pos, data, len, done);
}

int failingSetLength(int fd, std::uint64_t len) {
  if (failsNow()) return EIO;
  return platform::posixFileMethods().setLength(fd, len);
}

// Wide records, so that a load fills several gathered runs of 1 MiB.
const std::vector<FieldDef> &wideFields() {
  static const std::vector<FieldDef> fields = {{"ID", 'N', 6, 0}, {"TEXT", 'C', 2500, 0}};
  return fields;
}

std::string wideRow(long id) { return rowBytes(wideFields(), {std::to_string(id), "row " + std::to_string(id)}); }

long readCount(const std::string &bytes) {
  return data::dbf::readI32(reinterpret_cast<const unsigned char *>(bytes.data()) + 4);
}

// Checks the table file at path: the count is within the whole records
// present and each counted record is wideRow(its number).
void expectCountHolds(const std::string &path) {
  const std::string bytes = readWhole(path);
  ASSERT_GE(bytes.size(), 12u);
  const long count = readCount(bytes);
  const unsigned headerLen = data::dbf::readU16(reinterpret_cast<const unsigned char *>(bytes.data()) + 8);
  const unsigned width = data::dbf::readU16(reinterpret_cast<const unsigned char *>(bytes.data()) + 10);
  ASSERT_GE(bytes.size(), headerLen);
  const long whole = static_cast<long>((bytes.size() - headerLen) / width);
  ASSERT_GE(count, 0);
  ASSERT_LE(count, whole) << "the header counts records the file lacks";
  for (long r = 1; r <= count; ++r)
    ASSERT_EQ(wideRow(r), bytes.substr(headerLen + (r - 1) * width, width)) << "record " << r;
}

// Light: the caller writes every run; workers: full runs are written behind.
class CountOrderTest : public ::testing::TestWithParam<bool> {
 protected:
  CountOrderTest() : ctx_(GetParam()) {
    platform::methods().localTime = [](platform::LocalTime *out) { *out = fixedNow(); };
  }
  void TearDown() override { gFailAt = 0; }

  // Fresh table file with `rows` records; counters reset.
  std::string table(long rows) {
    std::vector<std::vector<std::string>> values;
    for (long r = 1; r <= rows; ++r) values.push_back({std::to_string(r), "row " + std::to_string(r)});
    const std::string path = dir_ / "T.DBF";
    writeWhole(path, dbfBytes(wideFields(), values));
    return path;
  }

  void arm(int n) {
    c4_.errorCode = 0;
    shownMessages().clear();
    gCalls = 0;
    gFired = false;
    gFailAt = n;
  }

  DATA4 *openExclusive(const std::string &path) {
    c4_.accessMode = 1;
    c4_.optimizeWrite = 1;
    DATA4 *data = d4open(&c4_, path.c_str());
    EXPECT_NE(nullptr, data) << Context::lastMessage();
    return data;
  }

  TempDir dir_;
  Context ctx_;
  CODE4 &c4_ = ctx_.c4;
};

// A load as the translator makes it: empty the table, append, bring it up
// to date, close. 1300 records of 2507 bytes make three full runs and more.
TEST_P(CountOrderTest, ALoadThatFailsAtAnyWriteLeavesACountThatHolds) {
  constexpr long kOld = 40, kRecords = 1300;
  platform::methods().file.writeAt = failingWriteAt;
  platform::methods().file.setLength = failingSetLength;
  for (int n = 1; n < 400; ++n) {
    SCOPED_TRACE(n);
    const std::string path = table(kOld);
    arm(n);
    DATA4 *data = openExclusive(path);
    ASSERT_NE(nullptr, data);
    (void)d4zap(data, 1, kOld);
    for (long r = 1; r <= kRecords && c4_.errorCode >= 0; ++r) {
      if (d4appendStart(data, 0) != 0) break;
      f4assignLong(d4field(data, "ID"), r);
      f4assign(d4field(data, "TEXT"), ("row " + std::to_string(r)).c_str());
      if (d4append(data) != 0) break;
    }
    (void)d4update(data);
    const int closed = d4close(data);
    gFailAt = 0;
    if (!gFired) {
      EXPECT_EQ(0, closed);
      EXPECT_EQ(kRecords, readCount(readWhole(path)));
      expectCountHolds(path);
      return;
    }
    EXPECT_LT(c4_.errorCode, 0) << "a failed write must not pass unnoticed";
    expectCountHolds(path);
  }
  FAIL() << "the load made more writes than expected";
}

// Zapping part of a table or all of it, failing at each step. (300 records:
// a count whose low byte alone reached the disk would still be wrong.)
TEST_P(CountOrderTest, AZapThatFailsAtAnyStepLeavesACountThatHolds) {
  platform::methods().file.writeAt = failingWriteAt;
  platform::methods().file.setLength = failingSetLength;
  struct Range {
    long first, last;
  };
  for (const Range range : {Range{1, 300}, Range{101, 200}, Range{251, 300}}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << range.first << "-" << range.last << " failing at " << n);
      ASSERT_LT(n, 100);
      const std::string path = table(300);
      c4_.errorCode = 0;
      DATA4 *data = openExclusive(path);
      ASSERT_NE(nullptr, data);
      arm(n);
      (void)d4zap(data, range.first, range.last);
      (void)d4close(data);
      gFailAt = 0;
      // Records after the range move down, so only the count is checked
      // against the file where they do.
      const std::string bytes = readWhole(path);
      if (!gFired) {
        EXPECT_EQ(300 - (range.last - range.first + 1), readCount(bytes));
        if (range.last == 300) expectCountHolds(path);
        break;
      }
      if (range.last == 300) expectCountHolds(path);
      const unsigned headerLen = data::dbf::readU16(reinterpret_cast<const unsigned char *>(bytes.data()) + 8);
      EXPECT_LE(headerLen + readCount(bytes) * 2507, static_cast<long>(bytes.size()));
    }
  }
}

// A write that failed and whose error was then replaced by a condition (an
// index build that read the table reports every failure as 20) still fails
// the close: the file lacks bytes it should hold.
TEST_P(CountOrderTest, AWriteThatFailedEarlierFailsTheCloseAfterItsErrorWasCleared) {
  platform::methods().file.writeAt = failingWriteAt;
  const std::string path = table(0);
  arm(0);
  DATA4 *data = openExclusive(path);
  ASSERT_NE(nullptr, data);
  for (long r = 1; r <= 5; ++r) {
    ASSERT_EQ(0, d4appendStart(data, 0));
    f4assignLong(d4field(data, "ID"), r);
    f4assign(d4field(data, "TEXT"), ("row " + std::to_string(r)).c_str());
    ASSERT_EQ(0, d4append(data));
  }
  gCalls = 0;
  gFailAt = 1;
  EXPECT_LT(d4update(data), 0);
  ASSERT_TRUE(gFired);
  gFailAt = 0;
  c4_.errorCode = r4unique;
  EXPECT_EQ(err::kWrite, d4close(data));
  EXPECT_EQ(err::kWrite, c4_.errorCode);
  expectCountHolds(path);
}

// A record count that cannot be read from the header is a reported error,
// not a count of -1 that a caller could take for an empty range.
int failingReadAt(int, std::uint64_t, void *, std::size_t, std::size_t *done) {
  *done = 0;
  return EIO;
}

TEST_P(CountOrderTest, ACountThatCannotBeReadIsAReportedError) {
  const std::string path = table(3);
  c4_.errorCode = 0;
  c4_.accessMode = 0;
  DATA4 *data = d4open(&c4_, path.c_str());
  ASSERT_NE(nullptr, data);
  platform::methods().file.readAt = failingReadAt;
  EXPECT_EQ(-1, d4recCountDo(data));
  platform::methods().file.readAt = platform::posixFileMethods().readAt;
  EXPECT_EQ(err::kRead, c4_.errorCode);
  c4_.errorCode = 0;
  EXPECT_EQ(0, d4close(data));
}

INSTANTIATE_TEST_SUITE_P(LightAndWorkers, CountOrderTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Light" : "Workers"; });

}  // namespace
}  // namespace tablekit
