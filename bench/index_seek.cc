// Lookup speed through an index: random seeks, and seeks each followed by
// skips, over one numeric tag of RECORDS keys, with the block cache off and
// on, beside SQLite answering the same lookups through its index on the same
// values. bench/seek.sh runs it; nothing here is a test.
//
// The values: RECORDS numbers below 10^9 from std::mt19937_64 (seed 835;
// a few repeat), record n named "R" and n in nine digits. The lookups:
// LOOKUPS record numbers drawn from seed 836, each sought by its value; the
// same sequence for every configuration and both engines. Every pass is
// checked against the answers worked out in memory (the first record of
// the value in tag order, then the records after it), so a configuration
// that reads the wrong records fails instead of printing a time.
//
// Each try of a configuration opens the files, times a first pass of the
// seeks (which fills the cache and the engine's buffers; the OS page cache
// holds the files already), then one more pass of the seeks and one of the
// seeks with skips, and closes; only the passes are timed. Configurations
// take turns within a try, and each figure is the best of the tries.
//
// usage: index_seek DIR [--records N] [--lookups N] [--skips N] [--tries N]
//                       [--cache-mb N] [--only NAME] [--reuse]
// --only runs one configuration (for a profiler); --reuse keeps the table,
// index and database of an earlier run with the same counts.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tablekit.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int kNameLen = 10;  // "R" and nine digits

struct Options {
  std::string dir;
  long records = 1000000;
  long lookups = 200000;
  int skips = 10;
  int tries = 3;
  long cacheMb = 64;
  std::string only;
  bool reuse = false;
};

// ---------------------------------------------------------------------------
// The values, the lookups and the answers

struct Workload {
  std::vector<long> values;      // values[n - 1]: VALUE of record n
  std::vector<long> keys;        // the values sought, in order
  std::vector<long> firstEntry;  // per key: its first position in `order`
  std::vector<long> order;       // record numbers in tag order: (value, record number)
};

std::string nameOf(long recNo) {
  char name[24];
  std::snprintf(name, sizeof name, "R%09ld", recNo);
  return name;
}

Workload makeWorkload(const Options &o) {
  Workload w;
  std::mt19937_64 values(835), picks(836);
  w.values.resize(static_cast<std::size_t>(o.records));
  for (long &v : w.values) v = static_cast<long>(values() % 1000000000u);
  w.order.resize(w.values.size());
  for (std::size_t i = 0; i < w.order.size(); ++i) w.order[i] = static_cast<long>(i) + 1;
  std::sort(w.order.begin(), w.order.end(), [&w](long a, long b) {
    const long va = w.values[static_cast<std::size_t>(a - 1)], vb = w.values[static_cast<std::size_t>(b - 1)];
    return va != vb ? va < vb : a < b;
  });
  for (long i = 0; i < o.lookups; ++i) {
    const long key = w.values[static_cast<std::size_t>(picks() % static_cast<std::uint64_t>(o.records))];
    const auto at = std::lower_bound(w.order.begin(), w.order.end(), key, [&w](long recNo, long k) {
      return w.values[static_cast<std::size_t>(recNo - 1)] < k;
    });
    w.keys.push_back(key);
    w.firstEntry.push_back(static_cast<long>(at - w.order.begin()));
  }
  return w;
}

// What a pass read: the rows (records) and an FNV-1a hash of their names.
struct Pass {
  double seconds = 0;
  long rows = 0;
  std::uint64_t hash = 1469598103934665603u;
  void add(const char *name) {
    for (int i = 0; i < kNameLen; ++i) hash = (hash ^ static_cast<unsigned char>(name[i])) * 1099511628211u;
    ++rows;
  }
};

// The pass every engine must give: `after` records after each key's first
// (0 for the seeks), fewer where the tag ends.
Pass expectedPass(const Workload &w, int after) {
  Pass p;
  const long n = static_cast<long>(w.order.size());
  for (long first : w.firstEntry)
    for (long i = first; i <= first + after && i < n; ++i) p.add(nameOf(w.order[static_cast<std::size_t>(i)]).c_str());
  return p;
}

// ---------------------------------------------------------------------------
// TableKit

const char *kTableName = "SEEK";

