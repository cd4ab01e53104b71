// tablekit create: a table set from a layout file, made with the engine's
// own d4create, each table with the production index of its tags. The
// layout is read and checked whole before anything is made (its tags by
// making them on empty copies of their tables in a scratch directory), and
// existing tables are replaced only with --force.
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli.h"
#include "commands.h"
#include "engine_session.h"
#include "layout.h"
#include "status.h"

namespace tktool {
namespace {
namespace fs = std::filesystem;

constexpr char kCommand[] = "create";
constexpr char kHelp[] =
    "usage: tablekit create LAYOUT DIR [--force] [--table NAME]...\n"
    "\n"
    "Makes the tables that the layout file LAYOUT describes in the directory DIR\n"
    "(made when missing): DIR/NAME.DBF for every [NAME] section, with NAME.DBT\n"
    "beside it when the table has a memo field. The tables are empty.\n"
    "\n"
    "  --table NAME  make only this table of the layout (may be repeated)\n"
    "  --force       replace tables that already exist (their .DBT and .MDX files\n"
    "                are removed too); without it nothing is made over them\n"
    "\n"
    "Layout files: one field a line, 'NAME TYPE [LENGTH [DECIMALS]]', under\n"
    "'[TABLE]' headers; '#' starts a comment. Types C (1-254), N and F (1-20,\n"
    "decimals up to length-2), D, L and M. A line\n"
    "  TAG NAME EXPRESSION [FILTER EXPRESSION] [UNIQUE[=20|25|-340]] [DESCENDING]\n"
    "gives the table a tag in its production index (NAME.MDX); an expression\n"
    "with blanks, quotes or '#' is quoted with \" or '. Every tag is tried on an\n"
    "empty copy of its table first, so that one the engine refuses is reported\n"
    "at its line. See tools/README.md.\n"
    "\n"
    "Exit status: 0 made, 1 bad arguments, 2 LAYOUT unreadable or DIR not made,\n"
    "4 errors in the layout (a tag the engine refuses too), 5 tables exist and\n"
    "--force was not given, 6 the engine failed to make a table.\n";

// The files of table NAME in dir, whatever the case of their names: its data
// file and the memo and index files that go with it.
std::vector<fs::path> existingFiles(const fs::path &dir, const std::string &table) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const char *ext : {".DBF", ".DBT", ".MDX"}) {
      if (sameName(name, table + ext)) found.push_back(it->path());
    }
  }
  return found;
}

// The layout's tables, or those named by --table.
int chooseTables(const Layout &layout, const std::vector<std::string> &wanted, std::vector<const LayoutTable *> *out) {
  for (const LayoutTable &table : layout.tables) {
    bool take = wanted.empty();
    for (const std::string &name : wanted) take = take || sameName(name, table.name);
    if (take) out->push_back(&table);
  }
  for (const std::string &name : wanted) {
    bool known = false;
    for (const LayoutTable &table : layout.tables) known = known || sameName(name, table.name);
    if (!known) return complain(kCommand, kUsage, "the layout has no table " + name);
  }
  return kOk;
}

// The engine's description of a table's fields, ended by a null row; the
// names point into table.
std::vector<FIELD4INFO> fieldRows(const LayoutTable &table) {
  std::vector<FIELD4INFO> rows;
  for (const LayoutField &field : table.fields) {
    rows.push_back(FIELD4INFO{const_cast<char *>(field.name.c_str()), static_cast<short>(field.type),
                              static_cast<unsigned short>(field.len), static_cast<unsigned short>(field.dec), 0});
  }
  rows.push_back(FIELD4INFO{nullptr, 0, 0, 0, 0});
  return rows;
}

TAG4INFO tagRow(const LayoutTag &tag) {
  return TAG4INFO{const_cast<char *>(tag.name.c_str()), tag.expression.c_str(),
                  tag.filter.empty() ? nullptr : tag.filter.c_str(), static_cast<short>(tag.unique),
                  static_cast<unsigned short>(tag.descending ? r4descending : 0)};
}

// The engine's description of a table's tags, ended by a null row; the
// texts point into tags.
std::vector<TAG4INFO> tagRows(const std::vector<LayoutTag> &tags) {
  std::vector<TAG4INFO> rows;
  for (const LayoutTag &tag : tags) rows.push_back(tagRow(tag));
  rows.push_back(TAG4INFO{nullptr, nullptr, nullptr, 0, 0});
  return rows;
}

