// The block cache (OPT4 in the context): blocks of the admitted files kept in
// memory, found through a hash of (file, position), replaced through five
// recency lists. The file layer reaches it through cache_hooks.h; tables
// admit their files with d4optimize (engine/data/optimize.cc).
//
// Blocks. Every block holds blockSize bytes of one file from a multiple of
// the block size; len < blockSize only for the block at the end of the file.
// A block is on the free list, or on exactly one recency list and one hash
// list. A changed block holds bytes the file does not have yet: only files
// whose writes are buffered (opened exclusively, write caching permitted)
// have changed blocks; every other admitted file is written through.
//
// Recency lists, in the order they give up blocks: other files, data A,
// index A, data B, index B. A block enters the A list of its file's kind
// and moves to B when it is worth keeping longer: a table's header block, a
// record read by a seek of a table wider than 4096 bytes, an index branch
// block that is full. Each list has an eviction candidate, chosen from its
// least recently used end by the limits fixed at start.
//
// Write-back. A changed data block joins the write-behind run, which
// gathers blocks that follow each other in one of two areas and goes to the
// delayed-write worker as one request when it cannot grow (without a worker
// it is written at once); the other area is used meanwhile, once the worker
// is done with it. Other blocks are written at once. Either way every rule
// of the file layer holds: a run is written after the gathered writes it
// follows, queued writes it overlaps are resolved first, and reads of the
// file see queued bytes. A write-back that fails is reported where it fails
// and kept with the file (tk_filelock::cacheFailure) until the file's next
// flush or close returns it. A block whose own write failed goes; blocks of
// a run that failed may still show bytes the file lacks, which the file's
// failure tells.
//
// Files shared with others. A file opened with share mode 0 may change
// under this process at any time. Its blocks are never changed (written
// through), and its clean blocks are read again at each use, except those
// of an index file while this process holds the index file's lock: the
// index layer refreshes (drops) the file's blocks when it takes the lock,
// and nobody else writes it until it is given back.
//
// Application thread only: the workers never look at the cache; an area
// handed to the write worker is not touched again before waitDelayedWrite
// says the worker is done with it.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "file/cache_hooks.h"
#include "file/file_internal.h"
#include "format/mdx_layout.h"
#include "foundation/foundation.h"
#include "platform/platform.h"

