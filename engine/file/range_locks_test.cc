// Byte-range locks of FILE4s: no locks in access modes 1 and 2, conflicts
// between handles of one process and between processes, the retry loop,
// locks that survive the close of another handle, positions beyond 2^31
// and 2^32, and the errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "file/file_layer.h"
#include "foundation/foundation.h"
#include "platform/platform.h"
#include "testing/captured_context.h"
#include "testing/child_process.h"
#include "testing/scratch_files.h"

namespace tablekit::file {
namespace {

using testing::Child;
using testing::Context;
using testing::hasLines;
using testing::TempDir;
using testing::writeWhole;

// The result file4lockInternal gives when the range is held elsewhere and every allowed try has
// failed. The tests expect no error to be recorded with it: c4_.errorCode stays 0.
constexpr int kNotObtained = 50;

// Lock bytes of a table: record 1, the record-lock gate, the append byte and
// the whole file range.
constexpr unsigned long kRecord1 = 0xEFFFFFFDul;
constexpr unsigned long kGate = 0xEFFFFFFEul;
constexpr unsigned long kAppend = 0xEFFFFFFFul;
constexpr unsigned long kFileStart = 0x40000000ul;
// kFileStart + kFileLen = 0x40000000 + 0xB0000000 = 0xF0000000 = kAppend + 1, so the file range
// ends with the append byte and takes in record 1 and the gate.
constexpr unsigned long kFileLen = 0xB0000000ul;

// Counts the system's lock calls and the waits between tries.
struct Counts {
  int locks = 0;
  std::vector<unsigned> waits;
};
// A global because the hooks installed below are plain functions and captureless lambdas, which
// cannot reach the fixture.
Counts gCounts;

// Counts each lock call and then really locks through the POSIX methods, so conflicts between
// handles and processes still show.
int countingLock(int fd, std::uint64_t pos, std::uint64_t len) {
  ++gCounts.locks;
  return platform::posixFileMethods().lockRange(fd, pos, len);
}

// A lock call that always fails with EIO. It ends retry loops that would otherwise not stop.
int failingLock(int, std::uint64_t, std::uint64_t) { return EIO; }

class RangeLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCounts = Counts{};
    writeWhole(path_, "0123456789");
    // Every lock attempt of the code under test now passes through countingLock, and every pause
    // between tries is recorded instead of slept.
    platform::methods().file.lockRange = countingLock;
    platform::methods().sleepMs = [](unsigned ms) {
      gCounts.waits.push_back(ms);
      // A retry loop that does not end fails its lock call instead of hanging.
      if (gCounts.waits.size() > 20) platform::methods().file.lockRange = failingLock;
    };
  }
  void TearDown() override {
    file4close(&file_);
    file4close(&other_);
  }

  TempDir dir_;
  // Initialised from dir_, which is declared above it and so is built first.
  const std::string path_ = dir_ / "T.DBF";
  Context cx_;
  CODE4 &c4_ = cx_.c4;
  FILE4 file_{};
  FILE4 other_{};
};

// The child opens the file in access mode 0 and answers each probe of the
// parent (a position sent as eight bytes, high first) with the result of a
// single lock attempt of one byte there, as a byte; 'q' ends it.
int probeLocks(const Child::Channel &channel, const std::string &path) {
  Context cx;
  // One try per probe, so a range held by the parent answers kNotObtained at once instead of
  // waiting.
  cx.c4.lockAttempts = 1;
  FILE4 file{};
  if (file4open(&file, &cx.c4, path.c_str(), 0) != 0) return 1;
  channel.send('o');
  for (;;) {
    const char command = channel.receive();
    if (command != 'p') break;
    std::uint64_t pos = 0;
    // Rebuilds the position high byte first, e.g. bytes 00 00 00 01 00 00 00 05 give 0x100000005.
    for (int i = 0; i < 8; ++i) pos = (pos << 8) | static_cast<unsigned char>(channel.receive());
    // Splits the position into its low 32 bits and the high part: 0x100000005 becomes low 5, high
    // 1.
    const int rc = file4lockInternal(&file, pos & 0xFFFFFFFFu, static_cast<long>(pos >> 32), 1, 0);
    // Releases a lock it obtained, so each probe tests the parent's locks alone and not the
    // child's own.
    if (rc == 0) file4unlockInternal(&file, pos & 0xFFFFFFFFu, static_cast<long>(pos >> 32), 1, 0);
    // The result travels as one byte. 0 and kNotObtained (50) both fit, and probe reads it back
    // unsigned.
    channel.send(static_cast<char>(rc));
  }
  return file4close(&file) == 0 ? 0 : 2;
}

