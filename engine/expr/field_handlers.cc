// The handlers of the field-read and constant rows of the function table:
// a field's bytes read in place in the record buffer or copied into the
// work buffer, the conversions a required type asks for (a date as its day
// number, numeric text, integer and currency values as doubles), memo text,
// and the numeric and string constants of the constants area.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "data/data_layer.h"
#include "expr/handlers.h"

namespace tablekit::expr {

long eval::truncated(double value) {
  // Every long of 64 bits lies strictly inside (-2^63 - 1, 2^63).
  constexpr double kLimit = 9223372036854775807.0;
  if (!(value > -kLimit && value < kLimit)) return 0;
  return static_cast<long>(value);
}

namespace handler {
namespace {

using namespace eval;

// The field's bytes in the current record.
char *fieldBytes() { return recordOf(step()) + step().arg; }

// The field's width; the step's length when it carries no field.
int fieldWidth() { return step().field != nullptr ? step().field->len : step().len; }

// A little-endian signed integer of `bytes` bytes (at most 8).
std::int64_t littleEndian(const char *p, int bytes) {
  std::uint64_t u = 0;
  for (int i = bytes - 1; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(p[i]);
  if (bytes < 8 && (u >> (8 * bytes - 1)) != 0) u |= ~std::uint64_t{0} << (8 * bytes);
  return static_cast<std::int64_t>(u);
}

void pushDouble(double value) {
  store<double>(result(), value);
  leave(0, result());
}

}  // namespace

void fieldByReference() { leave(0, fieldBytes()); }

void fieldCopy() {
  std::memcpy(result(), fieldBytes(), static_cast<std::size_t>(step().len));
  leave(0, result());
}

void logicalField() {
  const char c = *fieldBytes();
  storeLogical(result(), c == 'T' || c == 't' || c == 'Y' || c == 'y');
  leave(0, result());
}

void dateFieldAsDouble() {
  pushDouble(static_cast<double>(data::fieldDayNumber(fieldBytes(), static_cast<unsigned>(fieldWidth()))));
}

void numericFieldAsDouble() { pushDouble(c4atod(fieldBytes(), fieldWidth())); }

void integerFieldAsDouble() { pushDouble(static_cast<double>(littleEndian(fieldBytes(), 4))); }

// A currency value is a 64-bit count of ten-thousandths. It goes through
// its text with four decimals, so the double is the one nearest to the
// decimal value, as for a numeric field.
void currencyFieldAsDouble() {
  const std::int64_t v = littleEndian(fieldBytes(), 8);
  const std::uint64_t magnitude = v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%s%llu.%04llu", v < 0 ? "-" : "",
                              static_cast<unsigned long long>(magnitude / 10000),
                              static_cast<unsigned long long>(magnitude % 10000));
  pushDouble(c4atod(text, n));
}

// The memo text cut to the step's length or followed by NUL bytes up to it.
// When reading the memo left the context in error, the result keeps what
// it held.
void memoField() {
  char *r = result();
  FIELD4 *field = step().field;
  if (field != nullptr) {
    const char *text = f4memoPtr(field);
    const unsigned textLen = f4memoLen(field);
    const CODE4 *c4 = field->data != nullptr ? field->data->context : nullptr;
    if (text != nullptr && (c4 == nullptr || c4->errorCode >= 0)) {
      const auto len = static_cast<unsigned>(step().len);
      const unsigned n = std::min(textLen, len);
      std::memcpy(r, text, n);
      std::memset(r + n, 0, len - n);
    }
  }
  leave(0, r);
}

void numericConstant() {
  std::memcpy(result(), state.constants + step().arg, sizeof(double));
  leave(0, result());
}

void stringConstant() {
  std::memcpy(result(), state.constants + step().arg, static_cast<std::size_t>(step().len));
  leave(0, result());
}

}  // namespace handler
}  // namespace tablekit::expr
