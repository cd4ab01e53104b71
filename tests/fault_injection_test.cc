// Whole runs of the translator in which one call to the system fails: the
// Nth write (EIO), the Nth write cut short, a disk that fills at the Nth
// write, the Nth read (EIO), the Nth byte-range lock, the Nth sync, the Nth
// file creation, the Nth allocation, or the Nth call on the interchange. The calls of each kind are counted
// in a clean run first; then a sample of N (every N with --every) is run,
// each in a child process, in one working directory, and after each:
//   - the run ended by itself (no signal, no sanitizer report) with a
//     documented status, and REMITEX.OK stands only beside status 0;
//   - a status 0 means the marker is there and every table and index file
//     equals an undisturbed run's, header date (bytes 1 to 3) aside;
//   - the next run, undisturbed, ends with status 0 and REMITEX.OK, and
//     leaves the same tables and index files as an undisturbed run.
//
// How each kind is injected:
//   write, short, full, read, lock, create: through the platform table
//     (writeAt, readAt, lockRange, open with a create disposition; a full
//     disk also refuses setLength beyond the current length).
//   sync: the platform's sync and the translator's own fsync calls (the
//     durable marker), which the link sends through __wrap_fsync.
//   create also covers the translator's own open(O_CREAT) (the marker).
//   lock: a run takes no byte-range lock (its tables are exclusive, and
//     the share modes are taken inside open), so the Nth lockRange fails
//     under one writer of a shared table instead (LockFaultTest).
//   input: the translator's calls on REMITEX.DAT (reads, byte reads and
//     repositionings) through its input calls; every such failure must
//     end the run with status 7 and the log line that says so.
//   alloc: the engine and the translator allocate with malloc, calloc,
//     realloc and new(nothrow); the engine has no allocator hook of its own
//     (CODE4's allocator objects are handed out, never used inside), so the
//     link sends those calls of our own objects through __wrap_ functions.
//
// A short write follows writeAt's contract, under which 0 means every byte
// was written: the first part of the bytes reaches the file, *done counts
// them, and the call reports ENOSPC, as the POSIX loop does when the disk
// fills in the middle of a transfer.
//
// Options (after GoogleTest's own): --every runs every N up to the count,
// --sample K runs K evenly spread N per kind (default 25), --input FILE
// loads another interchange (default sample/REMITEX.DAT).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "input_calls_testutil.h"
#include "platform/platform.h"
#include "run.h"
#include "shared_index_check.h"
#include "shared_index_ops.h"
#include "testing/layout_tables.h"

namespace fs = std::filesystem;

