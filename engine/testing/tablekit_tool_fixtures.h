// Test support for the tests of the tablekit program (tools/*_test.cc): the
// built program run in a temporary directory with its output and exit status
// captured, tables made by its create command and filled through the engine,
// and the table sets that the tests of several commands start from. Tables
// and index files are damaged by writing their bytes directly.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tablekit.h"
#include "testing/mdx_image.h"

namespace tablekit::testing {
namespace fs = std::filesystem;

// What a run of the program left: its exit status, standard output and
// standard error.
struct Result {
  int status = -1;
  std::string out, err;
};

// A whole file, or "" when it cannot be read.
inline std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const fs::path &path, const std::string &bytes) {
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
    namespace mdx = tablekit::testing;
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

// The records of TagTest's PEOPLE as dump and seek print them.
inline constexpr char kPeopleHeader[] = "_recno,_deleted,NAME,ID,BORN\n";
inline constexpr char kSmith[] = "1,0,Smith,3,20240131\n";
inline constexpr char kJones[] = "2,0,Jones,1,20230615\n";
inline constexpr char kSmithers[] = "3,1,Smithers,2,20240131\n";
inline constexpr char kAdams[] = "4,0,Adams,2,19991231\n";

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

}  // namespace tablekit::testing
