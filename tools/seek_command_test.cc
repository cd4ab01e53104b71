// tablekit seek as its users run it: the records of a key in each kind of tag,
// the refusals of seek and dump --tag, and the index file named like the
// table that remitex makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tablekit.h"
#include "testing/tablekit_tool_fixtures.h"

namespace {

using namespace tablekit::testing;

// Each case searches PEOPLE and expects the CSV header followed by the matching records in tag
// order. "Smith" finds both Smith and Smithers because a shorter character key matches as a
// prefix. "smith" finds nothing, yet the tag name "name" still selects NAME. "3.0" finds the same
// record that the number 3 would.
TEST_F(TagTest, SeekShowsTheRecordsOfAKey) {
  struct Case {
    const char *tag, *key;
    std::string records;  // empty: none found
  };
  const Case cases[] = {
      {"NAME", "Smith", std::string(kSmith) + kSmithers},  // a partial key finds both
      {"NAME", "Smithers", kSmithers},
      {"name", "Jo", kJones},
      {"NAME", "smith", ""},
      {"NAME", "Zed", ""},
      {"ID", "2", std::string(kSmithers) + kAdams},
      {"ID", "3.0", kSmith},
      {"ID", "9", ""},
      {"BORN", "20240131", std::string(kSmith) + kSmithers},
      {"BORN", "19991231", kAdams},
      {"BORN", "20000101", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.key);
    const Result seek = run({"seek", "DATA/PEOPLE", c.tag, c.key});
    EXPECT_EQ(0, seek.status) << seek.err;
    EXPECT_EQ(kPeopleHeader + c.records, seek.out);
    const std::string none = std::string("tablekit seek: DATA/PEOPLE.DBF: no record has key '") + c.key + "' in tag ";
    // With no match, stderr must begin with the "no record has key" message (find returns 0). With
    // matches, the message must be absent and stderr must be empty altogether.
    EXPECT_EQ(c.records.empty() ? 0u : std::string::npos, seek.err.find(none)) << seek.err;
    if (!c.records.empty()) {
      EXPECT_EQ("", seek.err);
    }
  }
}

// Every refusal must end with its status, stderr must contain the expected text and stdout must
// stay empty. That proves each check runs before the CSV header is printed.
TEST_F(TagTest, RefusalsHaveTheirStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"dump", "DATA/PEOPLE", "--tag", "NOPE"},
       1,
       "tablekit dump: DATA/PEOPLE.DBF: no tag 'NOPE' in DATA/PEOPLE.MDX (its tags: NAME, ID, BORN)\n"},
      {{"seek", "DATA/PEOPLE", "NAMES", "x"}, 1, "no tag 'NAMES' in DATA/PEOPLE.MDX (its tags: NAME, ID, BORN)"},
      {{"dump", "DATA/CODES", "--tag", "CODE"},
       2,
       "tablekit dump: DATA/CODES.DBF: has no index file (its header names no production index, and no CODES.MDX "
       "is beside it)\n"},
      {{"seek", "DATA/CODES", "CODE", "A1"}, 2, "DATA/CODES.DBF: has no index file"},
      {{"dump", "DATA", "--tag", "NAME"}, 1, "--tag needs one table, not a directory"},
      {{"dump", "DATA", "--tag", "NAME", "--follow"}, 1, "--tag and --follow exclude each other"},
      {{"seek", "DATA/PEOPLE", "ID", "two"}, 1, "tag ID is a numeric tag: KEY must be a number, not 'two'"},
      {{"seek", "DATA/PEOPLE", "BORN", "2024"}, 1, "tag BORN is a date tag: KEY must be a date CCYYMMDD"},
      {{"seek", "DATA/PEOPLE", "NAME"}, 1, "expected a table, a tag and a key"},
      {{"seek", "DATA", "NAME", "x"}, 1, "expected one table, not a directory"},
      {{"seek", "DATA/NONE", "NAME", "x"}, 2, "DATA/NONE: no such table or directory"},
  };
  for (const Case &c : cases) {
    std::string name;
    for (const std::string &arg : c.args) name += arg + " ";
    SCOPED_TRACE(name);
    const Result result = run(c.args);
    EXPECT_EQ(c.status, result.status) << result.err;
    // The message is matched as a substring, so most cases give only the part after the command
    // and path prefix. The full-line dump cases pin the whole text, newline included.
    EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
    EXPECT_EQ("", result.out);
  }
  // The header names an index that is not there.
  fs::remove(dir_ / "DATA/PEOPLE.MDX");
  for (const std::vector<std::string> &args : {std::vector<std::string>{"dump", "DATA/PEOPLE", "--tag", "ID"},
                                               std::vector<std::string>{"seek", "DATA/PEOPLE", "ID", "2"}}) {
    SCOPED_TRACE(args[0]);
    const Result missing = run(args);
    EXPECT_EQ(2, missing.status) << missing.err;
    EXPECT_EQ("tablekit " + args[0] +
                  ": DATA/PEOPLE.MDX: MISSING (the header of DATA/PEOPLE.DBF names it as the table's production "
                  "index)\n",
              missing.err);
  }
}

