// Tables with their production index through the block cache: the same
// randomized work of appends, rewrites, deletions, seeks and skips leaves
// the same .DBF, .MDX and .DBT bytes and reads the same records with the
// cache as without it; the data file of a table takes part only as the
// admission rule says; and a reader of a table shared with a writer finds
// every key the writer added, its index file never served stale.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "file/cache_hooks.h"
#include "testing/records_fixture.h"

namespace tablekit::index {
namespace {

using testing::sameBytes;
using testing::Context;
using testing::fixedNow;
using testing::readWhole;
using testing::TempDir;

int sector512(const char *, unsigned *bytes) {
  *bytes = 512;
  return 0;
}

const FIELD4INFO kFields[] = {{const_cast<char *>("ID"), 'N', 8, 0, 0},
                              {const_cast<char *>("NAME"), 'C', 20, 0, 0},
                              {const_cast<char *>("CODE"), 'C', 4, 0, 0},
                              {const_cast<char *>("NOTE"), 'M', 10, 0, 0},
                              {}};

std::vector<TAG4INFO> tagRows() {
  return {TAG4INFO{const_cast<char *>("ID"), "ID", nullptr, 0, 0},
          TAG4INFO{const_cast<char *>("NAME"), "UPPER(NAME)", nullptr, 0, r4descending},
          TAG4INFO{const_cast<char *>("CK"), "CODE+STR(ID,8,0)", "ID > 10", 0, 0}, TAG4INFO{}};
}

// Files of a run and what its reads saw.
struct Outcome {
  std::string dbf, mdx, dbt;
  std::vector<std::string> reads;
};

class CacheIdentityTest : public ::testing::TestWithParam<bool> {
 protected:
  // A context with or without the workers, a fixed date and 512-byte
  // sectors, so that the cache's blocks are the index file's 1024 bytes.
  struct Run {
    explicit Run(bool workers) : ctx(!workers) {
      platform::methods().localTime = [](platform::LocalTime *out) { *out = fixedNow(); };
      platform::methods().sectorSize = sector512;
    }
    TempDir dir;
    Context ctx;
    CODE4 &c4 = ctx.c4;
  };

  // A cache of 8 buffers of 4 blocks of 1024 bytes, well below the tables.
  static void smallCache(CODE4 &c4) {
    c4.memSizeBuffer = 4096;
    c4.cacheMemory = 12 * 4094;
  }

  static std::string text(std::mt19937 &rng, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + rng() % 8);
    return s;
  }

  // What the handle stands on, for the comparison of the two runs.
  static std::string where(DATA4 *data, int rc) {
    if (d4eof(data)) return std::to_string(rc) + " eof";
    return std::to_string(rc) + " " + std::to_string(d4recNo(data)) + " " + f4str(d4field(data, "ID"));
  }

  static void change(DATA4 *data, std::mt19937 &rng, long id) {
    f4assignLong(d4field(data, "ID"), id);
    f4assign(d4field(data, "NAME"), text(rng, 1 + rng() % 12).c_str());
    f4assign(d4field(data, "CODE"), text(rng, 2).c_str());
    if (rng() % 3 == 0) f4memoAssign(d4field(data, "NOTE"), text(rng, rng() % 1500).c_str());
  }

