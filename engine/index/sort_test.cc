// The sort of the index builder: entries in memory and spooled in dozens of
// runs come back as a stable sort by key and record number gives them, in
// either key order and with their extra bytes; the spool file exists only
// while runs do and never outlives the sort; damaged spools and bad
// arguments are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "expr/expr_internal.h"
#include "index/format.h"
#include "testing/captured_context.h"
#include "testing/scratch_files.h"

namespace tablekit::index {
namespace {

using testing::Context;
using testing::shownMessages;
using testing::TempDir;

// One entry as handed to sort4put and as read back through sort4get; the key and extra bytes are
// held by value, so they outlive the sort's buffers.
struct Entry {
  std::string key;
  long recNo;
  std::string extra;
};

// Reverses the byte order of the keys only; the sort still breaks ties between equal keys by
// ascending record number, as expectedOrder does.
int descending(const void *a, const void *b, unsigned len) { return -std::memcmp(a, b, len); }

// Temporary files are made in dir while this lives (the context puts the
// platform table back).
class TemporaryFilesIn {
 public:
  // The directory goes into a function-local static because the replacement getEnv is a
  // captureless lambda stored as a function pointer; it answers only "TEMP" and reports every
  // other variable as unset.
  explicit TemporaryFilesIn(const std::string &dir) {
    directory() = dir;
    platform::methods().getEnv = [](const char *name) -> const char * {
      return std::strcmp(name, "TEMP") == 0 ? directory().c_str() : nullptr;
    };
  }
  // Counts every entry in the directory, so a spool file left behind, or any other file, shows up
  // as a nonzero count.
  std::size_t files() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory()),
                                                  std::filesystem::directory_iterator()));
  }

 private:
  static std::string &directory() {
    static std::string dir;
    return dir;
  }
};

// n entries with keys of keyLen bytes from `distinct` values (many
// duplicates), record numbers 1 ... n in random order, extra bytes made
// from the record number.
std::vector<Entry> makeEntries(unsigned n, int keyLen, int extraLen, unsigned distinct, unsigned seed) {
  // Seeded per call, so each case gets the same entries on every run.
  std::mt19937 random(seed);
  std::vector<long> recNos(n);
  for (unsigned i = 0; i < n; ++i) recNos[i] = static_cast<long>(i) + 1;
  std::shuffle(recNos.begin(), recNos.end(), random);
  std::vector<Entry> entries;
  for (long recNo : recNos) {
    Entry e;
    const unsigned value = random() % distinct;
    // Each key byte carries two bits of value, most significant first, as one of 'A', 'H', 'O' or
    // 'V', so byte order follows value order: with keyLen 2, value 6 gives (6 >> 2) & 3 = 1, 'H',
    // then 6 & 3 = 2, 'O'. Values of 4^keyLen or more share keys with smaller ones, and keyLen 0
    // gives empty keys.
    for (int i = 0; i < keyLen; ++i) e.key += static_cast<char>('A' + ((value >> (2 * (keyLen - 1 - i))) & 3) * 7);
    // Byte i is byte i % 4 of the record number, so the record number 258 gives 2, 1, 0, 0; an
    // extra that ends up with the wrong entry then shows up as a mismatch.
    for (int i = 0; i < extraLen; ++i) e.extra += static_cast<char>(recNo >> (8 * (i % 4)));
    e.recNo = recNo;
    entries.push_back(e);
  }
  return entries;
}

// Record numbers are all distinct, so key then record number is a total order and the result is
// the one order a correct sort can give.
std::vector<Entry> expectedOrder(std::vector<Entry> entries, S4COMPARE compare) {
  std::stable_sort(entries.begin(), entries.end(), [compare](const Entry &a, const Entry &b) {
    const int c = compare(a.key.data(), b.key.data(), static_cast<unsigned>(a.key.size()));
    return c != 0 ? c < 0 : a.recNo < b.recNo;
  });
  return entries;
}

void putAll(SORT4 &sort, const std::vector<Entry> &entries) {
  // A failing put is a fatal failure that returns from this helper only, so no later entry is put.
  for (const Entry &e : entries) ASSERT_EQ(0, sort4put(&sort, e.recNo, e.key.data(), e.extra.data()));
}

