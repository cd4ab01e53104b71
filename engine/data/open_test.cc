// Tests of opening and closing tables: name resolution, header and
// descriptor checks on damaged files, DFILE4 sharing under singleOpen and
// the access modes, aliases, the production-index flag, memo files, record
// counts, clones, code4close, a table written by an independent program,
// and an exclusive open seen from another process.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/data_layer.h"
#include "foundation/foundation.h"
#include "platform/platform.h"
#include "testing/captured_context.h"
#include "testing/child_process.h"
#include "testing/dbf_image.h"
#include "testing/dbt_image.h"
#include "testing/little_endian.h"
#include "testing/scratch_files.h"

namespace tablekit {
namespace {

using testing::Child;
using testing::Context;
using testing::readWhole;
using testing::shownMessages;
using testing::TempDir;
using testing::writeWhole;

// ---------------------------------------------------------------------------
// Table images written byte by byte, so that any byte can be damaged.

using testing::dbfBytes;
using testing::DbfImage;
using testing::dbtHeaderBytes;
using testing::FieldDef;
using testing::putI32;
using testing::putU16;

// The four field widths 10, 8, 8 and 1 add up to 27, and the leading deletion byte makes the
// record width 28, the figure the tests below expect.
const std::vector<FieldDef> kPeople = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}};

// Rows cycle through three samples by i % 3, so people(2) holds Smith and Jones, and people(4)
// starts again with Smith. The third sample has a blank date and 'Y' as its logical value.
DbfImage people(std::size_t rows) {
  DbfImage t;
  t.fields = kPeople;
  const std::vector<std::vector<std::string>> all = {
      {"Smith", "12.50", "19991231", "T"}, {"Jones", "-3.25", "20000229", "F"}, {"Brown", "0.00", "", "Y"}};
  for (std::size_t i = 0; i < rows; ++i) t.rows.push_back(all[i % all.size()]);
  return t;
}

// Drops only trailing spaces, so padded character fields can be compared with plain text. Leading
// spaces and other blank characters stay.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Reads record recNo into the record buffer the way the navigation
// operations will (they are not part of the engine yet).
int readRecord(DATA4 *data, long recNo) {
  // The byte offset comes from dfile4recordPosition, and exactly one record width is read into the
  // handle's record buffer. The tests take a return of 0 to mean the record was read.
  return file4readAll(&data->dataFile->file, static_cast<long>(dfile4recordPosition(data->dataFile, recNo)),
                      d4recordLow(data), static_cast<unsigned>(d4recWidthLow(data)));
}

// The current directory the names code sees, for relative table names.
std::string &fakeCurrentDirectory() {
  // A function-local static holds the directory, so the hook installed in SetUp can reach it while
  // capturing nothing. Each test's SetUp overwrites it with that test's temporary directory.
  static std::string dir;
  return dir;
}

// Each test gets a fresh fixture with its own temporary directory and context. The
// current-directory hook points at that directory, so relative names such as "data/level_1"
// resolve inside it.
class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeCurrentDirectory() = dir.path();
    // Fills the caller's buffer with the directory and its terminating NUL and returns 0. If size
    // is not larger than the name's length, it returns ERANGE and leaves the buffer untouched.
    // Example: a 20-character directory needs a size of at least 21.
    platform::methods().currentDirectory = [](char *buf, std::size_t size) {
      const std::string &d = fakeCurrentDirectory();
      if (d.size() + 1 > size) return ERANGE;
      std::memcpy(buf, d.c_str(), d.size() + 1);
      return 0;
    };
  }

  // Writes the bytes under the temporary directory and returns the full path, which is also what
  // d4fileName is expected to report for the table.
  std::string write(const std::string &name, const std::string &bytes) {
    const std::string path = dir / name;
    writeWhole(path, bytes);
    return path;
  }

  // Nothing of a failed or closed open is left in the context.
  void expectNothingOpen() {
    // Both lists must be empty. dataList has one entry per handle and dataFileList one per
    // underlying file: two handles on one table give counts 2 and 1, as the sharing tests show.
    EXPECT_EQ(0u, c4.dataList.count);
    EXPECT_EQ(0u, c4.dataFileList.count);
  }

  // The file can be opened exclusively again: no handle of ours holds it.
  void expectReleased(const std::string &path) {
    // The pending error is cleared for the probe, then restored together with the access mode. The
    // probe therefore leaves the test's state as it found it.
    const int savedError = error4set(&c4, 0);
    const char savedMode = c4.accessMode;
    // Mode 1 is exclusive. A successful exclusive open is taken to show that no handle on the file
    // is still held.
    c4.accessMode = 1;
    FILE4 probe;
    EXPECT_EQ(0, file4open(&probe, &c4, path.c_str(), 0)) << path;
    EXPECT_EQ(0, file4close(&probe));
    c4.accessMode = savedMode;
    error4set(&c4, savedError);
  }

  static std::string lastMessage() { return Context::lastMessage(); }

  // Members are destroyed in reverse order of declaration, so ctx, whose release closes tables
  // left open, goes before dir.
  TempDir dir;
  Context ctx;
  // c4 refers into ctx, so any setting changed on it lasts only for the current test's fixture.
  CODE4 &c4 = ctx.c4;
};

// ---------------------------------------------------------------------------
// Opening a good table

