// tablekit info: a table's header as it lies on disk, its fields, whether
// its record count agrees with the file's length, the state of its memo
// file, and the tags of its index files with their key counts.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli.h"
#include "commands.h"
#include "engine_session.h"
#include "index_file.h"
#include "index_tags.h"
#include "memo_check.h"
#include "status.h"
#include "table_access.h"

namespace tktool {
namespace {
namespace fs = std::filesystem;

// The command name passed to every reporting helper, so each message names "info".
constexpr char kCommand[] = "info";
// Printed unchanged for --help. The exit statuses listed must match those that showTable,
// printMemo, printIndexes and printTags return.
constexpr char kHelp[] =
    "usage: tablekit info TABLE|DIR...\n"
    "\n"
    "Shows the header of each table (every .DBF file of a directory): version,\n"
    "date of last update, record count, header length, record width, table flags,\n"
    "and every field with its type, length, decimals and offset in the record.\n"
    "Says whether the record count agrees with the length of the file, and\n"
    "checks the table's memo file (.DBT), when its header says it has one, as\n"
    "'tablekit check' does. A table's index files (its production index and any\n"
    "other file named like the table, in any case of letters) are shown with\n"
    "their tags: name, key type and length, key count, unique, descending, key\n"
    "expression and filter. Nothing is changed; tables open elsewhere for reading\n"
    "may be looked at.\n"
    "\n"
    "Exit status: 0 every table is sound, 1 bad arguments, 2 a table, its memo\n"
    "file or the production index its header names is missing or unreadable,\n"
    "3 a table, its memo file or an index file is damaged (the message names the\n"
    "file), or its count disagrees with its length ('tablekit repair' mends the\n"
    "count), 7 a table is open exclusively elsewhere.\n";

void printFields(const TableFile &table) {
  std::printf("  fields         %zu\n", table.fields.size());
  std::printf("       #  name        type  length  decimals  offset\n");
  int number = 0;
  for (const FieldInfo &field : table.fields) {
    // The columns are padded to the widths of the heading line above. The tests match these lines
    // exactly.
    std::printf("    %4d  %-10s  %-4c  %6u  %8u  %6lu\n", ++number, field.name.c_str(), field.type, field.len,
                field.dec, field.offset);
  }
}

// Any nonzero flag is "yes".
const char *yesNo(int flag) { return flag != 0 ? "yes" : "no"; }

// The tags of an open index file, each with its key count. 0, or status 3
// after a complaint when a tag cannot be walked.
int printTags(EngineSession &engine, const std::string &file, INDEX4 *index) {
  std::printf("  index          %s\n", file.c_str());
  std::printf("       #  tag         type  key length      keys  unique  descending  expression\n");
  int number = 0;
  int status = kOk;
  for (void *p = l4first(&index->tags); p != nullptr; p = l4next(&index->tags, p)) {
    TAG4 *tag = static_cast<TAG4 *>(p);
    // The tag file supplies the key type and the filter, which the tag itself does not expose
    // here.
    const TFILE4 *tfile = t4getTagFile(tag);
    const long keys = tagKeyCount(tag);
    // A count of -1 is shown as "?", so a tag that cannot be walked still gets its row before the
    // error below.
    std::printf("    %4d  %-10s  %-4c  %10d  %8s  %-6s  %-10s  %s\n", ++number, t4alias(tag), tfile->header.keyType,
                t4keyLenExported(tag), keys < 0 ? "?" : std::to_string(keys).c_str(), yesNo(t4unique(tag)),
                yesNo(t4descending(tag)), t4getExprSource(tag));
    if (tfile->filter != nullptr) std::printf("          filter: %s\n", expr4source(tfile->filter));
    if (keys < 0) {
      // The engine's detail is read before clearError, so the printed line and the complaint both
      // carry it.
      const std::string text = engine.errorDetail();
      std::printf("          keys UNREADABLE: %s\n", text.c_str());
      engine.clearError();
      // Every tag is still listed. The status keeps kDamaged from any failed tag.
      status = complain(kCommand, kDamaged, file + ": tag " + t4alias(tag) + " cannot be walked: " + text);
    }
  }
  return status;
}

// The index files of a sound table (its production index and any other
// file named like it), each with its tags, read through the engine. 0, or
// the status of a file that is missing or cannot be read.
int printIndexes(EngineSession &engine, const std::string &path, const TableFile &table) {
  // Looks for index files by the table's name, in any case of letters, with the .MDX extension.
  const std::vector<std::string> files = filesNamedLike(path, ".MDX");
  if (files.empty()) {
    // Having no index file is fine unless the table header claims a production index. In that case
    // it is reported as not found.
    if (!table.hasIndex()) return kOk;
    const std::string line = missingProductionIndex(path);
    std::printf("  index          %s\n", line.c_str());
    return complain(kCommand, kNotFound, line);
  }
  // The table is opened again through the engine, because showTable has already closed its own raw
  // handle. A table the engine refuses leaves every index unread.
  DATA4 *data = d4open(engine.c4(), path.c_str());
  if (data == nullptr) {
    const std::string text = engine.errorText();
    // The status is chosen from the engine's error before clearError drops it.
    const int status = engine.errorStatus(path);
    engine.clearError();
    std::printf("  index          NOT READ: the table does not open: %s\n", text.c_str());
    return complain(kCommand, status, path + ": cannot open: " + text);
  }
  int status = kOk;
  for (const std::string &file : files) {
    // Each file is opened by its absolute path.
    INDEX4 *index = i4open(data, fs::absolute(file).c_str());
    if (index == nullptr) {
      const int openStatus = engine.errorStatus(file);
      const std::string detail = engine.errorDetail();
      engine.clearError();
      // indexOpenFault replaces the engine's detail with the unfinished-rebuild text when the
      // file's header shows one. The loop then goes on to the next file.
      const std::string line = fileState(file, openStatus, indexOpenFault(file, detail));
      std::printf("  index          %s\n", line.c_str());
      // The highest status among the files is kept. For example, a missing file (2) and a damaged
      // one (3) give 3.
      status = std::max(status, complain(kCommand, openStatus, line));
      continue;
    }
    status = std::max(status, printTags(engine, file, index));
  }
  // The table is closed, and a leftover error is cleared, so the next table starts with a clean
  // engine state.
  d4close(data);
  engine.clearError();
  return status;
}

// The memo file of a table whose header says it has one, every memo the
// records name walked when the header is sound. 0, or the status after a
// complaint; *opens tells whether the engine opens the table with it.
int printMemo(EngineSession &engine, const std::string &path, FILE4 &file, const TableFile &table, bool *opens) {
  // The raw file is passed only when the header has no faults. Otherwise the memo is checked
  // without walking the records.
  const MemoFinding memo = checkMemoFile(engine, path, table.faults.empty() ? &file : nullptr, table);
  std::printf("  memo file      %s\n", memo.line().c_str());
  *opens = memo.opens;
  return memo.status == kOk ? kOk : complain(kCommand, memo.status, memo.line());
}

int showTable(EngineSession &engine, const std::string &path) {
  FILE4 file;
  TableFile table;
  // openTableFile reads the header as it lies on disk. A nonzero status ends this table before
  // anything is printed.
  if (int status = openTableFile(kCommand, engine, path, &file, &table)) return status;

  std::printf("%s\n", path.c_str());
  std::printf("  version        0x%02X (%s)\n", table.version, table.hasMemo() ? "with a memo file" : "no memo file");
  std::printf("  last update    %04u-%02u-%02u\n", table.year, table.month, table.day);
  std::printf("  record count   %ld\n", table.count);
  std::printf("  header length  %u bytes\n", table.headerLen);
  std::printf("  record width   %u bytes\n", table.recWidth);
  std::printf("  table flags    0x%02X%s\n", table.flags, table.hasIndex() ? " (production index)" : "");
  std::printf("  file length    %lu bytes\n", table.fileLen);
  if (!table.fields.empty()) printFields(table);
  bool memoOpens = true;
  const int memoStatus = table.hasMemo() ? printMemo(engine, path, file, table, &memoOpens) : kOk;
  // The raw handle is closed before printIndexes opens the table through the engine.
  file4close(&file);
  engine.clearError();
  // Indexes are read only for a sound table whose count agrees and whose memo file opens.
  // Otherwise their lines are left out.
  const bool opens = table.faults.empty() && table.countAgrees() && memoOpens;
  const int indexStatus = opens ? printIndexes(engine, path, table) : kOk;

  int status = kOk;
  // The order of checks sets the message: header faults come first, then the count. The first
  // fault is the one given to complain.
  if (!table.faults.empty()) {
    std::printf("  state          DAMAGED\n");
    for (const std::string &fault : table.faults) std::printf("    %s\n", fault.c_str());
    status = complain(kCommand, kDamaged, path + ": damaged: " + table.faults.front());
  } else if (!table.countAgrees()) {
    std::printf("  state          COUNT DISAGREES: %s\n", countVerdict(table).c_str());
    status = complain(kCommand, kDamaged,
                      path + ": " + countVerdict(table) + " ('tablekit repair --yes " + path + "' mends the count)");
  } else {
    std::printf("  state          sound: %s\n", countVerdict(table).c_str());
    // Trailing bytes are mentioned only when there is no end marker. When restBytes is 0, a
    // missing end-of-file byte is noted instead.
    if (table.restBytes > 0 && !table.endMarker) {
      std::printf("    %lu bytes after the last record are not a whole record; the next append overwrites them\n",
                  table.restBytes);
    } else if (table.restBytes == 0) {
      std::printf("    no end-of-file byte after the last record\n");
    }
  }
  std::printf("\n");
  // The highest of the three statuses is returned. For example, a sound table with a damaged index
  // returns 3.
  return std::max({status, memoStatus, indexStatus});
}

}  // namespace

int infoCommand(const std::vector<std::string> &args) {
  ParsedArgs parsed;
  // info takes no options, only tables or directories as operands.
  if (!parseArgs(kCommand, args, nullptr, 0, &parsed)) return kUsage;
  if (parsed.help) return std::fputs(kHelp, stdout), kOk;
  if (parsed.operands.empty()) {
    return complain(kCommand, kUsage, "expected a table or a directory (see 'tablekit info --help')");
  }

  EngineSession engine(0, true);
  // Every operand is expanded to its tables, and each one is shown by showTable with the same
  // engine session.
  const int status =
      forEachTable(kCommand, parsed.operands, [&engine](const std::string &path) { return showTable(engine, path); });
  std::fflush(stdout);
  return status;
}

}  // namespace tktool
