// Key maintenance: the tree a tag grows and shrinks into (root leaf, splits,
// a new root, separator repair, freed leaves, collapsed branches), unique
// tags refusing keys on append and rewrite, and a randomized run of
// appends, rewrites, deletions and removals checked against a model after
// every batch, from the file's bytes and through moves and seeks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/mdx_image.h"
#include "testing/mdx_walker.h"
#include "testing/records_fixture.h"

namespace tablekit::index {
namespace {

using testing::Context;
using testing::dbfBytes;
using testing::FieldDef;
using testing::plainFields;
using testing::readWhole;
using testing::getI32;
using testing::MdxImage;
using testing::mdxBytes;
using testing::MdxLayout;
using testing::numericKey;
using testing::TagImage;
using testing::tagImage;
using testing::walkMdx;
using testing::WalkedFile;

long recNos(const testing::WalkedTag &tag, std::size_t i) { return tag.entries[i].second; }

class MaintenanceTest : public testing::RecordsTest {
 protected:
  DATA4 *data = nullptr;
  MdxLayout at;

  // A table of plainFields() and rows, with an empty production index of
  // the given tags.
  void build(std::vector<TagImage> tags, unsigned blockSize, const std::vector<std::vector<std::string>> &rows = {},
             char accessMode = 1) {
    MdxImage image;
    image.blockSize = blockSize;
    image.dataName = "T";
    image.tags = std::move(tags);
    write("t.MDX", mdxBytes(image, &at));
    std::string dbf = dbfBytes(plainFields(), rows);
    dbf[28] = 0x01;
    data = open(write("t.DBF", dbf), accessMode);
    ASSERT_NE(nullptr, data);
  }

  int append(long id, const std::string &name = "x", const std::string &born = "20240101") {
    if (int rc = d4appendStart(data, 0)) return rc;
    d4blank(data);
    f4assignLong(d4field(data, "ID"), id);
    f4assign(d4field(data, "NAME"), name.c_str());
    f4assign(d4field(data, "BORN"), born.c_str());
    return d4append(data);
  }

  int rewrite(long recNo, long id) {
    if (int rc = d4go(data, recNo)) return rc;
    f4assignLong(d4field(data, "ID"), id);
    return d4update(data);
  }

  WalkedFile onFile() {
    EXPECT_EQ(0, d4flush(data));
    return walkMdx(readWhole(dir / "t.MDX"));
  }

