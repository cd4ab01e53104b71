// The order of a run's last writes: REMITEX.OK is written (through
// REMITEX.OK.new, synced and renamed) only after every level file and the
// DATA directory were synced following their last change, so that a marker
// that survives a power loss stands beside tables that did. A whole run in
// this process, under a log of the engine's file calls (the platform
// table) and of the translator's own (fsync, write and rename, which the
// link sends through the wrappers below).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "run.h"
#include "testing/layout_tables.h"
#include "testing/io_recorder.h"

namespace fs = std::filesystem;
using tablekit::testing::IoKind;
using tablekit::testing::IoRecorder;

extern "C" {
int __real_fsync(int fd);
ssize_t __real_write(int fd, const void *data, size_t len);
int __real_rename(const char *from, const char *to);

int __wrap_fsync(int fd) {
  const int rc = __real_fsync(fd);
  const int error = errno;
  IoRecorder::noteFd(IoKind::kSync, fd, 0, 0, rc == 0 ? 0 : error);
  errno = error;
  return rc;
}

// Writes to regular files only, at the position the write began.
ssize_t __wrap_write(int fd, const void *data, size_t len) {
  struct stat st;
  const bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const off_t pos = file ? ::lseek(fd, 0, SEEK_CUR) : -1;
  const ssize_t rc = __real_write(fd, data, len);
  const int error = errno;
  if (file) {
    IoRecorder::noteFd(IoKind::kWrite, fd, pos < 0 ? 0 : static_cast<std::uint64_t>(pos), len, rc < 0 ? error : 0,
                       std::string(static_cast<const char *>(data), rc < 0 ? 0 : static_cast<std::size_t>(rc)));
  }
  errno = error;
  return rc;
}

int __wrap_rename(const char *from, const char *to) {
  const int rc = __real_rename(from, to);
  const int error = errno;
  IoRecorder::note(IoKind::kRename, tablekit::testing::resolvedPath(to), 0, 0, rc == 0 ? 0 : error);
  errno = error;
  return rc;
}
}

namespace {

// The test's working directory, made current for the run and left after.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path &dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDirectory() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }
  WorkingDirectory(const WorkingDirectory &) = delete;
  WorkingDirectory &operator=(const WorkingDirectory &) = delete;

 private:
  fs::path previous_;
};

class MarkerOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "marker_order_XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    dir_ = fs::canonical(pattern);
    ASSERT_EQ("", tablekit::testing::makeTables(dir_ / "DATA", tablekit::testing::defaultLayout(TK_TEST_SOURCE_DIR)));
    fs::copy_file(fs::path(TK_TEST_SOURCE_DIR) / "sample" / "REMITEX.DAT", dir_ / "REMITEX.DAT");
    std::ofstream(dir_ / "REMITEX.VER") << "5010,4010,3051\n";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
};

TEST_F(MarkerOrderTest, TheMarkerFollowsTheSyncOfEveryLevelFileAndOfTheDataDirectory) {
  IoRecorder recorder;
  {
    WorkingDirectory inside(dir_);
    ASSERT_EQ(0, remitex::remitexRun());
  }
  ASSERT_TRUE(fs::exists(dir_ / "REMITEX.OK"));

  // The marker: written to its temporary name, synced, renamed.
  const std::string temporary = (dir_ / "REMITEX.OK.new").string();
  const long marker = recorder.first(tablekit::testing::writesTo(temporary));
  ASSERT_NE(IoRecorder::kNone, marker) << recorder.describe();
  const long renamed = recorder.first(tablekit::testing::renamesTo((dir_ / "REMITEX.OK").string()), marker);
  ASSERT_NE(IoRecorder::kNone, renamed) << recorder.describe();
  EXPECT_TRUE(recorder.durableBefore(temporary, renamed));

  // Every level file the run changed reached the disk before the marker.
  int files = 0;
  for (const auto &entry : fs::directory_iterator(dir_ / "DATA")) {
    const std::string file = entry.path().string();
    SCOPED_TRACE(file);
    ASSERT_NE(IoRecorder::kNone, recorder.lastChange(file)) << "the run did not write it";
    EXPECT_TRUE(recorder.durableBefore(file, marker));
    ++files;
  }
  EXPECT_GE(files, 11);  // six tables and the indexes of five

  // So did the directory, after the last file the run made in it.
  const std::string data = (dir_ / "DATA").string();
  long lastMade = IoRecorder::kNone;
  const std::vector<tablekit::testing::IoEvent> log = recorder.events();
  for (long i = 0; i < marker; ++i)
    if (log[i].kind == IoKind::kCreate && fs::path(log[i].path).parent_path() == data) lastMade = i;
  ASSERT_NE(IoRecorder::kNone, lastMade) << recorder.describe();
  const long dirSync = recorder.first(tablekit::testing::syncsOf(data), lastMade);
  EXPECT_NE(IoRecorder::kNone, dirSync) << recorder.describe(data);
  EXPECT_LT(dirSync, marker);
}

}  // namespace
