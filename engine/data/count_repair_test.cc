// The count repair of a table file the engine refuses to open: the shape
// dfile4measure finds in header and length, what dfile4mendCount leaves
// behind, and the order in which its writes reach the file.
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "format/dbf_layout.h"
#include "testing/records_fixture.h"
#include "testing/scratch_files.h"

namespace tablekit {
namespace {

using namespace testing;

// plainFields(): header 32 + 4 x 32 + 1 = 161 bytes, records of 26 bytes.
constexpr unsigned long kHeaderLen = 161;
constexpr unsigned long kWidth = 26;

void setCount(std::string &bytes, long count) {
  format::dbf::writeI32(reinterpret_cast<unsigned char *>(&bytes[format::dbf::kRecordCount]), count);
}
void setU16(std::string &bytes, unsigned at, unsigned value) {
  format::dbf::writeU16(reinterpret_cast<unsigned char *>(&bytes[at]), value);
}
long countOf(const std::string &bytes) {
  return format::dbf::readI32(reinterpret_cast<const unsigned char *>(bytes.data()) + format::dbf::kRecordCount);
}

// Three records of plainFields() and the end-of-file byte, then changed.
std::string threeRecords(const std::function<void(std::string &)> &change) {
  std::string bytes = dbfBytes(plainFields(), numberedRows(3));
  change(bytes);
  return bytes;
}

struct ShapeCase {
  const char *what;
  std::function<void(std::string &)> change;
  int measured;
  long count;
  unsigned long whole, rest;
  int endMarker;
};

const std::vector<ShapeCase> &shapeCases() {
  static const std::vector<ShapeCase> cases = {
      {"sound", [](std::string &) {}, 1, 3, 3, 1, 1},
      {"count too high", [](std::string &b) { setCount(b, 5); }, 1, 5, 3, 1, 1},
      {"count too low", [](std::string &b) { setCount(b, 1); }, 1, 1, 3, 1, 1},
      {"negative count", [](std::string &b) { setCount(b, -2); }, 1, -2, 3, 1, 1},
      {"no end-of-file byte", [](std::string &b) { b.pop_back(); }, 1, 3, 3, 0, 0},
      {"one byte that is no end-of-file byte", [](std::string &b) { b.back() = 'x'; }, 1, 3, 3, 1, 0},
      {"part of a fourth record", [](std::string &b) { b.back() = ' '; b += "    4name"; }, 1, 3, 3, 10, 0},
      {"record width 0", [](std::string &b) { setU16(b, format::dbf::kRecordWidth, 0); }, 0, 3, 0, 0, 0},
      {"header length 32", [](std::string &b) { setU16(b, format::dbf::kHeaderLength, 32); }, 0, 3, 0, 0, 0},
      {"file shorter than its header", [](std::string &b) { b.resize(100); }, 0, 3, 0, 0, 0},
      {"file shorter than a header", [](std::string &b) { b.resize(10); }, 0, 0, 0, 0, 0},
  };
  return cases;
}

class CountRepairTest : public RecordsTest {
 protected:
  // Opens the table file as a plain file, exclusively.
  bool openFile(const std::string &path) {
    c4.accessMode = 1;
    return file4open(&file_, &c4, path.c_str(), 1) == 0;
  }
  ~CountRepairTest() override { file4close(&file_); }