  std::string block(long page) {
    const std::string bytes = readWhole(dir / "t.MDX");
    return bytes.substr(static_cast<std::size_t>(page) * 512, 512);
  }
};

TagImage idTag() { return tagImage("ID", 'N', 12, "ID"); }

// With 512-byte blocks a numeric tag holds 31 keys a node: the 32nd splits
// the root leaf into a lower leaf of 16 keys and an upper one, under a new
// branch root whose one key is the lower leaf's highest.
TEST_F(MaintenanceTest, AddsGrowTheRootLeafThenSplitItUnderANewRoot) {
  build({idTag()}, 512);
  const long firstRoot = at.rootPages[0];
  ASSERT_EQ(0, append(5));
  std::string root = block(firstRoot);
  WalkedFile walked = onFile();
  ASSERT_EQ("", walked.problem);
  ASSERT_EQ(1u, walked.tags[0].entries.size());
  EXPECT_EQ(firstRoot, walked.tags[0].root);
  EXPECT_EQ(numericKey(5), walked.tags[0].entries[0].first);

  for (long id = 6; id <= 36; ++id) ASSERT_EQ(0, append(id));
  walked = onFile();
  ASSERT_EQ("", walked.problem);
  const auto &tag = walked.tags[0];
  ASSERT_EQ(32u, tag.entries.size());
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(static_cast<long>(i) + 1, recNos(tag, i));
  EXPECT_NE(firstRoot, tag.root);
  root = block(tag.root);
  EXPECT_EQ(1u, testing::getU16(root, 0));
  const long lower = getI32(root, 8), upper = getI32(root, 8 + 16);
  EXPECT_EQ(numericKey(20), root.substr(12, 12));  // 16th key: ID 20
  EXPECT_EQ(16u, testing::getU16(block(lower), 0));
  EXPECT_EQ(16u, testing::getU16(block(upper), 0));
  EXPECT_EQ(firstRoot, upper);  // the old leaf keeps the upper half
  EXPECT_EQ(at.nextFreePage + 2, getI32(readWhole(dir / "t.MDX"), 32));
  EXPECT_EQ(0, d4close(data));
}

TEST_F(MaintenanceTest, AnEqualKeyGoesBeforeThoseAlreadyThere) {
  build({idTag()}, 512);
  for (long id : {7, 3, 7, 7, 9}) ASSERT_EQ(0, append(id));
  const WalkedFile walked = onFile();
  ASSERT_EQ("", walked.problem);
  std::vector<long> order;
  for (const auto &e : walked.tags[0].entries) order.push_back(e.second);
  EXPECT_EQ((std::vector<long>{2, 4, 3, 1, 5}), order);
  EXPECT_EQ(0, d4close(data));
}

// Removing keys, on a tag of 63 keys a node whose filter lets only
// positive IDs in: the highest key of a leaf repairs its separator, an
// emptied leaf goes to the free chain with its parent's entry, a root left
// with one child gives way to it, and the last key leaves an empty root
// leaf and clears the filter-hit flag. Every block stays accounted for.
TEST_F(MaintenanceTest, RemovalsRepairSeparatorsFreeLeavesAndShrinkTheTree) {
  TagImage id = idTag();
  id.filter = "ID > 0";
  build({id}, 1024);
  const long firstRoot = at.rootPages[0];
  for (long r = 1; r <= 64; ++r) ASSERT_EQ(0, append(r * 10));
  WalkedFile walked = onFile();
  ASSERT_EQ("", walked.problem);
  ASSERT_EQ(64u, walked.tags[0].entries.size());
  EXPECT_EQ(1, walked.tags[0].filterHit);
  const long splitRoot = walked.tags[0].root;
  EXPECT_EQ(numericKey(320), block(splitRoot).substr(12, 12));

  // ID 320 is the lower leaf's highest key: taking it out makes 310 the
  // separator; its new key 315 belongs to the upper leaf.
  ASSERT_EQ(0, rewrite(32, 315));
  walked = onFile();
  ASSERT_EQ("", walked.problem);
  EXPECT_EQ(numericKey(310), block(splitRoot).substr(12, 12));

  // Records 1 ... 31 filtered out: the lower leaf empties and goes, and the
  // root, left with the upper leaf alone, gives way to it.
  for (long r = 1; r <= 31; ++r) ASSERT_EQ(0, rewrite(r, -r));
  walked = onFile();
  ASSERT_EQ("", walked.problem) << walked.problem;
  EXPECT_EQ(firstRoot, walked.tags[0].root);
  EXPECT_EQ(2u, walked.freeBlocks.size());
  std::vector<long> order;
  for (const auto &e : walked.tags[0].entries) order.push_back(e.second);
  std::vector<long> expected;
  for (long r = 32; r <= 64; ++r) expected.push_back(r);
  EXPECT_EQ(expected, order);

  // Taking every record back empties the tag: one empty root leaf.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(0, d4unappend(data));
  walked = onFile();
  ASSERT_EQ("", walked.problem) << walked.problem;
  EXPECT_TRUE(walked.tags[0].entries.empty());
  EXPECT_EQ(0, walked.tags[0].filterHit);
  EXPECT_EQ(std::string(1024, '\0'), readWhole(dir / "t.MDX").substr(static_cast<std::size_t>(firstRoot) * 512, 1024));
  EXPECT_EQ(0, d4close(data));
}

TEST_F(MaintenanceTest, AFilterDecidesWhetherARecordHasAnEntry) {
  TagImage id = idTag();
  id.filter = "ID > 0";
  build({id}, 1024);
  ASSERT_EQ(0, append(-4));
  WalkedFile walked = onFile();
  EXPECT_TRUE(walked.tags[0].entries.empty());
  EXPECT_EQ(0, walked.tags[0].filterHit);
  ASSERT_EQ(0, append(4));
  ASSERT_EQ(0, rewrite(1, 3));
  walked = onFile();
  ASSERT_EQ("", walked.problem);
  ASSERT_EQ(2u, walked.tags[0].entries.size());
  EXPECT_EQ(1, walked.tags[0].entries[0].second);
  EXPECT_EQ(1, walked.tags[0].filterHit);
  EXPECT_EQ(0, d4close(data));
}

TEST_F(MaintenanceTest, RewritingWithoutAKeyChangeLeavesTheTagAlone) {
  build({idTag()}, 512, {{"1", "a", "20240101", "T"}});
  const std::string before = readWhole(dir / "t.MDX");
  ASSERT_EQ(0, d4go(data, 1));
  f4assign(d4field(data, "NAME"), "changed");
  ASSERT_EQ(0, d4update(data));
  EXPECT_EQ(0, d4close(data));
  EXPECT_EQ(before, readWhole(dir / "t.MDX"));
}

// A unique ID tag after a NAME tag: 25 lets the append go on without the
// key, 20 undoes the NAME key and refuses the record, -340 reports it too;
// a rewrite onto a taken key is refused with every tag as it was.
TEST_F(MaintenanceTest, UniqueTagsRefuseKeysAndEarlierTagsAreUndone) {
  TagImage id = idTag();
  id.unique = true;
  build({tagImage("NAME", 'C', 10, "NAME"), id}, 512);
  TAG4 *unique = d4tag(data, "ID");
  ASSERT_EQ(0, append(1, "one"));
  ASSERT_EQ(0, append(2, "two"));

  ASSERT_EQ(0, t4uniqueSet(unique, r4uniqueContinue));
  EXPECT_EQ(0, append(1, "again"));
  EXPECT_EQ(3, d4recCountDo(data));
  WalkedFile walked = onFile();
  EXPECT_EQ(3u, walked.tags[0].entries.size());
  EXPECT_EQ(2u, walked.tags[1].entries.size());

  ASSERT_EQ(0, t4uniqueSet(unique, r4unique));
  EXPECT_EQ(r4unique, append(2, "refused"));
  EXPECT_EQ(3, d4recCountDo(data));
  EXPECT_EQ(0, c4.errorCode);
  walked = onFile();
  EXPECT_EQ(3u, walked.tags[0].entries.size());

  ASSERT_EQ(0, t4uniqueSet(unique, err::kUnique));
  c4.errOff = 1;
  EXPECT_EQ(err::kUnique, append(2, "reported"));
  EXPECT_EQ(err::kUnique, c4.errorCode);
  c4.errorCode = 0;
  EXPECT_EQ(3, d4recCountDo(data));

  const WalkedFile before = onFile();
  ASSERT_EQ(0, t4uniqueSet(unique, r4unique));
  ASSERT_EQ(0, d4go(data, 2));
  f4assign(d4field(data, "NAME"), "moved");
  f4assignLong(d4field(data, "ID"), 1);
  EXPECT_EQ(r4unique, d4update(data));
  data->recordChanged = 0;
  walked = onFile();
  ASSERT_EQ("", walked.problem);
  EXPECT_EQ(before.tags[0].entries, walked.tags[0].entries);
  EXPECT_EQ(before.tags[1].entries, walked.tags[1].entries);
  EXPECT_EQ("two", std::string(walked.tags[0].entries[2].first, 0, 3));

  EXPECT_EQ(-930, t4uniqueSet(d4tag(data, "NAME"), r4unique));
  c4.errorCode = 0;
  EXPECT_EQ(0, d4close(data));
}

// d4refresh writes what changed and gives every node buffer back, so that
// the next move reads the file.
TEST_F(MaintenanceTest, RefreshGivesTheNodeBuffersBack) {
  build({idTag()}, 512);
  for (long id = 1; id <= 40; ++id) ASSERT_EQ(0, append(id));
  TFILE4 *tag = t4getTagFile(d4tag(data, "ID"));
  d4tagSelect(data, d4tag(data, "ID"));
  ASSERT_EQ(0, d4seek(data, "7"));
  EXPECT_GT(tag->path.count + tag->spareNodes.count, 0u);
  ASSERT_EQ(0, d4refresh(data));
  EXPECT_EQ(0u, tag->path.count);
  EXPECT_EQ(0u, tag->spareNodes.count);
  const WalkedFile walked = walkMdx(readWhole(dir / "t.MDX"));
  ASSERT_EQ("", walked.problem);
  EXPECT_EQ(40u, walked.tags[0].entries.size());
  ASSERT_EQ(0, d4seek(data, "7"));
  EXPECT_EQ(7, d4recNo(data));
  EXPECT_EQ(0, d4close(data));
}

// A damaged tree makes key maintenance fail with an error, never crash or
// hang, and the record is not appended.
TEST_F(MaintenanceTest, ADamagedTreeFailsTheChangeWithAnError) {
  struct Damage {
    const char *what;
    void (*apply)(std::string &bytes, long root);
  };
  const Damage damages[] = {
      {"root past the end", [](std::string &b, long) { testing::putI32(b, 4 * 512, 99999); }},
      {"impossible count", [](std::string &b, long root) { testing::putU16(b, static_cast<std::size_t>(root) * 512, 0x7FFF); }},
      {"branch pointing at page -1",  // the page an unused buffer holds
       [](std::string &b, long root) {
         const std::size_t node = static_cast<std::size_t>(root) * 512;
         testing::putI32(b, node + 8 + 16 * testing::getU16(b, node), -1);
       }},
      {"branch pointing at itself",
       [](std::string &b, long root) {
         const std::size_t node = static_cast<std::size_t>(root) * 512;
         testing::putI32(b, node + 8 + 16 * testing::getU16(b, node), root);  // its extra pointer
       }},
  };
  for (const Damage &damage : damages) {
    SCOPED_TRACE(damage.what);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::pair<std::string, long>> keys;
    for (long r = 1; r <= 40; ++r) {
      rows.push_back({std::to_string(r), "x", "20240101", "T"});
      keys.push_back({numericKey(static_cast<double>(r)), r});
    }
    TagImage id = idTag();
    id.keys = keys;
    id.leafKeys = 4;
    id.branchKeys = 3;
    build({id}, 512, rows);
    ASSERT_EQ(0, d4close(data));
    std::string bytes = readWhole(dir / "t.MDX");
    damage.apply(bytes, at.rootPages[0]);
    write("t.MDX", bytes);
    c4.errOff = 1;
    data = open(dir / "t.DBF", 1);
    ASSERT_NE(nullptr, data);
    // Moves first, so that the tag holds buffers of blocks it let go.
    d4tagSelect(data, d4tag(data, "ID"));
    (void)d4top(data);
    (void)d4seek(data, "20");
    c4.errorCode = 0;
    d4tagSelect(data, nullptr);
    EXPECT_LT(append(41), 0);
    EXPECT_LT(c4.errorCode, 0);
    c4.errorCode = 0;
    EXPECT_EQ(40, d4recCountDo(data));
    EXPECT_LT(rewrite(3, 300), 0);
    c4.errorCode = 0;
    data->recordChanged = 0;
    (void)d4close(data);
    c4.errorCode = 0;
  }
}

// ---------------------------------------------------------------------------
// Randomized: appends, rewrites, deletions and records taken back, against
// a model of what each tag must hold.

struct Row {
  long id;
  std::string name;  // 10 characters
  std::string born;  // CCYYMMDD
  bool deleted;
};

struct Model {
  std::vector<Row> rows;                       // record r is rows[r - 1]
  std::map<std::string, long> bornHolder;      // the unique tag: key text -> record
};

const std::vector<FieldDef> kFields = plainFields();

class RandomMaintenanceTest : public MaintenanceTest, public ::testing::WithParamInterface<std::tuple<unsigned, int>> {
 protected:
  std::mt19937 rng{20261212};
  Model model;
  bool filtered = false;