// An index file that remitex makes (makeIndexFile) is no production index;
// seek and dump --tag use it all the same.
TEST_F(ReindexTest, SeekAndDumpUseTheIndexFileNamedLikeTheTable) {
  // LEVEL_5 gets two numeric fields and four records whose L4_PTR values are 12, 7, 12 and 3.
  // These give the tag a repeated key (12) and an order that differs from record order.
  writeFile(dir_ / "level.layout", "[LEVEL_5]\nL5_REC N 9 0\nL4_PTR N 9 0\n");
  ASSERT_EQ(0, run({"create", "level.layout", "DATA"}).status);
  const long parents[] = {12, 7, 12, 3};
  for (long r = 1; r <= 4; ++r) {
    append("LEVEL_5", {{"L5_REC", std::to_string(r)}, {"L4_PTR", std::to_string(parents[r - 1])}});
  }
  // The index file gets one tag, LEVEL_5, keyed on L4_PTR. Renaming it to lower case checks that
  // the file is found whatever the case of its letters.
  makeIndexFile("LEVEL_5", "LEVEL_5", "LEVEL_5", "L4_PTR");
  fs::rename(dir_ / "DATA/LEVEL_5.MDX", dir_ / "DATA/level_5.mdx");  // found in any case
  ASSERT_EQ('\0', readFile(dir_ / "DATA/level_5.mdx")[24]);
  ASSERT_EQ('\0', readFile(dir_ / "DATA/LEVEL_5.DBF")[28]);

  const Result seek = run({"seek", "DATA/LEVEL_5", "LEVEL_5", "12"});
  EXPECT_EQ(0, seek.status) << seek.err;
  // Key 12 matches records 1 and 3, printed in the tag's order.
  EXPECT_EQ("_recno,_deleted,L5_REC,L4_PTR\n1,0,1,12\n3,0,3,12\n", seek.out);
  const Result dump = run({"dump", "DATA/LEVEL_5", "--tag", "level_5"});
  EXPECT_EQ(0, dump.status) << dump.err;
  // dump --tag walks every record by ascending L4_PTR: record 4 (3), record 2 (7), then records 1
  // and 3 (12). The tag name is given in lower case.
  EXPECT_EQ("# LEVEL_5 DATA/LEVEL_5.DBF\n_recno,_deleted,L5_REC,L4_PTR\n4,0,4,3\n2,0,2,7\n1,0,1,12\n3,0,3,12\n\n",
            dump.out);
  const Result info = run({"info", "DATA/LEVEL_5"});
  EXPECT_EQ(0, info.status) << info.err;
  // info reports the index file under the name it has on disk, lower case included.
  EXPECT_NE(std::string::npos, info.out.find("  index          DATA/level_5.mdx\n")) << info.out;
  EXPECT_NE(std::string::npos, info.out.find("       1  LEVEL_5     N             12         4  no      no          "
                                             "L4_PTR\n"));
  const Result unknown = run({"seek", "DATA/LEVEL_5", "PARENT", "12"});
  EXPECT_EQ(1, unknown.status);
  // The unknown-tag message names the index file as found on disk and lists its only tag.
  EXPECT_EQ("tablekit seek: DATA/LEVEL_5.DBF: no tag 'PARENT' in DATA/level_5.mdx (its tags: LEVEL_5)\n", unknown.err);

  // A table with a production index finds the tags of another file of its
  // name too.
  makeIndexFile("PEOPLE", "OTHER", "BYPAID", "IIF(PAID, 'Y', 'N')");
  // people.mdx sits beside the production PEOPLE.MDX under a different case of letters. It is
  // opened as well, so its BYPAID tag becomes searchable after reindex.
  fs::rename(dir_ / "DATA/OTHER.MDX", dir_ / "DATA/people.mdx");
  appendPeople();
  ASSERT_EQ(0, run({"reindex", "DATA/PEOPLE"}).status);
  const Result paid = run({"seek", "DATA/PEOPLE", "BYPAID", "N"});
  EXPECT_EQ(0, paid.status) << paid.err;
  EXPECT_EQ("_recno,_deleted,NAME,ID,PAID\n2,0,Jones,1,F\n", paid.out);
  const Result named = run({"seek", "DATA/PEOPLE", "NAME", "ADAMS"});
  // The production index's NAME tag still answers next to the extra file.
  EXPECT_EQ("_recno,_deleted,NAME,ID,PAID\n4,0,Adams,2,T\n", named.out);
}

}  // namespace
