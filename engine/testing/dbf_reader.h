// Test support: a .DBF file read back byte by byte, independently of the
// engine, as the translator's tests and the whole-run tests check tables.
// It follows the layout of the image writer (dbf_image.h).
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "testing/dbf_image.h"
#include "testing/little_endian.h"

namespace tablekit::testing {

// A .DBF file as an independent reader sees it: the header's record count,
// the field names in order and every record's values with trailing blanks
// cut (numbers and dates as their stored text, leading blanks cut too).
struct DbfTable {
  bool valid = false;
  uint32_t headerCount = 0;  // the record count in the header
  size_t recordsPresent = 0;  // whole records between the header and the end of the file
  std::vector<std::string> fields;
  std::vector<std::map<std::string, std::string>> records;
};

inline DbfTable readDbf(const std::filesystem::path &path) {
  DbfTable table;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  namespace at = dbf_layout;
  if (bytes.size() < at::kHeaderSize) return table;
  table.headerCount = static_cast<uint32_t>(getI32(bytes, at::kCountAt));
  const size_t headerLen = getU16(bytes, at::kHeaderLengthAt), width = getU16(bytes, at::kRecordWidthAt);
  if (headerLen > bytes.size() || width == 0) return table;
  struct Field {
    std::string name;
    size_t offset, len;
  };
  std::vector<Field> fields;
  size_t offset = 1;
  for (size_t d = at::kHeaderSize; d + at::kDescriptorSize <= headerLen && bytes[d] != at::kDescriptorsEnd;
       d += at::kDescriptorSize) {
    std::string name = bytes.substr(d, at::kFieldNameSize);
    name.resize(name.find('\0') == std::string::npos ? at::kFieldNameSize : name.find('\0'));
    // A character field's decimals byte is the high byte of its length.
    const bool character = bytes[d + at::kFieldTypeAt] == 'C';
    const size_t high = character ? static_cast<unsigned char>(bytes[d + at::kFieldDecimalsAt]) : 0;
    const size_t len = static_cast<unsigned char>(bytes[d + at::kFieldLengthAt]) + (high << 8);
    fields.push_back({name, offset, len});
    table.fields.push_back(name);
    offset += len;
  }
  table.recordsPresent = (bytes.size() - headerLen) / width;
  for (size_t r = 0; r < table.headerCount && headerLen + (r + 1) * width <= bytes.size(); ++r) {
    const std::string record = bytes.substr(headerLen + r * width, width);
    std::map<std::string, std::string> values;
    for (const Field &field : fields) {
      std::string value = field.offset + field.len <= record.size() ? record.substr(field.offset, field.len) : "";
      value.erase(value.find_last_not_of(' ') + 1);
      value.erase(0, value.find_first_not_of(' ') == std::string::npos ? value.size() : value.find_first_not_of(' '));
      values[field.name] = value;
    }
    table.records.push_back(values);
  }
  table.valid = true;
  return table;
}

}  // namespace tablekit::testing