  // The randomized work on a new table, with the cache or without.
  static Outcome work(bool workers, bool cached) {
    Run run(workers);
    CODE4 &c4 = run.c4;
    c4.accessMode = 1;
    std::vector<TAG4INFO> tags = tagRows();
    DATA4 *data = d4create(&c4, (run.dir / "T").c_str(), kFields, tags.data());
    EXPECT_NE(nullptr, data) << Context::lastMessage();
    if (data == nullptr) return {};
    if (cached) {
      smallCache(c4);
      // Admitted before the start, the data file takes part whatever its
      // record width.
      EXPECT_EQ(0, d4optimize(data, 1));
      EXPECT_EQ(0, d4optimizeWrite(data, 1));
      EXPECT_EQ(0, code4optStart(&c4));
      EXPECT_EQ(32ul, c4.opt.numBlocks);
      EXPECT_TRUE(file::cache::holds(data->dataFile->file));
      EXPECT_TRUE(data->dataFile->file.writesBuffered);
      EXPECT_TRUE(file::cache::holds(data->dataFile->memoFile.file));
    }
    Outcome out;
    std::mt19937 rng(4242);
    long nextId = 1;
    TAG4 *const tagList[] = {nullptr, d4tag(data, "ID"), d4tag(data, "NAME"), d4tag(data, "CK")};
    for (int step = 0; step < 2500; ++step) {
      const long count = d4recCountDo(data);
      const unsigned r = rng() % 100;
      int rc = 0;
      if (r < 35 || count == 0) {
        rc = d4appendStart(data, 0);
        d4blank(data);
        change(data, rng, nextId++);
        if (rc == 0) rc = d4append(data);
      } else if (r < 55) {
        rc = d4go(data, 1 + static_cast<long>(rng() % static_cast<unsigned long>(count)));
        change(data, rng, static_cast<long>(rng() % (nextId + 5)));
        if (rc == 0) rc = d4update(data);
      } else if (r < 60) {
        rc = d4go(data, 1 + static_cast<long>(rng() % static_cast<unsigned long>(count)));
        if (rng() % 2 == 0) d4delete(data); else d4recall(data);
        if (rc == 0) rc = d4update(data);
      } else if (r < 75) {
        d4tagSelect(data, tagList[1 + rng() % 3]);
        if (d4tagSelected(data) == tagList[1])
          rc = d4seekDouble(data, static_cast<double>(rng() % (nextId + 5)));
        else
          rc = d4seek(data, text(rng, 1 + rng() % 3).c_str());
        out.reads.push_back("seek " + where(data, rc));
      } else if (r < 90) {
        d4tagSelect(data, tagList[rng() % 4]);
        rc = d4skip(data, static_cast<long>(rng() % 41) - 20);
        if (rc < 0) rc = d4top(data);
        out.reads.push_back("skip " + where(data, rc) + " " + f4memoStr(d4field(data, "NOTE")));
      } else if (r < 95) {
        rc = rng() % 2 == 0 ? d4top(data) : d4bottom(data);
        out.reads.push_back("end " + where(data, rc));
      } else {
        rc = d4flush(data);
      }
      EXPECT_GE(rc, 0) << "step " << step << ": " << Context::lastMessage();
      if (rc < 0) break;
    }
    EXPECT_EQ(0, d4close(data));
    EXPECT_EQ(0, c4.errorCode);
    out.dbf = readWhole(run.dir / "T.DBF");
    out.mdx = readWhole(run.dir / "T.MDX");
    out.dbt = readWhole(run.dir / "T.DBT");
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(LightAndWorkers, CacheIdentityTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Workers" : "Light"; });

TEST_P(CacheIdentityTest, TheSameWorkLeavesTheSameFilesWithTheCacheAsWithout) {
  Outcome plain = work(GetParam(), false);
  Outcome cached = work(GetParam(), true);
  ASSERT_GT(plain.dbf.size(), 30000u) << "the table outgrows the cache";
  ASSERT_GT(plain.mdx.size(), 30000u);
  // The header's date of last update aside.
  for (Outcome *o : {&plain, &cached}) o->dbf.replace(1, 3, 3, '\0');
  EXPECT_TRUE(sameBytes(plain.dbf, cached.dbf)) << ".DBF";
  EXPECT_TRUE(sameBytes(plain.mdx, cached.mdx)) << ".MDX";
  EXPECT_TRUE(sameBytes(plain.dbt, cached.dbt)) << ".DBT";
  ASSERT_EQ(plain.reads.size(), cached.reads.size());
  for (std::size_t i = 0; i < plain.reads.size(); ++i) ASSERT_EQ(plain.reads[i], cached.reads[i]) << "read " << i;
}

// Once the cache was started, d4optimize leaves out the data file of a table
// whose records fit a cache buffer; its index and memo files take part.
TEST_P(CacheIdentityTest, AfterTheStartANarrowTablesDataFileStaysOut) {
  Run run(GetParam());
  run.c4.accessMode = 1;
  run.c4.optimize = 0;  // the open admits nothing
  std::vector<TAG4INFO> tags = tagRows();
  DATA4 *data = d4create(&run.c4, (run.dir / "T").c_str(), kFields, tags.data());
  ASSERT_NE(nullptr, data) << Context::lastMessage();
  ASSERT_EQ(0, code4optStart(&run.c4));
  ASSERT_EQ(0, d4optimize(data, 1));
  EXPECT_FALSE(file::cache::holds(data->dataFile->file));
  EXPECT_TRUE(file::cache::holds(static_cast<IFILE4 *>(l4first(&data->dataFile->indexes))->file));
  EXPECT_TRUE(file::cache::holds(data->dataFile->memoFile.file));
  EXPECT_EQ(-930, d4optimize(data, 2));
  run.c4.errorCode = 0;
  EXPECT_EQ(0, d4close(data));
}

// code4optAll: every open table locked whole, its files admitted with write
// caching, the cache started.
TEST_P(CacheIdentityTest, OptAllLocksAndAdmitsEveryTableThenStarts) {
  Run run(GetParam());
  run.c4.accessMode = 1;
  std::vector<TAG4INFO> tags = tagRows();
  for (const char *name : {"A", "B"}) {
    DATA4 *created = d4create(&run.c4, (run.dir / name).c_str(), kFields, tags.data());
    ASSERT_NE(nullptr, created) << Context::lastMessage();
    ASSERT_EQ(0, d4close(created));
  }
  run.c4.accessMode = 0;
  DATA4 *a = d4open(&run.c4, (run.dir / "A").c_str());
  DATA4 *b = d4open(&run.c4, (run.dir / "B").c_str());
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  ASSERT_EQ(0, code4optAll(&run.c4));
  EXPECT_TRUE(file::cache::running(run.c4));
  for (DATA4 *data : {a, b}) {
    EXPECT_NE(0, data->dataFile->fileLockOwner);
    EXPECT_TRUE(file::cache::holds(data->dataFile->file));
    EXPECT_EQ(1, data->dataFile->file.writeCachePermitted);
    EXPECT_TRUE(file::cache::holds(static_cast<IFILE4 *>(l4first(&data->dataFile->indexes))->file));
  }
  EXPECT_EQ(0, d4close(a));
  EXPECT_EQ(0, d4close(b));
}

// Two handles in shared mode, each with its own context: the writer appends
// keys, the reader, whose files are all in the cache, seeks each new key
// without any lock of its own and finds it.
TEST_P(CacheIdentityTest, ASharedIndexIsNeverServedStale) {
  Run run(GetParam());
  run.c4.accessMode = 1;
  std::vector<TAG4INFO> tags = tagRows();
  const std::string path = run.dir / "T";
  DATA4 *created = d4create(&run.c4, path.c_str(), kFields, tags.data());
  ASSERT_NE(nullptr, created) << Context::lastMessage();
  ASSERT_EQ(0, d4close(created));

  Context writerCtx(true);
  platform::methods().sectorSize = sector512;
  writerCtx.c4.accessMode = 0;
  DATA4 *writer = d4open(&writerCtx.c4, path.c_str());
  ASSERT_NE(nullptr, writer) << Context::lastMessage();
  run.c4.accessMode = 0;
  DATA4 *reader = d4open(&run.c4, path.c_str());
  ASSERT_NE(nullptr, reader) << Context::lastMessage();
  ASSERT_EQ(0, d4optimize(reader, 1));
  ASSERT_EQ(0, code4optStart(&run.c4));
  IFILE4 *index = static_cast<IFILE4 *>(l4first(&reader->dataFile->indexes));
  ASSERT_TRUE(file::cache::holds(index->file));
  ASSERT_TRUE(file::cache::holds(reader->dataFile->file));
  d4tagSelect(reader, d4tag(reader, "ID"));

  std::mt19937 rng(7);
  for (long i = 1; i <= 60; ++i) {
    SCOPED_TRACE(i);
    const long id = static_cast<long>(rng() % 100000);
    ASSERT_EQ(0, d4appendStart(writer, 0));
    d4blank(writer);
    f4assignLong(d4field(writer, "ID"), id);
    f4assign(d4field(writer, "NAME"), text(rng, 8).c_str());
    ASSERT_EQ(0, d4append(writer));
    ASSERT_EQ(0, d4unlock(writer));

    ASSERT_EQ(0, d4seekDouble(reader, static_cast<double>(id)));
    EXPECT_EQ(id, f4long(d4field(reader, "ID")));
    EXPECT_EQ(i, d4recCountDo(reader));
    ASSERT_EQ(0, d4bottom(reader)) << "the largest key";
  }
  EXPECT_EQ(0, d4close(reader));
  EXPECT_EQ(0, d4close(writer));
}

}  // namespace
}  // namespace tablekit::index
