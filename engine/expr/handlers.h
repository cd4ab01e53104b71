// The evaluation routines that the rows of the function table name, grouped
// by the unit that defines them, and the small helpers they share to reach
// their operands through the evaluation state. Private to the expression
// units: functions.cc builds the table from these, evaluation only calls
// through the table.
//
// Every handler runs inside an evaluation, under the evaluation lock, with
// state.step, state.top, state.work and state.constants set. It reads its n
// operands at state.top[-n] ... state.top[-1], writes its result at
// state.work + step.resultPos (or leaves a pointer into the record buffer),
// and leaves one pointer in place of its operands. Handlers never fail and
// never check types: the parser's layout pass settled types, lengths and
// positions, including the room for one byte after every value.
#pragma once

#include <cstdint>
#include <cstring>

#include "expr/expr_internal.h"

namespace tablekit::expr {

// Size of an expression's constants area.
constexpr int kConstantAreaSize = 512;

namespace eval {

inline E4ENTRY &step() { return *state.step; }

// Where the current step writes its result.
inline char *result() { return state.work + state.step->resultPos; }

// Operand k (0 the first) of a step of n parameters.
inline char *operand(int n, int k) { return state.top[k - n]; }

// Replaces the n operands of the current step by value (pushes it when the
// step has none).
inline void leave(int n, char *value) {
  if (n == 0) {
    *state.top++ = value;
    return;
  }
  state.top -= n - 1;
  state.top[-1] = value;
}

// The length of operand k (0 the first) of a step of n parameters: the len
// of the step that ends that operand's sub-expression. The last operand
// ends just before the current step; each earlier one just before the
// sub-expression of the operand after it.
inline int operandLen(int n, int k) {
  const E4ENTRY *s = state.step - 1;
  for (int j = n - 1; j > k; --j) s -= s->subtreeSize;
  return s->len;
}

// Values in the work buffer lie at any byte offset: always copied.
template <class T>
T load(const char *p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
template <class T>
void store(char *p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// Logical values are 4-byte integers, 1 or 0.
inline void storeLogical(char *p, bool value) { store<std::int32_t>(p, value ? 1 : 0); }
inline bool logical(const char *p) { return load<std::int32_t>(p) != 0; }

// A double truncated towards zero to a long; 0 for a value no long holds
// (NaN, infinities, beyond the range), where a plain conversion would be
// undefined.
long truncated(double value);

// Moves the first `bytes` bytes of the first of n operands to the result
// position unless they are there already; returns the result position.
inline char *inPlace(int n, int bytes) {
  char *r = result();
  const char *src = operand(n, 0);
  if (src != r && bytes > 0) std::memmove(r, src, static_cast<std::size_t>(bytes));
  return r;
}

}  // namespace eval

namespace handler {

// Field reads and constants (field_handlers.cc).
void fieldByReference();
void fieldCopy();
void logicalField();
void dateFieldAsDouble();
void numericFieldAsDouble();
void integerFieldAsDouble();
void currencyFieldAsDouble();
void memoField();
void numericConstant();
void stringConstant();

// Logical constants and operators (operator_handlers.cc).
void logicalTrue();
void logicalFalse();
void logicalNot();
void logicalOr();
void logicalAnd();
void concatenate();
void concatenateSqueezeNul();
void concatenateSqueezeBlank();
void add();
void addNumberDate();
void addDateNumber();
void subtract();
void subtractDates();
void subtractDateNumber();
void notEqualBytes();
void notEqualCurrency();
void notEqualDateTime();
void greaterEqualChar();
void greaterEqualDouble();
void greaterEqualCurrency();
void greaterEqualDateTime();
void lessEqualChar();
void lessEqualDouble();
void lessEqualCurrency();
void lessEqualDateTime();
void equalBytes();
void equalCurrency();
void equalDateTime();
void greaterChar();
void greaterDouble();
void greaterCurrency();
void greaterDateTime();
void lessChar();
void lessDouble();
void lessCurrency();
void lessDateTime();
void power();
void multiply();
void divide();
void contained();

// Text functions (text_handlers.cc).
void chr();
void str();
void strWide();
void strZero();
void substr();
void left();
void upper();
void trim();
void ltrim();
void alltrim();
void padl();
void padr();
void iif();
void val();
void ascendBytes();
void ascendNumericText();
void ascendDayNumber();
void ascendLogical();
void descendBytes();
void descendNumericText();
void descendDayNumber();
void descendLogical();

// Dates, the record and the report rows (date_handlers.cc).
void time();
void dtosText();
void dtosDayNumber();
void dtocText();
void dtocDayNumber();
void stod();
void ctod();
void date();
void dayText();
void dayDayNumber();
void monthText();
void monthDayNumber();
void yearText();
void yearDayNumber();
void del();
void deleted();
void recCount();
void recNo();
void zeroOfStepType();

}  // namespace handler
}  // namespace tablekit::expr
