// The memo file (.DBT) of a table: opening and creating it, reading one
// memo, writing one with reuse of freed blocks, walking the chain of free
// runs, the memo file lock, and the check of the whole file. The memo
// entries of a handle (memo.cc), table opening and table creation use it.
//
// Layout: drawn in format/dbt_layout.h. A memo of L bytes fills
// ceil((L + 8) / B) consecutive blocks, its header first; the free blocks
// form runs of consecutive blocks, chained in block order from the header to
// the end entry, a pointer to the first block beyond the end of the file,
// which counts as a run of unlimited length.
//
// What memo4fileWrite keeps true:
//   1. Runs lie in block order without overlapping; a freed run merges with
//      a free run on either side.
//   2. A memo written at the end of the file is padded to the block
//      boundary, so the chain's last pointer is the end of the file, ceil
//      (length / B), even when the memo ends exactly on a boundary. A chain
//      walk therefore never meets a zero pointer after the last run.
//   3. Each block from 1 to the end lies in exactly one memo or free run.
//   4. The memo's bytes reach the file before the chain entries that give
//      its blocks away.
// Memo writes take no lock of their own: writers sharing a table rely on
// the record and append locks (only lock-all takes the memo file lock).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "data/data_layer.h"
#include "format/dbt_layout.h"
#include "foundation/foundation.h"

namespace tablekit::data {
namespace {

namespace dbt = format::dbt;

constexpr int kNameSize = 258;

// A file and its positions stay below 2 GB.
constexpr unsigned long long kFileLimit = 0x7FFFFFFFull;

CODE4 &contextOf(MEMO4FILE &memo) { return *memo.file.context; }

long blockPos(const MEMO4FILE &memo, long block) { return block * static_cast<long>(memoBlockSize(memo)); }

// Blocks needed by a memo of n bytes, its 8-byte header included.
long blocksFor(unsigned long long stored, unsigned blockSize) {
  return static_cast<long>((stored + blockSize - 1) / blockSize);
}

// The file's length in blocks, a last partial block counted: where the
// chain's end entry lies. -1 when the length cannot be had (reported).
long fileBlocks(MEMO4FILE &memo) {
  const unsigned long len = file4lenLow(&memo.file);
  if (len == static_cast<unsigned long>(-1)) return -1;
  return blocksFor(len, memoBlockSize(memo));
}

// -910 for a memo that cannot be as stored: reported, returned to the
// caller (the file is damaged; the process goes on).
int reportImpossible(MEMO4FILE &memo, long block, const char *what, long location = loc::memo4fileRead) {
  char where[32];
  std::snprintf(where, sizeof where, "memo block %ld", block);
  return reportReturning(&contextOf(memo), err::kInfo, location, memo.file.name, where, what);
}

int reportBrokenChain(MEMO4FILE &memo, long block) {
  char where[32];
  std::snprintf(where, sizeof where, "free block %ld", block);
  return report(&contextOf(memo), err::kMemoCorrupt, loc::detail::corrupt_memo_file, memo.file.name, where);
}

// The header of the memo at block, as far as it says where the memo lies.
struct MemoHeader {
  bool marked = false;          // starts with the 0xFFFF marker
  unsigned long stored = 0;     // L + 8
  unsigned offset = 0;          // where the contents start
};

// Reads the memo header at block, which must lie inside the file (else,
// or when the file ends within the header, -910 reported at location). 0 or
// a negative code.
int readMemoHeader(MEMO4FILE &memo, long block, long blocks, MemoHeader *out, long location = loc::memo4fileRead) {
  if (block >= blocks) return reportImpossible(memo, block, "beyond the end of the file", location);
  unsigned char bytes[dbt::kMemoHeaderSize];
  const unsigned got = file4read(&memo.file, blockPos(memo, block), bytes, sizeof bytes);
  if (inError(&contextOf(memo))) return -1;
  if (got != sizeof bytes) return reportImpossible(memo, block, "cut short by the end of the file", location);
  out->marked = dbt::readU16(bytes + dbt::kMarker) == dbt::kMarkerValue;
  out->stored = dbt::readU32(bytes + dbt::kStoredLength);
  out->offset = dbt::readU16(bytes + dbt::kContentsOffset);
  return 0;
}

// The blocks a stored memo fills, or 0 when its header does not describe a
// memo that fits in the file (such blocks are never freed: better lost
// than given to two owners).
long storedRun(MEMO4FILE &memo, long block, long blocks) {
  if (block <= 0 || block >= blocks) return 0;
  unsigned char bytes[dbt::kMemoHeaderSize];
  if (file4read(&memo.file, blockPos(memo, block), bytes, sizeof bytes) != sizeof bytes) return 0;
  if (dbt::readU16(bytes + dbt::kMarker) != dbt::kMarkerValue) return 0;
  const unsigned long stored = dbt::readU32(bytes + dbt::kStoredLength);
  if (stored < dbt::kMemoHeaderSize || stored == dbt::kImpossibleLength) return 0;
  const long run = blocksFor(stored, memoBlockSize(memo));
  return block + run <= blocks ? run : 0;
}

// Writes the memo's header and contents at block; a memo at the end of the
// file is padded to its last block's boundary (invariant 2).
int writeMemoAt(MEMO4FILE &memo, long block, const void *bytes, unsigned n) {
  const unsigned bs = memoBlockSize(memo);
  const unsigned long long end = (static_cast<unsigned long long>(block) + blocksFor(n + static_cast<unsigned long long>(dbt::kMemoHeaderSize), bs)) * bs;
  if (end > kFileLimit)
    return report(&contextOf(memo), err::kWrite, loc::memo4fileWrite, memo.file.name, "the memo file would reach 2 GB");
  unsigned char header[dbt::kMemoHeaderSize] = {};
  dbt::writeU16(header + dbt::kMarker, dbt::kMarkerValue);
  dbt::writeU16(header + dbt::kContentsOffset, dbt::kMemoHeaderSize);
  dbt::writeI32(header + dbt::kStoredLength, static_cast<long>(n + dbt::kMemoHeaderSize));
  const long pos = blockPos(memo, block);
  if (int rc = file4write(&memo.file, pos, header, sizeof header)) return rc;
  if (int rc = file4write(&memo.file, pos + dbt::kMemoHeaderSize, bytes, n)) return rc;
  const unsigned long len = file4lenLow(&memo.file);
  if (len == static_cast<unsigned long>(-1)) return -1;
  if (len < end) return file4lenSetLow(&memo.file, static_cast<unsigned long>(end));
  return 0;
}

// ---------------------------------------------------------------------------
// The walk of memo4fileWrite along the free chain.
//
// It keeps a window of three entries, before -> prev -> cur, and at each
// step: puts the run waiting to be freed between prev and prev's next run
// when that is where it belongs; merges cur into prev when prev ends where
// cur begins; takes the memo's blocks from cur when cur is long enough (its
// tail) or is the end entry. It stops when the memo has its place and the
// freed run is in the chain and has met the run after it (for a merge). Entries it changes are written afterwards, once
// the memo itself is on file (invariant 4).
class ChainWalk {
 public:
  ChainWalk(MEMO4FILE &memo, long blocks) : memo_(memo), blocks_(blocks) {}

