// Numeric keys: the 12-byte decimal form in which numbers are stored in
// index keys and compared.
//
//   byte 0      exponent: 0x34 plus the digits before the decimal point
//               (from the first non-zero digit), or 0x34 minus the zeros
//               between the point and the first non-zero digit
//   byte 1      bit 7 sign (1 negative; clear when no digit is
//               significant), bits 6-2 the significant digits (at most 31),
//               bit 1 clear, bit 0 set
//   bytes 2-11  up to 20 decimal digits, two a byte, high half first,
//               from the first non-zero digit
//
// 123.45 is 37 15 12 34 50 00..., 100 is 37 05 10 00..., 0 is 34 01 00...
// Digits after the twentieth are not kept, so values of more than 20
// significant digits keep their order only as far as those digits go.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "expr/expr_internal.h"

namespace tablekit::expr {
namespace {

constexpr unsigned char kBaseExponent = 0x34;
constexpr int kMaxDigits = 20;
constexpr int kMaxSignificant = 31;
constexpr unsigned char kSignBit = 0x80;
constexpr int kDoubleDigits = 15;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int significantDigits(const unsigned char *key) { return (key[1] >> 2) & 0x1F; }

}  // namespace

void numericKeyFromText(const char *text, int len, unsigned char key[kNumericKeyLen]) {
  std::memset(key, 0, kNumericKeyLen);
  int i = 0;
  while (i < len && text[i] == ' ') ++i;
  bool negative = false;
  if (i < len && text[i] == '-') {
    negative = true;
    ++i;
  } else if (i < len && text[i] == '+') {
    ++i;
  }
  while (i < len && (text[i] == ' ' || text[i] == '0')) ++i;
  int exponent = kBaseExponent;
  bool afterPoint = false;
  if (i < len && text[i] == '.') {
    afterPoint = true;
    ++i;
    while (i < len && text[i] == '0') {
      --exponent;
      ++i;
    }
  }
  int stored = 0;
  int zeroRun = 0;
  for (; i < len; ++i) {
    const char c = text[i];
    if (isDigit(c)) {
      zeroRun = c == '0' ? zeroRun + 1 : 0;
      if (stored == kMaxDigits) break;
      const unsigned char digit = static_cast<unsigned char>(c - '0');
      key[2 + stored / 2] |= stored % 2 == 0 ? static_cast<unsigned char>(digit << 4) : digit;
      ++stored;
      if (!afterPoint) ++exponent;
    } else if (c == '.' && !afterPoint) {
      afterPoint = true;
    } else {
      break;
    }
  }
  int significant = stored - zeroRun;
  if (significant < 0) significant = 0;
  if (significant > kMaxSignificant) significant = kMaxSignificant;
  key[0] = static_cast<unsigned char>(exponent);
  key[1] = static_cast<unsigned char>(0x01 | (significant << 2) | (negative && significant > 0 ? kSignBit : 0));
}

void numericKeyFromDouble(double value, unsigned char key[kNumericKeyLen]) {
  // Zero (of either sign) has no significant digit; its text is "0", so
  // that its key is the key of a field holding 0.
  if (value == 0.0 || value != value) {
    numericKeyFromText("0", 1, key);
    return;
  }
  // A whole number of at most 15 digits is its own 15 significant digits:
  // its decimal text gives the same key, without formatting.
  if (value > -1e15 && value < 1e15 && value == static_cast<double>(static_cast<long long>(value))) {
    const long long whole = static_cast<long long>(value);
    unsigned long long magnitude = whole < 0 ? 0ULL - static_cast<unsigned long long>(whole)
                                             : static_cast<unsigned long long>(whole);
    char text[20];
    int t = static_cast<int>(sizeof text);
    do {
      text[--t] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (whole < 0) text[--t] = '-';
    numericKeyFromText(text + t, static_cast<int>(sizeof text) - t, key);
    return;
  }
  // The 15 significant digits, rounded, and the position p of the point
  // after the first digit: d.dddddddddddddde+XX.
  char scientific[40];
  std::snprintf(scientific, sizeof scientific, "%.*e", kDoubleDigits - 1, value);
  const char *at = scientific;
  const bool negative = *at == '-';
  if (negative) ++at;
  if (!isDigit(*at)) {  // inf: no digits to keep
    numericKeyFromText("0", 1, key);
    return;
  }
  char digits[kDoubleDigits];
  int n = 0;
  for (; *at != '\0' && *at != 'e' && n < kDoubleDigits; ++at)
    if (isDigit(*at)) digits[n++] = *at;
  while (n < kDoubleDigits) digits[n++] = '0';
  const char *e = std::strchr(scientific, 'e');
  const int p = (e != nullptr ? std::atoi(e + 1) : 0) + 1;

  // -, then ".", -p zeros and the digits; or the first p digits (zeros
  // beyond the fifteenth) and, if p < 15, "." and the rest.
  char text[400];
  int t = 0;
  if (negative) text[t++] = '-';
  if (p < 0) {
    text[t++] = '.';
    for (int z = 0; z < -p && t < static_cast<int>(sizeof text) - kDoubleDigits; ++z) text[t++] = '0';
    for (int d = 0; d < kDoubleDigits; ++d) text[t++] = digits[d];
  } else {
    for (int d = 0; d < p && t < static_cast<int>(sizeof text) - kDoubleDigits - 2; ++d)
      text[t++] = d < kDoubleDigits ? digits[d] : '0';
    if (p < kDoubleDigits) {
      text[t++] = '.';
      for (int d = p; d < kDoubleDigits; ++d) text[t++] = digits[d];
    }
  }
  numericKeyFromText(text, t, key);
}

int numericKeyCompare(const unsigned char *a, const unsigned char *b) {
  const bool aNegative = (a[1] & kSignBit) != 0;
  const bool bNegative = (b[1] & kSignBit) != 0;
  if (aNegative != bNegative) return aNegative ? -1 : 1;
  const int sign = aNegative ? -1 : 1;
  const int aDigits = significantDigits(a);
  const int bDigits = significantDigits(b);
  const int aExponent = aDigits == 0 ? 0 : a[0];
  const int bExponent = bDigits == 0 ? 0 : b[0];
  if (aExponent != bExponent) return aExponent < bExponent ? -sign : sign;
  const int bytes = ((aDigits > bDigits ? aDigits : bDigits) + 1) / 2;
  const int order = std::memcmp(a + 2, b + 2, static_cast<std::size_t>(bytes > 10 ? 10 : bytes));
  if (order == 0) return 0;
  return order < 0 ? -sign : sign;
}

}  // namespace tablekit::expr
