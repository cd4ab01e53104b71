// Verifying index files: a built index and one changed key by key pass;
// each damage is found and named, the file left as it was, and nothing
// crashes or hangs.
#include <gtest/gtest.h>

#include <functional>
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
using testing::shownMessages;
using testing::getI32;
using testing::getU16;
using testing::putI32;
using testing::putU16;
using testing::walkMdx;
using testing::WalkedFile;

constexpr long kRecords = 300;

class CheckTest : public testing::RecordsTest {
 protected:
  DATA4 *data = nullptr;

  // kRecords records with IDs in scrambled order and names of 40 values;
  // a production index of ID (unique, 25), NAME and a filtered BIG (block
  // 1024) or no filtered tag (block 512), closed again.
  void build(unsigned blockSize = 512) {
    std::vector<std::vector<std::string>> rows;
    for (long r = 1; r <= kRecords; ++r)
      rows.push_back({std::to_string((r * 7919) % 1000), "n" + std::to_string(r % 40), "20240101", "T"});
    write("t.dbf", dbfBytes(plainFields(), rows));
    c4.cacheBlockSize = blockSize;
    c4.safety = 0;
    data = open(dir / "t.dbf", 1);
    ASSERT_NE(nullptr, data);
    std::vector<TAG4INFO> tags = {{const_cast<char *>("ID"), "ID", nullptr, r4uniqueContinue, 0},
                                  {const_cast<char *>("NAME"), "NAME", nullptr, 0, 0}};
    if (blockSize >= 1024) tags.push_back({const_cast<char *>("BIG"), "ID", "ID > 500", 0, 0});
    tags.push_back({});
    ASSERT_NE(nullptr, i4create(data, nullptr, tags.data())) << Context::lastMessage();
    ASSERT_EQ(0, d4close(data));
    data = nullptr;
  }

  // Opens the table again after its files were changed, and checks it.
  int check(std::string *message) {
    shownMessages().clear();
    c4.errorCode = 0;
    data = open(dir / "t.dbf", 1);
    if (data == nullptr) return -9999;
    const int rc = d4check(data);
    *message = Context::lastMessage();
    c4.errorCode = 0;
    (void)d4close(data);
    c4.errorCode = 0;
    data = nullptr;
    return rc;
  }

  std::string mdx() { return readWhole(dir / "t.MDX"); }
};

TEST_F(CheckTest, BuiltAndMaintainedIndexesPass) {
  for (unsigned blockSize : {512u, 1024u}) {
    SCOPED_TRACE(blockSize);
    build(blockSize);
    std::string message;
    EXPECT_EQ(0, check(&message)) << message;
    // Changed key by key, the index still passes, and checking changes no
    // byte of it.
    data = open(dir / "t.dbf", 1);
    std::mt19937 rng(4);
    for (int i = 0; i < 400; ++i) {
      if (rng() % 3 == 0) {
        ASSERT_EQ(0, d4appendStart(data, 0));
      } else {
        ASSERT_EQ(0, d4go(data, 1 + static_cast<long>(rng() % kRecords)));
      }
      f4assignLong(d4field(data, "ID"), 1000 + i);  // IDs stay unique
      f4assign(d4field(data, "NAME"), ("m" + std::to_string(rng() % 50)).c_str());
      ASSERT_EQ(0, d4recNo(data) == 0 ? d4append(data) : d4update(data));
    }
    ASSERT_EQ(0, d4close(data));
    const std::string before = mdx();
    EXPECT_EQ(0, check(&message)) << message;
    EXPECT_EQ(before, mdx());
  }
}

// One damage each: what it does to the files (the .MDX bytes and its walk,
// the .DBF bytes) and the text the check must give.
struct Damage {
  const char *name;
  std::function<void(std::string &mdx, const WalkedFile &walked, std::string &dbf)> apply;
  const char *text;
};

