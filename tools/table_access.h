// Opening a table file for reading its raw header (info, repair) and
// judging what it holds, shared by the commands that look at damaged tables.
#ifndef TABLEKIT_TOOLS_TABLE_ACCESS_H
#define TABLEKIT_TOOLS_TABLE_ACCESS_H

#include <string>
#include <vector>

#include "engine_session.h"
#include "table_file.h"

namespace tktool {

// Opens path with the session's access mode and reads its header into
// *table. Returns 0 with *file open (the caller closes it), or complains
// and returns the exit status with *file closed.
int openTableFile(const char *command, EngineSession &engine, const std::string &path, FILE4 *file, TableFile *table);

// One sentence on how the record count compares with the file's length:
// "the header counts 10 records; the file holds 8 whole records and 17
// bytes of an incomplete one".
std::string countVerdict(const TableFile &table);

// One table opened through the engine for reading, record by record, after
// its header was checked: a damaged table, or one whose count disagrees
// with its length, is refused with the reason instead of the engine's bare
// refusal. Closed with the object.
class CheckedTable {
 public:
  CheckedTable() = default;
  ~CheckedTable() {
    if (data_ != nullptr) d4close(data_);
  }
  CheckedTable(const CheckedTable &) = delete;
  CheckedTable &operator=(const CheckedTable &) = delete;

  // Opens path for the named command. 0, or the exit status after the
  // complaint.
  int open(const char *command, EngineSession &engine, const std::string &path);

  DATA4 *data() const { return data_; }
  const std::string &path() const { return path_; }
  std::string name() const { return d4alias(data_); }
  long count() const { return count_; }
  const std::vector<FIELD4 *> &fields() const { return fields_; }
  FIELD4 *field(const char *name) { return d4field(data_, name); }
  bool deleted() { return d4deleted(data_) != 0; }
  int go(long recNo) { return d4go(data_, recNo); }

 private:
  std::string path_;
  DATA4 *data_ = nullptr;
  long count_ = 0;
  std::vector<FIELD4 *> fields_;
};

}  // namespace tktool

#endif  // TABLEKIT_TOOLS_TABLE_ACCESS_H
