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
// *table. Returns 0 with *file open (the caller closes it), or the exit
// status with *file closed and *why saying what failed; prints nothing.
int openTableHeader(EngineSession &engine, const std::string &path, FILE4 *file, TableFile *table, std::string *why);

// openTableHeader, complaining of a failure. Returns 0 or the exit status.
int openTableFile(const char *command, EngineSession &engine, const std::string &path, FILE4 *file, TableFile *table);

// Reads the header of the table at path (openTableFile, closed again) and
// refuses a damaged table, or one whose count disagrees with its length:
// the complaint then ends with countAdvice. 0 with *header filled, or the
// exit status after the complaint.
int checkTableHeader(const char *command, EngineSession &engine, const std::string &path,
                     const std::string &countAdvice, TableFile *header);

// One sentence on how the record count compares with the file's length:
// "the header counts 10 records; the file holds 8 whole records and 17
// bytes of an incomplete one".
std::string countVerdict(const TableFile &table);

// The memo file of a table whose header says it has one, checked before
// the engine opens the table (checkMemoHeader): 0 when it is there and its
// header sound, else the status after a complaint that names the memo file.
// *memoFile receives its name.
int checkTableMemo(const char *command, EngineSession &engine, const std::string &path, std::string *memoFile);

// The state of the production index that the header of the table at path
// names when no index file of its name is there: "DATA/T.MDX: MISSING (the
// header of DATA/T.DBF names it as the table's production index)".
std::string missingProductionIndex(const std::string &path);

// One table opened through the engine for reading, record by record, after
// its header and its memo file were checked: a damaged table, one whose
// count disagrees with its length, or one whose memo file is missing or
// damaged is refused with the reason and the file at fault, instead of the
// engine's bare refusal. Closed with the object.
class CheckedTable {
 public:
  CheckedTable() = default;
  ~CheckedTable() {
    if (data_ != nullptr) d4close(data_);
  }
  CheckedTable(const CheckedTable &) = delete;
  CheckedTable &operator=(const CheckedTable &) = delete;

  // Opens path for the named command. 0, or the exit status after the
  // complaint. withIndex: the table's index files open with it, that is its
  // production index and any other file named like the table (LEVEL_5.MDX
  // beside LEVEL_5.DBF, in any case of letters, as remitex makes them,
  // opened with i4open); a table without any is refused with status 2, as is
  // one whose header names a production index that is not there; an index
  // file that does not open is named, with status 3 when it is damaged.
  int open(const char *command, EngineSession &engine, const std::string &path, bool withIndex = false);

  // Selects the tag of that name (any case) among those of the open index
  // files, so that step walks in its order. 0, or status 1 after a
  // complaint that lists the tags there are. Needs the table opened
  // withIndex.
  int selectTag(const char *command, EngineSession &engine, const std::string &name);
  TAG4 *tag() const { return tag_; }

  // Loads the first record (first) or the next one, in the selected tag's
  // order or else in record order, with its memos: 0 with *recNo the record
  // loaded or 0 after the last, or the exit status after a complaint.
  int step(const char *command, EngineSession &engine, bool first, long *recNo);

  // Loads record recNo with its memos: 0, or the exit status after a
  // complaint.
  int load(const char *command, EngineSession &engine, long recNo);

  // Reads the memos of the record in the buffer (record recNo), so that a
  // memo the engine cannot read is a complaint that names the memo file and
  // what is wrong with the memo (status 3), not an empty value. 0 or the
  // exit status.
  int readMemos(const char *command, EngineSession &engine, long recNo);

  DATA4 *data() const { return data_; }
  const std::string &path() const { return path_; }
  std::string name() const { return d4alias(data_); }
  long count() const { return count_; }
  const std::vector<FIELD4 *> &fields() const { return fields_; }
  FIELD4 *field(const char *name) { return d4field(data_, name); }
  bool deleted() { return d4deleted(data_) != 0; }

 private:
  int openIndexes(const char *command, EngineSession &engine, const TableFile &header);

  std::string path_;
  std::string memoFile_;                 // empty: the table has none
  std::vector<std::string> indexFiles_;  // opened withIndex
  DATA4 *data_ = nullptr;
  TAG4 *tag_ = nullptr;
  long count_ = 0;
  long recNo_ = 0;
  std::vector<FIELD4 *> fields_;
};

// The CSV header line of a table, "_recno,_deleted,FIELD,...\n", and the
// line of the record in its buffer, as dump prints them.
std::string csvHeader(CheckedTable &table);
std::string csvRecord(CheckedTable &table, long recNo);

}  // namespace tktool

#endif  // TABLEKIT_TOOLS_TABLE_ACCESS_H
