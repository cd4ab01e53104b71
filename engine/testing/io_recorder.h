// Test support: a log of the changes that reach files and of the syncs that
// make them durable, in the order the system saw them, so that a test can
// check the order a durability promise states ("the end-of-file byte and the
// length reach the disk before the count").
//
// IoRecorder replaces the platform's open, writeAt, setLength, sync and
// renameFile with entries that call the ones in force before it (the
// defaults, unless a test replaced them) and append an event for each call.
// Its destructor puts those entries back. Calls a program makes outside the
// platform table (the translator's own fsync of a path) are added with
// IoRecorder::note() from a link-time wrapper (tests/marker_order_test.cc).
//
// Files are named by path: an event carries the file's absolute path with
// symbolic links resolved (as /proc/self/fd names the descriptor), and the
// queries resolve the path they are given the same way. The log is shared by
// every thread; one recorder may exist at a time.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace tablekit::testing {

enum class IoKind {
  kWrite,      // bytes written at a position
  kSetLength,  // the file's length set
  kSync,       // the file's buffers forced to the device
  kRename,     // a file renamed to this path
  kCreate,     // a file opened to be created (or emptied when it exists)
};

struct IoEvent {
  IoKind kind = IoKind::kWrite;
  std::string path;          // absolute, symbolic links resolved
  std::uint64_t offset = 0;  // kWrite: the first byte; kSetLength: the new length
  std::uint64_t length = 0;  // kWrite: the bytes asked for
  int result = 0;            // the call's result: 0 or an errno value
  std::string bytes;         // kWrite: the bytes asked to be written

  // The bytes this write put at [pos, pos + len), the part it covers.
  std::string bytesAt(std::uint64_t pos, std::size_t len) const {
    if (kind != IoKind::kWrite || pos < offset || pos >= offset + bytes.size()) return "";
    return bytes.substr(static_cast<std::size_t>(pos - offset), len);
  }
};

// Which events a query looks at: one kind on one file and, for writes, those
// that touch [from, to); for length changes, those that set a length in
// [from, to).
struct IoMatch {
  IoKind kind;
  std::string path;
  std::uint64_t from = 0;
  std::uint64_t to = std::numeric_limits<std::uint64_t>::max();
};

// A path as events name it: absolute, symbolic links of its existing part
// resolved.
inline std::string resolvedPath(const std::string &path) {
  std::error_code ignored;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ignored);
  return resolved.empty() ? path : resolved.string();
}

inline IoMatch writesTo(const std::string &path, std::uint64_t from = 0,
                        std::uint64_t to = std::numeric_limits<std::uint64_t>::max()) {
  return IoMatch{IoKind::kWrite, resolvedPath(path), from, to};
}
inline IoMatch lengthsOf(const std::string &path) { return IoMatch{IoKind::kSetLength, resolvedPath(path)}; }
inline IoMatch syncsOf(const std::string &path) { return IoMatch{IoKind::kSync, resolvedPath(path)}; }
inline IoMatch renamesTo(const std::string &path) { return IoMatch{IoKind::kRename, resolvedPath(path)}; }
inline IoMatch creationOf(const std::string &path) { return IoMatch{IoKind::kCreate, resolvedPath(path)}; }

inline const char *kindName(IoKind kind) {
  switch (kind) {
    case IoKind::kWrite:
      return "write";
    case IoKind::kSetLength:
      return "setLength";
    case IoKind::kSync:
      return "sync";
    case IoKind::kRename:
      return "rename";
    case IoKind::kCreate:
      return "create";
  }
  return "?";
}

class IoRecorder {
 public:
  // A position in the log: the index of an event, or kNone.
  static constexpr long kNone = -1;

  IoRecorder() {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    EXPECT_FALSE(s.active) << "one IoRecorder at a time";
    s.log.clear();
    platform::Methods &m = platform::methods();
    s.previous = m;
    m.file.open = recordedOpen;
    m.file.writeAt = recordedWriteAt;
    m.file.setLength = recordedSetLength;
    m.file.sync = recordedSync;
    m.renameFile = recordedRename;
    s.active = true;
  }
  ~IoRecorder() {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    platform::Methods &m = platform::methods();
    m.file.open = s.previous.file.open;
    m.file.writeAt = s.previous.file.writeAt;
    m.file.setLength = s.previous.file.setLength;
    m.file.sync = s.previous.file.sync;
    m.renameFile = s.previous.renameFile;
    s.active = false;
  }
  IoRecorder(const IoRecorder &) = delete;
  IoRecorder &operator=(const IoRecorder &) = delete;

