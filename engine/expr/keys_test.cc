// Numeric keys: the byte layout of known values, zero in every spelling,
// and order: keys compare as the numbers they stand for, checked against
// exact decimal comparison on random values of up to 20 significant digits
// (from text) and of up to 15 (from doubles).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "expr/expr_internal.h"

namespace tablekit::expr {
namespace {

std::string hex(const unsigned char *key) {
  std::string out;
  char byte[4];
  for (int i = 0; i < kNumericKeyLen; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", key[i]);
    out += byte;
  }
  return out;
}

std::string keyOfText(const std::string &text) {
  unsigned char key[kNumericKeyLen];
  numericKeyFromText(text.data(), static_cast<int>(text.size()), key);
  return hex(key);
}

std::string keyOfDouble(double value) {
  unsigned char key[kNumericKeyLen];
  numericKeyFromDouble(value, key);
  return hex(key);
}

TEST(NumericKey, BytesOfKnownValues) {
  struct Case {
    const char *text;
    double value;
    const char *key;
  };
  const Case cases[] = {
      {"123.45", 123.45, "37 15 12 34 50 00 00 00 00 00 00 00"},
      {"   100", 100.0, "37 05 10 00 00 00 00 00 00 00 00 00"},
      {" -0.05", -0.05, "33 85 50 00 00 00 00 00 00 00 00 00"},
      {"  12.5", 12.5, "36 0D 12 50 00 00 00 00 00 00 00 00"},
      {"    -1", -1.0, "35 85 10 00 00 00 00 00 00 00 00 00"},
      {"     0", 0.0, "34 01 00 00 00 00 00 00 00 00 00 00"},
      {"   0.1", 0.1, "34 05 10 00 00 00 00 00 00 00 00 00"},
      {"  0.01", 0.01, "33 05 10 00 00 00 00 00 00 00 00 00"},
      {"     1", 1.0, "35 05 10 00 00 00 00 00 00 00 00 00"},
      {"    10", 10.0, "36 05 10 00 00 00 00 00 00 00 00 00"},
      {"-123456.789", -123456.789, "3A A5 12 34 56 78 90 00 00 00 00 00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.key, keyOfText(c.text));
    EXPECT_EQ(c.key, keyOfDouble(c.value));
  }
}

// No significant digit: the sign is cleared, and the key compares equal to
// that of 0 whatever its exponent byte.
TEST(NumericKey, ZeroInEverySpellingEqualsZero) {
  unsigned char zero[kNumericKeyLen];
  numericKeyFromText("0", 1, zero);
  for (const std::string text : {"   -0.00", "-0", "0.000", "+0", "", "   ", "-.0"}) {
    SCOPED_TRACE("'" + text + "'");
    unsigned char key[kNumericKeyLen];
    numericKeyFromText(text.data(), static_cast<int>(text.size()), key);
    EXPECT_EQ(0, key[1] & 0x80);
    EXPECT_EQ(1, key[1]);
    EXPECT_EQ(0, numericKeyCompare(key, zero));
  }
  unsigned char negativeZero[kNumericKeyLen];
  numericKeyFromDouble(-0.0, negativeZero);
  EXPECT_EQ(0, numericKeyCompare(negativeZero, zero));
}

// A value m / 10^scale, m of up to `digits` digits, with its text.
struct Decimal {
  __int128 units;  // the value in units of 10^-8
  std::string text;
};

__int128 power10(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

Decimal randomDecimal(std::mt19937_64 &rng, int digits) {
  std::uniform_int_distribution<int> digitCount(1, digits);
  std::uniform_int_distribution<int> scaleOf(0, 8);
  std::uniform_int_distribution<int> digit(0, 9);
  const int n = digitCount(rng);
  const int scale = std::min(scaleOf(rng), n);
  std::string mantissa;
  for (int i = 0; i < n; ++i) mantissa += static_cast<char>('0' + digit(rng));
  __int128 m = 0;
  for (char c : mantissa) m = m * 10 + (c - '0');
  const bool negative = rng() % 2 == 0;
  std::string text = mantissa.substr(0, n - scale);
  if (scale > 0) text += "." + mantissa.substr(n - scale);
  if (negative) text = "-" + text;
  // Blanks in front, as a numeric field holds them.
  text = std::string(rng() % 3, ' ') + text;
  return {(negative ? -m : m) * power10(8 - scale), text};
}

int sign(long long v) { return (v > 0) - (v < 0); }
int sign128(__int128 v) { return (v > 0) - (v < 0); }

TEST(NumericKey, KeysFromTextSortAsTheNumbersDo) {
  std::mt19937_64 rng(20261212);
  for (int i = 0; i < 200000; ++i) {
    const Decimal a = randomDecimal(rng, 20);
    const Decimal b = rng() % 8 == 0 ? a : randomDecimal(rng, 20);
    unsigned char ka[kNumericKeyLen], kb[kNumericKeyLen];
    numericKeyFromText(a.text.data(), static_cast<int>(a.text.size()), ka);
    numericKeyFromText(b.text.data(), static_cast<int>(b.text.size()), kb);
    ASSERT_EQ(sign128(a.units - b.units), sign(numericKeyCompare(ka, kb))) << "'" << a.text << "' vs '" << b.text << "'";
  }
}

TEST(NumericKey, KeysFromDoublesSortAsTheNumbersDoAndMatchTheirText) {
  std::mt19937_64 rng(835);
  for (int i = 0; i < 100000; ++i) {
    const Decimal a = randomDecimal(rng, 15);
    const Decimal b = randomDecimal(rng, 15);
    const double da = std::stod(a.text), db = std::stod(b.text);
    unsigned char ka[kNumericKeyLen], kb[kNumericKeyLen], ta[kNumericKeyLen];
    numericKeyFromDouble(da, ka);
    numericKeyFromDouble(db, kb);
    numericKeyFromText(a.text.data(), static_cast<int>(a.text.size()), ta);
    ASSERT_EQ(0, numericKeyCompare(ka, ta)) << a.text;
    ASSERT_EQ(sign128(a.units - b.units), sign(numericKeyCompare(ka, kb))) << a.text << " vs " << b.text;
  }
}

TEST(NumericKey, WholeNumbersGiveTheKeysOfTheirText) {
  // Whole numbers of up to 15 digits take a way of their own to the key;
  // their keys must be byte for byte those of their decimal text, and the
  // first numbers past that way must still be right.
  std::mt19937_64 rng(835);
  std::vector<long long> values = {1, -1, 9, 10, 100, 1000000, 999999999999999, -999999999999999, 1LL << 40,
                                   123456789012345, -100000000000000};
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 15);
    long long v = 0;
    for (int d = 0; d < digits; ++d) v = v * 10 + static_cast<long long>(rng() % 10);
    values.push_back(rng() % 2 == 0 ? v : -v);
  }
  for (long long v : values) {
    if (v == 0) continue;
    ASSERT_EQ(keyOfText(std::to_string(v)), keyOfDouble(static_cast<double>(v))) << v;
  }
  EXPECT_EQ(keyOfText("1000000000000000"), keyOfDouble(1e15));
  EXPECT_EQ(keyOfText("-1000000000000000"), keyOfDouble(-1e15));
  EXPECT_EQ(keyOfText("123456789012346"), keyOfDouble(123456789012345.5));  // rounded to 15 digits
  EXPECT_EQ(keyOfText("0.5"), keyOfDouble(0.5));
}

}  // namespace
}  // namespace tablekit::expr
