// tablekit check as its users run it: each file of a table named before and
// after repair and reindex, every memo and the free chain of a memo file
// walked, and the free blocks the engine leaves found sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tablekit.h"
#include "testing/tablekit_tool_fixtures.h"

namespace {

using namespace tablekit::testing;

// What a support person sees before and after repair and reindex.
TEST_F(ReindexTest, CheckNamesEachFileBeforeAndAfterRepairAndReindex) {
  // The index no longer matches the records, so checking the directory shows each table's line in
  // turn, sets status 3 for the damaged index, and puts only that index's line on standard error,
  // prefixed with the command.
  appendPeople();  // behind the index's back
  const Result behind = run({"check", "DATA"});
  EXPECT_EQ(3, behind.status);
  EXPECT_EQ("DATA/CODES.DBF: ok\nDATA/PEOPLE.DBF: ok\n"
            "DATA/PEOPLE.MDX: DAMAGED: expected record is missing (error -310)\n",
            behind.out);
  EXPECT_EQ("tablekit check: DATA/PEOPLE.MDX: DAMAGED: expected record is missing (error -310)\n", behind.err);

  ASSERT_EQ(0, run({"reindex", "DATA/PEOPLE"}).status);
  // The rebuilt index's bytes are kept so the check that follows can be shown to write nothing to
  // it.
  const std::string sound = readFile(dir_ / "DATA/PEOPLE.MDX");
  // A table named without its extension and a .DBF path both work, and the lines come out in the
  // order the operands were given.
  const Result rebuilt = run({"check", "DATA/PEOPLE", "DATA/CODES.DBF"});
  EXPECT_EQ(0, rebuilt.status) << rebuilt.err;
  EXPECT_EQ("DATA/PEOPLE.DBF: ok\nDATA/PEOPLE.MDX: ok\nDATA/CODES.DBF: ok\n", rebuilt.out);
  EXPECT_EQ("", rebuilt.err);
  EXPECT_EQ(sound, readFile(dir_ / "DATA/PEOPLE.MDX"));  // nothing changed

  // A crash cut the last record short and left the count too high.
  std::string dbf = readFile(dir_ / "DATA/PEOPLE.DBF");
  // The DBF header keeps its length as a little-endian 16-bit value at bytes 8 and 9; only byte 10
  // of the record width is read.
  const size_t headerLen = static_cast<unsigned char>(dbf[8]) | static_cast<unsigned char>(dbf[9]) << 8;
  const size_t width = static_cast<unsigned char>(dbf[10]);
  // Only the low byte of the record count at byte 4 is set; the count's other three bytes stay as
  // they were.
  dbf[4] = 6;
  // Three whole records plus 5 bytes of a fourth are left, with no end-of-file byte, which is what
  // the expected message counts.
  dbf.resize(headerLen + 3 * width + 5);
  writeFile(dir_ / "DATA/PEOPLE.DBF", dbf);
  const Result crashed = run({"check", "DATA/PEOPLE"});
  // A damaged data file keeps the index from being opened, so its line is NOT CHECKED and adds
  // nothing to the status.
  EXPECT_EQ(3, crashed.status);
  EXPECT_EQ("DATA/PEOPLE.DBF: DAMAGED: the header counts 6 records; the file holds 3 whole records and 5 bytes of an "
            "incomplete one ('tablekit repair --yes DATA/PEOPLE.DBF' mends the count)\n"
            "DATA/PEOPLE.MDX: NOT CHECKED (the table is damaged)\n",
            crashed.out);
  ASSERT_EQ(0, run({"repair", "--yes", "DATA/PEOPLE"}).status);
  const Result repaired = run({"check", "DATA/PEOPLE"});
  // Repair mends only the count, so the index still names records that are gone and check still
  // finds it damaged.
  EXPECT_EQ(3, repaired.status);
  EXPECT_EQ("DATA/PEOPLE.DBF: ok\nDATA/PEOPLE.MDX: DAMAGED: incorrect record number in tag (error -310)\n",
            repaired.out);
  ASSERT_EQ(0, run({"reindex", "DATA/PEOPLE"}).status);
  EXPECT_EQ(0, run({"check", "DATA/PEOPLE"}).status);

  // Each case damages the sound index, then gives the status check must return and the line it
  // must print for the index file.
  struct Case {
    const char *name;
    std::function<void()> damage;
    int status;
    std::string mdxLine;
  };
  const std::string mdx = readFile(dir_ / "DATA/PEOPLE.MDX");
  const Case cases[] = {
      {"a rebuild that did not finish",
       [&] {
         std::string bytes = mdx;
         zeroNextFreePage(bytes);
         writeFile(dir_ / "DATA/PEOPLE.MDX", bytes);
       },
       3, "DATA/PEOPLE.MDX: DAMAGED: it does not open: a rebuild of it did not finish (error -310)"},
      {"a block neither used nor free",
       [&] { writeFile(dir_ / "DATA/PEOPLE.MDX", mdx + std::string(1024, '\0')); }, 3,
       "DATA/PEOPLE.MDX: DAMAGED: lost block in index file (error -310)"},
      {"the production index gone", [&] { fs::remove(dir_ / "DATA/PEOPLE.MDX"); }, 2,
       "DATA/PEOPLE.MDX: MISSING (the header of DATA/PEOPLE.DBF names it as the table's production index)"},
  };
  // The table's own line stays ok, and the index line goes to both streams; the sound index is
  // written back after every case.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    const Result result = run({"check", "DATA/PEOPLE"});
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ("DATA/PEOPLE.DBF: ok\n" + c.mdxLine + "\n", result.out);
    EXPECT_EQ("tablekit check: " + c.mdxLine + "\n", result.err);
    writeFile(dir_ / "DATA/PEOPLE.MDX", mdx);
  }

