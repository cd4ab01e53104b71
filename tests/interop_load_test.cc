// Every public 835 interchange of tests/data/835 (sources and licences in
// SOURCES.md and LICENSES.md there) loaded by remitex into the default table
// set, and checked against independent readers: Debian's X12::Parser
// (libx12-parser-perl) says how many records each table should hold and what
// the amounts add up to (tests/x12_counts.pl); python3-dbfread reads the
// tables back (tests/dbf_summary.py) and Perl XBase reads every record of
// them (tests/xbase_summary.pl). Each run's five level indexes are walked
// from their bytes (every record's key once, in order) and read by Perl
// XBase::Index (tests/xbase_index_dump.pl). The files are loaded as they
// are, a leading byte-order mark included.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell_capture.h"
#include "testing/dbf_reader.h"
#include "testing/layout_tables.h"
#include "testing/mdx_walker.h"

namespace {

namespace fs = std::filesystem;
using tablekit::testing::entryLines;
using tablekit::testing::capture;
using tablekit::testing::quoted;

std::string sourceDir() { return TK_TEST_SOURCE_DIR; }
std::string interopDir() { return sourceDir() + "/tests/data/835"; }
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// "KEY VALUE" lines as a map; VERSION lines are gathered into a set.
struct Summary {
  std::map<std::string, long long> values;
  std::set<std::string> versions;
};
Summary parseSummary(const std::string &text) {
  Summary summary;
  std::istringstream lines(text);
  std::string key, value;
  while (lines >> key >> value) {
    if (key == "VERSION") {
      summary.versions.insert(value);
    } else {
      summary.values[key] = std::stoll(value);
    }
  }
  return summary;
}

std::string readBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}


// The key each record of level table n must have in its tag, in tag order:
// the parent link as a number (levels 2 to 5), or the parent's level and
// number as seven characters (LEVEL_6); equal keys by record number.
std::vector<std::pair<std::string, long>> expectedKeys(const fs::path &data, int n) {
  const auto table = tablekit::testing::readDbf(data / ("LEVEL_" + std::to_string(n) + ".DBF"));
  std::vector<std::pair<double, std::pair<std::string, long>>> keyed;
  for (std::size_t i = 0; i < table.records.size(); ++i) {
    const auto &record = table.records[i];
    const long recNo = static_cast<long>(i) + 1;
    if (n < 6) {
      const double parent = std::stod(record.at("L" + std::to_string(n - 1) + "_PTR"));
      keyed.push_back({parent, {tablekit::testing::numericKey(parent), recNo}});
    } else {
      char key[64];
      std::snprintf(key, sizeof key, "%1ld%6ld", std::stol(record.at("LEVEL")), std::stol(record.at("REC_PTR")));
      keyed.push_back({0.0, {key, recNo}});
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
    return a.first != b.first ? a.first < b.first : a.second.first < b.second.first;
  });
  std::vector<std::pair<std::string, long>> out;
  for (const auto &k : keyed) out.push_back(k.second);
  return out;
}

class InteropLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string &probe :
         std::vector<std::string>{"perl -MX12::Parser -e 1", python() + " -c 'import dbfread'", "perl -MXBase -e 1", "perl -MXBase::Index -e 1"}) {
      std::string ignored;
      ASSERT_EQ(capture(probe + " 2>&1", &ignored), 0) << probe << ": run scripts/install-deps.sh";
    }
  }

  // A fresh working directory with the default table set, the interchange
  // and, unless empty, a version list; returns remitex's exit status.
  int load(const fs::path &dir, const std::string &interchange, const std::string &versions) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir);
    EXPECT_EQ(tablekit::testing::makeTables(dir / "DATA", tablekit::testing::defaultLayout(sourceDir())), "");
    std::ofstream(dir / "REMITEX.DAT", std::ios::binary) << interchange;
    if (!versions.empty()) std::ofstream(dir / "REMITEX.VER") << versions;
    const std::string command =
        "cd " + quoted(dir.string()) + " && " + quoted(REMITEX_PATH) + " 2>" + quoted(dir.string() + ".stderr");
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(InteropLoadTest, EveryInterchangeLoadsAsAnIndependentParserReadsIt) {
  // Interchanges whose first functional group is not a payment/advice (GS01
  // not HP) are rejected by the envelope check and cannot load.
  const std::set<std::string> rejected = {"4010-caret-segment-terminator-malformed.835",
                                          "4010-mixed-groups-multi-gs-multi-isa.835"};
  // The one interchange with a date field value that is no calendar date
  // (BPR16 20002316): the table keeps the text, which dbfread reads raw.
  const std::string nonDate = "5010a1-managed-care-eft.835";
  const std::vector<std::string> compared = {"LEVEL_1", "LEVEL_2", "LEVEL_3", "LEVEL_4",    "LEVEL_5",   "LEVEL_6",
                                             "CAS",     "PLB",     "REF",     "LQ",         "CLP03",     "CLP04",
                                             "SVC02",   "CAS_AMOUNT", "PLB_AMOUNT"};
  std::string pattern = (fs::temp_directory_path() / "remitex_interop_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  int loaded = 0;
  for (const auto &entry : fs::directory_iterator(interopDir())) {
    if (entry.path().extension() != ".835") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::string interchange = readBytes(entry.path());
    const fs::path dir = root / entry.path().stem();
    if (rejected.count(name) != 0) {
      EXPECT_EQ(load(dir, interchange, "4010,3051,5010"), 4);
      continue;
    }

    std::string text;
    ASSERT_EQ(capture("perl " + quoted(sourceDir() + "/tests/x12_counts.pl") + " " + quoted(entry.path().string()),
                      &text),
              0);
    const Summary expected = parseSummary(text);

    // The default version list admits 4010 and 3051 only.
    bool defaultListed = true;
    for (const std::string &version : expected.versions) defaultListed &= version == "4010" || version == "3051";
    EXPECT_EQ(load(dir, interchange, ""), defaultListed ? 0 : 6);

    // A list that admits every version of the corpus (9999 is a masked one).
    ASSERT_EQ(load(dir, interchange, "4010,3051,5010,9999"), 0) << readBytes(dir.string() + ".stderr");
    ++loaded;
    ASSERT_EQ(capture(python() + " " + quoted(sourceDir() + "/tests/dbf_summary.py") + " " +
                          quoted((dir / "DATA").string()),
                      &text),
              0);
    const Summary read = parseSummary(text);
    for (const std::string &key : compared) {
      EXPECT_EQ(read.values.at(key), expected.values.at(key)) << key;
    }
    EXPECT_EQ(read.values.at("ORPHANS"), 0);
    EXPECT_EQ(read.values.at("RAW_DATES"), name == nonDate ? 1 : 0);
    if (name == nonDate) {
      EXPECT_EQ(tablekit::testing::readDbf(dir / "DATA" / "LEVEL_2.DBF").records.at(0).at("BPR16"), "20002316");
    }

    ASSERT_EQ(capture("perl " + quoted(sourceDir() + "/tests/xbase_summary.pl") + " " +
                          quoted((dir / "DATA").string()),
                      &text),
              0);
    const Summary xbase = parseSummary(text);
    for (int n = 1; n <= 6; ++n) {
      const std::string table = "LEVEL_" + std::to_string(n);
      EXPECT_EQ(xbase.values.at(table), read.values.at(table)) << table;
    }

    // The five indexes: built, every record's key once in order, and read
    // alike by Perl XBase::Index.
    const std::string log = readBytes(dir / "REMITEX.LOG");
    for (int n = 2; n <= 6; ++n) {
      const std::string table = "LEVEL_" + std::to_string(n);
      SCOPED_TRACE(table);
      EXPECT_NE(log.find("    Indexing " + table + " - OK\n"), std::string::npos) << log;
      const fs::path mdx = dir / "DATA" / (table + ".MDX");
      const auto walked = tablekit::testing::walkMdx(readBytes(mdx));
      ASSERT_EQ(walked.problem, "");
      ASSERT_EQ(walked.tags.size(), 1u);
      EXPECT_EQ(walked.tags[0].name, table);
      EXPECT_EQ(walked.tags[0].entries, expectedKeys(dir / "DATA", n));
      ASSERT_EQ(capture("perl " + quoted(sourceDir() + "/tests/xbase_index_dump.pl") + " " + quoted(mdx.string()), &text),
                0);
      EXPECT_EQ(text, entryLines(walked.tags[0]));
    }
  }
  EXPECT_GE(loaded, 20);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
