// tablekit info as its users run it: headers and fields of a table found by
// any spelling of its name or by its directory, and the tags of its index
// with their keys counted.
#include <gtest/gtest.h>

#include <string>

#include "tablekit.h"
#include "testing/tablekit_tool_fixtures.h"

namespace {

using namespace tablekit::testing;

TEST_F(TablekitTest, CreateMakesEmptyTablesThatInfoDescribes) {
  // Only PEOPLE has a memo field (NOTE M), so only PEOPLE gets a .DBT. The lower-case "code c 5"
  // in CODES is shown as CODE C.
  create("[PEOPLE]\nNAME C 20\nAMOUNT N 10 2\nPAID_ON D\nPAID L\nNOTE M\n[CODES]\ncode c 5   # lower case\n");
  ASSERT_TRUE(fs::exists(dir_ / "DATA/PEOPLE.DBF"));
  EXPECT_TRUE(fs::exists(dir_ / "DATA/PEOPLE.DBT"));
  EXPECT_FALSE(fs::exists(dir_ / "DATA/CODES.DBT"));

  const std::string bytes = readFile(dir_ / "DATA/PEOPLE.DBF");
  // The header length of 193 bytes printed below, plus one byte, with no records: 32 * 5 + 33 + 1
  // = 194.
  ASSERT_EQ(32u * 5 + 33 + 1, bytes.size());
  // The version byte that info reports as "with a memo file".
  EXPECT_EQ('\x8B', bytes[0]);

  const Result info = run({"info", "DATA/PEOPLE.DBF"});
  EXPECT_EQ(0, info.status) << info.err;
  EXPECT_EQ("", info.err);
  EXPECT_NE(std::string::npos, info.out.find("  version        0x8B (with a memo file)\n"));
  EXPECT_NE(std::string::npos, info.out.find("  record count   0\n"));
  EXPECT_NE(std::string::npos, info.out.find("  header length  193 bytes\n"));
  // The record width of 50 is one byte plus the field widths 20 + 10 + 8 + 1 + 10. That single
  // byte is why NAME's offset is 1, and each following offset adds the previous width: 1 + 20 =
  // 21, 21 + 10 = 31, 31 + 8 = 39, 39 + 1 = 40.
  EXPECT_NE(std::string::npos, info.out.find("  record width   50 bytes\n"));
  EXPECT_NE(std::string::npos, info.out.find("       1  NAME        C         20         0       1\n"));
  EXPECT_NE(std::string::npos, info.out.find("       2  AMOUNT      N         10         2      21\n"));
  EXPECT_NE(std::string::npos, info.out.find("       3  PAID_ON     D          8         0      31\n"));
  EXPECT_NE(std::string::npos, info.out.find("       4  PAID        L          1         0      39\n"));
  EXPECT_NE(std::string::npos, info.out.find("       5  NOTE        M         10         0      40\n"));
  EXPECT_NE(std::string::npos,
            info.out.find("  state          sound: the header counts 0 records; the file holds 0 whole records\n"));

  // The file name in any case, with or without its extension.
  for (const char *name : {"DATA/people", "DATA/People.dbf"}) {
    const Result found = run({"info", name});
    EXPECT_EQ(0, found.status) << name << ": " << found.err;
    // The output must start with the stored upper-case path, whichever spelling was given.
    EXPECT_EQ(0u, found.out.find("DATA/PEOPLE.DBF\n")) << name;
  }

  // A directory: every table in it, by name.
  const Result all = run({"info", "DATA"});
  EXPECT_EQ(0, all.status) << all.err;
  // A directory lists all its tables, and CODES must come before PEOPLE.
  const size_t codes = all.out.find("DATA/CODES.DBF\n"), people = all.out.find("DATA/PEOPLE.DBF\n");
  ASSERT_NE(std::string::npos, codes);
  ASSERT_NE(std::string::npos, people);
  EXPECT_LT(codes, people);
  EXPECT_NE(std::string::npos, all.out.find("       1  CODE        C          5"));
}

TEST_F(TablekitTest, InfoListsTheTagsOfTheProductionIndex) {
  create("[PEOPLE]\nNAME C 20\nAMOUNT N 10 2\nPAID L\n");
  std::string dbf = readFile(dir_ / "DATA/PEOPLE.DBF");
  // Sets byte 28 of the header to 0x01, which info shows as "table flags 0x01 (production index)".
  // A matching .MDX is then written beside the table.
  dbf[28] = 0x01;
  writeFile(dir_ / "DATA/PEOPLE.DBF", dbf);
  using tablekit::testing::tagImage;
  tablekit::testing::MdxImage image;
  image.dataName = "PEOPLE";
  image.tags = {tagImage("NAME", 'C', 20, "NAME"), tagImage("AMOUNT", 'N', 12, "AMOUNT")};
  // NAME is unique, and AMOUNT is descending with the filter PAID, so the unique, descending and
  // filter columns each have a yes case and a no case.
  image.tags[0].unique = true;
  image.tags[1].descending = true;
  image.tags[1].filter = "PAID";
  writeFile(dir_ / "DATA/PEOPLE.MDX", tablekit::testing::mdxBytes(image));

  const Result info = run({"info", "DATA/PEOPLE.DBF"});
  EXPECT_EQ(0, info.status) << info.err;
  EXPECT_NE(std::string::npos, info.out.find("  table flags    0x01 (production index)\n"));
  // Both tags report 0 keys, because the table has no records.
  EXPECT_NE(std::string::npos,
            info.out.find("       1  NAME        C             20         0  yes     no          NAME\n"))
      << info.out;
  EXPECT_NE(std::string::npos,
            info.out.find("       2  AMOUNT      N             12         0  no      yes         AMOUNT\n"
                          "          filter: PAID\n"));

  // A damaged index: the table is described, the index file is named.
  std::string mdx = readFile(dir_ / "DATA/PEOPLE.MDX");
  // A changed header byte makes the engine refuse the index. The table is still described, and the
  // index line carries the engine's error instead of the unfinished-rebuild text.
  mdx[20] = 0;
  writeFile(dir_ / "DATA/PEOPLE.MDX", mdx);
  const Result damaged = run({"info", "DATA/PEOPLE.DBF"});
  // The exit status is 3 because of the damaged index, even though the table itself is sound.
  EXPECT_EQ(3, damaged.status);
  EXPECT_NE(std::string::npos,
            damaged.out.find("  index          DATA/PEOPLE.MDX: DAMAGED: index file verification checks failed "
                             "(error -310)\n"))
      << damaged.out;
  // stderr repeats the index line, prefixed by "tablekit info: ".
  EXPECT_EQ("tablekit info: DATA/PEOPLE.MDX: DAMAGED: index file verification checks failed (error -310)\n",
            damaged.err);
}

// Each of the fixture's three tags must report four keys, as counted by tagKeyCount's walk. ID is
// also shown as descending.
TEST_F(TagTest, InfoCountsTheKeysOfEachTag) {
  const Result info = run({"info", "DATA/PEOPLE"});
  EXPECT_EQ(0, info.status) << info.err;
  EXPECT_NE(std::string::npos, info.out.find("       1  NAME        C             10         4  no"));
  EXPECT_NE(std::string::npos, info.out.find("       2  ID          N             12         4  no      yes"));
  EXPECT_NE(std::string::npos, info.out.find("       3  BORN        D              8         4  no"));
}

}  // namespace