TEST_F(OpenTest, EmptyTableOpensWithBlankRecordAndNoCurrentRecord) {
  const std::string path = write("people.dbf", dbfBytes(people(0)));
  DATA4 *data = d4open(&c4, path.c_str());
  ASSERT_NE(nullptr, data) << lastMessage();

  EXPECT_EQ(0, c4.errorCode);
  EXPECT_EQ(4, d4numFields(data));
  EXPECT_EQ(28ul, d4recWidthLow(data));
  EXPECT_EQ(0, d4recCountDo(data));
  EXPECT_EQ(-1, data->recNum);
  EXPECT_EQ(-1, data->oldRecNo);
  // The record buffer starts blank: all spaces for these types, followed by a NUL at index 28.
  // That is why 29 bytes are compared with blankRecord.
  EXPECT_EQ(std::string(28, ' '), std::string(d4recordLow(data), 28));
  EXPECT_EQ('\0', d4recordLow(data)[28]);
  EXPECT_EQ(std::string(data->blankRecord, 29), std::string(data->oldRecord, 29));
  EXPECT_EQ(0, data->recordChanged);
  EXPECT_EQ(1, data->buffersOneBlock);
  EXPECT_STREQ(path.c_str(), d4fileName(data));
  // The alias is the file name without directory or extension, in upper case.
  EXPECT_STREQ("PEOPLE", d4alias(data));
  EXPECT_GT(data->handleId, 0);
  EXPECT_EQ(0, data->readOnly);
  EXPECT_EQ(1, data->dataFile->valid);
  EXPECT_EQ(1, data->dataFile->userCount);
  // -1 marks a shared open, whose count is read from the header on each request. An exclusive open
  // keeps the count here instead (see SharedCountIsReadAfreshExclusiveCountIsKept).
  EXPECT_EQ(-1, data->dataFile->inMemoryCount);
  EXPECT_EQ(0u, data->dataFile->nMemoFields);
  EXPECT_EQ(nullptr, data->memos);
  EXPECT_EQ(1u, c4.dataList.count);
  EXPECT_EQ(1u, c4.dataFileList.count);
  EXPECT_TRUE(shownMessages().empty());

  // After the last close, both lists are empty and the file can be reopened exclusively.
  EXPECT_EQ(0, d4close(data));
  expectNothingOpen();
  expectReleased(path);
}

TEST_F(OpenTest, FieldsTakeLengthDecimalsAndOffsetsByType) {
  DbfImage t;
  // Type 'c' is expected back as 'C', while the name "Name" keeps its case. The character field of
  // length 300 is more than one length byte holds, and the test expects it reported whole, with
  // zero decimals.
  t.fields = std::vector<FieldDef>{{"Name", 'c', 300, 0}, {"PRICE", 'N', 10, 2}, {"RATE", 'F', 8, 3}, {"DAY", 'D', 8, 0},
              {"FLAG", 'L', 1, 0},   {"COUNT", 'I', 4, 0},  {"SHORTNUM", 'Q', 2, 0}, {"TENCHARSXY", 'C', 3, 0}};
  t.rows.push_back({});
  const std::string path = write("shapes.dbf", dbfBytes(t));
  DATA4 *data = d4open(&c4, path.c_str());
  ASSERT_NE(nullptr, data) << lastMessage();

  struct Case {
    const char *name;
    int type;
    unsigned long len;
    int dec;
    unsigned long offset;
  };
  // Offsets build up from 1, after the deletion byte. Name covers 1..300, PRICE starts at 301,
  // RATE at 311, DAY at 319, FLAG at 327, COUNT at 328, SHORTNUM at 332 and TENCHARSXY at 334. The
  // last ends at 337, the expected record width.
  const Case cases[] = {{"Name", 'C', 300, 0, 1},   {"PRICE", 'N', 10, 2, 301},   {"RATE", 'F', 8, 3, 311},
                        {"DAY", 'D', 8, 0, 319},    {"FLAG", 'L', 1, 0, 327},     {"COUNT", 'I', 4, 0, 328},
                        {"SHORTNUM", 'Q', 2, 0, 332}, {"TENCHARSXY", 'C', 3, 0, 334}};
  ASSERT_EQ(8, d4numFields(data));
  for (int j = 1; j <= 8; ++j) {
    const Case &c = cases[j - 1];
    SCOPED_TRACE(c.name);
    FIELD4 *f = d4fieldJ(data, j);
    ASSERT_NE(nullptr, f);
    EXPECT_STREQ(c.name, f4name(f));
    EXPECT_EQ(c.type, f4type(f));
    EXPECT_EQ(c.len, f4len(f));
    EXPECT_EQ(c.dec, f4decimals(f));
    EXPECT_EQ(c.offset, f->offset);
    EXPECT_EQ(data, f4data(f));
    EXPECT_EQ(nullptr, f->memo);
    // Blank values are NUL bytes for types 'I' and 'Q' and spaces for every other type here.
    const char fill = (c.type == 'I' || c.type == 'Q') ? '\0' : ' ';
    EXPECT_EQ(std::string(c.len, fill), std::string(f4ptr(f), c.len)) << "blank value";
  }
  EXPECT_EQ(337ul, d4recWidthLow(data));
  EXPECT_EQ(0, d4close(data));
}

TEST_F(OpenTest, NameVariantsReachTheSameFile) {
  ASSERT_TRUE(std::filesystem::create_directory(dir / "data"));
  const std::string path = write("data/level_1.dbf", dbfBytes(people(1)));
  // Names with and without extension, with backslashes, in mixed case, and as the absolute path
  // all resolve to the one stored file. d4fileName reports that file's full path, and the
  // mixed-case spellings are expected to reach the lowercase file.
  const char *names[] = {"data/level_1.dbf", "data/level_1", "DATA\\LEVEL_1", "Data/Level_1.DBF", path.c_str()};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    DATA4 *data = d4open(&c4, name);
    ASSERT_NE(nullptr, data) << lastMessage();
    EXPECT_STREQ(path.c_str(), d4fileName(data));
    EXPECT_STREQ("LEVEL_1", d4alias(data));
    EXPECT_EQ(0, d4close(data));
  }

  // With singleOpen on, another spelling of an open table is a duplicate.
  DATA4 *first = d4open(&c4, "data/level_1");
  ASSERT_NE(nullptr, first);
  // errOff is raised before the expected failure. The backslash spelling with an extension is
  // recognised as the already-open table and refused with err::kInstance, and the first handle
  // stays the only one.
  c4.errOff = 1;
  EXPECT_EQ(nullptr, d4open(&c4, "DATA\\LEVEL_1.dbf"));
  EXPECT_EQ(err::kInstance, c4.errorCode);
  error4set(&c4, 0);
  EXPECT_EQ(1u, c4.dataList.count);
  EXPECT_EQ(0, d4close(first));
  expectNothingOpen();
}

TEST_F(OpenTest, MissingFileFailsAsTheFileLayerSays) {
  const std::string path = dir / "absent.dbf";
  // The file layer's error comes through unchanged as err::kFileFind, with exactly one shown
  // message naming the path.
  EXPECT_EQ(nullptr, d4open(&c4, path.c_str()));
  EXPECT_EQ(err::kFileFind, c4.errorCode);
  ASSERT_EQ(1u, shownMessages().size());
  EXPECT_NE(std::string::npos, lastMessage().find(path));
  expectNothingOpen();

  error4set(&c4, 0);
  // With errOpen 0, a missing file yields r4noOpen and shows nothing more. The message count stays
  // at the one from the first attempt.
  c4.errOpen = 0;
  EXPECT_EQ(nullptr, d4open(&c4, path.c_str()));
  EXPECT_EQ(r4noOpen, c4.errorCode);
  EXPECT_EQ(1u, shownMessages().size()) << "errOpen 0 shows nothing";
  expectNothingOpen();
}

