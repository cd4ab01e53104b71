// tablekit dump: the records of one table or of a whole set as CSV or JSON,
// or, with --follow, the level tables as a tree along their parent links.
//
// Links of the level tables: a LEVEL_n record (n from 1 to 5) is numbered by
// its field L<n>_REC and, from level 2 on, names its parent by L<n-1>_PTR;
// a LEVEL_6 detail names its parent by LEVEL (the parent's level) and
// REC_PTR (the parent's number). Under each record come first its details,
// then its children of the next level, each in record order. Records whose
// parent is not there follow the tree as "unlinked" records.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "cli.h"
#include "commands.h"
#include "dump_format.h"
#include "engine_session.h"
#include "status.h"
#include "table_access.h"

namespace tktool {
namespace {

// Passed to every helper as the command name, so messages read "tablekit dump: ..." and each
// helper knows which command's wording to use.
constexpr char kCommand[] = "dump";
// Printed as is for --help; the exit statuses it lists are the kUsage, kNotFound, kDamaged and
// kInUse values that the code below and its helpers return.
constexpr char kHelp[] =
    "usage: tablekit dump TABLE|DIR [--json] [--follow] [--tag NAME]\n"
    "\n"
    "Prints the records of a table, or of every table (.DBF file) of a directory.\n"
    "\n"
    "CSV (the default): per table a line '# TABLE FILE', a header line\n"
    "'_recno,_deleted,FIELD,...', one line per record and an empty line. Deleted\n"
    "records are printed too, with _deleted 1. Character fields lose their\n"
    "trailing blanks; numbers and dates are shown as stored, logicals as T or F,\n"
    "memo fields with their contents.\n"
    "\n"
    "  --json    one JSON document: for a table {\"table\", \"file\", \"count\",\n"
    "            \"fields\", \"records\"}, for a directory {\"tables\": [...]}; each\n"
    "            record an object with \"_recno\", \"_deleted\" and its fields (blank\n"
    "            numbers, dates and logicals are null)\n"
    "  --follow  DIR must hold LEVEL_1 to LEVEL_6: prints every LEVEL_1 record with\n"
    "            its children nested, following L<n>_REC and L<n-1>_PTR, and the\n"
    "            LEVEL_6 details under their parents (LEVEL and REC_PTR); details\n"
    "            first, then the next level. As an indented outline (blank fields\n"
    "            and zero numbers left out), or with --json as {\"records\": [...],\n"
    "            \"unlinked\": [...]}, children in \"_children\"\n"
    "  --tag NAME  TABLE only: its records in the order of tag NAME of its index\n"
    "            files (.MDX: its production index and any other file named like\n"
    "            the table, as remitex makes them), ascending or descending as the\n"
    "            tag is; a filtered tag shows only the records it holds. \"count\"\n"
    "            stays the table's record count\n"
    "\n"
    "Exit status: 0 printed, 1 bad arguments or (--tag) a tag the index files do\n"
    "not have (the message lists their tags), 2 a table or its memo file is\n"
    "missing or unreadable, or (--tag) it has no index file or the production\n"
    "index its header names is missing, 3 a table, its memo file or (--tag) an\n"
    "index file is damaged (the message names the file), its count disagrees\n"
    "with its length, or (--follow) it lacks a link field, 7 a table is open\n"
    "exclusively in another program.\n";

// Count of level tables; per-level arrays are indexed by level minus one, and the last level holds
// the details, which have no children of their own.
constexpr int kLevels = 6;

// ---------------------------------------------------------------- flat dumps

int dumpCsv(EngineSession &engine, CheckedTable &table) {
  std::printf("# %s %s\n%s", table.name().c_str(), table.path().c_str(), csvHeader(table).c_str());
  long r = 0;
  for (bool first = true;; first = false) {
    if (int status = table.step(kCommand, engine, first, &r)) return status;
    if (r == 0) break;
    std::fputs(csvRecord(table, r).c_str(), stdout);
  }
  std::printf("\n");
  return kOk;
}

// The record in the buffer as the members of a JSON object, without braces.
std::string jsonMembers(CheckedTable &table, long recNo) {
  // Reads from the table's record buffer, so the caller must have just stepped to or loaded record
  // recNo.
  std::string out = "\"_recno\": " + std::to_string(recNo) + ", \"_deleted\": " + (table.deleted() ? "true" : "false");
  for (FIELD4 *field : table.fields()) out += ", " + jsonString(f4name(field)) + ": " + jsonValue(readValue(field));
  return out;
}

// indent is "  " inside a directory's "tables" array and "" for a lone table; "count" is
// table.count(), which can exceed the records printed when a filtered tag is walked.
int dumpJson(EngineSession &engine, CheckedTable &table, const char *indent) {
  std::printf("%s{\"table\": %s, \"file\": %s, \"count\": %ld,\n%s \"fields\": [", indent,
              jsonString(table.name()).c_str(), jsonString(table.path()).c_str(), table.count(), indent);
  const char *separator = "";
  for (FIELD4 *field : table.fields()) {
    std::printf("%s{\"name\": %s, \"type\": \"%c\", \"length\": %lu, \"decimals\": %d}", separator,
                jsonString(f4name(field)).c_str(), static_cast<char>(f4type(field)), f4len(field), f4decimals(field));
    separator = ", ";
  }
  std::printf("],\n%s \"records\": [", indent);
  long r = 0;
  bool first = true;
  for (;; first = false) {
    if (int status = table.step(kCommand, engine, first, &r)) return status;
    if (r == 0) break;
    // The first record follows "[" with a bare newline and later ones add a comma, so the list
    // never ends in a stray separator.
    const std::string line = std::string(first ? "\n" : ",\n") + indent + "  {" + jsonMembers(table, r) + "}";
    std::fputs(line.c_str(), stdout);
  }
  // first is cleared only by the loop's increment, so it is still true when the very first step
  // found no record; the list then closes as "[]}" and not with a newline.
  std::printf("%s]}", first ? "" : "\n ");
  return kOk;
}

// A table that fails to open or has no such tag is skipped and the rest are still dumped; the exit
// status is the highest status met, so a damaged table (3) outranks a missing one (2).
int dumpFlat(EngineSession &engine, const std::vector<std::string> &paths, bool json, bool set,
             const std::vector<std::string> &tag) {
  if (json && set) std::printf("{\"tables\": [\n");
  int status = kOk;
  bool first = true;
  for (const std::string &path : paths) {
    CheckedTable table;
    int opened = table.open(kCommand, engine, path, !tag.empty());
    if (opened == kOk && !tag.empty()) opened = table.selectTag(kCommand, engine, tag.front());
    if (opened != kOk) {
      status = std::max(status, opened);
      continue;
    }
    // first is cleared only after a table opens, so skipped tables leave no extra comma between
    // the JSON objects.
    if (json && set && !first) std::printf(",\n");
    first = false;
    const int done = json ? dumpJson(engine, table, set ? "  " : "") : dumpCsv(engine, table);
    status = std::max(status, done);
  }
  if (json) std::printf(set ? "\n]}\n" : "\n");
  return status;
}

// ---------------------------------------------------------------- --follow

// A child's link: the key of its parent and its own record number.
struct Link {
  // For levels 2 to 5 the value of the parent's L<n-1>_PTR field; for details detailKey(LEVEL,
  // REC_PTR).
  long long key;
  long recNo;
  // Ordering by key, then record number keeps each parent's children next to each other and in
  // record order.
  bool operator<(const Link &other) const { return key != other.key ? key < other.key : recNo < other.recNo; }
};

// Puts the level above bit 40 so one key holds both the level and the number: level 4, number 1
// gives 4398046511104 + 1 = 4398046511105; keys stay distinct while number is below 2^40 and not
// negative.
long long detailKey(long level, long number) { return (static_cast<long long>(level) << 40) + number; }

// Call open() and then print(): open() fills tables_ and the link fields, and index() builds
// children_ and printed_, which visit() reads and marks while print() walks from each LEVEL_1
// record.
class Tree {
 public:
  Tree(EngineSession &engine, bool json) : engine_(engine), json_(json) {}
  int open(const std::string &dir);
  int print();