  // Frees run (len > 0) and finds a place for need blocks (need > 0): *place
  // receives its first block. 0 or a negative code.
  int run(MemoRun freeRun, long need, long *place);

  // Writes the changed entries. 0 or a negative code.
  int writeBack();

 private:
  struct Entry {
    MemoRun run;
    bool dirty = false;
  };

  int readHeader();
  int nextEntry();
  void merge();
  void take(long *place);
  void keep(const Entry &entry);
  int writeEntry(const MemoRun &run);

  MEMO4FILE &memo_;
  long blocks_;
  Entry before_, prev_, cur_;
  bool haveBefore_ = false;
  bool curRemoved_ = false;
  MemoRun toFree_;
  bool freeing_ = false;
  // Steps left before the freed run has met both neighbours: 2 when it is
  // put in (it meets the run before it now, the one after it next).
  int mergeSteps_ = 0;
  long need_ = 0;
  // At most four distinct entries change in one walk (the one before the
  // freed run, the freed run, the run that gives blocks and the one before
  // it); a full list is written out at once.
  static constexpr unsigned kPending = 8;
  MemoRun pending_[kPending];
  unsigned nPending_ = 0;
};

int ChainWalk::readHeader() {
  unsigned char bytes[dbt::kRunHeaderSize];
  if (int rc = file4readAll(&memo_.file, 0, bytes, sizeof bytes)) return rc;
  prev_.run = MemoRun{};
  prev_.run.next = dbt::readI32(bytes + dbt::kRunNext);
  return 0;
}

// The entry after prev: the run waiting to be freed when it lies before
// prev's next run, else the next run of the chain.
int ChainWalk::nextEntry() {
  curRemoved_ = false;
  cur_.dirty = false;
  MemoRun &prev = prev_.run;
  if (freeing_ && prev.next > toFree_.first) {
    if (prev.first + prev.len > toFree_.first || toFree_.first + toFree_.len > prev.next)
      return reportBrokenChain(memo_, toFree_.first);  // the blocks are free already
    cur_.run = toFree_;
    cur_.run.next = prev.next;
    cur_.run.end = false;
    cur_.dirty = true;
    prev.next = toFree_.first;
    prev_.dirty = true;
    freeing_ = false;
    mergeSteps_ = 2;
    return 0;
  }
  return memo4fileChainSkip(memo_, prev, blocks_, &cur_.run);
}

// prev absorbs cur; the window steps back so that the merged run is cur.
void ChainWalk::merge() {
  prev_.run.len += cur_.run.len;
  prev_.run.next = cur_.run.next;
  cur_.run = prev_.run;
  cur_.dirty = true;
  prev_ = before_;
  haveBefore_ = false;
}

void ChainWalk::take(long *place) {
  MemoRun &cur = cur_.run;
  if (cur.end) {
    *place = cur.first;
    prev_.run.next = cur.first + need_;
    prev_.dirty = true;
    cur.first += need_;
  } else {
    cur.len -= need_;
    *place = cur.first + cur.len;
    if (cur.len > 0) {
      cur_.dirty = true;
    } else {
      // Used up: the run leaves the chain; its first block is the memo's.
      prev_.run.next = cur.next;
      prev_.dirty = true;
      cur_.dirty = false;
      curRemoved_ = true;
    }
  }
  need_ = 0;
}

void ChainWalk::keep(const Entry &entry) {
  if (!entry.dirty) return;
  if (nPending_ == kPending) {
    // Cannot happen (see kPending); written now rather than lost.
    (void)writeEntry(entry.run);
    return;
  }
  pending_[nPending_++] = entry.run;
}

int ChainWalk::run(MemoRun freeRun, long need, long *place) {
  toFree_ = freeRun;
  freeing_ = freeRun.len > 0;
  need_ = need;
  if (int rc = readHeader()) return rc;
  if (int rc = nextEntry()) return rc;
  for (;;) {
    if (haveBefore_ && !cur_.run.end && prev_.run.len > 0 && prev_.run.first + prev_.run.len == cur_.run.first)
      merge();
    if (need_ > 0 && (cur_.run.end || cur_.run.len >= need_)) take(place);
    if (mergeSteps_ > 0) --mergeSteps_;
    if (need_ == 0 && !freeing_ && mergeSteps_ == 0) break;
    if (cur_.run.end) {
      if (freeing_) return reportBrokenChain(memo_, toFree_.first);  // it lies beyond the end
      break;
    }
    if (!curRemoved_) {
      if (haveBefore_) keep(before_);
      before_ = prev_;
      haveBefore_ = true;
      prev_ = cur_;
    }
    if (int rc = nextEntry()) return rc;
    if (int rc = inError(&contextOf(memo_))) return rc;
  }
  if (haveBefore_) keep(before_);
  keep(prev_);
  if (!curRemoved_ && !cur_.run.end) keep(cur_);
  return 0;
}

int ChainWalk::writeEntry(const MemoRun &run) {
  unsigned char bytes[dbt::kRunHeaderSize];
  dbt::writeI32(bytes + dbt::kRunNext, run.next);
  if (run.first == 0) return file4write(&memo_.file, dbt::kFirstFree, bytes, 4);
  dbt::writeI32(bytes + dbt::kRunLength, run.len);
  return file4write(&memo_.file, blockPos(memo_, run.first), bytes, sizeof bytes);
}

int ChainWalk::writeBack() {
  for (unsigned i = 0; i < nPending_; ++i) {
    if (int rc = writeEntry(pending_[i])) return rc;
  }
  return 0;
}

// The memo file's name: the table's with the memo extension.
int memoName(CODE4 &c4, const char *dataName, char *name) {
  std::strncpy(name, dataName, kNameSize - 1);
  name[kNameSize - 1] = '\0';
  const int rc = u4nameExt(name, kNameSize, code4memoExtension(&c4), 1);
  // The names code reports without a context; the context takes the code.
  if (rc < 0 && c4.errorCode >= 0) c4.errorCode = rc;
  return rc;
}

// The block size of a new memo file: memoBlockSize rounded up to a multiple
// of 512 (0 becomes 512), the setting keeping the rounded value. A size the
// header cannot hold is refused (-930).
int newBlockSize(CODE4 &c4, unsigned *out) {
  unsigned long long size = c4.memoBlockSize;
  size = size == 0 ? dbt::kBlockUnit : (size + dbt::kBlockUnit - 1) / dbt::kBlockUnit * dbt::kBlockUnit;
  if (size > dbt::kLargestBlockSize) {
    char text[48];
    std::snprintf(text, sizeof text, "memoBlockSize %u is over %u", c4.memoBlockSize, dbt::kLargestBlockSize);
    return report(&c4, err::kParm, loc::memo4fileCreate, text);
  }
  c4.memoBlockSize = static_cast<unsigned>(size);
  *out = c4.memoBlockSize;
  return 0;
}

}  // namespace

int memoFileOpen(DFILE4 &file, const char *dataName) {
  CODE4 &c4 = *file.c4;
  char name[kNameSize];
  if (int rc = memoName(c4, dataName, name)) return rc;
  MEMO4FILE &memo = file.memoFile;
  memo.data = &file;
  if (int rc = file4open(&memo.file, &c4, name, 1)) return rc;
  if (int rc = file4optimizeLow(&memo.file, c4.optimize, 3, 0, nullptr)) return rc;
  unsigned char header[dbt::kHeaderSize];
  if (int rc = file4readAll(&memo.file, 0, header, sizeof header)) return rc;
  memo.blockSize = static_cast<short>(dbt::readU16(header + dbt::kBlockSize));
  // Every position in the file is a multiple of the block size.
  if (memoBlockSize(memo) == 0)
    return report(&c4, err::kMemoCorrupt, loc::detail::corrupt_memo_file, memo.file.name, "block size 0");
  return 0;
}

int memoFileCreate(CODE4 &c4, const char *dataName, MEMO4FILE &memo) {
  unsigned blockSize = 0;
  if (int rc = newBlockSize(c4, &blockSize)) return rc;
  char name[kNameSize];
  if (int rc = memoName(c4, dataName, name)) return rc;
  if (int rc = file4create(&memo.file, &c4, name, 1)) return rc;
  memo.blockSize = static_cast<short>(blockSize);
  memo.fileLock = 0;

  unsigned char header[dbt::kHeaderSize] = {};
  dbt::writeI32(header + dbt::kFirstFree, 1);
  dbt::writeI32(header + dbt::kHeaderRunLength, 0);
  char base[kNameSize];
  if (u4namePiece(base, sizeof base, name, 0, 0) != 0) base[0] = '\0';
  for (unsigned i = 0; i < dbt::kBaseNameSize && base[i] != '\0'; ++i)
    header[dbt::kBaseName + i] = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(base[i])));
  dbt::writeU16(header + dbt::kFormatMark, dbt::kFormatMarkValue);
  dbt::writeU16(header + dbt::kBlockSize, blockSize);
  return file4write(&memo.file, 0, header, sizeof header);
}