namespace tablekit::file::cache {
namespace {

// File kinds (FILE4::type).
constexpr int kData = 1;
constexpr int kIndex = 2;
constexpr int kOther = 3;

// Fewer data buffers than this and the cache is not worth running.
constexpr long kMinBuffers = 4;
// Records of a table wider than this move to data B when a seek loads them.
constexpr unsigned long kWideRecord = 4096;

// ---------------------------------------------------------------------------
// Links

CACHEBLOCK4 *fromListLink(void *link) {
  return link == nullptr ? nullptr
                         : reinterpret_cast<CACHEBLOCK4 *>(static_cast<char *>(link) - offsetof(CACHEBLOCK4, listLink));
}
CACHEBLOCK4 *fromHashLink(void *link) {
  return link == nullptr ? nullptr
                         : reinterpret_cast<CACHEBLOCK4 *>(static_cast<char *>(link) - offsetof(CACHEBLOCK4, hashLink));
}
// FILE4::link is the record's first member.
FILE4 *fromFileLink(void *link) { return static_cast<FILE4 *>(link); }

CACHEBLOCK4 *oldest(const CACHELIST4 &list) { return fromListLink(l4first(&list.blocks)); }
CACHEBLOCK4 *newer(const CACHELIST4 &list, const CACHEBLOCK4 &b) { return fromListLink(l4next(&list.blocks, &b.listLink)); }
CACHEBLOCK4 *older(const CACHELIST4 &list, const CACHEBLOCK4 &b) { return fromListLink(l4prev(&list.blocks, &b.listLink)); }

OPT4 &optOf(const FILE4 &file) { return file.context->opt; }

// The A list of the file's kind, or its B list.
int listFor(const FILE4 &file, bool second) {
  switch (file.type) {
    case kData: return second ? OPT4_DATA_B : OPT4_DATA_A;
    case kIndex: return second ? OPT4_INDEX_B : OPT4_INDEX_A;
    default: return OPT4_OTHER;
  }
}

// ---------------------------------------------------------------------------
// Failures

// Keeps a write-back failure (already reported) for the file's next flush or
// close. Returns code.
int keepFailure(FILE4 &file, int code) {
  if (isOpen(file) && file.fileLock->cacheFailure == 0) file.fileLock->cacheFailure = code;
  return code;
}

// The kept failure, forgotten; 0 when none.
int takeFailure(FILE4 &file) {
  if (!isOpen(file)) return 0;
  const int code = file.fileLock->cacheFailure;
  file.fileLock->cacheFailure = 0;
  return code;
}

// ---------------------------------------------------------------------------
// Finding blocks

unsigned long hashOf(const OPT4 &opt, const FILE4 &file, unsigned long pos) {
  return ((static_cast<unsigned long>(file.hashStart) + pos) / opt.blockSize) & opt.hashMask;
}

CACHEBLOCK4 *find(const FILE4 &file, unsigned long pos) {
  const OPT4 &opt = optOf(file);
  const RING4 &bucket = opt.hash[hashOf(opt, file, pos)];
  for (void *p = l4first(&bucket); p != nullptr; p = l4next(&bucket, p)) {
    CACHEBLOCK4 *b = fromHashLink(p);
    if (b->file == &file && b->pos == pos) return b;
  }
  return nullptr;
}

// The blocks of the file, by position.
std::vector<CACHEBLOCK4 *> blocksOf(const FILE4 &file) {
  const OPT4 &opt = optOf(file);
  std::vector<CACHEBLOCK4 *> found;
  if (file.fileLock->cachedBlocks == 0) return found;
  found.reserve(file.fileLock->cachedBlocks);
  for (const CACHELIST4 &list : opt.lists) {
    for (CACHEBLOCK4 *b = oldest(list); b != nullptr; b = newer(list, *b))
      if (b->file == &file) found.push_back(b);
  }
  std::sort(found.begin(), found.end(), [](const CACHEBLOCK4 *a, const CACHEBLOCK4 *b) { return a->pos < b->pos; });
  return found;
}

// ---------------------------------------------------------------------------
// Recency

void unlist(CACHEBLOCK4 &b) {
  CACHELIST4 &list = *b.list;
  if (list.candidate == &b) list.candidate = older(list, b);
  l4remove(&list.blocks, &b.listLink);
  b.list = nullptr;
}

void enlist(CACHELIST4 &list, CACHEBLOCK4 &b) {
  l4add(&list.blocks, &b.listLink);
  b.list = &list;
}

// The counters wrap after 2^64 steps at the earliest; a wrap clears every
// block's stamp so that ages stay meaningful.
void advanceTime(OPT4 &opt) {
  if (++opt.timeCounter == 0)
    for (unsigned long i = 0; i < opt.numBlocks; ++i) opt.blocks[i].timeStamp = 0;
}
void advanceAccess(OPT4 &opt) {
  if (++opt.accessCounter == 0)
    for (unsigned long i = 0; i < opt.numBlocks; ++i) opt.blocks[i].accessNo = 0;
}

// A read or write hit: the block becomes the most recent of its list.
void use(const FILE4 &file, CACHEBLOCK4 &b) {
  OPT4 &opt = optOf(file);
  CACHELIST4 &list = *b.list;
  unlist(b);
  enlist(list, b);
  if (opt.timeCounter - b.timeStamp > opt.ageThreshold) {
    b.timeStamp = opt.timeCounter;
    advanceTime(opt);
  }
  b.priority += file.readShare / 100.0;
}

// Walks the list from its least recently used end over the blocks unused
// for secondLimit time units: the first that is ageLimit accesses old, or
// that leaves more than minKept blocks unvisited, becomes the candidate.
bool chooseCandidate(const OPT4 &opt, CACHELIST4 &list) {
  unsigned long unvisited = list.blocks.count;
  for (CACHEBLOCK4 *b = oldest(list); b != nullptr; b = newer(list, *b)) {
    --unvisited;
    if (opt.timeCounter - b->timeStamp < list.secondLimit) break;
    if (opt.accessCounter - b->accessNo > list.ageLimit || unvisited > list.minKept) {
      list.candidate = b;
      return true;
    }
  }
  return false;
}

// Candidates for every list; in release mode only for lists idle long
// enough.
void chooseCandidates(OPT4 &opt, bool release) {
  for (CACHELIST4 &list : opt.lists) {
    if (list.candidate != nullptr) continue;
    if (release && --list.idleRounds >= 1) continue;
    if (chooseCandidate(opt, list))
      list.idleRounds = 0;
    else
      ++list.idleRounds;
  }
}

CACHEBLOCK4 *firstCandidate(const OPT4 &opt) {
  for (const CACHELIST4 &list : opt.lists)
    if (list.candidate != nullptr) return list.candidate;
  return nullptr;
}

// The block to give up: a list's candidate, else the least recently used
// block of the list the fallback rule names. Null only for a cache without
// blocks in use.
CACHEBLOCK4 *victim(OPT4 &opt) {
  if (CACHEBLOCK4 *b = firstCandidate(opt)) return b;
  chooseCandidates(opt, true);
  if (CACHEBLOCK4 *b = firstCandidate(opt)) return b;
  chooseCandidates(opt, false);
  if (CACHEBLOCK4 *b = firstCandidate(opt)) return b;
  const unsigned long other = opt.lists[OPT4_OTHER].blocks.count;
  const unsigned long dataA = opt.lists[OPT4_DATA_A].blocks.count;
  const unsigned long a = (other + dataA + opt.lists[OPT4_INDEX_A].blocks.count) / 3;
  int from = OPT4_INDEX_A;
  if (a < 1)
    from = opt.lists[OPT4_DATA_B].blocks.count > 0 ? OPT4_DATA_B : OPT4_INDEX_B;
  else if (a < other)
    from = OPT4_OTHER;
  else if (a < dataA)
    from = OPT4_DATA_A;
  return oldest(opt.lists[from]);
}

// ---------------------------------------------------------------------------
// Promotion

// Whether the block reads as a full branch node of a tag whose entries are
// groupLen bytes long and whose nodes hold keysMax keys (the node layout of
// format/mdx_layout.h): as many keys as a node holds, and a non-zero pointer
// in the entry after the last key.
bool fullBranchOf(int groupLen, int keysMax, const CACHEBLOCK4 &b) {
  namespace mdx = format::mdx;
  if (groupLen <= 0 || keysMax <= 0 || b.len < mdx::kNodeHeader) return false;
  const auto *node = reinterpret_cast<const unsigned char *>(b.data);
  if (mdx::readI16(node + mdx::kNodeKeyCount) != keysMax) return false;
  const unsigned long extra = mdx::entryOffset(groupLen, keysMax);
  return extra + mdx::kEntryPointer <= b.len && mdx::readI32(node + extra) != 0;
}
bool fullBranchOf(const TFILE4 &tag, const CACHEBLOCK4 &b) {
  return fullBranchOf(tag.header.groupLen, tag.header.keysMax, b);
}

// An index block is kept longer when it is a full branch node. The tag
// being read or written tells the node's layout; when the index layer does
// not name it, any tag of the file that reads the block so will do.
bool isFullBranch(const IFILE4 &index, const CACHEBLOCK4 &b) {
  if (index.tagInTransfer != nullptr) return fullBranchOf(*index.tagInTransfer, b);
  for (void *p = l4first(&index.tags); p != nullptr; p = l4next(&index.tags, p))
    if (fullBranchOf(*static_cast<const TFILE4 *>(p), b)) return true;
  return false;
}

// After a block was loaded: to the B list of its kind when due.
void promote(const FILE4 &file, CACHEBLOCK4 &b) {
  OPT4 &opt = optOf(file);
  if (file.cacheOwner == nullptr) return;
  bool due = false;
  if (file.type == kData && b.list == &opt.lists[OPT4_DATA_A]) {
    const auto &owner = *static_cast<const DFILE4 *>(file.cacheOwner);
    due = b.pos == 0 || (owner.readHint == 1 && owner.recWidth > kWideRecord);
  } else if (file.type == kIndex && b.list == &opt.lists[OPT4_INDEX_A]) {
    const auto &owner = *static_cast<const IFILE4 *>(file.cacheOwner);
    due = owner.header.blockSize > 0 && static_cast<unsigned>(owner.header.blockSize) == opt.blockSize &&
          isFullBranch(owner, b);
  }
  if (!due) return;
  unlist(b);
  enlist(opt.lists[listFor(file, true)], b);
}

// ---------------------------------------------------------------------------
// Transfers to and from the file

// Writes [pos, pos + len) to the file now, after the gathered writes and
// the queued writes it overlaps. 0 or the reported -120 (kept).
int writeNow(FILE4 &file, std::uint64_t pos, const char *data, unsigned len) {
  if (file.readAheadOn) readAheadUpdate(file, pos, len, data, true);
  std::unique_lock<std::mutex> guard(file.fileLock->mutex);
  int sys = gather::writeOutLocked(file, guard);
  if (sys == 0) {
    resolveDelayedWrites(file, pos, len, guard);
    sys = rawWrite(file, pos, data, len);
  }
  guard.unlock();
  return sys == 0 ? 0 : keepFailure(file, reportWriteError(file, sys));
}

// Waits until the write worker is done with area i.
void waitArea(OPT4 &opt, int i) {
  if (FILE4 *file = opt.writeQueued[i]) {
    waitDelayedWrite(*file, opt.writeAreas[i]);
    opt.writeQueued[i] = nullptr;
  }
}

// Hands the write-behind run to the write worker (or writes it now without
// one) and makes the other area current once it is free. 0, or the run's
// failure (reported, kept with its file). A failure of the worker's write is
// reported by the file's next flush or close.
int handOver(OPT4 &opt) {
  if (opt.writeFile == nullptr) return 0;
  FILE4 &file = *opt.writeFile;
  char *area = opt.writeAreas[opt.writeCurrent];
  const std::uint64_t pos = opt.writeStart;
  const unsigned len = opt.writeLen;
  opt.writeFile = nullptr;
  opt.writeLen = 0;
  opt.writeBlocks = 0;
  if (file.readAheadOn) readAheadUpdate(file, pos, len, area, true);
  std::unique_lock<std::mutex> guard(file.fileLock->mutex);
  int sys = gather::writeOutLocked(file, guard);
  bool queued = false;
  if (sys == 0) {
    queued = queueGatheredRun(file, pos, area, len, guard);
    if (!queued) {
      resolveDelayedWrites(file, pos, len, guard);
      sys = rawWrite(file, pos, area, len);
    }
  }
  guard.unlock();
  if (queued) {
    opt.writeQueued[opt.writeCurrent] = &file;
    opt.writeCurrent ^= 1;
    waitArea(opt, opt.writeCurrent);
  }
  return sys == 0 ? 0 : keepFailure(file, reportWriteError(file, sys));
}

bool runOverlaps(const OPT4 &opt, const FILE4 &file, std::uint64_t pos, std::uint64_t len) {
  return opt.writeFile == &file && opt.writeStart < pos + len && pos < opt.writeStart + opt.writeLen;
}

// The file's length as far as the file layer counts it (gathered and queued
// writes included); 0 when it cannot be had.
std::uint64_t diskLength(FILE4 &file) {
  std::uint64_t len = 0;
  if (platform::fileLength(file.handle, &len) != 0) return 0;
  return std::max({len, gather::end(file), delayedWritesEnd(file)});
}

// Reads up to len bytes at pos from the file into dst: what the file holds,
// the write-behind run and queued writes included (and the zeros a queued
// write beyond the end of the file leaves before it). For a file whose writes
// are buffered the cached length bounds the read, and a gap the file does
// not hold yet below it reads as zeros. The bytes read.
unsigned blockRead(FILE4 &file, std::uint64_t pos, char *dst, unsigned len) {
  OPT4 &opt = optOf(file);
  if (runOverlaps(opt, file, pos, len)) (void)handOver(opt);
  unsigned want = len;
  const bool bounded = file.writesBuffered && file.len >= 0;
  if (bounded) {
    const auto known = static_cast<std::uint64_t>(file.len);
    want = known <= pos ? 0 : static_cast<unsigned>(std::min<std::uint64_t>(len, known - pos));
  }
  if (want == 0) return 0;
  if (gather::writeOutForRead(file, pos, want) < 0) return 0;
  unsigned got = directRead(file, pos, dst, want, true);
  if (bounded && got < want && diskLength(file) <= pos + got) {
    std::memset(dst + got, 0, want - got);
    got = want;
  }
  return got;
}

// Writes a changed block back: a data block joins the write-behind run, any
// other is written now. The block is clean afterwards. 0 or a failure of
// the file's writes on the way (reported, kept with the file).
int writeBack(OPT4 &opt, CACHEBLOCK4 &b) {
  FILE4 &file = *b.file;
  b.changed = 0;
  if (b.len == 0) return 0;
  // A run being turned into blocks must not bring back older bytes.
  if (opt.readFile == &file && b.pos < opt.readPos + opt.readLen && opt.readPos < b.pos + b.len) {
    const unsigned long from = std::max(b.pos, opt.readPos);
    const unsigned long to = std::min<unsigned long>(b.pos + b.len, opt.readPos + opt.readLen);
    std::memcpy(opt.readBuffer + (from - opt.readPos), b.data + (from - b.pos), to - from);
  }
  if (file.type != kData) {
    if (runOverlaps(opt, file, b.pos, b.len)) (void)handOver(opt);
    return writeNow(file, b.pos, b.data, b.len);
  }
  // A run that cannot take the block goes first; the failure of another
  // file's run stays with that file.
  int rc = 0;
  FILE4 *runFile = opt.writeFile;
  if (runFile != nullptr && (runFile != &file || opt.writeBlocks == opt.blocksPerBuffer ||
                             opt.writeStart + opt.writeLen != b.pos)) {
    const int handed = handOver(opt);
    if (runFile == &file) rc = handed;
  }
  if (opt.writeFile == nullptr) {
    opt.writeFile = &file;
    opt.writeStart = b.pos;
  }
  std::memcpy(opt.writeAreas[opt.writeCurrent] + opt.writeLen, b.data, b.len);
  opt.writeLen += b.len;
  ++opt.writeBlocks;
  return rc;
}

// ---------------------------------------------------------------------------
// Taking and giving up blocks

void unhash(OPT4 &opt, CACHEBLOCK4 &b) { l4remove(&opt.hash[hashOf(opt, *b.file, b.pos)], &b.hashLink); }

// Returns the block to the free list, unwritten.
void release(OPT4 &opt, CACHEBLOCK4 &b) {
  unhash(opt, b);
  unlist(b);
  --b.file->fileLock->cachedBlocks;
  b.file = nullptr;
  b.changed = 0;
  b.len = 0;
  l4add(&opt.freeBlocks, &b.listLink);
}

// A block for [pos, pos + blockSize) of the file, empty (len 0), at the
// most recent end of the list: a free one, or one given up (written back
// first when changed). Null after a -970 report when none can be had.
CACHEBLOCK4 *takeBlock(FILE4 &file, unsigned long pos, int listIndex) {
  OPT4 &opt = optOf(file);
  CACHEBLOCK4 *b = fromListLink(l4first(&opt.freeBlocks));
  if (b != nullptr) {
    l4remove(&opt.freeBlocks, &b->listLink);
  } else {
    b = victim(opt);
    if (b == nullptr) {
      report(file.context, err::kStruct, loc::opt4_family);
      return nullptr;
    }
    if (b->changed) (void)writeBack(opt, *b);
    unhash(opt, *b);
    unlist(*b);
    --b->file->fileLock->cachedBlocks;
  }
  ++file.fileLock->cachedBlocks;
  b->file = &file;
  b->pos = pos;
  b->len = 0;
  b->changed = 0;
  b->priority = 0;
  advanceAccess(opt);
  b->accessNo = opt.accessCounter;
  advanceTime(opt);
  b->timeStamp = opt.timeCounter;
  enlist(opt.lists[listIndex], *b);
  l4add(&opt.hash[hashOf(opt, file, pos)], &b->hashLink);
  return b;
}

// Reads count blocks (-1: one buffer) from pos through the read buffer and
// keeps those not cached yet. Direction -1 places a one-buffer run so that
// it ends with the block at pos when the block after it is cached already
// (a table read backwards).
void readRun(FILE4 &file, unsigned long pos, long count, int direction) {
  OPT4 &opt = optOf(file);
  const unsigned bs = opt.blockSize;
  unsigned long start = pos;
  if (direction < 0 && find(file, pos + bs) != nullptr) {
    const unsigned long back = opt.bufferSize - bs;
    start = pos >= back ? pos - back : 0;
  }
  long left = count;
  for (;;) {
    const unsigned blocks = count < 0 ? opt.blocksPerBuffer : static_cast<unsigned>(std::min<long>(left, opt.blocksPerBuffer));
    const unsigned want = blocks * bs;
    const unsigned got = blockRead(file, start, opt.readBuffer, want);
    if (got == 0) return;
    opt.readFile = &file;
    opt.readPos = start;
    opt.readLen = got;
    for (unsigned i = (got + bs - 1) / bs; i-- > 0;) {
      const unsigned long at = start + static_cast<unsigned long>(i) * bs;
      if (CACHEBLOCK4 *b = find(file, at)) {
        use(file, *b);
        continue;
      }
      CACHEBLOCK4 *b = takeBlock(file, at, listFor(file, false));
      if (b == nullptr) break;
      b->len = std::min(bs, got - i * bs);
      std::memcpy(b->data, opt.readBuffer + static_cast<std::size_t>(i) * bs, b->len);
      promote(file, *b);
    }
    opt.readFile = nullptr;
    opt.readLen = 0;
    if (count < 0 || got < want) return;
    left -= blocks;
    if (left <= 0) return;
    start += want;
  }
}

// Whether a clean block of the file must be read again before it is used
// (see "Files shared with others" at the top).
bool mustReread(const FILE4 &file) {
  if (file.accessMode != 0 || file.writesBuffered) return false;
  if (file.type == kIndex && file.cacheOwner != nullptr &&
      static_cast<const IFILE4 *>(file.cacheOwner)->fileLocked != 0)
    return optOf(file).forceCurrent != 0;
  return true;
}

// The block at blockPos for a read of which `following` bytes come after
// it: found, read with the runs that are due, or read alone. Null after a
// -970 report.
CACHEBLOCK4 *blockForRead(FILE4 &file, unsigned long blockPos, unsigned following) {
  OPT4 &opt = optOf(file);
  const unsigned bs = opt.blockSize;
  const bool reread = mustReread(file);
  CACHEBLOCK4 *b = find(file, blockPos);
  if (b != nullptr) {
    if (reread && !b->changed) b->len = blockRead(file, blockPos, b->data, bs);
    return b;
  }
  if (!reread) {
    if (file.type == kData && file.cacheOwner != nullptr && static_cast<const DFILE4 *>(file.cacheOwner)->readHint == -1) {
      readRun(file, blockPos, -1, -1);
      b = find(file, blockPos);
    }
    if (b == nullptr && following > 0 && find(file, blockPos + bs) == nullptr) {
      const long count = std::min<long>(following / bs + 1, static_cast<long>(opt.numBlocks) - 1);
      readRun(file, blockPos, count, 1);
      b = find(file, blockPos);
    }
    if (b != nullptr) return b;
  }
  b = takeBlock(file, blockPos, listFor(file, false));
  if (b == nullptr) return nullptr;
  b->len = blockRead(file, blockPos, b->data, bs);
  promote(file, *b);
  return b;
}

// A short block ends the file only until the file grows past it (a write
// further on, or another user's for a shared file): then the block reads
// the bytes the file now has there, zeros where nothing was written.
void extendIfGrown(FILE4 &file, CACHEBLOCK4 &b) {
  const unsigned bs = optOf(file).blockSize;
  const std::uint64_t end = b.pos + b.len;
  if (file.writesBuffered) {
    if (file.len < 0 || static_cast<std::uint64_t>(file.len) <= end) return;
    const auto grown = static_cast<unsigned>(std::min<std::uint64_t>(bs, static_cast<std::uint64_t>(file.len) - b.pos));
    std::memset(b.data + b.len, 0, grown - b.len);
    b.len = grown;
  } else if (diskLength(file) > end) {
    b.len = blockRead(file, b.pos, b.data, bs);
  }
}

// Writes back the file's changed blocks in file order (and forgets every
// block of it when drop), then hands over its run. 0 or the first failure
// (reported, kept with the file). A block whose write-back failed goes.
int flushBlocks(FILE4 &file, bool drop) {
  OPT4 &opt = optOf(file);
  int rc = 0;
  // Only buffered files have changed blocks.
  if (!drop && !file.writesBuffered) return 0;
  for (CACHEBLOCK4 *b : blocksOf(file)) {
    if (b->changed) {
      const int written = writeBack(opt, *b);
      if (written < 0) {
        if (rc == 0) rc = written;
        release(opt, *b);
        continue;
      }
    }
    if (drop) release(opt, *b);
  }
  if (opt.writeFile == &file)
    if (int handed = handOver(opt); handed < 0 && rc == 0) rc = handed;
  return rc;
}

// The areas the worker may still write the file's runs from become free.
void waitAreasOf(OPT4 &opt, const FILE4 &file) {
  for (int i = 0; i < 2; ++i)
    if (opt.writeQueued[i] == &file) waitArea(opt, i);
}

// ---------------------------------------------------------------------------
// Admission

// Writes become buffered when permitted for a file opened exclusively for
// writing that is in the cache; the cached length is known from then on.
void updateBuffering(FILE4 &file) {
  const bool buffered =
      file.writeCachePermitted && file.accessMode == 1 && !file.isReadOnly && file.inCache && isOpen(file);
  if (buffered && !file.writesBuffered) {
    file.len = static_cast<long>(diskLength(file));
    file.writesBuffered = 1;
  } else if (!buffered && file.writesBuffered) {
    file.writesBuffered = 0;
    file.len = -1;
  }
}

// A file admitted to a running cache: its place in the hash, its state.
void setUp(FILE4 &file) {
  OPT4 &opt = optOf(file);
  file.len = -1;
  file.inCache = 1;
  file.hashStart = static_cast<long>(opt.nextHashStart * opt.blockSize);
  opt.nextHashStart = (diskLength(file) / opt.blockSize + opt.nextHashStart) % opt.numBlocks;
  updateBuffering(file);
}

// Out of the cache and its list of files, after its blocks went.
void leave(FILE4 &file) {
  OPT4 &opt = optOf(file);
  waitAreasOf(opt, file);
  l4remove(&opt.files, &file.link);
  file.type = 0;
  file.inCache = 0;
  file.writesBuffered = 0;
  file.len = -1;
  file.cacheOwner = nullptr;
}

int admit(FILE4 &file, int kind, long size) {
  CODE4 &c4 = *file.context;
  OPT4 &opt = c4.opt;
  if (file.inCache && file.type != 0) return 0;
  // Writes held back by gathering are older than anything the cache holds.
  if (int rc = gather::writeOut(file)) return rc;
  if (file.type == 0) l4add(&opt.files, &file.link);
  if (kind != 0) file.type = static_cast<char>(kind);
  if (file.type == 0) file.type = kOther;
  const unsigned bs = running(c4) ? opt.blockSize : c4.cacheBlockSize;
  const long share = file.type == kData && bs > 0 && size > 0 ? std::min<long>(100, size * 100 / bs) : 0;
  file.readShare = static_cast<char>(share);
  if (running(c4)) setUp(file);
  return file4optimizeWrite(&file, c4.optimizeWrite);
}

int dismiss(FILE4 &file) {
  if (file.type == 0) return 0;
  file.writeCachePermitted = 0;
  int rc = 0;
  if (holds(file)) rc = flushBlocks(file, true);
  leave(file);
  // The runs the worker writes count as well.
  if (int flushed = flushDelayedWrites(file, true); flushed < 0) {
    keepFailure(file, flushed);
    if (rc == 0) rc = flushed;
  }
  if (rc < 0) return report(file.context, err::kOptFlush, loc::file4optimize, file.name);
  return 0;
}

// ---------------------------------------------------------------------------
// Memory

void freeMemory(OPT4 &opt) {
  for (int i = 0; i < opt.numBuffers; ++i) u4freeDefault(opt.buffers[i]);
  u4freeDefault(opt.buffers);
  u4freeDefault(opt.blocks);
  u4freeDefault(opt.hash);
  u4freeDefault(opt.readBuffer);
  u4freeDefault(opt.writeAreas[0]);
  u4freeDefault(opt.writeAreas[1]);
  opt.buffers = nullptr;
  opt.blocks = nullptr;
  opt.hash = nullptr;
  opt.readBuffer = opt.writeAreas[0] = opt.writeAreas[1] = nullptr;
  opt.numBuffers = 0;
  opt.numBlocks = 0;
  opt.hashSize = opt.hashMask = 0;
  opt.freeBlocks = RING4{};
  for (CACHELIST4 &list : opt.lists) list = CACHELIST4{};
  opt.writeFile = opt.readFile = nullptr;
  opt.writeLen = opt.writeBlocks = 0;
  opt.writeCurrent = 0;
}

template <typename T>
T *allocate(unsigned long count) {
  return static_cast<T *>(u4allocDefault(static_cast<long>(count * sizeof(T))));
}

unsigned long powerOfTwoBelow(unsigned long n) {
  unsigned long p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

// The cache's memory: the fixed areas, then up to n data buffers of the
// given size cut into blocks, the block records and the hash. The data
// buffers obtained; 0 when a fixed area could not be had.
long build(OPT4 &opt, unsigned blockSize, unsigned bufferSize, long n) {
  opt.blockSize = blockSize;
  opt.bufferSize = bufferSize;
  opt.blocksPerBuffer = bufferSize / blockSize;
  opt.readBuffer = allocate<char>(bufferSize);
  opt.writeAreas[0] = allocate<char>(bufferSize);
  opt.writeAreas[1] = allocate<char>(bufferSize);
  opt.buffers = allocate<char *>(static_cast<unsigned long>(n));
  if (opt.readBuffer == nullptr || opt.writeAreas[0] == nullptr || opt.writeAreas[1] == nullptr || opt.buffers == nullptr)
    return 0;
  long got = 0;
  while (got < n && (opt.buffers[got] = allocate<char>(bufferSize)) != nullptr) ++got;
  opt.numBuffers = static_cast<int>(got);  // for freeMemory; the cache runs once start is done
  const unsigned long blocks = static_cast<unsigned long>(got) * opt.blocksPerBuffer;
  if (got < kMinBuffers) return got;
  opt.hashSize = 2 * powerOfTwoBelow(blocks);
  opt.blocks = allocate<CACHEBLOCK4>(blocks);
  opt.hash = allocate<RING4>(opt.hashSize);
  if (opt.blocks == nullptr || opt.hash == nullptr) return 0;
  opt.numBlocks = blocks;
  opt.hashMask = opt.hashSize - 1;
  for (unsigned long i = 0; i < blocks; ++i) {
    CACHEBLOCK4 &b = opt.blocks[i];
    b.data = opt.buffers[i / opt.blocksPerBuffer] + (i % opt.blocksPerBuffer) * blockSize;
    l4add(&opt.freeBlocks, &b.listLink);
  }
  return got;
}

// The recency lists' limits, from the number of blocks.
void setLimits(OPT4 &opt) {
  struct Limits {
    int list;
    double minKept, ageLimit, secondLimit;
  };
  static constexpr Limits kLimits[] = {
      {OPT4_DATA_A, 0.05, 0.25, 0.25}, {OPT4_DATA_B, 0.10, 1.0, 1.0},     {OPT4_INDEX_A, 0.05, 0.25, 0.25},
      {OPT4_INDEX_B, 0.15, 2.0, 2.0},  {OPT4_OTHER, 0.05, 0.10, 0.10},
  };
  const auto n = static_cast<double>(opt.numBlocks);
  for (const Limits &l : kLimits) {
    CACHELIST4 &list = opt.lists[l.list];
    list.minKept = static_cast<unsigned long>(l.minKept * n);
    list.ageLimit = static_cast<unsigned long>(l.ageLimit * n);
    list.secondLimit = static_cast<unsigned long>(l.secondLimit * n);
  }
  opt.ageThreshold = std::max<unsigned long>(2, opt.numBlocks / 100);
}

// The sizes of the cache to build: the block size from the drive's sector
// size, the buffer size, and the number of buffers to ask for (0: none
// fit). The context's cacheBlockSize stays as it is: new index files take
// their block size from it, and starting the cache must not change the
// files the engine writes.
long plan(CODE4 &c4, unsigned *blockSize, unsigned *bufferSize) {
  unsigned bs = c4.cacheBlockSize;
  unsigned sector = 0;
  if (platform::sectorSize(".", &sector) == 0 && sector > 0) {
    if (bs < sector)
      bs = sector;
    else
      bs -= bs % sector;
  }
  *blockSize = bs;
  if (bs == 0 || bs > INT_MAX) return 0;
  if (c4.memSizeBuffer < static_cast<int>(bs)) c4.memSizeBuffer = static_cast<int>(bs);
  c4.memSizeBuffer -= c4.memSizeBuffer % static_cast<int>(bs);
  unsigned size = static_cast<unsigned>(c4.memSizeBuffer);
  for (;;) {
    const long n = size > 2 ? c4.cacheMemory / static_cast<long>(size - 2) : 0;
    if (n >= 8) {
      *bufferSize = size;
      return n - 4;
    }
    if (size <= bs) return 0;
    size -= bs;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Hooks of the file layer (cache_hooks.h)

int start(CODE4 &c4) {
  OPT4 &opt = c4.opt;
  if (inError(&c4)) return -1;
  if (running(c4) || opt.started) return 0;
  unsigned bufferSize = 0;
  unsigned bs = 0;
  long n = plan(c4, &bs, &bufferSize);
  if (n <= 0) return -1;
  for (;;) {
    if (build(opt, bs, bufferSize, n) >= kMinBuffers) break;
    freeMemory(opt);
    n = std::min(n, kMinBuffers);
    bufferSize = bufferSize / 2 / bs * bs;
    if (bufferSize == 0) return -1;
  }
  int log = 0;
  while ((2u << log) <= bs) ++log;
  opt.blockSizeLog = log;
  setLimits(opt);
  opt.started = 1;
  for (void *p = l4first(&opt.files); p != nullptr; p = l4next(&opt.files, p)) setUp(*fromFileLink(p));
  return 0;
}

void autoStart(CODE4 &c4) {
  if (c4.cacheAutoStartOff == 1 || running(c4) || c4.opt.started) return;
  std::uint64_t available = 0;
  if (platform::availableMemory(&available) == 0 && available > 0 && c4.cacheMemoryPercent > 0 &&
      c4.cacheMemoryPercent <= 100) {
    const auto percent = static_cast<std::uint64_t>(c4.cacheMemoryPercent);
    const std::uint64_t share = available / 100 * percent + available % 100 * percent / 100;
    c4.cacheMemory = static_cast<long>(std::min<std::uint64_t>(share, LONG_MAX));
    if (start(c4) == 0) return;
  }
  c4.cacheAutoStartOff = 1;
}

unsigned read(FILE4 &file, std::uint64_t pos, void *buf, unsigned len) {
  const unsigned bs = optOf(file).blockSize;
  auto *out = static_cast<char *>(buf);
  unsigned done = 0;
  while (done < len) {
    const std::uint64_t at = pos + done;
    const unsigned long blockPos = static_cast<unsigned long>(at - at % bs);
    const auto offset = static_cast<unsigned>(at - blockPos);
    const unsigned following = len - done > bs - offset ? len - done - (bs - offset) : 0;
    CACHEBLOCK4 *b = blockForRead(file, blockPos, following);
    if (b == nullptr) break;
    if (b->len < bs && offset + (len - done) > b->len) extendIfGrown(file, *b);
    use(file, *b);
    if (offset >= b->len) break;
    const unsigned n = std::min(b->len - offset, len - done);
    std::memcpy(out + done, b->data + offset, n);
    done += n;
    if (b->len < bs) break;  // the end of the file
  }
  return done;
}

unsigned write(FILE4 &file, std::uint64_t pos, const void *data, unsigned len) {
  const unsigned bs = optOf(file).blockSize;
  const bool buffered = file.writeCachePermitted && file.writesBuffered;
  const auto *in = static_cast<const char *>(data);
  if (buffered && file.readAheadOn) readAheadUpdate(file, pos, len, in, true);
  unsigned done = 0;
  while (done < len) {
    const std::uint64_t at = pos + done;
    const unsigned long blockPos = static_cast<unsigned long>(at - at % bs);
    const auto offset = static_cast<unsigned>(at - blockPos);
    const unsigned n = std::min(bs - offset, len - done);
    CACHEBLOCK4 *b = find(file, blockPos);
    const bool loaded = b == nullptr;
    if (loaded) {
      b = takeBlock(file, blockPos, listFor(file, false));
      if (b == nullptr) break;
      if (n < bs) b->len = blockRead(file, blockPos, b->data, bs);
    }
    if (offset > b->len) std::memset(b->data + b->len, 0, offset - b->len);
    std::memcpy(b->data + offset, in + done, n);
    b->len = std::max(b->len, offset + n);
    if (loaded) promote(file, *b);
    use(file, *b);
    if (buffered) {
      b->changed = 1;
      file.len = std::max<long>(file.len, static_cast<long>(blockPos + b->len));
    }
    done += n;
  }
  return done;
}

bool cut(FILE4 &file, std::uint64_t newLen) {
  OPT4 &opt = optOf(file);
  if (opt.writeFile == &file) (void)handOver(opt);
  if (int rc = flushDelayedWrites(file, true); rc < 0) keepFailure(file, rc);
  cancelAdvanceReads(file);
  const unsigned bs = opt.blockSize;
  for (CACHEBLOCK4 *b : blocksOf(file)) {
    if (b->pos >= newLen) {
      release(opt, *b);
    } else if (b->pos + b->len > newLen) {
      b->len = static_cast<unsigned>(newLen - b->pos);
    } else if (b->len < bs) {
      // The file grows: what it gains reads as zeros.
      const auto grown = static_cast<unsigned>(std::min<std::uint64_t>(bs, newLen - b->pos));
      std::memset(b->data + b->len, 0, grown - b->len);
      b->len = grown;
    }
  }
  if (file.writesBuffered) file.len = static_cast<long>(newLen);
  return false;
}

int flushFile(FILE4 &file, bool keep) {
  const int rc = holds(file) ? flushBlocks(file, false) : 0;
  const int kept = isOpen(file) ? file.fileLock->cacheFailure : 0;
  if (!keep) (void)takeFailure(file);
  return rc < 0 ? rc : kept;
}

int settle(FILE4 &file) {
  if (!holds(file)) return 0;
  int rc = flushBlocks(file, true);
  if (int flushed = flushDelayedWrites(file, true); flushed < 0) {
    keepFailure(file, flushed);
    if (rc == 0) rc = flushed;
  }
  return rc;
}

int withdraw(FILE4 &file) {
  int rc = 0;
  if (holds(file)) rc = flushBlocks(file, true);
  if (file.type != 0) leave(file);
  const int kept = takeFailure(file);
  return rc < 0 ? rc : kept;
}

int refresh(FILE4 &file) {
  const int rc = flushBlocks(file, true);
  if (!file.writesBuffered) file.len = -1;
  return rc;
}

void noteDirectWrite(FILE4 &file, std::uint64_t pos, const void *data, unsigned len) {
  OPT4 &opt = optOf(file);
  // The run holds older bytes of the range: it must not land after them.
  if (runOverlaps(opt, file, pos, len)) (void)handOver(opt);
  const unsigned bs = opt.blockSize;
  const auto *in = static_cast<const char *>(data);
  const std::uint64_t end = pos + len;
  for (std::uint64_t blockPos = pos - pos % bs; blockPos < end; blockPos += bs) {
    CACHEBLOCK4 *b = find(file, static_cast<unsigned long>(blockPos));
    if (b == nullptr) continue;
    const std::uint64_t from = std::max(pos, blockPos);
    const std::uint64_t to = std::min(end, blockPos + bs);
    const auto offset = static_cast<unsigned>(from - blockPos);
    if (offset > b->len) std::memset(b->data + b->len, 0, offset - b->len);
    std::memcpy(b->data + offset, in + (from - pos), static_cast<std::size_t>(to - from));
    b->len = std::max(b->len, static_cast<unsigned>(to - blockPos));
  }
  if (file.writesBuffered) file.len = std::max<long>(file.len, static_cast<long>(end));
}

void admitTemporary(FILE4 &file) {
  if (!running(*file.context) || admit(file, kOther, 0) != 0) return;
  file.writeCachePermitted = 1;
  updateBuffering(file);
}

namespace {

int suspend(CODE4 &c4) {
  OPT4 &opt = c4.opt;
  if (!running(c4)) return 0;
  const int saved = c4.errorCode;
  c4.errorCode = 0;
  bool failed = false;
  for (void *p = l4first(&opt.files); p != nullptr; p = l4next(&opt.files, p)) {
    FILE4 &file = *fromFileLink(p);
    if (!file.inCache) continue;
    if (flushBlocks(file, true) < 0) failed = true;
    file.inCache = 0;
    updateBuffering(file);
  }
  waitArea(opt, 0);
  waitArea(opt, 1);
  // What the worker failed to write is reported now, and again by the
  // file's next flush or close.
  for (void *p = l4first(&opt.files); p != nullptr; p = l4next(&opt.files, p)) {
    FILE4 &file = *fromFileLink(p);
    if (int rc = flushDelayedWrites(file, true); rc < 0) {
      keepFailure(file, rc);
      failed = true;
    }
  }
  opt.started = 0;
  c4.cacheAutoStartOff = 1;
  freeMemory(opt);
  const int rc = failed ? report(&c4, err::kOptSuspend, loc::code4optSuspend) : 0;
  if (saved < 0) c4.errorCode = saved;
  return rc;
}

}  // namespace
}  // namespace tablekit::file::cache

using namespace tablekit;
using namespace tablekit::file;

extern "C" {

TK_EXPORT int code4optSuspend(CODE4 *c4) {
  if (c4 == nullptr) return report(nullptr, err::kParmNull, loc::code4optSuspend);
  return cache::suspend(*c4);
}

TK_EXPORT int file4optimizeLow(FILE4 *file, int mode, int kind, long size, void *owner) {
  if (file == nullptr) return report(nullptr, err::kParmNull, loc::file4optimize);
  if (mode < -1 || mode > 1 || kind < 0 || kind > 3 || file->context == nullptr || !isOpen(*file))
    return report(file->context, err::kParm, loc::file4optimize);
  if (mode == -1) mode = file->accessMode != 0 || file->isReadOnly ? 1 : 0;
  if (mode == 0) return cache::dismiss(*file);
  file->cacheOwner = owner;
  return cache::admit(*file, kind, size);
}

TK_EXPORT int file4optimizeWrite(FILE4 *file, int mode) {
  if (file == nullptr) return report(nullptr, err::kParmNull, loc::file4optimizeWrite);
  if (mode < -1 || mode > 1 || file->context == nullptr) return report(file->context, err::kParm, loc::file4optimizeWrite);
  const char permitted = mode == 1 || (mode == -1 && file->accessMode == 1) ? 1 : 0;
  if (permitted == file->writeCachePermitted) return 0;
  if (!permitted && cache::holds(*file)) {
    if (int rc = cache::flushBlocks(*file, false)) return rc;
  }
  file->writeCachePermitted = permitted;
  cache::updateBuffering(*file);
  return 0;
}

}  // extern "C"