 private:
  int index();
  int visit(int level, long recNo, int depth, const char *separator);
  int visitLinked(const std::vector<Link> &links, long long key, int level, int depth, bool *first);
  void printRecord(int level, long recNo, int depth);

  EngineSession &engine_;
  bool json_;
  CheckedTable tables_[kLevels];
  FIELD4 *own_[kLevels] = {};            // L<n>_REC of levels 1 to 5
  FIELD4 *parent_[kLevels] = {};         // L<n-1>_PTR of levels 2 to 5; LEVEL of LEVEL_6
  FIELD4 *recPtr_ = nullptr;             // REC_PTR of LEVEL_6
  std::vector<Link> children_[kLevels];  // per level 2 to 6, sorted
  // One flag per record number of each level, slot 0 unused; visit() sets it so no record is
  // printed twice, and records still unflagged after the walk are the unlinked ones.
  std::vector<char> printed_[kLevels];
};

// Takes the first table findTables reports for DIR/LEVEL_n; a missing table or link field stops
// the open at that level, and only the first absent field of a table is named.
int Tree::open(const std::string &dir) {
  for (int n = 1; n <= kLevels; ++n) {
    std::vector<std::string> found;
    const std::string name = "LEVEL_" + std::to_string(n);
    if (int status = findTables(kCommand, dir + "/" + name, &found)) return status;
    CheckedTable &table = tables_[n - 1];
    if (int status = table.open(kCommand, engine_, found.front())) return status;
    const std::string ownName = "L" + std::to_string(n) + "_REC";
    const std::string parentName = n == kLevels ? "LEVEL" : "L" + std::to_string(n - 1) + "_PTR";
    if (n < kLevels) own_[n - 1] = table.field(ownName.c_str());
    if (n > 1) parent_[n - 1] = table.field(parentName.c_str());
    if (n == kLevels) recPtr_ = table.field("REC_PTR");
    const char *missing = n < kLevels && own_[n - 1] == nullptr ? ownName.c_str()
                          : n > 1 && parent_[n - 1] == nullptr  ? parentName.c_str()
                          : n == kLevels && recPtr_ == nullptr  ? "REC_PTR"
                                                                : nullptr;
    engine_.clearError();  // a missing field is a finding here, not an error
    if (missing != nullptr) {
      return complain(kCommand, kDamaged, table.path() + " has no field " + missing + ": its links cannot be followed");
    }
  }
  return index();
}

// Reads every link of levels 2 to 6 once, so that children are found by a
// binary search.
int Tree::index() {
  // Loads every record, deleted ones too, so each record of levels 2 to 6 has exactly one link in
  // children_ for its level.
  for (int n = 2; n <= kLevels; ++n) {
    CheckedTable &table = tables_[n - 1];
    std::vector<Link> &links = children_[n - 1];
    links.reserve(static_cast<size_t>(table.count()));
    for (long r = 1; r <= table.count(); ++r) {
      if (int status = table.load(kCommand, engine_, r)) return status;
      const long parent = f4long(parent_[n - 1]);
      links.push_back(Link{n == kLevels ? detailKey(parent, f4long(recPtr_)) : parent, r});
    }
    std::sort(links.begin(), links.end());
  }
  // Sized count + 1 so that a record number indexes its flag directly.
  for (int n = 1; n <= kLevels; ++n) printed_[n - 1].assign(static_cast<size_t>(tables_[n - 1].count()) + 1, 0);
  return kOk;
}

// In JSON the object is left open: visit() appends either "}" or a "_children" list and "]}". In
// the outline, fields for which outlineItem returns an empty item are left out.
void Tree::printRecord(int level, long recNo, int depth) {
  CheckedTable &table = tables_[level - 1];
  if (json_) {
    std::printf("%*s{\"_table\": %s, %s", depth * 2, "", jsonString(table.name()).c_str(),
                jsonMembers(table, recNo).c_str());
    return;
  }
  std::string line = std::string(static_cast<size_t>(depth) * 2, ' ') + table.name() + " #" + std::to_string(recNo);
  if (table.deleted()) line += " (deleted)";
  line += ":";
  for (FIELD4 *field : table.fields()) {
    const std::string item = outlineItem(f4name(field), readValue(field));
    if (!item.empty()) line += " " + item;
  }
  line += "\n";
  std::fputs(line.c_str(), stdout);
}

// Searching with record number 0 lands on the first link with this key, since record numbers start
// at 1. first is shared by both calls from visit(), so the comma logic spans details and
// next-level children together.
int Tree::visitLinked(const std::vector<Link> &links, long long key, int level, int depth, bool *first) {
  for (auto it = std::lower_bound(links.begin(), links.end(), Link{key, 0}); it != links.end() && it->key == key;
       ++it) {
    // If two parents carry the same number, their children are printed under the first of them
    // visited only.
    if (printed_[level - 1][static_cast<size_t>(it->recNo)]) continue;
    if (int status = visit(level, it->recNo, depth, *first ? "" : ",\n")) return status;
    *first = false;
  }
  return kOk;
}

// Prints record recNo of a level and, beneath it, everything linked to it.
int Tree::visit(int level, long recNo, int depth, const char *separator) {
  CheckedTable &table = tables_[level - 1];
  // Marked before loading, so a failed load still leaves the record out of the unlinked list.
  printed_[level - 1][static_cast<size_t>(recNo)] = 1;
  if (int status = table.load(kCommand, engine_, recNo)) return status;
  if (json_) std::fputs(separator, stdout);
  printRecord(level, recNo, depth);
  if (level == kLevels) {
    if (json_) std::printf("}");
    return kOk;
  }
  const long number = f4long(own_[level - 1]);  // read before the buffer is reused
  if (json_) std::printf(", \"_children\": [\n");
  bool first = true;
  // Details come first, then the next level, whose links sit in children_[level]; level 5 has no
  // next level here because its only children are details, which the first call already covers.
  int status = visitLinked(children_[kLevels - 1], detailKey(level, number), kLevels, depth + 1, &first);
  if (status == kOk && level + 1 < kLevels)
    status = visitLinked(children_[level], number, level + 1, depth + 1, &first);
  // With no children this prints "[\n]}"; otherwise it closes on its own line indented to depth: a
  // LEVEL_5 record at depth 5 closes with 10 spaces, its details at depth 6 sit at 12.
  if (json_) std::printf("%s%*s]}", first ? "" : "\n", first ? 0 : depth * 2, "");
  return status;
}

// Roots are the LEVEL_1 records in record order, at depth 1 in JSON (inside the "records" array)
// and 0 in the outline.
int Tree::print() {
  if (json_) std::printf("{\"records\": [\n");
  bool first = true;
  for (long r = 1; r <= tables_[0].count(); ++r) {
    if (int status = visit(1, r, json_ ? 1 : 0, first ? "" : ",\n")) return status;
    first = false;
  }
  if (json_) std::printf("\n],\n\"unlinked\": [\n");
  bool anyUnlinked = false;
  // Each record still unprinted is visited at depth 1 and brings its own descendants along, which
  // are then flagged and not listed again; a detail with LEVEL 4 and REC_PTR 9 lands here when no
  // LEVEL_4 record is number 9.
  for (int n = 2; n <= kLevels; ++n) {
    for (long r = 1; r <= tables_[n - 1].count(); ++r) {
      if (printed_[n - 1][static_cast<size_t>(r)]) continue;
      if (!json_ && !anyUnlinked) std::printf("unlinked records (their parent is not in the set):\n");
      if (int status = visit(n, r, 1, anyUnlinked ? ",\n" : "")) return status;
      anyUnlinked = true;
    }
  }
  if (json_) std::printf("\n]}\n");
  return kOk;
}

}  // namespace

int dumpCommand(const std::vector<std::string> &args) {
  static const OptionRule rules[] = {{"--json", false}, {"--follow", false}, {"--tag", true}};
  ParsedArgs parsed;
  // parseArgs reports its own message, so only the status is returned here.
  if (!parseArgs(kCommand, args, rules, sizeof rules / sizeof rules[0], &parsed)) return kUsage;
  // Prints the help and then returns kOk through the comma operator.
  if (parsed.help) return std::fputs(kHelp, stdout), kOk;
  if (parsed.operands.size() != 1) {
    return complain(kCommand, kUsage, "expected one table or directory (see 'tablekit dump --help')");
  }
  const std::vector<std::string> tag = parsed.values("--tag");
  if (tag.size() > 1) return complain(kCommand, kUsage, "--tag may be given once");
  if (!tag.empty() && parsed.has("--follow")) {
    return complain(kCommand, kUsage, "--tag and --follow exclude each other");
  }
  // The buffer must stay valid for as long as stdout uses it, which static storage guarantees past
  // this function's return; the final fflush writes out what remains.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

  // Others may read the tables meanwhile, but not write them.
  EngineSession engine(2, true);
  const std::string &operand = parsed.operands.front();
  int status = kOk;
  if (parsed.has("--follow")) {
    auto tree = std::make_unique<Tree>(engine, parsed.has("--json"));
    status = tree->open(operand);
    if (status == kOk) status = tree->print();
  } else {
    std::vector<std::string> tables;
    // A bad operand is reported before the directory check, so a missing path fails with
    // findTables' status and not with a usage error.
    if (int found = findTables(kCommand, operand, &tables)) return found;
    std::error_code ec;
    // The error_code overload does not throw; on any error it returns false, so the operand is
    // treated as one table.
    const bool set = std::filesystem::is_directory(operand, ec);
    if (set && !tag.empty()) return complain(kCommand, kUsage, "--tag needs one table, not a directory");
    status = dumpFlat(engine, tables, parsed.has("--json"), set, tag);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace tktool