int memo4fileRead(MEMO4FILE &memo, long block, char **contents, unsigned *capacity, unsigned *len) {
  *len = 0;
  if (*capacity > 0) (*contents)[0] = (*contents)[1] = '\0';
  if (block <= 0 || file4openTest(&memo.file) != 1) return 0;
  if (int rc = inError(&contextOf(memo))) return rc;
  const long blocks = fileBlocks(memo);
  if (blocks < 0) return -1;
  MemoHeader header;
  if (int rc = readMemoHeader(memo, block, blocks, &header)) return rc;
  if (!header.marked) return 0;
  if (header.stored == dbt::kImpossibleLength || header.stored < dbt::kMemoHeaderSize)
    return reportImpossible(memo, block, "impossible length");
  const unsigned long size = header.stored - dbt::kMemoHeaderSize;
  const unsigned long long pos = static_cast<unsigned long long>(blockPos(memo, block)) + header.offset;
  if (pos + size > static_cast<unsigned long long>(file4lenLow(&memo.file)))
    return reportImpossible(memo, block, "reaches beyond the end of the file");

  if (size > *capacity) {
    if (*capacity > 0) u4freeDefault(*contents);
    *contents = emptyMemoContents();
    *capacity = 0;
    auto *buffer = static_cast<char *>(u4allocErDefault(&contextOf(memo), static_cast<long>(size) + 2));
    if (buffer == nullptr) return err::kMemory;
    *contents = buffer;
    *capacity = static_cast<unsigned>(size);
  }
  if (size > 0) {
    if (int rc = file4readAll(&memo.file, static_cast<long>(pos), *contents, static_cast<unsigned>(size))) return rc;
  }
  if (*capacity > 0) (*contents)[size] = (*contents)[size + 1] = '\0';
  *len = static_cast<unsigned>(size);
  return 0;
}

