// The handlers of the logical constants and of the operators: .NOT., .OR.
// and .AND. over any number of operands, concatenation (plain, and the
// variant that squeezes the first text's trailing padding to the end),
// arithmetic on numbers and dates, the comparisons of every value type,
// and $ (is contained in).
#include <cmath>
#include <functional>

#include "expr/handlers.h"

namespace tablekit::expr::handler {
namespace {

using namespace eval;

// Two doubles in, one value out at the result position.
template <class Op>
void binaryDouble(Op op) {
  const double a = load<double>(operand(2, 0));
  const double b = load<double>(operand(2, 1));
  store<double>(result(), op(a, b));
  leave(2, result());
}

void binaryLogical(bool value) {
  storeLogical(result(), value);
  leave(2, result());
}

// Places the first operand (arg bytes) at the result position and the
// second (len - arg bytes) right after it. The layout pass already put them
// there; the moves only happen for operands it did not place.
char *joinOperands() {
  const int firstLen = step().arg;
  const char *second = operand(2, 1);
  char *r = inPlace(2, firstLen);
  if (second != r + firstLen) std::memmove(r + firstLen, second, static_cast<std::size_t>(step().len - firstLen));
  return r;
}

// Concatenation that moves the first text's trailing fill bytes to the end:
// the second operand is moved over them and they follow it.
void concatenateSqueeze(char fill) {
  char *r = joinOperands();
  const int firstLen = step().arg;
  const int len = step().len;
  int n = firstLen;
  while (n > 0 && r[n - 1] == fill) --n;
  if (n < firstLen) {
    std::memmove(r + n, r + firstLen, static_cast<std::size_t>(len - firstLen));
    std::memset(r + len - (firstLen - n), fill, static_cast<std::size_t>(firstLen - n));
  }
  leave(2, r);
}

// Comparisons. Texts compare their first arg bytes (the shorter length) as
// unsigned bytes; doubles by value for ordering; = and # compare the bytes
// of any value (so doubles by their 8 bytes).
int textOrder() { return std::memcmp(operand(2, 0), operand(2, 1), static_cast<std::size_t>(step().arg)); }

int sign(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Currency values: signed 64-bit counts of ten-thousandths.
int currencyOrder() { return sign(load<std::int64_t>(operand(2, 0)), load<std::int64_t>(operand(2, 1))); }

// Date-time values: two signed 32-bit halves, the first half decides first.
int dateTimeOrder() {
  const char *a = operand(2, 0);
  const char *b = operand(2, 1);
  const int first = sign(load<std::int32_t>(a), load<std::int32_t>(b));
  return first != 0 ? first : sign(load<std::int32_t>(a + 4), load<std::int32_t>(b + 4));
}

bool bytesEqual() { return textOrder() == 0; }

template <class Pred>
void compareDoubles() {
  binaryLogical(Pred{}(load<double>(operand(2, 0)), load<double>(operand(2, 1))));
}

// A text > or < whose compared prefixes are equal takes the answer the
// layout pass stored in recordRef from the operands' lengths.
bool tieResult() { return step().recordRef != nullptr; }

}  // namespace

void logicalTrue() {
  storeLogical(result(), true);
  leave(0, result());
}

void logicalFalse() {
  storeLogical(result(), false);
  leave(0, result());
}

void logicalNot() {
  storeLogical(result(), !logical(operand(1, 0)));
  leave(1, result());
}

// Every operand is looked at: there is nothing to skip at evaluation.
void logicalOr() {
  const int n = step().paramCount;
  bool any = false;
  for (int k = 0; k < n; ++k) any = logical(operand(n, k)) || any;
  storeLogical(result(), any);
  leave(n, result());
}

void logicalAnd() {
  const int n = step().paramCount;
  bool all = true;
  for (int k = 0; k < n; ++k) all = logical(operand(n, k)) && all;
  storeLogical(result(), all);
  leave(n, result());
}

void concatenate() { leave(2, joinOperands()); }
void concatenateSqueezeNul() { concatenateSqueeze('\0'); }
void concatenateSqueezeBlank() { concatenateSqueeze(' '); }

void add() { binaryDouble(std::plus<double>()); }
void addNumberDate() {
  binaryDouble([](double days, double date) { return date == 0.0 ? 0.0 : date + days; });
}
void addDateNumber() {
  binaryDouble([](double date, double days) { return date == 0.0 ? 0.0 : date + days; });
}
void subtract() { binaryDouble(std::minus<double>()); }
void subtractDates() {
  binaryDouble([](double a, double b) { return (a == 0.0 || b == 0.0) ? 0.0 : a - b; });
}
void subtractDateNumber() {
  binaryDouble([](double date, double days) { return date == 0.0 ? 0.0 : date - days; });
}

void notEqualBytes() { binaryLogical(!bytesEqual()); }
void notEqualCurrency() { binaryLogical(currencyOrder() != 0); }
void notEqualDateTime() { binaryLogical(dateTimeOrder() != 0); }

void greaterEqualChar() { binaryLogical(textOrder() >= 0); }
void greaterEqualDouble() { compareDoubles<std::greater_equal<double>>(); }
void greaterEqualCurrency() { binaryLogical(currencyOrder() >= 0); }
void greaterEqualDateTime() { binaryLogical(dateTimeOrder() >= 0); }

void lessEqualChar() { binaryLogical(textOrder() <= 0); }
void lessEqualDouble() { compareDoubles<std::less_equal<double>>(); }
void lessEqualCurrency() { binaryLogical(currencyOrder() <= 0); }
void lessEqualDateTime() { binaryLogical(dateTimeOrder() <= 0); }

void equalBytes() { binaryLogical(bytesEqual()); }
void equalCurrency() { binaryLogical(currencyOrder() == 0); }
void equalDateTime() { binaryLogical(dateTimeOrder() == 0); }

void greaterChar() {
  const int order = textOrder();
  binaryLogical(order == 0 ? tieResult() : order > 0);
}
void greaterDouble() { compareDoubles<std::greater<double>>(); }
void greaterCurrency() { binaryLogical(currencyOrder() > 0); }
void greaterDateTime() { binaryLogical(dateTimeOrder() > 0); }

void lessChar() {
  const int order = textOrder();
  binaryLogical(order == 0 ? tieResult() : order < 0);
}
void lessDouble() { compareDoubles<std::less<double>>(); }
void lessCurrency() { binaryLogical(currencyOrder() < 0); }
void lessDateTime() { binaryLogical(dateTimeOrder() < 0); }

void power() { binaryDouble([](double a, double b) { return std::pow(a, b); }); }
void multiply() { binaryDouble(std::multiplies<double>()); }
void divide() {
  binaryDouble([](double a, double b) { return b == 0.0 ? 0.0 : a / b; });
}

// The whole first text, blanks included, at some offset of the second.
void contained() {
  const int needleLen = operandLen(2, 0);
  const int hayLen = operandLen(2, 1);
  const char *needle = operand(2, 0);
  const char *hay = operand(2, 1);
  bool found = needleLen == 0;
  for (int at = 0; !found && at <= hayLen - needleLen; ++at)
    found = std::memcmp(hay + at, needle, static_cast<std::size_t>(needleLen)) == 0;
  binaryLogical(found);
}

}  // namespace tablekit::expr::handler
