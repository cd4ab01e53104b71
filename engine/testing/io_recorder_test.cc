// The I/O recorder of the tests: what it logs of the platform's file calls,
// what its queries find, what it takes from outside the table, and that it
// puts the platform table back.
#include "testing/io_recorder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace tablekit::testing {
namespace {

namespace fs = std::filesystem;

// Each test works in its own fresh temporary directory, removed with all its contents afterwards,
// so names like "f" never clash and kCreateNew can succeed.
class IoRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer.
    std::string pattern = (fs::temp_directory_path() / "tk_recorder_XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Any disposition other than kOpenExisting is logged as a kCreate event, so tests that watch
  // only later events call clear() after this. Returns -1 when the open fails.
  int create(const std::string &name) {
    int fd = -1;
    EXPECT_EQ(0, platform::openFile(path(name).c_str(), platform::FileAccess::kReadWrite,
                                    platform::FileDisposition::kCreateNew, platform::FileShare::kNone, &fd));
    return fd;
  }
  static void write(int fd, std::uint64_t pos, const std::string &bytes) {
    std::size_t done = 0;
    EXPECT_EQ(0, platform::writeAt(fd, pos, bytes.data(), bytes.size(), &done));
  }
  // Tests compare event paths with resolvedPath of this, because events carry links resolved and
  // the temporary directory may sit behind one.
  std::string path(const std::string &name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(IoRecorderTest, LogsEachCallWithItsFileAndBytesInOrder) {
  IoRecorder recorder;
  const int a = create("a"), b = create("b");
  write(a, 10, "hello");
  ASSERT_EQ(0, platform::setFileLength(b, 7));
  ASSERT_EQ(0, platform::syncFile(a));
  ASSERT_EQ(0, platform::closeFile(a));
  ASSERT_EQ(0, platform::closeFile(b));
  ASSERT_EQ(0, platform::renameFile(path("b").c_str(), path("c").c_str()));
  // Opening a file that exists is no event.
  int c = -1;
  ASSERT_EQ(0, platform::openFile(path("c").c_str(), platform::FileAccess::kRead,
                                  platform::FileDisposition::kOpenExisting, platform::FileShare::kReadWrite, &c));
  ASSERT_EQ(0, platform::closeFile(c));

  const std::vector<IoEvent> log = recorder.events();
  // Six, because close is not replaced by the recorder and opening an existing file adds nothing.
  ASSERT_EQ(6u, log.size()) << recorder.describe();
  const struct {
    IoKind kind;
    std::string name;
    std::uint64_t offset, length;
  } expected[] = {{IoKind::kCreate, "a", 0, 0},
                  {IoKind::kCreate, "b", 0, 0},
                  {IoKind::kWrite, "a", 10, 5},
                  {IoKind::kSetLength, "b", 7, 0},
                  {IoKind::kSync, "a", 0, 0},
                  {IoKind::kRename, "c", 0, 0}};
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].kind, log[i].kind);
    // The rename event names its destination, here "c".
    EXPECT_EQ(resolvedPath(path(expected[i].name)), log[i].path);
    EXPECT_EQ(expected[i].offset, log[i].offset);
    EXPECT_EQ(expected[i].length, log[i].length);
    EXPECT_EQ(0, log[i].result);
  }
}

TEST_F(IoRecorderTest, QueriesFindWritesByTheBytesTheyTouch) {
  IoRecorder recorder;
  const int fd = create("f");
  recorder.clear();
  write(fd, 0, "header");    // [0, 6)
  write(fd, 100, "record");  // [100, 106)
  write(fd, 4, "xy");        // [4, 6)
  ASSERT_EQ(0, platform::setFileLength(fd, 106));
  ASSERT_EQ(0, platform::closeFile(fd));
  const std::string f = path("f");
  // Event 0 writes [0, 6), event 1 writes [100, 106) and event 2 writes [4, 6).
  EXPECT_EQ(0, recorder.first(writesTo(f)));
  EXPECT_EQ(2, recorder.last(writesTo(f)));
  // A write matches when it overlaps [from, to): event 1 ends at 106, past 105, but event 0 ends
  // at 6.
  EXPECT_EQ(1, recorder.first(writesTo(f, 105, 200)));
  // Event 1's end of 106 is not past 106, so nothing overlaps.
  EXPECT_EQ(IoRecorder::kNone, recorder.first(writesTo(f, 106, 200)));
  // Searching after event 0 skips it; event 2's [4, 6) overlaps [4, 5).
  EXPECT_EQ(2, recorder.first(writesTo(f, 4, 5), 0));
  // Searching before event 2 goes backwards and finds event 0, whose [0, 6) covers byte 4.
  EXPECT_EQ(0, recorder.last(writesTo(f, 4, 5), 2));
  EXPECT_EQ(IoRecorder::kNone, recorder.first(writesTo(path("other"))));
  EXPECT_EQ(3, recorder.first(lengthsOf(f)));
  // The larger of the last write (2) and the last length change (3).
  EXPECT_EQ(3, recorder.lastChange(f));
  const std::vector<IoEvent> log = recorder.events();
  EXPECT_EQ("xy", log[2].bytes);
  // Byte 103 is index 3 of "record", giving "ord".
  EXPECT_EQ("ord", log[1].bytesAt(103, 3));
  // Only the bytes the write covers come back: index 5 is its last.
  EXPECT_EQ("d", log[1].bytesAt(105, 3));
  EXPECT_EQ("", log[1].bytesAt(99, 3));
  // Before position 3 the length change is excluded, leaving write 2.
  EXPECT_EQ(2, recorder.lastChange(f, 3));
}

