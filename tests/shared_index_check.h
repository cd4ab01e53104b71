// Test support for the concurrency tests (shared_index_processes_test.cc,
// shared_index_threads_test.cc): the shared table with its production
// index, and what must hold of it after every writer finished.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/data_layer.h"
#include "testing/mdx_image.h"
#include "testing/mdx_walker.h"
#include "testing/records_fixture.h"

namespace tablekit::testing {

// WORKER N(3), SEQ N(7), VAL N(10): the offsets of the fields in a record.
constexpr std::size_t kWorkerAt = 1, kSeqAt = 4, kValAt = 11;

// The header's count, the header length, the record width, and record r
// (from 1) of a table's bytes.
struct TableBytes {
  static long headerCount(const std::string &b) { return data::dbf::readI32(bytes(b) + 4); }
  static unsigned headerLength(const std::string &b) { return data::dbf::readU16(bytes(b) + 8); }
  static unsigned recordWidth(const std::string &b) { return data::dbf::readU16(bytes(b) + 10); }
  static std::string record(const std::string &b, long r) {
    return b.substr(headerLength(b) + static_cast<std::size_t>(r - 1) * recordWidth(b), recordWidth(b));
  }
  static const unsigned char *bytes(const std::string &b) { return reinterpret_cast<const unsigned char *>(b.data()); }
};

// The table and its production index (tags KEY and VAL), made by the
// engine through c4 and closed again.
inline void createSharedTable(CODE4 &c4, const std::string &path) {
  FIELD4INFO fields[] = {{const_cast<char *>("WORKER"), 'N', 3, 0, 0},
                         {const_cast<char *>("SEQ"), 'N', 7, 0, 0},
                         {const_cast<char *>("VAL"), 'N', 10, 0, 0},
                         {nullptr, 0, 0, 0, 0}};
  TAG4INFO tags[] = {{const_cast<char *>("KEY"), "STR(WORKER,3)+STR(SEQ,7)", nullptr, 0, 0},
                     {const_cast<char *>("VAL"), "VAL", nullptr, 0, 0},
                     {nullptr, nullptr, nullptr, 0, 0}};
  const char mode = c4.accessMode;
  c4.accessMode = 1;
  DATA4 *data = d4create(&c4, path.c_str(), fields, tags);
  c4.accessMode = mode;
  ASSERT_NE(nullptr, data);
  ASSERT_EQ(0, d4close(data));
}

// The table and index files, read from their bytes, against the value each
// (worker, seq) was last given: each record there once with that value, the
// header counting every record, and each tag holding every record's key
// once, in order.
inline void expectSharedTableBytes(const std::string &dbfPath, const std::map<std::pair<long, long>, long> &last) {
  const std::string table = testing::readWhole(dbfPath);
  const long count = TableBytes::headerCount(table);
  ASSERT_EQ(static_cast<long>(last.size()), count);
  ASSERT_LE(TableBytes::headerLength(table) + static_cast<std::size_t>(count) * TableBytes::recordWidth(table), table.size());
  std::map<std::pair<long, long>, long> recNoOf;
  std::vector<std::pair<std::string, long>> wantKey, wantVal;
  std::vector<long> valOf(static_cast<std::size_t>(count) + 1);
  for (long r = 1; r <= count; ++r) {
    const std::string rec = TableBytes::record(table, r);
    ASSERT_EQ(' ', rec[0]) << "record " << r;
    const long w = std::stol(rec.substr(kWorkerAt, 3)), seq = std::stol(rec.substr(kSeqAt, 7));
    const long val = std::stol(rec.substr(kValAt, 10));
    valOf[static_cast<std::size_t>(r)] = val;
    ASSERT_TRUE(recNoOf.emplace(std::make_pair(w, seq), r).second)
        << "records " << recNoOf[{w, seq}] << " and " << r << " both hold " << w << " " << seq;
    auto it = last.find({w, seq});
    ASSERT_NE(it, last.end()) << "record " << r << " holds " << w << " " << seq << ", which no writer wrote";
    EXPECT_EQ(it->second, val) << "record " << r << " (" << w << " " << seq << ")";
    wantKey.push_back({rec.substr(kWorkerAt, 10), r});
    wantVal.push_back({testing::numericKey(static_cast<double>(val)), r});
  }

  // The production index: the table's name with the extension MDX, in
  // whatever case the engine gave it.
  std::string mdxPath = dbfPath.substr(0, dbfPath.size() - 3) + "MDX";
  if (!std::filesystem::exists(mdxPath)) mdxPath = dbfPath.substr(0, dbfPath.size() - 3) + "mdx";
  const testing::WalkedFile walked = testing::walkMdx(testing::readWhole(mdxPath));
  ASSERT_EQ("", walked.problem);
  ASSERT_EQ(2u, walked.tags.size());
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(walked.tags[t].name);
    auto got = walked.tags[t].entries;
    auto want = t == 0 ? wantKey : wantVal;
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 1; i < got.size(); ++i) {
      if (t == 0) {
        ASSERT_LT(got[i - 1].first, got[i].first) << "entry " << i;
      } else {
        ASSERT_LE(valOf.at(static_cast<std::size_t>(got[i - 1].second)), valOf.at(static_cast<std::size_t>(got[i].second)))
            << "entry " << i;
      }
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got);
  }
}

// What must hold after every writer finished: the files' bytes as
// expectSharedTableBytes says, and the engine's own check (d4check) of the
// table opened through c4 in access mode 0.
inline void expectSharedTable(CODE4 &c4, const std::string &dbfPath, const std::map<std::pair<long, long>, long> &last) {
  ASSERT_NO_FATAL_FAILURE(expectSharedTableBytes(dbfPath, last));
  c4.accessMode = 0;
  DATA4 *data = d4open(&c4, dbfPath.c_str());
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(0, d4check(data));
  EXPECT_EQ(0, d4close(data));
}

}  // namespace tablekit::testing
