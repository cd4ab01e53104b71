// Tests of appending and writing records: where an append puts the record
// and the end-of-file byte, when the header's count and date are rewritten
// in each access mode, records written in place, the deletion flag and the
// changed flag, read-only handles, flushing, the last record taken away
// again, and closing with and without changes.
#include <functional>
#include <string>
#include <vector>

#include "testing/records_fixture.h"

namespace tablekit {
namespace {

using namespace testing;

// Fixture for the append tests. appendRow drives a new record through the same sequence the
// translator uses, and row gives the bytes such a record should have in the file, so tests compare
// file slices byte for byte.
class AppendTest : public RecordsTest {
 protected:
  // Starts a record, fills ID and NAME and appends it.
  static int appendRow(DATA4 *data, long id, const char *name) {
    // useMemoEntries 0 means no memo contents are copied from the current record. A nonzero return
    // stops here before the buffer is touched.
    if (int rc = d4appendStart(data, 0)) return rc;
    // Without the blank, the new record would carry the previous current record's fields.
    // AppendsWithNothingAssignedRepeatTheRecordImage relies on exactly that.
    d4blank(data);
    f4assignLong(d4field(data, "ID"), id);
    f4assign(d4field(data, "NAME"), name);
    // Returns 0 or the error code from d4append; on success the handle is positioned on the new
    // record.
    return d4append(data);
  }

