// Tests of whole translator runs: the remitex program runs as a child process
// in a fresh working directory per case, over the default table set; the exit
// status, the run log (byte for byte, time stamp aside), the marker file and
// the tables are checked for every way a run ends, and over the public 835
// interchanges of the interop corpus (tests/data/835).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tablekit.h"
#include "testing/dbf_reader.h"
#include "testing/layout_tables.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using tablekit::testing::DbfTable;
using tablekit::testing::readDbf;

std::string envOr(const char *name, const std::string &fallback) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string remitexPath() { return REMITEX_PATH; }
std::string sourceDir() { return TK_TEST_SOURCE_DIR; }
std::string interopDir() { return sourceDir() + "/tests/data/835"; }

std::string readBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The log's second line starts with the run's start time, "%Y%m%d %H:%M"
// (14 characters). It is checked for its shape and replaced by a fixed text.
constexpr char kTitle[] = "REMITEX Translator Report - REMITEX.LOG\n";
constexpr char kStampShape[] = "99999999 99:99";
std::string withoutTimeStamp(std::string log) {
  const size_t at = sizeof kTitle - 1;
  if (log.compare(0, at, kTitle) != 0 || log.size() < at + 14) return log;
  for (size_t i = 0; i < 14; ++i) {
    const char shape = kStampShape[i], c = log[at + i];
    if (shape == '9' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape) return log;
  }
  return log.replace(at, 14, "CCYYMMDD HH:MM");
}

const std::string kHeader = std::string(kTitle) + "CCYYMMDD HH:MM \nTranslate/Import REMITEX\n\n";
const std::string kTablesReady = kHeader + "    Opening Data Files\n    Removing Old Data\n";
const std::string kTranslating = kTablesReady + "    Translate %: ";
const std::string kComplete = kTranslating +
                              " 100\n    Indexing LEVEL_2 - OK\n    Indexing LEVEL_3 - OK\n    Indexing LEVEL_4 - OK\n"
                              "    Indexing LEVEL_5 - OK\n    Indexing LEVEL_6 - OK\n";
const std::string kIsaRejected = kHeader + "REMITEX.DAT rejected - file does not begin with \"ISA\" ";
const std::string kGs01Rejected =
    kTranslating + "REMITEX.DAT rejected - not an REMITEX file, Functional Identifier (GS01) not = HP";

// A small accepted interchange with the given GS01, GS08 and ST01.
std::string interchange(const std::string &gs01 = "HP", const std::string &gs08 = "004010X091A1",
                        const std::string &st01 = "835") {
  return "ISA*00*          *00*          *ZZ*PAYER          *ZZ*CLINIC         "
         "*991231*1200*U*00401*000000001*0*T*:~\n"
         "GS*" + gs01 + "*PAYER*CLINIC*19991231*1200*1*X*" + gs08 + "~\n"
         "ST*" + st01 + "*0001~\nBPR*I*10*C*CHK************19991231~\n"
         "CLP*A1*1*10*10**MC*1~\nDTM*232*991201***19~\nSE*5*0001~\nGE*1*1~\nIEA*1*000000001~\n";
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "remitex_run_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(tablekit::testing::makeTables(dir_ / "DATA", tablekit::testing::defaultLayout(sourceDir())), "");
    fileSizeLimit_ = 0;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    fs::remove(errorPath(), ignored);
  }

  void write(const std::string &name, const std::string &bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good());
  }
  std::string read(const std::string &name) { return readBytes(dir_ / name); }
  bool exists(const std::string &name) {
    return fs::symlink_status(dir_ / name).type() != fs::file_type::not_found;
  }

  // Entries of the working directory whose names match without regard to case.
  std::vector<std::string> entriesLike(const std::string &name) {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(dir_)) {
      const std::string entryName = entry.path().filename().string();
      if (strcasecmp(entryName.c_str(), name.c_str()) == 0) found.push_back(entryName);
    }
    return found;
  }

  // Runs remitex (under wrapper_, when set) in the working directory with `extraEnv` added to the
  // environment; returns its exit status, or -1 when it did not exit. Its
  // standard error goes to errorPath().
  int run(const std::vector<std::string> &extraEnv = {}) {
    const std::string program = remitexPath();
    // The added variables replace those of the same name.
    auto nameOf = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env = extraEnv;
    for (char **e = environ; *e != nullptr; ++e) {
      bool replaced = false;
      for (const std::string &extra : extraEnv) replaced |= nameOf(extra) == nameOf(*e);
      if (!replaced) env.emplace_back(*e);
    }
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = wrapper_;
    args.push_back(program);
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string errors = errorPath().string();
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || dup2(err, 2) < 0) _exit(126);
      if (fileSizeLimit_ > 0) {
        // A file may not grow beyond the limit: writes past it fail (EFBIG)
        // instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {fileSizeLimit_, fileSizeLimit_};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    int wstatus = 0;
    if (child < 0 || waitpid(child, &wstatus, 0) != child) return -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }

  // What the last run wrote to standard error.
  std::string errorOutput() { return readBytes(errorPath()); }
  fs::path errorPath() const { return dir_.string() + ".stderr"; }

  DbfTable level(int n) { return readDbf(dir_ / "DATA" / ("LEVEL_" + std::to_string(n) + ".DBF")); }
  // Record counts of LEVEL_1 to LEVEL_6 as their headers give them; a table
  // whose header disagrees with the records present counts -1.
  std::vector<long> levelCounts() {
    std::vector<long> counts;
    for (int n = 1; n <= 6; ++n) {
      const DbfTable table = level(n);
      counts.push_back(table.valid && table.headerCount == table.recordsPresent ? static_cast<long>(table.headerCount)
                                                                               : -1);
    }
    return counts;
  }

  fs::path dir_;
  rlim_t fileSizeLimit_ = 0;  // the children's file size limit; 0: none
  // A program the children run remitex under (its arguments before remitex's
  // path), or none.
  std::vector<std::string> wrapper_;
};

