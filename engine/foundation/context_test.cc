// The engine context: defaults, initialisation errors, release, workers and
// the small fixed operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "platform/platform.h"
#include "testing/message_capture.h"

namespace tablekit {
namespace {

using testing::MessageCapture;

// Tests the engine context's life cycle. Most tests make a context with code4initLow on a stack or
// engine-allocated record and end with code4initUndo, so the live-context count is back to zero
// for the next test. A last argument of 1 makes a light context with no worker threads; 0 starts
// the delayed-write and advance-read workers. Error paths are checked through the negative codes
// the calls return and through MessageCapture, which records each shown message and its title.
TEST(Context, DefaultsAfterInit) {
  CODE4 cb;
  ASSERT_EQ(0, code4initLow(&cb, 0, 6500, sizeof(CODE4), 1));
  // Each case pairs a getter or field with the value that setDefaults, initTransaction or the
  // cache settings in code4initLow give it; SCOPED_TRACE names any entry that fails.
  struct Case {
    const char *name;
    long actual;
    long expected;
  } cases[] = {
      {"accessMode", c4getAccessMode(&cb), 0},       {"autoOpen", c4getAutoOpen(&cb), 1},
      {"createTemp", c4getCreateTemp(&cb), 0},       {"doRemove", c4getDoRemove(&cb), 0},
      {"errorCode", c4getErrorCode(&cb), 0},         {"errCreate", c4getErrCreate(&cb), 1},
      {"errDefaultUnique", c4getErrDefaultUnique(&cb), 25},
      {"errExpr", c4getErrExpr(&cb), 1},             {"errFieldName", c4getErrFieldName(&cb), 1},
      {"errGo", c4getErrGo(&cb), 1},                 {"errOff", c4getErrOff(&cb), 0},
      {"errOpen", c4getErrOpen(&cb), 1},             {"errRelate", c4getErrRelate(&cb), 1},
      {"errSkip", c4getErrSkip(&cb), 1},             {"errTagName", c4getErrTagName(&cb), 1},
      {"lockAttempts", c4getLockAttempts(&cb), -1},  {"lockEnforce", c4getLockEnforce(&cb), 0},
      {"logOpen", c4getLogOpen(&cb), 1},             {"optimize", c4getOptimize(&cb), -1},
      {"optimizeWrite", c4getOptimizeWrite(&cb), -1}, {"readLockDo", c4getReadLockDo(&cb), 0},
      {"readOnly", c4getReadOnlyDo(&cb), 0},         {"safety", c4getSafety(&cb), 1},
      {"singleOpen", c4getSingleOpen(&cb), 1},       {"memSizeBuffer", cb.memSizeBuffer, 32768},
      {"dataPoolStart", cb.dataPoolStart, 10},       {"dataPoolGrow", cb.dataPoolGrow, 5},
      {"lockPoolGrow", cb.lockPoolGrow, 10},         {"tagFilePoolStart", cb.tagFilePoolStart, 10},
      {"lockRetryDelay", cb.lockRetryDelay, 100},    {"groupLockAttempts", cb.groupLockAttempts, 1},
      {"cacheBlockSize", cb.cacheBlockSize, 1024},   {"cacheMemory", cb.cacheMemory, 983040},
      {"cacheMemoryPercent", cb.cacheMemoryPercent, 25}, {"cacheAutoStartOff", cb.cacheAutoStartOff, 1},
      {"sortPoolSize", cb.sortPoolSize, 61440},      {"sortBufferSize", cb.sortBufferSize, 32768},
      {"memoBlockSize", cb.memoBlockSize, 512},      {"unlockAuto", cb.unlockAuto, 1},
      {"exprMemoLength", cb.exprMemoLength, 1024},   {"nodeReadCheck", cb.nodeReadCheck, 1},
      {"transaction unlockAuto", cb.trans.unlockAuto, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.actual);
  }
  EXPECT_STREQ("MM/DD/YY", cb.dateFormat);
  // code4initLow makes both allocators only after the defaults are set, so a non-null zeroing
  // allocator shows that init ran to its end.
  EXPECT_NE(nullptr, c4getMemZeroAllocator(&cb));
  EXPECT_EQ(0, code4initUndo(&cb));
}

TEST(Context, HeaderVersionMismatchIsReportedWithBothVersions) {
  MessageCapture capture;
  CODE4 cb;
  // 6400 is not the library's 6500, so init reports before it clears the record and returns -1095;
  // the message carries both numbers as written by snprintf.
  EXPECT_EQ(-1095, code4initLow(&cb, 0, 6400, sizeof(CODE4), 1));
  ASSERT_EQ(1u, MessageCapture::shown().size());
  const std::string &text = MessageCapture::shown()[0];
  EXPECT_EQ("TABLEKIT ERROR", MessageCapture::titles()[0]);
  EXPECT_NE(std::string::npos, text.find("Application/Library version mismatch\r\n"));
  EXPECT_NE(std::string::npos, text.find("Library: 6500\r\nHeaders: 6400\r\n"));
}

TEST(Context, RecordSizeZeroIsAcceptedOtherSizesFail) {
  MessageCapture capture;
  CODE4 cb;
  // A struct size of 0 skips the size check, so callers that do not pass their size still
  // initialise.
  ASSERT_EQ(0, code4initLow(&cb, 0, 6500, 0, 1));
  EXPECT_EQ(0, code4initUndo(&cb));

  // Eight extra bytes fail the check, and init returns before it clears the record or counts a
  // live context.
  EXPECT_EQ(-960, code4initLow(&cb, 0, 6500, sizeof(CODE4) + 8, 1));
  ASSERT_EQ(1u, MessageCapture::shown().size());
  const std::string &text = MessageCapture::shown()[0];
  EXPECT_NE(std::string::npos, text.find("Structure Verification Failure\r\nstructure size mismatch\r\n"));
  const std::string sizes = "Library struct size: " + std::to_string(sizeof(CODE4)) +
                            "\r\nHeader struct size: " + std::to_string(sizeof(CODE4) + 8) + "\r\n";
  EXPECT_NE(std::string::npos, text.find(sizes));
}

TEST(Context, NullContextIsReported) {
  MessageCapture capture;
  // Each null call reports once, four messages in all; code4indexFormat reports and then still
  // answers 204 rather than a negative code.
  EXPECT_EQ(-930, code4initLow(nullptr, 0, 6500, 0, 1));
  EXPECT_EQ(-935, code4initUndo(nullptr));
  EXPECT_EQ(-935, code4close(nullptr));
  EXPECT_EQ(204, code4indexFormat(nullptr));
  EXPECT_EQ(4u, MessageCapture::shown().size());
}

TEST(Context, ReleaseTwiceIsHarmless) {
  CODE4 cb;
  ASSERT_EQ(0, code4initLow(&cb, 0, 6500, sizeof(CODE4), 0));
  // The first undo clears initialized, so the second returns 0 at once without decrementing the
  // live count a second time.
  EXPECT_EQ(0, code4initUndo(&cb));
  EXPECT_EQ(0, code4initUndo(&cb));
  EXPECT_EQ(0, liveContexts());
}

TEST(Context, ReleaseReturnsTheErrorCodeAndClearsIt) {
  CODE4 cb;
  ASSERT_EQ(0, code4initLow(&cb, 0, 6500, sizeof(CODE4), 1));
  c4setErrOff(&cb, 1);
  EXPECT_EQ(-1090, code4largeOn(&cb));
  EXPECT_EQ(-1090, c4getErrorCode(&cb));
  // Release clears the error first, so nothing that follows refuses work.
  EXPECT_EQ(0, code4initUndo(&cb));
}

TEST(Context, WorkersRunFromInitUntilRelease) {
  const int before = platform::threadCount();
  ASSERT_GT(before, 0);

  CODE4 cb;
  ASSERT_EQ(0, code4initLow(&cb, 0, 6500, sizeof(CODE4), 0));
  // Light flag 0 starts two threads. Release stops both, so the count returns to its starting
  // value.
  EXPECT_EQ(before + 2, platform::threadCount());
  EXPECT_TRUE(workerRunning(cb.delayWriteWorker));
  EXPECT_TRUE(workerRunning(cb.advanceReadWorker));
  EXPECT_EQ(0, code4initUndo(&cb));
  EXPECT_EQ(before, platform::threadCount());

  ASSERT_EQ(0, code4initLow(&cb, 0, 6500, sizeof(CODE4), 1));
  // With light 1 no worker starts, and the handles keep the null that init's memset gave them.
  EXPECT_EQ(before, platform::threadCount());
  EXPECT_EQ(nullptr, cb.delayWriteWorker);
  EXPECT_EQ(nullptr, cb.advanceReadWorker);
  EXPECT_EQ(0, code4initUndo(&cb));
}

TEST(Context, TwoContextsShareTheMemorySubsystem) {
  CODE4 a, b;
  ASSERT_EQ(0, code4initLow(&a, 0, 6500, sizeof(CODE4), 1));
  ASSERT_EQ(0, code4initLow(&b, 0, 6500, sizeof(CODE4), 1));
  EXPECT_EQ(2, liveContexts());
  // Releasing a still leaves b live, so release skips mem4reset and the shared memory subsystem
  // stays usable for b.
  EXPECT_EQ(0, code4initUndo(&a));
  // The second context still takes pool units after the first is gone.
  MEM4 *pool = mem4createDefault(&b, 2, 24, 2, 0);
  ASSERT_NE(nullptr, pool);
  void *unit = mem4allocErrDefault(pool, &b, 1);
  EXPECT_NE(nullptr, unit);
  mem4freeDefault(pool, unit);
  mem4release(pool);
  EXPECT_EQ(0, code4initUndo(&b));
  EXPECT_EQ(0, liveContexts());
}

TEST(Context, EngineAllocatedContexts) {
  CODE4 *c4 = code4initAllocLow(0);
  ASSERT_NE(nullptr, c4);
  EXPECT_EQ(1, c4->initialized);
  EXPECT_EQ(1, c4->engineAllocated);
  EXPECT_EQ(0, code4initUndo(c4));  // frees the record

  // code4allocLow calls mem4init and counts it ahead; with doInit 0 the record is allocated but
  // never initialised.
  CODE4 *later = code4allocLow(0, 0, 6500);
  ASSERT_NE(nullptr, later);
  EXPECT_EQ(0, later->initialized);
  EXPECT_EQ(1, later->engineAllocated);
  // With no other context live, this init uses up the counted initialisation rather than calling
  // mem4init again; its memset also clears engineAllocated.
  ASSERT_EQ(0, code4initLow(later, 0, 6500, 0, 1));
  // Setting the flag again makes the undo below free the record, as it does for code4initAllocLow.
  later->engineAllocated = 1;
  EXPECT_EQ(0, code4initUndo(later));
}

TEST(Context, FixedAnswers) {
  CODE4 cb;
  ASSERT_EQ(0, code4initLow(&cb, 0, 6500, sizeof(CODE4), 1));
  EXPECT_EQ(6500, code4version(&cb));
  EXPECT_EQ(201, code4indexFormat(&cb));
  EXPECT_STREQ("MDX", code4indexExtension(&cb));
  EXPECT_STREQ("DBT", code4memoExtension(&cb));
  // u4switch returns the fixed build-switch word; init copies its bits 1, 2 and 4 into the
  // engine-wide flags.
  EXPECT_EQ(0x030000C4L, u4switch());
  EXPECT_EQ(0, code4collateName(&cb));
  EXPECT_EQ(0, code4collateNameUnicode(&cb));

  c4setErrOff(&cb, 1);
  // Each unsupported call reports err::kNotSupported and returns that code, -1090.
  struct Case {
    const char *name;
    int result;
  } unsupported[] = {
      {"code4collate", code4collate(&cb, 1)},
      {"code4collateUnicode", code4collateUnicode(&cb, 1)},
      {"code4indexBlockSize", code4indexBlockSize(&cb)},
      {"code4indexBlockSizeSet", code4indexBlockSizeSet(&cb, 512)},
      {"code4largeOn", code4largeOn(&cb)},
      {"c4getClipperKeyLen", c4getClipperKeyLen(&cb)},
  };
  for (const Case &c : unsupported) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1090, c.result);
  }
  EXPECT_EQ(0, code4initUndo(&cb));
}