int probe(const Child &child, std::uint64_t pos) {
  child.send('p');
  // Eight bytes, high first, matching how probeLocks rebuilds the position.
  for (int shift = 56; shift >= 0; shift -= 8) child.send(static_cast<char>((pos >> shift) & 0xFF));
  return static_cast<unsigned char>(child.receive());
}

// The child takes one lock on [pos, pos + len) and holds it until told.
int holdLock(const Child::Channel &channel, const std::string &path, unsigned long pos, unsigned long len) {
  Context cx;
  FILE4 file{};
  if (file4open(&file, &cx.c4, path.c_str(), 0) != 0) return 1;
  // Return codes 1 to 4 tell the parent which step of the child failed.
  if (file4lockInternal(&file, pos, 0, len, 0) != 0) return 2;
  channel.send('l');
  // Any byte from the parent releases the lock. A second byte after the 'u' lets the child close
  // and exit.
  channel.receive();
  if (file4unlockInternal(&file, pos, 0, len, 0) != 0) return 3;
  channel.send('u');
  channel.receive();
  return file4close(&file) == 0 ? 0 : 4;
}

TEST_F(RangeLocksTest, AccessModesOneAndTwoNeedNoLocks) {
  for (char mode : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(mode));
    c4_.accessMode = mode;
    ASSERT_EQ(0, file4open(&file_, &c4_, path_.c_str(), 0));
    // The second lock of the same range also succeeds, and the unlock below succeeds on a range
    // never locked. No lock call reaches the system.
    EXPECT_EQ(0, file4lockInternal(&file_, kFileStart, 0, kFileLen, 0));
    EXPECT_EQ(0, file4lockInternal(&file_, kFileStart, 0, kFileLen, 0));
    EXPECT_EQ(0, file4unlockInternal(&file_, kRecord1, 0, 1, 0));
    EXPECT_EQ(0, gCounts.locks);
    file4close(&file_);
  }
}

TEST_F(RangeLocksTest, ALengthOfZeroLocksNothing) {
  ASSERT_EQ(0, file4open(&file_, &c4_, path_.c_str(), 0));
  // With length 0 both calls succeed without a system call.
  EXPECT_EQ(0, file4lockInternal(&file_, kRecord1, 0, 0, 0));
  EXPECT_EQ(0, file4unlockInternal(&file_, kRecord1, 0, 0, 0));
  EXPECT_EQ(0, gCounts.locks);
}

TEST_F(RangeLocksTest, TwoHandlesOfOneProcessExcludeEachOther) {
  c4_.lockAttempts = 1;
  ASSERT_EQ(0, file4open(&file_, &c4_, path_.c_str(), 0));
  ASSERT_EQ(0, file4open(&other_, &c4_, path_.c_str(), 0));
  ASSERT_EQ(0, file4lockInternal(&file_, kRecord1, 0, 1, 0));
  EXPECT_EQ(kNotObtained, file4lockInternal(&other_, kRecord1, 0, 1, 0));
  // Not obtained because the file range contains record 1, which the first handle holds.
  EXPECT_EQ(kNotObtained, file4lockInternal(&other_, kFileStart, 0, kFileLen, 0));
  // The gate is the byte after record 1 and overlaps nothing held, so the second handle gets it.
  EXPECT_EQ(0, file4lockInternal(&other_, kGate, 0, 1, 0));
  EXPECT_EQ(0, c4_.errorCode);
  ASSERT_EQ(0, file4unlockInternal(&file_, kRecord1, 0, 1, 0));
  EXPECT_EQ(0, file4lockInternal(&other_, kRecord1, 0, 1, 0));
}

// As on the lock protocol's home system: a handle cannot lock bytes it
// already holds, and unlocks exactly what it locked.
TEST_F(RangeLocksTest, AHandleCannotLockItsOwnRangeTwice) {
  c4_.lockAttempts = 1;
  ASSERT_EQ(0, file4open(&file_, &c4_, path_.c_str(), 0));
  ASSERT_EQ(0, file4lockInternal(&file_, kFileStart, 0, kFileLen, 0));
  // The gate lies inside the handle's own file range, and the handle still cannot lock it.
  EXPECT_EQ(kNotObtained, file4lockInternal(&file_, kGate, 0, 1, 0));
  // Unlocking only part of what was locked fails and reports, naming the file.
  EXPECT_EQ(err::kUnlock, file4unlockInternal(&file_, kGate, 0, 1, 0));
  EXPECT_TRUE(hasLines(Context::lastMessage(), {"Unlocking File", "file4unlock", path_}));
  // A reported error stays in errorCode. While it is set, later calls return -1 (see Errors), so
  // it is cleared before going on.
  c4_.errorCode = 0;
  EXPECT_EQ(0, file4unlockInternal(&file_, kFileStart, 0, kFileLen, 0));
  EXPECT_EQ(0, file4lockInternal(&file_, kGate, 0, 1, 0));
}