TEST_F(OpenTest, ErrorStateAndMissingArguments) {
  const std::string path = write("people.dbf", dbfBytes(people(1)));
  // A context that already holds an error makes d4open return null at once. The code is left as it
  // was and no message is shown.
  c4.errorCode = err::kData;
  EXPECT_EQ(nullptr, d4open(&c4, path.c_str()));
  EXPECT_EQ(err::kData, c4.errorCode);
  EXPECT_TRUE(shownMessages().empty());
  expectNothingOpen();

  error4set(&c4, 0);
  // Each null argument fails with err::kParmNull; d4close reports it as its return value.
  EXPECT_EQ(nullptr, d4open(&c4, nullptr));
  EXPECT_EQ(err::kParmNull, c4.errorCode);
  EXPECT_EQ(nullptr, d4open(nullptr, path.c_str()));
  EXPECT_EQ(err::kParmNull, d4close(nullptr));
  EXPECT_EQ(nullptr, d4openClone(nullptr));
  expectNothingOpen();
}

// ---------------------------------------------------------------------------
// Damaged headers

TEST_F(OpenTest, DamagedHeadersAreReportedAndLeaveNothingOpen) {
  using Damage = std::function<void(std::string &)>;
  // Each case damages a copy of a good two-row table at a known header offset. The record count is
  // a 32-bit value at 4, the header length and record width are 16-bit values at 8 and 10, and
  // 32-byte descriptors begin at 32 with the type at 11 and the length at 16. Each case expects
  // its code and location, one message naming both, and no handle left.
  struct Case {
    const char *name;
    Damage damage;
    char accessMode;
    int code;
    long location;
  };
  // In the cases below, kShort arises only in shared mode. The same header length of 60000 under
  // an exclusive open is reported as kCorrupt.
  const long kCorrupt = loc::detail::database_corruption_detected;
  const long kShort = loc::detail::data_file_shorter_than_required_header_length;
  // The good header length is 32 + 4 * 32 + 1 = 161 and the width 28. Header lengths of 32 or 5
  // leave no room for the descriptors, widths of 29 and 27 miss the field sum by one, and a first
  // field of length 200 alone exceeds the width. A count of 5 is refused in exclusive and
  // deny-write modes, and a count of 1 in exclusive mode. Files of 20 bytes or none fail while
  // reading the 32-byte header.
  const Case cases[] = {
      {"record width 0", [](std::string &b) { putU16(b, 10, 0); }, 0, err::kData, kCorrupt},
      {"header length 32", [](std::string &b) { putU16(b, 8, 32); }, 0, err::kData, kCorrupt},
      {"header length 5", [](std::string &b) { putU16(b, 8, 5); }, 0, err::kData, kCorrupt},
      {"record count -1", [](std::string &b) { putI32(b, 4, -1); }, 0, err::kData, kCorrupt},
      {"record count -7", [](std::string &b) { putI32(b, 4, -7); }, 0, err::kData, kCorrupt},
      {"descriptor area cut short", [](std::string &b) { b.resize(32 + 40); }, 0, err::kData, kShort},
      {"header length beyond the file", [](std::string &b) { putU16(b, 8, 60000); }, 0, err::kData, kShort},
      {"unknown type T", [](std::string &b) { b[32 + 32 + 11] = 'T'; }, 0, err::kFieldType,
       loc::detail::invalid_field_type},
      {"unknown type 1", [](std::string &b) { b[32 + 11] = '1'; }, 0, err::kFieldType, loc::detail::invalid_field_type},
      {"unknown type NUL", [](std::string &b) { b[32 + 11] = '\0'; }, 0, err::kFieldType,
       loc::detail::invalid_field_type},
      {"width one more than the fields", [](std::string &b) { putU16(b, 10, 29); }, 0, err::kData, kCorrupt},
      {"width one less than the fields", [](std::string &b) { putU16(b, 10, 27); }, 0, err::kData, kCorrupt},
      {"field longer than the record", [](std::string &b) { b[32 + 16] = static_cast<char>(200); }, 0, err::kData,
       kCorrupt},
      {"count beyond the file, exclusive", [](std::string &b) { putI32(b, 4, 5); }, 1, err::kData, kCorrupt},
      {"count beyond the file, deny write", [](std::string &b) { putI32(b, 4, 5); }, 2, err::kData, kCorrupt},
      {"count short of the file, exclusive", [](std::string &b) { putI32(b, 4, 1); }, 1, err::kData, kCorrupt},
      {"header length past the file, exclusive", [](std::string &b) { putU16(b, 8, 60000); }, 1, err::kData,
       kCorrupt},
      {"shorter than a header", [](std::string &b) { b.resize(20); }, 0, err::kRead, loc::file4readError},
      {"empty file", [](std::string &b) { b.clear(); }, 0, err::kRead, loc::file4readError},
  };
  const std::string good = dbfBytes(people(2));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    const std::string path = write("damaged.dbf", bytes);
    // Messages and error state are reset for each case, because each case expects exactly one
    // shown message and its own code.
    shownMessages().clear();
    error4set(&c4, 0);
    c4.accessMode = c.accessMode;

    EXPECT_EQ(nullptr, d4open(&c4, path.c_str()));
    EXPECT_EQ(c.code, c4.errorCode);
    EXPECT_EQ(c.location, c4.errorCode2);
    ASSERT_EQ(1u, shownMessages().size());
    EXPECT_NE(std::string::npos, lastMessage().find(codeText(c.code)));
    EXPECT_NE(std::string::npos, lastMessage().find(path));
    expectNothingOpen();
    // Shows that the failed open closed its handle on the damaged file before returning.
    expectReleased(path);
  }
  c4.accessMode = 0;
}