  Row randomRow() {
    Row row;
    row.id = static_cast<long>(rng() % 400) - 200;
    row.name = "n" + std::to_string(rng() % 60);
    row.name.resize(10, ' ');
    const int day = static_cast<int>(rng() % 300);
    char born[9];
    std::snprintf(born, sizeof born, "%04d%02d%02d", 2000 + day / 28, 1 + (day / 2) % 12, 1 + day % 28);
    row.born = born;
    row.deleted = false;
    return row;
  }

  void put(const Row &row) {
    d4blank(data);
    f4assignLong(d4field(data, "ID"), row.id);
    f4assign(d4field(data, "NAME"), row.name.c_str());
    f4assign(d4field(data, "BORN"), row.born.c_str());
    if (row.deleted) d4delete(data);
  }

  bool namePasses(const Row &row) const { return !filtered || !row.deleted; }

  void apply(int op) {
    const long count = static_cast<long>(model.rows.size());
    if (op < 45 || count == 0) {  // append
      Row row = randomRow();
      ASSERT_EQ(0, d4appendStart(data, 0));
      put(row);
      ASSERT_EQ(0, d4append(data));
      const long r = count + 1;
      model.rows.push_back(row);
      model.bornHolder.emplace(row.born, r);  // taken already: 25, not added
    } else if (op < 85) {  // rewrite some fields
      const long r = 1 + static_cast<long>(rng() % static_cast<unsigned>(count));
      Row row = model.rows[r - 1];
      const Row fresh = randomRow();
      const unsigned which = rng() % 4;
      if (which == 0 || which == 3) row.id = fresh.id;
      if (which == 1 || which == 3) row.name = fresh.name;
      if (which == 2 || which == 3) row.born = fresh.born;
      ASSERT_EQ(0, d4go(data, r));
      put(row);
      ASSERT_EQ(0, d4update(data));
      rewriteUnique(r, model.rows[r - 1].born, row.born);
      model.rows[r - 1] = row;
    } else if (op < 95) {  // delete or recall
      const long r = 1 + static_cast<long>(rng() % static_cast<unsigned>(count));
      ASSERT_EQ(0, d4go(data, r));
      Row &row = model.rows[r - 1];
      row.deleted = !row.deleted;
      if (row.deleted) d4delete(data); else d4recall(data);
      ASSERT_EQ(0, d4update(data));
    } else {  // take the last record back
      ASSERT_EQ(0, d4unappend(data));
      const Row &row = model.rows.back();
      auto it = model.bornHolder.find(row.born);
      if (it != model.bornHolder.end() && it->second == count) model.bornHolder.erase(it);
      model.rows.pop_back();
    }
  }