namespace {

enum Kind { kWrite, kShort, kFull, kRead, kLock, kSync, kCreate, kAlloc, kInput, kKinds };
const char *const kKindNames[kKinds] = {"write", "short", "full", "read", "lock", "sync", "create", "alloc", "input"};

// The calls of one kind counted towards N. Write, short and full count the
// same calls (writeAt).
int countedAs(Kind kind) { return kind == kShort || kind == kFull ? kWrite : kind; }

// The fault plan of this process. It is armed only in a child process, for
// the length of one run, and read by the replacements below on any thread.
struct FaultPlan {
  std::atomic<bool> armed{false};
  int kind = -1;                 // the kind to fail, or -1 to count only
  long nth = 0;                  // the call that fails (from 1)
  std::atomic<long> calls[kKinds] = {};
  std::atomic<bool> fired{false};
  std::atomic<bool> diskFull{false};  // set once a full disk began
  // The first fsync of LEVEL_6.DBF fails with EIO and later ones succeed,
  // as the system reports a failed write-back to the first sync only.
  bool failFirstTableSync = false;
  std::atomic<bool> tableSyncFailed{false};
};
FaultPlan plan;

// Set while a platform replacement runs, so that the system calls it makes
// (the wrapped open and fsync) are not counted a second time.
thread_local bool insidePlatform = false;

struct PlatformScope {
  PlatformScope() { insidePlatform = true; }
  ~PlatformScope() { insidePlatform = false; }
};

// Counts a call of kind k; true when this call is to fail.
bool hit(int k) {
  if (!plan.armed.load()) return false;
  const long n = ++plan.calls[k];
  if (plan.kind < 0 || countedAs(static_cast<Kind>(plan.kind)) != k || n != plan.nth) return false;
  plan.fired = true;
  return true;
}

const tablekit::platform::Methods &defaults() { return tablekit::platform::defaultMethods(); }

int faultyWriteAt(int fd, std::uint64_t pos, const void *data, std::size_t len, std::size_t *done) {
  PlatformScope scope;
  const bool fail = hit(kWrite);
  if (plan.diskFull.load()) {
    *done = 0;
    return ENOSPC;
  }
  if (fail && plan.kind == kWrite) {
    *done = 0;
    return EIO;
  }
  if (fail && plan.kind == kFull) {
    plan.diskFull = true;
    *done = 0;
    return ENOSPC;
  }
  if (fail && plan.kind == kShort) {
    const std::size_t part = len / 2;
    std::size_t written = 0;
    const int rc = part > 0 ? defaults().file.writeAt(fd, pos, data, part, &written) : 0;
    *done = written;
    return rc != 0 ? rc : ENOSPC;
  }
  return defaults().file.writeAt(fd, pos, data, len, done);
}

int faultySetLength(int fd, std::uint64_t len) {
  PlatformScope scope;
  std::uint64_t now = 0;
  if (plan.diskFull.load() && defaults().file.length(fd, &now) == 0 && len > now) return ENOSPC;
  return defaults().file.setLength(fd, len);
}

int faultyReadAt(int fd, std::uint64_t pos, void *buf, std::size_t len, std::size_t *done) {
  PlatformScope scope;
  if (hit(kRead)) {
    *done = 0;
    return EIO;
  }
  return defaults().file.readAt(fd, pos, buf, len, done);
}

int faultyLockRange(int fd, std::uint64_t pos, std::uint64_t len) {
  PlatformScope scope;
  if (hit(kLock)) return ENOLCK;
  return defaults().file.lockRange(fd, pos, len);
}

int faultySync(int fd) {
  PlatformScope scope;
  if (hit(kSync)) return EIO;
  return defaults().file.sync(fd);
}

int faultyOpen(const char *path, tablekit::platform::FileAccess access, tablekit::platform::FileDisposition disposition,
               tablekit::platform::FileShare share, int *fd) {
  PlatformScope scope;
  if (disposition != tablekit::platform::FileDisposition::kOpenExisting && hit(kCreate)) return ENOSPC;
  return defaults().file.open(path, access, disposition, share, fd);
}

bool inputCallFails() { return hit(kInput); }

void installFaults() {
  // The translator's own reads of the interchange fail as a failing disk
  // makes them (input_calls_testutil.h); the object stays for the process.
  static remitex::testing::FaultyInput input(inputCallFails);
  tablekit::platform::Methods &m = tablekit::platform::methods();
  m.file.writeAt = faultyWriteAt;
  m.file.setLength = faultySetLength;
  m.file.readAt = faultyReadAt;
  m.file.lockRange = faultyLockRange;
  m.file.sync = faultySync;
  m.file.open = faultyOpen;
}

}  // namespace

// The link (tests/CMakeLists.txt) sends our own objects' calls of these
// through the wrappers; __real_ reaches the system's (or a sanitizer's).
extern "C" {
int __real_fsync(int fd);
int __real_open(const char *path, int flags, ...);
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *memory, std::size_t size);

// Whether fd is open on a file named LEVEL_6.DBF (in any case).
static bool isLevel6Table(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n < 11) return false;
  target[n] = '\0';
  return ::strcasecmp(target + n - 11, "LEVEL_6.DBF") == 0;
}

int __wrap_fsync(int fd) {
  if (!insidePlatform && hit(kSync)) {
    errno = EIO;
    return -1;
  }
  if (plan.armed.load() && plan.failFirstTableSync && isLevel6Table(fd) && !plan.tableSyncFailed.exchange(true)) {
    errno = EIO;
    return -1;
  }
  return __real_fsync(fd);
}

int __wrap_open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    if (!insidePlatform && hit(kCreate)) {
      errno = ENOSPC;
      return -1;
    }
  }
  return __real_open(path, flags, mode);
}

void *__wrap_malloc(std::size_t size) { return hit(kAlloc) ? nullptr : __real_malloc(size); }
void *__wrap_calloc(std::size_t count, std::size_t size) { return hit(kAlloc) ? nullptr : __real_calloc(count, size); }
void *__wrap_realloc(void *memory, std::size_t size) {
  return hit(kAlloc) ? nullptr : __real_realloc(memory, size);
}
}