// Makes DIR/SEEK (VALUE N(10,0), NAME C(10)) of the values, then its
// production index with the one tag VALUE (i4create after the appends, the
// table exclusive). 0, or the engine's code.
int makeTable(const std::string &dir, const Workload &w) {
  CODE4 cb;
  if (code4initLow(&cb, 0, TK_HEADER_VERSION, sizeof(CODE4), 0) != 0) return -1;
  cb.accessMode = 1;
  cb.safety = 0;
  c4setOptimizeWrite(&cb, 1);
  char valueName[] = "VALUE", nameName[] = "NAME";
  const FIELD4INFO fields[] = {{valueName, 'N', 10, 0, 0}, {nameName, 'C', kNameLen, 0, 0}, {nullptr, 0, 0, 0, 0}};
  const TAG4INFO tags[] = {{valueName, "VALUE", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  const std::string table = dir + "/" + kTableName;
  DATA4 *data = d4create(&cb, table.c_str(), fields, nullptr);
  int rc = data == nullptr ? c4getErrorCode(&cb) : 0;
  FIELD4 *value = data == nullptr ? nullptr : d4field(data, "VALUE");
  FIELD4 *name = data == nullptr ? nullptr : d4field(data, "NAME");
  for (std::size_t i = 0; rc == 0 && i < w.values.size(); ++i) {
    rc = d4appendStart(data, 0);
    if (rc == 0) rc = f4assignLong(value, w.values[i]);
    if (rc == 0) rc = f4assign(name, nameOf(static_cast<long>(i) + 1).c_str());
    if (rc == 0) rc = d4append(data);
  }
  if (rc == 0 && i4create(data, nullptr, tags) == nullptr) rc = c4getErrorCode(&cb);
  if (data != nullptr && d4close(data) != 0 && rc == 0) rc = -1;
  code4initUndo(&cb);
  return rc;
}

struct TablekitConfig {
  const char *name;
  char accessMode;
  bool cache;
  long cacheMemory;  // 0: the context's default
};

class TablekitSession {
 public:
  // Opens the table as the configuration says: 0, or the failure (printed).
  int open(const std::string &dir, const TablekitConfig &config) {
    if (code4initLow(&cb_, 0, TK_HEADER_VERSION, sizeof(CODE4), 0) != 0) return fail("code4initLow");
    live_ = true;
    cb_.accessMode = config.accessMode;
    if (config.cacheMemory > 0) cb_.cacheMemory = config.cacheMemory;
    data_ = d4open(&cb_, (dir + "/" + kTableName).c_str());
    if (data_ == nullptr) return fail("d4open");
    TAG4 *tag = d4tag(data_, "VALUE");
    name_ = d4field(data_, "NAME");
    if (tag == nullptr || name_ == nullptr) return fail("tag VALUE or field NAME");
    d4tagSelect(data_, tag);
    if (config.cache) {
      if (code4optStart(&cb_) != 0) return fail("code4optStart");
      if (d4optimize(data_, 1) != 0 || d4optimizeWrite(data_, 1) != 0) return fail("d4optimize");
    }
    return 0;
  }

  // The seeks, each followed by `after` skips of one; every record's NAME
  // read with f4str. Stops at the first failure (rows short of the answer).
  Pass run(const Workload &w, int after) {
    Pass p;
    const Clock::time_point start = Clock::now();
    for (long key : w.keys) {
      if (d4seekDouble(data_, static_cast<double>(key)) != 0) break;
      p.add(f4str(name_));
      for (int s = 0; s < after && d4skip(data_, 1) == 0; ++s) p.add(f4str(name_));
    }
    p.seconds = seconds(start);
    return p;
  }

  // The cache's shape: buffers of bytes, block size; empty when off.
  std::string cacheShape() const {
    const OPT4 &opt = cb_.opt;
    if (!opt.started) return "";
    char text[96];
    std::snprintf(text, sizeof text, "%d buffers of %u bytes (%.1f MB), blocks of %u bytes", opt.numBuffers,
                  opt.bufferSize, opt.numBuffers * static_cast<double>(opt.bufferSize) / 1048576, opt.blockSize);
    return text;
  }

  int close() {
    int rc = 0;
    if (data_ != nullptr && d4close(data_) != 0) rc = fail("d4close");
    data_ = nullptr;
    if (live_) code4initUndo(&cb_);
    live_ = false;
    return rc;
  }

 private:
  int fail(const char *what) {
    std::fprintf(stderr, "index_seek: %s failed (error %d)\n", what, c4getErrorCode(&cb_));
    return -1;
  }

  CODE4 cb_{};
  bool live_ = false;
  DATA4 *data_ = nullptr;
  FIELD4 *name_ = nullptr;
};

// ---------------------------------------------------------------------------
// SQLite

const char *kDatabaseName = "seek.sqlite";

// Runs sql on db: 0, or 1 with SQLite's message printed.
int exec(sqlite3 *db, const char *sql) {
  char *message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return 0;
  std::fprintf(stderr, "index_seek: %s: %s\n", sql, message != nullptr ? message : "?");
  sqlite3_free(message);
  return 1;
}

// Makes DIR/seek.sqlite: t(value INTEGER, name TEXT) with rowid = record
// number, then CREATE INDEX t_value ON t(value). 0 or 1.
int makeDatabase(const std::string &dir, const Workload &w) {
  const std::string path = dir + "/" + kDatabaseName;
  std::remove(path.c_str());
  sqlite3 *db = nullptr;
  int rc = sqlite3_open(path.c_str(), &db) == SQLITE_OK ? 0 : 1;
  if (rc == 0) rc = exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
                             "CREATE TABLE t(value INTEGER, name TEXT); BEGIN");
  sqlite3_stmt *insert = nullptr;
  if (rc == 0 && sqlite3_prepare_v2(db, "INSERT INTO t(rowid, value, name) VALUES(?, ?, ?)", -1, &insert, nullptr))
    rc = 1;
  for (std::size_t i = 0; rc == 0 && i < w.values.size(); ++i) {
    const std::string name = nameOf(static_cast<long>(i) + 1);
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i) + 1);
    sqlite3_bind_int64(insert, 2, w.values[i]);
    sqlite3_bind_text(insert, 3, name.c_str(), kNameLen, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) rc = 1;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (rc == 0) rc = exec(db, "COMMIT; CREATE INDEX t_value ON t(value)");
  if (rc != 0) std::fprintf(stderr, "index_seek: making %s failed: %s\n", path.c_str(), sqlite3_errmsg(db));
  sqlite3_close(db);
  return rc;
}

