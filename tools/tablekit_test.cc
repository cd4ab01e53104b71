// tablekit as its users run it: the built program in a temporary directory,
// with its output and exit status checked. Tables are filled through the
// engine, and damaged by writing their bytes directly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "index/mdx_image.h"
#include "tablekit.h"

namespace {
namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class TablekitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tablekit_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the built tablekit with args in the temporary directory.
  Result run(const std::vector<std::string> &args) {
    const fs::path out = dir_ / ".out", err = dir_ / ".err";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
      std::vector<char *> argv;
      std::string program = TK_TEST_BIN_DIR "/tablekit";
      argv.push_back(program.data());
      std::vector<std::string> copies(args);
      for (std::string &arg : copies) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Result result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = readFile(out);
    result.err = readFile(err);
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  // Makes the tables of a layout text in dir_/DATA.
  void create(const std::string &layout) {
    writeFile(dir_ / "set.layout", layout);
    const Result made = run({"create", "set.layout", "DATA"});
    ASSERT_EQ(0, made.status) << made.err;
  }

  // Appends one record to a table: values by field name (numbers for N
  // fields, memo contents for M fields); deleted marks the record deleted.
  void append(const std::string &table, const std::map<std::string, std::string> &values, bool deleted = false) {
    CODE4 c4;
    code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 1);
    c4setAutoOpen(&c4, 0);
    DATA4 *data = d4open(&c4, (dir_ / "DATA" / table).c_str());
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(0, d4appendStart(data, 0));
    d4blank(data);
    for (const auto &value : values) {
      FIELD4 *field = d4field(data, value.first.c_str());
      ASSERT_NE(nullptr, field) << value.first;
      switch (f4type(field)) {
        case 'N': ASSERT_EQ(0, f4assignDouble(field, std::atof(value.second.c_str()))); break;
        case 'M': ASSERT_EQ(0, f4memoAssign(field, value.second.c_str())); break;
        default: ASSERT_EQ(0, f4assign(field, value.second.c_str())); break;
      }
    }
    if (deleted) d4delete(data);
    ASSERT_EQ(0, d4append(data));
    ASSERT_EQ(0, d4close(data));
    code4initUndo(&c4);
  }

  // Makes the index file DATA/NAME.MDX of a table with one tag, as remitex
  // does (i4create with a name): neither the file nor the table's header
  // says it is the production index.
  void makeIndexFile(const std::string &table, const std::string &name, const char *tag, const char *expression) {
    CODE4 c4;
    code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 1);
    c4setAccessMode(&c4, 1);
    c4setAutoOpen(&c4, 0);
    DATA4 *data = d4open(&c4, (dir_ / "DATA" / table).c_str());
    ASSERT_NE(nullptr, data);
    TAG4INFO rows[] = {{const_cast<char *>(tag), expression, nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    ASSERT_NE(nullptr, i4create(data, (dir_ / "DATA" / name).c_str(), rows));
    ASSERT_EQ(0, d4close(data));
    code4initUndo(&c4);
  }

  fs::path dir_;
};

// -------------------------------------------------------------- create, info

TEST_F(TablekitTest, CreateMakesEmptyTablesThatInfoDescribes) {
  create("[PEOPLE]\nNAME C 20\nAMOUNT N 10 2\nPAID_ON D\nPAID L\nNOTE M\n[CODES]\ncode c 5   # lower case\n");
  ASSERT_TRUE(fs::exists(dir_ / "DATA/PEOPLE.DBF"));
  EXPECT_TRUE(fs::exists(dir_ / "DATA/PEOPLE.DBT"));
  EXPECT_FALSE(fs::exists(dir_ / "DATA/CODES.DBT"));

  const std::string bytes = readFile(dir_ / "DATA/PEOPLE.DBF");
  ASSERT_EQ(32u * 5 + 33 + 1, bytes.size());
  EXPECT_EQ('\x8B', bytes[0]);

  const Result info = run({"info", "DATA/PEOPLE.DBF"});
  EXPECT_EQ(0, info.status) << info.err;
  EXPECT_EQ("", info.err);
  EXPECT_NE(std::string::npos, info.out.find("  version        0x8B (with a memo file)\n"));
  EXPECT_NE(std::string::npos, info.out.find("  record count   0\n"));
  EXPECT_NE(std::string::npos, info.out.find("  header length  193 bytes\n"));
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
    EXPECT_EQ(0u, found.out.find("DATA/PEOPLE.DBF\n")) << name;
  }