// new(nothrow) of our own objects (operator new(size_t, const nothrow_t &)
// and its array form, by their mangled names).
extern "C" void *__real__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t &tag);
extern "C" void *__real__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t &tag);
extern "C" void *__wrap__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t &tag) {
  return hit(kAlloc) ? nullptr : __real__ZnwmRKSt9nothrow_t(size, tag);
}
extern "C" void *__wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t &tag) {
  return hit(kAlloc) ? nullptr : __real__ZnamRKSt9nothrow_t(size, tag);
}

namespace {

struct Options {
  bool every = false;
  long sample = 25;
  std::string input;
};
Options options;

std::string readBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The outcome of one run in a child process.
struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  bool fired = false;
  long calls[kKinds] = {};
  std::string stderrText;
};

// Runs remitex in `dir` in a child process with the plan (kind -1: count
// only). The child reports what it counted through a pipe.
Outcome runChild(const fs::path &dir, int kind, long nth) {
  Outcome out;
  int report[2];
  if (::pipe(report) != 0) {
    ADD_FAILURE() << "pipe";
    return out;
  }
  const fs::path errPath = dir.string() + ".stderr";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, 2);
    // A run that hangs is ended, and so reported as a failure.
    ::alarm(120);
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    installFaults();
    plan.kind = kind;
    plan.nth = nth;
    plan.armed = true;
    const int status = remitex::remitexRun();
    plan.armed = false;
    long message[kKinds + 1];
    message[0] = plan.fired ? 1 : 0;
    for (int k = 0; k < kKinds; ++k) message[k + 1] = plan.calls[k].load();
    (void)!::write(report[1], message, sizeof message);
    std::fflush(nullptr);
    ::_exit(status);
  }
  ::close(report[1]);
  long message[kKinds + 1] = {};
  std::size_t got = 0;
  for (ssize_t n; got < sizeof message && (n = ::read(report[0], reinterpret_cast<char *>(message) + got,
                                                       sizeof message - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // A process the engine ended (fatal error, status 9) sends no report.
  out.fired = got == sizeof message ? message[0] != 0 : kind >= 0;
  if (got == sizeof message)
    for (int k = 0; k < kKinds; ++k) out.calls[k] = message[k + 1];
  out.stderrText = readBytes(errPath);
  return out;
}

// The .DBF and .MDX files of a DATA directory by name.
std::map<std::string, std::string> levelFiles(const fs::path &data) {
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::directory_iterator(data)) files[entry.path().filename().string()] = readBytes(entry.path());
  return files;
}

// "" when the files of `data` equal `want` but for bytes 1 to 3 of each
// (the date of the last update), else the first difference. Files named in
// `unbuilt` may be missing or differ; `data` holds no other file.
std::string differences(const std::map<std::string, std::string> &want, const fs::path &data,
                        const std::set<std::string> &unbuilt = {}) {
  const auto got = levelFiles(data);
  for (const auto &[name, bytes] : want) {
    if (unbuilt.count(name) != 0) continue;
    auto it = got.find(name);
    if (it == got.end()) return name + " is missing";
    std::string a = bytes, b = it->second;
    if (a.size() != b.size()) return name + " has " + std::to_string(b.size()) + " bytes, not " + std::to_string(a.size());
    for (std::size_t i = 1; i < 4 && i < a.size(); ++i) a[i] = b[i] = 0;
    if (a != b) return name + " differs";
  }
  for (const auto &[name, bytes] : got)
    if (want.count(name) == 0 && unbuilt.count(name) == 0) return name + " is left over";
  return "";
}

// The result text of the index build of a level in a run log ("OK",
// "Create error 20", ...), or "" when the log has none.
std::string indexResult(const std::string &log, int level) {
  const std::string head = "Indexing LEVEL_" + std::to_string(level) + " - ";
  const std::size_t at = log.find(head);
  if (at == std::string::npos) return "";
  const std::size_t from = at + head.size();
  return log.substr(from, log.find('\n', from) - from);
}

// What the engine makes of DATA/NAME.MDX beside its table (in a child
// process: the engine starts threads).
enum class IndexState { kOpensAndChecks, kRefused, kOpensButFailsCheck, kNoTable };
IndexState indexState(const fs::path &dir, const std::string &name) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(3);
    CODE4 c4;
    if (code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 0) != 0) ::_exit(3);
    c4.errOff = 1;
    c4setAutoOpen(&c4, 0);
    DATA4 *data = d4open(&c4, ("DATA/" + name).c_str());
    if (data == nullptr) ::_exit(3);
    INDEX4 *index = i4open(data, ("DATA/" + name).c_str());
    if (index == nullptr) ::_exit(1);
    ::_exit(i4check(index) == 0 ? 0 : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return IndexState::kNoTable;
  switch (WEXITSTATUS(status)) {
    case 0: return IndexState::kOpensAndChecks;
    case 1: return IndexState::kRefused;
    case 2: return IndexState::kOpensButFailsCheck;
    default: return IndexState::kNoTable;
  }
}

