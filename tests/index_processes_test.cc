// One table and its production index shared by two processes in access
// mode 0: one appends and rewrites keys under the locks while the other
// seeks in a loop. The reader never gets a record whose key differs from
// the one sought, and afterwards every tag holds each record's key once, in
// order, read from the index file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "testing/mdx_image.h"
#include "testing/mdx_walker.h"
#include "testing/records_fixture.h"
#include "worker_process.h"

namespace tablekit {
namespace {

using testing::dbfBytes;
using testing::FieldDef;
using testing::readWhole;
using testing::MdxImage;
using testing::mdxBytes;
using testing::numericKey;
using testing::TagImage;
using testing::tagImage;

// Path of the helper program that both processes run. Its arguments are the table path, a role,
// and the role's numbers.
std::string workerPath() { return std::string(TK_TEST_BIN_DIR) + "/index_worker"; }

const std::vector<FieldDef> kFields = {{"ID", 'N', 6, 0}, {"NAME", 'C', 10, 0}};

// Gives the NAME key for an id, zero-padded to six digits and space-padded to the field width of
// 10. For example, 37 becomes "k000037   ". Padding makes text order match numeric order.
std::string nameOf(long id) {
  char text[16];
  std::snprintf(text, sizeof text, "k%06ld", id);
  std::string name = text;
  name.resize(10, ' ');
  return name;
}

class IndexProcessesTest : public testing::RecordsTest {};

TEST_F(IndexProcessesTest, AReaderSeeksWhileAWriterChangesKeys) {
  constexpr long kInitial = 300;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::pair<std::string, long>> ids, names;
  for (long r = 1; r <= kInitial; ++r) {
    // 37 and 5000 share no factor and r stays below 5000, so each of the 300 ids is distinct. For
    // example, r=136 gives 5032 % 5000 = 32.
    const long id = (r * 37) % 5000;
    rows.push_back({std::to_string(id), nameOf(id)});
    ids.push_back({numericKey(static_cast<double>(id)), r});
    names.push_back({nameOf(id), r});
  }
  // The sort is stable, so entries with equal keys keep ascending record order.
  auto byKey = [](std::vector<std::pair<std::string, long>> &v, auto key) {
    std::stable_sort(v.begin(), v.end(), [&](const auto &a, const auto &b) { return key(a) < key(b); });
  };
  byKey(ids, [&](const auto &e) { return (e.second * 37) % 5000; });
  byKey(names, [](const auto &e) { return e.first; });
  // The index is built by hand in 512-byte blocks with 20 keys per node. Its 300 keys therefore
  // need many leaves under branch nodes, which the writer's changes then split.
  MdxImage image;
  image.blockSize = 512;
  image.dataName = "SHARED";
  TagImage id = tagImage("ID", 'N', 12, "ID");
  id.keys = ids;
  id.leafKeys = 20;
  id.branchKeys = 20;
  TagImage name = tagImage("NAME", 'C', 10, "NAME");
  name.keys = names;
  name.leafKeys = 20;
  name.branchKeys = 20;
  image.tags = {id, name};
  write("shared.mdx", mdxBytes(image));
  std::string dbf = dbfBytes(kFields, rows);
  // Byte 28 of a dBASE header is the production-index flag. Setting it ties shared.mdx to the
  // table when it is opened.
  dbf[28] = 0x01;
  const std::string path = write("shared.dbf", dbf);

  testing::WorkerProcess writer(workerPath(), {path, "writer", "1500", "1"});
  testing::WorkerProcess reader(workerPath(), {path, "reader", "2"});
  // Both workers report "open" before either is released, so the writing and the seeking overlap.
  ASSERT_EQ("open", writer.readLine());
  ASSERT_EQ("open", reader.readLine());
  writer.send();
  reader.send();
  EXPECT_EQ(0, writer.wait());
  reader.closeInput();
  // The reader prints "seeks found" only after its input is closed, which happens once the writer
  // has finished.
  const std::string counts = reader.readLine();
  EXPECT_EQ(0, reader.wait());
  long seeks = 0, found = 0;
  ASSERT_EQ(2, std::sscanf(counts.c_str(), "%ld %ld", &seeks, &found)) << counts;
  EXPECT_GT(seeks, 0);
  EXPECT_GT(found, 0);

  // Every record's keys once, in order.
  const std::string table = readWhole(path);
  const long count = headerCount(table);
  EXPECT_GT(count, kInitial);
  std::vector<std::pair<std::string, long>> wantIds, wantNames;
  std::vector<long> idOf(static_cast<std::size_t>(count) + 1);
  for (long r = 1; r <= count; ++r) {
    // Offset 0 of each record is the deletion flag. ID therefore sits at bytes 1–6 and NAME at
    // 7–16.
    const std::string rec = record(table, r);
    idOf[static_cast<std::size_t>(r)] = std::stol(rec.substr(1, 6));
    wantIds.push_back({numericKey(static_cast<double>(idOf[static_cast<std::size_t>(r)])), r});
    wantNames.push_back({rec.substr(7, 10), r});
  }
  const testing::WalkedFile walked = testing::walkMdx(readWhole(dir / "shared.mdx"));
  ASSERT_EQ("", walked.problem);
  ASSERT_EQ(2u, walked.tags.size());
  for (std::size_t t = 0; t < 2; ++t) {
    auto got = walked.tags[t].entries;
    // The ID tag's order is checked through the numeric ids of its records rather than key text.
    // NAME is checked on the key text itself.
    for (std::size_t i = 1; i < got.size(); ++i) {
      if (t == 0) {
        ASSERT_LE(idOf[static_cast<std::size_t>(got[i - 1].second)], idOf[static_cast<std::size_t>(got[i].second)]);
      } else {
        ASSERT_LE(got[i - 1].first, got[i].first);
      }
    }
    auto want = t == 0 ? wantIds : wantNames;
    // After sorting, both lists must match as wholes, so each record appears exactly once with its
    // current key.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got) << walked.tags[t].name;
  }
}

}  // namespace
}  // namespace tablekit
