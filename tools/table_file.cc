// Reading a table file's header and descriptors as they lie on disk, and
// judging them against the file's length.
#include "table_file.h"

#include <cctype>
#include <cstring>

namespace tktool {
namespace {

namespace dbf = tablekit::format::dbf;

// The field types the engine opens; the others make a table unreadable.
bool knownType(char type) { return type != '\0' && std::strchr("CNFDLMGBIPQRV5OW", type) != nullptr; }

// The field's length: 16 bits for C, O and W, the low byte alone for the
// others.
unsigned fieldLength(char type, const unsigned char *descriptor) {
  // C, O and W take the two bytes at kFieldLength through readU16, so their length can exceed 255;
  // for every other type only the first of those bytes counts.
  if (type == 'C' || type == 'O' || type == 'W') return dbf::readU16(descriptor + dbf::kFieldLength);
  return descriptor[dbf::kFieldLength];
}

// Walks the area after the fixed header one descriptor of kDescriptorSize at a time. It appends
// each field in file order with its offset, adds faults for unknown types and a missing
// terminator, and leaves the summed width in table.computedWidth.
void readDescriptors(const std::vector<unsigned char> &area, unsigned char version, TableFile &table) {
  // Starts at 1 because the record's first byte belongs to no field. For example, fields of
  // lengths 10 and 5 get offsets 1 and 11, and computedWidth becomes 16.
  unsigned long offset = 1;
  size_t pos = 0;
  // Stops at a descriptor that begins with the terminator, or when less than a whole descriptor
  // remains; a trailing partial descriptor is never read as a field.
  for (; pos + dbf::kDescriptorSize <= area.size() && area[pos] != dbf::kTerminator; pos += dbf::kDescriptorSize) {
    const unsigned char *descriptor = area.data() + pos;
    FieldInfo field;
    const char *name = reinterpret_cast<const char *>(descriptor + dbf::kFieldName);
    // strnlen caps the name at kFieldNameMax, so a name with no NUL ends there instead of reading
    // on into the descriptor.
    field.name.assign(name, strnlen(name, dbf::kFieldNameMax));
    // Upper-cased so a lower-case type byte is judged as its capital; the fault message still
    // shows the raw byte.
    field.type = static_cast<char>(std::toupper(descriptor[dbf::kFieldType]));
    field.len = fieldLength(field.type, descriptor);
    // Only N, F, and B under version kVersionFlagsDecideMemo keep their decimals byte; every other
    // field gets dec 0, whatever the byte holds.
    const bool decimals = field.type == 'N' || field.type == 'F' ||
                          (field.type == 'B' && version == dbf::kVersionFlagsDecideMemo);
    field.dec = decimals ? descriptor[dbf::kFieldDecimals] : 0;
    // Offsets and the running width also count fields of unknown type, so later offsets stay where
    // the file puts them.
    field.offset = offset;
    offset += field.len;
    if (!knownType(field.type)) {
      const unsigned char code = descriptor[dbf::kFieldType];
      // Bytes 33 to 126 are shown quoted, for example 'x'; any other byte is shown as a number,
      // for example "code 0".
      const std::string shown = code > 32 && code < 127 ? "'" + std::string(1, static_cast<char>(code)) + "'"
                                                        : "code " + std::to_string(code);
      table.faults.push_back("field " + field.name + " has the type " + shown + ", which tables may not have");
    }
    table.fields.push_back(field);
  }
  // Also catches a loop that ran out of whole descriptors without meeting the terminator.
  if (pos >= area.size() || area[pos] != dbf::kTerminator) table.faults.push_back("the field descriptors have no 0x0D terminator");
  table.computedWidth = offset;
}

}  // namespace

// Resets *out first, so nothing from an earlier call survives. It returns -1 when the length is
// unknown, passes on a failed read's code, and otherwise returns 0 with any damage in faults.
int readTableFile(FILE4 &file, TableFile *out) {
  TableFile &table = *out;
  table = TableFile();
  table.fileLen = file4lenLow(&file);
  // An all-ones length is taken as a failed length query: it is reported as an error, not as a
  // fault.
  if (table.fileLen == static_cast<unsigned long>(-1)) return -1;
  if (table.fileLen < dbf::kHeaderSize) {
    table.faults.push_back("the file is " + std::to_string(table.fileLen) + " bytes long, shorter than a header");
    return 0;
  }
  unsigned char header[dbf::kHeaderSize];
  if (int rc = file4readAll(&file, 0, header, dbf::kHeaderSize)) return rc;
  table.version = header[dbf::kVersion];
  table.year = 1900u + header[dbf::kDate];
  table.month = header[dbf::kDate + 1];
  table.day = header[dbf::kDate + 2];
  table.count = dbf::readI32(header + dbf::kRecordCount);
  table.headerLen = dbf::readU16(header + dbf::kHeaderLength);
  table.recWidth = dbf::readU16(header + dbf::kRecordWidth);
  table.flags = header[dbf::kFlags];

  // A zero width is a fault, but the descriptors are still read; the width comparison below then
  // skips this case so it is not reported twice.
  if (table.recWidth == 0) table.faults.push_back("the record width is 0");
  if (table.headerLen <= dbf::kHeaderSize) {
    table.faults.push_back("the header length " + std::to_string(table.headerLen) + " leaves no room for fields");
  } else if (table.fileLen < table.headerLen) {
    table.faults.push_back("the file is " + std::to_string(table.fileLen) + " bytes long, shorter than its header of " +
                           std::to_string(table.headerLen) + " bytes");
  } else {
    // Holds everything between the fixed header and headerLen: the descriptors, the terminator and
    // any bytes after it.
    std::vector<unsigned char> area(table.headerLen - dbf::kHeaderSize);
    if (int rc = file4readAll(&file, dbf::kHeaderSize, area.data(), static_cast<unsigned>(area.size()))) return rc;
    readDescriptors(area, table.version, table);
    if (table.recWidth != 0 && table.computedWidth != table.recWidth) {
      table.faults.push_back("the fields add up to a record width of " + std::to_string(table.computedWidth) +
                             ", the header says " + std::to_string(table.recWidth));
    }
  }
  // Any fault stops here. The shape and record figures then keep their defaults, so countAgrees()
  // is false.
  if (!table.faults.empty()) return 0;

  if (int rc = dfile4measure(&file, &table.shape)) return rc;
  table.wholeRecords = table.shape.wholeRecords;
  table.restBytes = table.shape.restBytes;
  table.endMarker = table.shape.endMarker != 0;
  return 0;
}

}  // namespace tktool
