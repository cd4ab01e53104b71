// tablekit info: a table's header as it lies on disk, its fields, whether
// its record count agrees with the file's length, and the tags of its
// production index with their key counts.
#include <algorithm>
#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "engine_session.h"
#include "index_tags.h"
#include "status.h"
#include "table_access.h"

namespace tktool {
namespace {

constexpr char kCommand[] = "info";
constexpr char kHelp[] =
    "usage: tablekit info TABLE|DIR...\n"
    "\n"
    "Shows the header of each table (every .DBF file of a directory): version,\n"
    "date of last update, record count, header length, record width, table flags,\n"
    "and every field with its type, length, decimals and offset in the record.\n"
    "Says whether the record count agrees with the length of the file. A table\n"
    "with a production index (.MDX) gets its tags too: name, key type and length,\n"
    "key count, unique, descending, key expression and filter. Nothing is\n"
    "changed; tables open elsewhere for reading may be looked at.\n"
    "\n"
    "Exit status: 0 every table is sound, 1 bad arguments, 2 a table is missing\n"
    "or unreadable, 3 a table or its index is damaged or its count disagrees with\n"
    "its length\n"
    "('tablekit repair' mends the count), 7 a table is open exclusively elsewhere.\n";

void printFields(const TableFile &table) {
  std::printf("  fields         %zu\n", table.fields.size());
  std::printf("       #  name        type  length  decimals  offset\n");
  int number = 0;
  for (const FieldInfo &field : table.fields) {
    std::printf("    %4d  %-10s  %-4c  %6u  %8u  %6lu\n", ++number, field.name.c_str(), field.type, field.len,
                field.dec, field.offset);
  }
}

const char *yesNo(int flag) { return flag != 0 ? "yes" : "no"; }

// The tags of the table's production index, read through the engine (which
// opens it with the table). 0, or the status of an index that cannot be read.
int printTags(EngineSession &engine, const std::string &path) {
  CODE4 *c4 = engine.c4();
  c4setAutoOpen(c4, 1);
  DATA4 *data = d4open(c4, path.c_str());
  c4setAutoOpen(c4, 0);
  if (data == nullptr) {
    const std::string text = engine.errorText();
    std::printf("  index          UNREADABLE: %s\n", text.c_str());
    const int status = engine.errorStatus(path);
    engine.clearError();
    return complain(kCommand, status, path + ": production index: " + text);
  }
  INDEX4 *index = d4index(data, nullptr);
  std::printf("  index          %s\n", i4fileName(index));
  std::printf("       #  tag         type  key length      keys  unique  descending  expression\n");
  int number = 0;
  int status = kOk;
  for (TAG4 *tag = d4tagNext(data, nullptr); tag != nullptr; tag = d4tagNext(data, tag)) {
    const TFILE4 *tfile = t4getTagFile(tag);
    const long keys = tagKeyCount(tag);
    std::printf("    %4d  %-10s  %-4c  %10d  %8s  %-6s  %-10s  %s\n", ++number, t4alias(tag), tfile->header.keyType,
                t4keyLenExported(tag), keys < 0 ? "?" : std::to_string(keys).c_str(), yesNo(t4unique(tag)),
                yesNo(t4descending(tag)), t4getExprSource(tag));
    if (tfile->filter != nullptr) std::printf("          filter: %s\n", expr4source(tfile->filter));
    if (keys < 0) {
      const std::string text = engine.errorText();
      std::printf("          keys UNREADABLE: %s\n", text.c_str());
      engine.clearError();
      status = complain(kCommand, kDamaged, path + ": tag " + t4alias(tag) + " cannot be walked: " + text);
    }
  }
  d4close(data);
  engine.clearError();
  return status;
}

int showTable(EngineSession &engine, const std::string &path) {
  FILE4 file;
  TableFile table;
  if (int status = openTableFile(kCommand, engine, path, &file, &table)) return status;
  file4close(&file);
  engine.clearError();

  std::printf("%s\n", path.c_str());
  std::printf("  version        0x%02X (%s)\n", table.version, table.hasMemo() ? "with a memo file" : "no memo file");
  std::printf("  last update    %04u-%02u-%02u\n", table.year, table.month, table.day);
  std::printf("  record count   %ld\n", table.count);
  std::printf("  header length  %u bytes\n", table.headerLen);
  std::printf("  record width   %u bytes\n", table.recWidth);
  std::printf("  table flags    0x%02X%s\n", table.flags, table.hasIndex() ? " (production index)" : "");
  std::printf("  file length    %lu bytes\n", table.fileLen);
  if (!table.fields.empty()) printFields(table);
  const int indexStatus = table.hasIndex() && table.faults.empty() && table.countAgrees() ? printTags(engine, path) : kOk;

  int status = kOk;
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
    if (table.restBytes > 0 && !table.endMarker) {
      std::printf("    %lu bytes after the last record are not a whole record; the next append overwrites them\n",
                  table.restBytes);
    } else if (table.restBytes == 0) {
      std::printf("    no end-of-file byte after the last record\n");
    }
  }
  std::printf("\n");
  return std::max(status, indexStatus);
}

}  // namespace

int infoCommand(const std::vector<std::string> &args) {
  ParsedArgs parsed;
  if (!parseArgs(kCommand, args, nullptr, 0, &parsed)) return kUsage;
  if (parsed.help) return std::fputs(kHelp, stdout), kOk;
  if (parsed.operands.empty()) {
    return complain(kCommand, kUsage, "expected a table or a directory (see 'tablekit info --help')");
  }

  EngineSession engine(0, true);
  const int status =
      forEachTable(kCommand, parsed.operands, [&engine](const std::string &path) { return showTable(engine, path); });
  std::fflush(stdout);
  return status;
}

}  // namespace tktool
