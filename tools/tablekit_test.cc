// The tablekit program as its users run it, across its commands: bad command
// lines refused with their status, the help of every command, and a missing
// or damaged memo file named by every command.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tablekit.h"
#include "testing/tablekit_tool_fixtures.h"

namespace {

using namespace tablekit::testing;

TEST_F(TablekitTest, BadArgumentsAreRefusedWithTheirStatus) {
  // The layout file exists so that the create cases using it fail on their arguments, in contrast
  // to missing.layout, which fails with status 2.
  writeFile(dir_ / "set.layout", "[T]\nA C 1\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *error;  // all of standard error, or a part of it when it ends in "..."
  };
  // Command-line mistakes give status 1; paths that do not exist, or a directory holding no table,
  // give status 2.
  const Case cases[] = {
      {{}, 1, "usage: tablekit COMMAND [ARGUMENTS]\n..."},
      {{"frobnicate"}, 1, "tablekit: unknown command 'frobnicate' (see 'tablekit --help')\n"},
      {{"info"}, 1, "tablekit info: expected a table or a directory (see 'tablekit info --help')\n"},
      {{"info", "--verbose", "X"}, 1, "tablekit info: unknown option '--verbose' (see 'tablekit info --help')\n"},
      {{"create", "set.layout"},
       1,
       "tablekit create: expected a layout file and a directory (see 'tablekit create --help')\n"},
      {{"create", "set.layout", "D", "--table"}, 1, "tablekit create: option --table needs a value\n"},
      {{"dump", "A", "B"}, 1, "tablekit dump: expected one table or directory (see 'tablekit dump --help')\n"},
      {{"repair"}, 1, "tablekit repair: expected a table or a directory (see 'tablekit repair --help')\n"},
      {{"create", "missing.layout", "D"}, 2, "tablekit create: missing.layout: cannot read the layout file\n"},
      {{"info", "NOPE.DBF"}, 2, "tablekit info: NOPE.DBF: no such table or directory\n"},
      {{"dump", "NOPE"}, 2, "tablekit dump: NOPE: no such table or directory\n"},
      {{"repair", "--yes", "NOPE"}, 2, "tablekit repair: NOPE: no such table or directory\n"},
      {{"info", "."}, 2, "tablekit info: .: no table (.DBF file) in this directory\n"},
      {{"reindex"}, 1, "tablekit reindex: expected a table or a directory (see 'tablekit reindex --help')\n"},
      {{"reindex", "NOPE"}, 2, "tablekit reindex: NOPE: no such table or directory\n"},
      {{"check"}, 1, "tablekit check: expected a table or a directory (see 'tablekit check --help')\n"},
      {{"check", "--fix", "X"}, 1, "tablekit check: unknown option '--fix' (see 'tablekit check --help')\n"},
      {{"check", "NOPE"}, 2, "tablekit check: NOPE: no such table or directory\n"},
  };
  for (const Case &c : cases) {
    std::string name;
    // Joins the arguments into the trace label; for example, {"info", "NOPE.DBF"} becomes "info
    // NOPE.DBF ".
    for (const std::string &arg : c.args) name += arg + " ";
    SCOPED_TRACE(name);
    const Result result = run(c.args);
    EXPECT_EQ(c.status, result.status);
    const std::string expected(c.error);
    // A trailing "..." turns the check into a prefix match, where find must return 0. The
    // no-argument case therefore checks only the help's first line. A bare "..." is compared
    // exactly, because of the size test.
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(0u, result.err.find(expected.substr(0, expected.size() - 3))) << result.err;
    } else {
      EXPECT_EQ(expected, result.err);
    }
  }
}

