// Sort speed: the index builder's sort (sort4put of every entry, then
// sort4getInit and sort4get to the end) over random keys with many
// duplicates, beside std::sort of the same entries in memory (the floor).
// The context's default pool and buffer sizes apply, so past about 15,000
// entries the sort spools runs to a temporary file in the current directory
// (or TEMP) and merges them. The output order is checked against the
// floor's.
//
// usage: sort_keys [ENTRIES] [KEY_LENGTH]   (default 2000000 entries of 12 bytes)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tablekit.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Entry {
  std::string key;
  long recNo;
};

}  // namespace

int main(int argc, char **argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 2000000;
  const int keyLen = argc > 2 ? std::atoi(argv[2]) : 12;
  if (count <= 0 || keyLen <= 0) {
    std::fprintf(stderr, "usage: sort_keys [ENTRIES] [KEY_LENGTH]\n");
    return 2;
  }
  std::mt19937 random(835);
  std::vector<Entry> entries(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) {
    Entry &e = entries[static_cast<std::size_t>(i)];
    e.recNo = i + 1;
    e.key.assign(static_cast<std::size_t>(keyLen), ' ');
    const std::string digits = std::to_string(random() % static_cast<unsigned long>(count / 4 + 1));
    e.key.replace(0, std::min(digits.size(), e.key.size()), digits, 0, std::min(digits.size(), e.key.size()));
  }
  std::shuffle(entries.begin(), entries.end(), random);

  CODE4 c4;
  if (code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 1) != 0) return 1;
  const Clock::time_point start = Clock::now();
  SORT4 sort;
  int rc = sort4init(&sort, &c4, keyLen, 0);
  for (std::size_t i = 0; rc == 0 && i < entries.size(); ++i)
    rc = sort4put(&sort, entries[i].recNo, entries[i].key.data(), nullptr);
  const int runs = sort.runs;
  if (rc == 0) rc = sort4getInit(&sort);
  std::vector<long> order;
  order.reserve(entries.size());
  while (rc == 0) {
    long recNo = 0;
    void *key = nullptr;
    rc = sort4get(&sort, &recNo, &key, nullptr);
    if (rc == 0) order.push_back(recNo);
  }
  const double sortSeconds = seconds(start);
  (void)sort4free(&sort);
  code4initUndo(&c4);
  if (rc != r4done) {
    std::fprintf(stderr, "sort failed: %d\n", rc);
    return 1;
  }

  const Clock::time_point floorStart = Clock::now();
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    const int c = a.key.compare(b.key);
    return c != 0 ? c < 0 : a.recNo < b.recNo;
  });
  const double floorSeconds = seconds(floorStart);

  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i >= order.size() || order[i] != entries[i].recNo) {
      std::fprintf(stderr, "order differs at entry %zu\n", i);
      return 1;
    }
  }
  std::printf("entries %ld, key %d bytes, runs %d\n", count, keyLen, runs);
  std::printf("sort4      %8.3f s  %8.0f thousand entries/s\n", sortSeconds, count / sortSeconds / 1000);
  std::printf("std::sort  %8.3f s  %8.0f thousand entries/s (in memory, the floor)\n", floorSeconds,
              count / floorSeconds / 1000);
  return 0;
}