  // Only ID and NAME are given, so the other plain fields take whatever rowBytes puts for missing
  // values.
  std::string row(long id, const char *name) {
    return rowBytes(plainFields(), {std::to_string(id), name});
  }
};

// ---------------------------------------------------------------------------
// Appending

TEST_F(AppendTest, FirstRecordLandsAtHeaderLengthWithEndMarkerAndCountPerAccessMode) {
  // One case per access mode, because only modes 0 and 2 rewrite the header's count as part of the
  // append.
  struct Case {
    const char *name;
    char accessMode;
    long countWhileOpen;  // the header's count right after the append
  };
  // Exclusive mode (1) leaves the header's count at 0 until close, while shared (0) and
  // others-read-only (2) show 1 at once.
  const Case cases[] = {{"shared", 0, 1}, {"exclusive", 1, 0}, {"others read only", 2, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = numbered(std::string(c.name) + ".dbf", 0);
    // Measured before opening: the empty table's trailing 0x1A is overwritten by the record and a
    // new 0x1A follows it, so the file grows by exactly one record width.
    const std::size_t emptySize = readWhole(path).size();
    DATA4 *data = open(path, c.accessMode);
    ASSERT_NE(nullptr, data);

    ASSERT_EQ(0, appendRow(data, 7, "Ann")) << Context::lastMessage();
    EXPECT_EQ(1, d4recNo(data));
    const std::string bytes = readWhole(path);
    const unsigned width = recordWidth(bytes);
    ASSERT_EQ(emptySize + width, bytes.size());
    // Record 1 starts right at the header length, the position recordPosition gives for count 0 +
    // 1.
    EXPECT_EQ(row(7, "Ann"), bytes.substr(headerLength(bytes), width));
    EXPECT_EQ('\x1A', bytes[headerLength(bytes) + width]);
    EXPECT_EQ(c.countWhileOpen, headerCount(bytes));

    ASSERT_EQ(0, d4close(data));
    // Closing brings every mode's header count up to 1, including exclusive mode.
    EXPECT_EQ(1, headerCount(readWhole(path)));
  }
}

// A table of 2 records plus appendRow makes record 3. The next appendStart is followed by no blank
// and no assignment, so record 4 is a byte copy of record 3.
TEST_F(AppendTest, AppendsWithNothingAssignedRepeatTheRecordImage) {
  const std::string path = numbered("t.dbf", 2);
  DATA4 *data = open(path);
  ASSERT_EQ(0, appendRow(data, 3, "Carl"));
  ASSERT_EQ(0, d4appendStart(data, 0));
  ASSERT_EQ(0, d4append(data));
  EXPECT_EQ(4, d4recNo(data));
  ASSERT_EQ(0, d4close(data));

  const std::string bytes = readWhole(path);
  EXPECT_EQ(4, headerCount(bytes));
  EXPECT_EQ(row(3, "Carl"), record(bytes, 3));
  EXPECT_EQ(record(bytes, 3), record(bytes, 4));
  // Four records plus the single end-of-file byte after the last one.
  EXPECT_EQ(headerLength(bytes) + 4 * recordWidth(bytes) + 1, bytes.size());
}

// appendStart writes 0 into the memo field, because the block number is only known once d4append
// stores the contents.
TEST_F(AppendTest, AppendStartLeavesMemoBlockNumbersAtZeroUntilTheAppend) {
  const std::vector<FieldDef> fields = {{"ID", 'N', 6, 0}, {"NOTE", 'M', 10, 0}};
  const std::string path = write("memo.dbf", dbfBytes(fields, {{"1", ""}}, 0x8B));
  write("memo.dbt", dbtHeaderBytes());
  DATA4 *data = open(path);
  ASSERT_NE(nullptr, data);
  FIELD4 *note = d4field(data, "NOTE");

  ASSERT_EQ(0, d4appendStart(data, 0));
  // The 0 is stored right-aligned in the 10-byte memo field.
  EXPECT_EQ(std::string("         0"), std::string(f4ptr(note), 10));
  // recNum 0 marks a record that has been started but not yet appended.
  EXPECT_EQ(0, d4recNo(data));
  ASSERT_EQ(0, f4assignLong(d4field(data, "ID"), 2));

  // Without contents the field is blanked when the record is appended.
  ASSERT_EQ(0, d4append(data)) << Context::lastMessage();
  // With no memo contents assigned, the append leaves the field blank instead of holding block 0.
  EXPECT_EQ(std::string(10, ' '), std::string(f4ptr(note), 10));
  ASSERT_EQ(0, d4close(data));
  EXPECT_EQ(rowBytes(fields, {"2", ""}), record(readWhole(path), 2));
}

// A clone shares the file, so record numbers follow the shared count: 3 existing records make the
// appends records 4, 5 and 6. Each handle keeps its own current record.
TEST_F(AppendTest, HandlesOfOneContextAppendInTurn) {
  const std::string path = numbered("t.dbf", 3);
  DATA4 *first = open(path);
  DATA4 *second = d4openClone(first);
  ASSERT_NE(nullptr, second);
  ASSERT_EQ(0, appendRow(first, 4, "Dora"));
  ASSERT_EQ(0, appendRow(second, 5, "Eve"));
  ASSERT_EQ(0, appendRow(first, 6, "Finn"));
  EXPECT_EQ(6, d4recNo(first));
  EXPECT_EQ(5, d4recNo(second));
  ASSERT_EQ(0, d4close(second));
  ASSERT_EQ(0, d4close(first));

  const std::string bytes = readWhole(path);
  EXPECT_EQ(6, headerCount(bytes));
  EXPECT_EQ(row(4, "Dora"), record(bytes, 4));
  EXPECT_EQ(row(5, "Eve"), record(bytes, 5));
  EXPECT_EQ(row(6, "Finn"), record(bytes, 6));
  // The last append's end-of-file byte still closes the file after the other handle's record.
  EXPECT_EQ('\x1A', bytes.back());
}

TEST_F(AppendTest, AppendBlankAddsTheBlankRecord) {
  const std::string path = numbered("t.dbf", 1);
  DATA4 *data = open(path);
  // d4appendBlank blanks the buffer after appendStart, so this 99 is lost. Record 2 is all spaces,
  // including the deletion flag.
  f4assignLong(d4field(data, "ID"), 99);  // not carried into the blank record
  ASSERT_EQ(0, d4appendBlank(data));
  ASSERT_EQ(0, d4close(data));
  EXPECT_EQ(std::string(recordWidth(readWhole(path)), ' '), record(readWhole(path), 2));
}

// ---------------------------------------------------------------------------
// The header at close

TEST_F(AppendTest, ClosingAnUnchangedTableLeavesEveryByte) {
  // Moving around and flushing without changes must not rewrite the header's count or date in any
  // mode.
  for (char mode : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::string path = numbered("t" + std::to_string(mode) + ".dbf", 3);
    const std::string before = readWhole(path);
    DATA4 *data = open(path, mode);
    ASSERT_EQ(0, d4top(data));
    ASSERT_EQ(0, d4skip(data, 2));
    ASSERT_EQ(0, d4flush(data));
    ASSERT_EQ(0, d4close(data));
    EXPECT_EQ(before, readWhole(path));
  }
}

// datedAtOnce holds only where the append itself rewrites the header (modes 0 and 2). Exclusive
// appends and in-place writes leave the open date until close.
TEST_F(AppendTest, ClosingAChangedTableStampsTodaysDate) {
  struct Case {
    const char *name;
    char accessMode;
    bool append;       // else a record is written in place
    bool datedAtOnce;  // the append rewrites the header at once
  };
  const Case cases[] = {{"append, exclusive", 1, true, false},
                        {"append, others read only", 2, true, true},
                        {"append, shared", 0, true, true},
                        {"write in place, shared", 0, false, false},
                        {"write in place, exclusive", 1, false, false}};
  const std::vector<int> opened = {kImageDate.year, kImageDate.month, kImageDate.day};
  const std::vector<int> today = {131, 7, 4};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in cases gives each case its own file, t0 to t4.
    const std::string path = numbered(std::string("t") + std::to_string(&c - cases) + ".dbf", 2);
    DATA4 *data = open(path, c.accessMode);
    if (c.append) {
      ASSERT_EQ(0, appendRow(data, 3, "Cy"));
    } else {
      ASSERT_EQ(0, d4go(data, 2));
      ASSERT_EQ(0, d4lock(data, 2));
      ASSERT_EQ(0, f4assign(d4field(data, "NAME"), "Renamed"));
      // Moving away from record 2 is what writes the changed buffer in place.
      ASSERT_EQ(0, d4go(data, 1));
    }
    EXPECT_EQ(c.datedAtOnce ? today : opened, headerDate(readWhole(path)));
    ASSERT_EQ(0, d4close(data));
    const std::string bytes = readWhole(path);
    EXPECT_EQ(today, headerDate(bytes));
    // An append adds a third record; an in-place write keeps the count at 2.
    EXPECT_EQ(c.append ? 3 : 2, headerCount(bytes));
    if (!c.append) {
      EXPECT_EQ(rowBytes(plainFields(), {"2", "Renamed", "20240101", "T"}), record(bytes, 2));
    }
  }
}

// In exclusive mode two appends leave the header at its opening count of 1 until d4flush writes 3.
TEST_F(AppendTest, FlushInExclusiveModeWritesTheCount) {
  const std::string path = numbered("t.dbf", 1);
  DATA4 *data = open(path, 1);
  ASSERT_EQ(0, appendRow(data, 2, "B"));
  ASSERT_EQ(0, appendRow(data, 3, "C"));
  EXPECT_EQ(1, headerCount(readWhole(path)));
  ASSERT_EQ(0, d4flush(data));
  EXPECT_EQ(3, headerCount(readWhole(path)));
  ASSERT_EQ(0, d4close(data));
}

// code4flush reaches every open table: a, with no rows before, counts 1 and b, with one row
// before, counts 2.
TEST_F(AppendTest, ContextFlushBringsEveryTableUpToDate) {
  const std::string a = numbered("a.dbf", 0);
  const std::string b = numbered("b.dbf", 1);
  DATA4 *first = open(a, 1);
  DATA4 *second = open(b, 1);
  ASSERT_EQ(0, appendRow(first, 1, "A"));
  ASSERT_EQ(0, appendRow(second, 2, "B"));
  ASSERT_EQ(0, code4flush(&c4));
  EXPECT_EQ(1, headerCount(readWhole(a)));
  EXPECT_EQ(2, headerCount(readWhole(b)));
  EXPECT_EQ(0, code4close(&c4));
}

// ---------------------------------------------------------------------------
// Writing in place

TEST_F(AppendTest, MovingAwayWritesThePendingRecordInPlace) {
  const std::string path = numbered("t.dbf", 3);
  DATA4 *data = open(path);
  // Enforcement is off so the unlocked record 2 can be changed in shared mode.
  c4.lockEnforce = 0;
  ASSERT_EQ(0, d4go(data, 2));
  ASSERT_EQ(0, f4assign(d4field(data, "NAME"), "Zed"));
  // A flag of -1 only reads the changed flag.
  EXPECT_EQ(1, d4changed(data, -1));
  // The move writes record 2 in place and clears the flag, so record 3 starts unchanged.
  ASSERT_EQ(0, d4go(data, 3));
  EXPECT_EQ(0, d4changed(data, -1));
  ASSERT_EQ(0, d4close(data));

  const std::string bytes = readWhole(path);
  EXPECT_EQ(3, headerCount(bytes));
  EXPECT_EQ(rowBytes(plainFields(), {"2", "Zed", "20240101", "T"}), record(bytes, 2));
  EXPECT_EQ(rowBytes(plainFields(), numberedRows(3)[0]), record(bytes, 1));
  EXPECT_EQ(rowBytes(plainFields(), numberedRows(3)[2]), record(bytes, 3));
}

// d4changed returns the previous flag: 0 clears it (returns 1), -1 reads 0, 1 sets it (returns 0),
// and 0 clears it again (returns 1). The cleared flag means the move to record 2 writes nothing,
// so the file is unchanged.
TEST_F(AppendTest, ChangedFlagIsDroppedOnRequestAndTheRecordStays) {
  const std::string path = numbered("t.dbf", 2);
  const std::string before = readWhole(path);
  DATA4 *data = open(path);
  ASSERT_EQ(0, d4go(data, 1));
  ASSERT_EQ(0, f4assign(d4field(data, "NAME"), "Lost"));
  EXPECT_EQ(1, d4changed(data, 0));
  EXPECT_EQ(0, d4changed(data, -1));
  EXPECT_EQ(0, d4changed(data, 1));
  EXPECT_EQ(1, d4changed(data, 0));
  ASSERT_EQ(0, d4go(data, 2));
  ASSERT_EQ(0, d4close(data));
  EXPECT_EQ(before, readWhole(path));
}

TEST_F(AppendTest, DeleteAndRecallSetTheDeletionFlag) {
  const std::string path = numbered("t.dbf", 3);
  DATA4 *data = open(path, 1);
  ASSERT_EQ(0, d4go(data, 2));
  EXPECT_EQ(0, d4deleted(data));
  d4delete(data);
  EXPECT_EQ(1, d4deleted(data));
  // Leaving record 2 writes its '*' deletion flag to the file.
  ASSERT_EQ(0, d4go(data, 3));
  EXPECT_EQ('*', record(readWhole(path), 2)[0]);

  // Recalling an undeleted record changes nothing.
  d4recall(data);
  EXPECT_EQ(0, d4changed(data, -1));
  ASSERT_EQ(0, d4go(data, 2));
  EXPECT_EQ(1, d4deleted(data));
  // Record 2 was deleted, so recalling it writes ' ' and sets the changed flag.
  d4recall(data);
  EXPECT_EQ(1, d4changed(data, -1));
  ASSERT_EQ(0, d4close(data));
  EXPECT_EQ(' ', record(readWhole(path), 2)[0]);
}

TEST_F(AppendTest, LockEnforcementRefusesChangesToAnUnlockedRecord) {
  const std::string path = numbered("t.dbf", 2);
  const std::string before = readWhole(path);
  DATA4 *data = open(path, 0);
  // With lockEnforce on, buffer-wide changes to a record this handle has not locked are refused
  // with kLock and recorded in errorCode.
  c4.lockEnforce = 1;
  c4.errOff = 1;
  ASSERT_EQ(0, d4go(data, 1));
  d4delete(data);
  EXPECT_EQ(err::kLock, c4.errorCode);
  EXPECT_EQ(0, d4deleted(data));
  error4set(&c4, 0);
  d4blank(data);
  EXPECT_EQ(err::kLock, c4.errorCode);
  error4set(&c4, 0);
  EXPECT_EQ(0, d4changed(data, -1));
  // The refused delete and blank left the buffer holding the file's first record bytes.
  EXPECT_EQ(before.substr(headerLength(before), 26), std::string(d4recordLow(data), 26));

  // Once the handle locks record 1, enforceLock passes and the delete takes effect.
  ASSERT_EQ(0, d4lock(data, 1));
  d4delete(data);
  EXPECT_EQ(1, d4deleted(data));
  EXPECT_EQ(0, c4.errorCode);
  ASSERT_EQ(0, d4close(data));
  EXPECT_EQ('*', record(readWhole(path), 1)[0]);
}

TEST_F(AppendTest, WriteRefusesBadRecordNumbersAndTheEndOfFile) {
  const std::string path = numbered("t.dbf", 2);
  const std::string before = readWhole(path);
  DATA4 *data = open(path, 1);
  struct Case {
    const char *name;
    long recNo;
    bool atEnd;
    int code;
    const char *text;
  };
  // Record numbers 0 and below -1 are refused as parameters. -1 at end of file is refused as a
  // write to a record that does not exist.
  const Case cases[] = {{"record 0", 0, false, err::kParm, "Unexpected Parameter"},
                        {"below -1", -2, false, err::kParm, "Unexpected Parameter"},
                        {"at end of file", -1, true, err::kWrite, "attempt to d4write record to a non-existant record"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    shownMessages().clear();
    if (c.atEnd) {
      ASSERT_EQ(r4eof, d4goEof(data));
    }
    // The code is both returned and left in errorCode, with exactly one message shown per case.
    EXPECT_EQ(c.code, d4writeLow(data, c.recNo, 0, 0));
    EXPECT_EQ(c.code, c4.errorCode);
    ASSERT_EQ(1u, shownMessages().size());
    EXPECT_NE(std::string::npos, shownMessages()[0].find(c.text)) << shownMessages()[0];
    error4set(&c4, 0);
  }
  ASSERT_EQ(0, d4close(data));
  EXPECT_EQ(before, readWhole(path));
}

TEST_F(AppendTest, ReadOnlyHandleRefusesEveryWrite) {
  const std::string path = numbered("people.dbf", 2);
  const std::string before = readWhole(path);
  // Set before opening, so the handle opens read-only and each call below reaches reportReadOnly's
  // kWrite.
  c4.readOnly = 1;
  DATA4 *data = open(path);
  ASSERT_NE(nullptr, data);
  struct Case {
    const char *name;
    std::function<int()> call;
  };
  const Case cases[] = {
      {"append", [&] { return d4append(data); }},
      {"append blank", [&] { return d4appendBlank(data); }},
      {"write", [&] { return d4writeLow(data, 1, 0, 0); }},
      {"zap", [&] { return d4zap(data, 1, 2); }},
      {"unappend", [&] { return d4unappend(data); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each call starts on record 1 so that a current record exists.
    ASSERT_EQ(0, d4go(data, 1));
    shownMessages().clear();
    EXPECT_EQ(err::kWrite, c.call());
    ASSERT_EQ(1u, shownMessages().size());
    // The message names the table by its alias in upper case.
    EXPECT_TRUE(testing::hasLines(shownMessages()[0], {"attempt to write to a read-only file", "PEOPLE"}))
        << shownMessages()[0];
    error4set(&c4, 0);
  }
  ASSERT_EQ(0, d4close(data));
  EXPECT_EQ(before, readWhole(path));
}

// ---------------------------------------------------------------------------
// Taking the last record away again

TEST_F(AppendTest, UnappendRemovesTheLastRecord) {
  // Unappend writes the lower count at once in both shared and exclusive mode, unlike an append in
  // mode 1.
  for (char mode : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::string path = numbered("t" + std::to_string(mode) + ".dbf", 3);
    DATA4 *data = open(path, mode);
    ASSERT_EQ(0, d4unappend(data)) << Context::lastMessage();
    EXPECT_EQ(2, d4recCountDo(data));
    // After unappend no record is current: recNum is -1.
    EXPECT_EQ(-1, d4recNo(data));
    std::string bytes = readWhole(path);
    EXPECT_EQ(2, headerCount(bytes));
    // The file is cut to two records plus the new 0x1A.
    EXPECT_EQ(headerLength(bytes) + 2 * recordWidth(bytes) + 1, bytes.size());
    EXPECT_EQ('\x1A', bytes.back());
    ASSERT_EQ(0, d4close(data));
    bytes = readWhole(path);
    EXPECT_EQ(2, headerCount(bytes));
    EXPECT_EQ("2", idOf(bytes, 2));
  }
}

TEST_F(AppendTest, UnappendFreesTheMemoBlocksOfTheRecord) {
  const std::vector<FieldDef> fields = {{"ID", 'N', 6, 0}, {"NOTE", 'M', 10, 0}};
  const std::string path = write("memo.dbf", dbfBytes(fields, {}, 0x8B));
  const std::string memoPath = write("memo.dbt", dbtHeaderBytes());
  DATA4 *data = open(path, 1);
  // 600 bytes take two 512-byte blocks after the memo header block, so the memo file is 3 blocks
  // long.
  const std::string note(600, 'x');  // blocks 1 and 2 of 512 bytes
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(0, d4appendStart(data, 0));
    ASSERT_EQ(0, f4memoAssignN(d4field(data, "NOTE"), note.data(), static_cast<unsigned>(note.size())));
    ASSERT_EQ(0, d4append(data)) << Context::lastMessage();
    ASSERT_EQ(0, d4flush(data));
    // The second memo takes the blocks the first one left.
    EXPECT_EQ(3u * 512, readWhole(memoPath).size());
    if (i == 0) {
      ASSERT_EQ(0, d4unappend(data)) << Context::lastMessage();
    }
  }
  ASSERT_EQ(0, d4close(data));
  const std::string bytes = readWhole(path);
  EXPECT_EQ(1, headerCount(bytes));
  // The memo field starts at byte 7 (the deletion flag plus the 6-byte ID) and holds block number
  // 1.
  EXPECT_EQ(std::string("         1"), record(bytes, 1).substr(7, 10));
}

TEST_F(AppendTest, UnappendOnAnEmptyTableFindsNoRecord) {
  const std::string path = numbered("t.dbf", 0);
  const std::string before = readWhole(path);
  DATA4 *data = open(path);
  // An empty table returns r4entry without setting errorCode, and the file is untouched.
  EXPECT_EQ(r4entry, d4unappend(data));
  EXPECT_EQ(0, c4.errorCode);
  ASSERT_EQ(0, d4close(data));
  EXPECT_EQ(before, readWhole(path));
}

// ---------------------------------------------------------------------------
// Closing

TEST_F(AppendTest, ClosingWritesThePendingRecordButDropsAnUnfinishedAppend) {
  const std::string path = numbered("t.dbf", 2);
  DATA4 *data = open(path, 1);
  ASSERT_EQ(0, d4go(data, 1));
  ASSERT_EQ(0, f4assign(d4field(data, "NAME"), "Kept"));
  // Closing writes the changed buffer of record 1 in place.
  ASSERT_EQ(0, d4close(data));
  std::string bytes = readWhole(path);
  EXPECT_EQ(rowBytes(plainFields(), {"1", "Kept", "20240101", "T"}), record(bytes, 1));

  data = open(path, 1);
  // A record that was started but never appended is dropped at close: count 2 and the file length
  // are unchanged.
  ASSERT_EQ(0, d4appendStart(data, 0));
  f4assign(d4field(data, "NAME"), "Dropped");
  ASSERT_EQ(0, d4close(data));
  bytes = readWhole(path);
  EXPECT_EQ(2, headerCount(bytes));
  EXPECT_EQ(headerLength(bytes) + 2 * recordWidth(bytes) + 1, bytes.size());
}

TEST_F(AppendTest, CloseAfterAnEarlierErrorStillClosesAndReturnsIt) {
  const std::string path = numbered("t.dbf", 1);
  DATA4 *data = open(path, 1);
  ASSERT_EQ(0, appendRow(data, 2, "B"));
  // An error set beforehand does not stop close: the handle is still removed from dataList, the
  // pending count 2 is written, and the earlier code is returned.
  error4set(&c4, err::kRead);
  EXPECT_EQ(err::kRead, d4close(data));
  EXPECT_EQ(err::kRead, c4.errorCode);
  EXPECT_EQ(0u, c4.dataList.count);
  EXPECT_EQ(2, headerCount(readWhole(path)));
}

}  // namespace
}  // namespace tablekit