// A scratch directory that goes with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "tablekit-create.XXXXXX").string();
    if (!ec && mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

// Makes each tag of the tables, alone, on an empty table of its fields in a
// scratch directory: the engine checks its expression and filter against
// the fields as it would for the real table. A refusal gets one
// "LAYOUT:LINE: tag NAME: ..." text in *errors. 0, or the status of a
// scratch directory that cannot be had.
int checkTags(EngineSession &engine, const std::string &layoutPath, const std::vector<const LayoutTable *> &tables,
              std::vector<std::string> *errors) {
  ScratchDir scratch;
  if (scratch.path().empty()) return complain(kCommand, kFailed, "cannot make a scratch directory to check the tags");
  const char safety = c4getSafety(engine.c4());
  c4setSafety(engine.c4(), 0);  // each check makes its table again
  for (const LayoutTable *table : tables) {
    const std::vector<FIELD4INFO> fields = fieldRows(*table);
    const std::string path = (scratch.path() / table->name).string();
    for (const LayoutTag &tag : table->tags) {
      const TAG4INFO rows[2] = {tagRow(tag), TAG4INFO{nullptr, nullptr, nullptr, 0, 0}};
      DATA4 *data = d4create(engine.c4(), path.c_str(), fields.data(), rows);
      if (data == nullptr) {
        std::string why = engine.errorText();
        if (why.empty()) why = "refused by the engine (condition " + std::to_string(engine.errorCode()) + ")";
        errors->push_back(layoutPath + ":" + std::to_string(tag.line) + ": tag " + tag.name + ": " + why);
      } else {
        (void)d4close(data);
      }
      engine.clearError();
    }
  }
  c4setSafety(engine.c4(), safety);
  return kOk;
}

int makeTable(EngineSession &engine, const fs::path &dir, const LayoutTable &table) {
  const std::vector<FIELD4INFO> info = fieldRows(table);
  const std::vector<TAG4INFO> tags = tagRows(table.tags);
  const std::string path = (dir / table.name).string();
  DATA4 *data = d4create(engine.c4(), path.c_str(), info.data(), table.tags.empty() ? nullptr : tags.data());
  if (data == nullptr) {
    const int status = complain(kCommand, kFailed, path + ".DBF: not made: " + engine.errorText());
    engine.clearError();
    return status;
  }
  if (d4close(data) < 0) {
    const int status = complain(kCommand, kFailed, path + ".DBF: not closed properly: " + engine.errorText());
    engine.clearError();
    return status;
  }
  std::printf("made %s.DBF: %zu fields, record width %lu", path.c_str(), table.fields.size(),
              layoutRecordWidth(table));
  for (size_t i = 0; i < table.tags.size(); ++i) {
    std::printf("%s%s", i == 0 ? "; production index with tags " : ", ", table.tags[i].name.c_str());
  }
  std::printf("\n");
  return kOk;
}

}  // namespace

int createCommand(const std::vector<std::string> &args) {
  static const OptionRule rules[] = {{"--force", false}, {"--table", true}};
  ParsedArgs parsed;
  if (!parseArgs(kCommand, args, rules, sizeof rules / sizeof rules[0], &parsed)) return kUsage;
  if (parsed.help) return std::fputs(kHelp, stdout), kOk;
  if (parsed.operands.size() != 2) {
    return complain(kCommand, kUsage, "expected a layout file and a directory (see 'tablekit create --help')");
  }
  const std::string &layoutPath = parsed.operands[0];
  const fs::path dir(parsed.operands[1]);

  // Read and check the whole layout first.
  std::ifstream in(layoutPath);
  if (!in) return complain(kCommand, kNotFound, layoutPath + ": cannot read the layout file");
  Layout layout;
  std::vector<std::string> errors;
  if (!parseLayout(in, layoutPath, &layout, &errors)) {
    for (const std::string &error : errors) std::fprintf(stderr, "%s\n", error.c_str());
    return complain(kCommand, kBadLayout, "the layout has errors; nothing was made");
  }
  std::vector<const LayoutTable *> tables;
  if (int status = chooseTables(layout, parsed.values("--table"), &tables)) return status;
  EngineSession engine(1, false);
  if (int status = checkTags(engine, layoutPath, tables, &errors)) return status;
  if (!errors.empty()) {
    for (const std::string &error : errors) std::fprintf(stderr, "%s\n", error.c_str());
    return complain(kCommand, kBadLayout, "the layout has errors; nothing was made");
  }

  // The directory, and what already lies in it.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    return complain(kCommand, kNotFound,
                    dir.string() + ": cannot make the directory" + (ec ? ": " + ec.message() : ""));
  }
  std::vector<fs::path> existing;
  for (const LayoutTable *table : tables) {
    const std::vector<fs::path> files = existingFiles(dir, table->name);
    existing.insert(existing.end(), files.begin(), files.end());
  }
  if (!existing.empty() && !parsed.has("--force")) {
    for (const fs::path &file : existing) std::fprintf(stderr, "  %s exists\n", file.string().c_str());
    return complain(kCommand, kRefused, "tables exist already; nothing was made (--force replaces them)");
  }
  for (const fs::path &file : existing) {
    if (!fs::remove(file, ec)) return complain(kCommand, kFailed, file.string() + ": cannot remove: " + ec.message());
  }

  // Make every table; go on after a failure so that each is reported.
  int status = kOk;
  for (const LayoutTable *table : tables) status = std::max(status, makeTable(engine, dir, *table));
  return status;
}

}  // namespace tktool
