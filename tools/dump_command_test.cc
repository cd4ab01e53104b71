// tablekit dump as its users run it: records as CSV and JSON, every table of
// a directory, the level tables along their links (--follow), and the order
// of an index tag (--tag).
#include <gtest/gtest.h>

#include <string>

#include "tablekit.h"
#include "testing/tablekit_tool_fixtures.h"

namespace {

using namespace tablekit::testing;

// Every test starts from a PEOPLE table with three records: one with every field set, a deleted
// one (the final true argument to append) and an empty one.
class DumpTest : public TablekitTest {
 protected:
  void SetUp() override {
    TablekitTest::SetUp();
    // A layout lists each table under "[NAME]", then one field per line as name, type, length and
    // decimals; dates, logicals and memos take no length here, and the JSON test expects 8, 1 and
    // 10 for them.
    create("[PEOPLE]\nNAME C 20\nAMOUNT N 10 2\nPAID_ON D\nPAID L\nNOTE M\n");
    append("PEOPLE", {{"NAME", "Smith, J"},
                      {"AMOUNT", "12.5"},
                      {"PAID_ON", "20240131"},
                      {"PAID", "T"},
                      {"NOTE", "first\nline \"two\""}});
    append("PEOPLE", {{"NAME", "Gone"}, {"AMOUNT", "-3"}, {"PAID", "F"}}, true);
    append("PEOPLE", {});
  }
};

// A value holding a comma, newline or quote is quoted with its quotes doubled, AMOUNT shows its
// two decimals (12.5 as 12.50), and an empty date, logical or memo is an empty column.
TEST_F(DumpTest, CsvShowsEveryRecordWithItsDeletedFlagAndMemo) {
  const Result dump = run({"dump", "DATA/PEOPLE.DBF"});
  EXPECT_EQ(0, dump.status) << dump.err;
  EXPECT_EQ("", dump.err);
  EXPECT_EQ(
      "# PEOPLE DATA/PEOPLE.DBF\n"
      "_recno,_deleted,NAME,AMOUNT,PAID_ON,PAID,NOTE\n"
      "1,0,\"Smith, J\",12.50,20240131,T,\"first\nline \"\"two\"\"\"\n"
      "2,1,Gone,-3.00,,F,\n"
      "3,0,,,,,\n"
      "\n",
      dump.out);
}

// The table is named without ".DBF" and is still found; blank number, date and logical values
// become null, while an empty character or memo field is "".
TEST_F(DumpTest, JsonTypesEveryValue) {
  const Result dump = run({"dump", "--json", "DATA/PEOPLE"});
  EXPECT_EQ(0, dump.status) << dump.err;
  EXPECT_EQ(
      "{\"table\": \"PEOPLE\", \"file\": \"DATA/PEOPLE.DBF\", \"count\": 3,\n"
      " \"fields\": [{\"name\": \"NAME\", \"type\": \"C\", \"length\": 20, \"decimals\": 0}, "
      "{\"name\": \"AMOUNT\", \"type\": \"N\", \"length\": 10, \"decimals\": 2}, "
      "{\"name\": \"PAID_ON\", \"type\": \"D\", \"length\": 8, \"decimals\": 0}, "
      "{\"name\": \"PAID\", \"type\": \"L\", \"length\": 1, \"decimals\": 0}, "
      "{\"name\": \"NOTE\", \"type\": \"M\", \"length\": 10, \"decimals\": 0}],\n"
      " \"records\": [\n"
      "  {\"_recno\": 1, \"_deleted\": false, \"NAME\": \"Smith, J\", \"AMOUNT\": 12.50, "
      "\"PAID_ON\": \"20240131\", \"PAID\": true, \"NOTE\": \"first\\nline \\\"two\\\"\"},\n"
      "  {\"_recno\": 2, \"_deleted\": true, \"NAME\": \"Gone\", \"AMOUNT\": -3.00, \"PAID_ON\": null, "
      "\"PAID\": false, \"NOTE\": \"\"},\n"
      "  {\"_recno\": 3, \"_deleted\": false, \"NAME\": \"\", \"AMOUNT\": null, \"PAID_ON\": null, "
      "\"PAID\": null, \"NOTE\": \"\"}\n"
      " ]}\n",
      dump.out);
}

// The test expects CODES before PEOPLE, each table's block ending with an empty line; in JSON the
// tables sit in one array, separated by "]},\n".
TEST_F(DumpTest, ADirectoryDumpsEveryTable) {
  writeFile(dir_ / "more.layout", "[CODES]\nCODE C 3\n");
  ASSERT_EQ(0, run({"create", "more.layout", "DATA"}).status);
  append("CODES", {{"CODE", "A1"}});
  const Result csv = run({"dump", "DATA"});
  EXPECT_EQ(0, csv.status) << csv.err;
  EXPECT_EQ(0u, csv.out.find("# CODES DATA/CODES.DBF\n_recno,_deleted,CODE\n1,0,A1\n\n# PEOPLE DATA/PEOPLE.DBF\n"));
  const Result json = run({"dump", "DATA", "--json"});
  EXPECT_EQ(0, json.status) << json.err;
  EXPECT_EQ(0u, json.out.find("{\"tables\": [\n  {\"table\": \"CODES\""));
  EXPECT_NE(std::string::npos, json.out.find("]},\n  {\"table\": \"PEOPLE\""));
  EXPECT_EQ("\n]}\n", json.out.substr(json.out.size() - 4));
}

// A level set: two claims under one header number, a service line under the
// second, details at levels 2, 4 and 5, and one detail whose claim is gone.
class FollowTest : public TablekitTest {
 protected:
  // Worked links: detail #2 (LEVEL 2, REC_PTR 1) goes under LEVEL_2 #1, detail #1 under LEVEL_4
  // #1, detail #3 under LEVEL_5 #1, and LEVEL_5 #1 (L4_PTR 2) under claim #2; detail #4 points at
  // a LEVEL_4 record 9 that does not exist.
  void SetUp() override {
    TablekitTest::SetUp();
    create(
        "[LEVEL_1]\nL1_REC N 9 0\nISA06 C 15\n"
        "[LEVEL_2]\nL2_REC N 9 0\nL1_PTR N 9 0\n"
        "[LEVEL_3]\nL3_REC N 9 0\nL2_PTR N 9 0\n"
        "[LEVEL_4]\nL4_REC N 9 0\nL3_PTR N 9 0\nCLP01 C 20\n"
        "[LEVEL_5]\nL5_REC N 9 0\nL4_PTR N 9 0\nSVC01 C 20\n"
        "[LEVEL_6]\nLEVEL N 1 0\nREC_PTR N 9 0\nRECORD C 3\nCODE C 5\n");
    append("LEVEL_1", {{"L1_REC", "1"}, {"ISA06", "SENDER"}});
    append("LEVEL_2", {{"L2_REC", "1"}, {"L1_PTR", "1"}});
    append("LEVEL_3", {{"L3_REC", "1"}, {"L2_PTR", "1"}});
    append("LEVEL_4", {{"L4_REC", "1"}, {"L3_PTR", "1"}, {"CLP01", "CLAIM1"}});
    append("LEVEL_4", {{"L4_REC", "2"}, {"L3_PTR", "1"}, {"CLP01", "CLAIM 2"}});
    append("LEVEL_5", {{"L5_REC", "1"}, {"L4_PTR", "2"}, {"SVC01", "HC:99213"}});
    append("LEVEL_6", {{"LEVEL", "4"}, {"REC_PTR", "1"}, {"RECORD", "CAS"}, {"CODE", "45"}});
    append("LEVEL_6", {{"LEVEL", "2"}, {"REC_PTR", "1"}, {"RECORD", "PLB"}, {"CODE", "WO"}});
    append("LEVEL_6", {{"LEVEL", "5"}, {"REC_PTR", "1"}, {"RECORD", "REF"}, {"CODE", "6R"}});
    append("LEVEL_6", {{"LEVEL", "4"}, {"REC_PTR", "9"}, {"RECORD", "CAS"}, {"CODE", "97"}});
  }
};

// The outline indents two spaces per depth, lists detail #2 before LEVEL_3 #1 because details come
// first, and quotes a value with a blank ("CLAIM 2").
TEST_F(FollowTest, OutlineNestsChildrenUnderTheirParents) {
  const Result dump = run({"dump", "DATA", "--follow"});
  EXPECT_EQ(0, dump.status) << dump.err;
  EXPECT_EQ(
      "LEVEL_1 #1: L1_REC=1 ISA06=SENDER\n"
      "  LEVEL_2 #1: L2_REC=1 L1_PTR=1\n"
      "    LEVEL_6 #2: LEVEL=2 REC_PTR=1 RECORD=PLB CODE=WO\n"
      "    LEVEL_3 #1: L3_REC=1 L2_PTR=1\n"
      "      LEVEL_4 #1: L4_REC=1 L3_PTR=1 CLP01=CLAIM1\n"
      "        LEVEL_6 #1: LEVEL=4 REC_PTR=1 RECORD=CAS CODE=45\n"
      "      LEVEL_4 #2: L4_REC=2 L3_PTR=1 CLP01=\"CLAIM 2\"\n"
      "        LEVEL_5 #1: L5_REC=1 L4_PTR=2 SVC01=HC:99213\n"
      "          LEVEL_6 #3: LEVEL=5 REC_PTR=1 RECORD=REF CODE=6R\n"
      "unlinked records (their parent is not in the set):\n"
      "  LEVEL_6 #4: LEVEL=4 REC_PTR=9 RECORD=CAS CODE=97\n",
      dump.out);
}

// LEVEL_5 #1 is at depth 5 in JSON, so its detail is indented 12 spaces and its "_children" list
// closes after 10.
TEST_F(FollowTest, JsonNestsChildrenUnderTheirParents) {
  const Result dump = run({"dump", "DATA", "--follow", "--json"});
  EXPECT_EQ(0, dump.status) << dump.err;
  const std::string l5 =
      "{\"_table\": \"LEVEL_5\", \"_recno\": 1, \"_deleted\": false, \"L5_REC\": 1, \"L4_PTR\": 2, "
      "\"SVC01\": \"HC:99213\", \"_children\": [\n"
      "            {\"_table\": \"LEVEL_6\", \"_recno\": 3, \"_deleted\": false, \"LEVEL\": 5, \"REC_PTR\": 1, "
      "\"RECORD\": \"REF\", \"CODE\": \"6R\"}\n"
      "          ]}";
  EXPECT_NE(std::string::npos, dump.out.find(l5)) << dump.out;
  EXPECT_EQ(0u, dump.out.find("{\"records\": [\n  {\"_table\": \"LEVEL_1\", \"_recno\": 1,"));
  EXPECT_NE(
      std::string::npos,
      dump.out.find("\"unlinked\": [\n  {\"_table\": \"LEVEL_6\", \"_recno\": 4, \"_deleted\": false, \"LEVEL\": 4, "
                    "\"REC_PTR\": 9, \"RECORD\": \"CAS\", \"CODE\": \"97\"}\n]}\n"));
}

// Recreates LEVEL_3 without L2_PTR (--force replaces the existing table); L3_REC is still there,
// so the parent link is the field named, with exit status 3.
TEST_F(FollowTest, AMissingLinkFieldIsNamed) {
  writeFile(dir_ / "l3.layout", "[LEVEL_3]\nL3_REC N 9 0\n");
  ASSERT_EQ(0, run({"create", "l3.layout", "DATA", "--force"}).status);
  const Result dump = run({"dump", "DATA", "--follow"});
  EXPECT_EQ(3, dump.status);
  EXPECT_EQ("tablekit dump: DATA/LEVEL_3.DBF has no field L2_PTR: its links cannot be followed\n", dump.err);
}

TEST_F(TagTest, DumpWalksATagInItsOrder) {
  struct Case {
    const char *tag;
    std::string records;
  };
  const Case cases[] = {
      {"NAME", std::string(kAdams) + kJones + kSmith + kSmithers},
      {"id", std::string(kSmith) + kSmithers + kAdams + kJones},  // descending
      {"BORN", std::string(kAdams) + kJones + kSmith + kSmithers},
  };
  // SCOPED_TRACE labels each failure with the tag being walked.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tag);
    const Result dump = run({"dump", "DATA/PEOPLE", "--tag", c.tag});
    EXPECT_EQ(0, dump.status) << dump.err;
    EXPECT_EQ("", dump.err);
    EXPECT_EQ(std::string("# PEOPLE DATA/PEOPLE.DBF\n") + kPeopleHeader + c.records + "\n", dump.out);
  }
  const Result json = run({"dump", "DATA/PEOPLE", "--json", "--tag", "ID"});
  EXPECT_EQ(0, json.status) << json.err;
  const size_t one = json.out.find("{\"_recno\": 1,"), three = json.out.find("{\"_recno\": 3,"),
               four = json.out.find("{\"_recno\": 4,"), two = json.out.find("{\"_recno\": 2,");
  ASSERT_NE(std::string::npos, two) << json.out;
  EXPECT_LT(one, three);
  EXPECT_LT(three, four);
  EXPECT_LT(four, two);
  // The last record's brace, then dumpJson's "\n ]}", then dumpFlat's newline for a single table.
  EXPECT_EQ("}\n ]}\n", json.out.substr(json.out.size() - 6));
}

}  // namespace
