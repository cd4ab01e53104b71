// Tables in the order of a tag: first and last records, skips to both ends,
// seeks by text, by part of a text and by number, the next record of a
// key, fractions and back, entries beyond the record count and entries
// whose records changed, over trees of several levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/mdx_image.h"
#include "testing/records_fixture.h"

namespace tablekit::index {
namespace {

using testing::Context;
using testing::dbfBytes;
using testing::plainFields;
using testing::MdxImage;
using testing::mdxBytes;
using testing::numericKey;
using testing::TagImage;
using testing::tagImage;

constexpr int kRecords = 120;

std::string nameOf(int i) { return "n" + std::to_string(i % 13); }
std::string padded(std::string text) {
  text.resize(10, ' ');
  return text;
}

class TableOrderTest : public testing::RecordsTest {
 protected:
  DATA4 *data = nullptr;
  std::vector<long> byName;  // record numbers in NAME order
  std::vector<long> byId;    // record numbers in ID order (descending)

  // kRecords records (ID i, NAME n<i mod 13>) and a production index with
  // NAME (ascending) and ID (descending) in small nodes; both tags also hold
  // an entry for a record beyond the count. changed: records whose NAME in
  // the table is no longer the one the index holds.
  void build(const std::vector<int> &changed = {}) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= kRecords; ++i) {
      const bool isChanged = std::find(changed.begin(), changed.end(), i) != changed.end();
      rows.push_back({std::to_string(i), isChanged ? "zz" : nameOf(i), "20240101", "T"});
    }
    std::vector<std::pair<std::string, long>> names, ids;
    for (int i = 1; i <= kRecords + 1; ++i) {
      names.push_back({padded(nameOf(i)), i});
      ids.push_back({numericKey(i), i});
    }
    std::stable_sort(names.begin(), names.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::reverse(ids.begin(), ids.end());
    byName.clear();
    byId.clear();
    for (const auto &e : names)
      if (e.second <= kRecords) byName.push_back(e.second);
    for (const auto &e : ids)
      if (e.second <= kRecords) byId.push_back(e.second);
    MdxImage image;
    image.blockSize = 512;
    image.dataName = "T";
    TagImage name = tagImage("NAME", 'C', 10, "NAME");
    name.keys = names;
    name.leafKeys = 4;
    name.branchKeys = 3;
    TagImage id = tagImage("ID", 'N', 12, "ID");
    id.descending = true;
    id.keys = ids;
    id.leafKeys = 5;
    id.branchKeys = 2;
    image.tags = {name, id};
    write("t.MDX", mdxBytes(image));
    std::string dbf = dbfBytes(plainFields(), rows);
    dbf[28] = 0x01;
    data = open(write("t.DBF", dbf));
    ASSERT_NE(nullptr, data);
  }

  void select(const char *tag) {
    TAG4 *t = d4tag(data, tag);
    ASSERT_NE(nullptr, t);
    d4tagSelect(data, t);
  }

