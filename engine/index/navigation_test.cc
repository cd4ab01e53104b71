// Moving through tags of several levels: first and last entries, skips
// across leaf and branch boundaries, full and partial seeks, exact key and
// record number, fractions and back, for character, numeric and date keys,
// ascending and descending, at block sizes 512, 1024 and 4096, each checked
// against a sorted model of the tag; and damaged trees, which give -310.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "index/format.h"
#include "testing/mdx_image.h"
#include "testing/records_fixture.h"

namespace tablekit::index {
namespace {

using testing::Context;
using testing::readWhole;
using testing::dbfBytes;
using testing::numberedRows;
using testing::plainFields;
using testing::doubleKey;
using testing::MdxImage;
using testing::MdxLayout;
using testing::mdxBytes;
using testing::numericKey;
using testing::TagImage;
using testing::tagImage;

// One entry of the model: its key bytes, the value it sorts by (numeric
// and date keys) and its record number.
struct Entry {
  std::string key;
  double value;
  long recNo;
};

struct Shape {
  char type;  // C (NAME), N (ID) or D (BORN)
  bool descending;
  unsigned blockSize;
  int leafKeys;  // 0: as many as a block holds
  int branchKeys;
  int entries;
};

int keyLength(char type) { return type == 'C' ? 10 : type == 'N' ? 12 : 8; }
int keysPerBlock(char type, unsigned blockSize) { return mdx::maxKeys(static_cast<int>(blockSize), mdx::groupLength(keyLength(type))); }

Entry entryOf(char type, long v, long recNo) {
  if (type == 'C') {
    std::string key = "k" + std::to_string(100000 + v);
    key.resize(10, ' ');
    return {key, 0, recNo};
  }
  const double value = type == 'N' ? static_cast<double>(v) / 2 - 300 : 2400000.0 + static_cast<double>(v);
  return {type == 'N' ? numericKey(value) : doubleKey(value), value, recNo};
}

// <0, 0, >0 as a sorts before, with or after b in the tag's order.
int modelCompare(char type, bool descending, const Entry &a, const Entry &b, std::size_t len = 10) {
  int rc = 0;
  if (type == 'C') rc = std::memcmp(a.key.data(), b.key.data(), len);
  else rc = a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
  return descending ? -rc : rc;
}

class TagNavigationTest : public testing::RecordsTest {
 protected:
  std::vector<Entry> model;
  MdxLayout layout;
  DATA4 *data = nullptr;
  TFILE4 *tag = nullptr;
  Shape shape{};

  // A table of two records whose production index has the tag T of shape,
  // holding the given values (record number i + 1 for values[i]).
  void build(const Shape &s, const std::vector<long> &values, char accessMode = 0) {
    shape = s;
    model.clear();
    for (std::size_t i = 0; i < values.size(); ++i) model.push_back(entryOf(s.type, values[i], static_cast<long>(i) + 1));
    std::stable_sort(model.begin(), model.end(), [&](const Entry &a, const Entry &b) {
      const int rc = modelCompare(s.type, s.descending, a, b);
      return rc != 0 ? rc < 0 : a.recNo < b.recNo;
    });
    MdxImage image;
    image.blockSize = s.blockSize;
    image.dataName = "T";
    TagImage t = tagImage("T", s.type, keyLength(s.type), s.type == 'C' ? "NAME" : s.type == 'N' ? "ID" : "BORN");
    t.descending = s.descending;
    t.leafKeys = s.leafKeys > 0 ? s.leafKeys : keysPerBlock(s.type, s.blockSize);
    t.branchKeys = s.branchKeys > 0 ? s.branchKeys : keysPerBlock(s.type, s.blockSize);
    for (const Entry &e : model) t.keys.push_back({e.key, e.recNo});
    image.tags = {t};
    writeIndex(mdxBytes(image, &layout));
    std::string dbf = dbfBytes(plainFields(), numberedRows(2));
    dbf[28] = 0x01;
    const std::string path = write("t.DBF", dbf);
    data = open(path, accessMode);
    ASSERT_NE(nullptr, data);
    TAG4 *t4 = d4tag(data, "T");
    ASSERT_NE(nullptr, t4);
    tag = t4->tagFile;
  }

  void writeIndex(const std::string &bytes) { write("t.MDX", bytes); }

  void TearDown() override {
    if (data != nullptr) {
      EXPECT_EQ(0, d4close(data));
    }
  }

