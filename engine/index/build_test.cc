// Creating and rebuilding index files: the layout of an empty table's file,
// full nodes built bottom-up, unique and descending tags, the production
// flags, a rebuild that stops early, zaps and tables created with tags,
// and builds far larger than the sort's memory checked from the file's
// bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testing/mdx_image.h"
#include "testing/mdx_walker.h"
#include "testing/records_fixture.h"

namespace tablekit::index {
namespace {

using testing::Context;
using testing::dbfBytes;
using testing::plainFields;
using testing::readWhole;
using testing::getI32;
using testing::getU16;
using testing::numericKey;
using testing::walkMdx;
using testing::WalkedFile;

std::vector<std::vector<std::string>> rowsOfIds(const std::vector<long> &ids) {
  std::vector<std::vector<std::string>> rows;
  for (long id : ids) rows.push_back({std::to_string(id), "n" + std::to_string(id % 7), "20240101", "T"});
  return rows;
}

class BuildTest : public testing::RecordsTest {
 protected:
  DATA4 *data = nullptr;

  void table(const std::vector<long> &ids, char accessMode = 1) {
    data = open(write("t.dbf", dbfBytes(plainFields(), rowsOfIds(ids))), accessMode);
    ASSERT_NE(nullptr, data);
  }

  // The index file name in the test's directory, or the production index.
  INDEX4 *create(std::vector<TAG4INFO> rows, const char *name = nullptr) {
    rows.push_back(TAG4INFO{});
    const std::string path = name != nullptr ? std::string(dir / name) : std::string();
    return i4create(data, name != nullptr ? path.c_str() : nullptr, rows.data());
  }

