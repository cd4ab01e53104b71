// Tests of table creation: the files written byte for byte (a plain table,
// one with a memo file, a long character field), the descriptor bytes and
// widths of every type, the refusals (unknown type, sizes, a table open in
// the context, an existing file under safety, tags), and temporary tables.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/data_layer.h"
#include "foundation/foundation.h"
#include "platform/platform.h"
#include "testing/captured_context.h"
#include "testing/dbf_image.h"
#include "testing/scratch_files.h"

namespace tablekit {
namespace {

using testing::Context;
using testing::readWhole;
using testing::shownMessages;
using testing::TempDir;
using testing::writeWhole;

// Builds one field row for d4create. The name is cast to non-const only because the row type holds
// a plain char pointer, and the last member is always 0. Length and decimals default to 0 for
// types whose width the table fixes.
FIELD4INFO field(const char *name, char type, unsigned len = 0, unsigned dec = 0) {
  return FIELD4INFO{const_cast<char *>(name), static_cast<short>(type), static_cast<unsigned short>(len),
                    static_cast<unsigned short>(dec), 0};
}

// A row with a null name ends a field list. The fixture's create appends it, while tests calling
// d4create directly put it last themselves.
const FIELD4INFO kEnd = {nullptr, 0, 0, 0, 0};

// Today, as the tests see it: 15 March 2026.
void fixedToday(platform::LocalTime *t) { *t = platform::LocalTime{2026, 3, 15, 9, 30, 0, 0}; }

// The image of an empty table of these fields created on fixedToday.
std::string emptyTable(unsigned char version, const std::vector<testing::FieldDef> &fields) {
  // The header date is year minus 1900, month, day, so fixedToday's 15 March 2026 becomes {126, 3,
  // 15}. Every byte-for-byte comparison depends on the clock being replaced in SetUp.
  testing::DbfImage image;
  image.fields = fields;
  image.version = version;
  image.date = {126, 3, 15};
  return testing::dbfBytes(image);
}

// Reads a little-endian 16-bit value at offset at: the bytes 0x2D, 0x01 give 0x012D = 301.
unsigned u16(const std::string &bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

class CreateTest : public ::testing::Test {
 protected:
  // Fixes the clock before each test, so the date that creation writes into the header always
  // matches emptyTable's.
  void SetUp() override { platform::methods().localTime = fixedToday; }

  // Each table is created inside the test's own scratch directory, with no tags.
  DATA4 *create(const std::string &name, const std::vector<FIELD4INFO> &fields) {
    std::vector<FIELD4INFO> rows = fields;
    rows.push_back(kEnd);
    return d4create(&ctx_.c4, (dir_ / name).c_str(), rows.data(), nullptr);
  }

  bool exists(const std::string &name) const { return std::filesystem::exists(dir_ / name); }

  TempDir dir_;
  Context ctx_;
};

TEST_F(CreateTest, WritesThePlainTableByteForByte) {
  DATA4 *data = create("people", {field("NAME", 'C', 20), field("AMOUNT", 'N', 10, 2), field("DATE", 'D')});
  ASSERT_NE(nullptr, data);
  const std::string expected = emptyTable(0x03, {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"DATE", 'D', 8, 0}});
  const std::string bytes = readWhole(dir_ / "people.DBF");
  // The size is a 32-byte header, 32 bytes per field descriptor and 2 bytes more: 32 + 3×32 + 2 =
  // 130.
  EXPECT_EQ(130u, bytes.size());
  EXPECT_EQ(expected, bytes);
  EXPECT_FALSE(exists("people.DBT"));

  EXPECT_EQ(0, d4recCountDo(data));
  EXPECT_EQ(3, d4numFields(data));
  // The record width is 1 byte of deletion flag plus the field widths: 1 + 20 + 10 + 8 = 39.
  EXPECT_EQ(39u, d4recWidthLow(data));
  EXPECT_EQ(0, d4close(data));
  EXPECT_EQ(expected, readWhole(dir_ / "people.DBF"));  // closing an unchanged table rewrites nothing
}

// A memo field makes the version byte 0x8B instead of 0x03, takes 10 bytes in the record, and
// creates a .DBT of 24 header bytes only.
TEST_F(CreateTest, MemoFieldWritesVersion8BAndAMemoFileOfItsHeaderAlone) {
  DATA4 *data = create("remittance", {field("NAME", 'C', 20), field("AMOUNT", 'N', 10, 2), field("DATE", 'D'),
                                      field("NOTES", 'M')});
  ASSERT_NE(nullptr, data);
  const std::string expected = emptyTable(
      0x8B, {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"DATE", 'D', 8, 0}, {"NOTES", 'M', 10, 0}});
  EXPECT_EQ(expected, readWhole(dir_ / "remittance.DBF"));
  // First free block 1, the base name cut to 8 characters, 0x0102, 512.
  const std::string memo("\x01\0\0\0\0\0\0\0REMITTAN\0\0\x02\x01\x00\x02\0\0", 24);
  EXPECT_EQ(memo, readWhole(dir_ / "remittance.DBT"));
  // The memo file stays open on the new handle, with the block size read back as 512.
  EXPECT_EQ(1, file4openTest(&data->dataFile->memoFile.file));
  EXPECT_EQ(512, data->dataFile->memoFile.blockSize);
  EXPECT_EQ(0, d4close(data));
}

TEST_F(CreateTest, LongCharacterFieldKeepsItsHighByte) {
  DATA4 *data = create("long", {field("TEXT", 'C', 300)});
  ASSERT_NE(nullptr, data);
  const std::string bytes = readWhole(dir_ / "long.DBF");
  // 300 = 0x012C, stored as low byte 0x2C at offset 16 and high byte 0x01 at offset 17 of the
  // first descriptor (which starts at 32). The record width at header offset 10 is 1 + 300.
  EXPECT_EQ(0x2C, static_cast<unsigned char>(bytes[32 + 16]));
  EXPECT_EQ(0x01, static_cast<unsigned char>(bytes[32 + 17]));
  EXPECT_EQ(301u, u16(bytes, 10));
  EXPECT_EQ(300u, f4len(d4field(data, "TEXT")));
}

TEST_F(CreateTest, EachTypeWritesItsDescriptorBytesAndWidth) {
  struct Case {
    const char *name;
    char type;        // as given
    unsigned len, dec;
    char written;     // type byte written
    unsigned char low, high;
    unsigned width;   // record width added
  };
  // For each case, the expected width is low | high << 8 where it exceeds a byte: 65000 = 0xFDE8,
  // and 0x2E, 0x01 gives 302. The columns show how each type's given length and decimals are
  // replaced, kept or adjusted.
  const Case cases[] = {
      {"character", 'C', 12, 3, 'C', 12, 0, 12},
      {"character, lower case", 'c', 5, 0, 'C', 5, 0, 5},
      {"character 65000", 'C', 65000, 0, 'C', 0xE8, 0xFD, 65000},
      {"Z written as C", 'Z', 7, 0, 'C', 7, 0, 7},
      {"numeric", 'N', 12, 4, 'N', 12, 4, 12},
      {"float", 'F', 20, 6, 'F', 20, 6, 20},
      {"date ignores length", 'D', 3, 2, 'D', 8, 0, 8},
      {"logical", 'L', 9, 0, 'L', 1, 0, 1},
      {"memo", 'M', 4, 0, 'M', 10, 0, 10},
      {"general", 'G', 0, 0, 'G', 10, 0, 10},
      {"binary memo adds 10", 'B', 25, 0, 'B', 10, 0, 10},
      {"integer", 'I', 0, 0, 'I', 4, 0, 4},
      {"P", 'P', 0, 0, 'P', 4, 0, 4},
      {"Q", 'Q', 0, 0, 'Q', 2, 0, 2},
      {"R", 'R', 0, 0, 'R', 2, 0, 2},
      {"V", 'V', 0, 0, 'V', 16, 0, 16},
      {"5", '5', 0, 0, '5', 8, 0, 8},
      {"O, odd length", 'O', 7, 0, 'O', 10, 0, 10},
      {"O, even length", 'O', 300, 0, 'O', 0x2E, 0x01, 302},
      {"O, 253 carries into the high byte", 'O', 253, 0, 'O', 0x00, 0x01, 256},
      {"W, odd length", 'W', 9, 0, 'W', 10, 0, 10},
      {"W, 255 carries into the high byte", 'W', 255, 0, 'W', 0x00, 0x01, 256},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "t" + std::to_string(n++);
    // Each case gets a table of its own (t0, t1, …). The 2-byte ID field comes first, so X is
    // always the second descriptor.
    DATA4 *data = create(name, {field("ID", 'C', 2), field("X", c.type, c.len, c.dec)});
    ASSERT_NE(nullptr, data);
    const std::string bytes = readWhole(dir_ / (name + ".DBF"));
    // The header takes bytes 0-31 and the first descriptor 32-63. Within a descriptor, the type is
    // byte 11 and the length bytes are 16 and 17.
    const std::size_t d = 64;  // the second descriptor
    EXPECT_EQ(c.written, bytes[d + 11]);
    EXPECT_EQ(c.low, static_cast<unsigned char>(bytes[d + 16]));
    EXPECT_EQ(c.high, static_cast<unsigned char>(bytes[d + 17]));
    // The record width is the deletion flag, the 2 bytes of ID and the tested field's width.
    EXPECT_EQ(1u + 2u + c.width, u16(bytes, 10));
    // The file size does not depend on the type: 32 + 2×32 + 2 = 98.
    EXPECT_EQ(98u, bytes.size());
    // The table opens, and the field has the width it was given.
    FIELD4 *x = d4field(data, "X");
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(c.width, f4len(x));
    EXPECT_EQ(0, d4close(data));
  }
}

TEST_F(CreateTest, BinaryMemoNeedsNoMemoFileUnderTheSchemaSetting) {
  // Under this setting a B field leaves the version byte at 0x03 and no memo file is made.
  ctx_.c4.oledbSchemaCreate = 1;
  DATA4 *data = create("bin", {field("PIC", 'B')});
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(0x03, readWhole(dir_ / "bin.DBF")[0]);
  EXPECT_FALSE(exists("bin.DBT"));
}

TEST_F(CreateTest, NamesAreTrimmedCutAndUpperCased) {
  // Trailing blanks are dropped, names are cut to 10 characters and upper-cased, and each name
  // slot is 11 bytes padded with NUL.
  DATA4 *data = create("names", {field("amount  ", 'N', 5), field("averylongname", 'C', 1)});
  ASSERT_NE(nullptr, data);
  const std::string bytes = readWhole(dir_ / "names.DBF");
  EXPECT_EQ(std::string("AMOUNT\0\0\0\0\0", 11), bytes.substr(32, 11));
  EXPECT_EQ(std::string("AVERYLONGN\0", 11), bytes.substr(64, 11));
}

TEST_F(CreateTest, RefusesWhatCannotBeWrittenAndLeavesNoFile) {
  struct Case {
    const char *name;
    std::vector<FIELD4INFO> fields;
    int code;
  };
  // The record case: 40000 + 25534 = 65534 bytes of fields, plus the deletion flag, makes 65535,
  // which is refused. Every other case is refused for its type or size.
  const Case cases[] = {
      {"unknown type X", {field("A", 'C', 1), field("B", 'X', 4)}, err::kFieldType},
      {"date-time T", {field("A", 'T', 8)}, err::kFieldType},
      {"currency Y", {field("A", 'Y', 8)}, err::kFieldType},
      {"type 1", {field("A", '1', 8)}, err::kFieldType},
      {"numeric longer than a byte", {field("A", 'N', 300)}, err::kFieldType},
      {"record 65535 wide", {field("A", 'C', 40000), field("B", 'C', 25534)}, err::kRecordLen},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Messages are cleared per case, so the single expected message is the one this case produced.
    shownMessages().clear();
    EXPECT_EQ(nullptr, create("bad", c.fields));
    EXPECT_EQ(c.code, ctx_.c4.errorCode);
    ASSERT_EQ(1u, shownMessages().size());
    if (c.code == err::kFieldType) {
      EXPECT_NE(std::string::npos, shownMessages()[0].find("illegal field data"));
    }
    EXPECT_FALSE(exists("bad.DBF"));
    // A nonzero error code left in the context makes later creations return null silently (see the
    // earlier-error test), so each case starts from 0.
    ctx_.c4.errorCode = 0;
  }
}

TEST_F(CreateTest, RefusesTwoThousandFortySevenFields) {
  std::vector<std::string> names;
  // Logical fields take 1 byte each, so 2047 of them are refused as too many fields, not for
  // record width. One fewer is then accepted.
  for (int i = 0; i < 2047; ++i) names.push_back("F" + std::to_string(i));
  std::vector<FIELD4INFO> fields;
  for (const std::string &n : names) fields.push_back(field(n.c_str(), 'L'));
  EXPECT_EQ(nullptr, create("wide", fields));
  EXPECT_EQ(err::kRecordLen, ctx_.c4.errorCode);
  ctx_.c4.errorCode = 0;
  fields.pop_back();
  DATA4 *data = create("wide", fields);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(2046, d4numFields(data));
}

TEST_F(CreateTest, ExistingFileIsReplacedOnlyWithoutSafety) {
  const std::string old = "old contents";
  writeWhole(dir_ / "kept.DBF", old);
  // With safety on, an existing data file refuses the creation and keeps its old contents.
  ctx_.c4.safety = 1;
  EXPECT_EQ(nullptr, create("kept", {field("A", 'C', 1)}));
  EXPECT_EQ(err::kCreate, ctx_.c4.errorCode);
  EXPECT_EQ(old, readWhole(dir_ / "kept.DBF"));

  // errCreate 0: the condition 60, no message.
  ctx_.c4.errorCode = 0;
  // With errCreate at 0, the same refusal reports r4noCreate in the context and shows no message.
  ctx_.c4.errCreate = 0;
  shownMessages().clear();
  EXPECT_EQ(nullptr, create("kept", {field("A", 'C', 1)}));
  EXPECT_EQ(r4noCreate, ctx_.c4.errorCode);
  EXPECT_TRUE(shownMessages().empty());
  EXPECT_EQ(old, readWhole(dir_ / "kept.DBF"));

  ctx_.c4.errorCode = 0;
  ctx_.c4.errCreate = 1;
  ctx_.c4.safety = 0;
  DATA4 *data = create("kept", {field("A", 'C', 1)});
  ASSERT_NE(nullptr, data);
  // The replacement is a complete one-field table: 32 + 32 + 2 = 66 bytes.
  EXPECT_EQ(66u, readWhole(dir_ / "kept.DBF").size());
}

TEST_F(CreateTest, ExistingMemoFileUnderSafetyRemovesTheNewDataFile) {
  // Here safety is left as the fixture sets it, and the existing memo file refuses the creation.
  // The data file written just before the memo is removed again, and the old memo is kept.
  writeWhole(dir_ / "notes.DBT", "old memo");
  EXPECT_EQ(nullptr, create("notes", {field("N", 'M')}));
  EXPECT_EQ(err::kCreate, ctx_.c4.errorCode);
  EXPECT_FALSE(exists("notes.DBF"));
  EXPECT_EQ("old memo", readWhole(dir_ / "notes.DBT"));
}

TEST_F(CreateTest, TableOpenInTheContextIsNotReplaced) {
  DATA4 *data = create("busy", {field("A", 'C', 1)});
  ASSERT_NE(nullptr, data);
  const std::string before = readWhole(dir_ / "busy.DBF");
  // Safety is off, so the refusal can come only from the table being open in this context.
  ctx_.c4.safety = 0;
  shownMessages().clear();
  EXPECT_EQ(nullptr, create("busy", {field("B", 'C', 5)}));
  EXPECT_EQ(err::kCreate, ctx_.c4.errorCode);
  ASSERT_EQ(1u, shownMessages().size());
  EXPECT_NE(std::string::npos, shownMessages()[0].find("attempt to create file which is opened by another client"));

  ctx_.c4.errorCode = 0;
  ctx_.c4.errCreate = 0;
  shownMessages().clear();
  // The name with a lower-case extension still names the open table and is refused, silently this
  // time because errCreate is 0.
  EXPECT_EQ(nullptr, create("busy.dbf", {field("B", 'C', 5)}));
  EXPECT_EQ(r4noCreate, ctx_.c4.errorCode);
  EXPECT_TRUE(shownMessages().empty());
  EXPECT_EQ(before, readWhole(dir_ / "busy.DBF"));
}

// A tag the index cannot have (a logical key) leaves no table behind.
TEST_F(CreateTest, ARefusedTagLeavesNoTable) {
  // The tag's key is the logical field FLAG. The all-null row ends the tag list.
  const TAG4INFO tags[] = {{const_cast<char *>("BYFLAG"), "FLAG", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  const FIELD4INFO fields[] = {field("FLAG", 'L', 1), kEnd};
  shownMessages().clear();
  EXPECT_EQ(nullptr, d4create(&ctx_.c4, (dir_ / "tagged").c_str(), fields, tags));
  EXPECT_EQ(err::kTagInfo, ctx_.c4.errorCode);
  ASSERT_EQ(1u, shownMessages().size());
  EXPECT_FALSE(exists("tagged.DBF"));
  // Neither the data file nor the index file is left behind after the refused tag.
  EXPECT_FALSE(exists("tagged.MDX"));
}

TEST_F(CreateTest, MissingArgumentsAndAnEarlierErrorCreateNothing) {
  const FIELD4INFO fields[] = {field("A", 'C', 1), kEnd};
  EXPECT_EQ(nullptr, d4create(&ctx_.c4, nullptr, fields, nullptr));
  EXPECT_EQ(err::kParmNull, ctx_.c4.errorCode);
  ctx_.c4.errorCode = 0;
  EXPECT_EQ(nullptr, d4create(&ctx_.c4, (dir_ / "x").c_str(), nullptr, nullptr));
  EXPECT_EQ(err::kParmNull, ctx_.c4.errorCode);

  // A negative code already in the context makes d4create return null with no message and no file.
  ctx_.c4.errorCode = -1;
  shownMessages().clear();
  EXPECT_EQ(nullptr, d4create(&ctx_.c4, (dir_ / "x").c_str(), fields, nullptr));
  EXPECT_TRUE(shownMessages().empty());
  EXPECT_FALSE(exists("x.DBF"));
}

TEST_F(CreateTest, TemporaryTableWithMemoIsDeletedAtClose) {
  // The variable is static so the capture-free lambda, which converts to the plain function
  // pointer getEnv holds, can still read the directory.
  static std::string tempDir;
  tempDir = dir_.path();
  platform::methods().getEnv = [](const char *name) -> const char * {
    return std::strcmp(name, "TEMP") == 0 ? tempDir.c_str() : nullptr;
  };
  const FIELD4INFO fields[] = {field("NAME", 'C', 10), field("NOTES", 'M'), kEnd};
  // The temporary creation changes this setting while it works, and the test checks that it is
  // restored to 0.
  ctx_.c4.createTemp = 0;
  DATA4 *data = d4createTemp(&ctx_.c4, fields, nullptr);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(0, ctx_.c4.createTemp);  // the setting is put back
  const std::string name = d4fileName(data);
  // rfind at position 0 returns 0 only when the name starts with the TEMP directory.
  EXPECT_EQ(0u, name.rfind(tempDir, 0));
  std::string memo = name;
  // The memo file's name is the data file's name with its three-letter extension replaced by DBT.
  memo.replace(memo.size() - 3, 3, "DBT");
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_TRUE(std::filesystem::exists(memo));
  EXPECT_EQ(1, data->dataFile->file.accessMode);  // stays open exclusively
  EXPECT_EQ(0, d4close(data));
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_FALSE(std::filesystem::exists(memo));
}

TEST_F(CreateTest, NamedTableOpensUnderTheContextAccessMode) {
  // A named table opens in the context's access mode (0 here), unlike a temporary table, which
  // stays exclusive. autoOpen is changed only during creation and is back at 1 afterwards.
  ctx_.c4.accessMode = 0;
  DATA4 *data = create("shared", {field("A", 'C', 1)});
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(0, data->dataFile->file.accessMode);
  EXPECT_EQ(1, ctx_.c4.autoOpen);  // off for the opens of creation only
}

}  // namespace
}  // namespace tablekit
