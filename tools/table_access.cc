// Opening a table file for its raw header, and wording what it holds.
#include "table_access.h"

#include <cstring>
#include <filesystem>

#include "cli.h"
#include "dump_format.h"
#include "index_file.h"
#include "memo_check.h"
#include "status.h"

namespace tktool {
namespace {
namespace fs = std::filesystem;

// Singular only for exactly one: 1 gives "1 record", and 0 or 2 give "0 records" or "2 records".
std::string records(unsigned long n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

}  // namespace

int openTableHeader(EngineSession &engine, const std::string &path, FILE4 *file, TableFile *table, std::string *why) {
  // *file is zeroed before file4open, so on an open failure it holds no values from before the
  // call.
  std::memset(file, 0, sizeof *file);
  // The session's status for path decides both the returned status and the wording. kInUse adds
  // "it is open in another program". The engine's text is read before clearError wipes it.
  if (file4open(file, engine.c4(), path.c_str(), 1) != 0) {
    const int status = engine.errorStatus(path);
    *why = "cannot open: " +
           (status == kInUse ? "it is open in another program (" + engine.errorText() + ")" : engine.errorText());
    engine.clearError();
    return status;
  }
  // A header that cannot be read always gives kNotFound. The error is cleared both before and
  // after file4close, so nothing the close records stays in the session for the next call.
  if (readTableFile(*file, table) != 0) {
    *why = "cannot read: " + engine.errorText();
    engine.clearError();
    file4close(file);
    engine.clearError();
    return kNotFound;
  }
  return kOk;
}

int openTableFile(const char *command, EngineSession &engine, const std::string &path, FILE4 *file, TableFile *table) {
  std::string why;
  if (int status = openTableHeader(engine, path, file, table, &why))
    return complain(command, status, path + ": " + why);
  return kOk;
}

std::string countVerdict(const TableFile &table) {
  // A negative count is printed raw with "records" instead of going through records(). For
  // example, count -1 with 3 whole records gives "the header counts -1 records; the file holds 3
  // whole records".
  std::string text = "the header counts " + (table.count < 0 ? std::to_string(table.count) + " records"
                                                             : records(static_cast<unsigned long>(table.count)));
  text += "; the file holds " + std::to_string(table.wholeRecords) + " whole";
  text += table.wholeRecords == 1 ? " record" : " records";
  // The incomplete-record clause appears only when bytes remain after the whole records and the
  // file has no end marker.
  if (table.restBytes > 0 && !table.endMarker) {
    text += " and " + std::to_string(table.restBytes) + " bytes of an incomplete one";
  }
  return text;
}

int checkTableHeader(const char *command, EngineSession &engine, const std::string &path,
                     const std::string &countAdvice, TableFile *header) {
  FILE4 file;
  // The file is closed, and the session cleared, before any verdict is made, so a refusal never
  // leaves it open. Only the first recorded fault is reported. A count that disagrees gets
  // countAdvice appended straight after countVerdict's sentence.
  if (int status = openTableFile(command, engine, path, &file, header)) return status;
  file4close(&file);
  engine.clearError();
  if (!header->faults.empty()) return complain(command, kDamaged, path + ": damaged: " + header->faults.front());
  if (!header->countAgrees()) return complain(command, kDamaged, path + ": " + countVerdict(*header) + countAdvice);
  return kOk;
}

int checkTableMemo(const char *command, EngineSession &engine, const std::string &path, std::string *memoFile) {
  const MemoFinding memo = checkMemoHeader(engine, path);
  *memoFile = memo.file;
  if (memo.status != kOk) return complain(command, memo.status, memo.line());
  return kOk;
}

std::string missingProductionIndex(const std::string &path) {
  return fileState(expectedFile(path, ".MDX"), kNotFound,
                   "the header of " + path + " names it as the table's production index", true);
}

// Header check, then the memo check (only when the header says there is a memo), then d4open. The
// specific complaints therefore come before any refusal from the engine itself. count_ and the
// field list are cached for step, readMemos and the CSV functions.
int CheckedTable::open(const char *command, EngineSession &engine, const std::string &path, bool withIndex) {
  path_ = path;
  TableFile header;
  // The advice is appended to a count-mismatch complaint, pointing the user to repair.
  if (int status = checkTableHeader(command, engine, path, " ('tablekit repair' mends the count); not read", &header))
    return status;
  if (header.hasMemo()) {
    if (int status = checkTableMemo(command, engine, path, &memoFile_)) return status;
  }
  data_ = d4open(engine.c4(), path.c_str());
  if (data_ == nullptr) {
    const int status = engine.errorStatus(path);
    const std::string why = engine.errorText();
    engine.clearError();
    return complain(command, status, path + ": cannot open: " + why);
  }
  count_ = d4recCountDo(data_);
  for (int j = 1; j <= d4numFields(data_); ++j) fields_.push_back(d4fieldJ(data_, j));
  return withIndex ? openIndexes(command, engine, header) : kOk;
}

// With no .MDX file named like the table, the complaint depends on the header: a named production
// index that is absent gives missingProductionIndex, otherwise "has no index file". Both use
// status 2. Files open in the order filesNamedLike lists them, and the first failure stops the
// loop. indexFiles_ records the opened files for selectTag's message.
int CheckedTable::openIndexes(const char *command, EngineSession &engine, const TableFile &header) {
  const std::vector<std::string> files = filesNamedLike(path_, ".MDX");
  if (files.empty() && header.hasIndex()) return complain(command, kNotFound, missingProductionIndex(path_));
  if (files.empty()) {
    return complain(command, kNotFound,
                    path_ + ": has no index file (its header names no production index, and no " +
                        baseName(expectedFile(path_, ".MDX")) + " is beside it)");
  }
  for (const std::string &file : files) {
    // Each index is opened by its absolute path. On failure the session's status and error detail
    // feed indexOpenFault, which words the complaint.
    if (i4open(data_, fs::absolute(file).c_str()) == nullptr) {
      const int status = engine.errorStatus(file);
      const std::string why = engine.errorDetail();
      engine.clearError();
      return complain(command, status, fileState(file, status, indexOpenFault(file, why)));
    }
    indexFiles_.push_back(file);
  }
  return kOk;
}

int CheckedTable::selectTag(const char *command, EngineSession &engine, const std::string &name) {
  TAG4 *tag = d4tag(data_, name.c_str());
  // A tag is also rejected when sameName finds that its alias does not match the requested name.
  engine.clearError();  // an unknown name is the caller's fault, reported below
  if (tag == nullptr || !sameName(t4alias(tag), name)) {
    std::string tags, files;
    // Lists the tags of every open index file in d4tagNext order, or "none" if there are none.
    for (TAG4 *t = d4tagNext(data_, nullptr); t != nullptr; t = d4tagNext(data_, t)) {
      tags += (tags.empty() ? "" : ", ") + std::string(t4alias(t));
    }
    for (const std::string &file : indexFiles_) files += (files.empty() ? "" : ", ") + file;
    return complain(
        command, kUsage,
        path_ + ": no tag '" + name + "' in " + files + " (its tags: " + (tags.empty() ? "none" : tags) + ")");
  }
  d4tagSelect(data_, tag);
  tag_ = tag;
  return kOk;
}

// Without a tag, records 1 to count_ are visited with d4go. With a tag, d4top and then d4skip are
// used, and r4eof, r4bof or d4eof mean the walk is finished. For count_ 3 and no tag, the calls
// yield 1, 2, 3 and then 0.
int CheckedTable::step(const char *command, EngineSession &engine, bool first, long *recNo) {
  *recNo = 0;
  int rc = 0;
  if (tag_ == nullptr) {
    recNo_ = first ? 1 : recNo_ + 1;
    if (recNo_ > count_) return kOk;
    rc = d4go(data_, recNo_);
  } else {
    rc = first ? d4top(data_) : d4skip(data_, 1);
    if (rc == r4eof || rc == r4bof || (rc == 0 && d4eof(data_))) return kOk;
    recNo_ = d4recNo(data_);
  }
  // A record is reported only after its memos read. A failed move gives kInUse or kDamaged, and
  // the message names the record number, or the tag order when a tag is selected.
  if (rc == 0) {
    if (int status = readMemos(command, engine, recNo_)) return status;
    *recNo = recNo_;
    return kOk;
  }
  const std::string why = engine.errorText();
  const int status = engine.errorStatus(path_) == kInUse ? kInUse : kDamaged;
  engine.clearError();
  const std::string where = tag_ == nullptr ? "record " + std::to_string(recNo_)
                                            : std::string("the records in the order of tag ") + t4alias(tag_);
  return complain(command, status, path_ + ": " + where + " cannot be read: " + why);
}

int CheckedTable::load(const char *command, EngineSession &engine, long recNo) {
  // Unlike step, load ignores the selected tag and goes straight to recNo.
  if (d4go(data_, recNo) != 0) {
    const std::string why = engine.errorText();
    const int status = engine.errorStatus(path_) == kInUse ? kInUse : kDamaged;
    engine.clearError();
    return complain(command, status, path_ + ": record " + std::to_string(recNo) + " cannot be read: " + why);
  }
  return readMemos(command, engine, recNo);
}

// f4memoLen makes the engine read each memo field, and a negative session error code marks a
// failure. The field's text is then read as a block number with c4atol, and memoFault inspects the
// memo file there. A fault it finds is reported as kDamaged; otherwise the session's status and
// text are used. Only the first failing memo is reported.
int CheckedTable::readMemos(const char *command, EngineSession &engine, long recNo) {
  for (FIELD4 *field : fields_) {
    if (!isMemoType(f4type(field))) continue;
    f4memoLen(field);
    if (engine.errorCode() >= 0) continue;
    const std::string why = engine.errorText();
    const int status = engine.errorStatus(memoFile_);
    engine.clearError();
    const long block = c4atol(f4ptr(field), static_cast<int>(f4len(field)));
    const std::string fault = memoFault(engine, memoFile_, block);
    return complain(command, fault.empty() ? status : kDamaged,
                    memoFile_ + ": the memo of record " + std::to_string(recNo) + " (" + f4name(field) +
                        ") cannot be read: " + (fault.empty() ? why : fault));
  }
  return kOk;
}

std::string csvHeader(CheckedTable &table) {
  std::string line = "_recno,_deleted";
  for (FIELD4 *field : table.fields()) line += "," + csvText(f4name(field));
  return line + "\n";
}

std::string csvRecord(CheckedTable &table, long recNo) {
  // The record's deleted flag becomes the second column: 1 if deleted, 0 if not.
  std::string line = std::to_string(recNo) + (table.deleted() ? ",1" : ",0");
  for (FIELD4 *field : table.fields()) line += "," + csvValue(readValue(field));
  return line + "\n";
}

}  // namespace tktool