bool sanitizerReport(const std::string &text) {
  return text.find("Sanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos;
}

// The statuses a run may end with (run_status.h, and 9 for the engine's
// fatal exit).
bool documented(int status) { return (status >= 0 && status <= 7) || status == 9; }

// A working directory per test with a clean run's tables as the reference.
class RunFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "remitex_faults_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const std::string input =
        options.input.empty() ? std::string(TK_TEST_SOURCE_DIR) + "/sample/REMITEX.DAT" : options.input;
    interchange_ = readBytes(input);
    ASSERT_FALSE(interchange_.empty()) << input;
    const fs::path ref = root_ / "reference";
    prepare(ref);
    const Outcome clean = runChild(ref, -1, 0);
    ASSERT_EQ(0, clean.status) << clean.stderrText;
    ASSERT_TRUE(fs::exists(ref / "REMITEX.OK"));
    reference_ = levelFiles(ref / "DATA");
    for (int k = 0; k < kKinds; ++k) counts_[k] = clean.calls[k];
  }
  void TearDown() override {
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(root_, ignored);
  }

  // A working directory with the default table set and the interchange.
  void prepare(const fs::path &dir) {
    fs::create_directories(dir);
    ASSERT_EQ("", tablekit::testing::makeTables(dir / "DATA", tablekit::testing::defaultLayout(TK_TEST_SOURCE_DIR)));
    std::ofstream(dir / "REMITEX.DAT", std::ios::binary) << interchange_;
    std::ofstream(dir / "REMITEX.VER") << "5010,4010,3051,9999\n";
  }

  // The N to run for a kind whose calls number `count`.
  std::vector<long> sampleOf(long count) const {
    std::set<long> picked;
    if (options.every || count <= options.sample) {
      for (long n = 1; n <= count; ++n) picked.insert(n);
    } else {
      for (long i = 0; i < options.sample; ++i) picked.insert(1 + i * (count - 1) / (options.sample - 1));
    }
    return {picked.begin(), picked.end()};
  }

  fs::path root_;
  std::string interchange_;
  std::map<std::string, std::string> reference_;
  long counts_[kKinds] = {};
};

class FaultInjectionTest : public RunFaultTest, public ::testing::WithParamInterface<Kind> {};

// A failed sync of a table is not forgotten because a later sync of it
// succeeds: the run ends with status 7 and no REMITEX.OK, and the next run
// succeeds with the reference tables.
TEST_F(RunFaultTest, AFailedTableSyncIsNotForgottenByALaterOne) {
  const fs::path dir = root_ / "faulted";
  prepare(dir);
  plan.failFirstTableSync = true;
  const Outcome faulted = runChild(dir, -1, 0);
  plan.failFirstTableSync = false;
  EXPECT_EQ(7, faulted.status) << faulted.stderrText;
  EXPECT_FALSE(fs::exists(dir / "REMITEX.OK"));
  EXPECT_NE(std::string::npos, readBytes(dir / "REMITEX.LOG").find("did not reach the disk"));
  const Outcome next = runChild(dir, -1, 0);
  ASSERT_EQ(0, next.status) << next.stderrText;
  EXPECT_TRUE(fs::exists(dir / "REMITEX.OK"));
  EXPECT_EQ("", differences(reference_, dir / "DATA"));
}