  FILE4 file_{};
};

TEST_F(CountRepairTest, MeasuresTheShapeThatHeaderAndLengthGive) {
  for (const ShapeCase &c : shapeCases()) {
    SCOPED_TRACE(c.what);
    const std::string bytes = threeRecords(c.change);
    ASSERT_TRUE(openFile(write("T.DBF", bytes)));
    DFILE4SHAPE shape;
    EXPECT_EQ(0, dfile4measure(&file_, &shape));
    EXPECT_EQ(c.measured, shape.measured);
    EXPECT_EQ(bytes.size(), shape.fileLen);
    EXPECT_EQ(c.count, shape.count);
    if (c.measured) {
      EXPECT_EQ(kHeaderLen, shape.headerLen);
      EXPECT_EQ(kWidth, shape.recWidth);
    }
    EXPECT_EQ(c.whole, shape.wholeRecords);
    EXPECT_EQ(c.rest, shape.restBytes);
    EXPECT_EQ(c.endMarker, shape.endMarker);
    EXPECT_EQ(0, file4close(&file_));
  }
}

// After the repair the file holds the whole records, the end-of-file byte
// and a count of them, and the engine opens it.
TEST_F(CountRepairTest, MendingLeavesTheWholeRecordsCountedAndEnded) {
  for (const ShapeCase &c : shapeCases()) {
    if (!c.measured) continue;
    SCOPED_TRACE(c.what);
    const std::string before = threeRecords(c.change);
    const std::string path = write("T.DBF", before);
    ASSERT_TRUE(openFile(path));
    DFILE4SHAPE shape;
    ASSERT_EQ(0, dfile4measure(&file_, &shape));
    EXPECT_EQ(0, dfile4mendCount(&file_, &shape));
    EXPECT_EQ(0, file4close(&file_));

    std::string expected = dbfBytes(plainFields(), numberedRows(3));
    EXPECT_TRUE(testing::sameBytes(expected, readWhole(path)));
    DATA4 *data = open(path, 1);
    ASSERT_NE(nullptr, data) << Context::lastMessage();
    EXPECT_EQ(3, d4recCountDo(data));
    d4close(data);
  }
}

TEST_F(CountRepairTest, AnUnmeasuredShapeIsRefusedAndNothingWritten) {
  const std::string before = threeRecords([](std::string &b) { setU16(b, format::dbf::kRecordWidth, 0); });
  const std::string path = write("T.DBF", before);
  ASSERT_TRUE(openFile(path));
  DFILE4SHAPE shape;
  ASSERT_EQ(0, dfile4measure(&file_, &shape));
  ASSERT_EQ(0, shape.measured);
  EXPECT_EQ(-930, dfile4mendCount(&file_, &shape));
  c4.errorCode = 0;
  EXPECT_EQ(0, file4close(&file_));
  EXPECT_TRUE(testing::sameBytes(before, readWhole(path)));
}

// What reached the table file, in order: "write P+N" for N bytes at P,
// "length L", "sync".
std::vector<std::string> gEvents;
int gFailSetLength = 0;

int recordingWriteAt(int fd, std::uint64_t pos, const void *data, std::size_t len, std::size_t *done) {
  gEvents.push_back("write " + std::to_string(pos) + "+" + std::to_string(len));
  return platform::posixFileMethods().writeAt(fd, pos, data, len, done);
}
int recordingSetLength(int fd, std::uint64_t len) {
  gEvents.push_back("length " + std::to_string(len));
  if (gFailSetLength != 0) return gFailSetLength;
  return platform::posixFileMethods().setLength(fd, len);
}
int recordingSync(int fd) {
  gEvents.push_back("sync");
  return platform::posixFileMethods().sync(fd);
}

class CountRepairOrderTest : public CountRepairTest {
 protected:
  void SetUp() override {
    gEvents.clear();
    gFailSetLength = 0;
  }
  // A table counting 5 records that holds 3 and part of a fourth, open and
  // measured into shape_; from here on its writes are recorded.
  std::string measuredAndRecorded() {
    const std::string path = write("T.DBF", threeRecords([](std::string &b) {
                                     setCount(b, 5);
                                     b.back() = ' ';
                                     b += "    4name";
                                   }));
    EXPECT_TRUE(openFile(path));
    EXPECT_EQ(0, dfile4measure(&file_, &shape_));
    platform::methods().file.writeAt = recordingWriteAt;
    platform::methods().file.setLength = recordingSetLength;
    platform::methods().file.sync = recordingSync;
    return path;
  }

  DFILE4SHAPE shape_{};
};

// The end-of-file byte and the length reach the disk before the count: a
// repair cut short leaves the old count, never one the file does not hold.
TEST_F(CountRepairOrderTest, TheEndAndTheLengthAreSyncedBeforeTheCountIsWritten) {
  measuredAndRecorded();
  ASSERT_EQ(0, dfile4mendCount(&file_, &shape_));
  const unsigned long end = kHeaderLen + 3 * kWidth;
  const std::vector<std::string> expected = {"write " + std::to_string(end) + "+1", "length " + std::to_string(end + 1),
                                             "sync", "write 4+4", "sync"};
  EXPECT_EQ(expected, gEvents);
}

TEST_F(CountRepairOrderTest, AFailedLengthLeavesTheCountAsItWas) {
  const std::string path = measuredAndRecorded();
  gFailSetLength = EIO;
  EXPECT_LT(dfile4mendCount(&file_, &shape_), 0);
  for (const std::string &event : gEvents) EXPECT_NE("write 4+4", event);
  c4.errorCode = 0;
  file4close(&file_);
  EXPECT_EQ(5, countOf(readWhole(path)));
}

// A shape mends only the file it was measured on, as it was measured: one
// from an earlier look at the file, from another file or made up by the
// caller is refused and nothing is written.
struct StaleShapeCase {
  const char *what;
  std::string measured;  // the file as measured; empty: the shape is made up
  std::string mended;    // the file when the repair is asked for
};

TEST_F(CountRepairTest, AShapeTheFileNoLongerHasIsRefusedAndNothingWritten) {
  const std::string countsFiveHoldsThree = threeRecords([](std::string &b) {
    setCount(b, 5);
    b.back() = ' ';
    b += "    4name";
  });
  const std::string countsOneHoldsThree = threeRecords([](std::string &b) { setCount(b, 1); });
  const std::vector<StaleShapeCase> cases = {
      {"records 4 and 5 written by another program since", countsFiveHoldsThree,
       dbfBytes(plainFields(), numberedRows(5))},
      {"the file cut to 2 records by another program since", countsOneHoldsThree,
       dbfBytes(plainFields(), numberedRows(2))},
      {"a shape the caller made up", "", dbfBytes(plainFields(), numberedRows(3))},
  };
  for (const StaleShapeCase &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("T.DBF", c.measured.empty() ? c.mended : c.measured);
    ASSERT_TRUE(openFile(path));
    DFILE4SHAPE shape{};
    if (c.measured.empty()) {
      shape.measured = 1;
    } else {
      ASSERT_EQ(0, dfile4measure(&file_, &shape));
      writeWhole(path, c.mended);
    }
    EXPECT_LT(dfile4mendCount(&file_, &shape), 0);
    c4.errorCode = 0;
    EXPECT_EQ(0, file4close(&file_));
    EXPECT_TRUE(testing::sameBytes(c.mended, readWhole(path)));
  }
}

}  // namespace
}  // namespace tablekit