TEST_F(OpenTest, DescriptorAreaWithoutTerminator) {
  const std::string good = dbfBytes(people(2));
  // The terminator follows the four descriptors: 32 + 32 * 4 = 160.
  const std::size_t terminator = 32 + 32 * kPeople.size();
  struct Case {
    const char *name;
    std::function<std::string()> bytes;
    int code;  // 0: opens
    int fields;
  };
  // The first two cases open with four fields: in one the area stops at a header length of 160
  // with no terminator, in the other an 'X' replaces the terminator. The third lets 'X' and 64 'A'
  // bytes be read as descriptors whose type byte 'A' is unknown. The fourth adds a well-formed 'C'
  // field of length 5, so the fields sum to 33 against a width of 28.
  const Case cases[] = {
      {"area ends where the terminator would be",
       [&] {
         std::string b = good;
         b.erase(terminator, 1);
         // Erasing the terminator moves every record one byte earlier, and the header length is
         // lowered to match, so records still start where the header says.
         putU16(b, 8, static_cast<unsigned>(terminator));
         return b;
       },
       0, 4},
      {"terminator overwritten",
       [&] {
         std::string b = good;
         b[terminator] = 'X';
         return b;
       },
       0, 4},
      {"area runs on into bytes of an unknown type",
       [&] {
         std::string b = good;
         b[terminator] = 'X';
         b.insert(terminator + 1, std::string(64, 'A'));
         putU16(b, 8, static_cast<unsigned>(terminator + 65));
         return b;
       },
       err::kFieldType, 0},
      {"area runs on into a descriptor the width does not count",
       [&] {
         std::string b = good;
         std::string extra(32, '\0');
         std::memcpy(&extra[0], "EXTRA", 5);
         extra[11] = 'C';
         extra[16] = 5;
         b.erase(terminator, 1);
         b.insert(terminator, extra);
         putU16(b, 8, static_cast<unsigned>(terminator + 32));
         return b;
       },
       err::kData, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    error4set(&c4, 0);
    const std::string path = write("noterm.dbf", c.bytes());
    DATA4 *data = d4open(&c4, path.c_str());
    if (c.code != 0) {
      EXPECT_EQ(nullptr, data);
      EXPECT_EQ(c.code, c4.errorCode);
      expectNothingOpen();
      continue;
    }
    ASSERT_NE(nullptr, data) << lastMessage();
    EXPECT_EQ(c.fields, d4numFields(data));
    EXPECT_EQ(2, d4recCountDo(data));
    // Finding Jones in record 2 shows the records are still located from the header length in both
    // opening cases.
    ASSERT_EQ(0, readRecord(data, 2));
    EXPECT_EQ("Jones", rtrim(f4str(d4field(data, "NAME"))));
    EXPECT_EQ(0, d4close(data));
  }
}

// ---------------------------------------------------------------------------
// One file, several handles

TEST_F(OpenTest, SecondOpenSharesTheFileOnlyWhenSingleOpenIsOff) {
  const std::string path = write("people.dbf", dbfBytes(people(2)));
  DATA4 *first = d4open(&c4, path.c_str());
  ASSERT_NE(nullptr, first);

  // singleOpen is on by default, so a second open of the same path is refused with err::kInstance
  // at loc::d4open. The message text matches exactly, and the first handle's user count stays 1.
  EXPECT_EQ(nullptr, d4open(&c4, path.c_str()));
  EXPECT_EQ(err::kInstance, c4.errorCode);
  EXPECT_EQ(loc::d4open, c4.errorCode2);
  EXPECT_EQ(messageText(err::kInstance, loc::d4open, path.c_str(), nullptr, nullptr), lastMessage());
  EXPECT_EQ(1u, c4.dataList.count);
  EXPECT_EQ(1, first->dataFile->userCount);

  error4set(&c4, 0);
  // With singleOpen off, the second handle shares the DFILE4 and raises userCount to 2. It still
  // gets its own record buffer, field array, handle id and alias.
  c4.singleOpen = 0;
  DATA4 *second = d4open(&c4, path.c_str());
  ASSERT_NE(nullptr, second) << lastMessage();
  EXPECT_EQ(first->dataFile, second->dataFile);
  EXPECT_EQ(2, first->dataFile->userCount);
  EXPECT_EQ(1u, c4.dataFileList.count);
  EXPECT_NE(first->record, second->record);
  EXPECT_NE(first->fields, second->fields);
  EXPECT_NE(first->handleId, second->handleId);
  EXPECT_EQ(0, d4aliasSet(second, "other"));
  EXPECT_STREQ("PEOPLE", d4alias(first));
  EXPECT_STREQ("OTHER", d4alias(second));

  // Assigning through one handle changes only that handle's record buffer; the other still holds a
  // blank name.
  ASSERT_EQ(0, f4assign(d4field(second, "NAME"), "Changed"));
  EXPECT_EQ(std::string(10, ' '), std::string(f4ptr(d4field(first, "NAME")), 10));

  // Closing one handle drops userCount to 1 and keeps the file open for the other; only the last
  // close releases it.
  EXPECT_EQ(0, d4close(first));
  EXPECT_EQ(1, second->dataFile->userCount);
  EXPECT_EQ(1, file4openTest(&second->dataFile->file));
  EXPECT_EQ(2, d4recCountDo(second));
  EXPECT_EQ(0, d4close(second));
  expectNothingOpen();
  expectReleased(path);
}

TEST_F(OpenTest, AdditionalHandleFollowsTheAccessModeOfTheOpenFile) {
  const long kRestrictive = loc::detail::attempt_to_get_an_additional_handle_on_an_open;
  struct Case {
    const char *name;
    char firstMode;
    int firstReadOnly;
    char secondMode;
    int secondReadOnly;
    long location;  // 0: the second handle is made
  };
  // An exclusive file (mode 1) accepts any mode, and a deny-write file (mode 2) accepts shared or
  // deny-write. A shared file (mode 0) accepts only shared, and a read-only file refuses a
  // writable handle. An unknown mode such as 7 fails with invalid_mode, and a handle that is made
  // keeps the file's first mode.
  const Case cases[] = {
      {"shared, shared", 0, 0, 0, 0, 0},
      {"shared, exclusive", 0, 0, 1, 0, kRestrictive},
      {"shared, deny write", 0, 0, 2, 0, kRestrictive},
      {"exclusive, shared", 1, 0, 0, 0, 0},
      {"exclusive, exclusive", 1, 0, 1, 0, 0},
      {"exclusive, deny write", 1, 0, 2, 0, 0},
      {"deny write, shared", 2, 0, 0, 0, 0},
      {"deny write, exclusive", 2, 0, 1, 0, kRestrictive},
      {"deny write, deny write", 2, 0, 2, 0, 0},
      {"shared, invalid mode", 0, 0, 7, 0, loc::detail::invalid_mode},
      {"read-only, writable", 0, 1, 0, 0, kRestrictive},
      {"read-only, read-only", 0, 1, 0, 1, 0},
  };
  const std::string path = write("people.dbf", dbfBytes(people(2)));
  // With singleOpen off, the second open reaches the access-mode check rather than being refused
  // as a duplicate.
  c4.singleOpen = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    error4set(&c4, 0);
    shownMessages().clear();
    c4.accessMode = c.firstMode;
    c4.readOnly = c.firstReadOnly;
    DATA4 *first = d4open(&c4, path.c_str());
    ASSERT_NE(nullptr, first) << lastMessage();
    EXPECT_EQ(c.firstReadOnly, first->readOnly);

    c4.accessMode = c.secondMode;
    c4.readOnly = c.secondReadOnly;
    DATA4 *second = d4open(&c4, path.c_str());
    if (c.location == 0) {
      ASSERT_NE(nullptr, second) << lastMessage();
      EXPECT_EQ(first->dataFile, second->dataFile);
      EXPECT_EQ(c.firstMode, second->dataFile->file.accessMode);
    } else {
      EXPECT_EQ(nullptr, second);
      EXPECT_EQ(err::kInstance, c4.errorCode);
      EXPECT_EQ(c.location, c4.errorCode2);
      EXPECT_EQ(1, first->dataFile->userCount);
      EXPECT_EQ(1u, c4.dataList.count);
    }
    // code4close ends each case with every table closed, so the next case opens the file afresh
    // with its own first mode.
    error4set(&c4, 0);
    EXPECT_EQ(0, code4close(&c4));
    expectNothingOpen();
  }
  c4.accessMode = 0;
  c4.readOnly = 0;
}