// The database's page size and a new connection's cache size, as text.
std::string sqliteSettings(const std::string &dir) {
  sqlite3 *db = nullptr;
  std::string text = "settings unknown";
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_open_v2((dir + "/" + kDatabaseName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT (SELECT page_size FROM pragma_page_size), (SELECT cache_size FROM pragma_cache_size)",
                         -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    text = "page_size " + std::to_string(sqlite3_column_int(stmt, 0)) + ", default cache_size " +
           std::to_string(sqlite3_column_int(stmt, 1));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return text;
}

struct SqliteConfig {
  const char *name;
  const char *pragmas;  // run at open, before the first lookup
};

class SqliteSession {
 public:
  int open(const std::string &dir, const SqliteConfig &config) {
    if (sqlite3_open_v2((dir + "/" + kDatabaseName).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      return fail("open");
    if (config.pragmas[0] != '\0' && exec(db_, config.pragmas) != 0) return -1;
    if (sqlite3_prepare_v2(db_, "SELECT name FROM t WHERE value = ?", -1, &seek_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT name FROM t WHERE value >= ? ORDER BY value LIMIT ?", -1, &range_, nullptr) !=
            SQLITE_OK)
      return fail("prepare");
    return 0;
  }

  // The seeks (`after` 0): the first row of each value only, as
  // d4seekDouble finds the first record; else every row of the LIMIT
  // after + 1 query, stepped until it is done.
  Pass run(const Workload &w, int after) {
    Pass p;
    sqlite3_stmt *stmt = after == 0 ? seek_ : range_;
    if (after > 0) sqlite3_bind_int(range_, 2, after + 1);
    const Clock::time_point start = Clock::now();
    for (long key : w.keys) {
      sqlite3_bind_int64(stmt, 1, key);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        p.add(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        if (after == 0) break;
      }
      sqlite3_reset(stmt);
    }
    p.seconds = seconds(start);
    return p;
  }

  std::string cacheShape() const { return ""; }

  int close() {
    sqlite3_finalize(seek_);
    sqlite3_finalize(range_);
    seek_ = range_ = nullptr;
    const int rc = db_ != nullptr && sqlite3_close(db_) != SQLITE_OK ? fail("close") : 0;
    db_ = nullptr;
    return rc;
  }

 private:
  int fail(const char *what) {
    std::fprintf(stderr, "index_seek: sqlite %s failed: %s\n", what, db_ != nullptr ? sqlite3_errmsg(db_) : "?");
    return -1;
  }

  sqlite3 *db_ = nullptr;
  sqlite3_stmt *seek_ = nullptr;
  sqlite3_stmt *range_ = nullptr;
};

// ---------------------------------------------------------------------------
// Tries

enum Row { kFirst, kSeek, kSkip, kRows };
const char *const kRowNames[kRows] = {"seek (1st pass)", "seek", "seek+skips"};

struct Column {
  std::string name;
  double best[kRows] = {0, 0, 0};
  long rows[kRows] = {0, 0, 0};
  std::string shape;
};

struct Expected {
  Pass seeks, skips;
};

bool matches(const Pass &got, const Pass &want, const std::string &column, const char *row) {
  if (got.rows == want.rows && got.hash == want.hash) return true;
  std::fprintf(stderr, "index_seek: %s, %s: read %ld rows (hash %016llx), want %ld (hash %016llx)\n", column.c_str(),
               row, got.rows, static_cast<unsigned long long>(got.hash), want.rows,
               static_cast<unsigned long long>(want.hash));
  return false;
}

// One try of one configuration: 0, or 1 when it failed or read wrong rows.
template <typename Session, typename Config>
int runTry(const Options &o, const Workload &w, const Expected &want, const Config &config, Column &column,
           bool first) {
  Session session;
  if (session.open(o.dir, config) != 0) {
    session.close();
    return 1;
  }
  Pass passes[kRows] = {session.run(w, 0), session.run(w, 0), session.run(w, o.skips)};
  column.shape = session.cacheShape();
  int status = session.close() != 0 ? 1 : 0;
  for (int r = 0; r < kRows; ++r) {
    if (!matches(passes[r], r == kSkip ? want.skips : want.seeks, column.name, kRowNames[r])) status = 1;
    if (first || passes[r].seconds < column.best[r]) column.best[r] = passes[r].seconds;
    column.rows[r] = passes[r].rows;
  }
  return status;
}

// ---------------------------------------------------------------------------
// Output

void printFigures(const Options &o, const std::vector<Column> &columns) {
  std::printf("%-16s %9s", "workload", "rows_read");
  for (const Column &c : columns) std::printf(" %15s", c.name.c_str());
  std::printf("\n");
  for (int r = 0; r < kRows; ++r) {
    std::printf("%-16s %9ld", kRowNames[r], columns.front().rows[r]);
    for (const Column &c : columns) std::printf(" %15.3f", c.best[r]);
    std::printf("\n");
  }
  std::printf("microseconds per lookup (%ld lookups):\n", o.lookups);
  for (int r = 0; r < kRows; ++r) {
    std::printf("%-16s %9s", kRowNames[r], "");
    for (const Column &c : columns) std::printf(" %15.2f", c.best[r] / static_cast<double>(o.lookups) * 1e6);
    std::printf("\n");
  }
}

// Each tablekit column over each sqlite column: tablekit seconds / sqlite seconds.
void printRatios(const std::vector<Column> &columns, std::size_t firstSqlite) {
  for (std::size_t s = firstSqlite; s < columns.size(); ++s) {
    std::printf("ratio to %-7s %9s", columns[s].name.c_str(), "");
    for (std::size_t t = 0; t < firstSqlite; ++t) std::printf(" %15s", columns[t].name.c_str());
    std::printf("\n");
    for (int r = 0; r < kRows; ++r) {
      std::printf("%-16s %9s", kRowNames[r], "");
      for (std::size_t t = 0; t < firstSqlite; ++t) std::printf(" %15.2f", columns[t].best[r] / columns[s].best[r]);
      std::printf("\n");
    }
  }
}

long long fileBytes(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool parse(int argc, char **argv, Options &o) {
  if (argc < 2 || argv[1][0] == '-') return false;
  o.dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--reuse") o.reuse = true;
    else if (a == "--only" && hasValue) o.only = argv[++i];
    else if (a == "--records" && hasValue) o.records = std::atol(argv[++i]);
    else if (a == "--lookups" && hasValue) o.lookups = std::atol(argv[++i]);
    else if (a == "--skips" && hasValue) o.skips = std::atoi(argv[++i]);
    else if (a == "--tries" && hasValue) o.tries = std::atoi(argv[++i]);
    else if (a == "--cache-mb" && hasValue) o.cacheMb = std::atol(argv[++i]);
    else return false;
  }
  return o.records > 0 && o.lookups > 0 && o.skips > 0 && o.tries > 0 && o.cacheMb > 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: index_seek DIR [--records N] [--lookups N] [--skips N] [--tries N] [--cache-mb N]\n"
                         "                      [--only NAME] [--reuse]\n");
    return 2;
  }
  const Workload w = makeWorkload(o);
  const Expected want{expectedPass(w, 0), expectedPass(w, o.skips)};
  if (!o.reuse) {
    const Clock::time_point start = Clock::now();
    if (int rc = makeTable(o.dir, w)) {
      std::fprintf(stderr, "index_seek: making the table failed: %d\n", rc);
      return 1;
    }
    const double table = seconds(start);
    if (makeDatabase(o.dir, w) != 0) return 1;
    std::printf("made the table and index in %.1f s, the database and index in %.1f s (untimed below)\n", table,
                seconds(start) - table);
  }

  const std::string large = "on_" + std::to_string(o.cacheMb) + "MB";
  const TablekitConfig tablekit[] = {{"off_shared", 0, false, 0},
                                     {"off_excl", 1, false, 0},
                                     {large.c_str(), 1, true, o.cacheMb * 1048576},
                                     {"on_default", 1, true, 0}};
  const std::string sqliteLarge = "sqlite_" + std::to_string(o.cacheMb) + "MB";
  const std::string pragmas =
      "PRAGMA cache_size=-" + std::to_string(o.cacheMb * 1024) + "; PRAGMA locking_mode=EXCLUSIVE";
  const SqliteConfig sqlite[] = {{"sqlite", ""}, {sqliteLarge.c_str(), pragmas.c_str()}};
  const std::size_t nTablekit = std::size(tablekit), nSqlite = std::size(sqlite);

  std::vector<Column> columns(nTablekit + nSqlite);
  for (std::size_t c = 0; c < columns.size(); ++c)
    columns[c].name = c < nTablekit ? tablekit[c].name : sqlite[c - nTablekit].name;
  int status = 0;
  for (int t = 0; t < o.tries && status == 0; ++t)
    for (std::size_t c = 0; c < columns.size() && status == 0; ++c) {
      if (!o.only.empty() && o.only != columns[c].name) continue;
      status = c < nTablekit ? runTry<TablekitSession>(o, w, want, tablekit[c], columns[c], t == 0)
                             : runTry<SqliteSession>(o, w, want, sqlite[c - nTablekit], columns[c], t == 0);
    }
  if (status != 0) return 1;
  if (!o.only.empty()) return 0;

  std::printf("records %ld, lookups %ld, skips %d after each seek, best of %d tries; seconds:\n", o.records, o.lookups,
              o.skips, o.tries);
  printFigures(o, columns);
  printRatios(columns, nTablekit);
  const std::string table = o.dir + "/" + kTableName;
  std::printf("files: %s.DBF %lld bytes, %s.MDX %lld bytes, %s %lld bytes\n", kTableName,
              fileBytes(table + ".DBF"), kTableName, fileBytes(table + ".MDX"), kDatabaseName,
              fileBytes(o.dir + "/" + kDatabaseName));
  for (const Column &c : columns)
    if (!c.shape.empty()) std::printf("cache %s: %s\n", c.name.c_str(), c.shape.c_str());
  std::printf("sqlite %s, %s\n", sqlite3_libversion(), sqliteSettings(o.dir).c_str());
  return 0;
}