  CODE4 c4;
  code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 1);
  c4setAutoOpen(&c4, 0);
  // A second context in this process keeps the table open. The check then exits 7, and only the
  // start of its output is compared.
  DATA4 *held = d4open(&c4, (dir_ / "DATA/PEOPLE").c_str());
  ASSERT_NE(nullptr, held);
  const Result inUse = run({"check", "DATA"});
  EXPECT_EQ(7, inUse.status);
  EXPECT_EQ(0u, inUse.out.find("DATA/CODES.DBF: ok\nDATA/PEOPLE.DBF: IN USE: cannot open: it is open in another "
                               "program"))
      << inUse.out;
  d4close(held);
  code4initUndo(&c4);
}

// check walks every memo the records name and the chain of free blocks.
// A memo the engine cannot read stops dump, eval and seek with what is wrong
// with it; one it reads (a memo named twice) is for check to find.
TEST_F(MemoTest, CheckWalksEveryMemoAndTheFreeChain) {
  struct Case {
    const char *name;
    std::function<void(std::string &)> damage;  // of the memo file
    // block4 is written as text into record 4's memo field, naming a block of the memo file; the
    // default is restored to "4" after each case.
    const char *block4;                         // record 4's memo field, or null
    std::string finding;
    std::string dumpError;  // empty: dump reads every memo
  };
  // The length field sits 4 bytes into memo block 1 and counts the memo's 8-byte header, so
  // 0x7FFFFFFF (2147483647) is reported as 2147483639 bytes.
  const Case cases[] = {
      {"a length no memo can have", [](std::string &b) { putU32(b, 512 + 4, 0x7FFFFFFF); }, nullptr,
       "the memo of record 1 (NOTE) at block 1 holds 2147483639 bytes, reaching beyond the end of the file (5 "
       "blocks)",
       "DATA/PEOPLE.DBT: the memo of record 1 (NOTE) cannot be read: the memo at block 1 holds 2147483639 bytes, "
       "reaching beyond the end of the file (5 blocks)"},
      {"a length below the memo's header", [](std::string &b) { putU32(b, 512 + 4, 3); }, nullptr,
       "the memo of record 1 (NOTE) at block 1 has an impossible length field 3",
       "DATA/PEOPLE.DBT: the memo of record 1 (NOTE) cannot be read: the memo at block 1 has an impossible length "
       "field 3"},
      {"a block beyond the end", nullptr, "99", "record 4 (NOTE) names memo block 99, beyond the end of the file (5 "
       "blocks)",
       "DATA/PEOPLE.DBT: the memo of record 4 (NOTE) cannot be read: the memo field names memo block 99, beyond the "
       "end of the file (5 blocks)"},
      {"one memo named twice", nullptr, "1", "the memo at block 1 is named by record 1 (NOTE) and by record 4 (NOTE)",
       ""},
      {"a memo inside another", nullptr, "3",
       "block 3 is in the memo of record 2 (NOTE) at block 2 and in the memo of record 4 (NOTE) at block 3", ""},
      {"a free run over a memo",
       [](std::string &b) { putU32(b, 0, 4), putU32(b, 4 * 512, 5), putU32(b, 4 * 512 + 4, 1); }, nullptr,
       "block 4 is in the free run at block 4 and in the memo of record 4 (NOTE) at block 4", ""},
      {"a free run beyond the end",
       [](std::string &b) { putU32(b, 0, 4), putU32(b, 4 * 512, 5), putU32(b, 4 * 512 + 4, 9); }, nullptr,
       "the free run at block 4 has 9 blocks, reaching beyond the end of the file (5 blocks)", ""},
      {"a free chain that runs back",
       [](std::string &b) { putU32(b, 0, 4), putU32(b, 4 * 512, 2), putU32(b, 4 * 512 + 4, 1); }, nullptr,
       "the free run at block 4 points back to block 2", ""},
  };
  // Check and info report the same finding; repair, which also exits 3, and dump leave both files
  // exactly as they were. Only a memo the engine cannot read makes dump fail.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = dbt_;
    if (c.damage) c.damage(bytes);
    writeFile(dir_ / "DATA/PEOPLE.DBT", bytes);
    if (c.block4) nameBlock(4, c.block4);
    const std::string dbf = readFile(dir_ / "DATA/PEOPLE.DBF");

    const Result check = run({"check", "DATA/PEOPLE"});
    EXPECT_EQ(3, check.status);
    EXPECT_EQ("DATA/PEOPLE.DBF: ok\nDATA/PEOPLE.DBT: DAMAGED: " + c.finding + "\nDATA/PEOPLE.MDX: ok\n", check.out);
    const Result info = run({"info", "DATA/PEOPLE"});
    EXPECT_EQ(3, info.status);
    EXPECT_EQ("tablekit info: DATA/PEOPLE.DBT: DAMAGED: " + c.finding + "\n", info.err);
    EXPECT_EQ(3, run({"repair", "--yes", "DATA/PEOPLE"}).status);
    const Result dump = run({"dump", "DATA/PEOPLE"});
    EXPECT_EQ(c.dumpError.empty() ? 0 : 3, dump.status);
    EXPECT_EQ(c.dumpError.empty() ? "" : "tablekit dump: " + c.dumpError + "\n", dump.err);
    if (!c.dumpError.empty()) {
      EXPECT_EQ(3, run({"eval", "DATA/PEOPLE", "NOTE"}).status);
      // Record 4 has the name d and record 1 has the name a, so the seek lands on the record whose
      // memo is broken.
      EXPECT_EQ(3, run({"seek", "DATA/PEOPLE", "NAME", c.block4 ? "d" : "a"}).status);
    }
    EXPECT_EQ(bytes, readFile(dir_ / "DATA/PEOPLE.DBT"));
    EXPECT_EQ(dbf, readFile(dir_ / "DATA/PEOPLE.DBF"));
    writeFile(dir_ / "DATA/PEOPLE.DBT", dbt_);
    nameBlock(4, "4");
  }
}