// Every exit status of a run, from the working directory it starts in.
TEST_F(RunTest, ExitStatusesAndTheirLogs) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> files;
    int status;
    const std::string *log;  // null: no log is created
  };
  const std::string shortIsa = "ISA*00*          *00*          *ZZ*PAYER*ZZ*CLINIC*991231";
  const std::string mark = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"accepted", {{"REMITEX.DAT", interchange()}}, 0, &kComplete},
      {"lower-case input name", {{"remitex.dat", interchange()}}, 0, &kComplete},
      {"3051 in the default list", {{"REMITEX.DAT", interchange("HP", "003051")}}, 0, &kComplete},
      {"no input", {{"REMITEX.OK", "OK"}}, 1, nullptr},
      {"not ISA", {{"REMITEX.DAT", "GS*HP*X~"}}, 4, &kIsaRejected},
      {"two bytes", {{"REMITEX.DAT", "IS"}}, 4, &kIsaRejected},
      {"empty input", {{"REMITEX.DAT", ""}}, 4, &kIsaRejected},
      // One UTF-8 byte-order mark before "ISA" is skipped, nothing else.
      {"byte-order mark before ISA", {{"REMITEX.DAT", mark + interchange()}}, 0, &kComplete},
      {"two byte-order marks", {{"REMITEX.DAT", mark + mark + interchange()}}, 4, &kIsaRejected},
      {"part of a byte-order mark", {{"REMITEX.DAT", "\xEF\xBB" + interchange()}}, 4, &kIsaRejected},
      {"byte-order mark and a blank", {{"REMITEX.DAT", mark + " " + interchange()}}, 4, &kIsaRejected},
      {"blank before ISA", {{"REMITEX.DAT", " " + interchange()}}, 4, &kIsaRejected},
      {"byte-order mark alone", {{"REMITEX.DAT", mark}}, 4, &kIsaRejected},
      {"byte-order mark and two bytes", {{"REMITEX.DAT", mark + "IS"}}, 4, &kIsaRejected},
      {"byte-order mark and a short ISA", {{"REMITEX.DAT", mark + shortIsa}}, 4, &kTablesReady},
      {"ISA shorter than sixteen elements", {{"REMITEX.DAT", shortIsa}}, 4, &kTablesReady},
      {"GS01 not HP", {{"REMITEX.DAT", interchange("HC")}}, 4, &kGs01Rejected},
      {"ST01 not 835", {{"REMITEX.DAT", interchange("HP", "004010X091A1", "8350")}}, 4,
       &kTranslating},
      {"version not listed", {{"REMITEX.DAT", interchange()}, {"REMITEX.VER", "5010"}}, 6,
       &kTranslating},
      {"version list of another case", {{"REMITEX.DAT", interchange()}, {"remitex.ver", "5010"}}, 6,
       &kTranslating},
      {"version listed", {{"REMITEX.DAT", interchange("HP", "005010X221A1")}, {"REMITEX.VER", "5010\n"}},
       0, &kComplete},
      {"short GS08", {{"REMITEX.DAT", interchange("HP", "00401")}, {"REMITEX.VER", "4010,401"}}, 6,
       &kTranslating},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    write("REMITEX.OK", "OK from an earlier run");
    write("REMITEX.OK.new", "O");  // a marker a killed run left half made
    for (const auto &[name, bytes] : c.files) write(name, bytes);

    EXPECT_EQ(run(), c.status);
    const std::vector<std::string> logs = entriesLike("REMITEX.LOG");
    if (c.log == nullptr) {
      EXPECT_TRUE(logs.empty());
    } else {
      ASSERT_EQ(logs, std::vector<std::string>{"REMITEX.LOG"});
      EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), *c.log);
    }
    if (c.status == 0) {
      EXPECT_EQ(entriesLike("REMITEX.OK"), std::vector<std::string>{"REMITEX.OK"});
      EXPECT_EQ(read("REMITEX.OK"), "OK");
    } else {
      EXPECT_TRUE(entriesLike("REMITEX.OK").empty());
    }
    EXPECT_TRUE(entriesLike("REMITEX.OK.new").empty());
  }
}

