// The block cache: its sizing from the settings and the drive's sector size,
// which files it admits and how their writes are held, automatic starts,
// cuts, a randomized run of many files through a small cache against an
// image of each, other writers seen after a refresh, and write-backs that
// fail reported by the file's next flush or close.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "file/cache_hooks.h"
#include "file/file_internal.h"
#include "testing/captured_context.h"
#include "testing/child_process.h"
#include "testing/scratch_files.h"

namespace tablekit::file {
namespace {

using testing::Child;
using testing::Context;
using testing::hasLines;
using testing::readWhole;
using testing::sameBytes;
using testing::shownMessages;
using testing::TempDir;
using testing::writeWhole;

// The sector size the drive reports (0: the question fails), the free
// memory, and writes that fail; the context's destructor puts the platform
// table back.
std::atomic<unsigned> gSector{512};
std::atomic<std::uint64_t> gAvailable{0};
std::atomic<long> gFailAt{-1};  // writes that start here fail; -1: none
std::atomic<int> gReads{0};

int fakeSector(const char *, unsigned *bytes) {
  if (gSector == 0) return ENOTSUP;
  *bytes = gSector;
  return 0;
}
int fakeMemory(std::uint64_t *bytes) {
  *bytes = gAvailable;
  return 0;
}
// A write at gPark.at holds the thread that makes it (the write worker)
// until the test lets it go.
struct Park {
  std::mutex m;
  std::condition_variable cv;
  long at = -1;
  bool parked = false;
  bool released = false;
} gPark;

void waitParked() {
  std::unique_lock<std::mutex> lock(gPark.m);
  gPark.cv.wait(lock, [] { return gPark.parked; });
}
void releaseParked() {
  std::lock_guard<std::mutex> lock(gPark.m);
  gPark.released = true;
  gPark.at = -1;
  gPark.cv.notify_all();
}

int failingWriteAt(int fd, std::uint64_t pos, const void *data, std::size_t len, std::size_t *done) {
  {
    std::unique_lock<std::mutex> lock(gPark.m);
    if (static_cast<long>(pos) == gPark.at) {
      gPark.parked = true;
      gPark.cv.notify_all();
      gPark.cv.wait(lock, [] { return gPark.released; });
    }
  }
  if (static_cast<long>(pos) == gFailAt) {
    *done = 0;
    return ENOSPC;
  }
  return platform::posixFileMethods().writeAt(fd, pos, data, len, done);
}
int countingReadAt(int fd, std::uint64_t pos, void *buf, std::size_t len, std::size_t *done) {
  ++gReads;
  return platform::posixFileMethods().readAt(fd, pos, buf, len, done);
}

class CacheTest : public ::testing::TestWithParam<bool> {
 protected:
  // Light (no workers) unless the parameter asks for the workers.
  CacheTest() : ctx_(!GetParam()) {
    gSector = 512;
    gFailAt = -1;
    platform::methods().sectorSize = fakeSector;
    platform::methods().availableMemory = fakeMemory;
    platform::methods().file.writeAt = failingWriteAt;
    platform::methods().file.readAt = countingReadAt;
  }
  ~CacheTest() override { gFailAt = -1; }

  // A cache of 4 buffers of 4 blocks of 512 bytes: 16 blocks in all.
  void smallCache() {
    c4.cacheBlockSize = 512;
    c4.memSizeBuffer = 2048;
    c4.cacheMemory = 8 * 2046;
  }

  // Opens path (made with bytes when given) with the access mode.
  void open(FILE4 &file, const std::string &path, char accessMode) {
    c4.accessMode = accessMode;
    ASSERT_EQ(0, file4open(&file, &c4, path.c_str(), 1)) << Context::lastMessage();
  }