  void rewriteUnique(long r, const std::string &before, const std::string &after) {
    if (before == after) return;
    auto it = model.bornHolder.find(before);
    if (it != model.bornHolder.end() && it->second == r) model.bornHolder.erase(it);
    model.bornHolder.emplace(after, r);
  }

  // The (key, record) pairs a tag must hold, in tag order up to the order
  // of equal keys, which depends on history.
  std::vector<std::pair<std::string, long>> expected(const std::string &tag) const {
    std::vector<std::pair<std::string, long>> out;
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
      const Row &row = model.rows[i];
      const long r = static_cast<long>(i) + 1;
      if (tag == "ID") out.push_back({numericKey(static_cast<double>(row.id)), r});
      if (tag == "NAME" && namePasses(row)) out.push_back({row.name, r});
    }
    if (tag == "BORN")
      for (const auto &[born, r] : model.bornHolder)
        out.push_back({testing::doubleKey(static_cast<double>(date4long(born.c_str()))), r});
    return out;
  }

  // Orders keys as the tag does, for the model's side.
  static std::vector<std::pair<std::string, long>> sortedAs(const std::string &tag,
                                                            std::vector<std::pair<std::string, long>> v,
                                                            const Model &m) {
    auto value = [&](long r) -> double {
      const Row &row = m.rows[r - 1];
      if (tag == "ID") return -static_cast<double>(row.id);  // descending
      return static_cast<double>(date4long(row.born.c_str()));
    };
    std::stable_sort(v.begin(), v.end(), [&](const auto &a, const auto &b) {
      if (tag == "NAME") return a.first < b.first;
      return value(a.second) < value(b.second);
    });
    return v;
  }