  // The tag's current entry as an index into the model, checked against the
  // model's key; size() at end of file.
  std::size_t current() {
    if (tfile4eof(tag) == 1) {
      EXPECT_EQ(0, tfile4recNo(tag));
      EXPECT_EQ(nullptr, tfile4key(tag));
      return model.size();
    }
    const long recNo = tfile4recNo(tag);
    const auto at = std::find_if(model.begin(), model.end(), [&](const Entry &e) { return e.recNo == recNo; });
    if (at == model.end()) {
      ADD_FAILURE() << "record " << recNo << " is not in the model";
      return model.size();
    }
    const unsigned char *key = tfile4key(tag);
    EXPECT_NE(nullptr, key);
    if (key != nullptr) {
      EXPECT_EQ(0, std::memcmp(key, at->key.data(), at->key.size())) << "record " << recNo;
    }
    return static_cast<std::size_t>(at - model.begin());
  }

  // Where a seek of probe over len bytes must land: the first entry not
  // before it, and whether it is equal.
  std::pair<std::size_t, bool> expectedSeek(const Entry &probe, std::size_t len) {
    for (std::size_t i = 0; i < model.size(); ++i) {
      const int rc = modelCompare(shape.type, shape.descending, model[i], probe, len);
      if (rc >= 0) return {i, rc == 0};
    }
    return {model.size(), false};
  }

