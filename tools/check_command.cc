// tablekit check: the state of every file of a table, for the people who
// support remitex, before and after `repair` and `reindex`. The data file
// is judged from its header and length (table_file.h), the memo file from
// its bytes (memo_check.h), and each index file by the engine (i4check:
// every block used once, every tag holding exactly the keys of the
// records, in order). One line per file; nothing is changed.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli.h"
#include "commands.h"
#include "engine_session.h"
#include "index_file.h"
#include "memo_check.h"
#include "status.h"
#include "table_access.h"

namespace tktool {
namespace {
namespace fs = std::filesystem;

constexpr char kCommand[] = "check";
constexpr char kHelp[] =
    "usage: tablekit check TABLE|DIR...\n"
    "\n"
    "Checks every file of each table, or of every table (.DBF file) of a\n"
    "directory, and changes nothing:\n"
    "\n"
    "  TABLE.DBF  its header and field descriptors, and its record count\n"
    "             against the length of the file\n"
    "  TABLE.DBT  the memo file, when the table's header says it has one: its\n"
    "             header (a block size that is a multiple of 512, a first free\n"
    "             block inside the file), its chain of free blocks, and every\n"
    "             memo the records name: inside the file, of a length it can\n"
    "             have, no block in two memos or in a memo and the free chain\n"
    "  NAME.MDX   each index file of the table (its production index and any\n"
    "             other file named like the table, in any case of letters, as\n"
    "             remitex makes them), checked by the engine: every block used\n"
    "             once, every tag holding exactly the keys of the records, in\n"
    "             order, unique where it should be\n"
    "\n"
    "One line per file:\n"
    "  FILE: ok                      FILE: ok (a remark on the data file)\n"
    "  FILE: DAMAGED: what is wrong  FILE: MISSING (why it should be there)\n"
    "  FILE: UNREADABLE: why         FILE: IN USE: why\n"
    "  FILE: FAILED: the engine's error\n"
    "  FILE: NOT CHECKED (why)       an index file of a table that does not open\n"
    "Run 'tablekit repair' for a record count that disagrees with the length,\n"
    "'tablekit reindex' for a damaged index file (it makes one that does not\n"
    "open again). Others may read the tables meanwhile, but not write them.\n"
    "\n"
    "Exit status: 0 every file sound, 1 bad arguments, 2 a table, its memo file\n"
    "or the production index its header names is missing or unreadable, 3 a file\n"
    "is damaged, or a table's record count disagrees with its length, 6 the\n"
    "engine failed while checking, 7 a table is open in another program that\n"
    "excludes this use, or could not be locked; the highest of the findings.\n";

// Prints the line of a file and, when something is wrong, complains.
// Returns status.
int show(const std::string &line, int status) {
  std::printf("%s\n", line.c_str());
  return status == kOk ? kOk : complain(kCommand, status, line);
}

// The data file: its damage, or a remark on what follows its last record.
int showDataFile(const std::string &path, const TableFile &table) {
  if (!table.faults.empty()) {
    std::string what;
    for (const std::string &fault : table.faults) what += (what.empty() ? "" : "; ") + fault;
    return show(fileState(path, kDamaged, what), kDamaged);
  }
  if (!table.countAgrees()) {
    return show(
        fileState(path, kDamaged, countVerdict(table) + " ('tablekit repair --yes " + path + "' mends the count)"),
        kDamaged);
  }
  std::string remark;
  if (table.restBytes > 0 && !table.endMarker) {
    remark = " (" + std::to_string(table.restBytes) + " bytes after the last record are not a whole record)";
  } else if (table.restBytes == 0) {
    remark = " (no end-of-file byte after the last record)";
  }
  return show(path + ": ok" + remark, kOk);
}

// Checks one index file of the open table: it opens, and i4check finds
// nothing wrong (or the first thing wrong). Returns the status of its line.
int checkIndexFile(EngineSession &engine, DATA4 *data, const std::string &file) {
  INDEX4 *index = i4open(data, fs::absolute(file).c_str());
  const int rc = index == nullptr ? -1 : i4check(index);
  if (rc == 0) return show(file + ": ok", kOk);
  if (rc > 0) return show(fileState(file, kInUse, "the table could not be locked"), kInUse);
  const int status = engine.errorStatus(file);
  const std::string detail = engine.errorDetail();
  engine.clearError();
  const std::string what = index == nullptr ? "it does not open: " + indexOpenFault(file, detail) : detail;
  return show(fileState(file, status, what), status);
}

// The index files of the table, each checked by the engine. When the table
// does not open (opens false, why says so) their lines say they were not
// checked. Returns the worst status.
int checkIndexFiles(EngineSession &engine, const std::string &path, const TableFile &header, bool opens,
                    const std::string &why) {
  const std::vector<std::string> files = filesNamedLike(path, ".MDX");
  if (files.empty()) return header.hasIndex() ? show(missingProductionIndex(path), kNotFound) : kOk;
  if (!opens) {
    for (const std::string &file : files) show(file + ": NOT CHECKED (" + why + ")", kOk);
    return kOk;
  }
  DATA4 *data = d4open(engine.c4(), path.c_str());
  if (data == nullptr) {
    const int status = engine.errorStatus(path);
    const std::string text = engine.errorText();
    engine.clearError();
    for (const std::string &file : files) show(file + ": NOT CHECKED (the table does not open: " + text + ")", kOk);
    return complain(kCommand, status, path + ": cannot open: " + text);
  }
  int status = kOk;
  for (const std::string &file : files) status = std::max(status, checkIndexFile(engine, data, file));
  if (d4close(data) < 0) status = std::max(status, complain(kCommand, kFailed, path + ": " + engine.errorText()));
  engine.clearError();
  return status;
}

int checkTable(EngineSession &engine, const std::string &path) {
  FILE4 file;
  TableFile header;
  std::string why;
  if (int status = openTableHeader(engine, path, &file, &header, &why))
    return show(fileState(path, status, why), status);
  int status = showDataFile(path, header);
  int memoStatus = kOk;
  bool memoOpens = true;
  if (header.hasMemo()) {
    const MemoFinding memo = checkMemoFile(engine, path, header.faults.empty() ? &file : nullptr, header);
    memoStatus = show(memo.line(), memo.status);
    memoOpens = memo.opens;
  }
  file4close(&file);
  engine.clearError();
  const std::string notOpened = status != kOk ? "the table is damaged"
                                : !memoOpens  ? "the table does not open without its memo file"
                                              : "";
  status = std::max({status, memoStatus, checkIndexFiles(engine, path, header, notOpened.empty(), notOpened)});
  return status;
}

}  // namespace

int checkCommand(const std::vector<std::string> &args) {
  ParsedArgs parsed;
  if (!parseArgs(kCommand, args, nullptr, 0, &parsed)) return kUsage;
  if (parsed.help) return std::fputs(kHelp, stdout), kOk;
  if (parsed.operands.empty()) {
    return complain(kCommand, kUsage, "expected a table or a directory (see 'tablekit check --help')");
  }
  // Others may read the tables meanwhile, but not write them.
  EngineSession engine(2, true);
  const int status =
      forEachTable(kCommand, parsed.operands, [&engine](const std::string &path) { return checkTable(engine, path); });
  std::fflush(stdout);
  return status;
}

}  // namespace tktool
