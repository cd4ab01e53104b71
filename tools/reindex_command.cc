// tablekit reindex: rebuilds the index files of tables, after `repair` or
// whenever an index no longer matches its table. Each table is opened
// exclusively with its production index, every other index file named like
// the table is opened beside it, and each file is rebuilt by the engine
// (i4reindex). An index file the engine no longer opens (a rebuild that did
// not finish, a damaged tree) is made again with i4create from the tag
// definitions its bytes still hold (index_file.h).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli.h"
#include "commands.h"
#include "engine_session.h"
#include "index_file.h"
#include "index_tags.h"
#include "status.h"
#include "table_access.h"

namespace tktool {
namespace {
namespace fs = std::filesystem;

constexpr char kCommand[] = "reindex";
constexpr char kHelp[] =
    "usage: tablekit reindex TABLE|DIR...\n"
    "\n"
    "Rebuilds the index files (.MDX) of each table, or of every table (.DBF file)\n"
    "of a directory, from its records: after 'tablekit repair', or whenever an\n"
    "index no longer matches its table. The index files of a table are its\n"
    "production index and any other file named like the table (LEVEL_3.MDX\n"
    "beside LEVEL_3.DBF, in any case of letters). Each table is opened\n"
    "exclusively: no other program may have it open.\n"
    "\n"
    "One line per index file: the file, the result and its tags:\n"
    "  FILE: rebuilt: TAG N keys, ...\n"
    "  FILE: recreated (it did not open: WHY): TAG N keys, ...\n"
    "      the file did not open (a rebuild that did not finish, a damaged tree)\n"
    "      and was made again, with the same tags, from the tag definitions it\n"
    "      still holds\n"
    "  FILE: FAILED ...: the engine's error    FILE: DAMAGED ...    FILE: MISSING\n"
    "A table without index files gets 'TABLE: no index file; nothing to do'.\n"
    "A rebuild that fails leaves its file unfinished: it does not open until a\n"
    "later reindex makes it again.\n"
    "\n"
    "Exit status: 0 every index rebuilt or recreated (or none to rebuild), 1 bad\n"
    "arguments, 2 a table or its memo file is missing or unreadable, or its\n"
    "production index is missing, 3 a table or its memo file is damaged (the\n"
    "message names the file; the table is not opened), its count disagrees with\n"
    "its length ('tablekit repair' first), or an index file is damaged beyond its\n"
    "tag definitions, 6 the engine failed to rebuild or make an index (also: a\n"
    "unique tag met a duplicate key), 7 a table or index is open in another\n"
    "program, or could not be locked.\n";

constexpr int kLockNotObtained = 50;  // i4reindex: the table could not be locked

// The index handle of data that has the file at path open, or none.
INDEX4 *openIndexOf(DATA4 *data, const std::string &path) {
  for (void *p = l4first(&data->indexes); p != nullptr; p = l4next(&data->indexes, p)) {
    std::error_code ec;
    if (fs::equivalent(path, i4fileName(static_cast<INDEX4 *>(p)), ec)) return static_cast<INDEX4 *>(p);
  }
  return nullptr;
}

std::string tagNames(INDEX4 *index) {
  std::string names;
  for (void *p = l4first(&index->tags); p != nullptr; p = l4next(&index->tags, p)) {
    names += (names.empty() ? "" : ", ") + std::string(t4alias(static_cast<TAG4 *>(p)));
  }
  return names;
}

// The line of a file that failed, and its complaint. Returns status.
int failed(const std::string &file, const std::string &what, int status, const std::string &why) {
  std::printf("%s: %s: %s\n", file.c_str(), what.c_str(), why.c_str());
  return complain(kCommand, status, file + ": " + why);
}

// The result line of an index file just built; the key counts when the
// walk through the tags works.
void built(EngineSession &engine, const std::string &file, const std::string &what, INDEX4 *index) {
  const std::string summary = tagSummary(index);
  engine.clearError();
  std::printf("%s: %s: %s\n", file.c_str(), what.c_str(), summary.c_str());
}

int rebuild(EngineSession &engine, const std::string &file, INDEX4 *index) {
  const int rc = i4reindex(index);
  if (rc == 0) return built(engine, file, "rebuilt", index), kOk;
  const std::string what = "FAILED (tags " + tagNames(index) + ")";
  if (rc == r4unique) {
    return failed(file, what, kFailed, "a unique tag met a duplicate key; the file does not open until rebuilt");
  }
  if (rc == kLockNotObtained) return failed(file, what, kInUse, "the table could not be locked");
  const int status = engine.errorStatus(file) == kInUse ? kInUse : kFailed;
  const std::string why = engine.errorText();
  engine.clearError();
  return failed(file, what, status, why.empty() ? "condition " + std::to_string(rc) : why);
}

// Makes the file again from the tag definitions it holds, after the engine
// failed to open it for openError. tableHasProduction: the table's header
// names a production index, so that a file marked as one is made as one.
int recreate(EngineSession &engine, DATA4 *data, const std::string &file, bool tableHasProduction,
             const std::string &openError) {
  IndexFileDefinition definition;
  const std::string unreadable = readIndexDefinition(file, &definition);
  const std::string reason = definition.unfinished ? "a rebuild of it did not finish" : openError;
  if (!unreadable.empty()) {
    return failed(file, "DAMAGED", kDamaged,
                  "it did not open (" + reason + ") and its tag definitions cannot be read: " + unreadable);
  }
  const std::vector<TAG4INFO> rows = definition.rows(r4uniqueContinue);
  const bool production = definition.production && tableHasProduction;
  const std::string name = fs::absolute(file).string();
  CODE4 *c4 = engine.c4();
  const char safety = c4getSafety(c4);
  const unsigned blockSize = c4->cacheBlockSize;
  c4setSafety(c4, 0);  // the file is there, and is to be replaced
  c4->cacheBlockSize = definition.blockSize;
  INDEX4 *index = i4create(data, production ? nullptr : name.c_str(), rows.data());
  c4setSafety(c4, safety);
  c4->cacheBlockSize = blockSize;
  if (index != nullptr) return built(engine, file, "recreated (it did not open: " + reason + ")", index), kOk;
  std::string tags;
  for (const IndexTagDefinition &tag : definition.tags) tags += (tags.empty() ? "" : ", ") + tag.name;
  const std::string why = engine.errorCode() == r4unique ? "a unique tag met a duplicate key" : engine.errorText();
  engine.clearError();
  return failed(file, "FAILED (did not open: " + reason + "; tags " + tags + ")", kFailed,
                "it could not be made again: " + why);
}

// Opens the table exclusively, with its production index when its header
// names one; without it when that index does not open, so that it can be
// made again. Null after a complaint with *status set.
DATA4 *openTable(EngineSession &engine, const std::string &path, bool hasProduction, int *status) {
  c4setAutoOpen(engine.c4(), hasProduction ? 1 : 0);
  DATA4 *data = d4open(engine.c4(), path.c_str());
  if (data == nullptr && hasProduction) {
    engine.clearError();
    c4setAutoOpen(engine.c4(), 0);
    data = d4open(engine.c4(), path.c_str());
  }
  c4setAutoOpen(engine.c4(), 0);
  if (data == nullptr) {
    *status = engine.errorStatus(path);
    const std::string why = engine.errorText();
    engine.clearError();
    complain(kCommand, *status,
             path + ": cannot open: " + (*status == kInUse ? "it is open in another program (" + why + ")" : why));
  }
  return data;
}

int reindexTable(EngineSession &engine, const std::string &path) {
  TableFile header;
  const std::string advice = "; run 'tablekit repair --yes " + path + "' first";
  if (int status = checkTableHeader(kCommand, engine, path, advice, &header)) return status;
  std::string memoFile;
  if (header.hasMemo()) {
    if (int status = checkTableMemo(kCommand, engine, path, &memoFile)) return status;
  }
  const std::vector<std::string> files = filesNamedLike(path, ".MDX");
  if (files.empty() && header.hasIndex()) {
    return complain(kCommand, kNotFound, missingProductionIndex(path));
  }
  if (files.empty()) return std::printf("%s: no index file; nothing to do\n", path.c_str()), kOk;

  int status = kOk;
  DATA4 *data = openTable(engine, path, header.hasIndex(), &status);
  if (data == nullptr) return status;
  for (const std::string &file : files) {
    if (INDEX4 *index = openIndexOf(data, file)) {
      status = std::max(status, rebuild(engine, file, index));
      continue;
    }
    if (INDEX4 *index = i4open(data, fs::absolute(file).c_str())) {
      status = std::max(status, rebuild(engine, file, index));
      continue;
    }
    const int openStatus = engine.errorStatus(file);
    const std::string why = engine.errorText();
    engine.clearError();
    if (openStatus == kNotFound || openStatus == kInUse) {
      status = std::max(status, failed(file, "FAILED", openStatus, "it does not open: " + why));
    } else {
      status = std::max(status, recreate(engine, data, file, header.hasIndex(), why));
    }
  }
  if (d4close(data) < 0) {
    status = std::max(status, complain(kCommand, kFailed, path + ": not closed properly: " + engine.errorText()));
  }
  engine.clearError();
  return status;
}

}  // namespace

int reindexCommand(const std::vector<std::string> &args) {
  ParsedArgs parsed;
  if (!parseArgs(kCommand, args, nullptr, 0, &parsed)) return kUsage;
  if (parsed.help) return std::fputs(kHelp, stdout), kOk;
  if (parsed.operands.empty()) {
    return complain(kCommand, kUsage, "expected a table or a directory (see 'tablekit reindex --help')");
  }
  EngineSession engine(1, false);
  const int status = forEachTable(kCommand, parsed.operands,
                                  [&engine](const std::string &path) { return reindexTable(engine, path); });
  std::fflush(stdout);
  return status;
}

}  // namespace tktool
