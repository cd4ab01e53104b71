// How the keys of each type compare, and how a search value given as text or
// as a double becomes key bytes. A tag gets its functions when it is opened
// or built; navigation and key maintenance order entries through them.
//
//   type      compare                         from text            from a double
//   C, O, W   unsigned bytes over len         the bytes as given   (none)
//                                             (O, W: each 16-bit
//                                             unit's bytes swapped)
//   N         as decimal numbers              numeric key          numeric key
//   D         doubles, within 1E-13           CCYYMMDD day number  the double
// A descending tag negates the result. There is no collation.
#include <cmath>
#include <cstring>

#include "expr/expr_internal.h"
#include "index/format.h"

namespace tablekit::index::mdx {
namespace {

constexpr double kDateTolerance = 1.0E-13;

double doubleOf(const void *bytes) {
  double value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

void textToBytes(char *key, const char *text, int len) { std::memcpy(key, text, static_cast<std::size_t>(len)); }

// O and W keys hold 16-bit units high byte first; a search text is given in
// the machine's order.
void textToSwappedBytes(char *key, const char *text, int len) {
  int i = 0;
  for (; i + 1 < len; i += 2) {
    key[i] = text[i + 1];
    key[i + 1] = text[i];
  }
  if (i < len) key[i] = text[i];
}

void textToNumeric(char *key, const char *text, int len) {
  expr::numericKeyFromText(text, len, reinterpret_cast<unsigned char *>(key));
}

void doubleToNumeric(char *key, double value) {
  expr::numericKeyFromDouble(value, reinterpret_cast<unsigned char *>(key));
}

// A date text CCYYMMDD (a shorter one counts as blank-padded): its day
// number as a double; a blank text gives 0.0.
void textToDate(char *key, const char *text, int len) {
  char date[9] = "        ";
  std::memcpy(date, text, static_cast<std::size_t>(len < 8 ? (len < 0 ? 0 : len) : 8));
  const double value = static_cast<double>(date4long(date));
  std::memcpy(key, &value, sizeof value);
}

void doubleToDate(char *key, double value) { std::memcpy(key, &value, sizeof value); }

}  // namespace

int compareBytes(const void *entryKey, const void *searchKey, unsigned len) {
  return std::memcmp(entryKey, searchKey, len);
}

int compareBytesDescending(const void *entryKey, const void *searchKey, unsigned len) {
  return -compareBytes(entryKey, searchKey, len);
}

int compareNumeric(const void *entryKey, const void *searchKey, unsigned) {
  return expr::numericKeyCompare(static_cast<const unsigned char *>(entryKey),
                                 static_cast<const unsigned char *>(searchKey));
}

int compareNumericDescending(const void *entryKey, const void *searchKey, unsigned len) {
  return -compareNumeric(entryKey, searchKey, len);
}

int compareDouble(const void *entryKey, const void *searchKey, unsigned) {
  const double difference = doubleOf(entryKey) - doubleOf(searchKey);
  if (difference > kDateTolerance) return 2;
  if (difference < -kDateTolerance) return -1;
  return 0;
}

int compareDoubleDescending(const void *entryKey, const void *searchKey, unsigned len) {
  return -compareDouble(entryKey, searchKey, len);
}

bool chooseKeyFunctions(TFILE4 &tag) {
  const bool descending = (tag.header.typeFlags & kFlagDescending) != 0;
  switch (tag.header.keyType) {
    case 'C':
    case 'O':
    case 'W':
      tag.compare = descending ? compareBytesDescending : compareBytes;
      tag.textToKey = tag.header.keyType == 'C' ? textToBytes : textToSwappedBytes;
      tag.doubleToKey = nullptr;
      return true;
    case 'N':
      tag.compare = descending ? compareNumericDescending : compareNumeric;
      tag.textToKey = textToNumeric;
      tag.doubleToKey = doubleToNumeric;
      return true;
    case 'D':
      tag.compare = descending ? compareDoubleDescending : compareDouble;
      tag.textToKey = textToDate;
      tag.doubleToKey = doubleToDate;
      return true;
    default:
      return false;
  }
}

}  // namespace tablekit::index::mdx
