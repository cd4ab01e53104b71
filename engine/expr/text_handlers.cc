// The handlers of the text functions: CHR, STR (of numbers and of wide
// text), STRZERO, SUBSTR, LEFT, RIGHT, UPPER, the TRIMs, PADL, PADR, IIF,
// VAL, and the ASCEND and DESCEND conversions that make a value's bytes
// sort as the value does. The in-place functions find their first operand
// at their own result position (the layout pass put it there) and work on
// it where it lies.
#include <algorithm>
#include <cmath>

#include "expr/handlers.h"

namespace tablekit::expr::handler {
namespace {

using namespace eval;

constexpr bool isFill(char c) { return c == ' ' || c == '\0'; }

// ASCII letters only: bytes above 0x7F are no letters here, whatever the
// process's locale says.
constexpr char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// STRZERO: the number of characters before the decimal point of x's text,
// its sign included (0 digits for |x| < 1).
int integerChars(double x) {
  int count = x < 0 ? 1 : 0;
  for (double a = std::fabs(x); a >= 1.0; a /= 10.0) ++count;
  return count;
}

// The ASCEND conversion of the current step's first operand into the
// result position (step.len bytes), by the operand's type.
char *ascendInto(char type) {
  const char *src = operand(1, 0);
  char *r = result();
  const int len = step().len;
  switch (type) {
    case 'L':
      r[0] = logical(src) ? '1' : '0';
      break;
    case 'd':
      date4assignLow(r, truncated(load<double>(src)), 0);
      break;
    case 'N': {
      // Leading blanks and the minus sign become 0; a negative number's
      // bytes are mirrored so that it sorts below every positive one, and
      // larger magnitudes below smaller ones.
      inPlace(1, len);
      bool negative = false;
      for (int i = 0; i < len && (r[i] == ' ' || r[i] == '-'); ++i) {
        negative = negative || r[i] == '-';
        r[i] = '0';
      }
      if (negative) {
        for (int i = 0; i < len; ++i) r[i] = static_cast<char>(92 - static_cast<unsigned char>(r[i]));
      }
      break;
    }
    default:
      inPlace(1, len);
      break;
  }
  return r;
}

void ascend(char type) { leave(1, ascendInto(type)); }

void descend(char type) {
  char *r = ascendInto(type);
  for (int i = 0; i < step().len; ++i) r[i] = static_cast<char>(~static_cast<unsigned char>(r[i]));
  leave(1, r);
}

// Moves len bytes from offset `start` of the operand to the result.
void extract(int start) {
  const char *src = operand(1, 0) + start;
  char *r = result();
  if (src != r) std::memmove(r, src, static_cast<std::size_t>(step().len));
  leave(1, r);
}

void trimTrailing(char *r, int len) { c4trimN(r, len + 1); }

void trimLeading(char *r, int len) {
  int skip = 0;
  while (skip < len && isFill(r[skip])) ++skip;
  std::memmove(r, r + skip, static_cast<std::size_t>(len - skip));
  std::memset(r + len - skip, 0, static_cast<std::size_t>(skip));
}

}  // namespace

void chr() {
  const long code = truncated(load<double>(operand(1, 0)));
  result()[0] = static_cast<char>(static_cast<unsigned long>(code) & 0xFF);
  leave(1, result());
}

void str() {
  const double value = load<double>(operand(1, 0));
  (void)c4dtoa45(value, result(), step().len, step().arg);
  leave(1, result());
}

// Wide text (16-bit little-endian units) to single bytes: ASCII units as
// they are, every other unit as '?'; blanks up to the step's length. Each
// byte is written at or before the unit it comes from, so the conversion
// may run where the operand lies.
void strWide() {
  const char *src = operand(1, 0);
  char *r = result();
  const int len = step().len;
  const int units = std::min(operandLen(1, 0) / 2, len);
  for (int i = 0; i < units; ++i) {
    const unsigned unit = static_cast<unsigned char>(src[2 * i]) | (static_cast<unsigned char>(src[2 * i + 1]) << 8);
    r[i] = unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  std::memset(r + units, ' ', static_cast<std::size_t>(len - units));
  leave(1, r);
}

// STRZERO: with c the characters before the point, sign included, the
// result is asterisks when they do not fit, otherwise the text with all the
// decimals that fit (the point takes one). Zeros at the end of the fraction
// (and the point, when the fraction is all zeros) are dropped by moving the
// text right and filling the front with zeros; a text without them gets its
// leading blanks as zeros.
void strZero() {
  const double x = load<double>(operand(1, 0));
  char *r = result();
  const int len = step().len;
  const int c = std::isfinite(x) ? integerChars(x) : len + 1;
  if (len < c) {
    std::memset(r, '*', static_cast<std::size_t>(len));
    leave(1, r);
    return;
  }
  int decimals = len - c;
  if (decimals > 0) --decimals;
  (void)c4dtoa45(x, r, len, decimals);

  int count = 0;
  bool pointMet = false;
  bool trailingZeros = true;
  for (int i = len - 1; i >= 0; --i) {
    if (r[i] == '.') {
      pointMet = true;
      if (trailingZeros) ++count;
      break;
    }
    if (r[i] == '0' && trailingZeros) {
      ++count;
    } else {
      trailingZeros = false;
    }
  }
  if (pointMet && count > 0) {
    std::memmove(r + count, r, static_cast<std::size_t>(len - count));
    std::memset(r, '0', static_cast<std::size_t>(count));
  } else {
    for (int i = 0; i < len && r[i] == ' '; ++i) r[i] = '0';
  }
  leave(1, r);
}

// SUBSTR and RIGHT (the parser computed RIGHT's start).
void substr() { extract(step().arg); }
void left() { extract(0); }

// A NUL is written after the value, and the value is upper-cased up to its
// first NUL.
void upper() {
  const int len = step().len;
  char *r = inPlace(1, len);
  r[len] = '\0';
  for (int i = 0; i < len && r[i] != '\0'; ++i) r[i] = upperAscii(r[i]);
  leave(1, r);
}

// Trailing blanks and NULs become NULs, and so does the byte after the value.
void trim() {
  const int len = step().len;
  trimTrailing(inPlace(1, len), len);
  leave(1, result());
}

// Leading blanks and NULs go; the rest moves to the front, NULs fill up.
void ltrim() {
  const int len = step().len;
  trimLeading(inPlace(1, len), len);
  leave(1, result());
}

void alltrim() {
  const int len = step().len;
  char *r = inPlace(1, len);
  trimLeading(r, len);
  trimTrailing(r, len);
  leave(1, r);
}

// The argument fills the first len - arg bytes; its NULs at the end count
// as padding too. The content moves right by the padding, blanks in front.
void padl() {
  const int len = step().len;
  int pad = step().arg;
  int content = len - pad;
  char *r = inPlace(1, content);
  while (content > 0 && r[content - 1] == '\0') {
    --content;
    ++pad;
  }
  std::memmove(r + pad, r, static_cast<std::size_t>(content));
  std::memset(r, ' ', static_cast<std::size_t>(pad));
  leave(1, r);
}

// The last arg bytes become blanks, and so do the NULs at the end of the
// content before them.
void padr() {
  const int len = step().len;
  const int content = len - step().arg;
  char *r = inPlace(1, content);
  std::memset(r + content, ' ', static_cast<std::size_t>(len - content));
  for (int i = content - 1; i >= 0 && r[i] == '\0'; --i) r[i] = ' ';
  leave(1, r);
}

void iif() {
  const char *chosen = logical(operand(3, 0)) ? operand(3, 1) : operand(3, 2);
  char *r = result();
  if (chosen != r) std::memmove(r, chosen, static_cast<std::size_t>(step().len));
  leave(3, r);
}

void val() {
  store<double>(result(), c4atod(operand(1, 0), operandLen(1, 0)));
  leave(1, result());
}

void ascendBytes() { ascend('C'); }
void ascendNumericText() { ascend('N'); }
void ascendDayNumber() { ascend('d'); }
void ascendLogical() { ascend('L'); }
void descendBytes() { descend('C'); }
void descendNumericText() { descend('N'); }
void descendDayNumber() { descend('d'); }
void descendLogical() { descend('L'); }

}  // namespace tablekit::expr::handler