TEST_F(OpenTest, CloneSharesTheFileWhateverSingleOpenSays) {
  const std::string path = write("people.dbf", dbfBytes(people(2)));
  DATA4 *data = d4open(&c4, path.c_str());
  ASSERT_NE(nullptr, data);
  // d4openClone makes a second handle although singleOpen is still 1. It shares the DFILE4 and
  // alias but not the record buffer or handle id, and it outlives the original's close.
  DATA4 *clone = d4openClone(data);
  ASSERT_NE(nullptr, clone) << lastMessage();
  EXPECT_EQ(1, c4.singleOpen);
  EXPECT_EQ(data->dataFile, clone->dataFile);
  EXPECT_EQ(2, data->dataFile->userCount);
  EXPECT_NE(data->record, clone->record);
  EXPECT_NE(data->handleId, clone->handleId);
  EXPECT_STREQ("PEOPLE", d4alias(clone));
  EXPECT_EQ(0, d4close(data));
  EXPECT_EQ(2, d4recCountDo(clone));
  EXPECT_EQ(0, d4close(clone));
  expectNothingOpen();
}

TEST_F(OpenTest, Code4closeClosesEveryTable) {
  const std::string a = write("a.dbf", dbfBytes(people(1)));
  const std::string b = write("b.dbf", dbfBytes(people(2)));
  // Two handles on a.dbf share one file and b.dbf has its own, giving three entries in dataList
  // and two in dataFileList.
  c4.singleOpen = 0;
  ASSERT_NE(nullptr, d4open(&c4, a.c_str()));
  ASSERT_NE(nullptr, d4open(&c4, a.c_str()));
  ASSERT_NE(nullptr, d4open(&c4, b.c_str()));
  EXPECT_EQ(3u, c4.dataList.count);
  EXPECT_EQ(2u, c4.dataFileList.count);
  EXPECT_EQ(0, code4close(&c4));
  expectNothingOpen();
  expectReleased(a);
  expectReleased(b);

  // A table left open is closed by the context's release.
  ASSERT_NE(nullptr, d4open(&c4, b.c_str()));
}

// ---------------------------------------------------------------------------
// Aliases