  void check(const std::string &when) {
    SCOPED_TRACE(when);
    const WalkedFile walked = onFile();
    ASSERT_EQ("", walked.problem);
    for (const auto &tag : walked.tags) {
      SCOPED_TRACE(tag.name);
      const auto want = sortedAs(tag.name, expected(tag.name), model);
      ASSERT_EQ(want.size(), tag.entries.size());
      // Same keys in the same order; equal keys may hold their records in
      // any order.
      for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want[i].first, tag.entries[i].first) << i;
      auto a = want, b = tag.entries;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      ASSERT_EQ(a, b);
      // Moves through the table in tag order meet the same records.
      TAG4 *t = d4tag(data, tag.name.c_str());
      d4tagSelect(data, t);
      std::vector<long> walkedRecords;
      for (int rc = d4top(data); rc == 0 && !d4eof(data); rc = d4skip(data, 1)) walkedRecords.push_back(d4recNo(data));
      std::vector<long> fileRecords;
      for (const auto &e : tag.entries) fileRecords.push_back(e.second);
      ASSERT_EQ(fileRecords, walkedRecords);
    }
    // Seeks find the first record of a name.
    TAG4 *name = d4tag(data, "NAME");
    d4tagSelect(data, name);
    const auto &names = walked.tags[1].entries;
    for (int k = 0; k < 10 && !names.empty(); ++k) {
      const std::size_t i = rng() % names.size();
      const std::size_t first = static_cast<std::size_t>(
          std::find_if(names.begin(), names.end(), [&](const auto &e) { return e.first == names[i].first; }) -
          names.begin());
      ASSERT_EQ(0, d4seek(data, names[i].first.c_str()));
      ASSERT_EQ(names[first].second, d4recNo(data));
    }
    d4tagSelect(data, nullptr);
  }
};