TEST_F(RunTest, LogThatCannotBeCreated) {
  write("REMITEX.OK", "OK");
  write("REMITEX.DAT", interchange());
  ASSERT_TRUE(fs::create_directory(dir_ / "REMITEX.LOG"));
  EXPECT_EQ(run(), 2);
  EXPECT_TRUE(fs::is_empty(dir_ / "REMITEX.LOG"));
  EXPECT_FALSE(exists("REMITEX.OK"));
}

// REMITEX.DAT passes the access test but cannot be opened as the file an
// interchange is: here a directory of that name.
TEST_F(RunTest, InputThatCannotBeOpened) {
  write("REMITEX.OK", "OK");
  fs::create_directory(dir_ / "REMITEX.DAT");
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), kHeader);
  EXPECT_FALSE(exists("REMITEX.OK"));
}

// REMITEX.DAT a pipe (a FIFO another program writes the interchange into):
// the reader must reposition in the input (delimiter discovery returns to
// its first byte), which a pipe cannot do. The run ends as for an input that
// cannot be opened, before the tables are opened: the last run's tables
// stay as they were, rather than being emptied for a load that cannot be
// read.
TEST_F(RunTest, InputThatIsAPipeIsNotOpenedAsAnInterchange) {
  write("REMITEX.DAT", interchange());
  ASSERT_EQ(run(), 0);
  std::map<std::string, std::string> before;
  for (const auto &entry : fs::directory_iterator(dir_ / "DATA")) before[entry.path().string()] = readBytes(entry.path());
  fs::remove(dir_ / "REMITEX.DAT");
  const std::string fifo = (dir_ / "REMITEX.DAT").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The writer: blocks until the run opens the pipe, then writes the
  // interchange (a run that closes it early ends the writer's write).
  const std::string text = interchange();
  const pid_t writer = fork();
  if (writer == 0) {
    signal(SIGPIPE, SIG_IGN);
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    _exit(wrote == static_cast<ssize_t>(text.size()) ? 0 : 2);
  }
  ASSERT_GT(writer, 0);
  const int status = run();
  // A writer still waiting for a reader is let go.
  const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  int ignored = 0;
  waitpid(writer, &ignored, 0);
  if (unblock >= 0) close(unblock);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), kHeader);
  EXPECT_FALSE(exists("REMITEX.OK"));
  std::map<std::string, std::string> after;
  for (const auto &entry : fs::directory_iterator(dir_ / "DATA")) after[entry.path().string()] = readBytes(entry.path());
  EXPECT_TRUE(before == after) << "a table file changed";
}

TEST_F(RunTest, StreamBufferThatCannotBeSet) {
  write("REMITEX.DAT", interchange());
  const std::string asan = envOr("ASAN_OPTIONS", "");
  EXPECT_EQ(run({"LD_PRELOAD=" SETVBUF_FAIL_PATH, "REMITEX_FAIL_SETVBUF=1",
                 "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"}),
            5);
  EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), kTablesReady);
  EXPECT_FALSE(exists("REMITEX.OK"));
}