TEST_F(OpenTest, AliasComesFromTheNameAndCode4dataFindsIt) {
  ASSERT_TRUE(std::filesystem::create_directory(dir / "data"));
  write("data/level 1.dbf", dbfBytes(people(1)));
  // The name has a backslash and a space. The alias drops the directory and extension, upper-cases
  // the rest and turns the space into an underscore: LEVEL_1.
  DATA4 *data = d4open(&c4, "data\\level 1.dbf");
  ASSERT_NE(nullptr, data) << lastMessage();
  EXPECT_STREQ("LEVEL_1", d4alias(data));
  // code4data ignores case but needs the whole alias, so neither "level 1" nor the prefix "level_"
  // finds the table.
  EXPECT_EQ(data, code4data(&c4, "level_1"));
  EXPECT_EQ(data, code4data(&c4, "LEVEL_1"));
  EXPECT_EQ(nullptr, code4data(&c4, "level 1"));
  EXPECT_EQ(nullptr, code4data(&c4, "level_"));

  struct Case {
    const char *text;
    const char *alias;
  };
  // Spaces become underscores, letters become upper case, and the alias is cut to 32 characters,
  // so the 36-character text loses its final "6789".
  const Case cases[] = {
      {"Second name", "SECOND_NAME"},
      {"second_NAME", "SECOND_NAME"},
      {"abcdefghijklmnopqrstuvwxyz0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
      {"x", "X"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(0, d4aliasSet(data, c.text));
    EXPECT_STREQ(c.alias, d4alias(data));
  }
  // Only the current alias is found; after renaming to X, LEVEL_1 finds nothing.
  EXPECT_EQ(data, code4data(&c4, "x"));
  EXPECT_EQ(nullptr, code4data(&c4, "level_1"));

  EXPECT_TRUE(shownMessages().empty());
  // d4aliasSet returns err::kParmNull for a null alias. code4data with null returns null and
  // leaves err::kParmNull in the context.
  c4.errOff = 1;
  EXPECT_EQ(err::kParmNull, d4aliasSet(data, nullptr));
  error4set(&c4, 0);
  EXPECT_EQ(nullptr, code4data(&c4, nullptr));
  EXPECT_EQ(err::kParmNull, c4.errorCode);
  error4set(&c4, 0);
  EXPECT_EQ(0, d4close(data));
}

TEST_F(OpenTest, Code4dataReturnsTheFirstOfEqualAliases) {
  const std::string path = write("people.dbf", dbfBytes(people(1)));
  c4.singleOpen = 0;
  DATA4 *first = d4open(&c4, path.c_str());
  DATA4 *second = d4open(&c4, path.c_str());
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  // Among equal aliases, code4data returns the first handle opened, and the next one once that is
  // closed.
  EXPECT_EQ(first, code4data(&c4, "people"));
  EXPECT_EQ(0, d4close(first));
  EXPECT_EQ(second, code4data(&c4, "people"));
  EXPECT_EQ(0, d4close(second));
}

// ---------------------------------------------------------------------------
// Record counts

TEST_F(OpenTest, CountOneBeyondTheRecordsOpensOnlyWhenShared) {
  // The header claims 3 records while only 2 follow.
  std::string bytes = dbfBytes(people(2));
  putI32(bytes, 4, 3);
  const std::string path = write("people.dbf", bytes);
  // A shared open accepts a count one beyond the stored rows and reports 3. Exclusive (1) and
  // deny-write (2) opens refuse it as corruption.
  for (char mode : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(mode));
    error4set(&c4, 0);
    c4.accessMode = mode;
    DATA4 *data = d4open(&c4, path.c_str());
    if (mode == 0) {
      ASSERT_NE(nullptr, data) << lastMessage();
      EXPECT_EQ(3, d4recCountDo(data));
      EXPECT_EQ(0, d4close(data));
    } else {
      EXPECT_EQ(nullptr, data);
      EXPECT_EQ(err::kData, c4.errorCode);
      EXPECT_EQ(loc::detail::database_corruption_detected, c4.errorCode2);
    }
    expectNothingOpen();
  }
  c4.accessMode = 0;
}

// Writes a new record count into the header, as another program would.
void setHeaderCount(const std::string &path, long count) {
  // The whole file is read only so putI32 can encode the count; just the four bytes at offset 4
  // are written back. Opening with in and out together keeps the existing contents, where out
  // alone would truncate the file.
  std::string bytes = readWhole(path);
  putI32(bytes, 4, count);
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(4);
  out.write(&bytes[4], 4);
}

TEST_F(OpenTest, SharedCountIsReadAfreshExclusiveCountIsKept) {
  const std::string path = write("people.dbf", dbfBytes(people(2)));
  // This is a shared open, so each d4recCountDo reads the header again. A count written from
  // outside shows at once, inMemoryCount stays -1, and lastKnownCount follows the value read.
  DATA4 *data = d4open(&c4, path.c_str());
  ASSERT_NE(nullptr, data);
  DFILE4 *file = data->dataFile;
  EXPECT_EQ(2, d4recCountDo(data));
  setHeaderCount(path, 3);
  EXPECT_EQ(3, d4recCountDo(data));
  EXPECT_EQ(3, dfile4recCount(file, data->handleId));
  EXPECT_EQ(-1, file->inMemoryCount);
  EXPECT_EQ(3, file->lastKnownCount);

  // d4recCountGreater reads only when what it knows cannot answer.
  EXPECT_EQ(1, d4recCountGreater(data, 4));
  // d4recCountGreater returns 1 when the record number exceeds the count. A known count of 3
  // cannot rule out a record 4, so the result is 1 and data->count ends at 3.
  EXPECT_EQ(3, data->count);
  EXPECT_EQ(0, d4recCountGreater(data, 3));
  setHeaderCount(path, 1);
  // A known count of 3 answers record 2 without a read, although the header now says 1. Only after
  // d4recCountDo reads 1 does the same question return 1.
  EXPECT_EQ(0, d4recCountGreater(data, 2)) << "answered from the counts it knows";
  EXPECT_EQ(1, d4recCountDo(data));
  EXPECT_EQ(1, d4recCountGreater(data, 2));

  // A record's position is the header length plus (n - 1) * 28, so record 1 sits at the header
  // length and record 3 sits 56 bytes past it.
  EXPECT_EQ(file->headerLen, dfile4recordPosition(file, 1));
  EXPECT_EQ(file->headerLen + 2ul * 28, dfile4recordPosition(file, 3));
  EXPECT_EQ(0, d4close(data));

  setHeaderCount(path, 2);
  // Reopened exclusively, the count read at open is kept in inMemoryCount. A header later changed
  // to 5 is ignored by both d4recCountDo and dfile4recCount.
  c4.accessMode = 1;
  data = d4open(&c4, path.c_str());
  ASSERT_NE(nullptr, data) << lastMessage();
  EXPECT_EQ(2, d4recCountDo(data));
  EXPECT_EQ(2, data->dataFile->inMemoryCount) << "an exclusive open keeps the count";
  setHeaderCount(path, 5);
  EXPECT_EQ(2, d4recCountDo(data));
  EXPECT_EQ(2, dfile4recCount(data->dataFile, -2));
  EXPECT_EQ(0, d4close(data));
  c4.accessMode = 0;
}

TEST_F(OpenTest, UnreadableCountIsAnError) {
  const std::string path = write("people.dbf", dbfBytes(people(2)));
  DATA4 *data = d4open(&c4, path.c_str());
  ASSERT_NE(nullptr, data);
  // In a shared open, a negative header count makes both queries return -1 and sets the context
  // error to -1 with one message. d4close still closes the handle but returns -1.
  setHeaderCount(path, -4);
  EXPECT_EQ(-1, d4recCountDo(data));
  EXPECT_EQ(-1, d4recCountGreater(data, 5));
  EXPECT_EQ(-1, c4.errorCode);
  EXPECT_EQ(1u, shownMessages().size());
  EXPECT_EQ(-1, d4close(data)) << "the close returns the error it found";
  expectNothingOpen();
}

// ---------------------------------------------------------------------------
// Companion files

TEST_F(OpenTest, ProductionIndexFlagNeedsAnIndexWhileAutoOpenIsOn) {
  // With autoOpen off, the production-index flag is ignored. Otherwise the index file beside the
  // table must open and pass verification. A missing index follows errOpen like a missing table,
  // while a failed verification is shown either way.
  struct Case {
    const char *name;
    int autoOpen;
    int errOpen;
    bool indexFilePresent;
    int code;  // 0: opens
    long location;
  };
  const Case cases[] = {
      {"autoOpen off", 0, 1, false, 0, 0},
      {"index file missing", 1, 1, false, err::kFileFind, loc::file4open},
      {"index file missing, errOpen off", 1, 0, false, r4noOpen, 0},
      {"index file not an index", 1, 1, true, err::kIndex, loc::detail::index_file_verification_checks_failed},
      // A damaged index is reported whatever errOpen says; the open then ends with 70.
      {"index file not an index, errOpen off", 1, 0, true, r4noOpen, loc::detail::index_file_verification_checks_failed},
  };
  DbfImage t = people(2);
  // 0x01 in the header flags is the production-index flag these cases exercise.
  t.flags = 0x01;
  const std::string path = write("indexed.dbf", dbfBytes(t));
  // The index has the table's base name with an upper-case MDX extension, in the same directory.
  const std::string index = dir / "indexed.MDX";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    error4set(&c4, 0);
    shownMessages().clear();
    // Any index from the previous case is removed first. Where one is wanted, a file of 512 NUL
    // bytes is written, which fails verification.
    std::remove(index.c_str());
    if (c.indexFilePresent) writeWhole(index, std::string(512, '\0'));
    c4.autoOpen = c.autoOpen;
    c4.errOpen = c.errOpen;
    DATA4 *data = d4open(&c4, path.c_str());
    if (c.code == 0) {
      ASSERT_NE(nullptr, data) << lastMessage();
      EXPECT_EQ(0, data->dataFile->productionOpen);
      EXPECT_EQ(0, d4close(data));
    } else {
      EXPECT_EQ(nullptr, data);
      EXPECT_EQ(c.code, c4.errorCode);
      if (c.location != 0) {
        EXPECT_EQ(c.location, c4.errorCode2);
        ASSERT_EQ(1u, shownMessages().size());
        EXPECT_NE(std::string::npos, lastMessage().find(index));
      } else {
        EXPECT_TRUE(shownMessages().empty());
      }
    }
    // Every case, failing or not, leaves no handle open and the table reopenable exclusively.
    expectNothingOpen();
    expectReleased(path);
  }
  c4.autoOpen = 1;
  c4.errOpen = 1;
}