TEST_F(CheckTest, EachDamageIsFoundAndNamed) {
  auto leafPos = [](const WalkedFile &w, int tag, std::size_t i) {
    return static_cast<std::size_t>(w.tags[static_cast<std::size_t>(tag)].leaves.at(i)) * 512;
  };
  const std::vector<Damage> damages = {
      {"a free chain that loops",
       [](std::string &m, const WalkedFile &, std::string &) {
         const long page = getI32(m, 32);
         putI32(m, 32, page + 1);  // one more block ...
         putI32(m, 36, page);      // ... on the free chain, linked to itself
         m.resize(static_cast<std::size_t>(page + 1) * 512, '\0');
         putI32(m, static_cast<std::size_t>(page) * 512 + 4, page);
       },
       "corrupted free block chain in index file"},
      {"a free chain that leaves the file",
       [](std::string &m, const WalkedFile &, std::string &) { putI32(m, 36, 0x100000); },
       "corrupted free block chain in index file"},
      {"a block neither used nor free",
       [](std::string &m, const WalkedFile &, std::string &) {
         const long page = getI32(m, 32);
         putI32(m, 32, page + 1);
         m.resize(static_cast<std::size_t>(page + 1) * 512, '\0');
       },
       "lost block in index file"},
      {"the last leaf of a tag cut short",
       [&](std::string &m, const WalkedFile &w, std::string &) {
         const std::size_t at = leafPos(w, 1, w.tags[1].leaves.size() - 1);
         const unsigned n = getU16(m, at) - 1;
         putU16(m, at, n);
         putI32(m, at + 8 + n * 16, 0);  // the entry after the last is a leaf's zero
       },
       "expected record is missing"},
      {"an empty table whose tag has entries",
       [](std::string &, const WalkedFile &, std::string &d) {
         putI32(d, 4, 0);
         d.resize(RecordsTest::headerLength(d) + 1);
         d.back() = '\x1A';
       },
       "database file is empty but tag has entries"},
      {"two keys of a leaf swapped",
       [&](std::string &m, const WalkedFile &w, std::string &) {
         const std::size_t at = leafPos(w, 0, 0) + 8;
         const std::string first = m.substr(at + 4, 12);
         m.replace(at + 4, 12, m.substr(at + 16 + 4, 12));
         m.replace(at + 16 + 4, 12, first);
         const long r0 = getI32(m, at);
         putI32(m, at, getI32(m, at + 16));
         putI32(m, at + 16, r0);
       },
       "tag is out of order"},
      {"a record number beyond the table",
       [&](std::string &m, const WalkedFile &w, std::string &) { putI32(m, leafPos(w, 1, 0) + 8, kRecords + 5); },
       "incorrect record number in tag"},
      {"a key that is not its record's",
       [&](std::string &m, const WalkedFile &w, std::string &) { m[leafPos(w, 1, 0) + 8 + 4] = 'z'; },
       "tag is out of date"},
      {"a branch key that is not the highest below it",
       [](std::string &m, const WalkedFile &w, std::string &) {
         const std::size_t at = static_cast<std::size_t>(w.tags[1].branches.at(0)) * 512 + 8 + 4;
         m[at + 1] = static_cast<char>(m[at + 1] + 1);
       },
       "parent leaf mismatch"},
      {"one block in two tags",
       [](std::string &m, const WalkedFile &w, std::string &) {
         const std::size_t header = static_cast<std::size_t>(w.tags[1].headerPage) * 512;
         putI32(m, header, w.tags[0].leaves.at(0));
       },
       "corrupt index file"},
      {"a duplicate in a unique tag",
       [](std::string &m, const WalkedFile &w, std::string &d) {
         // Record b gets record a's ID, in the table and in its entry.
         const auto &entries = w.tags[0].entries;
         const long a = entries[0].second, b = entries[1].second;
         const std::size_t width = RecordsTest::recordWidth(d), start = RecordsTest::headerLength(d);
         d.replace(start + static_cast<std::size_t>(b - 1) * width + 1, 6,
                   d.substr(start + static_cast<std::size_t>(a - 1) * width + 1, 6));
         const std::size_t leaf = static_cast<std::size_t>(w.tags[0].leaves.at(0)) * 512 + 8;
         m.replace(leaf + 16 + 4, 12, m.substr(leaf + 4, 12));
       },
       "identical keys in unique key tag"},
      {"a node pointing at itself",
       [](std::string &m, const WalkedFile &w, std::string &) {
         const std::size_t at = static_cast<std::size_t>(w.tags[1].branches.at(0)) * 512;
         putI32(m, at + 8, w.tags[1].branches.at(0));
       },
       "corrupt index file"},
  };
  for (const Damage &damage : damages) {
    SCOPED_TRACE(damage.name);
    build();
    std::string mdxBytes = mdx();
    std::string dbf = readWhole(dir / "t.dbf");
    const WalkedFile walked = walkMdx(mdxBytes);
    ASSERT_EQ("", walked.problem);
    ASSERT_GT(walked.tags[1].branches.size(), 0u);
    damage.apply(mdxBytes, walked, dbf);
    write("t.MDX", mdxBytes);
    write("t.dbf", dbf);
    std::string message;
    EXPECT_EQ(err::kIndex, check(&message));
    EXPECT_NE(std::string::npos, message.find(damage.text)) << message;
    EXPECT_EQ(mdxBytes, mdx());
  }

  // Without the parent check of every node read, the branch walk finds a
  // wrong branch key.
  c4.nodeReadCheck = 0;
  build();
  std::string mdxBytes = mdx();
  const WalkedFile walked = walkMdx(mdxBytes);
  const std::size_t at = static_cast<std::size_t>(walked.tags[1].branches.at(0)) * 512 + 8 + 4;
  mdxBytes[at + 1] = static_cast<char>(mdxBytes[at + 1] + 1);
  write("t.MDX", mdxBytes);
  std::string message;
  EXPECT_EQ(err::kIndex, check(&message));
  EXPECT_NE(std::string::npos, message.find("tag is corrupt")) << message;
}

}  // namespace
}  // namespace tablekit::index