// Files of the run are found whatever the case of their names; an old log
// under another case is written over, not joined by a second one.
TEST_F(RunTest, FilesOfAnyCase) {
  write("Remitex.Dat", interchange());
  write("remitex.log", "old log");
  write("remitex.ok", "OK");
  write("ReMiTeX.oK", "OK");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(entriesLike("REMITEX.LOG"), std::vector<std::string>{"remitex.log"});
  EXPECT_EQ(withoutTimeStamp(read("remitex.log")), kComplete);
  EXPECT_EQ(entriesLike("REMITEX.OK"), std::vector<std::string>{"REMITEX.OK"});
}

// The sample: one interchange, one transaction set, one header number,
// three claims, five service lines and 19 details (9 REF, 8 CAS, 1 LQ and
// one PLB pair). A second run replaces the records of the first.
TEST_F(RunTest, ShippedSample) {
  write("REMITEX.DAT", readBytes(sourceDir() + "/sample/REMITEX.DAT"));
  const std::vector<long> counts = {1, 1, 1, 3, 5, 19};
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), kComplete);
    EXPECT_EQ(levelCounts(), counts);
  }
  const DbfTable claims = level(4), lines = level(5), details = level(6);
  ASSERT_EQ(claims.records.size(), 3u);
  EXPECT_EQ(claims.records[1].at("CLP01"), "MSC10022");
  EXPECT_EQ(claims.records[1].at("CLP04"), "226.35");
  EXPECT_EQ(claims.records[1].at("NM103_QC"), "TEALWOOD");
  EXPECT_EQ(claims.records[1].at("DTM02_232"), "20240305");
  ASSERT_EQ(lines.records.size(), 5u);
  EXPECT_EQ(lines.records[4].at("SVC01_2"), "97110");
  EXPECT_EQ(lines.records[4].at("SVC01_3"), "GP");
  EXPECT_EQ(lines.records[4].at("L4_PTR"), "3");
  EXPECT_EQ(lines.records[0].at("DTM02_472"), "20240301");
  const auto &plb = details.records.back();
  EXPECT_EQ(plb.at("RECORD"), "PLB");
  EXPECT_EQ(plb.at("LEVEL"), "2");
  EXPECT_EQ(plb.at("GROUP"), "L6");
  EXPECT_EQ(plb.at("CODE"), "INTEREST");
  EXPECT_EQ(plb.at("AMOUNT"), "-2.15");
  EXPECT_EQ(plb.at("PLBDATE"), "20241231");
}

// The indexes: each table's tag holds its records in parent order, an index
// file of the last run is replaced, and one that cannot be made is logged
// without changing the run's status; the tables after it fail alike, as the
// error stays in the context.
TEST_F(RunTest, LevelIndexesAndTheirFailures) {
  write("REMITEX.DAT", readBytes(sourceDir() + "/sample/REMITEX.DAT"));
  write("DATA/LEVEL_3.MDX", std::string(5000, 'x'));  // not an index at all
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), kComplete);
  for (int n = 2; n <= 6; ++n) {
    const std::string bytes = read("DATA/LEVEL_" + std::to_string(n) + ".MDX");
    ASSERT_GT(bytes.size(), 2048u);
    EXPECT_EQ(bytes[24], 0);  // not the table's production index
    EXPECT_EQ(bytes.substr(548, 7), "LEVEL_" + std::to_string(n));  // the tag name in slot 1
  }

  fs::remove(dir_ / "DATA" / "LEVEL_4.MDX");
  fs::create_directory(dir_ / "DATA" / "LEVEL_4.MDX");  // cannot be created
  EXPECT_EQ(run(), 0);
  const std::string log = withoutTimeStamp(read("REMITEX.LOG"));
  const std::string head = kTranslating + " 100\n    Indexing LEVEL_2 - OK\n    Indexing LEVEL_3 - OK\n";
  ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
  int failed = 0;
  for (int n = 4; n <= 6; ++n) {
    const std::string start = "    Indexing LEVEL_" + std::to_string(n) + " - Create error -";
    failed += log.find(start) != std::string::npos;
  }
  EXPECT_EQ(failed, 3) << log;
  EXPECT_TRUE(exists("REMITEX.OK"));
}

