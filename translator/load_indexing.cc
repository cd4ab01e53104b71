// Load indexing: one index file per level table 2 to 6, named like the
// table, with one tag on the link to the parent level.
#include "load_indexing.h"

#include <cstring>

namespace remitex {
namespace {

constexpr int kFirstIndexed = 2;  // LEVEL_1 gets no index
constexpr int kLockFailed = 50;

// The key of level n's tag: the parent link, or for the details the key of
// the parent's level and number.
const char *keyOf(int n) { return n == kLevelTables ? kLevel6Key : levelTable(n).links[1]; }

// Level n's index file, named and placed like the table, with one tag named
// like it.
void indexTable(CODE4 &cb, DATA4 *table, int n, TagRows &block, FILE *log) {
  const LevelTable &level = levelTable(n);
  std::memset(&block, 0, sizeof block);
  if (n > kFirstIndexed) fprintf(log, "    Indexing %s - ", level.name);
  block.rows[0].name = const_cast<char *>(level.name);
  block.rows[0].expression = keyOf(n);
  INDEX4 *created = table != nullptr ? i4create(table, level.dataPath, block.rows) : nullptr;
  if (created != nullptr) {
    // The build is followed by a rebuild under the table lock because the
    // log's "Reindex failed" lines report that rebuild's result: a table
    // lock another program holds, or any other failure of the rebuild.
    (void)d4lockAll(table);
    const int rc = i4reindex(created);
    if (rc == 0) {
      fputs("OK\n", log);
    } else if (rc == kLockFailed) {
      fputs("Reindex failed - file locked\n", log);
    } else {
      fprintf(log, "Reindex failed - RC %d\n", rc);
    }
  } else {
    fprintf(log, "Create error %d\n", c4getErrorCode(&cb));
  }
  fflush(log);
}

}  // namespace

void indexLevelTables(CODE4 &cb, TableSet &tables, TagRows &block, FILE *log) {
  for (int n = kFirstIndexed; n <= kLevelTables; ++n) indexTable(cb, tables.level(n), n, block, log);
}

}  // namespace remitex