  std::string describe() const {
    return std::string("type ") + shape.type + (shape.descending ? " descending" : "") + ", block " +
           std::to_string(shape.blockSize) + ", leaf " + std::to_string(shape.leafKeys) + ", branch " +
           std::to_string(shape.branchKeys) + ", entries " + std::to_string(shape.entries);
  }
};

TEST_F(TagNavigationTest, AnEmptyTagIsAtEndOfFileAfterTopBottomAndSeek) {
  build({'C', false, 1024, 0, 0, 0}, {});
  for (int (*move)(TFILE4 *) : {tfile4top, tfile4bottom}) {
    EXPECT_EQ(0, move(tag));
    EXPECT_EQ(1, tfile4eof(tag));
    EXPECT_EQ(0, tfile4recNo(tag));
    EXPECT_EQ(nullptr, tfile4key(tag));
  }
  EXPECT_EQ(2, tfile4seek(tag, "k", 1));
  EXPECT_EQ(1, tfile4eof(tag));
  EXPECT_EQ(0, tfile4skip(tag, 3));
  EXPECT_EQ(0, tfile4skip(tag, -3));
}

TEST_F(TagNavigationTest, PartialCharacterKeysFindTheFirstEntryWithThatStart) {
  struct Case {
    std::vector<std::string> keys;
    int rc;
    std::string found;  // empty: end of file
  };
  const Case cases[] = {
      {{"AA", "ABC", "ABD"}, 0, "ABC"},
      {{"AA", "AC"}, 2, "AC"},
      {{"AA", "AA"}, 2, ""},
  };
  for (const Case &c : cases) {
    MdxImage image;
    image.dataName = "T";
    TagImage t = tagImage("T", 'C', 10, "NAME");
    long recNo = 1;
    for (std::string key : c.keys) {
      key.resize(10, ' ');
      t.keys.push_back({key, recNo++});
    }
    t.leafKeys = 1;
    t.branchKeys = 2;
    image.tags = {t};
    writeIndex(mdxBytes(image));
    std::string dbf = dbfBytes(plainFields(), numberedRows(2));
    dbf[28] = 0x01;
    DATA4 *d = open(write("t.DBF", dbf));
    ASSERT_NE(nullptr, d);
    TFILE4 *tf = d4tag(d, "T")->tagFile;
    EXPECT_EQ(c.rc, tfile4seek(tf, "AB", 2)) << c.keys.size();
    const unsigned char *key = tfile4key(tf);
    if (c.found.empty()) {
      EXPECT_EQ(nullptr, key);
    } else {
      ASSERT_NE(nullptr, key);
      EXPECT_EQ(c.found, std::string(reinterpret_cast<const char *>(key), c.found.size()));
    }
    EXPECT_EQ(0, d4close(d));
  }
}

TEST_F(TagNavigationTest, SkipsStopAtTheEndsAndReturnTheStepsMade) {
  build({'N', false, 512, 2, 2, 7}, {1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(0, tfile4top(tag));
  EXPECT_EQ(3, tfile4skip(tag, 3));
  EXPECT_EQ(3u, current());
  EXPECT_EQ(3, tfile4skip(tag, 5));  // three entries after the fourth
  EXPECT_EQ(6u, current());
  EXPECT_EQ(0, tfile4skip(tag, 1));
  EXPECT_EQ(6u, current());
  EXPECT_EQ(-5, tfile4skip(tag, -5));
  EXPECT_EQ(1u, current());
  EXPECT_EQ(-1, tfile4skip(tag, -5));  // from the second entry
  EXPECT_EQ(0u, current());
  // At end of file a step back reaches the last entry.
  ASSERT_EQ(2, tfile4seek(tag, numericKey(1000).data(), 12));
  EXPECT_EQ(model.size(), current());
  EXPECT_EQ(-1, tfile4skip(tag, -1));
  EXPECT_EQ(6u, current());
}

TEST_F(TagNavigationTest, GoFindsEachRecordOfARepeatedKey) {
  // Value 4 on records 2, 3, 5, 6 and 8, spread over several leaves.
  build({'C', false, 1024, 2, 2, 9}, {1, 4, 4, 2, 4, 4, 9, 4, 3});
  const std::string key = entryOf('C', 4, 0).key;
  for (long recNo : {2L, 3L, 5L, 6L, 8L}) {
    EXPECT_EQ(0, tfile4go(tag, key.data(), recNo, 0)) << recNo;
    EXPECT_EQ(recNo, tfile4recNo(tag));
  }
  EXPECT_EQ(1, tfile4go(tag, key.data(), 7, 0));
  EXPECT_EQ(2, tfile4recNo(tag));  // the first of the key's entries
  const std::string absent = entryOf('C', 5, 0).key;
  EXPECT_EQ(2, tfile4go(tag, absent.data(), 1, 0));
  EXPECT_EQ(7, tfile4recNo(tag));
}

TEST_F(TagNavigationTest, DateKeysWithinTheToleranceAreEqual) {
  build({'D', false, 1024, 0, 0, 2}, {10, 20});
  const double near = 2400010.0 + 5e-14;
  EXPECT_EQ(0, tfile4seek(tag, doubleKey(near).data(), 8));
  EXPECT_EQ(1, tfile4recNo(tag));
}

// Random keys with many repeats in trees of one to three levels, walked,
// sought, skipped, gone to and positioned at random, every answer checked
// against the model.
TEST_F(TagNavigationTest, RandomTreesAgreeWithTheSortedModel) {
  std::mt19937 random(20261212);
  std::vector<Shape> shapes;
  for (char type : {'C', 'N', 'D'})
    for (bool descending : {false, true})
      for (unsigned blockSize : {512u, 1024u, 4096u}) {
        const int full = keysPerBlock(type, blockSize);
        shapes.push_back({type, descending, blockSize, 0, 0, 3 * full + 5});
        shapes.push_back({type, descending, blockSize, 3, 2, 200});
        shapes.push_back({type, descending, blockSize, 5, 4, 700});
      }
  shapes.push_back({'C', false, 512, 0, 0, 1000});  // full nodes, three levels
  shapes.push_back({'N', true, 512, 2, 2, 40});
  shapes.push_back({'D', false, 1024, 1, 2, 1});
  for (const Shape &s : shapes) {
    std::vector<long> values;
    const long range = std::max(2, s.entries / 3);
    for (int i = 0; i < s.entries; ++i) values.push_back(static_cast<long>(random() % static_cast<unsigned>(range)) * 2);
    build(s, values);
    SCOPED_TRACE(describe());
    const std::size_t n = model.size();

    ASSERT_EQ(0, tfile4top(tag));
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(i, current());
      ASSERT_EQ(i + 1 < n ? 1 : 0, tfile4skip(tag, 1));
    }
    ASSERT_EQ(0, tfile4bottom(tag));
    for (std::size_t i = n; i-- > 0;) {
      ASSERT_EQ(i, current());
      ASSERT_EQ(i > 0 ? -1 : 0, tfile4skip(tag, -1));
    }
    EXPECT_DOUBLE_EQ(0.0, tfile4position(tag));
    ASSERT_EQ(0, tfile4bottom(tag));
    EXPECT_DOUBLE_EQ(n > 1 ? 1.0 : 0.0, tfile4position(tag));

    for (int round = 0; round < 60; ++round) {
      // Seek a present or absent value (odd values are never stored), then
      // skip at random from there.
      const long v = static_cast<long>(random() % static_cast<unsigned>(2 * range + 2)) - 1;
      const Entry probe = entryOf(s.type, v, 0);
      const auto [at, equal] = expectedSeek(probe, 10);
      ASSERT_EQ(equal ? 0 : 2, tfile4seek(tag, probe.key.data(), keyLength(s.type))) << v;
      ASSERT_EQ(at, current());
      if (at == n) continue;
      const long step = static_cast<long>(random() % 41) - 20;
      const long target = std::clamp(static_cast<long>(at) + step, 0L, static_cast<long>(n) - 1);
      ASSERT_EQ(target - static_cast<long>(at), tfile4skip(tag, step)) << step;
      ASSERT_EQ(static_cast<std::size_t>(target), current());
      const double fraction = tfile4position(tag);
      ASSERT_GE(fraction, 0.0);
      ASSERT_LE(fraction, 1.0);
      ASSERT_EQ(0, tfile4top(tag));
      ASSERT_EQ(0, tfile4positionSet(tag, fraction));
      ASSERT_EQ(static_cast<std::size_t>(target), current()) << fraction;
    }
    if (s.type == 'C') {
      // Partial keys: the first five or six bytes of a value's key.
      for (long v : {0L, 7L, 40L, 130L, 999L})
        for (std::size_t len : {5u, 6u}) {
          const Entry probe = entryOf('C', v, 0);
          const auto [at, equal] = expectedSeek(probe, len);
          ASSERT_EQ(equal ? 0 : 2, tfile4seek(tag, probe.key.data(), static_cast<int>(len))) << v << " " << len;
          ASSERT_EQ(at, current());
        }
    }
    for (std::size_t i = 0; i < n; i += 1 + n / 50) {
      ASSERT_EQ(0, tfile4go(tag, model[i].key.data(), model[i].recNo, 0));
      ASSERT_EQ(i, current());
    }
    EXPECT_EQ(0, d4close(data));
    data = nullptr;
  }
}

// Damaged trees: a move reports -310 and returns it, without reading
// outside its buffers or waiting for ever. Page 4 is the tag header, the
// leaves follow, the root (a branch over them) comes last.
TEST_F(TagNavigationTest, DamagedTreesAreReported) {
  struct Case {
    const char *what;
    char accessMode;
    void (*damage)(std::string &bytes, long root, long firstLeaf);
  };
  const Case cases[] = {
      {"a child beyond the end of the file", 0,
       [](std::string &b, long root, long) { testing::putI32(b, static_cast<std::size_t>(root) * 512 + 8, 9999); }},
      {"a child that is its own parent", 0,
       [](std::string &b, long root, long) { testing::putI32(b, static_cast<std::size_t>(root) * 512 + 8, root); }},
      {"a root beyond the end of the file", 0, [](std::string &b, long, long) { testing::putI32(b, 4 * 512, 77777); }},
      {"a key count beyond the block", 0,
       [](std::string &b, long, long leaf) { testing::putU16(b, static_cast<std::size_t>(leaf) * 512, 30000); }},
      {"a negative key count", 0,
       [](std::string &b, long, long leaf) { testing::putU16(b, static_cast<std::size_t>(leaf) * 512, 0xFFFF); }},
      {"a leaf disagreeing with its parent, file exclusive", 1,
       [](std::string &b, long, long leaf) { b[static_cast<std::size_t>(leaf) * 512 + 8 + 4 + 16] = 'z'; }},
      {"a leaf disagreeing with its parent, file shared", 0,
       [](std::string &b, long, long leaf) { b[static_cast<std::size_t>(leaf) * 512 + 8 + 4 + 16] = 'z'; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    build({'C', false, 512, 2, 20, 6}, {1, 2, 3, 4, 5, 6}, c.accessMode);
    EXPECT_EQ(0, d4close(data));
    data = nullptr;
    std::string bytes = readWhole(dir / "t.MDX");
    c.damage(bytes, layout.rootPages[0], 5);
    writeIndex(bytes);
    data = open(dir / "t.DBF", c.accessMode);
    ASSERT_NE(nullptr, data);
    tag = d4tag(data, "T")->tagFile;
    EXPECT_EQ(err::kIndex, tfile4top(tag));
    EXPECT_EQ(err::kIndex, c4.errorCode);
    c4.errorCode = 0;
    EXPECT_EQ(-2, tfile4skip(tag, 2));
    c4.errorCode = 0;
    EXPECT_EQ(err::kIndex, tfile4seek(tag, model[0].key.data(), 10));
    c4.errorCode = 0;
    EXPECT_EQ(0, d4close(data));
    data = nullptr;
  }
}

TEST_F(TagNavigationTest, MovesDoNothingWhileTheContextIsInError) {
  build({'N', false, 1024, 0, 0, 3}, {1, 2, 3});
  c4.errorCode = -1;
  EXPECT_EQ(-1, tfile4top(tag));
  EXPECT_EQ(-1, tfile4seek(tag, numericKey(1).data(), 12));
  EXPECT_EQ(-4, tfile4skip(tag, 4));
  EXPECT_EQ(nullptr, tfile4key(tag));
  EXPECT_EQ(-1.0, tfile4position(tag));
  c4.errorCode = 0;
}

}  // namespace
}  // namespace tablekit::index