// A run through the engine's block cache (REMITEX_CACHE=1) leaves the same
// tables and index files, byte for byte, as a run without it.
TEST_F(RunTest, TheBlockCacheLeavesTheSameFiles) {
  write("REMITEX.VER", "5010,4010,3051");
  for (const char *sample : {"/sample/REMITEX.DAT", "/sample/REMITEX-5010.DAT"}) {
    SCOPED_TRACE(sample);
    write("REMITEX.DAT", readBytes(sourceDir() + sample));
    std::map<std::string, std::string> files[2];
    for (int cached = 0; cached <= 1; ++cached) {
      ASSERT_EQ(run(cached ? std::vector<std::string>{"REMITEX_CACHE=1"} : std::vector<std::string>{}), 0);
      for (const auto &entry : fs::directory_iterator(dir_ / "DATA")) {
        std::string bytes = readBytes(entry.path());
        if (entry.path().extension() == ".DBF") bytes.replace(1, 3, "ddd");  // the date of the last update
        files[cached][entry.path().filename().string()] = bytes;
      }
    }
    EXPECT_EQ(files[0].size(), 11u);
    EXPECT_TRUE(files[0] == files[1]);
  }
}

// The 5010 sample loads once the version list admits 5010; the default list
// rejects it at its group header.
TEST_F(RunTest, ShippedSample5010) {
  write("REMITEX.DAT", readBytes(sourceDir() + "/sample/REMITEX-5010.DAT"));
  EXPECT_EQ(run(), 6);
  EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), kTranslating);
  write("REMITEX.VER", "4010,3051,5010\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), kComplete);
  EXPECT_EQ(levelCounts(), (std::vector<long>{1, 1, 1, 3, 5, 26}));
  const DbfTable groups = level(2), claims = level(4);
  EXPECT_EQ(groups.records.at(0).at("ST03"), "005010X221A1");
  EXPECT_EQ(groups.records.at(0).at("PER04_BL"), "8005550143");
  EXPECT_EQ(groups.records.at(0).at("PER04_IC"), "WWW.NORTHWIND.EXAMPLE/PROVIDERS");
  EXPECT_EQ(groups.records.at(0).at("RDM01"), "EM");
  EXPECT_EQ(claims.records.at(1).at("NM103_TT"), "STATE MEDICAID AGENCY");
  EXPECT_EQ(claims.records.at(1).at("MIA04"), "820.00");
  EXPECT_EQ(claims.records.at(2).at("CLP03"), "-160.00");
}

// An interchange with `claims` claims of one service line and `adjustments`
// CAS segments each.
std::string manyClaims(int claims, int adjustments) {
  std::string text = interchange();
  const size_t end = text.find("SE*");
  std::string body = "LX*1~\n";
  for (int c = 1; c <= claims; ++c) {
    body += "CLP*C" + std::to_string(c) + "*1*10*5**MC*1~\nSVC*HC:99213*10*5~\n";
    for (int a = 0; a < adjustments; ++a) body += "CAS*CO*45*1~\n";
  }
  return text.insert(end, body);
}

// An engine error during the load (here: the disk refuses to let a table
// grow) means records are missing: the log names the error, no marker is
// written, the status is 7, and the tables are closed with headers that count
// the records they hold.
TEST_F(RunTest, EngineErrorDuringTheLoad) {
  write("REMITEX.DAT", manyClaims(50, 20));
  fileSizeLimit_ = 64 * 1024;
  EXPECT_EQ(run(), 7);
  const std::string log = withoutTimeStamp(read("REMITEX.LOG"));
  ASSERT_EQ(log.compare(0, kTranslating.size(), kTranslating), 0) << log;
  const std::string failure = log.substr(kTranslating.size());
  EXPECT_EQ(failure.rfind("\n    Load failed - error -", 0), 0u) << failure;
  EXPECT_EQ(failure.back(), '\n');
  EXPECT_FALSE(exists("REMITEX.OK"));
  EXPECT_NE(errorOutput().find("TABLEKIT ERROR"), std::string::npos);
  // Whatever reached the disk, no header counts a record that is not there.
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    const DbfTable table = level(n);
    ASSERT_TRUE(table.valid);
    EXPECT_LE(table.headerCount, table.recordsPresent);
  }
  EXPECT_LT(level(6).recordsPresent, 1000u);
}

