// What the units of the expression subsystem share: the rows of the function
// table that the parser and the layout pass name, the process-wide evaluation
// state that the handlers work on, the evaluation lock, and the numeric key
// forms. Internal: the index layer uses the numeric key forms (its key
// compare and search keys, the sort's compare of numeric keys); the rest of
// the engine uses the operations of tablekit.h.
//
// Evaluation stack convention. The stack is an array of pointers; state.top
// is the next free slot. A step with n parameters finds its operands at
// top[-n] ... top[-1] (the last parameter topmost), writes its result
// (normally at state.work + step->resultPos) and leaves exactly one pointer
// in place of its operands: top[-n] = result, top = top - n + 1. A step
// without parameters pushes one pointer: *top++ = result.
#pragma once

#include <mutex>

#include "tablekit.h"

namespace tablekit::expr {

// ---------------------------------------------------------------------------
// Rows of the function table (functions.cc), numbered from 0.

namespace row {
// Field reads, chosen by field type.
constexpr int kCharField = 0;        // C by reference
constexpr int kWideField = 1;        // W by reference
constexpr int kOField = 2;           // O copied
constexpr int kCharFieldCopy = 3;    // C copied into the work buffer
constexpr int kWideFieldCopy = 4;    // W copied into the work buffer
constexpr int kLogicalField = 5;     // L
constexpr int kDateFieldAsDouble = 6;  // D field where d is required
constexpr int kDateField = 7;        // D by reference
constexpr int kNumericFieldAsDouble = 8;  // N/F field where n is required
constexpr int kNumericField = 9;     // N and F by reference
constexpr int kCurrencyField = 10;   // Y
constexpr int kDoubleField = 11;     // n by reference (no field type selects it)
constexpr int kIntegerField = 12;    // I
constexpr int kPField = 13, kQField = 14, kRField = 15;
constexpr int kDateTimeField = 16;   // T
constexpr int kIntegerFieldAsDouble = 17;  // I where n is required
constexpr int kCurrencyFieldAsDouble = 18;  // Y where n is required
constexpr int kType1Field = 19, kType2Field = 20, kType3Field = 21, kType4Field = 22;
constexpr int kMemoField = 23;       // B and M
// Constants.
constexpr int kNumericConstant = 24;
constexpr int kStringConstant = 25;
// Logical constants and .NOT.
constexpr int kTrue = 26, kTrueShort = 27, kFalse = 28, kFalseShort = 29, kNot = 30;
// Operators of two operands.
constexpr int kFirstOperator = 31;   // .OR.
constexpr int kOr = 31;
constexpr int kAnd = 32;
constexpr int kPlusChar = 33, kPlusWide = 34, kPlusO = 35, kPlusCharPadded = 36;
constexpr int kPlusNumber = 37, kPlusNumberDate = 38, kPlusDateNumber = 39;
constexpr int kMinusChar = 40, kMinusNumber = 41, kMinusDates = 42, kMinusDateNumber = 43;
constexpr int kNotEqualFirst = 44;   // # and <> : 44-50
constexpr int kGreaterEqualFirst = 51;  // >= and => : 51-56
constexpr int kLessEqualFirst = 57;  // <= and =< : 57-62
constexpr int kEqualFirst = 63;      // = : 63-68
constexpr int kGreaterChar = 69;     // > : 69-73, the C variant first
constexpr int kLessChar = 74;        // < : 74-78, the C variant first
constexpr int kPower = 79, kPowerStars = 80, kTimes = 81, kDivide = 82, kContained = 83;
constexpr int kLastOperator = 83;
// Functions.
constexpr int kFirstFunction = 84;
constexpr int kChr = 84, kDel = 85, kStr = 86, kStrWide = 87, kStrZero = 88, kSubstr = 89, kTime = 90,
              kUpper = 91, kDtosChar = 92, kDtosDouble = 93, kDtocChar = 94, kDtocDouble = 95, kTrim = 96,
              kLtrim = 97, kAlltrim = 98, kLeft = 99, kRight = 100, kPadl = 101, kPadr = 102;
constexpr int kIifFirst = 103;       // IIF: 103-106 (C, n, d, L)
constexpr int kStod = 107, kCtod = 108, kDate = 109;
constexpr int kDayFirst = 110, kMonthFirst = 112, kYearFirst = 114;
constexpr int kDeleted = 116, kRecCount = 117, kRecNo = 118, kVal = 119, kCalculation = 120, kTotal = 121,
              kPageNo = 122;
constexpr int kDescendFirst = 123, kDescendLast = 139;
constexpr int kAscendFirst = 140, kAscendLast = 157;
constexpr int kRows = 158;           // the terminating row (code -1) follows
}  // namespace row

// The function table itself (158 rows and the terminating row).
extern const E4FUNC kFunctions[row::kRows + 1];

// ---------------------------------------------------------------------------
// Evaluation (evaluate.cc).

// The evaluation stack holds at most this many pending values.
constexpr int kStackSlots = 20;

// The process-wide evaluation state; valid only while the evaluation lock is
// held, all null outside an evaluation.
struct EvalState {
  EXPR4 *expr = nullptr;          // the expression being evaluated
  E4ENTRY *step = nullptr;        // the step whose handler runs
  char **top = nullptr;           // the next free slot of the stack
  char *work = nullptr;           // expr->workBuf
  const char *constants = nullptr;  // expr->constantArea
};
extern EvalState state;

// The one re-entrant evaluation lock of the process.
std::recursive_mutex &evaluationLock();

// The record a field step reads: the record-buffer pointer that the step's
// recordRef holds the address of.
inline char *recordOf(const E4ENTRY &step) { return *static_cast<char **>(step.recordRef); }

// ---------------------------------------------------------------------------
// Numeric keys (keys.cc): 12 bytes, exponent, sign and digit count, up to 20
// decimal digits.

constexpr int kNumericKeyLen = 12;

// The key of a decimal text of len characters.
void numericKeyFromText(const char *text, int len, unsigned char key[kNumericKeyLen]);
// The key of a double: its 15 significant digits, as a text, then as above.
void numericKeyFromDouble(double value, unsigned char key[kNumericKeyLen]);
// Compares two numeric keys as the numbers they stand for: <0, 0, >0.
int numericKeyCompare(const unsigned char *a, const unsigned char *b);

}  // namespace tablekit::expr