TEST_P(FaultInjectionTest, EveryFailedCallLeavesNoMarkerOrCompleteTablesAndTheNextRunSucceeds) {
  const Kind kind = GetParam();
  const long count = counts_[countedAs(kind)];
  ASSERT_GT(count, 0) << "a clean run makes no call of this kind";
  const fs::path dir = root_ / "faulted";
  prepare(dir);
  std::map<int, long> statuses;
  long unfired = 0, zeroWithoutMarker = 0, indexFailures = 0;
  const std::vector<long> sample = sampleOf(count);
  for (const long n : sample) {
    SCOPED_TRACE(std::string(kKindNames[kind]) + " call " + std::to_string(n) + " of " + std::to_string(count));
    const Outcome faulted = runChild(dir, kind, n);
    ++statuses[faulted.status];
    if (!faulted.fired) ++unfired;
    ASSERT_TRUE(documented(faulted.status)) << "ended with " << faulted.status << ":\n" << faulted.stderrText;
    ASSERT_FALSE(sanitizerReport(faulted.stderrText)) << faulted.stderrText;
    const bool marker = fs::exists(dir / "REMITEX.OK");
    // An interchange that cannot be read to its end is a failed load,
    // wherever the read failed.
    if (kind == kInput) {
      ASSERT_EQ(7, faulted.status) << faulted.stderrText;
      ASSERT_NE(std::string::npos, readBytes(dir / "REMITEX.LOG").find("REMITEX.DAT could not be read"));
    }
    if (faulted.status != 0) {
      ASSERT_FALSE(marker) << "REMITEX.OK after status " << faulted.status;
    } else {
      // The marker's own creation or sync may fail at the very end: the
      // status stays 0 then, but the tables must be complete.
      if (!marker) ++zeroWithoutMarker;
      // An index build that failed does not change the status: the log
      // names it, and its file is gone ("Create error"), or refuses to open
      // or is sound ("Reindex failed": the rebuild's failed write may have
      // left the file its creation wrote).
      std::set<std::string> failedIndexes;
      const std::string log = readBytes(dir / "REMITEX.LOG");
      for (int level = 2; level <= 6; ++level) {
        const std::string name = "LEVEL_" + std::to_string(level);
        const std::string result = indexResult(log, level);
        if (result == "OK") continue;
        failedIndexes.insert(name + ".MDX");
        ++indexFailures;
        const bool there = fs::exists(dir / "DATA" / (name + ".MDX"));
        if (result.rfind("Create error", 0) == 0) {
          ASSERT_FALSE(there) << name << ".MDX is there after \"" << result << "\"";
        } else if (there) {
          const IndexState state = indexState(dir, name);
          ASSERT_TRUE(state == IndexState::kRefused || state == IndexState::kOpensAndChecks)
              << name << ".MDX after \"" << result << "\": " << static_cast<int>(state) << "\n" << log;
        }
      }
      ASSERT_EQ("", differences(reference_, dir / "DATA", failedIndexes))
          << "status 0 beside tables that are not complete:\n" << log;
    }
    ASSERT_FALSE(fs::exists(dir / "REMITEX.OK.new"));

    const Outcome next = runChild(dir, -1, 0);
    ASSERT_EQ(0, next.status) << "the next run:\n" << next.stderrText;
    ASSERT_FALSE(sanitizerReport(next.stderrText)) << next.stderrText;
    ASSERT_TRUE(fs::exists(dir / "REMITEX.OK")) << "the next run wrote no REMITEX.OK";
    ASSERT_EQ("", differences(reference_, dir / "DATA")) << "after the next run";
  }
  std::ostringstream summary;
  summary << kKindNames[kind] << ": " << count << " calls in a clean run, " << sample.size() << " N run; status";
  for (const auto &[status, times] : statuses) summary << " " << status << " x" << times;
  if (unfired > 0) summary << "; " << unfired << " runs made fewer calls than N";
  if (indexFailures > 0) summary << "; " << indexFailures << " index builds failed in runs that ended 0";
  if (zeroWithoutMarker > 0) summary << "; " << zeroWithoutMarker << " ended 0 without REMITEX.OK";
  std::printf("%s\n", summary.str().c_str());
  RecordProperty("summary", summary.str());
}

