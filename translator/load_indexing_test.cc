// The LEVEL_6 tag over parents beyond six digits: with more than 10^6
// level-5 records, every parent number up to 999999 keeps the key of the
// level digit and six right-aligned digits, larger ones get six characters
// that sort after them, and a seek by a parent's key finds exactly its
// details. The tables are generated; no interchange is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "load_indexing.h"
#include "testing/dbf_image.h"
#include "testing/scratch_files.h"

namespace remitex {
namespace {

namespace fs = std::filesystem;

constexpr long kLevel5Records = 1050000;

// A .DBF of numeric fields (name, width), records given by a function.
template <typename Row>
void writeTable(const fs::path &path, const std::vector<std::pair<std::string, int>> &fields, long count, Row row) {
  namespace image = tablekit::testing;
  image::DbfImage table;
  for (const auto &[name, len] : fields) table.fields.push_back({name.c_str(), 'N', static_cast<unsigned>(len), 0});
  table.date = {126, 12, 12};
  std::string bytes = image::dbfHeaderBytes(table, count);
  bytes.reserve(bytes.size() + static_cast<std::size_t>(count) * image::widthOf(table.fields) + 1);
  for (long r = 1; r <= count; ++r) bytes += image::dbf_layout::kLive + row(r);
  bytes += image::dbf_layout::kEndOfFile;
  image::writeWhole(path, bytes);
}

std::string number(long value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%*ld", width, value);
  return text;
}

// The key the LEVEL_6 tag must give a parent.
std::string detailKey(long level, long parent) {
  char key[64];
  if (parent < 1000000) {
    std::snprintf(key, sizeof key, "%1ld%6ld", level, parent);
  } else {
    std::snprintf(key, sizeof key, "%1ld%c%05ld", level, static_cast<char>(55 + parent / 100000), parent % 100000);
  }
  return key;
}

class Level6KeyTest : public ::testing::Test {
 protected:
  Level6KeyTest() {
    std::string pattern = (fs::temp_directory_path() / "remitex_level6_XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    code4initLow(&cb_, 0, TK_HEADER_VERSION, sizeof cb_, 1);
  }
  ~Level6KeyTest() override {
    code4initUndo(&cb_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
  CODE4 cb_{};
};

TEST_F(Level6KeyTest, ParentsBeyondSixDigitsKeepDistinctOrderedKeys) {
  // LEVEL_5: L5_REC 1 ... 1050000.
  writeTable(dir_ / "LEVEL_5.DBF", {{"L5_REC", 10}}, kLevel5Records, [](long r) { return number(r, 10); });
  // LEVEL_6: details of some level-5 records (two each, around the six-digit
  // boundary and spread over the rest, in the order a load appends them)
  // and of some level-4 records.
  std::vector<std::pair<long, long>> details;  // (level, parent)
  for (long p = 1; p <= kLevel5Records; p += p > 999000 && p < 1001000 ? 1 : 997) {
    details.push_back({5, p});
    details.push_back({5, p});
  }
  for (long p : {1L, 999999L, 1000000L, 3999999L}) details.push_back({4, p});
  writeTable(dir_ / "LEVEL_6.DBF", {{"LEVEL", 1}, {"REC_PTR", 10}}, static_cast<long>(details.size()),
             [&](long r) { return number(details[r - 1].first, 1) + number(details[r - 1].second, 10); });

  c4setAccessMode(&cb_, 1);
  DATA4 *level6 = d4open(&cb_, (dir_ / "LEVEL_6").c_str());
  ASSERT_NE(level6, nullptr);
  TAG4INFO rows[2] = {};
  rows[0].name = const_cast<char *>("LEVEL_6");
  rows[0].expression = kLevel6Key;
  INDEX4 *index = i4create(level6, (dir_ / "LEVEL_6").c_str(), rows);
  ASSERT_NE(index, nullptr) << c4getErrorCode(&cb_);
  TAG4 *tag = d4tag(level6, "LEVEL_6");
  ASSERT_NE(tag, nullptr);
  d4tagSelect(level6, tag);

  // In tag order: by level, then by parent number, each key as expected.
  std::vector<std::pair<long, long>> sorted = details;
  std::stable_sort(sorted.begin(), sorted.end());
  std::size_t i = 0;
  for (int rc = d4top(level6); rc == 0 && !d4eof(level6); rc = d4skip(level6, 1), ++i) {
    ASSERT_LT(i, sorted.size());
    const long parent = f4long(d4field(level6, "REC_PTR"));
    ASSERT_EQ(sorted[i].second, parent);
    ASSERT_EQ(sorted[i].first, f4long(d4field(level6, "LEVEL")));
    const unsigned char *key = tfile4key(t4getTagFile(tag));
    ASSERT_EQ(detailKey(sorted[i].first, parent), std::string(reinterpret_cast<const char *>(key), 7));
  }
  EXPECT_EQ(i, sorted.size());

  // Every level-5 record: a seek by its key finds exactly its details.
  c4setAccessMode(&cb_, 0);
  DATA4 *level5 = d4open(&cb_, (dir_ / "LEVEL_5").c_str());
  ASSERT_NE(level5, nullptr);
  long withDetails = 0;
  for (long r = 1; r <= kLevel5Records; r += r > 998000 && r < 1002000 ? 1 : 331) {
    ASSERT_EQ(d4go(level5, r), 0);
    const long parent = f4long(d4field(level5, "L5_REC"));
    const std::string key = detailKey(5, parent);
    const long expected = std::count(details.begin(), details.end(), std::make_pair(5L, parent));
    long found = 0;
    for (int rc = d4seek(level6, key.c_str()); rc == 0 && !d4eof(level6); rc = d4skip(level6, 1)) {
      if (std::string(reinterpret_cast<const char *>(tfile4key(t4getTagFile(tag))), 7) != key) break;
      ASSERT_EQ(parent, f4long(d4field(level6, "REC_PTR")));
      ++found;
    }
    ASSERT_EQ(expected, found) << parent;
    withDetails += found > 0;
  }
  EXPECT_GT(withDetails, 1000);
  EXPECT_EQ(d4close(level5), 0);
  EXPECT_EQ(d4close(level6), 0);
}

}  // namespace
}  // namespace remitex