// The entries sort4get hands out until it ends; end receives its last result.
std::vector<Entry> drain(SORT4 &sort, int keyLen, int extraLen, int &end) {
  std::vector<Entry> out;
  for (;;) {
    long recNo = 0;
    void *key = nullptr;
    void *extra = nullptr;
    // The key and extra pointers point into the sort's own memory, which the next call may refill
    // or free, so they are copied into strings before the next call.
    end = sort4get(&sort, &recNo, &key, &extra);
    if (end != 0) return out;
    out.push_back({std::string(static_cast<char *>(key), static_cast<std::size_t>(keyLen)), recNo,
                   std::string(static_cast<char *>(extra), static_cast<std::size_t>(extraLen))});
  }
}

// Stops at the first mismatch and names its position, so a wrong merge does not produce thousands
// of failures.
void expectSameEntries(const std::vector<Entry> &expected, const std::vector<Entry> &got) {
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(expected[i].recNo, got[i].recNo) << "at " << i;
    ASSERT_EQ(expected[i].key, got[i].key) << "at " << i;
    ASSERT_EQ(expected[i].extra, got[i].extra) << "at " << i;
  }
}

// sort4free leaves the whole record zero, and this compares every byte against a value-initialized
// SORT4.
bool isZeroed(const SORT4 &sort) {
  const SORT4 zero{};
  return std::memcmp(&sort, &zero, sizeof sort) == 0;
}

// With no entries there are no runs, and readIndex 0 is not below count 0, so the first sort4get
// frees the sort and returns r4done. The zeroed record then takes the same path a second time.
TEST(Sort, NoEntriesEndAtOnce) {
  TempDir dir;
  Context ctx;
  TemporaryFilesIn temp(dir.path());
  SORT4 sort;
  ASSERT_EQ(0, sort4init(&sort, &ctx.c4, 6, 0));
  ASSERT_EQ(0, sort4getInit(&sort));
  long recNo = -5;
  void *key = nullptr;
  EXPECT_EQ(r4done, sort4get(&sort, &recNo, &key, nullptr));
  EXPECT_TRUE(isZeroed(sort));
  EXPECT_EQ(r4done, sort4get(&sort, &recNo, &key, nullptr));  // and again on the freed record
  EXPECT_EQ(0u, temp.files());
  EXPECT_TRUE(shownMessages().empty());
}

// With the context's default sizes all 5000 entries of 17 bytes stay in memory, as runs == 0
// checks, so no spool file is ever made.
TEST(Sort, EntriesThatFitStayInMemory) {
  TempDir dir;
  Context ctx;
  TemporaryFilesIn temp(dir.path());
  const std::vector<Entry> entries = makeEntries(5000, 10, 3, 40, 1);
  SORT4 sort;
  ASSERT_EQ(0, sort4init(&sort, &ctx.c4, 10, 3));
  putAll(sort, entries);
  ASSERT_EQ(0, sort4getInit(&sort));
  EXPECT_EQ(0, sort.runs);
  EXPECT_EQ(0u, temp.files());
  const std::vector<Entry> expected = expectedOrder(entries, sort.compare);
  int end = 0;
  expectSameEntries(expected, drain(sort, 10, 3, end));
  EXPECT_EQ(r4done, end);
  EXPECT_TRUE(isZeroed(sort));
  EXPECT_EQ(0u, temp.files());
}

