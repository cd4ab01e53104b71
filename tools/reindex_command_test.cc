// tablekit reindex as its users run it: tags rebuilt after changes behind
// their back, an index file whose rebuild did not finish made again, and
// damaged indexes and tables with their status.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tablekit.h"
#include "testing/tablekit_tool_fixtures.h"

namespace {

using namespace tablekit::testing;

TEST_F(ReindexTest, RebuildsTagsChangedBehindTheirBack) {
  appendPeople();
  const Result before = run({"seek", "DATA/PEOPLE", "NAME", "SMITH"});
  EXPECT_EQ(0, before.status) << before.err;
  EXPECT_EQ("_recno,_deleted,NAME,ID,PAID\n", before.out);  // the tag does not know the records

  const Result rebuilt = run({"reindex", "DATA/PEOPLE"});
  EXPECT_EQ(0, rebuilt.status) << rebuilt.err;
  EXPECT_EQ("", rebuilt.err);
  // One key per name, upper-cased (unique); only the paid records in ID.
  EXPECT_EQ("DATA/PEOPLE.MDX: rebuilt: NAME 3 keys, ID 3 keys\n", rebuilt.out);
  const Result found = run({"seek", "DATA/PEOPLE", "NAME", "SMITH"});
  EXPECT_EQ(0, found.status) << found.err;
  EXPECT_EQ("_recno,_deleted,NAME,ID,PAID\n1,0,Smith,3,T\n", found.out);
  const Result byId = run({"dump", "DATA/PEOPLE", "--tag", "ID"});
  EXPECT_EQ(0, byId.status) << byId.err;
  EXPECT_NE(std::string::npos, byId.out.find("1,0,Smith,3,T\n3,0,SMITH,2,T\n4,0,Adams,2,T\n\n")) << byId.out;

  // A directory: every table, the one without an index said so.
  const Result all = run({"reindex", "DATA"});
  EXPECT_EQ(0, all.status) << all.err;
  EXPECT_EQ("DATA/CODES.DBF: no index file; nothing to do\nDATA/PEOPLE.MDX: rebuilt: NAME 3 keys, ID 3 keys\n",
            all.out);
}

// An index file whose rebuild did not finish does not open; reindex makes it
// again from the tag definitions it holds: the production index of PEOPLE,
// and an index file LEVEL_3.MDX that the table's header does not name, as
// remitex makes them.
TEST_F(ReindexTest, RecreatesAnIndexLeftUnfinished) {
  writeFile(dir_ / "level.layout", "[LEVEL_3]\nL3_REC N 9 0\nL2_PTR N 9 0\n");
  ASSERT_EQ(0, run({"create", "level.layout", "DATA"}).status);
  append("LEVEL_3", {{"L3_REC", "1"}, {"L2_PTR", "7"}});
  makeIndexFile("LEVEL_3", "LEVEL_3", "LEVEL_3", "L2_PTR");
  fs::rename(dir_ / "DATA/LEVEL_3.MDX", dir_ / "DATA/level_3.mdx");  // found in any case
  append("LEVEL_3", {{"L3_REC", "2"}, {"L2_PTR", "7"}});
  appendPeople();

  struct Case {
    const char *table, *index;
    char production;  // byte 24 of the index, byte 28 of the table
    const char *line;
  };
  const Case cases[] = {
      {"DATA/PEOPLE", "DATA/PEOPLE.MDX", 1,
       "DATA/PEOPLE.MDX: recreated (it did not open: a rebuild of it did not finish): NAME 3 keys, ID 3 keys\n"},
      {"DATA/LEVEL_3", "DATA/level_3.mdx", 0,
       "DATA/level_3.mdx: recreated (it did not open: a rebuild of it did not finish): LEVEL_3 2 keys\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.table);
    std::string mdx = readFile(dir_ / c.index);
    ASSERT_EQ(c.production, mdx[24]);
    zeroNextFreePage(mdx);
    writeFile(dir_ / c.index, mdx);
    const std::string dbf = readFile(dir_ / (std::string(c.table) + ".DBF"));

    const Result result = run({"reindex", c.table});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(c.line, result.out);
    const std::string made = readFile(dir_ / c.index);
    EXPECT_EQ(c.production, made[24]);
    EXPECT_NE(std::string(4, '\0'), made.substr(32, 4));
    EXPECT_EQ(dbf[28], readFile(dir_ / (std::string(c.table) + ".DBF"))[28]);

    // It opens again, with its tags as they were.
    const Result again = run({"reindex", c.table});
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_EQ(std::string(c.index) + ": rebuilt: " + (c.production ? "NAME 3 keys, ID 3 keys\n" : "LEVEL_3 2 keys\n"),
              again.out);
  }
  const Result info = run({"info", "DATA/PEOPLE"});
  EXPECT_NE(std::string::npos, info.out.find("         3  yes     no          UPPER(NAME)\n")) << info.out;
  EXPECT_NE(std::string::npos, info.out.find("         3  no      yes         ID\n          filter: PAID\n"));
  const Result found = run({"seek", "DATA/PEOPLE", "ID", "2"});
  EXPECT_EQ("_recno,_deleted,NAME,ID,PAID\n3,0,SMITH,2,T\n4,0,Adams,2,T\n", found.out);
}

TEST_F(ReindexTest, DamagedIndexesAndTablesHaveTheirStatus) {
  appendPeople();
  const std::string sound = readFile(dir_ / "DATA/PEOPLE.MDX");
  struct Case {
    const char *name;
    std::function<void(std::string &)> damage;
    int status;
    std::string out;  // the start of standard output
  };
  const Case cases[] = {
      // The key length in the tag header of NAME (page 4) no longer fits
      // its expression: the engine refuses the file, its tags still read.
      {"tag header", [](std::string &mdx) { mdx[4 * 512 + 12] = 3; }, 0,
       "DATA/PEOPLE.MDX: recreated (it did not open: Not a Correct Index File (error -310"},
      {"block size and tag table", [](std::string &mdx) { mdx[20] = mdx[22] = mdx[23] = 0; }, 3,
       "DATA/PEOPLE.MDX: DAMAGED: it did not open (Not a Correct Index File (error -310"},
      {"tag header outside the file", [](std::string &mdx) { zeroNextFreePage(mdx), mdx[512 + 32 + 1] = 0x7F; }, 3,
       "DATA/PEOPLE.MDX: DAMAGED: it did not open (a rebuild of it did not finish) and its tag definitions cannot "
       "be read: tag 1 (NAME): its header block at page 32516 is not in the file\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string mdx = sound;
    c.damage(mdx);
    writeFile(dir_ / "DATA/PEOPLE.MDX", mdx);
    const Result result = run({"reindex", "DATA/PEOPLE"});
    EXPECT_EQ(c.status, result.status) << result.err;
    EXPECT_EQ(0u, result.out.find(c.out)) << result.out;
    if (c.status == 0) {
      EXPECT_EQ(0, run({"info", "DATA/PEOPLE"}).status);
    } else {
      EXPECT_EQ(mdx, readFile(dir_ / "DATA/PEOPLE.MDX"));  // left as it was
    }
  }

  fs::remove(dir_ / "DATA/PEOPLE.MDX");
  const Result missing = run({"reindex", "DATA/PEOPLE"});
  EXPECT_EQ(2, missing.status);
  EXPECT_EQ("tablekit reindex: DATA/PEOPLE.MDX: MISSING (the header of DATA/PEOPLE.DBF names it as the table's "
            "production index)\n",
            missing.err);

  CODE4 c4;
  code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 1);
  c4setAutoOpen(&c4, 0);
  DATA4 *held = d4open(&c4, (dir_ / "DATA/PEOPLE").c_str());
  ASSERT_NE(nullptr, held);
  const Result inUse = run({"reindex", "DATA"});
  EXPECT_EQ(7, inUse.status);
  EXPECT_NE(std::string::npos, inUse.err.find("DATA/PEOPLE.DBF: cannot open: it is open in another program"))
      << inUse.err;
  EXPECT_EQ("DATA/CODES.DBF: no index file; nothing to do\n", inUse.out);
  d4close(held);
  code4initUndo(&c4);

  std::string dbf = readFile(dir_ / "DATA/CODES.DBF");
  dbf[4] = 9;  // the count disagrees with the length
  writeFile(dir_ / "DATA/CODES.DBF", dbf);
  const Result counted = run({"reindex", "DATA/CODES"});
  EXPECT_EQ(3, counted.status);
  EXPECT_NE(std::string::npos, counted.err.find("run 'tablekit repair --yes DATA/CODES.DBF' first")) << counted.err;
  EXPECT_EQ(dbf, readFile(dir_ / "DATA/CODES.DBF"));
}

}  // namespace