TEST_F(IoRecorderTest, DurableBeforeNeedsASyncAfterTheLastChangeAndBeforeThePoint) {
  IoRecorder recorder;
  const int fd = create("f");
  const std::string f = path("f");
  recorder.clear();
  write(fd, 0, "one");                    // 0
  ASSERT_EQ(0, platform::syncFile(fd));  // 1
  write(fd, 3, "two");                    // 2
  ASSERT_EQ(0, platform::setFileLength(fd, 10));  // 3
  ASSERT_EQ(0, platform::syncFile(fd));  // 4
  write(fd, 10, "three");                 // 5
  ASSERT_EQ(0, platform::closeFile(fd));

  // The last change before 2 is write 0, and the sync at 1 comes before 2.
  EXPECT_TRUE(recorder.durableBefore(f, 2));
  EXPECT_FALSE(recorder.durableBefore(f, 4));  // the sync at 4 does not come before 4
  // Change 3 is followed by sync 4, which comes before 5.
  EXPECT_TRUE(recorder.durableBefore(f, 5));
  EXPECT_FALSE(recorder.durableBefore(f));  // the last write is never synced
  EXPECT_TRUE(recorder.durableBefore(path("untouched")));
}

TEST_F(IoRecorderTest, NotedEventsJoinTheLogWhileARecorderExists) {
  const std::string f = path("f");
  // No recorder is active yet, so note drops the event.
  IoRecorder::note(IoKind::kSync, f);  // no recorder: dropped
  IoRecorder recorder;
  const int fd = create("f");
  recorder.clear();
  IoRecorder::noteFd(IoKind::kSync, fd);
  // note keeps the path as given, so it is resolved here to match the fd-named event.
  IoRecorder::note(IoKind::kWrite, resolvedPath(f), 3, 4);
  ASSERT_EQ(0, platform::closeFile(fd));
  const std::vector<IoEvent> log = recorder.events();
  ASSERT_EQ(2u, log.size()) << recorder.describe();
  EXPECT_EQ(IoKind::kSync, log[0].kind);
  EXPECT_EQ(resolvedPath(f), log[0].path);
  EXPECT_EQ(IoKind::kWrite, log[1].kind);
  EXPECT_EQ(3u, log[1].offset);
  EXPECT_EQ(4u, log[1].length);
}

// Stands in for a wrapped fsync that notes the call while the recorder's own sync entry runs on
// this thread.
int noteInsideSync(int fd) {
  IoRecorder::noteFd(IoKind::kSync, fd);
  return platform::defaultMethods().file.sync(fd);
}

TEST_F(IoRecorderTest, ANoteMadeInsideTheRecordersOwnCallIsDropped) {
  // As a link-time wrapper of fsync would note the platform's own fsync.
  platform::methods().file.sync = noteInsideSync;
  {
    IoRecorder recorder;
    const int fd = create("f");
    ASSERT_EQ(0, platform::syncFile(fd));
    ASSERT_EQ(0, platform::closeFile(fd));
    // Two events: the create and the recorder's own sync. The note made inside it is dropped.
    ASSERT_EQ(2u, recorder.events().size()) << recorder.describe();
  }
  // The recorder put back the entry it found.
  EXPECT_EQ(&noteInsideSync, platform::methods().file.sync);
  // The platform table is shared by later tests, so the default goes back.
  platform::methods().file.sync = platform::defaultMethods().file.sync;
}

TEST_F(IoRecorderTest, PutsThePlatformEntriesBackAndRecordsNothingAfterwards) {
  {
    IoRecorder recorder;
    // While the recorder lives, its entries replace the defaults.
    EXPECT_NE(platform::defaultMethods().file.writeAt, platform::methods().file.writeAt);
  }
  const platform::Methods &now = platform::methods(), &defaults = platform::defaultMethods();
  EXPECT_EQ(defaults.file.open, now.file.open);
  EXPECT_EQ(defaults.file.writeAt, now.file.writeAt);
  EXPECT_EQ(defaults.file.setLength, now.file.setLength);
  EXPECT_EQ(defaults.file.sync, now.file.sync);
  EXPECT_EQ(defaults.renameFile, now.renameFile);

  IoRecorder later;
  // The constructor clears the log, so a new recorder starts empty.
  EXPECT_TRUE(later.events().empty());
}

}  // namespace
}  // namespace tablekit::testing