TEST_F(RangeLocksTest, ALockHeldByAnotherProcessIsTriedLockAttemptsTimes) {
  Child child([&](const Child::Channel &ch) { return holdLock(ch, path_, kRecord1, 1); });
  ASSERT_EQ('l', child.receive());
  ASSERT_EQ(0, file4open(&file_, &c4_, path_.c_str(), 0));
  struct Case {
    int lockAttempts;
    int tries;
    int waits;
  } const cases[] = {{3, 3, 2}, {1, 1, 0}, {0, 1, 0}};
  // A delay of 1 shows up as a recorded wait of 10 ms.
  c4_.lockRetryDelay = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lockAttempts);
    // Resets the counts so each case counts only its own tries and waits.
    gCounts = Counts{};
    c4_.lockAttempts = c.lockAttempts;
    EXPECT_EQ(kNotObtained, file4lockInternal(&file_, kRecord1, 0, 1, 0));
    EXPECT_EQ(c.tries, gCounts.locks);
    EXPECT_EQ(std::vector<unsigned>(static_cast<std::size_t>(c.waits), 10u), gCounts.waits);
    EXPECT_EQ(0, c4_.errorCode);
  }
  // The first 'x' makes the child unlock and answer 'u'. The second lets it close and exit with 0.
  child.send('x');
  ASSERT_EQ('u', child.receive());
  child.send('x');
  EXPECT_EQ(0, child.wait());
}

// Reached from the captureless sleep hook below, which cannot capture the local child.
Child *gHolder;

TEST_F(RangeLocksTest, WithoutALimitTheLockIsTriedUntilItIsFree) {
  Child child([&](const Child::Channel &ch) { return holdLock(ch, path_, kAppend, 1); });
  gHolder = &child;
  ASSERT_EQ('l', child.receive());
  ASSERT_EQ(0, file4open(&file_, &c4_, path_.c_str(), 0));
  // A negative attempt count tries without limit.
  c4_.lockAttempts = -1;
  // The third wait lets the other process go. Should the lock still not be
  // obtained, a failing lock call ends the loop instead of the test hanging.
  platform::methods().sleepMs = [](unsigned ms) {
    gCounts.waits.push_back(ms);
    if (gCounts.waits.size() == 3) {
      gHolder->send('x');
      EXPECT_EQ('u', gHolder->receive());
    }
    if (gCounts.waits.size() > 5) platform::methods().file.lockRange = failingLock;
  };
  // Tries 1 to 3 fail with a wait after each. During the third wait the child unlocks, so the
  // fourth try succeeds: 4 lock calls, 3 waits.
  EXPECT_EQ(0, file4lockInternal(&file_, kAppend, 0, 1, 0));
  EXPECT_EQ(4, gCounts.locks);
  EXPECT_EQ(3u, gCounts.waits.size());
  child.send('x');
  EXPECT_EQ(0, child.wait());
}

TEST_F(RangeLocksTest, ClosingAnotherHandleOfTheFileKeepsTheLock) {
  ASSERT_EQ(0, file4open(&file_, &c4_, path_.c_str(), 0));
  ASSERT_EQ(0, file4open(&other_, &c4_, path_.c_str(), 0));
  ASSERT_EQ(0, file4lockInternal(&file_, kRecord1, 0, 1, 0));
  // Closing the second handle of the same file must not drop the lock the first handle holds. The
  // child process probes it next.
  ASSERT_EQ(0, file4close(&other_));
  Child child([&](const Child::Channel &ch) { return probeLocks(ch, path_); });
  ASSERT_EQ('o', child.receive());
  EXPECT_EQ(kNotObtained, probe(child, kRecord1));
  ASSERT_EQ(0, file4close(&file_));
  // Closing the handle that held the lock frees the byte for the other process.
  EXPECT_EQ(0, probe(child, kRecord1));
  child.send('q');
  EXPECT_EQ(0, child.wait());
}