// Locks: a run takes none, so the Nth byte-range lock (ENOLCK) fails while
// one writer appends, rewrites and seeks its records on a table with a
// production index in access mode 0 (shared_index_ops.h). The writer ends
// with its records or with an error, never with a record that does not
// hold what it wrote, and never by a signal; afterwards the table and its
// tags are sound (d4check), its records are those of SEQ 1 to some k, each
// once, and a second writer's changes go through.
class LockFaultTest : public ::testing::Test {
 protected:
  static constexpr long kRecords = 60;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tablekit_locks_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(root_, ignored);
  }

  // Runs body in a child process; its exit status (128 + signal).
  template <typename Body>
  int inChild(Body body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(120);
      ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  static CODE4 *openContext(CODE4 &c4) {
    if (code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 0) != 0) return nullptr;
    c4.accessMode = 0;
    c4.lockRetryDelay = 0;
    c4.errOff = 1;
    return &c4;
  }

  // A new empty table (in a child: the engine starts threads).
  void makeTable() {
    std::error_code ignored;
    fs::remove(table(), ignored);
    fs::remove(root_ / "shared.MDX", ignored);
    ASSERT_EQ(0, inChild([&] {
      CODE4 c4;
      if (openContext(c4) == nullptr) return 3;
      tablekit::testing::createSharedTable(c4, table());
      code4initUndo(&c4);
      return ::testing::Test::HasFailure() ? 3 : 0;
    }));
  }

  // One writer's changes with the Nth lock failing (kind -1: counting); the
  // locks counted go to *calls.
  int write(long worker, int kind, long nth, long *calls = nullptr) {
    int counted[2];
    if (::pipe(counted) != 0) return -1;
    const int status = inChild([&] {
      CODE4 c4;
      if (openContext(c4) == nullptr) return 3;
      DATA4 *data = d4open(&c4, table().c_str());
      if (data == nullptr) return 3;
      installFaults();
      plan.kind = kind;
      plan.nth = nth;
      plan.armed = true;
      std::vector<long> val;
      std::string problem;
      int rc = tablekit::testing::changeOwnRecords(data, worker, kRecords, 7, &val, &problem);
      plan.armed = false;
      const long n = plan.calls[kLock].load();
      (void)!::write(counted[1], &n, sizeof n);
      c4.errorCode = 0;
      (void)d4close(data);
      code4initUndo(&c4);
      return rc;
    });
    ::close(counted[1]);
    long n = 0;
    if (::read(counted[0], &n, sizeof n) == sizeof n && calls != nullptr) *calls = n;
    ::close(counted[0]);
    return status;
  }

  // d4check of the table, and its records those of SEQ 1 to some k of the
  // given worker, each once. 0 when so.
  int checkTable(long worker) {
    return inChild([&] {
      CODE4 c4;
      if (openContext(c4) == nullptr) return 3;
      DATA4 *data = d4open(&c4, table().c_str());
      if (data == nullptr) return 3;
      if (d4check(data) != 0) return 4;
      std::set<long> seqs;
      for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
        if (f4long(d4field(data, "WORKER")) != worker) continue;
        if (!seqs.insert(f4long(d4field(data, "SEQ"))).second) return 5;
      }
      if (!seqs.empty() && (*seqs.begin() != 1 || *seqs.rbegin() != static_cast<long>(seqs.size()))) return 6;
      code4initUndo(&c4);
      return 0;
    });
  }

  std::string table() const { return (root_ / "shared.dbf").string(); }
  fs::path root_;
};

TEST_F(LockFaultTest, EveryFailedLockOfASharedTableLeavesItSoundAndTheNextWriterSucceeds) {
  ASSERT_NO_FATAL_FAILURE(makeTable());
  long count = 0;
  ASSERT_EQ(0, write(1, -1, 0, &count));
  ASSERT_GT(count, 0);
  std::map<int, long> statuses;
  std::set<long> picked;
  const long sample = options.every ? count : std::min(count, options.sample);
  for (long i = 0; i < sample; ++i) picked.insert(1 + i * (count - 1) / std::max(1L, sample - 1));
  for (const long n : picked) {
    SCOPED_TRACE("lock call " + std::to_string(n) + " of " + std::to_string(count));
    ASSERT_NO_FATAL_FAILURE(makeTable());
    const int status = write(1, kLock, n);
    ++statuses[status];
    ASSERT_TRUE(status == 0 || status == 4) << "the writer ended with " << status;
    ASSERT_EQ(0, checkTable(1)) << "after the failed lock";
    ASSERT_EQ(0, write(2, -1, 0)) << "the next writer";
    ASSERT_EQ(0, checkTable(1)) << "after the next writer";
  }
  std::printf("lock (shared table): %ld calls in a clean run, %zu N run; status", count, picked.size());
  for (const auto &[status, times] : statuses) std::printf(" %d x%ld", status, times);
  std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultInjectionTest,
                         ::testing::Values(kWrite, kShort, kFull, kRead, kSync, kCreate, kAlloc, kInput),
                         [](const ::testing::TestParamInfo<Kind> &info) { return std::string(kKindNames[info.param]); });

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--every") {
      options.every = true;
    } else if (arg == "--sample" && i + 1 < argc) {
      options.sample = std::max(2L, std::atol(argv[++i]));
    } else if (arg == "--input" && i + 1 < argc) {
      options.input = fs::absolute(argv[++i]).string();
    } else {
      std::fprintf(stderr, "usage: fault_injection_test [gtest options] [--every | --sample K] [--input FILE]\n");
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
