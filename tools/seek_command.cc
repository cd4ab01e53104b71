// tablekit seek: the records whose key in one tag of a table's index files
// (its production index, or the index file named like it that remitex
// makes) is a given key, found as the engine finds them (d4seek, then
// d4seekNext while the key holds), one CSV line each as dump prints them.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"
#include "commands.h"
#include "dump_format.h"
#include "engine_session.h"
#include "status.h"
#include "table_access.h"

namespace tktool {
namespace {

// Names the command in every complaint from this file and in the stderr line printed when no
// record matches.
constexpr char kCommand[] = "seek";
constexpr char kHelp[] =
    "usage: tablekit seek TABLE TAG KEY\n"
    "\n"
    "Prints the records of TABLE whose key in tag TAG of its index files (.MDX)\n"
    "is KEY, in the tag's order: a header line '_recno,_deleted,FIELD,...' and\n"
    "one CSV line per record as 'tablekit dump' prints it (deleted records too,\n"
    "with _deleted 1). The index files of a table are its production index and\n"
    "any other file named like the table (LEVEL_5.MDX beside LEVEL_5.DBF, in any\n"
    "case of letters, as remitex makes them). KEY is written as the tag's key\n"
    "type wants it:\n"
    "\n"
    "  character tag  the text; a shorter text finds every record whose key\n"
    "                 begins with it (blanks at its end count)\n"
    "  numeric tag    a number, such as 42 or -3.5\n"
    "  date tag       CCYYMMDD, such as 20240131\n"
    "\n"
    "When no record has the key, only the header line is printed and standard\n"
    "error says 'no record has key ...'; the status is still 0.\n"
    "\n"
    "Exit status: 0 searched (found or not), 1 bad arguments, a tag the index\n"
    "files do not have (the message lists their tags) or a key that is no number\n"
    "or date for a numeric or date tag, 2 the table, its memo file or the\n"
    "production index its header names is missing or unreadable, or it has no\n"
    "index file, 3 the table, its memo file or an index file is damaged (the\n"
    "message names the file), or the table's count disagrees with its length,\n"
    "7 the table is open exclusively in another program.\n";

// Blank text is refused up front because strtod skips leading whitespace. Otherwise the text must
// parse and strtod must stop exactly at the terminator: "42" and "-3.5" pass, "two" fails because
// end stays at the start, and "4x" fails because end stops on 'x'.
bool isNumber(const std::string &text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  char *end = nullptr;
  std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

// Exactly eight characters, all digits, so "2024" fails on length. Eight digits pass only when
// date4long gives a positive value.
bool isDate(const std::string &text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return date4long(text.c_str()) > 0;
}

// Why key is no key of the tag's type; empty when it is one.
std::string keyFault(TAG4 *tag, const std::string &key) {
  // The tag file's key type picks the check: 'N' and 'F' need a number, 'D' a date. Any other type
  // counts as character, where only an empty key is refused. For tag ID and key "two" the caller's
  // message reads "tag ID is a numeric tag: KEY must be a number, not 'two'".
  switch (t4getTagFile(tag)->header.keyType) {
    case 'N':
    case 'F': return isNumber(key) ? "" : "is a numeric tag: KEY must be a number";
    case 'D': return isDate(key) ? "" : "is a date tag: KEY must be a date CCYYMMDD";
    default: return key.empty() ? "is a character tag: KEY must not be empty" : "";
  }
}

// The table is opened with its index files, the tag is selected and the key is checked before
// anything is printed, so each refusal leaves stdout empty. The CSV header goes out before the
// search, so a search that finds nothing still prints it.
int seek(EngineSession &engine, const std::string &path, const std::string &tagName, const std::string &key) {
  CheckedTable table;
  if (int status = table.open(kCommand, engine, path, true)) return status;
  if (int status = table.selectTag(kCommand, engine, tagName)) return status;
  if (std::string fault = keyFault(table.tag(), key); !fault.empty()) {
    return complain(kCommand, kUsage, path + ": tag " + t4alias(table.tag()) + " " + fault + ", not '" + key + "'");
  }
  std::fputs(csvHeader(table).c_str(), stdout);
  DATA4 *data = table.data();
  long found = 0;
  // d4seek places the table on the first match and d4seekNext moves on while the key still holds.
  // r4after, r4eof and r4entry end the walk normally; any other nonzero code is treated as an
  // engine failure.
  for (int rc = d4seek(data, key.c_str()); rc != r4after && rc != r4eof && rc != r4entry;
       rc = d4seekNext(data, key.c_str())) {
    if (rc != 0) {
      const std::string why = engine.errorText();
      // The session's error text and status are read before clearError. Only an in-use table keeps
      // kInUse; every other failure is reported as damage.
      const int status = engine.errorStatus(path) == kInUse ? kInUse : kDamaged;
      engine.clearError();
      return complain(kCommand, status, path + ": seek in tag " + t4alias(table.tag()) + " failed: " + why);
    }
    // Memos are read before the line is printed, so an unreadable memo ends the command with a
    // complaint instead of an empty value. Lines printed earlier stay on stdout.
    if (int status = table.readMemos(kCommand, engine, d4recNo(data))) return status;
    std::fputs(csvRecord(table, d4recNo(data)).c_str(), stdout);
    ++found;
  }
  // stdout is flushed before stderr is written so the header line comes out ahead of the message
  // when both streams share one destination. Finding nothing still returns kOk.
  if (found == 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "tablekit %s: %s: no record has key '%s' in tag %s\n", kCommand, path.c_str(), key.c_str(),
                 t4alias(table.tag()));
  }
  return kOk;
}

}  // namespace

// No options are passed to parseArgs, so only --help and three operands are accepted. findTables
// turns the first operand into table paths and supplies the status for a missing one. A result
// other than exactly one path, such as a directory, is a usage error.
int seekCommand(const std::vector<std::string> &args) {
  ParsedArgs parsed;
  if (!parseArgs(kCommand, args, nullptr, 0, &parsed)) return kUsage;
  if (parsed.help) return std::fputs(kHelp, stdout), kOk;
  if (parsed.operands.size() != 3) {
    return complain(kCommand, kUsage, "expected a table, a tag and a key (see 'tablekit seek --help')");
  }
  std::vector<std::string> tables;
  if (int status = findTables(kCommand, parsed.operands[0], &tables)) return status;
  if (tables.size() != 1) return complain(kCommand, kUsage, "expected one table, not a directory");

  // Others may read the table meanwhile, but not write it.
  EngineSession engine(2, true);
  // Output is flushed after seek returns, whatever its status, so the lines already printed are
  // written before the process exits.
  const int status = seek(engine, tables.front(), parsed.operands[1], parsed.operands[2]);
  std::fflush(stdout);
  return status;
}

}  // namespace tktool
