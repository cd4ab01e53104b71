// The order of a rebuild's writes to an index file that held an index: the
// header's next free page is set to 0 (the file no longer opens as valid)
// and synced before the first node is written, so that a crash cannot leave
// the old header beside new nodes; the complete header is written after the
// last node. The order is read from the log of the platform's file calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/captured_context.h"
#include "testing/scratch_files.h"
#include "index/format.h"
#include "tablekit.h"
#include "testing/io_recorder.h"

namespace tablekit::index {
namespace {

using testing::Context;
using testing::TempDir;
using testing::IoRecorder;
using testing::writesTo;

const FIELD4INFO kFields[] = {{const_cast<char *>("ID"), 'N', 6, 0, 0},
                              {const_cast<char *>("NAME"), 'C', 10, 0, 0},
                              {nullptr, 0, 0, 0, 0}};
const TAG4INFO kOneTag[] = {{const_cast<char *>("ID"), "ID", nullptr, 0, 0}, {}};
const TAG4INFO kTwoTags[] = {{const_cast<char *>("ID"), "ID", nullptr, 0, 0},
                             {const_cast<char *>("NAME"), "NAME", nullptr, 0, r4descending},
                             {}};

struct Case {
  const char *name;
  const TAG4INFO *tags;
  int tagCount;
  unsigned blockSize;
  bool production;    // the table's production index, else a file of its own
  char accessMode;    // of the rebuild
  bool appendBefore;  // a record appended since the last build
};

class BuildDurabilityTest : public ::testing::Test {
 protected:
  // The table T with `records` records and its index (the production index
  // or IDX.MDX), closed, in a directory of its own.
  void make(const Case &c, int records) {
    at_ = dir_ / ("case" + std::to_string(++made_));
    ASSERT_TRUE(std::filesystem::create_directory(at_));
    ctx_.c4.accessMode = 1;
    ctx_.c4.cacheBlockSize = c.blockSize;
    DATA4 *data = d4create(&ctx_.c4, path("T").c_str(), kFields, c.production ? c.tags : nullptr);
    ASSERT_NE(nullptr, data) << Context::lastMessage();
    for (int i = 1; i <= records; ++i) append(data, i);
    if (!c.production) {
      ASSERT_NE(nullptr, i4create(data, path("IDX").c_str(), c.tags)) << Context::lastMessage();
    }
    ASSERT_EQ(0, d4close(data));
  }

  static void append(DATA4 *data, int id) {
    ASSERT_EQ(0, d4appendStart(data, 0));
    ASSERT_EQ(0, f4assignLong(d4field(data, "ID"), id));
    ASSERT_EQ(0, f4assign(d4field(data, "NAME"), ("name" + std::to_string(id % 97)).c_str()));
    ASSERT_EQ(0, d4append(data));
  }

  std::string path(const std::string &name) const { return at_ + "/" + name; }

  TempDir dir_;
  std::string at_;
  int made_ = 0;
  Context ctx_;
};

TEST_F(BuildDurabilityTest, TheUnfinishedMarkIsSyncedBeforeTheNodesAndTheHeaderFollowsThem) {
  const Case cases[] = {
      {"production index, one tag, a record appended", kOneTag, 1, 512, true, 1, true},
      {"production index, two tags of 1024 bytes, shared", kTwoTags, 2, 1024, true, 0, false},
      {"index file of its own, two tags, a record appended", kTwoTags, 2, 512, false, 1, true},
      {"index file of its own, one tag of 2048 bytes, shared", kOneTag, 1, 2048, false, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    make(c, 300);
    ctx_.c4.accessMode = c.accessMode;
    DATA4 *data = d4open(&ctx_.c4, path("T").c_str());
    ASSERT_NE(nullptr, data) << Context::lastMessage();
    INDEX4 *index = c.production ? d4index(data, nullptr) : i4open(data, path("IDX").c_str());
    ASSERT_NE(nullptr, index) << Context::lastMessage();
    if (c.appendBefore) append(data, 301);
    // The log holds the rebuild alone: the append's key is on the file.
    ASSERT_EQ(0, d4flush(data));
    const std::string mdx = c.production ? path("T.MDX") : path("IDX.MDX");
    // The nodes follow the tag header blocks.
    const std::uint64_t nodes = mdx::kPageSize * (mdx::kFirstBlockPage + c.tagCount * (c.blockSize / mdx::kPageSize));
    {
      IoRecorder recorder;
      ASSERT_EQ(0, i4reindex(index)) << Context::lastMessage();
      const long firstNode = recorder.first(writesTo(mdx, nodes));
      ASSERT_NE(IoRecorder::kNone, firstNode) << recorder.describe(mdx);
      const long mark = recorder.last(writesTo(mdx, mdx::kNextFreePage, mdx::kNextFreePage + 4), firstNode);
      ASSERT_NE(IoRecorder::kNone, mark) << recorder.describe(mdx);
      EXPECT_EQ(std::string(4, '\0'), recorder.events()[mark].bytesAt(mdx::kNextFreePage, 4));
      EXPECT_TRUE(recorder.durableBefore(mdx, firstNode));
      const long header = recorder.last(writesTo(mdx, 0, mdx::kNextFreePage + 4));
      EXPECT_GT(header, recorder.last(writesTo(mdx, nodes))) << recorder.describe(mdx);
      EXPECT_NE(std::string(4, '\0'), recorder.events()[header].bytesAt(mdx::kNextFreePage, 4));
    }
    ASSERT_EQ(0, d4close(data));
  }
}

}  // namespace
}  // namespace tablekit::index