// Early exits after the tables are open close them: their headers count the
// records appended before the exit (the first group of two; the second
// group's version is not listed).
TEST_F(RunTest, EarlyExitClosesTheTables) {
  std::string text = manyClaims(2, 1);
  const size_t end = text.find("IEA*");
  text.insert(end, "GS*HP*PAYER*CLINIC*19991231*1200*2*X*005010X221A1~\nST*835*0002~\nSE*2*0002~\nGE*1*2~\n");
  write("REMITEX.DAT", text);
  EXPECT_EQ(run(), 6);
  EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), kTranslating);
  EXPECT_EQ(levelCounts(), (std::vector<long>{0, 1, 1, 3, 2, 2}));
}

// A level table open in another process cannot be opened exclusively: the
// run ends through the engine's fatal exit before anything is emptied.
TEST_F(RunTest, TableOpenElsewhere) {
  write("REMITEX.DAT", readBytes(sourceDir() + "/sample/REMITEX.DAT"));
  ASSERT_EQ(run(), 0);
  CODE4 cb;
  code4initLow(&cb, 0, TK_HEADER_VERSION, sizeof(CODE4), 1);
  c4setAccessMode(&cb, 0);
  c4setAutoOpen(&cb, 0);
  DATA4 *held = d4open(&cb, (dir_ / "DATA" / "LEVEL_3").c_str());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(run(), 9);
  d4close(held);
  code4initUndo(&cb);
  EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), kHeader + "    Opening Data Files\n");
  EXPECT_NE(errorOutput().find("EXITING APPLICATION"), std::string::npos);
  EXPECT_FALSE(exists("REMITEX.OK"));
  EXPECT_EQ(levelCounts(), (std::vector<long>{1, 1, 1, 3, 5, 19}));
}

// The name REMITEX.DAT is resolved once: the file tested for reading is the
// file read. Beside a readable REMITEX.DAT, a dangling "remitex.dat" does not
// stop the run; a dangling REMITEX.DAT beside a readable "remitex.dat" is an
// input that cannot be read (status 1, no log).
TEST_F(RunTest, TheInputTestedIsTheInputRead) {
  write("REMITEX.DAT", interchange());
  fs::create_symlink(dir_ / "nowhere", dir_ / "remitex.dat");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), kComplete);
  EXPECT_EQ(levelCounts(), (std::vector<long>{1, 1, 0, 1, 0, 0}));

  fs::remove(dir_ / "REMITEX.DAT");
  fs::remove(dir_ / "remitex.dat");
  fs::remove(dir_ / "REMITEX.LOG");
  write("remitex.dat", interchange());
  fs::create_symlink(dir_ / "nowhere", dir_ / "REMITEX.DAT");
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(exists("REMITEX.LOG"));
  EXPECT_FALSE(exists("REMITEX.OK"));
}

