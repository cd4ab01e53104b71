// The function table: one read-only row per field read, constant, operator
// and function, each type variant in a row of its own, ended by a row with
// code -1. The parser finds names in it (e4lookup) over fixed row ranges,
// tries the variants of one code in row order, and copies the chosen row's
// handler into each step; evaluation calls the handlers. Row order is part
// of the contract: expr_internal.h names the rows the other units use.
//
//   rows     content                                looked up by
//   0-23     field reads, chosen by field type      (never by name)
//   24, 25   numeric and string constant            the constant parses
//   26-30    .TRUE. .T. .FALSE. .F. .NOT.           a value starting with '.'
//   31-83    operators of two (or more) operands    e4lookup with len -1
//   84-157   functions                              e4lookup with the name's length
//   158      the end (code -1)
#include <cstring>

#include "expr/handlers.h"

namespace tablekit::expr {
namespace {

constexpr unsigned char nameLength(const char *name) {
  unsigned char n = 0;
  while (name != nullptr && name[n] != '\0') ++n;
  return n;
}

// One row. types holds up to three parameter type codes.
constexpr E4FUNC fn(E4HANDLER handler, const char *name, short code, unsigned char priority, char returnType,
                    signed char paramCount, const char *types) {
  E4FUNC row{};
  row.handler = handler;
  row.name = name;
  row.code = code;
  row.nameLen = nameLength(name);
  row.priority = priority;
  row.returnType = returnType;
  row.paramCount = paramCount;
  for (int i = 0; i < 3 && types[i] != '\0'; ++i) row.paramTypes[i] = types[i];
  return row;
}

// A field read or a value: no name, no parameters, priority 0.
constexpr E4FUNC value(E4HANDLER handler, short code, char returnType) {
  return fn(handler, nullptr, code, 0, returnType, 0, "");
}

// A function (priority 0).
constexpr E4FUNC func(E4HANDLER handler, const char *name, short code, char returnType, signed char paramCount,
                      const char *types) {
  return fn(handler, name, code, 0, returnType, paramCount, types);
}

// The ASCEND and DESCEND handler for a parameter type.
constexpr E4HANDLER ascendFor(char type) {
  return type == 'N' ? handler::ascendNumericText
         : type == 'd' ? handler::ascendDayNumber
         : type == 'L' ? handler::ascendLogical
                       : handler::ascendBytes;
}
constexpr E4HANDLER descendFor(char type) {
  return type == 'N' ? handler::descendNumericText
         : type == 'd' ? handler::descendDayNumber
         : type == 'L' ? handler::descendLogical
                       : handler::descendBytes;
}

constexpr E4FUNC descend(const char *name, const char *type) {
  return func(descendFor(type[0]), name, 420, 'C', 1, type);
}
constexpr E4FUNC ascend(const char *name, const char *type) {
  return func(ascendFor(type[0]), name, 430, 'C', 1, type);
}

}  // namespace

using namespace handler;

constexpr E4FUNC kFunctions[row::kRows + 1] = {
    // 0-23: field reads.
    value(fieldByReference, 0, 'C'),
    value(fieldByReference, 0, 'W'),
    value(fieldCopy, 0, 'O'),
    value(fieldCopy, 1, 'C'),
    value(fieldCopy, 2, 'W'),
    value(logicalField, 3, 'L'),
    value(dateFieldAsDouble, 4, 'd'),
    value(fieldByReference, 5, 'D'),
    value(numericFieldAsDouble, 6, 'n'),
    value(fieldByReference, 7, 'N'),
    value(fieldByReference, 440, 'Y'),
    value(fieldByReference, 441, 'n'),
    value(fieldByReference, 442, 'I'),
    value(fieldByReference, 443, 'P'),
    value(fieldByReference, 444, 'Q'),
    value(fieldByReference, 445, 'R'),
    value(fieldByReference, 446, 'T'),
    value(integerFieldAsDouble, 447, 'n'),
    value(currencyFieldAsDouble, 448, 'n'),
    value(fieldByReference, 449, '1'),
    value(fieldByReference, 450, '2'),
    value(fieldByReference, 451, '3'),
    value(fieldByReference, 452, '4'),
    value(memoField, 7, 'C'),
    // 24, 25: constants.
    value(numericConstant, 8, 'n'),
    value(stringConstant, 9, 'C'),
    // 26-30: logical constants and .NOT.
    fn(logicalTrue, ".TRUE.", 14, 0, 'L', 0, ""),
    fn(logicalTrue, ".T.", 14, 0, 'L', 0, ""),
    fn(logicalFalse, ".FALSE.", 16, 0, 'L', 0, ""),
    fn(logicalFalse, ".F.", 16, 0, 'L', 0, ""),
    fn(logicalNot, ".NOT.", 18, 5, 'L', 1, "L"),
    // 31-43: .OR., .AND., + and -.
    fn(logicalOr, ".OR.", 20, 3, 'L', -1, "L"),
    fn(logicalAnd, ".AND.", 22, 4, 'L', -1, "L"),
    fn(concatenate, "+", 25, 7, 'C', 2, "CC"),
    fn(concatenate, nullptr, 25, 7, 'W', 2, "WW"),
    fn(concatenate, nullptr, 25, 7, 'O', 2, "OO"),
    fn(concatenateSqueezeNul, nullptr, 25, 7, 'C', 2, "CC"),
    fn(add, nullptr, 25, 7, 'n', 2, "nn"),
    fn(addNumberDate, nullptr, 25, 7, 'd', 2, "nd"),
    fn(addDateNumber, nullptr, 25, 7, 'd', 2, "dn"),
    fn(concatenateSqueezeBlank, "-", 30, 7, 'C', 2, "CC"),
    fn(subtract, nullptr, 30, 7, 'n', 2, "nn"),
    fn(subtractDates, nullptr, 30, 7, 'n', 2, "dd"),
    fn(subtractDateNumber, nullptr, 30, 7, 'd', 2, "dn"),
    // 44-50: # and <>.
    fn(notEqualBytes, "#", 50, 6, 'L', 2, "CC"),
    fn(notEqualBytes, "<>", 50, 6, 'L', 2, "CC"),
    fn(notEqualBytes, nullptr, 50, 6, 'L', 2, "nn"),
    fn(notEqualBytes, nullptr, 50, 6, 'L', 2, "dd"),
    fn(notEqualBytes, nullptr, 50, 6, 'L', 2, "LL"),
    fn(notEqualCurrency, nullptr, 50, 6, 'L', 2, "YY"),
    fn(notEqualDateTime, nullptr, 50, 6, 'L', 2, "TT"),
    // 51-56: >= and =>.
    fn(greaterEqualChar, ">=", 60, 6, 'L', 2, "CC"),
    fn(greaterEqualChar, "=>", 60, 6, 'L', 2, "CC"),
    fn(greaterEqualDouble, nullptr, 60, 6, 'L', 2, "nn"),
    fn(greaterEqualDouble, nullptr, 60, 6, 'L', 2, "dd"),
    fn(greaterEqualCurrency, nullptr, 60, 6, 'L', 2, "YY"),
    fn(greaterEqualDateTime, nullptr, 60, 6, 'L', 2, "TT"),
    // 57-62: <= and =<.
    fn(lessEqualChar, "<=", 70, 6, 'L', 2, "CC"),
    fn(lessEqualChar, "=<", 70, 6, 'L', 2, "CC"),
    fn(lessEqualDouble, nullptr, 70, 6, 'L', 2, "nn"),
    fn(lessEqualDouble, nullptr, 70, 6, 'L', 2, "dd"),
    fn(lessEqualCurrency, nullptr, 70, 6, 'L', 2, "YY"),
    fn(lessEqualDateTime, nullptr, 70, 6, 'L', 2, "TT"),
    // 63-68: =.
    fn(equalBytes, "=", 40, 6, 'L', 2, "CC"),
    fn(equalBytes, nullptr, 40, 6, 'L', 2, "LL"),
    fn(equalBytes, nullptr, 40, 6, 'L', 2, "nn"),
    fn(equalBytes, nullptr, 40, 6, 'L', 2, "dd"),
    fn(equalCurrency, nullptr, 40, 6, 'L', 2, "YY"),
    fn(equalDateTime, nullptr, 40, 6, 'L', 2, "TT"),
    // 69-73: >.
    fn(greaterChar, ">", 80, 6, 'L', 2, "CC"),
    fn(greaterDouble, nullptr, 80, 6, 'L', 2, "nn"),
    fn(greaterDouble, nullptr, 80, 6, 'L', 2, "dd"),
    fn(greaterCurrency, nullptr, 80, 6, 'L', 2, "YY"),
    fn(greaterDateTime, nullptr, 80, 6, 'L', 2, "TT"),
    // 74-78: <.
    fn(lessChar, "<", 90, 6, 'L', 2, "CC"),
    fn(lessDouble, nullptr, 90, 6, 'L', 2, "nn"),
    fn(lessDouble, nullptr, 90, 6, 'L', 2, "dd"),
    fn(lessCurrency, nullptr, 90, 6, 'L', 2, "YY"),
    fn(lessDateTime, nullptr, 90, 6, 'L', 2, "TT"),
    // 79-83: ^ ** * / $.
    fn(power, "^", 100, 9, 'n', 2, "nn"),
    fn(power, "**", 100, 9, 'n', 2, "nn"),
    fn(multiply, "*", 102, 8, 'n', 2, "nn"),
    fn(divide, "/", 105, 8, 'n', 2, "nn"),
    fn(contained, "$", 110, 6, 'L', 2, "CC"),
    // 84-122: functions.
    func(chr, "CHR", 120, 'C', 1, "n"),
    func(del, "DEL", 130, 'C', 0, ""),
    func(str, "STR", 140, 'C', 1, "n"),
    func(strWide, nullptr, 140, 'C', 1, "W"),
    func(strZero, "STRZERO", 145, 'C', 1, "n"),
    func(substr, "SUBSTR", 150, 'C', 1, "C"),
    func(time, "TIME", 160, 'C', 0, ""),
    func(upper, "UPPER", 170, 'C', 1, "C"),
    func(dtosText, "DTOS", 180, 'C', 1, "D"),
    func(dtosDayNumber, nullptr, 180, 'C', 1, "d"),
    func(dtocText, "DTOC", 200, 'C', 1, "D"),
    func(dtocDayNumber, nullptr, 200, 'C', 1, "d"),
    func(trim, "TRIM", 220, 'C', 1, "C"),
    func(ltrim, "LTRIM", 230, 'C', 1, "C"),
    func(alltrim, "ALLTRIM", 235, 'C', 1, "C"),
    func(left, "LEFT", 240, 'C', 1, "C"),
    func(substr, "RIGHT", 245, 'C', 1, "C"),
    func(padl, "PADL", 246, 'C', 1, "C"),
    func(padr, "PADR", 247, 'C', 1, "C"),
    func(iif, "IIF", 250, 'C', 3, "LCC"),
    func(iif, nullptr, 250, 'n', 3, "Lnn"),
    func(iif, nullptr, 250, 'd', 3, "Ldd"),
    func(iif, nullptr, 250, 'L', 3, "LLL"),
    func(stod, "STOD", 260, 'd', 1, "C"),
    func(ctod, "CTOD", 270, 'd', 1, "C"),
    func(date, "DATE", 280, 'd', 0, ""),
    func(dayText, "DAY", 290, 'n', 1, "D"),
    func(dayDayNumber, nullptr, 290, 'n', 1, "d"),
    func(monthText, "MONTH", 310, 'n', 1, "D"),
    func(monthDayNumber, nullptr, 310, 'n', 1, "d"),
    func(yearText, "YEAR", 340, 'n', 1, "D"),
    func(yearDayNumber, nullptr, 340, 'n', 1, "d"),
    func(deleted, "DELETED", 350, 'L', 0, ""),
    func(recCount, "RECCOUNT", 360, 'n', 0, ""),
    func(recNo, "RECNO", 370, 'n', 0, ""),
    func(val, "VAL", 380, 'n', 1, "C"),
    // Named calculations take the type of their expression (set by the
    // layout pass); totals and page numbers are numbers.
    func(zeroOfStepType, nullptr, 390, 'C', 0, ""),
    func(zeroOfStepType, nullptr, 400, 'n', 0, ""),
    func(zeroOfStepType, "PAGENO", 410, 'n', 0, ""),
    // 123-139: DESCEND.
    descend("DESCEND", "C"),
    descend(nullptr, "N"),
    descend(nullptr, "d"),
    descend(nullptr, "L"),
    descend(nullptr, "T"),
    descend(nullptr, "I"),
    descend(nullptr, "Y"),
    descend(nullptr, "W"),
    descend(nullptr, "O"),
    descend(nullptr, "n"),
    descend(nullptr, "1"),
    descend(nullptr, "P"),
    descend(nullptr, "R"),
    descend(nullptr, "Q"),
    descend(nullptr, "2"),
    descend(nullptr, "3"),
    descend(nullptr, "4"),
    // 140-157: ASCEND.
    ascend("ASCEND", "C"),
    ascend(nullptr, "W"),
    ascend(nullptr, "O"),
    ascend(nullptr, "N"),
    ascend(nullptr, "D"),
    ascend(nullptr, "d"),
    ascend(nullptr, "L"),
    ascend(nullptr, "I"),
    ascend(nullptr, "T"),
    ascend(nullptr, "Y"),
    ascend(nullptr, "n"),
    ascend(nullptr, "P"),
    ascend(nullptr, "R"),
    ascend(nullptr, "Q"),
    ascend(nullptr, "1"),
    ascend(nullptr, "2"),
    ascend(nullptr, "3"),
    ascend(nullptr, "4"),
    // The end.
    fn(nullptr, nullptr, -1, 0, '\0', 0, ""),
};

namespace {

// The rows other units name are where they say.
constexpr bool at(int row, short code, const char *name) {
  const E4FUNC &f = kFunctions[row];
  if (f.code != code) return false;
  if ((f.name == nullptr) != (name == nullptr)) return false;
  for (int i = 0; name != nullptr && (name[i] != '\0' || f.name[i] != '\0'); ++i)
    if (name[i] != f.name[i]) return false;
  return true;
}
static_assert(at(row::kMemoField, 7, nullptr) && at(row::kNumericConstant, 8, nullptr) &&
              at(row::kStringConstant, 9, nullptr));
static_assert(at(row::kTrue, 14, ".TRUE.") && at(row::kFalseShort, 16, ".F.") && at(row::kNot, 18, ".NOT."));
static_assert(at(row::kOr, 20, ".OR.") && at(row::kAnd, 22, ".AND.") && at(row::kPlusChar, 25, "+") &&
              at(row::kPlusCharPadded, 25, nullptr) && at(row::kMinusChar, 30, "-"));
static_assert(at(row::kNotEqualFirst, 50, "#") && at(row::kGreaterEqualFirst, 60, ">=") &&
              at(row::kLessEqualFirst, 70, "<=") && at(row::kEqualFirst, 40, "=") &&
              at(row::kGreaterChar, 80, ">") && at(row::kLessChar, 90, "<") && at(row::kContained, 110, "$"));
static_assert(at(row::kChr, 120, "CHR") && at(row::kStrWide, 140, nullptr) && at(row::kUpper, 170, "UPPER") &&
              at(row::kPadr, 247, "PADR") && at(row::kIifFirst, 250, "IIF") && at(row::kDate, 280, "DATE"));
static_assert(at(row::kDayFirst, 290, "DAY") && at(row::kMonthFirst, 310, "MONTH") &&
              at(row::kYearFirst, 340, "YEAR") && at(row::kVal, 380, "VAL") && at(row::kPageNo, 410, "PAGENO"));
static_assert(at(row::kDescendFirst, 420, "DESCEND") && at(row::kDescendLast, 420, nullptr) &&
              at(row::kAscendFirst, 430, "ASCEND") && at(row::kAscendLast, 430, nullptr));
static_assert(at(row::kRows, -1, nullptr) && kFunctions[row::kRows].handler == nullptr);

}  // namespace
}  // namespace tablekit::expr

