// Test support: the one writer of .DBF files for tests. A table's bytes are
// written from a description (fields, records, version, flags, date),
// independently of the engine's own format code, for tests that open,
// damage or compare table files.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "format/dbf_layout.h"
#include "testing/little_endian.h"

namespace tablekit::testing {

// The layout this writer follows is the one of format/dbf_layout.h; the
// names below are those its writer and the tests' reader use.
namespace dbf_layout {
namespace dbf = format::dbf;
constexpr std::size_t kHeaderSize = dbf::kHeaderSize;
constexpr std::size_t kVersionAt = dbf::kVersion, kDateAt = dbf::kDate, kCountAt = dbf::kRecordCount,
                      kHeaderLengthAt = dbf::kHeaderLength, kRecordWidthAt = dbf::kRecordWidth, kFlagsAt = dbf::kFlags;
constexpr std::size_t kDescriptorSize = dbf::kDescriptorSize;
constexpr std::size_t kFieldNameSize = dbf::kFieldNameSize, kFieldTypeAt = dbf::kFieldType,
                      kFieldLengthAt = dbf::kFieldLength, kFieldDecimalsAt = dbf::kFieldDecimals;
constexpr char kDescriptorsEnd = static_cast<char>(dbf::kTerminator);
constexpr char kEndOfFile = static_cast<char>(dbf::kEndOfFile);
constexpr unsigned char kPlainVersion = dbf::kVersionPlain;
// The deletion flag of a record that is not deleted.
constexpr char kLive = ' ';
}  // namespace dbf_layout

struct FieldDef {
  const char *name;
  char type;
  unsigned len;
  unsigned dec;
};

// The date of a header: year - 1900, month, day.
struct HeaderDate {
  unsigned char year, month, day;
};

// The date written into every image unless a test sets its own: 15 March 2024.
constexpr HeaderDate kImageDate = {124, 3, 15};

struct DbfImage {
  std::vector<FieldDef> fields;
  std::vector<std::vector<std::string>> rows;  // each record's values, field by field
  unsigned char version = dbf_layout::kPlainVersion;
  unsigned char flags = 0;
  HeaderDate date = kImageDate;
};

inline unsigned widthOf(const std::vector<FieldDef> &fields) {
  unsigned width = 1;
  for (const FieldDef &f : fields) width += f.len;
  return width;
}

// One record: C, D, L and M values left-justified, others right-justified,
// each cut or padded with blanks to its length.
inline std::string rowBytes(const std::vector<FieldDef> &fields, const std::vector<std::string> &values,
                            char deletion = dbf_layout::kLive) {
  std::string row(1, deletion);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string v = i < values.size() ? values[i] : "";
    v.resize(std::min<std::size_t>(v.size(), fields[i].len));
    const std::string pad(fields[i].len - v.size(), ' ');
    row += std::strchr("CDLM", fields[i].type) != nullptr ? v + pad : pad + v;
  }
  return row;
}

// Everything before the records: the header with `count` as its record
// count, the field descriptors and their terminator.
inline std::string dbfHeaderBytes(const DbfImage &image, long count) {
  namespace at = dbf_layout;
  const std::size_t n = image.fields.size();
  std::string bytes(at::kHeaderSize, '\0');
  bytes[at::kVersionAt] = static_cast<char>(image.version);
  bytes[at::kDateAt] = static_cast<char>(image.date.year);
  bytes[at::kDateAt + 1] = static_cast<char>(image.date.month);
  bytes[at::kDateAt + 2] = static_cast<char>(image.date.day);
  putI32(bytes, at::kCountAt, count);
  putU16(bytes, at::kHeaderLengthAt, static_cast<unsigned>(at::kHeaderSize + at::kDescriptorSize * n + 1));
  putU16(bytes, at::kRecordWidthAt, widthOf(image.fields));
  bytes[at::kFlagsAt] = static_cast<char>(image.flags);
  for (const FieldDef &f : image.fields) {
    std::string d(at::kDescriptorSize, '\0');
    std::memcpy(&d[0], f.name, std::min(std::strlen(f.name), at::kFieldNameSize));
    d[at::kFieldTypeAt] = f.type;
    d[at::kFieldLengthAt] = static_cast<char>(f.len & 0xFF);
    const bool hasDecimals = std::strchr("NFB", std::toupper(static_cast<unsigned char>(f.type))) != nullptr;
    d[at::kFieldDecimalsAt] = static_cast<char>(hasDecimals ? f.dec : (f.len >> 8));
    bytes += d;
  }
  bytes += at::kDescriptorsEnd;
  return bytes;
}

// A whole .DBF file: header, descriptors, terminator, the records and the
// end-of-file byte; the header counts the records given.
inline std::string dbfBytes(const DbfImage &image) {
  std::string bytes = dbfHeaderBytes(image, static_cast<long>(image.rows.size()));
  for (const auto &row : image.rows) bytes += rowBytes(image.fields, row);
  bytes += dbf_layout::kEndOfFile;
  return bytes;
}

inline std::string dbfBytes(const std::vector<FieldDef> &fields, const std::vector<std::vector<std::string>> &rows,
                            unsigned char version = dbf_layout::kPlainVersion) {
  DbfImage image;
  image.fields = fields;
  image.rows = rows;
  image.version = version;
  return dbfBytes(image);
}

}  // namespace tablekit::testing