// A smaller sortPoolSize means fewer entries per run, since it sets both the unit size and the
// pointer array's capacity (sortPoolSize / 4). With 1024 bytes and 16-byte entries that is 63
// entries per unit and 256 slots, so 12000 entries spill into 47 runs.
TEST(Sort, ManyRunsMergeInOrder) {
  struct Case {
    const char *name;
    unsigned poolSize;
    unsigned bufferSize;
    unsigned count;
    int keyLen;
    int extraLen;
    unsigned distinct;
    S4COMPARE compare;
    bool workers;
  };
  // The third case has 32-byte entries and 1024 slots, so 20000 entries make 20 runs. The fourth
  // has 4-byte entries and no write buffer, and 3000 / 256 gives 11 full runs plus a last one. The
  // fifth has 18-byte entries and 512 slots, giving 12 runs, all with one key, so record numbers
  // alone decide the order.
  const Case cases[] = {
      {"ascending, small pool", 1024, 4096, 12000, 8, 4, 50, nullptr, false},
      {"descending keys, record numbers still ascending", 1024, 4096, 12000, 8, 4, 50, descending, false},
      {"long extra bytes, background writes", 4096, 32768, 20000, 5, 23, 200, nullptr, true},
      {"no key: record number order", 1024, 0, 3000, 0, 0, 1, nullptr, false},
      {"a single key value", 2048, 1024, 6000, 12, 2, 1, descending, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Context ctx(!c.workers);
    TemporaryFilesIn temp(dir.path());
    ctx.c4.sortPoolSize = c.poolSize;
    ctx.c4.sortBufferSize = c.bufferSize;
    const std::vector<Entry> entries = makeEntries(c.count, c.keyLen, c.extraLen, c.distinct, c.count);
    SORT4 sort;
    ASSERT_EQ(0, sort4init(&sort, &ctx.c4, c.keyLen, c.extraLen));
    // A null compare keeps the memory compare that sort4initSet installs.
    if (c.compare != nullptr) sort.compare = c.compare;
    putAll(sort, entries);
    ASSERT_EQ(0, sort4getInit(&sort));
    EXPECT_GE(sort.runs, 12);
    // While the runs are merged, exactly one spool file exists. It is gone once drain has read to
    // the end, because that last sort4get frees the sort.
    EXPECT_EQ(1u, temp.files());
    const std::vector<Entry> expected = expectedOrder(entries, sort.compare);
    int end = 0;
    expectSameEntries(expected, drain(sort, c.keyLen, c.extraLen, end));
    EXPECT_EQ(r4done, end);
    EXPECT_EQ(0u, temp.files());
    EXPECT_TRUE(shownMessages().empty());
  }
}

// Covers the prefix paths of sortPoolSize's two regimes: numeric keys with prefix ties decided in
// full, character keys of up to eight bytes sorted by prefix alone, and longer ones where keys
// differing past byte 8 fall back to the compare function.
TEST(Sort, IndexKeysComeOutInTheirTagOrder) {
  // The sort orders the keys of each index key type itself, without calling
  // the tag's compare function for most pairs: keys sharing long beginnings,
  // numbers of either sign, zero, tiny and huge magnitudes and twenty-digit
  // values that differ only in their last digit must still come out as the
  // compare function orders them, in memory and merged from runs.
  std::mt19937 random(835);
  auto numericKey = [](const std::string &text) {
    unsigned char key[expr::kNumericKeyLen];
    expr::numericKeyFromText(text.data(), static_cast<int>(text.size()), key);
    return std::string(reinterpret_cast<char *>(key), sizeof key);
  };
  std::vector<std::string> numbers = {"0", "-0", "0.000", "1", "-1", "10", "100", "-100", ".001", "-.001", "9.99",
                                      "12345678901234567890", "12345678901234567891", "-12345678901234567890",
                                      "-12345678901234567891", "12345678901234500000", "1234567890123450000"};
  for (int i = 0; i < 400; ++i) {
    std::string text = random() % 3 == 0 ? "-" : "";
    const int whole = static_cast<int>(random() % 12), fraction = static_cast<int>(random() % 6);
    // The first eight whole digits come from only 0 and 1, so many numbers share long leading
    // runs, including leading zeros.
    for (int d = 0; d < whole; ++d) text += static_cast<char>('0' + random() % (d < 8 ? 2 : 10));
    if (fraction > 0) text += '.';
    for (int d = 0; d < fraction; ++d) text += static_cast<char>('0' + random() % 10);
    // A text with no digit at all, empty or a bare "-", is replaced by "7".
    numbers.push_back(text.empty() || text == "-" ? "7" : text);
  }
  auto numericKeys = [&] {
    std::vector<std::string> keys;
    for (const std::string &n : numbers) keys.push_back(numericKey(n));
    return keys;
  };
  // Character keys from few letters: many share all but their last bytes.
  auto textKeys = [&](int keyLen) {
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) {
      std::string key(static_cast<std::size_t>(keyLen), 'A');
      for (int b = 0; b < keyLen; ++b)
        if (b >= keyLen - 3 || random() % 5 == 0) key[static_cast<std::size_t>(b)] = static_cast<char>('A' + random() % 3);
      // A first byte with its high bit set checks that prefixes treat key bytes as unsigned, as
      // memcmp does.
      key[0] = static_cast<char>(random() % 2 == 0 ? 'A' : 0xC1);
      keys.push_back(key);
    }
    return keys;
  };
  struct Case {
    const char *name;
    S4COMPARE compare;
    std::vector<std::string> keys;
    unsigned poolSize;
  };
  const Case cases[] = {
      {"numeric, in memory", mdx::compareNumeric, numericKeys(), 61440},
      {"numeric descending, merged", mdx::compareNumericDescending, numericKeys(), 1024},
      {"numeric, merged", mdx::compareNumeric, numericKeys(), 1024},
      {"3-byte text", mdx::compareBytes, textKeys(3), 61440},
      {"8-byte text, merged", mdx::compareBytes, textKeys(8), 1024},
      {"11-byte text descending", mdx::compareBytesDescending, textKeys(11), 61440},
      {"11-byte text descending, merged", mdx::compareBytesDescending, textKeys(11), 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Context ctx;
    TemporaryFilesIn temp(dir.path());
    ctx.c4.sortPoolSize = c.poolSize;
    // Numeric keys are expr::kNumericKeyLen bytes long, which is what kindOf needs to pick the
    // numeric compare.
    const int keyLen = static_cast<int>(c.keys[0].size());
    std::vector<Entry> entries;
    for (long recNo = 1; recNo <= 6000; ++recNo)
      entries.push_back({c.keys[random() % c.keys.size()], recNo, ""});
    std::shuffle(entries.begin(), entries.end(), random);
    SORT4 sort;
    ASSERT_EQ(0, sort4init(&sort, &ctx.c4, keyLen, 0));
    sort.compare = c.compare;
    putAll(sort, entries);
    ASSERT_EQ(0, sort4getInit(&sort));
    // 6000 entries spill into runs with 1024-byte pools (256 slots) but fit in memory with
    // 61440-byte pools (15360 slots).
    EXPECT_EQ(c.poolSize < 4096, sort.runs > 0);
    int end = 0;
    expectSameEntries(expectedOrder(entries, c.compare), drain(sort, keyLen, 0, end));
    EXPECT_EQ(r4done, end);
  }
}

// Trace with 16-byte entries and 256 pointers. With no unit, grow uses the tail: (256 × 8 − 8) /
// 24 = 85 slots, so 600 entries make 8 runs. With one unit of 63 slots, the tail holds (193 × 8 −
// 8) / 24 = 64 more, 127 slots, giving 5 runs.
TEST(Sort, WithoutPoolUnitsThePointerArrayHoldsTheEntries) {
  // A pool that hands out no unit (or only its first) leaves the sort the
  // unused part of its pointer array; at the merge, a pool of smaller units
  // takes the place of one that gives none.
  struct Case {
    const char *name;
    int startUnits;
    int growUnits;
  };
  const Case cases[] = {{"no unit at all", 0, 0}, {"the first unit only", 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Context ctx;
    TemporaryFilesIn temp(dir.path());
    ctx.c4.sortPoolSize = 1024;
    const std::vector<Entry> entries = makeEntries(600, 8, 4, 30, 7);
    SORT4 sort;
    ASSERT_EQ(0, sort4init(&sort, &ctx.c4, 8, 4));
    // Set on the pool that sort4init just made, before the first put, so the first grow already
    // sees them.
    sort.pool->startCount = c.startUnits;
    sort.pool->growCount = c.growUnits;
    putAll(sort, entries);
    // The tail of the pointer array was used, so the sort stopped growing.
    EXPECT_EQ(0, sort.mayGrow);
    // Without any unit, sizeRunBuffers halves the units to 31 entries and makes a new pool before
    // it carves the read buffers.
    ASSERT_EQ(0, sort4getInit(&sort));
    EXPECT_GE(sort.runs, 2);
    const std::vector<Entry> expected = expectedOrder(entries, sort.compare);
    int end = 0;
    expectSameEntries(expected, drain(sort, 8, 4, end));
    EXPECT_EQ(r4done, end);
    EXPECT_EQ(0u, temp.files());
  }
}

TEST(Sort, FreedPartWayLeavesNoSpoolFile) {
  struct Case {
    const char *name;
    bool workers;
    bool startOutput;
    unsigned taken;  // entries read before the sort is freed
  };
  const Case cases[] = {
      {"during input", false, false, 0},
      {"during input, background writes", true, false, 0},
      {"before the first entry is read", false, true, 0},
      {"half way through output", false, true, 2500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Context ctx(!c.workers);
    TemporaryFilesIn temp(dir.path());
    ctx.c4.sortPoolSize = 1024;
    ctx.c4.sortBufferSize = 2048;
    const std::vector<Entry> entries = makeEntries(5000, 8, 0, 100, 3);
    SORT4 sort;
    ASSERT_EQ(0, sort4init(&sort, &ctx.c4, 8, 0));
    putAll(sort, entries);
    ASSERT_GT(sort.runs, 0);
    // Runs exist already during input, so the spool file exists before sort4getInit.
    EXPECT_EQ(1u, temp.files());
    if (c.startOutput) {
      ASSERT_EQ(0, sort4getInit(&sort));
    }
    for (unsigned i = 0; i < c.taken; ++i) {
      long recNo = 0;
      void *key = nullptr;
      ASSERT_EQ(0, sort4get(&sort, &recNo, &key, nullptr));
    }
    // Freeing must close and remove the spool file at every stage. A second free on the zeroed
    // record must also succeed.
    EXPECT_EQ(0, sort4free(&sort));
    EXPECT_TRUE(isZeroed(sort));
    EXPECT_EQ(0, sort4free(&sort));
    EXPECT_EQ(0u, temp.files());
    EXPECT_TRUE(shownMessages().empty());
  }
}

// The result of sort4getInit, then of sort4get until it is not 0.
int readToTheEnd(SORT4 &sort) {
  if (int rc = sort4getInit(&sort)) return rc;
  int end = 0;
  (void)drain(sort, sort.keyLen, sort.extraLen, end);
  return end;
}

// A function-local static so that the captureless readAt replacement can count down.
std::size_t &readsBeforeFailure() {
  static std::size_t reads;
  return reads;
}

TEST(Sort, DamagedSpoolIsAReadError) {
  // Entries of 16 bytes, runs of 256 entries (4096 bytes).
  struct Case {
    const char *name;
    long cutAt;  // the spool file's new length, from its end when negative; 0: reads fail instead
  };
  // Only the last run may end short, and only on an entry boundary. A cut 1005 bytes into run 4 is
  // inside an entry. A cut at 1008 bytes (63 entries) is on a boundary, but run 4 is not the last,
  // so both count as damage.
  const Case cases[] = {
      {"the last run cut inside an entry", -7},
      {"a middle run cut inside an entry", 4 * 4096 + 1000 + 5},
      {"a middle run cut between entries", 4 * 4096 + 1008},
      {"reads fail", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Context ctx;
    TemporaryFilesIn temp(dir.path());
    ctx.c4.sortPoolSize = 1024;
    const std::vector<Entry> entries = makeEntries(3000, 8, 4, 20, 5);
    SORT4 sort;
    ASSERT_EQ(0, sort4init(&sort, &ctx.c4, 8, 4));
    putAll(sort, entries);
    ASSERT_EQ(0, sort4getInit(&sort));
    // Copied before the failure, which frees the sort and zeroes the name pointer.
    const std::string name = sort.file.name;
    if (c.cutAt != 0) {
      const long length = static_cast<long>(file4lenLow(&sort.file));
      // A negative cutAt counts back from the current length, so −7 leaves the last run 7 bytes
      // short of a whole number of entries.
      ASSERT_EQ(0, file4lenSetLow(&sort.file, static_cast<unsigned long>(c.cutAt > 0 ? c.cutAt : length + c.cutAt)));
    } else {
      // Every read after the first few moves part of an entry and fails.
      readsBeforeFailure() = 20;
      // After the allowed reads, each read moves 3 bytes of any request longer than 3 and reports
      // EIO.
      platform::methods().file.readAt = [](int fd, std::uint64_t pos, void *buf, std::size_t len,
                                           std::size_t *done) -> int {
        if (readsBeforeFailure() > 0) {
          --readsBeforeFailure();
          return platform::defaultMethods().file.readAt(fd, pos, buf, len, done);
        }
        *done = len > 3 ? 3 : 0;
        return EIO;
      };
    }
    EXPECT_EQ(err::kRead, readToTheEnd(sort));
    EXPECT_TRUE(isZeroed(sort));
    EXPECT_EQ(0u, temp.files());
    ASSERT_EQ(1u, shownMessages().size());
    // The one message must carry the read error's text and the spool file's name.
    EXPECT_NE(std::string::npos, shownMessages()[0].find(codeText(err::kRead)));
    EXPECT_NE(std::string::npos, shownMessages()[0].find(name));
  }
}

TEST(Sort, ParameterErrors) {
  TempDir dir;
  Context ctx;
  TemporaryFilesIn temp(dir.path());
  // fresh: a record for sort4init; ready: a sort made with a key of 4 bytes
  // and 2 extra bytes.
  using Call = int (*)(CODE4 &c4, SORT4 &fresh, SORT4 &ready);
  struct Case {
    const char *name;
    Call call;
    int expected;
    bool reachesContext;
  };
  static const char k[4] = {'K', 'E', 'Y', '1'};
  // reachesContext is false where the report has no context: a null sort, or a null context passed
  // to sort4init.
  const Case cases[] = {
      {"init without a sort", [](CODE4 &c4, SORT4 &, SORT4 &) { return sort4init(nullptr, &c4, 4, 0); },
       err::kParmNull, true},
      {"init without a context", [](CODE4 &, SORT4 &f, SORT4 &) { return sort4init(&f, nullptr, 4, 0); },
       err::kParmNull, false},
      {"negative key length", [](CODE4 &c4, SORT4 &f, SORT4 &) { return sort4init(&f, &c4, -1, 0); }, err::kParm,
       true},
      {"negative extra length", [](CODE4 &c4, SORT4 &f, SORT4 &) { return sort4init(&f, &c4, 4, -2); }, err::kParm,
       true},
      {"entry longer than a pool unit", [](CODE4 &c4, SORT4 &f, SORT4 &) { return sort4init(&f, &c4, 61429, 0); },
       err::kParm, true},
      {"put without a sort", [](CODE4 &, SORT4 &, SORT4 &) { return sort4put(nullptr, 1, k, k); }, err::kParm,
       false},
      {"negative record number", [](CODE4 &, SORT4 &, SORT4 &r) { return sort4put(&r, -1, k, k); }, err::kParm,
       true},
      {"record number beyond 32 bits", [](CODE4 &, SORT4 &, SORT4 &r) { return sort4put(&r, 2147483648L, k, k); },
       err::kParm, true},
      {"put without a key", [](CODE4 &, SORT4 &, SORT4 &r) { return sort4put(&r, 1, nullptr, k); }, err::kParm,
       true},
      {"put without a compare function",
       [](CODE4 &, SORT4 &, SORT4 &r) {
         r.compare = nullptr;
         return sort4put(&r, 1, k, k);
       },
       err::kParm, true},
      {"put without the extra bytes", [](CODE4 &, SORT4 &, SORT4 &r) { return sort4put(&r, 1, k, nullptr); },
       err::kParm, true},
      {"getInit without a sort", [](CODE4 &, SORT4 &, SORT4 &) { return sort4getInit(nullptr); }, err::kParmNull,
       false},
      {"get without a sort", [](CODE4 &, SORT4 &, SORT4 &) { return sort4get(nullptr, nullptr, nullptr, nullptr); },
       err::kParmNull, false},
      {"free without a sort", [](CODE4 &, SORT4 &, SORT4 &) { return sort4free(nullptr); }, err::kParmNull, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    shownMessages().clear();
    ctx.c4.errorCode = 0;
    SORT4 fresh{};
    SORT4 ready;
    ASSERT_EQ(0, sort4init(&ready, &ctx.c4, 4, 2));
    EXPECT_EQ(c.expected, c.call(ctx.c4, fresh, ready));
    EXPECT_EQ(1u, shownMessages().size());
    EXPECT_EQ(c.reachesContext ? c.expected : 0, ctx.c4.errorCode);
    // A refused put stores nothing.
    EXPECT_EQ(0u, ready.count);
    // Cleared so that the frees below, which return −1 while the context is in error, can report
    // success.
    ctx.c4.errorCode = 0;
    EXPECT_EQ(0, sort4free(&fresh));
    EXPECT_EQ(0, sort4free(&ready));
  }
  EXPECT_EQ(0u, temp.files());
}

TEST(Sort, ContextInErrorRefusesWithoutReport) {
  TempDir dir;
  Context ctx;
  TemporaryFilesIn temp(dir.path());
  const char key[4] = {'A', 'B', 'C', 'D'};
  SORT4 sort;
  ASSERT_EQ(0, sort4init(&sort, &ctx.c4, 4, 0));
  ASSERT_EQ(0, sort4put(&sort, 1, key, nullptr));
  // Once the context holds an error, each call returns −1 without storing anything and without a
  // new report.
  ctx.c4.errorCode = err::kWrite;
  EXPECT_EQ(-1, sort4put(&sort, 2, key, nullptr));
  EXPECT_EQ(1u, sort.count);
  EXPECT_EQ(-1, sort4getInit(&sort));
  SORT4 other;
  // sort4initSet zeroes other before the error check stops sort4init, so no buffer has been taken.
  EXPECT_EQ(-1, sort4init(&other, &ctx.c4, 4, 0));
  EXPECT_EQ(nullptr, other.pointers);
  // sort4free still releases everything, but returns −1 because the context is in error.
  EXPECT_EQ(-1, sort4free(&sort));
  EXPECT_TRUE(shownMessages().empty());
  EXPECT_EQ(0u, temp.files());
}

}  // namespace
}  // namespace tablekit::index
