// The sort of the index builder (SORT4): fixed-length entries put in any
// order come back in the order of a compare function over their keys, equal
// keys by ascending record number. Entries stay in memory while they fit;
// beyond that every full load of memory is sorted and written as a run to a
// temporary spool file, and the runs are merged when the entries are read.
//
// An entry, entryLen bytes:
//   0             key, keyLen bytes
//   keyLen        record number, signed 32-bit little-endian
//   keyLen + 4    extra bytes, extraLen bytes
//
// Memory. Entries live in units of a pool private to the sort, each unit
//   0             the unit taken before it (8 bytes; null for the first)
//   8             entriesPerUnit entries
// and the pointer array holds one pointer per entry slot: sorting moves
// pointers only. Once no further unit can be had, the unused tail of the
// pointer array holds entries instead and the sort stops growing; the slots
// never change after that, so every run but the last holds exactly `slots`
// entries.
//
// Spool file. Run r begins at r x runLength; the last run ends with the
// file. While merging, each run reads through a buffer carved from the
// units, and the descriptors of the runs not yet read to their end are kept
// in the order of their current entries: descriptor 0 holds the next entry.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/foundation.h"
#include "expr/expr_internal.h"
#include "index/format.h"

namespace tablekit::index {
namespace {

// Bytes at the start of a unit: the link to the unit taken before.
constexpr unsigned kUnitLink = 8;
static_assert(sizeof(char *) <= kUnitLink, "a unit's link holds one pointer");
constexpr unsigned kRecNoLen = 4;
constexpr unsigned kPointerLen = sizeof(char *);
// The pointer array is halved while it cannot be had, down to this size.
constexpr unsigned kFewestPointers = 512;
// Ranges of the quicksort this short finish by insertion.
constexpr unsigned kInsertionRange = 8;
constexpr long kLargestRecNo = INT32_MAX;

long recNoOf(const SORT4 &s, const char *entry) {
  return mdx::readI32(reinterpret_cast<const unsigned char *>(entry) + s.keyLen);
}

int memoryCompare(const void *a, const void *b, unsigned len) { return std::memcmp(a, b, len); }

// The compare functions the sort knows, called directly rather than through
// the pointer; any other is called through it.
enum class KeyKind { kBytes, kBytesDescending, kNumeric, kNumericDescending, kOther };

KeyKind kindOf(const SORT4 &s) {
  const S4COMPARE f = s.compare;
  if (f == memoryCompare || f == mdx::compareBytes) return KeyKind::kBytes;
  if (f == mdx::compareBytesDescending) return KeyKind::kBytesDescending;
  // A numeric key is 12 bytes, whatever the length says.
  if (s.keyLen >= expr::kNumericKeyLen) {
    if (f == mdx::compareNumeric) return KeyKind::kNumeric;
    if (f == mdx::compareNumericDescending) return KeyKind::kNumericDescending;
  }
  return KeyKind::kOther;
}

int signOf(int c) { return (c > 0) - (c < 0); }

// The order of two entries: the compare function over the keys, then the
// record numbers.
class EntryOrder {
 public:
  explicit EntryOrder(const SORT4 &s) : s_(s), kind_(kindOf(s)), keyLen_(static_cast<unsigned>(s.keyLen)) {}
  int operator()(const char *a, const char *b) const {
    if (int c = keys(a, b)) return c;
    const long ra = recNoOf(s_, a), rb = recNoOf(s_, b);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
  }
  bool less(const char *a, const char *b) const { return (*this)(a, b) < 0; }
  KeyKind kind() const { return kind_; }

 private:
  int keys(const char *a, const char *b) const {
    switch (kind_) {
      case KeyKind::kBytes: return std::memcmp(a, b, keyLen_);
      case KeyKind::kBytesDescending: return -signOf(std::memcmp(a, b, keyLen_));
      case KeyKind::kNumeric: return mdx::compareNumeric(a, b, keyLen_);
      case KeyKind::kNumericDescending: return mdx::compareNumericDescending(a, b, keyLen_);
      case KeyKind::kOther: break;
    }
    return s_.compare(a, b, keyLen_);
  }