  TempDir dir;
  Context ctx_;
  CODE4 &c4 = ctx_.c4;
};

INSTANTIATE_TEST_SUITE_P(LightAndWorkers, CacheTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Workers" : "Light"; });

std::string pattern(std::size_t len, unsigned seed) {
  std::string bytes(len, '\0');
  std::mt19937 rng(seed);
  for (char &c : bytes) c = static_cast<char>('a' + rng() % 26);
  return bytes;
}

// ---------------------------------------------------------------------------
// Sizing

TEST_P(CacheTest, StartSizesTheCacheFromTheSettingsAndTheSectorSize) {
  struct Case {
    const char *name;
    unsigned sector;  // 0: the drive does not say
    unsigned blockSetting;
    long memory;
    unsigned blockSize, bufferSize;
    int buffers;
    unsigned long hashSize, ageThreshold;
  };
  const Case cases[] = {
      {"defaults on 512-byte sectors", 512, 1024, 983040, 1024, 32768, 26, 1024, 8},
      {"defaults on 4096-byte sectors", 4096, 1024, 983040, 4096, 32768, 26, 256, 2},
      {"sector size unknown", 0, 1024, 983040, 1024, 32768, 26, 1024, 8},
      {"block not a power of two", 512, 1536, 983040, 1536, 32256, 26, 1024, 5},
      {"block not a multiple of the sector", 4096, 6000, 983040, 4096, 32768, 26, 256, 2},
      {"buffers shrink until 8 fit", 512, 1024, 8 * 4094, 1024, 4096, 4, 32, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx(true);
    platform::methods().sectorSize = fakeSector;
    gSector = c.sector;
    ctx.c4.cacheBlockSize = c.blockSetting;
    ctx.c4.cacheMemory = c.memory;
    ASSERT_EQ(0, code4optStart(&ctx.c4));
    const OPT4 &opt = ctx.c4.opt;
    EXPECT_EQ(c.blockSize, opt.blockSize);
    EXPECT_EQ(c.blockSetting, ctx.c4.cacheBlockSize) << "the setting new index files take stays";
    EXPECT_EQ(c.bufferSize, opt.bufferSize);
    EXPECT_EQ(c.buffers, opt.numBuffers);
    EXPECT_EQ(c.bufferSize / c.blockSize, opt.blocksPerBuffer);
    EXPECT_EQ(static_cast<unsigned long>(c.buffers) * (c.bufferSize / c.blockSize), opt.numBlocks);
    EXPECT_EQ(c.hashSize, opt.hashSize);
    EXPECT_EQ(c.ageThreshold, opt.ageThreshold);
    EXPECT_EQ(opt.numBlocks, opt.freeBlocks.count);
    EXPECT_EQ(0, code4optStart(&ctx.c4)) << "a second start changes nothing";
    EXPECT_EQ(c.buffers, opt.numBuffers);
    EXPECT_EQ(0, code4optSuspend(&ctx.c4));
    EXPECT_EQ(0, opt.numBuffers);
    EXPECT_EQ(c.bufferSize, opt.bufferSize) << "the sizes stay after a suspend";
  }
}

TEST_P(CacheTest, TooLittleMemoryLeavesTheCacheOff) {
  c4.cacheMemory = 7 * 1022;  // not 8 buffers even of one block
  shownMessages().clear();
  EXPECT_EQ(-1, code4optStart(&c4));
  EXPECT_FALSE(cache::running(c4));
  EXPECT_EQ(0, c4.opt.started);
  EXPECT_EQ(0, c4.errorCode);
  EXPECT_TRUE(shownMessages().empty());
  // Files admitted meanwhile are read directly.
  FILE4 file{};
  writeWhole(dir / "f", "abc");
  open(file, dir / "f", 1);
  ASSERT_EQ(0, file4optimizeLow(&file, 1, 3, 0, nullptr));
  EXPECT_FALSE(cache::holds(file));
  char buf[3];
  EXPECT_EQ(3u, file4read(&file, 0, buf, 3));
  EXPECT_EQ(0, file4close(&file));
}

// ---------------------------------------------------------------------------
// Admission and write modes

TEST_P(CacheTest, FilesAreAdmittedByTheirShareModeAndExclusiveWritesWaitForTheFlush) {
  struct Case {
    const char *name;
    char accessMode;
    int readOnly;
    bool admitted, buffered;
  };
  const Case cases[] = {
      {"shared, for writing", 0, 0, false, false},
      {"shared, read only", 0, 1, true, false},
      {"others may read", 2, 0, true, false},
      {"exclusive", 1, 0, true, true},
  };
  smallCache();
  ASSERT_EQ(0, code4optStart(&c4));
  const std::string before = pattern(3000, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "f";
    writeWhole(path, before);
    FILE4 file{};
    c4.readOnly = c.readOnly;
    open(file, path, c.accessMode);
    c4.readOnly = 0;
    ASSERT_EQ(0, file4optimizeLow(&file, -1, 3, 0, nullptr));
    EXPECT_EQ(c.admitted, cache::holds(file));
    EXPECT_EQ(c.buffered, file.writesBuffered != 0);
    if (!c.readOnly) {
      const std::string change(500, 'B');
      ASSERT_EQ(0, file4write(&file, 100, change.data(), 500));
      std::string after = before;
      after.replace(100, 500, change);
      EXPECT_EQ(c.buffered ? before : after, readWhole(path)) << "held back only for an exclusive file";
      std::string seen(3000, '\0');
      EXPECT_EQ(3000u, file4read(&file, 0, &seen[0], 3000));
      EXPECT_EQ(after, seen);
      ASSERT_EQ(0, file4flush(&file));
      EXPECT_EQ(after, readWhole(path)) << "on disk right after the flush";
    }
    EXPECT_EQ(0, file4close(&file));
  }
}

TEST_P(CacheTest, BadModesAndKindsAreRefused) {
  FILE4 file{};
  writeWhole(dir / "f", "x");
  open(file, dir / "f", 1);
  struct Case {
    int mode, kind;
  };
  for (const Case &c : {Case{2, 1}, Case{-2, 1}, Case{1, 4}, Case{1, -1}}) {
    c4.errorCode = 0;
    EXPECT_EQ(-930, file4optimizeLow(&file, c.mode, c.kind, 0, nullptr));
  }
  c4.errorCode = 0;
  EXPECT_EQ(-930, file4optimizeWrite(&file, 3));
  EXPECT_EQ(-935, file4optimizeLow(nullptr, 1, 1, 0, nullptr));
  EXPECT_EQ(-935, code4optSuspend(nullptr));
  EXPECT_EQ(-935, code4optStart(nullptr));
  c4.errorCode = 0;
  EXPECT_EQ(0, file4close(&file));
}

// ---------------------------------------------------------------------------
// Starting by itself

TEST_P(CacheTest, AfterASuspendOpeningAFileNeverStartsTheCacheAgain) {
  gAvailable = 4u << 20;
  writeWhole(dir / "f", "x");
  FILE4 file{};
  open(file, dir / "f", 1);
  EXPECT_FALSE(cache::running(c4)) << "cacheAutoStartOff is 1 by default";
  ASSERT_EQ(0, file4close(&file));

  c4.cacheAutoStartOff = 0;
  open(file, dir / "f", 1);
  ASSERT_TRUE(cache::running(c4));
  EXPECT_EQ(1024L * 1024, c4.cacheMemory) << "25% of the free memory";
  ASSERT_EQ(0, file4close(&file));

  ASSERT_EQ(0, code4optSuspend(&c4));
  EXPECT_EQ(1, c4.cacheAutoStartOff);
  open(file, dir / "f", 1);
  EXPECT_FALSE(cache::running(c4));
  ASSERT_EQ(0, file4close(&file));
  ASSERT_EQ(0, file4create(&file, &c4, (dir / "g").c_str(), 1));
  EXPECT_FALSE(cache::running(c4));
  ASSERT_EQ(0, file4close(&file));
  EXPECT_EQ(0, code4optStart(&c4)) << "an explicit start still works";
  EXPECT_TRUE(cache::running(c4));
}

// ---------------------------------------------------------------------------
// Cuts

TEST_P(CacheTest, ACutDropsTheBlocksBeyondAndWhatFollowsReadsAsZeros) {
  smallCache();
  ASSERT_EQ(0, code4optStart(&c4));
  writeWhole(dir / "f", "");
  FILE4 file{};
  open(file, dir / "f", 1);
  ASSERT_EQ(0, file4optimizeLow(&file, 1, 3, 0, nullptr));
  ASSERT_TRUE(file.writesBuffered);
  const std::string old = pattern(4000, 2);
  ASSERT_EQ(0, file4write(&file, 0, old.data(), 4000));
  const unsigned long blocks = file.fileLock->cachedBlocks;

  ASSERT_EQ(0, file4lenSetLow(&file, 1300));
  EXPECT_EQ(1300ul, file4lenLow(&file));
  EXPECT_EQ(3ul, file.fileLock->cachedBlocks) << "of " << blocks << ", the blocks at 0, 512 and 1024 stay";
  char buf[1000];
  EXPECT_EQ(0u, file4read(&file, 1300, buf, 100));
  EXPECT_EQ(0u, file4read(&file, 2048, buf, 100));
  EXPECT_EQ(300u, file4read(&file, 1000, buf, 1000));

  // Growing again: nothing of the old bytes beyond the cut comes back.
  ASSERT_EQ(0, file4write(&file, 3000, "yyyyyyyyyy", 10));
  std::string seen(3010, '\0');
  ASSERT_EQ(3010u, file4read(&file, 0, &seen[0], 3010));
  const std::string expected = old.substr(0, 1300) + std::string(1700, '\0') + "yyyyyyyyyy";
  EXPECT_EQ(expected, seen);
  ASSERT_EQ(0, file4flush(&file));
  EXPECT_EQ(expected, readWhole(dir / "f"));
  EXPECT_EQ(0, file4close(&file));
}

// A delayed write beyond the end of a file whose writes are held leaves
// zeros before it; the cache reads them so, and the write's bytes after
// them, also while the worker is still writing.
TEST_P(CacheTest, TheGapBeforeAQueuedWriteBeyondTheEndReadsAsZeros) {
  if (!GetParam()) GTEST_SKIP() << "needs the write worker";
  smallCache();
  ASSERT_EQ(0, code4optStart(&c4));
  writeWhole(dir / "f", std::string(1000, 'd'));
  FILE4 file{};
  open(file, dir / "f", 1);
  ASSERT_EQ(0, file4optimizeLow(&file, 1, 1, 0, nullptr));
  ASSERT_TRUE(file.writesBuffered);
  {
    std::lock_guard<std::mutex> lock(gPark.m);
    gPark.parked = gPark.released = false;
    gPark.at = 7000;
  }
  const std::string queued(100, 'x');
  ASSERT_EQ(7, file4writeDelay(&file, 7000, queued.data(), 100, nullptr, nullptr));
  waitParked();
  const std::string expected = std::string(1000, 'd') + std::string(6000, '\0') + queued;
  std::string seen(7100, '?');
  const unsigned got = file4read(&file, 0, &seen[0], 7100);
  releaseParked();
  EXPECT_EQ(7100u, got);
  EXPECT_TRUE(seen == expected);
  ASSERT_EQ(0, file4flush(&file));
  EXPECT_TRUE(readWhole(dir / "f") == expected);
  EXPECT_EQ(0, file4close(&file));
}

// ---------------------------------------------------------------------------
// Many files through a small cache

// A file of the run and its expected contents. Files take turns at being
// data (with a table record whose read hint changes), index (whose blocks may
// look like full branch nodes) and other files, exclusive with their writes
// held or written through.
struct ModelFile {
  std::string path;
  FILE4 file{};
  std::string image;
  DFILE4 table{};
  IFILE4 index{};
  TFILE4 tag{};
};

void put(std::string &image, std::size_t pos, const std::string &bytes) {
  if (image.size() < pos + bytes.size()) image.resize(pos + bytes.size(), '\0');
  image.replace(pos, bytes.size(), bytes);
}

std::string readAll(FILE4 &file, std::size_t len) {
  std::string bytes(len, '\0');
  bytes.resize(file4read(&file, 0, &bytes[0], static_cast<unsigned>(len)));
  return bytes;
}

TEST_P(CacheTest, ManyFilesThroughASmallCacheReadBackWhatWasWritten) {
  smallCache();
  c4.optimizeWrite = 1;  // exclusive files written through gather their writes
  ASSERT_EQ(0, code4optStart(&c4));
  ASSERT_EQ(16ul, c4.opt.numBlocks);
  std::mt19937 rng(20240315);
  auto below = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };

  std::vector<std::unique_ptr<ModelFile>> files;
  for (int i = 0; i < 6; ++i) {
    auto m = std::make_unique<ModelFile>();
    m->path = dir / ("f" + std::to_string(i));
    m->image = pattern(below(6000), static_cast<unsigned>(i));
    writeWhole(m->path, m->image);
    open(m->file, m->path, 1);
    const int kind = 1 + i % 3;
    m->table.recWidth = 5000;
    m->index.header.blockSize = 512;
    m->tag.header.keysMax = 10;
    m->tag.header.groupLen = 16;
    m->index.tagInTransfer = &m->tag;
    void *owner = kind == 1 ? static_cast<void *>(&m->table) : kind == 2 ? static_cast<void *>(&m->index) : nullptr;
    ASSERT_EQ(0, file4optimizeLow(&m->file, 1, kind, 100, owner));
    if (i % 2 == 1) {
      ASSERT_EQ(0, file4optimizeWrite(&m->file, 0));
    }
    files.push_back(std::move(m));
  }

  std::list<std::string> delayed;  // the data of delayed writes stays until the end
  for (int batch = 0; batch < 60; ++batch) {
    SCOPED_TRACE(batch);
    for (int step = 0; step < 40; ++step) {
      ModelFile &m = *files[below(files.size())];
      m.table.readHint = static_cast<int>(below(3)) - 1;
      const unsigned r = static_cast<unsigned>(below(100));
      if (r < 35) {
        std::string bytes = pattern(1 + below(3000), rng());
        const std::size_t pos = below(m.image.size() + 1500);
        if (m.file.type == 2 && bytes.size() > 200 && below(2) == 0) {
          // A block that reads as a full branch node.
          bytes[0] = 10;
          bytes[1] = 0;
          bytes[168] = 1;
        }
        ASSERT_EQ(0, file4write(&m.file, static_cast<long>(pos), bytes.data(), static_cast<unsigned>(bytes.size())));
        put(m.image, pos, bytes);
      } else if (r < 70) {
        const std::size_t pos = below(m.image.size() + 600);
        const std::size_t len = 1 + below(4000);
        std::string bytes(len, '\0');
        const unsigned got = file4read(&m.file, static_cast<long>(pos), &bytes[0], static_cast<unsigned>(len));
        const std::string expected = pos < m.image.size() ? m.image.substr(pos, len) : "";
        ASSERT_EQ(expected.size(), got) << "read of " << len << " at " << pos;
        ASSERT_TRUE(bytes.compare(0, got, expected) == 0) << "read of " << len << " at " << pos;
      } else if (r < 77) {
        const std::size_t len = below(m.image.size() + 2000);
        ASSERT_EQ(0, file4lenSetLow(&m.file, len));
        m.image.resize(len, '\0');
      } else if (r < 83) {
        ASSERT_EQ(0, file4flush(&m.file));
        ASSERT_EQ(m.image.size(), file4lenLow(&m.file));
      } else if (r < 90) {
        // Beyond the end only where the cache holds the writes: until a
        // queued write is done, a read outside the cache stops at the end of
        // the file on disk.
        delayed.push_back(pattern(1 + below(1500), rng()));
        const std::size_t pos = below(m.image.size() + (m.file.writesBuffered ? 700 : 1));
        const int rc = file4writeDelay(&m.file, static_cast<long>(pos), delayed.back().data(),
                                       static_cast<unsigned>(delayed.back().size()), nullptr, nullptr);
        ASSERT_EQ(GetParam() ? 7 : 0, rc);
        put(m.image, pos, delayed.back());
      } else if (r < 93) {
        // Out of the cache for a while, and back.
        const int rc = cache::running(c4) ? code4optSuspend(&c4) : code4optStart(&c4);
        ASSERT_EQ(0, rc);
      } else if (m.file.writesBuffered) {
        // The cache knows the length (the file layer counts queued writes
        // only once they are done).
        ASSERT_EQ(m.image.size(), file4lenLow(&m.file));
      }
    }
    for (auto &m : files) ASSERT_TRUE(sameBytes(m->image, readAll(m->file, m->image.size() + 100))) << m->path;
  }
  for (auto &m : files) {
    ASSERT_EQ(0, file4flush(&m->file));
    EXPECT_TRUE(sameBytes(m->image, readWhole(m->path))) << m->path;
    EXPECT_EQ(0, file4close(&m->file));
  }
  EXPECT_EQ(0, c4.errorCode);
}

// ---------------------------------------------------------------------------
// Other writers

// A table of writers of the file besides the cached handle: another handle
// of this process and another process.
TEST_P(CacheTest, AnotherWritersBytesAreSeenAfterARefresh) {
  smallCache();
  ASSERT_EQ(0, code4optStart(&c4));
  const std::string path = dir / "f";
  for (const bool otherProcess : {false, true}) {
    SCOPED_TRACE(otherProcess ? "another process" : "another handle");
    writeWhole(path, std::string(2048, 'o'));
    FILE4 cached{}, other{};
    open(cached, path, 0);
    open(other, path, 0);
    // An index file of this process: its blocks are kept while the index
    // file's lock is held here, and refreshed when it is taken.
    IFILE4 index{};
    index.fileLocked = 1;
    ASSERT_EQ(0, file4optimizeLow(&cached, 1, 2, 0, &index));
    ASSERT_TRUE(cache::holds(cached));
    auto writeElsewhere = [&](char c) {
      const std::string bytes(100, c);
      if (!otherProcess) {
        ASSERT_EQ(0, file4write(&other, 0, bytes.data(), 100));
        return;
      }
      Child child([&](const Child::Channel &) {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), 100);
        return out.good() ? 0 : 1;
      });
      ASSERT_EQ(0, child.wait());
    };
    char buf[100];
    ASSERT_EQ(100u, file4read(&cached, 0, buf, 100));
    gReads = 0;
    ASSERT_EQ(100u, file4read(&cached, 0, buf, 100));
    EXPECT_EQ(0, gReads) << "served from the cache while the lock is held";

    // The lock is given back, another writes, the lock is taken again.
    index.fileLocked = 0;
    writeElsewhere('n');
    index.fileLocked = 1;
    ASSERT_EQ(0, file4refresh(&cached));
    ASSERT_EQ(100u, file4read(&cached, 0, buf, 100));
    EXPECT_EQ(std::string(100, 'n'), std::string(buf, 100));

    // Without the lock every read sees the file as it is.
    index.fileLocked = 0;
    writeElsewhere('m');
    ASSERT_EQ(100u, file4read(&cached, 0, buf, 100));
    EXPECT_EQ(std::string(100, 'm'), std::string(buf, 100));
    EXPECT_EQ(0, file4close(&cached));
    EXPECT_EQ(0, file4close(&other));
  }
}

// ---------------------------------------------------------------------------
// Failed write-backs

TEST_P(CacheTest, AFailedWriteBackIsReportedByTheNextFlushOrClose) {
  enum class Then { kFlush, kClose, kSuspend, kWithdraw };
  struct Case {
    const char *name;
    Then then;
  };
  const Case cases[] = {
      {"flush", Then::kFlush}, {"close", Then::kClose}, {"suspend, then flush", Then::kSuspend},
      {"withdrawal, then flush", Then::kWithdraw},
  };
  smallCache();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c4.errorCode = 0;
    shownMessages().clear();
    ASSERT_EQ(0, code4optStart(&c4));
    writeWhole(dir / "a", "");
    writeWhole(dir / "b", pattern(20 * 512, 3));
    FILE4 a{}, b{};
    open(a, dir / "a", 1);
    open(b, dir / "b", 1);
    // Both data files: a's changed blocks are the oldest of their list.
    ASSERT_EQ(0, file4optimizeLow(&a, 1, 1, 0, nullptr));
    ASSERT_EQ(0, file4optimizeLow(&b, 1, 1, 0, nullptr));
    const std::string bytes = pattern(8 * 512, 4);
    ASSERT_EQ(0, file4write(&a, 0, bytes.data(), static_cast<unsigned>(bytes.size())));
    EXPECT_EQ("", readWhole(dir / "a"));

    // The first run of a's blocks cannot be written, whenever it is tried.
    gFailAt = 0;
    int rc = 0;
    if (c.then == Then::kSuspend) {
      EXPECT_EQ(-620, code4optSuspend(&c4));
      EXPECT_NE(std::string::npos, Context::lastMessage().find("Optimization Removal Failure"));
    } else if (c.then == Then::kWithdraw) {
      EXPECT_EQ(-630, file4optimizeLow(&a, 0, 1, 0, nullptr));
    } else {
      // Reading the other file makes room: the changed blocks go back then.
      std::string seen(20 * 512, '\0');
      EXPECT_EQ(seen.size(), file4read(&b, 0, &seen[0], static_cast<unsigned>(seen.size())));
    }
    // The application clears the error and goes on.
    c4.errorCode = 0;
    if (c.then == Then::kClose) {
      rc = file4close(&a);
    } else {
      rc = file4flush(&a);
      c4.errorCode = 0;
      EXPECT_EQ(0, file4close(&a)) << "reported once";
    }
    EXPECT_LT(rc, 0) << "the failed write-back must not pass unnoticed";
    bool reported = false;
    for (const std::string &m : shownMessages()) reported = reported || hasLines(m, {"Writing to File"});
    EXPECT_TRUE(reported);
    c4.errorCode = 0;
    EXPECT_EQ(0, file4close(&b));
    EXPECT_EQ(0, code4optSuspend(&c4));
    gFailAt = -1;
  }
}

}  // namespace
}  // namespace tablekit::file