TEST_F(OpenTest, MemoFileIsOpenedWhenTheHeaderSaysSo) {
  struct Case {
    const char *name;
    unsigned char version;
    unsigned char flags;
    const char *memoBytes;  // null: no memo file
    unsigned blockSize;
    int errOpen;
    int code;  // 0: opens
    bool memoOpen;
  };
  // A memo file is opened when the version byte has its high bit set (0x83, 0x8B), or for version
  // 0x30 when flag 0x02 is set. The same flag with version 0x03 is ignored. A missing memo file
  // fails like a missing table, a 10-byte memo header fails to read, and the block size comes from
  // the memo header.
  const Case cases[] = {
      {"memo bit, block size 512", 0x83, 0, "512", 512, 1, 0, true},
      {"memo bit, block size 1024", 0x8B, 0, "1024", 1024, 1, 0, true},
      {"memo bit, memo file missing", 0x83, 0, nullptr, 0, 1, err::kFileFind, false},
      {"memo bit, memo file missing, errOpen off", 0x83, 0, nullptr, 0, 0, r4noOpen, false},
      {"memo bit, memo header cut short", 0x83, 0, "short", 0, 1, err::kRead, false},
      {"version 0x30 with memo flag", 0x30, 0x02, "512", 512, 1, 0, true},
      {"version 0x30 with memo flag, file missing", 0x30, 0x02, nullptr, 0, 1, err::kFileFind, false},
      {"version 0x30 without memo flag", 0x30, 0, nullptr, 0, 1, 0, false},
      {"no memo bit", 0x03, 0x02, nullptr, 0, 1, 0, false},
  };
  DbfImage t;
  // Both 'M' and 'G' count as memo fields, so each successful case has two memo entries, in field
  // order, while NAME has none.
  t.fields = std::vector<FieldDef>{{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}, {"PICTURE", 'G', 10, 0}};
  t.rows.push_back({"Smith", "1"});
  // The memo file has the table's base name with an upper-case DBT extension.
  const std::string memo = dir / "notes.DBT";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    error4set(&c4, 0);
    shownMessages().clear();
    t.version = c.version;
    t.flags = c.flags;
    const std::string path = write("notes.dbf", dbfBytes(t));
    // Removing the memo file first keeps one case's file from carrying into the next.
    std::remove(memo.c_str());
    if (c.memoBytes != nullptr)
      writeWhole(memo, c.blockSize != 0 ? dbtHeaderBytes(c.blockSize) : std::string(10, '\0'));
    c4.errOpen = c.errOpen;
    DATA4 *data = d4open(&c4, path.c_str());
    if (c.code != 0) {
      EXPECT_EQ(nullptr, data);
      EXPECT_EQ(c.code, c4.errorCode);
      expectNothingOpen();
      expectReleased(path);
      if (c.memoBytes != nullptr) expectReleased(memo);
      continue;
    }
    ASSERT_NE(nullptr, data) << lastMessage();
    DFILE4 *file = data->dataFile;
    EXPECT_EQ(c.memoOpen ? 1 : 0, file4openTest(&file->memoFile.file));
    if (c.memoOpen) {
      EXPECT_EQ(static_cast<short>(c.blockSize), file->memoFile.blockSize);
      EXPECT_STREQ(memo.c_str(), file->memoFile.file.name);
    }
    // The memo file keeps a pointer back to its DFILE4 even when no memo file was opened, and the
    // memo fields get entries either way.
    EXPECT_EQ(file, file->memoFile.data);
    ASSERT_EQ(2u, file->nMemoFields);
    FIELD4 *note = d4field(data, "NOTE");
    FIELD4 *picture = d4field(data, "PICTURE");
    ASSERT_NE(nullptr, note->memo);
    ASSERT_NE(nullptr, picture->memo);
    EXPECT_EQ(&data->memos[0], note->memo);
    EXPECT_EQ(&data->memos[1], picture->memo);
    EXPECT_EQ(note, note->memo->field);
    // A new memo entry starts with status 1, length 0 and empty contents.
    EXPECT_EQ(1, note->memo->status);
    EXPECT_EQ(0u, note->memo->len);
    EXPECT_STREQ("", note->memo->contents);
    EXPECT_EQ(nullptr, d4field(data, "NAME")->memo);
    EXPECT_EQ(0, d4close(data));
    expectNothingOpen();
    expectReleased(path);
    if (c.memoOpen) expectReleased(memo);
  }
  c4.errOpen = 1;
}

