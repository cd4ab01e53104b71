// The header of a table file as it lies on disk, read without opening the
// table, so that `info` can show a damaged header and `repair` can mend one
// the engine refuses to open. The layout of a .DBF file is drawn in
// dbf_layout.h (engine/format/); the shape of the record area is the
// engine's measure (dfile4measure).
#ifndef TABLEKIT_TOOLS_TABLE_FILE_H
#define TABLEKIT_TOOLS_TABLE_FILE_H

#include <string>
#include <vector>

#include "dbf_layout.h"
#include "tablekit.h"

namespace tktool {

struct FieldInfo {
  std::string name;
  char type = 'C';
  unsigned len = 0;
  unsigned dec = 0;
  unsigned long offset = 0;  // position in the record; the first field is at 1
};

struct TableFile {
  unsigned long fileLen = 0;
  unsigned char version = 0;
  unsigned year = 0, month = 0, day = 0;  // year in full (1900 + the byte)
  long count = 0;                         // as the header says
  unsigned headerLen = 0;
  unsigned recWidth = 0;  // as the header says
  unsigned char flags = 0;
  std::vector<FieldInfo> fields;
  unsigned long computedWidth = 0;  // 1 plus the field lengths
  // What the length holds beyond the header (the engine's measure, which a
  // repair mends from).
  DFILE4SHAPE shape{};
  unsigned long wholeRecords = 0;
  unsigned long restBytes = 0;  // bytes after the last whole record
  bool endMarker = false;       // those bytes are the one end-of-file byte
  // Damage beyond the count: the table cannot be opened, nor repaired.
  std::vector<std::string> faults;

  bool countAgrees() const { return faults.empty() && count >= 0 && static_cast<unsigned long>(count) == wholeRecords; }
  bool hasMemo() const { return tablekit::format::dbf::hasMemoFile(version, flags); }
  bool hasIndex() const { return (flags & tablekit::format::dbf::kFlagProductionIndex) != 0; }
};

// Whether fields of the type keep their contents in the memo file (M, G and
// B fields hold the number of their memo's first block).
inline bool isMemoType(int type) { return type == 'M' || type == 'G' || type == 'B'; }

// Reads the header, descriptors and length of an open file into *table.
// Damage is listed in table->faults; 0 comes back unless the engine failed
// to read (a negative code, held by the file's context).
int readTableFile(FILE4 &file, TableFile *table);

}  // namespace tktool

#endif  // TABLEKIT_TOOLS_TABLE_FILE_H
