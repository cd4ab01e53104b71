// d4flush brings a table's files to the device: what a change left in them
// (an appended record, a changed record still pending, a memo) is written
// and then synced before d4flush returns, in each access mode. The order is
// read from the log of the platform's file calls.
#include <gtest/gtest.h>

#include <string>

#include "testing/captured_context.h"
#include "testing/scratch_files.h"
#include "tablekit.h"
#include "testing/io_recorder.h"

namespace tablekit {
namespace {

using testing::Context;
using testing::TempDir;
using testing::IoRecorder;

const FIELD4INFO kFields[] = {{const_cast<char *>("NAME"), 'C', 10, 0, 0},
                              {const_cast<char *>("NOTES"), 'M', 10, 0, 0},
                              {nullptr, 0, 0, 0, 0}};

enum class Change { kAppend, kPendingRecord, kMemo };

class FlushDurabilityTest : public ::testing::Test {
 protected:
  // The table T with one record, closed.
  void SetUp() override {
    DATA4 *data = d4create(&ctx_.c4, (dir_ / "T").c_str(), kFields, nullptr);
    ASSERT_NE(nullptr, data) << Context::lastMessage();
    ASSERT_EQ(0, d4appendStart(data, 0));
    ASSERT_EQ(0, f4assign(d4field(data, "NAME"), "first"));
    ASSERT_EQ(0, d4append(data));
    ASSERT_EQ(0, d4close(data));
  }

  static void make(DATA4 *data, Change change) {
    switch (change) {
      case Change::kAppend:
        ASSERT_EQ(0, d4appendStart(data, 0));
        ASSERT_EQ(0, f4assign(d4field(data, "NAME"), "second"));
        ASSERT_EQ(0, d4append(data));
        break;
      case Change::kPendingRecord:
        ASSERT_EQ(0, d4go(data, 1));
        ASSERT_EQ(0, f4assign(d4field(data, "NAME"), "changed"));
        break;
      case Change::kMemo:
        ASSERT_EQ(0, d4go(data, 1));
        ASSERT_EQ(0, f4memoAssign(d4field(data, "NOTES"), std::string(600, 'm').c_str()));
        break;
    }
  }

  TempDir dir_;
  Context ctx_;
};

TEST_F(FlushDurabilityTest, WhatAChangeWroteIsSyncedBeforeFlushReturns) {
  struct Case {
    const char *name;
    Change change;
    char accessMode;
    bool memo;  // the change writes the memo file too
  };
  const Case cases[] = {
      {"appended record, exclusive", Change::kAppend, 1, false},
      {"appended record, shared", Change::kAppend, 0, false},
      {"pending changed record, exclusive", Change::kPendingRecord, 1, false},
      {"pending changed record, shared", Change::kPendingRecord, 0, false},
      {"changed memo, exclusive", Change::kMemo, 1, true},
      {"changed memo, shared", Change::kMemo, 0, true},
  };
  const std::string dbf = dir_ / "T.DBF", dbt = dir_ / "T.DBT";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ctx_.c4.accessMode = c.accessMode;
    DATA4 *data = d4open(&ctx_.c4, (dir_ / "T").c_str());
    ASSERT_NE(nullptr, data) << Context::lastMessage();
    {
      IoRecorder recorder;
      make(data, c.change);
      ASSERT_EQ(0, d4flush(data)) << Context::lastMessage();
      EXPECT_NE(IoRecorder::kNone, recorder.lastChange(dbf)) << recorder.describe();
      EXPECT_TRUE(recorder.durableBefore(dbf));
      if (c.memo) {
        EXPECT_NE(IoRecorder::kNone, recorder.lastChange(dbt)) << recorder.describe();
        EXPECT_TRUE(recorder.durableBefore(dbt));
      }
    }
    ASSERT_EQ(0, d4close(data));
  }
}

}  // namespace
}  // namespace tablekit