TEST_F(RangeLocksTest, AnotherProcessSeesLocksFarBeyondTwoGigabytes) {
  struct Probe {
    std::uint64_t pos;
    int result;
  };
  struct Case {
    const char *name;
    unsigned long posLow;
    long posHigh;
    unsigned long lenLow;
    std::vector<Probe> probes;
  } const cases[] = {
      {"record 1", kRecord1, 0, 1, {{kRecord1, kNotObtained}, {kRecord1 - 1, 0}, {kGate, 0}}},
      {"the file range",
       kFileStart,
       0,
       kFileLen,
       {{kFileStart, kNotObtained}, {kRecord1, kNotObtained}, {kAppend, kNotObtained}, {kFileStart - 1, 0},
        {kAppend + 1, 0}}},
      {"beyond 2^32", 5, 1, 1, {{0x100000005ull, kNotObtained}, {5, 0}, {0x100000004ull, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, file4open(&file_, &c4_, path_.c_str(), 0));
    ASSERT_EQ(0, file4lockInternal(&file_, c.posLow, c.posHigh, c.lenLow, 0));
    Child child([&](const Child::Channel &ch) { return probeLocks(ch, path_); });
    ASSERT_EQ('o', child.receive());
    for (const Probe &p : c.probes) {
      SCOPED_TRACE(p.pos);
      EXPECT_EQ(p.result, probe(child, p.pos));
    }
    ASSERT_EQ(0, file4unlockInternal(&file_, c.posLow, c.posHigh, c.lenLow, 0));
    // After the unlock, the first probed byte, which was held, is free again.
    EXPECT_EQ(0, probe(child, c.probes.front().pos));
    child.send('q');
    EXPECT_EQ(0, child.wait());
    file4close(&file_);
  }
}

TEST_F(RangeLocksTest, Errors) {
  EXPECT_EQ(err::kParmNull, file4lockInternal(nullptr, kRecord1, 0, 1, 0));
  EXPECT_EQ(err::kParmNull, file4unlockInternal(nullptr, kRecord1, 0, 1, 0));
  c4_.errorCode = 0;
  FILE4 closed{};
  // A handle of -1 counts as an unopened file. The context is set so the report can be made.
  closed.handle = -1;
  closed.context = &c4_;
  EXPECT_EQ(err::kParm, file4lockInternal(&closed, kRecord1, 0, 1, 0));
  EXPECT_TRUE(hasLines(Context::lastMessage(), {"Unexpected Parameter", "attempt to lock an unopened file"}));

  c4_.errorCode = 0;
  ASSERT_EQ(0, file4open(&file_, &c4_, path_.c_str(), 0));
  // Any failure of the system call other than a conflict becomes kLock with a message naming the
  // file.
  platform::methods().file.lockRange = [](int, std::uint64_t, std::uint64_t) { return ENOLCK; };
  EXPECT_EQ(err::kLock, file4lockInternal(&file_, kRecord1, 0, 1, 0));
  EXPECT_TRUE(hasLines(Context::lastMessage(), {"Locking File", "file4lock", path_}));
  // The error recorded just above is still set, so the next call returns -1 without trying.
  EXPECT_EQ(-1, file4lockInternal(&file_, kRecord1, 0, 1, 0));

  c4_.errorCode = 0;
  // Restores the real lock call so that the unlock failure below can be reached with a held lock.
  platform::methods().file.lockRange = platform::defaultMethods().file.lockRange;
  ASSERT_EQ(0, file4lockInternal(&file_, kRecord1, 0, 1, 0));
  platform::methods().file.unlockRange = [](int, std::uint64_t, std::uint64_t) { return EIO; };
  EXPECT_EQ(err::kUnlock, file4unlockInternal(&file_, kRecord1, 0, 1, 0));
  EXPECT_TRUE(hasLines(Context::lastMessage(), {"Unlocking File", "file4unlock", path_}));
}

TEST_F(RangeLocksTest, LastConflictDescription) {
  // With a null context each getter returns 0 or null. The last message comes from the last of
  // these calls, code4lockNetworkId.
  EXPECT_EQ(0, code4lockItem(nullptr));
  EXPECT_EQ(nullptr, code4lockFileName(nullptr));
  EXPECT_EQ(nullptr, code4lockUserId(nullptr));
  EXPECT_EQ(nullptr, code4lockNetworkId(nullptr));
  EXPECT_TRUE(hasLines(Context::lastMessage(), {"Null Input Parameter unexpected", "code4lockNetworkId"}));
  // The getters return what the context holds about the last conflict.
  c4_.lockedItem = 7;
  c4_.lockedFileName = "LEVEL_4";
  c4_.lockedUserId = "user";
  c4_.lockedNetworkId = "net";
  EXPECT_EQ(7, code4lockItem(&c4_));
  EXPECT_STREQ("LEVEL_4", code4lockFileName(&c4_));
  EXPECT_STREQ("user", code4lockUserId(&c4_));
  EXPECT_STREQ("net", code4lockNetworkId(&c4_));
}

}  // namespace
}  // namespace tablekit::file