TEST(Context, VerifyTextIsAnOwnedCopy) {
  CODE4 cb;
  ASSERT_EQ(0, code4initLow(&cb, 0, 6500, sizeof(CODE4), 1));
  char text[] = "first";
  code4verifySet(&cb, text);
  // The change to the caller's buffer does not reach the stored text, because code4verifySet
  // stores a v4Cstring copy; the next set frees that copy first.
  text[0] = 'F';
  EXPECT_STREQ("first", c4getAppVerify(&cb));
  code4verifySet(&cb, "second");
  EXPECT_STREQ("second", c4getAppVerify(&cb));
  EXPECT_EQ(0, code4initUndo(&cb));
}

TEST(Context, ErrorCodeSetterForwardsToTheReporter) {
  CODE4 cb;
  ASSERT_EQ(0, code4initLow(&cb, 0, 6500, sizeof(CODE4), 1));
  // c4setErrorCode returns the code it replaces: 0 after init, then the -60 just set.
  EXPECT_EQ(0, c4setErrorCode(&cb, -60));
  EXPECT_EQ(-60, c4setErrorCode(&cb, 0));
  EXPECT_EQ(0, code4initUndo(&cb));
}

TEST(ContextDeathTest, ExitReleasesAndEndsWithTheFatalStatus) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // code4exit releases without closing tables, shows its message and ends the process with
  // kFatalExitStatus, so control never leaves the block; the threadsafe style runs it in a child
  // that starts afresh, not in a fork of a process that may already hold worker threads.
  EXPECT_EXIT(
      {
        CODE4 cb;
        code4initLow(&cb, 0, 6500, sizeof(CODE4), 0);
        code4exit(&cb);
      },
      ::testing::ExitedWithCode(kFatalExitStatus), "EXITING APPLICATION");
}

}  // namespace
}  // namespace tablekit