  // Adds an event seen outside the platform table (a wrapped system call).
  // Dropped when no recorder exists, and when a platform entry of the
  // recorder is running on this thread: the event is that call's own.
  static void note(IoKind kind, const std::string &path, std::uint64_t offset = 0, std::uint64_t length = 0,
                   int result = 0, std::string bytes = {}) {
    if (insideEntry()) return;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.active) s.log.push_back(IoEvent{kind, path, offset, length, result, std::move(bytes)});
  }
  // The same for a descriptor, named by the path it is open on.
  static void noteFd(IoKind kind, int fd, std::uint64_t offset = 0, std::uint64_t length = 0, int result = 0,
                     std::string bytes = {}) {
    if (insideEntry()) return;
    note(kind, pathOf(fd), offset, length, result, std::move(bytes));
  }

  // The events so far, oldest first.
  std::vector<IoEvent> events() const {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.log;
  }
  void clear() {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.log.clear();
  }
  long size() const { return static_cast<long>(events().size()); }

  // Positions passed to the queries below are ones they returned; a query
  // that found nothing returns kNone, which means the start (after) or the
  // end (before) of the log when passed back: check it first.

  // The first event that matches after position `after`, or kNone.
  long first(const IoMatch &match, long after = kNone) const {
    const std::vector<IoEvent> log = events();
    for (long i = after + 1; i < static_cast<long>(log.size()); ++i)
      if (matches(log[i], match)) return i;
    return kNone;
  }
  // The last event that matches before position `before` (the end of the
  // log when it is kNone), or kNone.
  long last(const IoMatch &match, long before = kNone) const {
    const std::vector<IoEvent> log = events();
    const long end = before == kNone ? static_cast<long>(log.size()) : before;
    for (long i = end - 1; i >= 0; --i)
      if (matches(log[i], match)) return i;
    return kNone;
  }
  // The last write or length change of the file before position `before`
  // (the end of the log when it is kNone), or kNone.
  long lastChange(const std::string &path, long before = kNone) const {
    return std::max(last(writesTo(path), before), last(lengthsOf(path), before));
  }

  // Whether every write and length change of the file that comes before
  // position `before` (the end of the log when it is kNone) is followed by a
  // sync of the file that also comes before it: what the file held at that
  // point had reached the disk. The failure message shows the file's events.
  ::testing::AssertionResult durableBefore(const std::string &path, long before = kNone) const {
    const long changed = lastChange(path, before);
    if (changed == kNone) return ::testing::AssertionSuccess() << path << " was not changed";
    const long synced = first(syncsOf(path), changed);
    if (synced != kNone && (before == kNone || synced < before)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the change at event " << changed << " of " << path
                                         << " is not synced before "
                                         << (before == kNone ? std::string("the end") : "event " + std::to_string(before))
                                         << "; the events of the file:\n"
                                         << describe(path);
  }

  // The log, one event a line with its position; only the file's events
  // when a path is given.
  std::string describe(const std::string &path = "") const {
    const std::string wanted = path.empty() ? "" : resolvedPath(path);
    const std::vector<IoEvent> log = events();
    std::ostringstream text;
    for (std::size_t i = 0; i < log.size(); ++i) {
      const IoEvent &e = log[i];
      if (!wanted.empty() && e.path != wanted) continue;
      text << "  " << i << " " << kindName(e.kind) << " " << e.path;
      if (e.kind == IoKind::kWrite) text << " [" << e.offset << ", +" << e.length << ")";
      if (e.kind == IoKind::kSetLength) text << " to " << e.offset;
      if (e.result != 0) text << " -> " << e.result;
      text << "\n";
    }
    return text.str();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<IoEvent> log;
    platform::Methods previous{};
    bool active = false;
  };
  static State &state() {
    static State s;
    return s;
  }
  static bool &insideEntry() {
    thread_local bool inside = false;
    return inside;
  }
  // Marks this thread as running a platform entry of the recorder.
  struct Entry {
    Entry() { insideEntry() = true; }
    ~Entry() { insideEntry() = false; }
  };

  static std::string pathOf(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "fd " + std::to_string(fd);
  }
  static void add(IoKind kind, std::string path, std::uint64_t offset, std::uint64_t length, int result,
                  std::string bytes = {}) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.log.push_back(IoEvent{kind, std::move(path), offset, length, result, std::move(bytes)});
  }
  static bool matches(const IoEvent &e, const IoMatch &m) {
    if (e.kind != m.kind || e.path != m.path) return false;
    if (e.kind == IoKind::kWrite) return e.offset < m.to && e.offset + e.length > m.from;
    if (e.kind == IoKind::kSetLength) return e.offset >= m.from && e.offset < m.to;
    return true;
  }

  static int recordedOpen(const char *path, platform::FileAccess access, platform::FileDisposition disposition,
                          platform::FileShare share, int *fd) {
    Entry entry;
    const int rc = state().previous.file.open(path, access, disposition, share, fd);
    if (disposition != platform::FileDisposition::kOpenExisting) {
      add(IoKind::kCreate, rc == 0 ? pathOf(*fd) : resolvedPath(path), 0, 0, rc);
    }
    return rc;
  }
  static int recordedWriteAt(int fd, std::uint64_t pos, const void *data, std::size_t len, std::size_t *done) {
    Entry entry;
    const int rc = state().previous.file.writeAt(fd, pos, data, len, done);
    add(IoKind::kWrite, pathOf(fd), pos, len, rc, std::string(static_cast<const char *>(data), len));
    return rc;
  }
  static int recordedSetLength(int fd, std::uint64_t len) {
    Entry entry;
    const int rc = state().previous.file.setLength(fd, len);
    add(IoKind::kSetLength, pathOf(fd), len, 0, rc);
    return rc;
  }
  static int recordedSync(int fd) {
    Entry entry;
    const int rc = state().previous.file.sync(fd);
    add(IoKind::kSync, pathOf(fd), 0, 0, rc);
    return rc;
  }
  static int recordedRename(const char *from, const char *to) {
    Entry entry;
    const int rc = state().previous.renameFile(from, to);
    add(IoKind::kRename, resolvedPath(to), 0, 0, rc);
    return rc;
  }
};

}  // namespace tablekit::testing