// Memos rewritten by the engine free blocks: the chain the engine keeps is
// sound to check.
TEST_F(MemoTest, FreeBlocksTheEngineLeavesAreSound) {
  CODE4 c4;
  code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 1);
  DATA4 *data = d4open(&c4, (dir_ / "DATA/PEOPLE").c_str());
  ASSERT_NE(nullptr, data);
  FIELD4 *note = d4field(data, "NOTE");
  ASSERT_EQ(0, d4go(data, 2));
  ASSERT_EQ(0, f4memoAssign(note, "short"));  // keeps block 3, frees block 2
  ASSERT_EQ(0, d4go(data, 1));
  ASSERT_EQ(0, f4memoAssign(note, std::string(1200, 'y').c_str()));  // frees block 1, takes 3 at the end
  ASSERT_EQ(0, d4close(data));
  code4initUndo(&c4);
  const std::string bytes = readFile(dir_ / "DATA/PEOPLE.DBT");
  EXPECT_EQ(1, bytes[0]);  // the chain: blocks 1 and 2 free, then the end of the file
  // The word 4 bytes into block 1 is that free run's length: two blocks, 1 and 2.
  EXPECT_EQ(2, bytes[512 + 4]);

  const Result check = run({"check", "DATA/PEOPLE"});
  EXPECT_EQ(0, check.status) << check.err;
  EXPECT_EQ("DATA/PEOPLE.DBF: ok\nDATA/PEOPLE.DBT: ok\nDATA/PEOPLE.MDX: ok\n", check.out);
  const Result dump = run({"dump", "DATA/PEOPLE"});
  EXPECT_EQ(0, dump.status) << dump.err;
  // Record 1 holds its 1200-byte memo, record 2 holds its short one, record 3 has none, and record
  // 4's memo is untouched.
  EXPECT_NE(std::string::npos,
            dump.out.find("1,0,a," + std::string(1200, 'y') + "\n2,0,b,short\n3,0,c,\n4,0,d,fourth\n"));
}

}  // namespace