// A level table without a field that links its records cannot be loaded,
// nor one whose link field is of a type the running numbers cannot be
// written to (a date, a logical value, a memo: the records would be left
// unlinked, or the load would fail half way): the run ends when it opens the
// tables, before it empties any, with status 7 and a log line naming the
// table and the field; every table file is as it was. Other fields a layout
// leaves out are only dropped.
TEST_F(RunTest, ALevelTableWithoutALinkFieldStopsTheRunBeforeAnythingIsEmptied) {
  write("REMITEX.DAT", readBytes(sourceDir() + "/sample/REMITEX.DAT"));
  const std::string layout = tablekit::testing::defaultLayout(sourceDir());
  struct Case {
    const char *table;
    const char *field;
    const char *type;  // the field's new type and length, or null: the field is left out
  };
  const Case cases[] = {{"LEVEL_1", "L1_REC", nullptr}, {"LEVEL_4", "L3_PTR", nullptr},
                        {"LEVEL_5", "L5_REC", nullptr}, {"LEVEL_6", "LEVEL", nullptr},
                        {"LEVEL_6", "REC_PTR", nullptr}, {"LEVEL_4", "L4_REC", "D"},
                        {"LEVEL_5", "L4_PTR", "M"},     {"LEVEL_6", "LEVEL", "L"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.table) + (c.type == nullptr ? " without " : " with ") + c.field +
                 (c.type == nullptr ? "" : std::string(" of type ") + c.type));
    // The layout without the field's line in the table's section, or with
    // the field of the new type in its place.
    std::string cut = layout;
    const size_t section = cut.find(std::string("[") + c.table + "]");
    ASSERT_NE(section, std::string::npos);
    const size_t line = cut.find(std::string("\n") + c.field + " ", section);
    ASSERT_NE(line, std::string::npos);
    cut.replace(line, cut.find('\n', line + 1) - line,
                c.type == nullptr ? std::string() : std::string("\n") + c.field + " " + c.type);
    fs::remove_all(dir_ / "DATA");
    ASSERT_EQ(tablekit::testing::makeTables(dir_ / "DATA", cut), "");
    // A record of an earlier load in every table, which emptying would remove.
    {
      CODE4 cb;
      code4initLow(&cb, 0, TK_HEADER_VERSION, sizeof(CODE4), 1);
      c4setAutoOpen(&cb, 0);
      for (int n = 1; n <= 6; ++n) {
        DATA4 *data = d4open(&cb, (dir_ / "DATA" / ("LEVEL_" + std::to_string(n))).c_str());
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(d4appendBlank(data), 0);
        ASSERT_EQ(d4close(data), 0);
      }
      code4initUndo(&cb);
    }
    std::map<std::string, std::string> before;
    for (const auto &entry : fs::directory_iterator(dir_ / "DATA")) before[entry.path().string()] = readBytes(entry.path());
    write("REMITEX.OK", "OK");
    EXPECT_EQ(run(), 7);
    const std::string problem = std::string(c.table) + (c.type == nullptr ? " has no field " : " field ") + c.field +
                                (c.type == nullptr ? "" : std::string(" is of type ") + c.type);
    EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")),
              kHeader + "    Opening Data Files\n    Load failed - " + problem + ": its records cannot be linked\n");
    EXPECT_FALSE(exists("REMITEX.OK"));
    std::map<std::string, std::string> after;
    for (const auto &entry : fs::directory_iterator(dir_ / "DATA")) after[entry.path().string()] = readBytes(entry.path());
    EXPECT_TRUE(before == after) << "a table file changed";
  }
  // A layout without a field that is not a link loads, dropping its values.
  std::string cut = layout;
  const size_t line = cut.find("\nCLP01 ", cut.find("[LEVEL_4]"));
  ASSERT_NE(line, std::string::npos);
  cut.erase(line, cut.find('\n', line + 1) - line);
  fs::remove_all(dir_ / "DATA");
  ASSERT_EQ(tablekit::testing::makeTables(dir_ / "DATA", cut), "");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(levelCounts(), (std::vector<long>{1, 1, 1, 3, 5, 19}));
}

// The interchange's own reads failing with EIO, as a failing disk makes
// them: whichever read of REMITEX.DAT fails (the system's read calls, made
// to fail one at a time by strace on an interchange of several blocks), the
// run ends with status 7, a log line saying the interchange could not be
// read and no marker; the next run succeeds.
TEST_F(RunTest, AReadErrorOnTheInterchangeIsAFailedLoadWhereverItComes) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot trace here (no strace, or no ptrace)";
  }
  write("REMITEX.DAT", manyClaims(4000, 2));
  ASSERT_GT(fs::file_size(dir_ / "REMITEX.DAT"), 4u * 64 * 1024);
  // A traced program cannot be traced again: the leak checker of a
  // sanitized build, which stops the process's threads by tracing them,
  // stays off under strace.
  const std::string asan = envOr("ASAN_OPTIONS", "");
  const std::vector<std::string> traced = {"ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "detect_leaks=0"};
  // The reads of REMITEX.DAT a clean run makes.
  const std::string trace = (dir_ / "reads.trace").string();
  wrapper_ = {"/usr/bin/strace", "-f", "-qq", "-o", trace, "-P", "REMITEX.DAT", "-e", "trace=read"};
  ASSERT_EQ(run(traced), 0);
  std::istringstream lines(readBytes(trace));
  int reads = 0;
  for (std::string line; std::getline(lines, line);) reads += line.find("read(") != std::string::npos;
  ASSERT_GE(reads, 5);
  for (int n = 1; n <= reads; ++n) {
    SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads));
    wrapper_ = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", "REMITEX.DAT", "-e", "trace=read",
                "-e", "inject=read:error=EIO:when=" + std::to_string(n)};
    EXPECT_EQ(run(traced), 7);
    const std::string log = read("REMITEX.LOG");
    EXPECT_NE(log.find("    Load failed - REMITEX.DAT could not be read: Input/output error\n"), std::string::npos)
        << log;
    EXPECT_FALSE(exists("REMITEX.OK"));
  }
  wrapper_.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(exists("REMITEX.OK"));
  EXPECT_EQ(level(4).recordsPresent, 4001u);
}