// ---------------------------------------------------------------------------
// A table written by an independent program

bool perlXBaseAvailable() { return std::system("perl -MXBase -e 1 >/dev/null 2>&1") == 0; }

// Skipped unless perl can load the XBase module, checked by a zero exit status with output
// discarded.
TEST_F(OpenTest, TableWrittenByAnIndependentProgramReadsBack) {
  if (!perlXBaseAvailable())
    GTEST_SKIP() << "Perl's XBase module is missing (Debian package libdbd-xbase-perl; scripts/install-deps.sh)";
  // The script creates a table with a memo field and writes three records. AMOUNT 1234567.89 fills
  // all ten characters of N(10,2), and BORN 18991201 is a date before 1900.
  const std::string script =
      "use XBase; "
      "my $t = XBase->create(name => '" + (dir / "written.dbf") + "', "
      "field_names => ['NAME','AMOUNT','BORN','OK','NOTE'], field_types => ['C','N','D','L','M'], "
      "field_lengths => [20,10,8,1,10], field_decimals => [0,2,0,0,0]) or die XBase->errstr; "
      "$t->set_record(0, 'Smith', 12.5, '19991231', 1, 'first memo') or die $t->errstr; "
      "$t->set_record(1, 'Jones', -3.25, '20000229', 0, '') or die $t->errstr; "
      "$t->set_record(2, 'Brown', 1234567.89, '18991201', 1, 'third') or die $t->errstr; "
      "$t->close;";
  const std::string scriptPath = dir / "make.pl";
  writeWhole(scriptPath, script);
  ASSERT_EQ(0, std::system(("perl " + scriptPath).c_str()));

  // Opened without the extension, which d4open supplies as in NameVariantsReachTheSameFile.
  DATA4 *data = d4open(&c4, (dir / "written").c_str());
  ASSERT_NE(nullptr, data) << lastMessage();
  EXPECT_EQ(5, d4numFields(data));
  EXPECT_EQ(3, d4recCountDo(data));
  EXPECT_EQ(1, file4openTest(&data->dataFile->memoFile.file));
  // The memo file written by the module is expected to have block size 512.
  EXPECT_EQ(512, data->dataFile->memoFile.blockSize);

  struct Shape {
    const char *name;
    int type;
    unsigned long len;
    int dec;
  };
  const Shape shapes[] = {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0},
                          {"NOTE", 'M', 10, 0}};
  for (const Shape &s : shapes) {
    SCOPED_TRACE(s.name);
    FIELD4 *f = d4field(data, s.name);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(s.type, f4type(f));
    EXPECT_EQ(s.len, f4len(f));
    EXPECT_EQ(s.dec, f4decimals(f));
  }

  struct Row {
    const char *name;
    double amount;
    const char *born;
    int ok;
  };
  const Row rows[] = {{"Smith", 12.5, "19991231", 1}, {"Jones", -3.25, "20000229", 0},
                      {"Brown", 1234567.89, "18991201", 1}};
  for (long r = 1; r <= 3; ++r) {
    const Row &row = rows[r - 1];
    SCOPED_TRACE(row.name);
    ASSERT_EQ(0, readRecord(data, r));
    EXPECT_EQ(row.name, rtrim(f4str(d4field(data, "NAME"))));
    // EXPECT_DOUBLE_EQ allows for rounding when the field text is converted to double.
    EXPECT_DOUBLE_EQ(row.amount, f4double(d4field(data, "AMOUNT")));
    EXPECT_STREQ(row.born, f4str(d4field(data, "BORN")));
    EXPECT_EQ(row.ok, f4true(d4field(data, "OK")));
  }
  EXPECT_EQ(0, d4close(data));
  expectNothingOpen();
}

// ---------------------------------------------------------------------------
// Another process

TEST_F(OpenTest, ExclusiveOpenExcludesAnotherProcess) {
  const std::string path = write("people.dbf", dbfBytes(people(2)));
  // The child starts before the table is opened, so it holds no inherited
  // handle of it.
  Child child([&path](const Child::Channel &channel) {
    // The child builds its own CODE4 and undoes it before exiting. errOff is raised for the
    // refusal it expects.
    CODE4 other;
    // Exit statuses 10 to 14 each name the step at which the child stopped. 0 means its shared
    // handle closed with 0.
    if (code4initLow(&other, 0, TK_HEADER_VERSION, sizeof(CODE4), 1) != 0) return 10;
    other.errOff = 1;
    other.accessMode = 0;
    // One-character messages order the steps. 'a' asks for a shared open during the parent's
    // exclusive hold, 'c' for a shared open after the parent has closed, and 'd' for the close.
    // The replies 'r' and 'o' report the expected outcome and 'x' anything else.
    if (channel.receive() != 'a') return 14;
    // While the parent holds the table exclusively, a shared open fails.
    DATA4 *refused = d4open(&other, path.c_str());
    channel.send(refused == nullptr && other.errorCode == err::kPermission ? 'r' : 'x');
    if (channel.receive() != 'c') return 11;
    error4set(&other, 0);
    // Now the child holds it shared, and the parent's exclusive open fails.
    DATA4 *shared = d4open(&other, path.c_str());
    channel.send(shared != nullptr ? 'o' : 'x');
    if (channel.receive() != 'd') return 12;
    const int rc = shared != nullptr ? d4close(shared) : -1;
    code4initUndo(&other);
    return rc == 0 ? 0 : 13;
  });

  c4.accessMode = 1;
  // The parent holds the table exclusively while the child tries its shared open. After the child
  // holds it shared, the parent's own exclusive open must fail with err::kPermission. 'd' then
  // lets the child close and exit, and wait returns its exit status.
  DATA4 *data = d4open(&c4, path.c_str());
  ASSERT_NE(nullptr, data);
  child.send('a');
  EXPECT_EQ('r', child.receive());
  EXPECT_EQ(0, d4close(data));
  child.send('c');
  EXPECT_EQ('o', child.receive());
  c4.errOff = 1;
  EXPECT_EQ(nullptr, d4open(&c4, path.c_str()));
  EXPECT_EQ(err::kPermission, c4.errorCode);
  expectNothingOpen();
  child.send('d');
  EXPECT_EQ(0, child.wait());
  c4.accessMode = 0;
}

}  // namespace
}  // namespace tablekit
