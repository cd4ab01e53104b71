// The .MDX files this engine writes, read by Debian's Perl XBase::Index
// (libdbd-xbase-perl, tests/xbase_index_dump.pl): a table with character,
// numeric and date tags (one descending, one unique, one filtered) in
// 1024-byte blocks, built by i4create and then changed record by record,
// so that both the builder's full nodes and the splits and removals of key
// maintenance are read. The reader must see every key and record number in
// the order the engine's own walk of the file gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shell_capture.h"
#include "testing/mdx_walker.h"
#include "testing/records_fixture.h"

namespace tablekit {
namespace {

using testing::Context;
using testing::readWhole;
using testing::capture;
using testing::quoted;
using testing::entryLines;

class IndexInteropTest : public testing::RecordsTest {};

TEST_F(IndexInteropTest, PerlXBaseIndexReadsEveryKeyOfEachType) {
  std::string probe;
  if (capture("perl -MXBase::Index -e 1 2>&1", &probe) != 0)
    GTEST_SKIP() << "Perl XBase::Index (libdbd-xbase-perl) is not installed (scripts/install-deps.sh installs it)";
  const FIELD4INFO fields[] = {{const_cast<char *>("NAME"), 'C', 12, 0, 0},
                               {const_cast<char *>("AMOUNT"), 'N', 10, 2, 0},
                               {const_cast<char *>("PAID"), 'D', 8, 0, 0},
                               {const_cast<char *>("CODE"), 'N', 6, 0, 0},
                               {}};
  const TAG4INFO tags[] = {{const_cast<char *>("NAME"), "NAME", nullptr, 0, 0},
                           {const_cast<char *>("AMOUNT"), "AMOUNT", nullptr, 0, r4descending},
                           {const_cast<char *>("PAID"), "PAID", "AMOUNT > 0", 0, 0},
                           {const_cast<char *>("CODE"), "CODE", nullptr, r4uniqueContinue, 0},
                           {}};
  c4.accessMode = 1;
  c4.cacheBlockSize = 1024;
  const std::string path = dir / "claims";
  std::mt19937 rng(835);
  auto fill = [&](DATA4 *data) {
    char date[9];
    std::snprintf(date, sizeof date, "20%02u%02u%02u", static_cast<unsigned>(10 + rng() % 15),
                  static_cast<unsigned>(1 + rng() % 12), static_cast<unsigned>(1 + rng() % 28));
    f4assign(d4field(data, "NAME"), ("payee " + std::to_string(rng() % 400)).c_str());
    f4assignDouble(d4field(data, "AMOUNT"), static_cast<double>(static_cast<int>(rng() % 200000) - 50000) / 100.0);
    f4assign(d4field(data, "PAID"), date);
    f4assignLong(d4field(data, "CODE"), static_cast<long>(rng() % 5000));
  };

  // Records first, then the index built over them.
  DATA4 *data = d4create(&c4, path.c_str(), fields, nullptr);
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  for (int i = 0; i < 1500; ++i) {
    ASSERT_EQ(0, d4appendStart(data, 0));
    fill(data);
    ASSERT_EQ(0, d4append(data));
  }
  ASSERT_NE(nullptr, i4create(data, nullptr, tags)) << Context::lastMessage();
  // Then changes kept key by key: appends, rewrites, records taken back.
  for (int i = 0; i < 1500; ++i) {
    const unsigned op = rng() % 10;
    if (op < 5) {
      ASSERT_EQ(0, d4appendStart(data, 0));
      fill(data);
      ASSERT_EQ(0, d4append(data));
    } else if (op < 9) {
      ASSERT_EQ(0, d4go(data, 1 + static_cast<long>(rng() % static_cast<unsigned>(d4recCountDo(data)))));
      fill(data);
      ASSERT_EQ(0, d4update(data));
    } else {
      ASSERT_EQ(0, d4unappend(data));
    }
  }
  ASSERT_EQ(0, d4close(data));

  const std::string mdx = path + ".MDX";
  const auto walked = testing::walkMdx(readWhole(mdx));
  ASSERT_EQ("", walked.problem);
  ASSERT_EQ(4u, walked.tags.size());
  for (const auto &tag : walked.tags) {
    SCOPED_TRACE(tag.name);
    EXPECT_GT(tag.entries.size(), 100u);
    std::string text;
    ASSERT_EQ(0, capture("perl " + quoted(std::string(TK_TEST_SOURCE_DIR) + "/tests/xbase_index_dump.pl") + " " +
                             quoted(mdx) + " " + tag.name,
                         &text));
    EXPECT_EQ(entryLines(tag), text);
  }
}

}  // namespace
}  // namespace tablekit
