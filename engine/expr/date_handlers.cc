// The handlers of the date functions (TIME, DTOS, DTOC, STOD, CTOD, DATE,
// DAY, MONTH, YEAR), of the functions that read the current record and its
// table (DEL, DELETED, RECCOUNT, RECNO), and of the named-calculation,
// report-total and PAGENO rows, whose values belong to report code that
// this engine does not hold: they give the zero value of their type.
#include <algorithm>

#include "data/data_layer.h"
#include "expr/handlers.h"

namespace tablekit::expr::handler {
namespace {

using namespace eval;

constexpr int kDateLen = 8;

// Room for a date picture (the context keeps at most 19 characters) or the
// part of a value that a picture reads.
constexpr int kPictureRoom = 64;

// The date picture the parser stored in the constants area at the step's
// arg, copied (the date routines upper-case their picture in place, and the
// constants are not theirs to change). Returns its length.
int pictureCopy(char (&picture)[kPictureRoom]) {
  const int at = step().arg;
  const int room = std::clamp(kConstantAreaSize - at, 0, kPictureRoom - 1);
  const char *source = state.constants + at;
  int len = 0;
  while (len < room && source[len] != '\0') ++len;
  std::memcpy(picture, source, static_cast<std::size_t>(len));
  picture[len] = '\0';
  return len;
}

// The CCYYMMDD text of a day number (blanks for the blank date).
void dateText(double dayNumber, char *date) { date4assignLow(date, truncated(dayNumber), 0); }

// Formats an 8-character date by the step's picture into the result: the
// picture's length in bytes, blanks beyond what the picture gives.
void formatDate(const char *date) {
  char picture[kPictureRoom];
  const int pictureLen = pictureCopy(picture);
  char formatted[kPictureRoom];
  date4format(date, formatted, picture);
  const int len = step().len;
  const int n = std::min(pictureLen, len);
  char *r = result();
  std::memcpy(r, formatted, static_cast<std::size_t>(n));
  std::memset(r + n, ' ', static_cast<std::size_t>(len - n));
  leave(1, r);
}

void pushNumber(int n, double value) {
  store<double>(result(), value);
  leave(n, result());
}

// DAY, MONTH, YEAR: `digits` digits at `offset` of the date text.
void datePart(const char *date, int offset, int digits) { pushNumber(1, static_cast<double>(c4atol(date + offset, digits))); }

void datePartOfDayNumber(int offset, int digits) {
  char date[kDateLen];
  dateText(load<double>(operand(1, 0)), date);
  datePart(date, offset, digits);
}

}  // namespace

void time() {
  date4timeNow(result());
  leave(0, result());
}

// Seven blanks and a 0 is how some writers leave a blank date: it reads as
// the blank date.
void dtosText() {
  const char *date = operand(1, 0);
  char *r = result();
  if (std::memcmp(date, "       0", kDateLen) == 0) {
    std::memset(r, ' ', kDateLen);
  } else if (date != r) {
    std::memmove(r, date, kDateLen);
  }
  leave(1, r);
}

void dtosDayNumber() {
  dateText(load<double>(operand(1, 0)), result());
  leave(1, result());
}

void dtocText() { formatDate(operand(1, 0)); }

void dtocDayNumber() {
  char date[kDateLen];
  dateText(load<double>(operand(1, 0)), date);
  formatDate(date);
}

// The text is read as CCYYMMDD over its own length (shorter texts count as
// blank-padded).
void stod() {
  const long day = data::fieldDayNumber(operand(1, 0), static_cast<unsigned>(operandLen(1, 0)));
  pushNumber(1, static_cast<double>(day));
}

// The text read by the step's picture. A picture reads no further than its
// own length, so only that much of the text is taken.
void ctod() {
  char picture[kPictureRoom];
  const int pictureLen = pictureCopy(picture);
  char value[kPictureRoom];
  const int valueLen = std::min(operandLen(1, 0), pictureLen);
  std::memcpy(value, operand(1, 0), static_cast<std::size_t>(valueLen));
  value[valueLen] = '\0';
  char date[kDateLen];
  date4init(date, value, picture);
  pushNumber(1, static_cast<double>(date4long(date)));
}

void date() {
  char today[kDateLen];
  date4today(today);
  pushNumber(0, static_cast<double>(date4long(today)));
}

void dayText() { datePart(operand(1, 0), 6, 2); }
void dayDayNumber() { datePartOfDayNumber(6, 2); }
void monthText() { datePart(operand(1, 0), 4, 2); }
void monthDayNumber() { datePartOfDayNumber(4, 2); }
void yearText() { datePart(operand(1, 0), 0, 4); }
void yearDayNumber() { datePartOfDayNumber(0, 4); }

// The deletion flag: the first byte of the current record.
void del() {
  result()[0] = recordOf(step())[0];
  leave(0, result());
}

void deleted() {
  storeLogical(result(), recordOf(step())[0] == '*');
  leave(0, result());
}

void recCount() {
  auto *file = static_cast<DFILE4 *>(step().recordRef);
  pushNumber(0, file != nullptr ? static_cast<double>(dfile4recCount(file, -2)) : 0.0);
}

void recNo() {
  const DATA4 *data = state.expr != nullptr ? state.expr->dataHandle : nullptr;
  pushNumber(0, data != nullptr ? static_cast<double>(data->recNum) : 0.0);
}

// Zero bytes are the zero of every value type (0.0, false, NUL text).
void zeroOfStepType() {
  std::memset(result(), 0, static_cast<std::size_t>(step().len));
  leave(0, result());
}

}  // namespace tablekit::expr::handler