using namespace tablekit::expr;

extern "C" {

// The text is cut to 8 characters and upper-cased (ASCII letters only);
// a row matches when its name starts with the text's first character, its
// name length is len (or len is negative: the first row whose name begins
// the text wins), and its first nameLen characters are the text's.
TK_EXPORT int e4lookup(const char *text, int len, int first, int last) {
  if (text == nullptr || first < 0) return -1;
  constexpr int kCut = 8;
  char name[kCut + 1] = {};
  const int limit = len < 0 ? kCut : (len < kCut ? len : kCut);
  for (int i = 0; i < limit && text[i] != '\0'; ++i)
    name[i] = (text[i] >= 'a' && text[i] <= 'z') ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
  for (int i = first; i <= last && i <= row::kRows; ++i) {
    const E4FUNC &f = kFunctions[i];
    if (f.code < 0) break;
    if (f.name == nullptr || f.name[0] != name[0]) continue;
    if (len >= 0 && len != f.nameLen) continue;
    if (std::strncmp(name, f.name, f.nameLen) == 0) return i;
  }
  return -1;
}

// The table is read-only whatever the pointer type says.
TK_EXPORT E4FUNC *e4functions(void) { return const_cast<E4FUNC *>(kFunctions); }

TK_EXPORT void expr4functions(E4FUNC **out) {
  if (out != nullptr) *out = e4functions();
}

}  // extern "C"