int memo4fileWrite(MEMO4FILE &memo, long *block, const void *bytes, unsigned n) {
  CODE4 &c4 = contextOf(memo);
  if (file4openTest(&memo.file) != 1) return report(&c4, err::kWrite, loc::detail::memo_file_not_open_for_append);
  if (int rc = inError(&c4)) return rc;
  const long blocks = fileBlocks(memo);
  if (blocks < 0) return -1;
  const long k = n > 0 ? blocksFor(n + static_cast<unsigned long long>(dbt::kMemoHeaderSize), memoBlockSize(memo)) : 0;

  // The old memo's run is to be freed, and a new memo that fits in it takes
  // its tail.
  const long old = *block;
  const long m = storedRun(memo, old, blocks);
  if (inError(&c4)) return -1;
  MemoRun toFree;
  toFree.first = old;
  toFree.len = m;
  if (n == 0) {
    *block = 0;
  } else if (k <= m) {
    const long place = old + m - k;
    if (int rc = writeMemoAt(memo, place, bytes, n)) return rc;
    *block = place;
    toFree.len = m - k;
  }
  const long need = n > 0 && k > m ? k : 0;
  if (toFree.len == 0 && need == 0) return 0;

  // The walk frees the run and finds a place; the memo is written before
  // the chain entries that give its blocks away.
  ChainWalk walk(memo, blocks);
  long place = 0;
  if (int rc = walk.run(toFree, need, &place)) return rc;
  if (need > 0) {
    if (int rc = writeMemoAt(memo, place, bytes, n)) return rc;
    *block = place;
  }
  return walk.writeBack();
}