  const SORT4 &s_;
  KeyKind kind_;
  unsigned keyLen_;
};

// ---------------------------------------------------------------------------
// Order prefixes: 64 bits taken from a key such that a smaller prefix means
// a key that sorts first; equal prefixes say nothing, and the keys are then
// compared in full. Sorting (prefix, pointer) pairs keeps most comparisons
// to one integer compare in a contiguous array.

// The first eight key bytes as one big-endian number (zeros past the key).
std::uint64_t bytesPrefix(const unsigned char *key, unsigned len) {
  std::uint64_t p = 0;
  for (unsigned i = 0; i < 8; ++i) p = p << 8 | (i < len ? key[i] : 0u);
  return p;
}

// A numeric key: the sign above the exponent above the first 55 bits of its
// digits, the magnitude mirrored for negative values (their order is the
// reverse). Zero, which has no significant digit, sits between the two.
std::uint64_t numericPrefix(const unsigned char *key) {
  constexpr std::uint64_t kPositive = std::uint64_t{1} << 63;
  if (((key[1] >> 2) & 0x1F) == 0) return kPositive;
  std::uint64_t digits = 0;
  for (int i = 2; i < 9; ++i) digits = digits << 8 | key[i];
  const std::uint64_t magnitude = std::uint64_t{key[0]} << 55 | digits >> 1;
  return (key[1] & 0x80) != 0 ? (kPositive - 1) ^ magnitude : kPositive | magnitude;
}

std::uint64_t orderPrefix(KeyKind kind, const char *entry, unsigned keyLen) {
  const auto *key = reinterpret_cast<const unsigned char *>(entry);
  switch (kind) {
    case KeyKind::kBytes: return bytesPrefix(key, keyLen);
    case KeyKind::kBytesDescending: return ~bytesPrefix(key, keyLen);
    case KeyKind::kNumeric: return numericPrefix(key);
    case KeyKind::kNumericDescending: return ~numericPrefix(key);
    case KeyKind::kOther: break;
  }
  return 0;
}

struct PrefixedEntry {
  std::uint64_t prefix;
  char *entry;
};

// ---------------------------------------------------------------------------
// The in-memory sort: a quicksort without recursion, of pointers or of
// prefixed pointers; `less` is the strict order of two elements.

template <class T, class Less>
void insertionSort(const Less &less, T *p, unsigned n) {
  for (unsigned i = 1; i < n; ++i) {
    T entry = p[i];
    unsigned j = i;
    for (; j > 0 && less(entry, p[j - 1]); --j) p[j] = p[j - 1];
    p[j] = entry;
  }
}

// Partitions p[0, n), n > kInsertionRange, around the median of its first,
// middle and last elements. Returns the pivot's place k: no element before k
// sorts after the pivot, none after k sorts before it.
template <class T, class Less>
unsigned partition(const Less &less, T *p, unsigned n) {
  const unsigned mid = n / 2, last = n - 1;
  auto orderPair = [&](unsigned i, unsigned j) {
    if (less(p[j], p[i])) std::swap(p[i], p[j]);
  };
  orderPair(0, mid);
  orderPair(mid, last);
  orderPair(0, mid);
  // p[0] and p[last] now stop the scans below at the ends.
  std::swap(p[mid], p[1]);
  const T pivot = p[1];
  unsigned i = 1, j = last;
  for (;;) {
    do ++i; while (less(p[i], pivot));
    do --j; while (less(pivot, p[j]));
    if (j < i) break;
    std::swap(p[i], p[j]);
  }
  std::swap(p[1], p[j]);
  return j;
}

// Sorts p[0, n). The larger part of each partition waits on the stack and
// the smaller is sorted next, so the stack holds at most log2(n) ranges.
template <class T, class Less>
void quickSort(const Less &less, T *p, unsigned n) {
  struct Range {
    T *first;
    unsigned n;
  };
  Range waiting[64];
  int depth = 0;
  for (;;) {
    while (n > kInsertionRange) {
      const unsigned k = partition(less, p, n);
      Range left{p, k}, right{p + k + 1, n - k - 1};
      if (left.n < right.n) std::swap(left, right);
      waiting[depth++] = left;
      p = right.first;
      n = right.n;
    }
    insertionSort(less, p, n);
    if (depth == 0) return;
    --depth;
    p = waiting[depth].first;
    n = waiting[depth].n;
  }
}

// Sorts the pointers p[0, n) into entry order: through prefixed pointers
// when the compare function has prefixes and their array can be had, else
// the pointers themselves.
void sortPointers(const SORT4 &s, char **p, unsigned n) {
  const EntryOrder order(s);
  const auto keyLen = static_cast<unsigned>(s.keyLen);
  auto *keyed = order.kind() == KeyKind::kOther || n < 2 ? nullptr
      : static_cast<PrefixedEntry *>(u4allocDefault(static_cast<long>(n * sizeof(PrefixedEntry))));
  if (keyed == nullptr) {
    quickSort([&](const char *a, const char *b) { return order.less(a, b); }, p, n);
    return;
  }
  for (unsigned i = 0; i < n; ++i) keyed[i] = {orderPrefix(order.kind(), p[i], keyLen), p[i]};
  // Character keys of up to eight bytes are whole in their prefixes: equal
  // prefixes are equal keys, ordered by record number alone.
  const bool whole = (order.kind() == KeyKind::kBytes || order.kind() == KeyKind::kBytesDescending) && keyLen <= 8;
  if (whole) {
    quickSort(
        [&](const PrefixedEntry &a, const PrefixedEntry &b) {
          return a.prefix != b.prefix ? a.prefix < b.prefix : recNoOf(s, a.entry) < recNoOf(s, b.entry);
        },
        keyed, n);
  } else {
    quickSort(
        [&](const PrefixedEntry &a, const PrefixedEntry &b) {
          return a.prefix != b.prefix ? a.prefix < b.prefix : order.less(a.entry, b.entry);
        },
        keyed, n);
  }
  for (unsigned i = 0; i < n; ++i) p[i] = keyed[i].entry;
  u4freeDefault(keyed);
}

// ---------------------------------------------------------------------------
// Pool units

char *unitBefore(const char *unit) {
  char *before = nullptr;
  std::memcpy(&before, unit, sizeof before);
  return before;
}

// One more unit on the sort's list, or null when none can be had (which is
// not an error: the context is left alone).
char *takeUnit(SORT4 &s) {
  auto *unit = static_cast<char *>(mem4allocDefault(s.pool, 0));
  if (unit == nullptr) return nullptr;
  std::memcpy(unit, &s.units, sizeof s.units);
  s.units = unit;
  ++s.unitCount;
  return unit;
}

void giveBackUnit(SORT4 &s) {
  char *unit = s.units;
  s.units = unitBefore(unit);
  --s.unitCount;
  (void)mem4freeDefault(s.pool, unit);
}

// n more slots for entries stored from at onward.
void addSlots(SORT4 &s, char *at, unsigned n) {
  for (unsigned i = 0; i < n; ++i) s.pointers[s.slots + i] = at + static_cast<std::size_t>(i) * s.entryLen;
  s.slots += n;
}

// Every slot is taken: one more unit, or failing that the unused tail of
// the pointer array, provides more slots while the sort may grow.
void grow(SORT4 &s) {
  if (s.count >= s.pointerCapacity || !s.mayGrow) return;
  if (char *unit = takeUnit(s)) {
    addSlots(s, unit + kUnitLink, std::min(s.entriesPerUnit, s.pointerCapacity - s.slots));
    return;
  }
  // c entries and their c pointers fit in the tail, one pointer's bytes to
  // spare; the entries go after the pointers of the new capacity.
  const std::size_t tail = static_cast<std::size_t>(s.pointerCapacity - s.count) * kPointerLen - kPointerLen;
  const auto c = static_cast<unsigned>(tail / (s.entryLen + kPointerLen));
  s.pointerCapacity = s.count + c;
  s.mayGrow = 0;
  addSlots(s, reinterpret_cast<char *>(s.pointers + s.pointerCapacity), c);
}

// ---------------------------------------------------------------------------
// Runs

// Sorts the entries in memory and writes them as the next run, creating the
// spool file with the first. 0, the create error, or -1 when a write fails.
int flushRun(SORT4 &s) {
  sortPointers(s, s.pointers, s.count);
  if (s.runs == 0) {
    if (int rc = file4tempLow(&s.file, s.context, 1, 1, nullptr)) return rc < 0 ? rc : -1;
    if (file4seqWriteInit(&s.writer, &s.file, 0, s.writeBuffer, s.writeBufferLen) < 0) return -1;
  }
  for (unsigned i = 0; i < s.count; ++i)
    if (file4seqWrite(&s.writer, s.pointers[i], s.entryLen) < 0) return -1;
  s.count = 0;
  ++s.runs;
  return 0;
}

const char *currentEntry(const SPOOL4 &d) { return d.buffer + d.pos; }

void dropFirstSpool(SORT4 &s) {
  --s.activeRuns;
  std::memmove(s.spools, s.spools + 1, static_cast<std::size_t>(s.activeRuns) * sizeof(SPOOL4));
}

// Moves descriptor 0 behind every active descriptor whose current entry
// sorts before its own.
void placeFirstSpool(SORT4 &s) {
  const EntryOrder order(s);
  const char *entry = currentEntry(s.spools[0]);
  // Runs of keys that arrived nearly in order go out one after the other:
  // the first one most often stays first.
  if (s.activeRuns < 2 || !order.less(currentEntry(s.spools[1]), entry)) return;
  int lo = 2, hi = s.activeRuns;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (order.less(currentEntry(s.spools[mid]), entry))
      lo = mid + 1;
    else
      hi = mid;
  }
  const SPOOL4 first = s.spools[0];
  std::memmove(s.spools, s.spools + 1, static_cast<std::size_t>(lo - 1) * sizeof(SPOOL4));
  s.spools[lo - 1] = first;
}

// A damaged spool file: the sort is freed and -70 reported with its name.
int damagedSpool(SORT4 &s) {
  CODE4 *c4 = s.context;
  const std::string name = s.file.name != nullptr ? s.file.name : "";
  (void)sort4free(&s);
  return report(c4, err::kRead, loc::s4nextSpoolEntry, name.c_str());
}

// Fills descriptor 0's buffer from its run. 0, 1 when the run had nothing
// more, or an error (the sort freed).
int refillFirstSpool(SORT4 &s) {
  SPOOL4 &d = s.spools[0];
  const long runEnd = (d.runNumber + 1L) * s.runLength;
  const auto want = static_cast<unsigned>(std::min<long>(s.runBufferLen, runEnd - d.nextOffset));
  const unsigned got = file4read(&s.file, d.nextOffset, d.buffer, want);
  if (inError(s.context)) {
    (void)sort4free(&s);
    return -1;
  }
  if (got == want && got > 0) {
    d.nextOffset += got;
    if (d.nextOffset >= runEnd) d.nextOffset = -1;
    d.filled = got;
    return 0;
  }
  // Only the last run ends before its place: every other one holds exactly
  // runLength bytes, and a run cut short anywhere is damage.
  if (got % s.entryLen != 0 || d.runNumber != s.runs - 1) return damagedSpool(s);
  d.nextOffset = -1;
  if (got == 0) return 1;
  d.filled = got;
  return 0;
}

// Advances descriptor 0 by one entry and puts it back into order; a run
// read to its end leaves the active ones. 0 or an error (the sort freed).
int nextSpoolEntry(SORT4 &s) {
  SPOOL4 &d = s.spools[0];
  d.pos += s.entryLen;
  if (d.pos >= d.filled) {
    d.pos = 0;
    const int rc = d.nextOffset < 0 ? 1 : refillFirstSpool(s);
    if (rc < 0) return rc;
    if (rc == 1) {
      dropFirstSpool(s);
      return 0;
    }
  }
  placeFirstSpool(s);
  return 0;
}

// Entries per run buffer: each unit serves ceil(runs / units) runs. Without
// a unit one is taken; when none can be had the pool starts again with
// units half as large. 0, or -920 when a buffer would hold no entry.
int sizeRunBuffers(SORT4 &s, unsigned &perBuffer) {
  const auto runs = static_cast<unsigned>(s.runs);
  for (;;) {
    const auto units = static_cast<unsigned>(s.unitCount);
    const unsigned runsPerUnit = units == 0 ? runs : (runs + units - 1) / units;
    perBuffer = s.entriesPerUnit / runsPerUnit;
    if (perBuffer == 0) return err::kMemory;
    if (units > 0 || takeUnit(s) != nullptr) return 0;
    s.entriesPerUnit /= 2;
    mem4release(s.pool);
    s.units = nullptr;
    s.pool = mem4createDefault(s.context, 1, s.entriesPerUnit * s.entryLen + kUnitLink, 1, 1);
    if (s.pool == nullptr) return err::kMemory;
  }
}

// Prepares the merge: unless again, the entries still in memory become the
// last run and the write buffers go; then a descriptor and a read buffer
// for every run, each run but the last loaded and in order (the first
// sort4get loads the last). 0, -920 (not reported), or an error.
int spoolsInit(SORT4 &s, bool again) {
  // The last run.
  if (!again) {
    if (int rc = flushRun(s)) return rc;
    if (file4seqWriteFlush(&s.writer) < 0) return -1;
    u4freeDefault(s.writeBuffer);
    u4freeDefault(s.pointers);
    s.writeBuffer = nullptr;
    s.pointers = nullptr;
  }
  // The descriptors, at the cost of units if need be.
  u4freeDefault(s.spools);
  while ((s.spools = static_cast<SPOOL4 *>(u4allocDefault(static_cast<long>(s.runs * sizeof(SPOOL4))))) == nullptr) {
    if (s.unitCount == 0) return err::kMemory;
    giveBackUnit(s);
  }
  // The read buffers.
  unsigned perBuffer = 0;
  if (int rc = sizeRunBuffers(s, perBuffer)) return rc;
  s.runBufferLen = perBuffer * s.entryLen;
  s.runLength = static_cast<long>(s.slots) * s.entryLen;
  // One descriptor per run, buffers carved from the units in turn.
  s.activeRuns = 0;
  char *unit = s.units;
  unsigned left = s.entriesPerUnit;
  for (int r = 0; r < s.runs; ++r) {
    if (left < perBuffer) {
      unit = unitBefore(unit);
      left = s.entriesPerUnit;
    }
    std::memmove(s.spools + 1, s.spools, static_cast<std::size_t>(s.activeRuns) * sizeof(SPOOL4));
    SPOOL4 &d = s.spools[0];
    d.buffer = unit + kUnitLink + static_cast<std::size_t>(s.entriesPerUnit - left) * s.entryLen;
    left -= perBuffer;
    d.pos = d.filled = 0;
    d.nextOffset = r * s.runLength;
    d.runNumber = r;
    ++s.activeRuns;
    if (r < s.runs - 1)
      if (int rc = nextSpoolEntry(s)) return rc;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Setting up

// The first buffers: the spool write buffer, the pointer array (halved
// while it cannot be had) and the pool. False when one cannot be had.
bool allocateBuffers(SORT4 &s) {
  if (s.writeBufferLen > 0) {
    s.writeBuffer = static_cast<char *>(u4allocDefault(static_cast<long>(s.writeBufferLen)));
    if (s.writeBuffer == nullptr) return false;
  }
  while ((s.pointers = static_cast<char **>(u4allocDefault(static_cast<long>(s.pointerCapacity) * kPointerLen))) ==
         nullptr) {
    if (s.pointerCapacity < kFewestPointers) return false;
    s.pointerCapacity /= 2;
  }
  s.pool = mem4createDefault(s.context, 1, s.context->sortPoolSize, 1, 1);
  return s.pool != nullptr;
}

void handOut(const SORT4 &s, char *entry, long *recNo, void **key, void **extra) {
  if (recNo != nullptr) *recNo = recNoOf(s, entry);
  if (key != nullptr) *key = entry;
  if (extra != nullptr) *extra = entry + s.extraOffset;
}

}  // namespace
}  // namespace tablekit::index

using namespace tablekit;
using namespace tablekit::index;

extern "C" {

TK_EXPORT int sort4init(SORT4 *sort, CODE4 *c4, int keyLen, int extraLen) {
  if (sort == nullptr || c4 == nullptr) return report(c4, err::kParmNull, loc::sort4init);
  sort4initSet(sort, c4, keyLen, extraLen);
  if (inError(c4)) return -1;
  return sort4initAlloc(sort);
}

TK_EXPORT void sort4initSet(SORT4 *sort, CODE4 *c4, int keyLen, int extraLen) {
  if (sort == nullptr) {
    report(c4, err::kParmNull, loc::sort4initSet);
    return;
  }
  std::memset(sort, 0, sizeof *sort);
  sort->context = c4;
  sort->compare = memoryCompare;
  sort->mayGrow = 1;
  sort->keyLen = keyLen;
  sort->extraLen = extraLen;
  if (c4 == nullptr) return;
  sort->writeBufferLen = c4->sortBufferSize;
  sort->pointerCapacity = c4->sortPoolSize / 4;
  // Lengths an entry cannot have leave entriesPerUnit 0, which
  // sort4initAlloc refuses.
  const long long entryLen = static_cast<long long>(keyLen) + kRecNoLen + extraLen;
  if (keyLen < 0 || extraLen < 0 || c4->sortPoolSize < kUnitLink || entryLen > c4->sortPoolSize - kUnitLink) return;
  sort->extraOffset = keyLen + static_cast<int>(kRecNoLen);
  sort->entryLen = static_cast<unsigned>(entryLen);
  sort->entriesPerUnit = (c4->sortPoolSize - kUnitLink) / sort->entryLen;
}

TK_EXPORT int sort4initAlloc(SORT4 *sort) {
  if (sort == nullptr || sort->context == nullptr) return report(nullptr, err::kParmNull, loc::sort4initAlloc);
  CODE4 *c4 = sort->context;
  if (inError(c4)) return -1;
  if (sort->entriesPerUnit == 0) return report(c4, err::kParm, loc::sort4initAlloc);
  if (allocateBuffers(*sort)) return 0;
  (void)sort4free(sort);
  return report(c4, err::kMemory, loc::sort4initAlloc);
}

TK_EXPORT int sort4put(SORT4 *sort, long recNo, const void *key, const void *extra) {
  if (sort == nullptr || sort->context == nullptr || sort->compare == nullptr || recNo < 0 || recNo > kLargestRecNo ||
      key == nullptr || (extra == nullptr && sort->extraLen > 0))
    return report(sort != nullptr ? sort->context : nullptr, err::kParm, loc::sort4put);
  SORT4 &s = *sort;
  if (inError(s.context)) return -1;
  if (s.count == s.slots) {
    grow(s);
    if (s.count == s.slots)
      if (int rc = flushRun(s)) return rc;
  }
  auto *entry = reinterpret_cast<unsigned char *>(s.pointers[s.count]);
  std::memcpy(entry, key, static_cast<std::size_t>(s.keyLen));
  mdx::writeI32(entry + s.keyLen, recNo);
  if (s.extraLen > 0) std::memcpy(entry + s.extraOffset, extra, static_cast<std::size_t>(s.extraLen));
  ++s.count;
  return 0;
}

TK_EXPORT int sort4getInit(SORT4 *sort) {
  if (sort == nullptr) return report(nullptr, err::kParmNull, loc::sort4getInit);
  SORT4 &s = *sort;
  CODE4 *c4 = s.context;
  if (inError(c4)) return -1;
  if (s.runs == 0) {
    sortPointers(s, s.pointers, s.count);
    u4freeDefault(s.writeBuffer);
    s.writeBuffer = nullptr;
    s.readIndex = 0;
    return 0;
  }
  const int rc = spoolsInit(s, false);
  if (rc != err::kMemory) return rc;
  (void)sort4free(sort);
  return report(c4, err::kMemory, loc::sort4getInit);
}

TK_EXPORT int sort4get(SORT4 *sort, long *recNo, void **key, void **extra) {
  if (sort == nullptr) return report(nullptr, err::kParmNull, loc::sort4get);
  SORT4 &s = *sort;
  if (s.runs == 0) {
    if (s.readIndex >= s.count) {
      (void)sort4free(sort);
      return r4done;
    }
    handOut(s, s.pointers[s.readIndex++], recNo, key, extra);
    return 0;
  }
  // The first call loads the last run; every later one advances the run
  // whose entry went out last.
  if (s.activeRuns > 0)
    if (int rc = nextSpoolEntry(s)) return rc;
  if (s.activeRuns == 0) {
    (void)sort4free(sort);
    return r4done;
  }
  const SPOOL4 &d = s.spools[0];
  handOut(s, d.buffer + d.pos, recNo, key, extra);
  return 0;
}

TK_EXPORT int sort4free(SORT4 *sort) {
  if (sort == nullptr) return report(nullptr, err::kParmNull, loc::sort4free);
  CODE4 *c4 = sort->context;
  // The file goes first: closing it settles any write of the writer's
  // buffer still in flight.
  const int closed = file4close(&sort->file);
  u4freeDefault(sort->spools);
  u4freeDefault(sort->pointers);
  u4freeDefault(sort->writeBuffer);
  mem4release(sort->pool);
  std::memset(sort, 0, sizeof *sort);
  return closed < 0 || inError(c4) ? -1 : 0;
}

}  // extern "C"