  // A directory: every table in it, by name.
  const Result all = run({"info", "DATA"});
  EXPECT_EQ(0, all.status) << all.err;
  const size_t codes = all.out.find("DATA/CODES.DBF\n"), people = all.out.find("DATA/PEOPLE.DBF\n");
  ASSERT_NE(std::string::npos, codes);
  ASSERT_NE(std::string::npos, people);
  EXPECT_LT(codes, people);
  EXPECT_NE(std::string::npos, all.out.find("       1  CODE        C          5"));
}

TEST_F(TablekitTest, InfoListsTheTagsOfTheProductionIndex) {
  create("[PEOPLE]\nNAME C 20\nAMOUNT N 10 2\nPAID L\n");
  std::string dbf = readFile(dir_ / "DATA/PEOPLE.DBF");
  dbf[28] = 0x01;
  writeFile(dir_ / "DATA/PEOPLE.DBF", dbf);
  using tablekit::index::testing::tagImage;
  tablekit::index::testing::MdxImage image;
  image.dataName = "PEOPLE";
  image.tags = {tagImage("NAME", 'C', 20, "NAME"), tagImage("AMOUNT", 'N', 12, "AMOUNT")};
  image.tags[0].unique = true;
  image.tags[1].descending = true;
  image.tags[1].filter = "PAID";
  writeFile(dir_ / "DATA/PEOPLE.MDX", tablekit::index::testing::mdxBytes(image));

  const Result info = run({"info", "DATA/PEOPLE.DBF"});
  EXPECT_EQ(0, info.status) << info.err;
  EXPECT_NE(std::string::npos, info.out.find("  table flags    0x01 (production index)\n"));
  EXPECT_NE(std::string::npos,
            info.out.find("       1  NAME        C             20         0  yes     no          NAME\n"))
      << info.out;
  EXPECT_NE(std::string::npos,
            info.out.find("       2  AMOUNT      N             12         0  no      yes         AMOUNT\n"
                          "          filter: PAID\n"));

  // A damaged index: the table is described, the index file is named.
  std::string mdx = readFile(dir_ / "DATA/PEOPLE.MDX");
  mdx[20] = 0;
  writeFile(dir_ / "DATA/PEOPLE.MDX", mdx);
  const Result damaged = run({"info", "DATA/PEOPLE.DBF"});
  EXPECT_EQ(3, damaged.status);
  EXPECT_NE(std::string::npos,
            damaged.out.find("  index          DATA/PEOPLE.MDX: DAMAGED: index file verification checks failed "
                             "(error -310)\n"))
      << damaged.out;
  EXPECT_EQ("tablekit info: DATA/PEOPLE.MDX: DAMAGED: index file verification checks failed (error -310)\n",
            damaged.err);
}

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

TEST_F(TablekitTest, BadArgumentsAreRefusedWithTheirStatus) {
  writeFile(dir_ / "set.layout", "[T]\nA C 1\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *error;  // all of standard error, or a part of it when it ends in "..."
  };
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
    for (const std::string &arg : c.args) name += arg + " ";
    SCOPED_TRACE(name);
    const Result result = run(c.args);
    EXPECT_EQ(c.status, result.status);
    const std::string expected(c.error);
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(0u, result.err.find(expected.substr(0, expected.size() - 3))) << result.err;
    } else {
      EXPECT_EQ(expected, result.err);
    }
  }
}