int memo4fileChainSkip(MEMO4FILE &memo, const MemoRun &from, long fileBlocks, MemoRun *next) {
  // Each pointer lies beyond the run it leaves: the walk always ends.
  const long reach = from.first + (from.len > 0 ? from.len : 1);
  if (from.next < reach) return reportBrokenChain(memo, from.first);
  // The chain ends at the end of the file. A pointer beyond it is damage:
  // a memo placed there would leave a hole of any size in the file.
  if (from.next > fileBlocks) return reportBrokenChain(memo, from.first);
  *next = MemoRun{};
  next->first = from.next;
  if (from.next == fileBlocks) {
    next->next = -1;
    next->len = -1;
    next->end = true;
    return 0;
  }
  unsigned char bytes[dbt::kRunHeaderSize];
  if (file4read(&memo.file, blockPos(memo, from.next), bytes, sizeof bytes) != sizeof bytes) {
    if (int rc = inError(&contextOf(memo))) return rc;
    return reportBrokenChain(memo, from.next);
  }
  next->next = dbt::readI32(bytes + dbt::kRunNext);
  next->len = dbt::readI32(bytes + dbt::kRunLength);
  if (next->len < 0 || next->first + next->len > fileBlocks) return reportBrokenChain(memo, next->first);
  return 0;
}

int memoFileLock(DFILE4 &file) {
  MEMO4FILE &memo = file.memoFile;
  if (memo.fileLock) return 0;
  // A table without a memo file has nothing to lock.
  if (file4openTest(&memo.file) != 1) return 0;
  CODE4 &c4 = contextOf(memo);
  const int attempts = c4.lockAttempts;
  c4.lockAttempts = -1;
  const int rc = file4lockInternal(&memo.file, dbt::kLockPos, 0, dbt::kLockLen, 0);
  c4.lockAttempts = attempts;
  if (rc != 0) return rc;
  memo.fileLock = 1;
  return file4refresh(&memo.file);
}

int memoFileUnlock(DFILE4 &file) {
  MEMO4FILE &memo = file.memoFile;
  if (!memo.fileLock) return 0;
  if (file4openTest(&memo.file) == 1) {
    if (int rc = file4unlockInternal(&memo.file, dbt::kLockPos, 0, dbt::kLockLen, 0)) return rc;
  }
  memo.fileLock = 0;
  return 0;
}

}  // namespace tablekit::data