TEST_P(RandomMaintenanceTest, EveryTagMatchesTheModelAfterEveryBatch) {
  const auto [blockSize, accessMode] = GetParam();
  filtered = blockSize >= 1024;
  TagImage id = tagImage("ID", 'N', 12, "ID");
  id.descending = true;
  TagImage name = tagImage("NAME", 'C', 10, "NAME");
  if (filtered) name.filter = ".NOT. DELETED()";
  TagImage born = tagImage("BORN", 'D', 8, "BORN");
  born.unique = true;
  build({id, name, born}, blockSize, {}, static_cast<char>(accessMode));
  ASSERT_EQ(0, t4uniqueSet(d4tag(data, "BORN"), r4uniqueContinue));

  const int batches = 12, perBatch = 250;
  for (int b = 0; b < batches; ++b) {
    for (int i = 0; i < perBatch; ++i) {
      ASSERT_NO_FATAL_FAILURE(apply(static_cast<int>(rng() % 100)));
    }
    ASSERT_NO_FATAL_FAILURE(check("batch " + std::to_string(b)));
  }
  ASSERT_EQ(0, d4close(data));
  // What reached the file is the whole of it: reopened, the same.
  data = open(dir / "t.DBF", static_cast<char>(accessMode));
  ASSERT_NE(nullptr, data);
  ASSERT_EQ(0, t4uniqueSet(d4tag(data, "BORN"), r4uniqueContinue));
  ASSERT_NO_FATAL_FAILURE(check("reopened"));
  for (int i = 0; i < perBatch; ++i) ASSERT_NO_FATAL_FAILURE(apply(static_cast<int>(rng() % 100)));
  ASSERT_NO_FATAL_FAILURE(check("after reopening"));
  EXPECT_EQ(0, d4close(data));
}

INSTANTIATE_TEST_SUITE_P(BlockSizesAndModes, RandomMaintenanceTest,
                         ::testing::Combine(::testing::Values(512u, 1024u, 4096u), ::testing::Values(0, 1, 2)),
                         [](const auto &info) {
                           return "Block" + std::to_string(std::get<0>(info.param)) + "Mode" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace tablekit::index