  std::string mdx() { return readWhole(dir / "t.MDX"); }
};

TAG4INFO row(const char *name, const char *expression, short unique = 0, unsigned short descending = 0,
             const char *filter = nullptr) {
  return TAG4INFO{const_cast<char *>(name), expression, filter, unique, descending};
}

TEST_F(BuildTest, AnEmptyTableGetsOneEmptyLeafPerTagAndTheProductionFlags) {
  c4.cacheBlockSize = 1024;
  table({});
  INDEX4 *index = create({row("ID", "ID"), row("NAME", "NAME")});
  ASSERT_NE(nullptr, index) << Context::lastMessage();
  ASSERT_EQ(0, d4close(data));
  const std::string bytes = mdx();
  EXPECT_EQ(2048u + 2 * 1024 + 2 * 1024, bytes.size());
  EXPECT_EQ(1, bytes[24]);
  EXPECT_EQ(2u, getU16(bytes, 28));
  EXPECT_EQ(4 + 4 * 2, getI32(bytes, 32));  // next free page
  EXPECT_EQ(4, getI32(bytes, 512 + 32));    // tag header pages 4 and 6
  EXPECT_EQ(6, getI32(bytes, 512 + 64));
  EXPECT_EQ(1, bytes[512 + 17]);
  const WalkedFile walked = walkMdx(bytes);
  ASSERT_EQ("", walked.problem);
  EXPECT_TRUE(walked.tags[0].entries.empty());
  EXPECT_EQ(8, walked.tags[0].root);
  EXPECT_EQ(10, walked.tags[1].root);
  EXPECT_EQ(std::string(1024, '\0'), bytes.substr(8 * 512, 1024));
  const std::string dbf = readWhole(dir / "t.dbf");
  EXPECT_EQ(1, dbf[28] & 1);
  EXPECT_EQ(1, dbf[32 + 31]);       // ID is ordered by a tag of its own
  EXPECT_EQ(1, dbf[2 * 32 + 31]);   // NAME too
  EXPECT_EQ(0, dbf[3 * 32 + 31]);
  // Opened again, the table brings its production index.
  data = open(dir / "t.dbf");
  ASSERT_NE(nullptr, data);
  EXPECT_NE(nullptr, d4tag(data, "NAME"));
  EXPECT_EQ(0, d4close(data));
}

// 12-byte numeric keys in 1024-byte blocks: 63 a node. 64 records give two
// leaves of 63 and 1 keys and a branch root with one key.
TEST_F(BuildTest, SixtyFourNumericKeysGiveTwoLeavesUnderABranchRoot) {
  c4.cacheBlockSize = 1024;
  std::vector<long> ids;
  for (long i = 64; i >= 1; --i) ids.push_back(i);
  table(ids);
  ASSERT_NE(nullptr, create({row("ID", "ID")}, "ids"));
  ASSERT_EQ(0, d4close(data));
  const std::string bytes = readWhole(dir / "ids.MDX");
  EXPECT_EQ(0, bytes[24]);
  EXPECT_EQ(0, readWhole(dir / "t.dbf")[28] & 1);
  const WalkedFile walked = walkMdx(bytes);
  ASSERT_EQ("", walked.problem);
  const long root = walked.tags[0].root;
  const std::string node = bytes.substr(static_cast<std::size_t>(root) * 512, 1024);
  EXPECT_EQ(1u, getU16(node, 0));
  const long left = getI32(node, 8), right = getI32(node, 8 + 16);
  EXPECT_EQ(numericKey(63), node.substr(12, 12));
  EXPECT_EQ(63u, getU16(bytes, static_cast<std::size_t>(left) * 512));
  EXPECT_EQ(1u, getU16(bytes, static_cast<std::size_t>(right) * 512));
  ASSERT_EQ(64u, walked.tags[0].entries.size());
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(64 - static_cast<long>(i), walked.tags[0].entries[i].second);
}

TEST_F(BuildTest, UniqueAndDescendingTags) {
  table({5, 3, 5, 1, 3, 5});
  INDEX4 *index = create({row("ID", "ID", r4uniqueContinue), row("DOWN", "ID", 0, r4descending)});
  ASSERT_NE(nullptr, index) << Context::lastMessage();
  ASSERT_EQ(0, d4flush(data));
  const WalkedFile walked = walkMdx(mdx());
  ASSERT_EQ("", walked.problem);
  std::vector<long> unique, down;
  for (const auto &e : walked.tags[0].entries) unique.push_back(e.second);
  for (const auto &e : walked.tags[1].entries) down.push_back(e.second);
  EXPECT_EQ((std::vector<long>{4, 2, 1}), unique);     // the lowest record of each key
  EXPECT_EQ((std::vector<long>{1, 3, 6, 2, 5, 4}), down);  // equal keys by ascending record
  EXPECT_EQ(0, d4close(data));

  // Setting 20 or -340: no index file at all, and the code says why.
  data = open(dir / "t.dbf", 1);
  c4.errOff = 1;
  EXPECT_EQ(nullptr, create({row("ID", "ID", r4unique)}, "u20"));
  EXPECT_EQ(r4unique, c4.errorCode);
  EXPECT_FALSE(std::filesystem::exists(dir / "u20.MDX"));
  c4.errorCode = 0;
  EXPECT_EQ(nullptr, create({row("ID", "ID", err::kUnique)}, "u340"));
  EXPECT_EQ(r4unique, c4.errorCode);
  EXPECT_FALSE(std::filesystem::exists(dir / "u340.MDX"));
  c4.errorCode = 0;
  EXPECT_EQ(0, d4close(data));
}

TEST_F(BuildTest, BadTagDescriptionsAreRefusedAndNoFileIsLeft) {
  table({1, 2});
  c4.errOff = 1;
  const std::string longExpression = "ID+" + std::string(230, '1');
  const struct {
    TAG4INFO row;
    int code;
  } cases[] = {
      {row("A", "ID", 7), err::kTagInfo},
      {row("A", "ID", 0, 3), err::kTagInfo},
      {row("A", nullptr), err::kTagInfo},
      {row("A", "OK"), err::kTagInfo},  // a logical key
      {row("A", longExpression.c_str()), err::kTagInfo},
      {row("A", "NOSUCH"), -210},
      {row("A", "ID", 0, 0, "NAME"), err::kTagInfo},  // a filter that is no condition
  };
  for (const auto &c : cases) {
    EXPECT_EQ(nullptr, create({c.row}, "bad"));
    EXPECT_EQ(c.code, c4.errorCode);
    c4.errorCode = 0;
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.MDX"));
  }
  std::vector<TAG4INFO> many;
  std::vector<std::string> names;
  for (int i = 0; i < 48; ++i) names.push_back("T" + std::to_string(i));
  for (const auto &n : names) many.push_back(row(n.c_str(), "ID"));
  EXPECT_EQ(nullptr, create(many, "many"));
  EXPECT_EQ(err::kTagInfo, c4.errorCode);
  c4.errorCode = 0;
  // The production index needs the table opened exclusively.
  EXPECT_EQ(0, d4close(data));
  data = open(dir / "t.dbf", 0);
  EXPECT_EQ(nullptr, create({row("ID", "ID")}));
  EXPECT_EQ(-65, c4.errorCode);
  c4.errorCode = 0;
  EXPECT_EQ(0, d4close(data));
}

// A rebuild that stops on a duplicate leaves the file marked: it does not
// open until a rebuild finishes.
TEST_F(BuildTest, ARebuildThatStopsLeavesAFileThatDoesNotOpen) {
  table({1, 2, 3});
  INDEX4 *index = create({row("NAME", "NAME"), row("ID", "ID", r4uniqueContinue)});
  ASSERT_NE(nullptr, index);
  ASSERT_EQ(0, d4close(data));
  // A duplicate written behind the index's back.
  std::string dbf = readWhole(dir / "t.dbf");
  dbf.replace(headerLength(dbf) + 2 * recordWidth(dbf) + 1, 6, "     1");
  write("t.dbf", dbf);
  data = open(dir / "t.dbf", 1);
  ASSERT_NE(nullptr, data);
  t4uniqueSet(d4tag(data, "ID"), r4unique);
  EXPECT_EQ(r4unique, d4reindex(data));
  c4.errOff = 1;
  EXPECT_LT(d4seek(data, "n1"), 0);  // the handle no longer trusts the file
  c4.errorCode = 0;
  (void)d4close(data);
  c4.errorCode = 0;
  data = d4open(&c4, (dir / "t.dbf").c_str());
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(err::kIndex, c4.errorCode);
  c4.errorCode = 0;
}

TEST_F(BuildTest, AZapRebuildsTheTags) {
  table({10, 20, 30, 40, 50});
  ASSERT_NE(nullptr, create({row("ID", "ID")}));
  ASSERT_EQ(0, d4zap(data, 2, 3));
  ASSERT_EQ(0, d4flush(data));
  const WalkedFile walked = walkMdx(mdx());
  ASSERT_EQ("", walked.problem);
  ASSERT_EQ(3u, walked.tags[0].entries.size());
  EXPECT_EQ(numericKey(10), walked.tags[0].entries[0].first);
  EXPECT_EQ(numericKey(40), walked.tags[0].entries[1].first);
  EXPECT_EQ(2, walked.tags[0].entries[1].second);
  EXPECT_EQ(0, d4close(data));
}

TEST_F(BuildTest, ATableCreatedWithTagsHasItsProductionIndex) {
  const FIELD4INFO fields[] = {{const_cast<char *>("ID"), 'N', 6, 0, 0}, {const_cast<char *>("NAME"), 'C', 10, 0, 0}, {}};
  std::vector<TAG4INFO> tags = {row("NAME", "NAME", r4unique), TAG4INFO{}};
  DATA4 *created = d4create(&c4, (dir / "made").c_str(), fields, tags.data());
  ASSERT_NE(nullptr, created) << Context::lastMessage();
  TAG4 *name = d4tag(created, "NAME");
  ASSERT_NE(nullptr, name);
  EXPECT_EQ(r4unique, t4unique(name));
  ASSERT_EQ(0, d4appendStart(created, 0));
  f4assign(d4field(created, "NAME"), "a");
  ASSERT_EQ(0, d4append(created));
  ASSERT_EQ(0, d4appendStart(created, 0));
  EXPECT_EQ(r4unique, d4append(created));
  EXPECT_EQ(1, d4recCountDo(created));
  EXPECT_EQ(0, d4close(created));
}

// Keys in tag order go straight into the tree; the first one out of order
// sends everything through the sort, the entries already written included.
// Either way the tag is the one a sort gives.
TEST_F(BuildTest, OrderedAndNearlyOrderedKeysBuildAsSorted) {
  c4.cacheBlockSize = 512;
  c4.safety = 0;
  struct Case {
    const char *name;
    std::vector<long> ids;
    short unique;
    unsigned short descending;
  };
  std::vector<long> ascending, withRepeats, lateStranger;
  for (long i = 0; i < 2000; ++i) ascending.push_back(i);
  for (long i = 0; i < 2000; ++i) withRepeats.push_back(i / 3);
  lateStranger = ascending;
  lateStranger[1900] = 5;  // after dozens of leaves were written
  const std::vector<Case> cases = {
      {"ascending", ascending, 0, 0},
      {"ascending with repeats", withRepeats, 0, 0},
      {"repeats in a unique tag", withRepeats, r4uniqueContinue, 0},
      {"one key out of order late", lateStranger, 0, 0},
      {"one key out of order in a unique tag", lateStranger, r4uniqueContinue, 0},
      {"ascending into a descending tag", ascending, 0, r4descending},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    table(c.ids);
    ASSERT_NE(nullptr, create({row("ID", "ID", c.unique, c.descending)}));
    ASSERT_EQ(0, d4close(data));
    const WalkedFile walked = walkMdx(mdx());
    ASSERT_EQ("", walked.problem);
    std::vector<std::pair<long, long>> want;  // (id, record) in tag order
    for (std::size_t i = 0; i < c.ids.size(); ++i) want.push_back({c.ids[i], static_cast<long>(i) + 1});
    std::stable_sort(want.begin(), want.end(), [&](const auto &a, const auto &b) {
      return c.descending ? a.first > b.first : a.first < b.first;
    });
    if (c.unique != 0)
      want.erase(std::unique(want.begin(), want.end(), [](const auto &a, const auto &b) { return a.first == b.first; }),
                 want.end());
    ASSERT_EQ(want.size(), walked.tags[0].entries.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(numericKey(static_cast<double>(want[i].first)), walked.tags[0].entries[i].first) << i;
      ASSERT_EQ(want[i].second, walked.tags[0].entries[i].second) << i;
    }
  }
}

// A rebuild right after a build, with nothing changed, writes the same file
// a full rebuild writes; after a change it builds again.
TEST_F(BuildTest, ARebuildOfAnUnchangedFileWritesWhatAFullRebuildWrites) {
  std::vector<long> ids;
  for (long i = 0; i < 500; ++i) ids.push_back((i * 37) % 101);
  table(ids);
  INDEX4 *index = create({row("ID", "ID"), row("NAME", "NAME")}, "quick");
  ASSERT_NE(nullptr, index);
  ASSERT_EQ(0, i4reindex(index));
  ASSERT_EQ(0, d4close(data));
  const std::string quick = readWhole(dir / "quick.MDX");

  table(ids);
  ASSERT_NE(nullptr, create({row("ID", "ID"), row("NAME", "NAME")}, "full"));
  ASSERT_EQ(0, d4close(data));
  data = open(dir / "t.dbf", 1);
  index = i4open(data, (dir / "full").c_str());
  ASSERT_NE(nullptr, index);
  ASSERT_EQ(0, i4reindex(index));  // a handle of its own: built in full
  ASSERT_EQ(0, d4close(data));
  EXPECT_EQ(readWhole(dir / "full.MDX"), quick);

  data = open(dir / "t.dbf", 1);
  index = i4open(data, (dir / "full").c_str());
  ASSERT_EQ(0, i4reindex(index));
  ASSERT_EQ(0, d4appendStart(data, 0));
  f4assignLong(d4field(data, "ID"), 7);
  ASSERT_EQ(0, d4append(data));  // without key maintenance for this file? it is open: kept
  ASSERT_EQ(0, i4reindex(index));
  ASSERT_EQ(0, d4close(data));
  const WalkedFile walked = walkMdx(readWhole(dir / "full.MDX"));
  ASSERT_EQ("", walked.problem);
  EXPECT_EQ(501u, walked.tags[0].entries.size());
}

// Far more keys than the sort holds in memory (many spooled runs), random
// values with many duplicates: every entry in order, equal keys by
// ascending record number, every node full but the last of its level.
TEST_F(BuildTest, LargeBuildsMatchASortedModel) {
  c4.sortPoolSize = 2048;
  c4.cacheBlockSize = 512;
  std::mt19937 rng(12);
  std::vector<long> ids;
  for (int i = 0; i < 20000; ++i) ids.push_back(static_cast<long>(rng() % 3000) - 1500);
  table(ids);
  ASSERT_NE(nullptr, create({row("ID", "ID"), row("DOWN", "NAME", 0, r4descending)})) << Context::lastMessage();
  ASSERT_EQ(0, d4flush(data));
  const std::string bytes = mdx();
  const WalkedFile walked = walkMdx(bytes);
  ASSERT_EQ("", walked.problem);
  std::vector<std::pair<long, long>> want;
  for (std::size_t i = 0; i < ids.size(); ++i) want.push_back({ids[i], static_cast<long>(i) + 1});
  std::sort(want.begin(), want.end());
  ASSERT_EQ(want.size(), walked.tags[0].entries.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(numericKey(static_cast<double>(want[i].first)), walked.tags[0].entries[i].first) << i;
    ASSERT_EQ(want[i].second, walked.tags[0].entries[i].second) << i;
  }
  const auto &down = walked.tags[1].entries;
  for (std::size_t i = 1; i < down.size(); ++i) {
    ASSERT_GE(down[i - 1].first, down[i].first);
    if (down[i - 1].first == down[i].first) {
      ASSERT_LT(down[i - 1].second, down[i].second);
    }
  }
  // Leaves hold 31 keys each but the last.
  const std::size_t fullLeaves = want.size() / 31;
  std::size_t full = 0;
  for (std::size_t page = 4; page * 512 < bytes.size(); ++page) {
    const unsigned n = getU16(bytes, page * 512);
    if (n == 31 && getI32(bytes, page * 512 + 8 + 31 * 16) == 0) ++full;
  }
  EXPECT_GE(full, fullLeaves);
  EXPECT_EQ(0, d4close(data));
}

// Creating a named index file on a table open in each access mode (0 shared,
// 1 exclusive, 2 others read only), far more keys than the sort holds in
// memory: the tags hold every record in order; appends and rewrites under
// the new index keep them so; and the file, opened again beside a shared
// open of the table, is sound and holds the same entries.
class BuildInEveryModeTest : public BuildTest, public ::testing::WithParamInterface<int> {};

TEST_P(BuildInEveryModeTest, ANamedIndexFileIsCreatedAndKeptOnATableOpenInAnyMode) {
  const char mode = static_cast<char>(GetParam());
  c4.sortPoolSize = 2048;
  c4.cacheBlockSize = 512;
  std::mt19937 rng(static_cast<unsigned>(31 + mode));
  std::vector<long> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back(static_cast<long>(rng() % 900) - 450);
  table(ids, mode);
  INDEX4 *index = create({row("ID", "ID"), row("DOWN", "NAME", 0, r4descending)}, "NAMED");
  ASSERT_NE(nullptr, index) << Context::lastMessage();
  ASSERT_EQ(0, c4.errorCode);
  // Changes with the new index open.
  for (int i = 0; i < 300; ++i) {
    const long id = static_cast<long>(rng() % 900) - 450;
    if (i % 3 == 0) {
      const long r = 1 + static_cast<long>(rng() % ids.size());
      ASSERT_EQ(0, d4go(data, r));
      ASSERT_EQ(0, f4assignLong(d4field(data, "ID"), id));
      ASSERT_EQ(0, d4update(data));
      ids[static_cast<std::size_t>(r - 1)] = id;
    } else {
      ASSERT_EQ(0, d4appendStart(data, 0));
      d4blank(data);
      ASSERT_EQ(0, f4assignLong(d4field(data, "ID"), id));
      ASSERT_EQ(0, f4assign(d4field(data, "NAME"), ("n" + std::to_string(i % 11)).c_str()));
      ASSERT_EQ(0, d4append(data));
      ids.push_back(id);
    }
  }
  ASSERT_EQ(0, d4check(data)) << Context::lastMessage();
  ASSERT_EQ(0, d4close(data));
  std::vector<std::pair<long, long>> want;
  for (std::size_t i = 0; i < ids.size(); ++i) want.push_back({ids[i], static_cast<long>(i) + 1});
  std::sort(want.begin(), want.end());
  const auto onFile = [&](const std::string &when) {
    SCOPED_TRACE(when);
    const WalkedFile walked = walkMdx(readWhole(dir / "NAMED.MDX"));
    ASSERT_EQ("", walked.problem);
    // Keys in order; among equal keys a key added later goes first, so the
    // record numbers of one key are compared as a set.
    const auto &entries = walked.tags[0].entries;
    ASSERT_EQ(want.size(), entries.size());
    std::vector<std::pair<long, long>> got;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(numericKey(static_cast<double>(want[i].first)), entries[i].first) << i;
      got.push_back({want[i].first, entries[i].second});
    }
    std::sort(got.begin(), got.end());
    ASSERT_EQ(want, got);
    ASSERT_EQ(want.size(), walked.tags[1].entries.size());
  };
  onFile("after the close");
  // Opened again, shared, with the index file by its name.
  data = open(dir / "t.dbf", 0);
  ASSERT_NE(nullptr, data);
  index = i4open(data, (dir / "NAMED").c_str());
  ASSERT_NE(nullptr, index) << Context::lastMessage();
  EXPECT_EQ(0, d4check(data)) << Context::lastMessage();
  EXPECT_EQ(0, d4close(data));
  onFile("after a shared open");
}

INSTANTIATE_TEST_SUITE_P(AccessModes, BuildInEveryModeTest, ::testing::Values(0, 1, 2),
                         [](const auto &info) { return "Mode" + std::to_string(info.param); });

}  // namespace
}  // namespace tablekit::index
