// tablekit create as its users run it: tables made from a layout, replaced
// only with --force, one table of a set, the tags of a layout, and layouts
// refused with their line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tablekit.h"
#include "testing/tablekit_tool_fixtures.h"

namespace {

using namespace tablekit::testing;

TEST_F(TablekitTest, CreateReplacesTablesOnlyWithForce) {
  create("[T]\nA C 1\n");
  append("T", {{"A", "x"}});
  const std::string before = readFile(dir_ / "DATA/T.DBF");

  const Result refused = run({"create", "set.layout", "DATA"});
  EXPECT_EQ(5, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("DATA/T.DBF exists"));
  EXPECT_NE(std::string::npos, refused.err.find("tables exist already; nothing was made (--force replaces them)"));
  EXPECT_EQ(before, readFile(dir_ / "DATA/T.DBF"));

  const Result forced = run({"create", "set.layout", "DATA", "--force"});
  EXPECT_EQ(0, forced.status) << forced.err;
  EXPECT_EQ(32u + 33 + 1, readFile(dir_ / "DATA/T.DBF").size());  // empty again
}

TEST_F(TablekitTest, CreateOfOneTableLeavesTheOthers) {
  writeFile(dir_ / "set.layout", "[A]\nX C 1\n[B]\nY C 1\n");
  const Result made = run({"create", "set.layout", "DATA", "--table", "b"});
  EXPECT_EQ(0, made.status) << made.err;
  EXPECT_TRUE(fs::exists(dir_ / "DATA/B.DBF"));
  EXPECT_FALSE(fs::exists(dir_ / "DATA/A.DBF"));
  const Result unknown = run({"create", "set.layout", "DATA", "--table", "C"});
  EXPECT_EQ(1, unknown.status);
  EXPECT_EQ("tablekit create: the layout has no table C\n", unknown.err);
}

TEST_F(TablekitTest, BadLayoutsMakeNothing) {
  struct Case {
    const char *name;
    const char *layout;
    const char *error;  // the first line on standard error
  };
  const Case cases[] = {
      {"unknown type", "[T]\nA C 1\nB X 3\n", "set.layout:3: field B: unknown type 'X' (use C, N, F, D, L or M)"},
      {"missing length", "[T]\nNAME C\n", "set.layout:2: field NAME (C) needs a length"},
      {"field outside a table", "NAME C 5\n", "set.layout:1: field line before the first [NAME] table header"},
      {"decimals too many", "[T]\nAMT N 5 4\n", "set.layout:2: field AMT (N): 4 decimals need a length of at least 6"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_ / "set.layout", c.layout);
    const Result result = run({"create", "set.layout", "DATA"});
    EXPECT_EQ(4, result.status);
    EXPECT_EQ(std::string(c.error) + "\ntablekit create: the layout has errors; nothing was made\n", result.err);
    EXPECT_FALSE(fs::exists(dir_ / "DATA"));
  }
}

TEST_F(ReindexTest, CreateMakesTheTagsOfTheLayout) {
  EXPECT_EQ('\x01', readFile(dir_ / "DATA/PEOPLE.DBF")[28]);  // the header names its production index
  EXPECT_EQ('\x00', readFile(dir_ / "DATA/CODES.DBF")[28]);
  EXPECT_FALSE(fs::exists(dir_ / "DATA/CODES.MDX"));
  const Result info = run({"info", "DATA/PEOPLE"});
  EXPECT_EQ(0, info.status) << info.err;
  EXPECT_NE(std::string::npos, info.out.find("       1  NAME        C             10         0  yes     no          "
                                             "UPPER(NAME)\n"))
      << info.out;
  EXPECT_NE(std::string::npos,
            info.out.find("       2  ID          N             12         0  no      yes         ID\n"
                          "          filter: PAID\n"));

  // Quoted expressions keep their blanks, quotes and '#'.
  writeFile(dir_ / "more.layout",
            "[MORE]\nCODE C 4\nTAG ODD \"CODE + '# x' + \"\"B\"\"\" UNIQUE=-340 # comment\n");
  const Result made = run({"create", "more.layout", "DATA"});
  EXPECT_EQ(0, made.status) << made.err;
  EXPECT_EQ("made DATA/MORE.DBF: 1 fields, record width 5; production index with tags ODD\n", made.out);
  const Result more = run({"info", "DATA/MORE"});
  EXPECT_NE(std::string::npos, more.out.find("         8         0  yes     no          CODE + '# x' + \"B\"\n"))
      << more.out;
}

// The form of tag lines is checked by the layout parser (layout_test.cc);
// what their expressions mean, by making each tag on an empty table first.
TEST_F(ReindexTest, BadTagLinesAreRefusedWithTheirLine) {
  struct Case {
    const char *name;
    const char *tagLine;  // the third line of a table of NAME C 10 and PAID L
    const char *error;    // the start of the first line on standard error
  };
  const Case cases[] = {
      {"unclosed quote", "TAG BYNAME \"UPPER(NAME)", "set.layout:4: tag BYNAME: a quote is not closed"},
      {"unknown field", "TAG BYNAME NOSUCH", "set.layout:4: tag BYNAME: Unrecognized Field Name (error -210"},
      {"logical key", "TAG BYPAID PAID", "set.layout:4: tag BYPAID: Tag Information Invalid (error -350"},
      {"filter not logical", "TAG BYNAME NAME FILTER NAME",
       "set.layout:4: tag BYNAME: Tag Information Invalid (error -350"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_ / "set.layout", std::string("[T]\nNAME C 10\nPAID L\n") + c.tagLine + "\n[U]\nX C 1\n");
    const Result result = run({"create", "set.layout", "NEW"});
    EXPECT_EQ(4, result.status);
    EXPECT_EQ(0u, result.err.find(c.error)) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("tablekit create: the layout has errors; nothing was made\n"));
    EXPECT_FALSE(fs::exists(dir_ / "NEW"));
  }
}

}  // namespace