TEST_F(TablekitTest, EveryCommandHasHelp) {
  // Each command's own --help must exit with 0, start standard output with "usage: tablekit" and
  // the command's name, and list its exit statuses.
  for (const char *command : {"create", "info", "dump", "repair", "eval", "seek", "reindex", "check"}) {
    SCOPED_TRACE(command);
    const Result help = run({command, "--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find(std::string("usage: tablekit ") + command));
    EXPECT_NE(std::string::npos, help.out.find("Exit status:"));
  }
  // The top-level help is checked for the status-7 line, which comes from kHelp.
  const Result help = run({"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("  7  a table is open in another program"));
}

// Every command names a memo file that is missing or whose header is
// damaged, with status 2 or 3, and changes nothing in it.
TEST_F(MemoTest, AMissingOrDamagedMemoFileIsNamedByEveryCommand) {
  struct Case {
    const char *name;
    std::function<void(std::string &)> damage;  // null: the file is deleted
    int status;
    std::string finding;
  };
  // Each damage is applied to a fresh copy of dbt_. finding is the exact text that must follow
  // "tablekit <command>: " on standard error.
  const Case cases[] = {
      {"block size 0", [](std::string &b) { b[20] = b[21] = 0; }, 3, "DATA/PEOPLE.DBT: DAMAGED: its block size is 0"},
      {"block size 256", [](std::string &b) { b[20] = 0, b[21] = 1; }, 3,
       "DATA/PEOPLE.DBT: DAMAGED: its block size 256 is not a multiple of 512"},
      {"first free block beyond the end", [](std::string &b) { putU32(b, 0, 9); }, 3,
       "DATA/PEOPLE.DBT: DAMAGED: its first free block 9 lies beyond the end of the file (5 blocks)"},
      {"cut short", [](std::string &b) { b.resize(1100); }, 3,
       "DATA/PEOPLE.DBT: DAMAGED: its first free block 5 lies beyond the end of the file (3 blocks)"},
      {"missing", nullptr, 2,
       "DATA/PEOPLE.DBT: MISSING (the header of DATA/PEOPLE.DBF says the table has a memo file)"},
  };
  // Every command is covered once, and dump also on the directory, so a memo fault must be found
  // whether the table is named or reached through its directory.
  const std::vector<std::vector<std::string>> commands = {
      {"check", "DATA/PEOPLE"},         {"info", "DATA/PEOPLE"},          {"dump", "DATA/PEOPLE"},
      {"dump", "DATA", "--json"},       {"repair", "--yes", "DATA/PEOPLE"}, {"reindex", "DATA/PEOPLE"},
      {"seek", "DATA/PEOPLE", "NAME", "a"}, {"eval", "DATA/PEOPLE", "NAME"},
  };
  for (const Case &c : cases) {
    std::string bytes = dbt_;
    if (c.damage) {
      c.damage(bytes);
      writeFile(dir_ / "DATA/PEOPLE.DBT", bytes);
    } else {
      fs::remove(dir_ / "DATA/PEOPLE.DBT");
    }
    // Taken after the damage, so the check below proves that no command, repair and reindex
    // included, writes the index file when the memo is bad.
    const std::string mdx = readFile(dir_ / "DATA/PEOPLE.MDX");
    for (const std::vector<std::string> &args : commands) {
      SCOPED_TRACE(std::string(c.name) + ": " + args[0] + " " + args.back());
      const Result result = run(args);
      EXPECT_EQ(c.status, result.status) << result.err;
      EXPECT_EQ(0u, result.err.find("tablekit " + args[0] + ": " + c.finding)) << result.err;
      // The memo must be blamed, never the data file.
      EXPECT_EQ(std::string::npos, result.err.find("PEOPLE.DBF: cannot open")) << result.err;
      // The memo must be left byte for byte as damaged; in the deleted case it must still read as
      // empty, meaning no command made it again.
      EXPECT_EQ(c.damage ? bytes : "", readFile(dir_ / "DATA/PEOPLE.DBT"));
      EXPECT_EQ(mdx, readFile(dir_ / "DATA/PEOPLE.MDX"));
    }
    const Result check = run({"check", "DATA/PEOPLE"});
    // check reports the data file as sound, gives the memo's finding as a line of its own, and
    // skips the index because the table cannot open.
    EXPECT_EQ("DATA/PEOPLE.DBF: ok\n" + c.finding +
                  "\nDATA/PEOPLE.MDX: NOT CHECKED (the table does not open without its memo file)\n",
              check.out);
    const Result info = run({"info", "DATA/PEOPLE"});
    EXPECT_NE(std::string::npos, info.out.find("  memo file      " + c.finding + "\n")) << info.out;
    writeFile(dir_ / "DATA/PEOPLE.DBT", dbt_);
  }
  // With the intact memo back, the table checks clean, which shows the cases left nothing else
  // changed.
  EXPECT_EQ(0, run({"check", "DATA/PEOPLE"}).status);
}

}  // namespace