TEST_F(TablekitTest, EveryCommandHasHelp) {
  for (const char *command : {"create", "info", "dump", "repair", "eval", "seek", "reindex", "check"}) {
    SCOPED_TRACE(command);
    const Result help = run({command, "--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find(std::string("usage: tablekit ") + command));
    EXPECT_NE(std::string::npos, help.out.find("Exit status:"));
  }
  const Result help = run({"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("  7  a table is open in another program"));
}

// ---------------------------------------------------------------------- dump

class DumpTest : public TablekitTest {
 protected:
  void SetUp() override {
    TablekitTest::SetUp();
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

TEST_F(FollowTest, AMissingLinkFieldIsNamed) {
  writeFile(dir_ / "l3.layout", "[LEVEL_3]\nL3_REC N 9 0\n");
  ASSERT_EQ(0, run({"create", "l3.layout", "DATA", "--force"}).status);
  const Result dump = run({"dump", "DATA", "--follow"});
  EXPECT_EQ(3, dump.status);
  EXPECT_EQ("tablekit dump: DATA/LEVEL_3.DBF has no field L2_PTR: its links cannot be followed\n", dump.err);
}

// -------------------------------------------------------------------- repair

class RepairTest : public TablekitTest {
 protected:
  static constexpr size_t kHeaderLen = 65, kWidth = 11;
  void SetUp() override {
    TablekitTest::SetUp();
    create("[T]\nNAME C 10\n");
    for (const char *name : {"one", "two", "three"}) append("T", {{"NAME", name}});
    table_ = dir_ / "DATA/T.DBF";
    ASSERT_EQ(kHeaderLen + 3 * kWidth + 1, readFile(table_).size());
  }
  static long count(const std::string &bytes) {
    return static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8 |
           static_cast<unsigned char>(bytes[6]) << 16 | static_cast<unsigned char>(bytes[7]) << 24;
  }
  void setCount(std::string &bytes, long n) {
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  }
  fs::path table_;
};

TEST_F(RepairTest, MendsCountsTooHighAndTooLow) {
  struct Case {
    const char *name;
    long headerCount;
    size_t length;  // the damaged file's length
    long repairedCount;
    const char *warning;  // a line of the warning
  };
  const Case cases[] = {
      {"count too high", 5, kHeaderLen + 3 * kWidth + 1, 3,
       "  Records 4 to 5, counted but never written in whole, will be gone.\n"},
      {"count too low, cut mid-record", 1, kHeaderLen + 2 * kWidth + 4, 2,
       "  Record 2, written but not counted, will be part of the table again.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = readFile(table_);
    setCount(bytes, c.headerCount);
    bytes.resize(c.length);
    writeFile(table_, bytes);

    const Result info = run({"info", "DATA/T.DBF"});
    EXPECT_EQ(3, info.status);
    EXPECT_NE(std::string::npos, info.err.find("('tablekit repair --yes DATA/T.DBF' mends the count)"));

    const Result refused = run({"repair", "DATA/T.DBF"});
    EXPECT_EQ(5, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("WARNING"));
    EXPECT_NE(std::string::npos, refused.err.find(c.warning)) << refused.err;
    EXPECT_EQ(bytes, readFile(table_));

    const Result repaired = run({"repair", "--yes", "DATA/T.DBF"});
    EXPECT_EQ(0, repaired.status) << repaired.err;
    EXPECT_EQ("DATA/T.DBF: repaired: " + std::to_string(c.repairedCount) + " records\n", repaired.out);
    const std::string mended = readFile(table_);
    ASSERT_EQ(kHeaderLen + c.repairedCount * kWidth + 1, mended.size());
    EXPECT_EQ(c.repairedCount, count(mended));
    EXPECT_EQ('\x1A', mended.back());
    EXPECT_EQ(bytes.substr(0, 4), mended.substr(0, 4));  // version and date kept
    EXPECT_EQ(bytes.substr(8, kHeaderLen + c.repairedCount * kWidth - 8),
              mended.substr(8, kHeaderLen + c.repairedCount * kWidth - 8));  // records kept
    EXPECT_EQ(0, run({"info", "DATA/T.DBF"}).status);
    const Result dump = run({"dump", "DATA/T.DBF"});
    EXPECT_EQ(0, dump.status) << dump.err;
    EXPECT_NE(std::string::npos, dump.out.find(c.repairedCount == 3 ? "3,0,three\n" : "2,0,two\n"));

    ASSERT_EQ(0, run({"create", "set.layout", "DATA", "--force"}).status);
    for (const char *name : {"one", "two", "three"}) append("T", {{"NAME", name}});
  }
}

TEST_F(RepairTest, LeavesASoundTableUntouched) {
  const std::string before = readFile(table_);
  struct stat was;
  ASSERT_EQ(0, stat(table_.c_str(), &was));
  const Result result = run({"repair", "--yes", "DATA"});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ("DATA/T.DBF: sound (the header counts 3 records; the file holds 3 whole records); not changed\n",
            result.out);
  struct stat now;
  ASSERT_EQ(0, stat(table_.c_str(), &now));
  EXPECT_EQ(before, readFile(table_));
  EXPECT_EQ(was.st_mtim.tv_sec, now.st_mtim.tv_sec);
  EXPECT_EQ(was.st_mtim.tv_nsec, now.st_mtim.tv_nsec);
}

TEST_F(RepairTest, RefusesDamageBeyondTheCount) {
  std::string bytes = readFile(table_);
  bytes[10] = bytes[11] = 0;  // record width 0
  writeFile(table_, bytes);
  const Result result = run({"repair", "--yes", "DATA/T.DBF"});
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("  the record width is 0\ntablekit repair: DATA/T.DBF: damaged beyond its record count; not changed\n",
            result.err);
  EXPECT_EQ(bytes, readFile(table_));
  EXPECT_EQ(3, run({"dump", "DATA/T.DBF"}).status);
}

TEST_F(RepairTest, RefusesATableOpenElsewhere) {
  std::string bytes = readFile(table_);
  setCount(bytes, 7);
  writeFile(table_, bytes);
  CODE4 c4;
  code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 1);
  c4setErrOff(&c4, 1);
  FILE4 held;
  c4setAccessMode(&c4, 0);
  ASSERT_EQ(0, file4open(&held, &c4, table_.c_str(), 1));
  const Result result = run({"repair", "--yes", "DATA/T.DBF"});
  EXPECT_EQ(7, result.status);
  EXPECT_NE(std::string::npos, result.err.find("DATA/T.DBF: cannot open: it is open in another program")) << result.err;
  EXPECT_EQ(bytes, readFile(table_));
  file4close(&held);
  code4initUndo(&c4);
}

// ------------------------------------------------------------- tag order, seek

// PEOPLE with a production index: NAME (character), ID (numeric,
// descending) and BORN (date); record 3 is deleted. CODES has no index.
class TagTest : public TablekitTest {
 protected:
  void SetUp() override {
    TablekitTest::SetUp();
    create("[PEOPLE]\nNAME C 10\nID N 5 0\nBORN D\n[CODES]\nCODE C 3\n");
    append("PEOPLE", {{"NAME", "Smith"}, {"ID", "3"}, {"BORN", "20240131"}});
    append("PEOPLE", {{"NAME", "Jones"}, {"ID", "1"}, {"BORN", "20230615"}});
    append("PEOPLE", {{"NAME", "Smithers"}, {"ID", "2"}, {"BORN", "20240131"}}, true);
    append("PEOPLE", {{"NAME", "Adams"}, {"ID", "2"}, {"BORN", "19991231"}});
    append("CODES", {{"CODE", "A1"}});
    std::string dbf = readFile(dir_ / "DATA/PEOPLE.DBF");
    dbf[28] = 0x01;
    writeFile(dir_ / "DATA/PEOPLE.DBF", dbf);
    namespace mdx = tablekit::index::testing;
    auto text = [](std::string name) { return name.resize(10, ' '), name; };
    auto date = [](const char *ccyymmdd) { return mdx::doubleKey(static_cast<double>(date4long(ccyymmdd))); };
    mdx::MdxImage image;
    image.dataName = "PEOPLE";
    image.tags = {mdx::tagImage("NAME", 'C', 10, "NAME"), mdx::tagImage("ID", 'N', 12, "ID"),
                  mdx::tagImage("BORN", 'D', 8, "BORN")};
    image.tags[0].keys = {{text("Adams"), 4}, {text("Jones"), 2}, {text("Smith"), 1}, {text("Smithers"), 3}};
    image.tags[1].descending = true;
    image.tags[1].keys = {{mdx::numericKey(3), 1}, {mdx::numericKey(2), 3}, {mdx::numericKey(2), 4},
                          {mdx::numericKey(1), 2}};
    image.tags[2].keys = {{date("19991231"), 4}, {date("20230615"), 2}, {date("20240131"), 1},
                          {date("20240131"), 3}};
    writeFile(dir_ / "DATA/PEOPLE.MDX", mdx::mdxBytes(image));
  }
};

constexpr char kPeopleHeader[] = "_recno,_deleted,NAME,ID,BORN\n";
constexpr char kSmith[] = "1,0,Smith,3,20240131\n";
constexpr char kJones[] = "2,0,Jones,1,20230615\n";
constexpr char kSmithers[] = "3,1,Smithers,2,20240131\n";
constexpr char kAdams[] = "4,0,Adams,2,19991231\n";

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
  EXPECT_EQ("}\n ]}\n", json.out.substr(json.out.size() - 6));
}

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
    EXPECT_EQ(c.records.empty() ? 0u : std::string::npos, seek.err.find(none)) << seek.err;
    if (!c.records.empty()) {
      EXPECT_EQ("", seek.err);
    }
  }
}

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

TEST_F(TagTest, InfoCountsTheKeysOfEachTag) {
  const Result info = run({"info", "DATA/PEOPLE"});
  EXPECT_EQ(0, info.status) << info.err;
  EXPECT_NE(std::string::npos, info.out.find("       1  NAME        C             10         4  no"));
  EXPECT_NE(std::string::npos, info.out.find("       2  ID          N             12         4  no      yes"));
  EXPECT_NE(std::string::npos, info.out.find("       3  BORN        D              8         4  no"));
}

// ------------------------------------------------------------ tags, reindex

// PEOPLE made from a layout with two tags: NAME unique on UPPER(NAME), ID
// descending and filtered on PAID. CODES has no index.
class ReindexTest : public TablekitTest {
 protected:
  static constexpr char kLayout[] =
      "[PEOPLE]\nNAME C 10\nID N 5 0\nPAID L\n"
      "TAG NAME \"UPPER(NAME)\" UNIQUE   # one key per name\n"
      "tag Id ID descending FILTER 'PAID'\n"
      "[CODES]\nCODE C 3\n";
  void SetUp() override {
    TablekitTest::SetUp();
    create(kLayout);
  }
  // Appends without the index open: its tags fall behind the table.
  void appendPeople() {
    append("PEOPLE", {{"NAME", "Smith"}, {"ID", "3"}, {"PAID", "T"}});
    append("PEOPLE", {{"NAME", "Jones"}, {"ID", "1"}, {"PAID", "F"}});
    append("PEOPLE", {{"NAME", "SMITH"}, {"ID", "2"}, {"PAID", "T"}});
    append("PEOPLE", {{"NAME", "Adams"}, {"ID", "2"}, {"PAID", "T"}});
  }
  static void zeroNextFreePage(std::string &mdx) {
    for (int i = 32; i < 36; ++i) mdx[i] = 0;
  }
};
constexpr char ReindexTest::kLayout[];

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

// An index file that remitex makes (makeIndexFile) is no production index;
// seek and dump --tag use it all the same.
TEST_F(ReindexTest, SeekAndDumpUseTheIndexFileNamedLikeTheTable) {
  writeFile(dir_ / "level.layout", "[LEVEL_5]\nL5_REC N 9 0\nL4_PTR N 9 0\n");
  ASSERT_EQ(0, run({"create", "level.layout", "DATA"}).status);
  const long parents[] = {12, 7, 12, 3};
  for (long r = 1; r <= 4; ++r) {
    append("LEVEL_5", {{"L5_REC", std::to_string(r)}, {"L4_PTR", std::to_string(parents[r - 1])}});
  }
  makeIndexFile("LEVEL_5", "LEVEL_5", "LEVEL_5", "L4_PTR");
  fs::rename(dir_ / "DATA/LEVEL_5.MDX", dir_ / "DATA/level_5.mdx");  // found in any case
  ASSERT_EQ('\0', readFile(dir_ / "DATA/level_5.mdx")[24]);
  ASSERT_EQ('\0', readFile(dir_ / "DATA/LEVEL_5.DBF")[28]);

  const Result seek = run({"seek", "DATA/LEVEL_5", "LEVEL_5", "12"});
  EXPECT_EQ(0, seek.status) << seek.err;
  EXPECT_EQ("_recno,_deleted,L5_REC,L4_PTR\n1,0,1,12\n3,0,3,12\n", seek.out);
  const Result dump = run({"dump", "DATA/LEVEL_5", "--tag", "level_5"});
  EXPECT_EQ(0, dump.status) << dump.err;
  EXPECT_EQ("# LEVEL_5 DATA/LEVEL_5.DBF\n_recno,_deleted,L5_REC,L4_PTR\n4,0,4,3\n2,0,2,7\n1,0,1,12\n3,0,3,12\n\n",
            dump.out);
  const Result info = run({"info", "DATA/LEVEL_5"});
  EXPECT_EQ(0, info.status) << info.err;
  EXPECT_NE(std::string::npos, info.out.find("  index          DATA/level_5.mdx\n")) << info.out;
  EXPECT_NE(std::string::npos, info.out.find("       1  LEVEL_5     N             12         4  no      no          "
                                             "L4_PTR\n"));
  const Result unknown = run({"seek", "DATA/LEVEL_5", "PARENT", "12"});
  EXPECT_EQ(1, unknown.status);
  EXPECT_EQ("tablekit seek: DATA/LEVEL_5.DBF: no tag 'PARENT' in DATA/level_5.mdx (its tags: LEVEL_5)\n", unknown.err);

  // A table with a production index finds the tags of another file of its
  // name too.
  makeIndexFile("PEOPLE", "OTHER", "BYPAID", "IIF(PAID, 'Y', 'N')");
  fs::rename(dir_ / "DATA/OTHER.MDX", dir_ / "DATA/people.mdx");
  appendPeople();
  ASSERT_EQ(0, run({"reindex", "DATA/PEOPLE"}).status);
  const Result paid = run({"seek", "DATA/PEOPLE", "BYPAID", "N"});
  EXPECT_EQ(0, paid.status) << paid.err;
  EXPECT_EQ("_recno,_deleted,NAME,ID,PAID\n2,0,Jones,1,F\n", paid.out);
  const Result named = run({"seek", "DATA/PEOPLE", "NAME", "ADAMS"});
  EXPECT_EQ("_recno,_deleted,NAME,ID,PAID\n4,0,Adams,2,T\n", named.out);
}

// ---------------------------------------------------------------------- check

// What a support person sees before and after repair and reindex.
TEST_F(ReindexTest, CheckNamesEachFileBeforeAndAfterRepairAndReindex) {
  appendPeople();  // behind the index's back
  const Result behind = run({"check", "DATA"});
  EXPECT_EQ(3, behind.status);
  EXPECT_EQ("DATA/CODES.DBF: ok\nDATA/PEOPLE.DBF: ok\n"
            "DATA/PEOPLE.MDX: DAMAGED: expected record is missing (error -310)\n",
            behind.out);
  EXPECT_EQ("tablekit check: DATA/PEOPLE.MDX: DAMAGED: expected record is missing (error -310)\n", behind.err);

  ASSERT_EQ(0, run({"reindex", "DATA/PEOPLE"}).status);
  const std::string sound = readFile(dir_ / "DATA/PEOPLE.MDX");
  const Result rebuilt = run({"check", "DATA/PEOPLE", "DATA/CODES.DBF"});
  EXPECT_EQ(0, rebuilt.status) << rebuilt.err;
  EXPECT_EQ("DATA/PEOPLE.DBF: ok\nDATA/PEOPLE.MDX: ok\nDATA/CODES.DBF: ok\n", rebuilt.out);
  EXPECT_EQ("", rebuilt.err);
  EXPECT_EQ(sound, readFile(dir_ / "DATA/PEOPLE.MDX"));  // nothing changed

  // A crash cut the last record short and left the count too high.
  std::string dbf = readFile(dir_ / "DATA/PEOPLE.DBF");
  const size_t headerLen = static_cast<unsigned char>(dbf[8]) | static_cast<unsigned char>(dbf[9]) << 8;
  const size_t width = static_cast<unsigned char>(dbf[10]);
  dbf[4] = 6;
  dbf.resize(headerLen + 3 * width + 5);
  writeFile(dir_ / "DATA/PEOPLE.DBF", dbf);
  const Result crashed = run({"check", "DATA/PEOPLE"});
  EXPECT_EQ(3, crashed.status);
  EXPECT_EQ("DATA/PEOPLE.DBF: DAMAGED: the header counts 6 records; the file holds 3 whole records and 5 bytes of an "
            "incomplete one ('tablekit repair --yes DATA/PEOPLE.DBF' mends the count)\n"
            "DATA/PEOPLE.MDX: NOT CHECKED (the table is damaged)\n",
            crashed.out);
  ASSERT_EQ(0, run({"repair", "--yes", "DATA/PEOPLE"}).status);
  const Result repaired = run({"check", "DATA/PEOPLE"});
  EXPECT_EQ(3, repaired.status);
  EXPECT_EQ("DATA/PEOPLE.DBF: ok\nDATA/PEOPLE.MDX: DAMAGED: incorrect record number in tag (error -310)\n",
            repaired.out);
  ASSERT_EQ(0, run({"reindex", "DATA/PEOPLE"}).status);
  EXPECT_EQ(0, run({"check", "DATA/PEOPLE"}).status);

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

// ----------------------------------------------------------------- memo files

// PEOPLE with a memo file of 512-byte blocks: record 1's memo in block 1,
// record 2's in blocks 2 and 3, none for record 3, record 4's in block 4;
// the file has 5 blocks. Its index is current.
class MemoTest : public TablekitTest {
 protected:
  static constexpr size_t kHeaderLen = 97, kWidth = 21, kNoteOffset = 11;
  void SetUp() override {
    TablekitTest::SetUp();
    create("[PEOPLE]\nNAME C 10\nNOTE M\nTAG NAME NAME\n");
    append("PEOPLE", {{"NAME", "a"}, {"NOTE", "first"}});
    append("PEOPLE", {{"NAME", "b"}, {"NOTE", std::string(700, 'x')}});
    append("PEOPLE", {{"NAME", "c"}});
    append("PEOPLE", {{"NAME", "d"}, {"NOTE", "fourth"}});
    ASSERT_EQ(0, run({"reindex", "DATA/PEOPLE"}).status);
    dbt_ = readFile(dir_ / "DATA/PEOPLE.DBT");
    ASSERT_EQ(5u * 512, dbt_.size());
    ASSERT_EQ(0, run({"check", "DATA"}).status);
  }
  static void putU32(std::string &bytes, size_t pos, unsigned long value) {
    for (int i = 0; i < 4; ++i) bytes[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  // Sets the memo field of record recNo to the block number given as text.
  void nameBlock(long recNo, const char *block) {
    std::string dbf = readFile(dir_ / "DATA/PEOPLE.DBF");
    std::string field(block);
    field.insert(0, 10 - field.size(), ' ');
    dbf.replace(kHeaderLen + static_cast<size_t>(recNo - 1) * kWidth + kNoteOffset, 10, field);
    writeFile(dir_ / "DATA/PEOPLE.DBF", dbf);
  }
  std::string dbt_;
};

// Every command names a memo file that is missing or whose header is
// damaged, with status 2 or 3, and changes nothing in it.
TEST_F(MemoTest, AMissingOrDamagedMemoFileIsNamedByEveryCommand) {
  struct Case {
    const char *name;
    std::function<void(std::string &)> damage;  // null: the file is deleted
    int status;
    std::string finding;
  };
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
    const std::string mdx = readFile(dir_ / "DATA/PEOPLE.MDX");
    for (const std::vector<std::string> &args : commands) {
      SCOPED_TRACE(std::string(c.name) + ": " + args[0] + " " + args.back());
      const Result result = run(args);
      EXPECT_EQ(c.status, result.status) << result.err;
      EXPECT_EQ(0u, result.err.find("tablekit " + args[0] + ": " + c.finding)) << result.err;
      EXPECT_EQ(std::string::npos, result.err.find("PEOPLE.DBF: cannot open")) << result.err;
      EXPECT_EQ(c.damage ? bytes : "", readFile(dir_ / "DATA/PEOPLE.DBT"));
      EXPECT_EQ(mdx, readFile(dir_ / "DATA/PEOPLE.MDX"));
    }
    const Result check = run({"check", "DATA/PEOPLE"});
    EXPECT_EQ("DATA/PEOPLE.DBF: ok\n" + c.finding +
                  "\nDATA/PEOPLE.MDX: NOT CHECKED (the table does not open without its memo file)\n",
              check.out);
    const Result info = run({"info", "DATA/PEOPLE"});
    EXPECT_NE(std::string::npos, info.out.find("  memo file      " + c.finding + "\n")) << info.out;
    writeFile(dir_ / "DATA/PEOPLE.DBT", dbt_);
  }
  EXPECT_EQ(0, run({"check", "DATA/PEOPLE"}).status);
}

// check walks every memo the records name and the chain of free blocks.
// A memo the engine cannot read stops dump, eval and seek with what is wrong
// with it; one it reads (a memo named twice) is for check to find.
TEST_F(MemoTest, CheckWalksEveryMemoAndTheFreeChain) {
  struct Case {
    const char *name;
    std::function<void(std::string &)> damage;  // of the memo file
    const char *block4;                         // record 4's memo field, or null
    std::string finding;
    std::string dumpError;  // empty: dump reads every memo
  };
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
  EXPECT_EQ(2, bytes[512 + 4]);

  const Result check = run({"check", "DATA/PEOPLE"});
  EXPECT_EQ(0, check.status) << check.err;
  EXPECT_EQ("DATA/PEOPLE.DBF: ok\nDATA/PEOPLE.DBT: ok\nDATA/PEOPLE.MDX: ok\n", check.out);
  const Result dump = run({"dump", "DATA/PEOPLE"});
  EXPECT_EQ(0, dump.status) << dump.err;
  EXPECT_NE(std::string::npos,
            dump.out.find("1,0,a," + std::string(1200, 'y') + "\n2,0,b,short\n3,0,c,\n4,0,d,fourth\n"));
}

// ---------------------------------------------------------------------- eval

class EvalTest : public TablekitTest {
 protected:
  void SetUp() override {
    TablekitTest::SetUp();
    create("[DETAIL]\nLEVEL N 1 0\nREC_PTR N 10 0\nCODE C 4\nPAID_ON D\n");
    append("DETAIL", {{"LEVEL", "4"}, {"REC_PTR", "123"}, {"CODE", "AB"}, {"PAID_ON", "20000101"}});
    append("DETAIL", {{"LEVEL", "5"}, {"REC_PTR", "7"}, {"CODE", "X\"Y"}});
  }
};

TEST_F(EvalTest, ValuesAndKeysOfEveryRecord) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"eval", "DATA/DETAIL", "STR(LEVEL,1,0)+STR(REC_PTR,6,0)", "--key"},
       "STR(LEVEL,1,0)+STR(REC_PTR,6,0): type C, length 7, key length 7\n"
       "1: \"4   123\"  key 34 20 20 20 31 32 33\n"
       "2: \"5     7\"  key 35 20 20 20 20 20 37\n"},
      {{"eval", "DATA/DETAIL.DBF", "REC_PTR", "--key", "--record", "1"},
       "REC_PTR: type N, length 10, key length 12\n"
       "1: \"       123\"  key 37 0D 12 30 00 00 00 00 00 00 00 00\n"},
      {{"eval", "DATA/DETAIL", "TRIM(CODE) + \"|\""},
       "TRIM(CODE) + \"|\": type C, length 5, key length 5\n1: \"AB|\\x00\\x00\"\n2: \"X\\\"Y|\\x00\"\n"},
      {{"eval", "DATA/DETAIL", "REC_PTR * 2 - 1"},
       "REC_PTR * 2 - 1: type n, length 8, key length 12\n1: 245\n2: 13\n"},
      {{"eval", "DATA/DETAIL", "PAID_ON + 1", "--record", "1"},
       "PAID_ON + 1: type d, length 8, key length 8\n1: 2451546 (20000102)\n"},
      {{"eval", "DATA/DETAIL", "LEVEL > 4"}, "LEVEL > 4: type L, length 4, key length 4\n1: .F.\n2: .T.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[2]);
    const Result result = run(c.args);
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(c.out, result.out);
  }
}

TEST_F(EvalTest, RefusalsHaveTheirStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"eval", "DATA/DETAIL", "STR(LEVEL"}, 8, "cannot parse 'STR(LEVEL': Comma or Bracket Expected (error -400"},
      {{"eval", "DATA/DETAIL", "NOSUCH + 1"}, 8, "Unrecognized Field Name (error -210"},
      {{"eval", "DATA/DETAIL", "CODE + 1"}, 8, "Sub-expression Type is Wrong (error -460"},
      {{"eval", "DATA/DETAIL", "'" + std::string(600, 'x') + "'"}, 8, "Out of Memory (error -920"},
      {{"eval", "DATA/DETAIL", "LEVEL", "--record", "3"}, 1, "the table has 2 records, not 3"},
      {{"eval", "DATA/DETAIL", "LEVEL", "--record", "x"}, 1, "--record takes a record number"},
      {{"eval", "DATA/DETAIL"}, 1, "expected a table and an expression"},
      {{"eval", "DATA/NONE", "LEVEL"}, 2, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result result = run(c.args);
    EXPECT_EQ(c.status, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
  }
}

}  // namespace
