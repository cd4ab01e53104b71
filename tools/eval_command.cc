// tablekit eval: an expression evaluated on the records of a table, for
// people who write key and filter expressions: its type and length, and for
// every record (or one) its value and, with --key, the key bytes an index
// would store.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "commands.h"
#include "engine_session.h"
#include "status.h"
#include "table_access.h"

namespace tktool {
namespace {

// The command name passed as the first argument to every helper that reports or loads here
// (table.load, complain, findTables), so their messages and statuses are tied to "eval".
constexpr char kCommand[] = "eval";
// Printed unchanged for --help. The quoting rules and type letters it lists are the ones valueText
// and quoted apply, and the exit statuses are the ones the calls below return. A change on either
// side should be mirrored on the other.
constexpr char kHelp[] =
    "usage: tablekit eval TABLE EXPRESSION [--record N] [--key]\n"
    "\n"
    "Parses the expression against the table and prints its type, length and\n"
    "key length, then for every record (or only record N) a line 'N: VALUE'.\n"
    "Texts, numbers stored as text and dates stored as text are shown in double\n"
    "quotes, with \\\" \\\\ and \\xNN for a quote, a backslash and any byte that is\n"
    "not printable ASCII; computed numbers as decimals; computed dates as the\n"
    "day number and its CCYYMMDD text; logicals as .T. or .F.; other values as\n"
    "bytes in hex. Types: C text, N number text, n number, D date text, d date\n"
    "(day number), L logical.\n"
    "\n"
    "  --record N  only record N\n"
    "  --key       also print the key bytes in hex, as an index tag stores them\n"
    "\n"
    "Write the expression as one argument (quote it for the shell); put '--'\n"
    "before it when it begins with '-'.\n"
    "\n"
    "Exit status: 0 evaluated, 1 bad arguments or no such record, 2 the table is\n"
    "missing or unreadable, 3 the table is damaged, 7 it is open exclusively in\n"
    "another program, 8 the expression has errors (the engine's error code and\n"
    "text are printed, with the expression).\n";

// Writes each byte as two upper-case hex digits, with one space between bytes and none before the
// first. For example, the bytes "4 1" give "34 20 31". Zero bytes give an empty string.
std::string hexBytes(const char *bytes, int len) {
  std::string out;
  char byte[4];
  for (int i = 0; i < len; ++i) {
    // The cast to unsigned char keeps bytes from 0x80 up as two digits; a negative char would
    // otherwise print as a long sign-extended number. The 4-byte buffer holds " XX" and its NUL.
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", static_cast<unsigned char>(bytes[i]));
    out += byte;
  }
  return out;
}

// Wraps the len bytes in double quotes and escapes exactly three kinds of byte: a quote, a
// backslash, and any byte outside 0x20...0x7E. For example, X"Y gives "X\"Y", and a NUL gives
// \x00. Each remaining byte is copied unchanged.
std::string quoted(const char *bytes, int len) {
  std::string out = "\"";
  for (int i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      // The escape "\xNN" takes 4 characters plus the NUL, which fits the 8-byte buffer.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Copies the bytes instead of casting the pointer, so the value may sit at any alignment. The
// caller must supply at least sizeof(double) readable bytes.
double doubleAt(const char *bytes) {
  double value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The result type alone chooses the form. C, N and D are texts of resultLen bytes and are quoted.
// n and d are doubles. L is an int. Any other type falls back to hex of resultLen bytes.
std::string valueText(const EXPR4 &expr, const char *value) {
  switch (expr.resultType) {
    case 'C':
    case 'N':
    case 'D':
      return quoted(value, expr.resultLen);
    case 'n': {
      char text[64];
      // %.15g prints whole numbers without a decimal point: REC_PTR * 2 - 1 on 123 gives 245. Very
      // large or very small values switch to exponent form.
      std::snprintf(text, sizeof text, "%.15g", doubleAt(value));
      return text;
    }
    case 'd': {
      const double day = doubleAt(value);
      // Holds the eight CCYYMMDD characters, and is zeroed so a NUL ends the text for %s.
      char date[9] = {};
      // The day number is truncated to a long for the date text, but is printed in full by %.0f
      // below. For example, 2451546 is shown as "2451546 (20000102)".
      date4assignLow(date, static_cast<long>(day), 0);
      char text[64];
      std::snprintf(text, sizeof text, "%.0f (%s)", day, date);
      return text;
    }
    case 'L': {
      int truth;
      // A logical result is read as an int: any nonzero value prints .T., and zero prints .F.
      std::memcpy(&truth, value, sizeof truth);
      return truth != 0 ? ".T." : ".F.";
    }
    default:
      return hexBytes(value, expr.resultLen);
  }
}

// Evaluates the expression on record recNo and prints its line.
int printRecord(EngineSession &engine, CheckedTable &table, EXPR4 &expr, long recNo, bool withKey) {
  // A failing load returns its own status. The caller's loop then stops at this record.
  if (int status = table.load(kCommand, engine, recNo)) return status;
  char *value = nullptr;
  // A negative return is a failed evaluation. The engine's text is read before clearError, so the
  // message keeps it. The record is reported with kDamaged.
  if (expr4vary(&expr, &value) < 0) {
    const std::string why = engine.errorText();
    engine.clearError();
    return complain(kCommand, kDamaged, "record " + std::to_string(recNo) + " cannot be evaluated: " + why);
  }
  // The value is placed first, so --key only appends "  key ..." to the same line.
  std::string line = std::to_string(recNo) + ": " + valueText(expr, value);
  if (withKey) {
    char *key = nullptr;
    // The key can differ from the value. REC_PTR has a 10-byte text value, but its key is 12
    // bytes. The return is the key's length, and a negative return is a failure.
    const int len = expr4key(&expr, &key, nullptr);
    if (len < 0) {
      const std::string why = engine.errorText();
      engine.clearError();
      return complain(kCommand, kDamaged, "record " + std::to_string(recNo) + ": no key: " + why);
    }
    line += "  key " + hexBytes(key, len);
  }
  // Printed only after both evaluations succeed, so a failing record leaves no partial line on
  // stdout.
  std::printf("%s\n", line.c_str());
  return kOk;
}

// The record number of --record, or 0 when the text is none.
long recordNumber(const std::string &text) {
  // Only digit strings of at most ten characters are converted. "3" gives 3. "", "x" and "-1" give
  // 0, and so does "0"; the caller refuses all of these alike.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stol(text);
}

}  // namespace

int evalCommand(const std::vector<std::string> &args) {
  // --record takes a value and --key is a bare flag.
  static const OptionRule rules[] = {{"--record", true}, {"--key", false}};
  ParsedArgs parsed;
  if (!parseArgs(kCommand, args, rules, 2, &parsed)) return kUsage;
  // --help prints kHelp and exits 0 before any operand is checked.
  if (parsed.help) return std::fputs(kHelp, stdout), kOk;
  if (parsed.operands.size() != 2)
    return complain(kCommand, kUsage, "expected a table and an expression (see 'tablekit eval --help')");
  long only = 0;
  if (parsed.has("--record")) {
    // When --record is given more than once, the last value wins.
    only = recordNumber(parsed.values("--record").back());
    if (only <= 0) return complain(kCommand, kUsage, "--record takes a record number from 1 on");
  }
  std::vector<std::string> found;
  // The operand may name a directory, which findTables can expand into several tables. Only a
  // single table is accepted here.
  if (int status = findTables(kCommand, parsed.operands[0], &found)) return status;
  if (found.size() != 1) return complain(kCommand, kUsage, parsed.operands[0] + ": name one table, not a directory");

  EngineSession engine(0, true);
  CheckedTable table;
  if (int status = table.open(kCommand, engine, found.front())) return status;
  const std::string &source = parsed.operands[1];
  // The expression is parsed against this table, so field names resolve to its fields. An unknown
  // name such as NOSUCH fails here with the engine's error.
  EXPR4 *expr = expr4parseLow(table.data(), source.c_str(), nullptr);
  if (expr == nullptr) {
    const std::string why = engine.errorText();
    engine.clearError();
    // The engine's code and text reach the user through "why". For example, "STR(LEVEL" gives
    // "Comma or Bracket Expected (error -400...". The exit status is 8.
    return complain(kCommand, kBadExpression, "cannot parse '" + source + "': " + why);
  }
  // The type, length and key length line is printed once, before any record, even when a record
  // later fails.
  std::printf("%s: type %c, length %d, key length %d\n", source.c_str(), static_cast<char>(expr->resultType),
              expr->resultLen, expr4keyLen(expr));
  int status = kOk;
  if (only > 0) {
    // The record number is checked against the count before loading, so asking for record 3 of 2
    // is a usage error, not a damaged table.
    status = only <= table.count()
                 ? printRecord(engine, table, *expr, only, parsed.has("--key"))
                 : complain(kCommand, kUsage, "the table has " + std::to_string(table.count()) + " records, not " +
                                                  std::to_string(only));
  } else {
    // Records are visited from 1 to the count. The loop stops at the first failing record, after
    // the earlier records have been printed.
    for (long r = 1; r <= table.count() && status == kOk; ++r) status = printRecord(engine, table, *expr, r, parsed.has("--key"));
  }
  // The parsed expression is freed on every path past a successful parse, and stdout is flushed
  // before the status is returned.
  expr4free(expr);
  std::fflush(stdout);
  return status;
}

}  // namespace tktool