// The other tables of the installation are known by name but never touched.
TEST_F(RunTest, OtherTablesUntouched) {
  write("REMITEX.DAT", readBytes(sourceDir() + "/sample/REMITEX.DAT"));
  ASSERT_EQ(run(), 0);
  std::map<std::string, std::string> before;
  for (const char *name : {"INTERMED", "PROVIDER", "EXPORT"}) {
    fs::copy_file(dir_ / "DATA" / "LEVEL_4.DBF", dir_ / "DATA" / (std::string(name) + ".DBF"));
    before[name] = readBytes(dir_ / "DATA" / (std::string(name) + ".DBF"));
  }
  const auto stamp = fs::last_write_time(dir_ / "DATA" / "EXPORT.DBF");
  write("REMITEX.DAT", interchange());
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(levelCounts(), (std::vector<long>{1, 1, 0, 1, 0, 0}));
  for (const auto &[name, bytes] : before) {
    EXPECT_EQ(readBytes(dir_ / "DATA" / (name + ".DBF")), bytes) << name;
  }
  EXPECT_EQ(fs::last_write_time(dir_ / "DATA" / "EXPORT.DBF"), stamp);
}

// A UTF-8 byte-order mark before "ISA" is not part of the interchange: the
// tables are those of the same interchange without it.
TEST_F(RunTest, ByteOrderMarkBeforeIsaLoadsTheSameTables) {
  const std::string sample = readBytes(sourceDir() + "/sample/REMITEX.DAT");
  ASSERT_EQ(sample.rfind("ISA", 0), 0u);
  std::vector<DbfTable> tables[2];
  for (int withMark = 0; withMark < 2; ++withMark) {
    SCOPED_TRACE(withMark);
    write("REMITEX.DAT", (withMark == 1 ? "\xEF\xBB\xBF" : "") + sample);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), kComplete);
    for (int n = 1; n <= 6; ++n) tables[withMark].push_back(level(n));
  }
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(tables[1][n - 1].fields, tables[0][n - 1].fields);
    EXPECT_EQ(tables[1][n - 1].records, tables[0][n - 1].records);
  }
  EXPECT_EQ(tables[1][3].records.size(), 3u);
}

// Every interchange of the interop corpus, with a version list that admits
// 4010, 3051 and 5010. The outcomes other than a complete run follow from the
// envelope rules: a group whose GS01 is not HP is rejected; a GS08 masked to
// 999999X999X9 names version 9999. The two that begin with a byte-order mark
// load as the others do.
TEST_F(RunTest, InteropCorpus) {
  const std::map<std::string, std::pair<int, const std::string *>> notComplete = {
      {"4010-caret-segment-terminator-malformed.835", {4, &kGs01Rejected}},
      {"4010-mixed-groups-multi-gs-multi-isa.835", {4, &kGs01Rejected}},
      {"4010-deidentified-single-st-96-claims.835", {6, &kTranslating}},
      {"4010-deidentified-six-st-large.835", {6, &kTranslating}},
  };
  ASSERT_TRUE(fs::is_directory(interopDir())) << interopDir();
  for (const auto &[name, outcome] : notComplete) {
    EXPECT_TRUE(fs::exists(fs::path(interopDir()) / name)) << name;
  }
  for (const char *name : {"4010-ashtabula-nine-claims-plb-lq.835", "5010a1-three-isa-deidentified-bom-crlf.835"}) {
    EXPECT_EQ(readBytes(fs::path(interopDir()) / name).rfind("\xEF\xBB\xBFISA", 0), 0u) << name;
  }
  int files = 0;
  for (const auto &entry : fs::directory_iterator(interopDir())) {
    if (entry.path().extension() != ".835") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ++files;
    TearDown();
    SetUp();
    write("REMITEX.DAT", readBytes(entry.path()));
    write("REMITEX.VER", "4010,3051,5010");
    const auto found = notComplete.find(name);
    const int status = found == notComplete.end() ? 0 : found->second.first;
    const std::string &log = found == notComplete.end() ? kComplete : *found->second.second;
    EXPECT_EQ(run(), status);
    EXPECT_EQ(withoutTimeStamp(read("REMITEX.LOG")), log);
    EXPECT_EQ(exists("REMITEX.OK"), status == 0);
  }
  EXPECT_GT(files, 0);
}

}  // namespace