  void TearDown() override {
    if (data != nullptr) {
      EXPECT_EQ(0, d4close(data));
    }
  }
};

TEST_F(TableOrderTest, SkipsWalkTheTableInTagOrderToBothEnds) {
  build();
  struct Case {
    const char *tag;
    const std::vector<long> *order;
  };
  for (const Case &c : {Case{"NAME", &byName}, Case{"ID", &byId}}) {
    SCOPED_TRACE(c.tag);
    select(c.tag);
    const std::vector<long> &order = *c.order;
    ASSERT_EQ(0, d4top(data));
    for (std::size_t i = 0; i < order.size(); ++i) {
      ASSERT_EQ(order[i], d4recNo(data)) << i;
      ASSERT_EQ(i + 1 < order.size() ? 0 : r4eof, d4skip(data, 1));
    }
    EXPECT_EQ(1, d4eof(data));
    EXPECT_EQ(r4eof, d4skip(data, 1));
    EXPECT_EQ(0, d4skip(data, -1));  // from end of file to the last record
    EXPECT_EQ(order.back(), d4recNo(data));
    ASSERT_EQ(0, d4bottom(data));
    EXPECT_EQ(order.back(), d4recNo(data));
    EXPECT_EQ(0, d4skip(data, -7));
    EXPECT_EQ(order[order.size() - 8], d4recNo(data));
    EXPECT_EQ(0, d4skip(data, 3));
    EXPECT_EQ(order[order.size() - 5], d4recNo(data));
    EXPECT_EQ(r4bof, d4skip(data, -1000));
    EXPECT_EQ(order.front(), d4recNo(data));
    EXPECT_EQ(1, d4bof(data));
    EXPECT_EQ(r4eof, d4skip(data, 1000));
  }
}

TEST_F(TableOrderTest, SeeksFindTheFirstRecordOfAKey) {
  build();
  select("NAME");
  const long firstN1 = byName[static_cast<std::size_t>(
      std::find_if(byName.begin(), byName.end(), [](long r) { return nameOf(static_cast<int>(r)) == "n1"; }) - byName.begin())];
  const long firstN2 = byName[static_cast<std::size_t>(
      std::find_if(byName.begin(), byName.end(), [](long r) { return nameOf(static_cast<int>(r)) == "n2"; }) - byName.begin())];
  struct Case {
    const char *text;
    int n;
    int rc;
    long recNo;  // 0: end of file
  };
  const Case cases[] = {
      {"n1", 0, 0, firstN1},        // partial: n1 itself sorts first among n1...
      {"n1        ", 0, 0, firstN1},  // the full key
      {"n1z", 0, r4after, firstN2},
      {"n12", 2, 0, firstN1},  // only the first two characters compared
      {"zz", 0, r4eof, 0},
  };
  for (const Case &c : cases) {
    const int rc = c.n > 0 ? d4seekN(data, c.text, c.n) : d4seek(data, c.text);
    EXPECT_EQ(c.rc, rc) << c.text;
    if (c.recNo == 0) {
      EXPECT_EQ(1, d4eof(data)) << c.text;
    } else {
      EXPECT_EQ(c.recNo, d4recNo(data)) << c.text;
    }
  }
  // The next record of a key, until the key changes.
  ASSERT_EQ(0, d4seek(data, "n5"));
  std::vector<long> found{d4recNo(data)};
  int rc = 0;
  while ((rc = d4seekNext(data, "n5")) == 0) found.push_back(d4recNo(data));
  EXPECT_EQ(r4entry, rc);
  std::vector<long> expected;
  for (long r : byName)
    if (nameOf(static_cast<int>(r)) == "n5") expected.push_back(r);
  EXPECT_EQ(expected, found);
}

TEST_F(TableOrderTest, NumericSeeksOnADescendingTag) {
  build();
  select("ID");
  EXPECT_EQ(0, d4seekDouble(data, 50));
  EXPECT_EQ(50, d4recNo(data));
  EXPECT_EQ(0, d4seek(data, "77"));
  EXPECT_EQ(77, d4recNo(data));
  EXPECT_EQ(r4after, d4seekDouble(data, 50.5));  // the first entry not higher
  EXPECT_EQ(50, d4recNo(data));
  EXPECT_EQ(r4eof, d4seekDouble(data, 0));
  // The entry of record 121 is beyond the count: as if it were absent.
  EXPECT_EQ(r4after, d4seekDouble(data, 121));
  EXPECT_EQ(120, d4recNo(data));
  ASSERT_EQ(0, d4top(data));
  EXPECT_EQ(120, d4recNo(data));
  select("NAME");
  EXPECT_EQ(err::kSeek, d4seekDouble(data, 1));
  c4.errorCode = 0;
}

TEST_F(TableOrderTest, PositionsAndFractionsRoundTrip) {
  build();
  select("NAME");
  ASSERT_EQ(0, d4top(data));
  EXPECT_DOUBLE_EQ(0.0, d4position(data));
  for (std::size_t i = 0; i < byName.size(); i += 7) {
    // One step at a time: a skip of n counts the entry beyond the count.
    ASSERT_EQ(0, d4top(data));
    for (std::size_t k = 0; k < i; ++k) ASSERT_EQ(0, d4skip(data, 1));
    const double fraction = d4position(data);
    ASSERT_GE(fraction, 0.0);
    ASSERT_LE(fraction, 1.0);
    ASSERT_EQ(0, d4bottom(data));
    ASSERT_EQ(0, d4positionSet(data, fraction));
    EXPECT_EQ(byName[i], d4recNo(data)) << fraction;
  }
  ASSERT_EQ(r4eof, d4positionSet(data, 1.5));
  EXPECT_DOUBLE_EQ(1.1, d4position(data));
}

TEST_F(TableOrderTest, ASeekPassesOverRecordsWhoseKeyChanged) {
  // Records 4 and 17 (both n4) no longer hold the key their entries have.
  build({4, 17});
  select("NAME");
  ASSERT_EQ(0, d4seek(data, "n4"));
  EXPECT_EQ(30, d4recNo(data));
  // Every n4 record changed: the seek lands after the key.
  EXPECT_EQ(0, d4close(data));
  data = nullptr;
  std::vector<int> all;
  for (int i = 4; i <= kRecords; i += 13) all.push_back(i);
  build(all);
  select("NAME");
  EXPECT_EQ(r4after, d4seek(data, "n4"));
  EXPECT_EQ("n5", std::string(d4recNo(data) > 0 ? nameOf(static_cast<int>(d4recNo(data))) : ""));
}

TEST_F(TableOrderTest, WithoutATagSeeksAreNoTag) {
  const std::string path = write("plain.DBF", dbfBytes(plainFields(), {{"1", "a", "20240101", "T"}}));
  data = open(path);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(r4noTag, d4seek(data, "a"));
  EXPECT_EQ(r4noTag, d4seekDouble(data, 1));
}

}  // namespace
}  // namespace tablekit::index
