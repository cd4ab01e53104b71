// Key building speed: expr4key over the records of a loaded table, beside a
// plain loop that builds the same keys by hand (the floor). Two keys: a
// numeric field (REC_PTR, a 12-byte decimal key) and the detail table's
// index key STR(LEVEL,1,0)+STR(REC_PTR,6,0). The records are read into
// memory first; each key is built on a record copied into the table's record
// buffer, so both loops do the same work apart from the key itself. The
// hand-built keys are checked against the engine's, byte for byte.
//
// usage: expr_keys TABLE [RECORDS]    (default 1000000 records, fewer if the
//                                      table has fewer)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tablekit.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The integer a right-aligned numeric field text holds (digits only).
long fieldInteger(const char *text, int len) {
  long value = 0;
  bool negative = false;
  for (int i = 0; i < len; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
    else if (c == '-') negative = true;
  }
  return negative ? -value : value;
}

// The 12-byte decimal key of an integer, by hand.
void integerKey(long value, unsigned char *key) {
  std::memset(key, 0, 12);
  const bool negative = value < 0;
  unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  char digits[24];
  int n = 0;
  while (magnitude > 0) {
    digits[n++] = static_cast<char>(magnitude % 10);
    magnitude /= 10;
  }
  int significant = n;
  for (int i = 0; i < n && digits[i] == 0; ++i) --significant;
  for (int i = 0; i < n && i < 20; ++i) {
    const unsigned char d = static_cast<unsigned char>(digits[n - 1 - i]);
    key[2 + i / 2] |= i % 2 == 0 ? static_cast<unsigned char>(d << 4) : d;
  }
  key[0] = static_cast<unsigned char>(0x34 + n);
  key[1] = static_cast<unsigned char>(0x01 | (significant << 2) | (negative && significant > 0 ? 0x80 : 0));
}

// STR(v, width, 0) of an integer, by hand: right-aligned, asterisks when it
// does not fit.
void strInteger(long value, int width, char *out) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%ld", value);
  if (n > width) {
    std::memset(out, '*', static_cast<size_t>(width));
    return;
  }
  std::memset(out, ' ', static_cast<size_t>(width - n));
  std::memcpy(out + width - n, text, static_cast<size_t>(n));
}

struct Figures {
  double engineSeconds = 0;
  double handSeconds = 0;
  unsigned long mismatches = 0;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: expr_keys TABLE [RECORDS]\n");
    return 1;
  }
  const long wanted = argc > 2 ? std::atol(argv[2]) : 1000000;
  CODE4 cb;
  code4initLow(&cb, 0, TK_HEADER_VERSION, sizeof(CODE4), 1);
  c4setAutoOpen(&cb, 0);
  c4setAccessMode(&cb, 0);
  DATA4 *data = d4open(&cb, argv[1]);
  if (data == nullptr) return 2;
  FIELD4 *level = d4field(data, "LEVEL");
  FIELD4 *recPtr = d4field(data, "REC_PTR");
  if (level == nullptr || recPtr == nullptr) return 2;
  const long count = d4recCountDo(data);
  const long n = count < wanted ? count : wanted;
  const unsigned long width = d4recWidthLow(data);
  char *record = d4recordLow(data);

  // The records, read once.
  std::vector<char> records(static_cast<size_t>(n) * width);
  for (long r = 1; r <= n; ++r) {
    if (d4go(data, r) != 0) return 2;
    std::memcpy(&records[static_cast<size_t>(r - 1) * width], record, width);
  }

  const char *levelText = f4ptr(level);
  const char *recPtrText = f4ptr(recPtr);
  const int levelLen = static_cast<int>(f4len(level));
  const int recPtrLen = static_cast<int>(f4len(recPtr));

  struct Case {
    const char *name;
    const char *source;
    bool numeric;
  };
  const Case cases[] = {
      {"numeric field", "REC_PTR", true},
      {"LEVEL_6 key", "STR(LEVEL,1,0)+STR(REC_PTR,6,0)", false},
  };
  std::printf("%-14s %-34s %9s %12s %12s %7s\n", "key", "expression", "records", "engine_k/s", "floor_k/s", "ratio");
  for (const Case &c : cases) {
    EXPR4 *expr = expr4parseLow(data, c.source, nullptr);
    if (expr == nullptr) return 3;
    const int keyLen = expr4keyLen(expr);
    std::vector<unsigned char> engineKeys(static_cast<size_t>(n) * keyLen), handKeys(engineKeys.size());
    Figures f;
    // Best of three each.
    for (int round = 0; round < 3; ++round) {
      auto start = Clock::now();
      for (long r = 0; r < n; ++r) {
        std::memcpy(record, &records[static_cast<size_t>(r) * width], width);
        char *key = nullptr;
        expr4key(expr, &key, nullptr);
        std::memcpy(&engineKeys[static_cast<size_t>(r) * keyLen], key, static_cast<size_t>(keyLen));
      }
      const double engine = seconds(start);
      start = Clock::now();
      for (long r = 0; r < n; ++r) {
        std::memcpy(record, &records[static_cast<size_t>(r) * width], width);
        unsigned char *out = &handKeys[static_cast<size_t>(r) * keyLen];
        if (c.numeric) {
          integerKey(fieldInteger(recPtrText, recPtrLen), out);
        } else {
          strInteger(fieldInteger(levelText, levelLen), 1, reinterpret_cast<char *>(out));
          strInteger(fieldInteger(recPtrText, recPtrLen), 6, reinterpret_cast<char *>(out) + 1);
        }
      }
      const double hand = seconds(start);
      if (round == 0 || engine < f.engineSeconds) f.engineSeconds = engine;
      if (round == 0 || hand < f.handSeconds) f.handSeconds = hand;
    }
    for (long r = 0; r < n; ++r)
      if (std::memcmp(&engineKeys[static_cast<size_t>(r) * keyLen], &handKeys[static_cast<size_t>(r) * keyLen],
                      static_cast<size_t>(keyLen)) != 0)
        ++f.mismatches;
    const double engineRate = n / f.engineSeconds / 1000.0;
    const double handRate = n / f.handSeconds / 1000.0;
    std::printf("%-14s %-34s %9ld %12.0f %12.0f %7.2f\n", c.name, c.source, n, engineRate, handRate,
                f.engineSeconds / f.handSeconds);
    if (f.mismatches > 0) std::printf("  %lu keys differ from the hand-built ones\n", f.mismatches);
    expr4free(expr);
  }
  d4close(data);
  code4initUndo(&cb);
  return 0;
}
