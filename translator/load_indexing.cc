// Load indexing: one index file per level table 2 to 6, named like the
// table, with one tag on the link to the parent level.
#include "load_indexing.h"

#include <cstring>

namespace remitex {
namespace {

struct LevelIndex {
  int level;
  const char *path;
  const char *tag;
  const char *expression;
};

constexpr LevelIndex kIndexes[] = {
    {2, "DATA\\LEVEL_2", "LEVEL_2", "L1_PTR"},
    {3, "DATA\\LEVEL_3", "LEVEL_3", "L2_PTR"},
    {4, "DATA\\LEVEL_4", "LEVEL_4", "L3_PTR"},
    {5, "DATA\\LEVEL_5", "LEVEL_5", "L4_PTR"},
    {6, "DATA\\LEVEL_6", "LEVEL_6", kLevel6Key},
};

constexpr int kLockFailed = 50;

void indexTable(CODE4 &cb, DATA4 *table, const LevelIndex &index, TagRows &block, FILE *log) {
  std::memset(&block, 0, sizeof block);
  if (index.level > 2) fprintf(log, "    Indexing LEVEL_%d - ", index.level);
  block.rows[0].name = const_cast<char *>(index.tag);
  block.rows[0].expression = index.expression;
  INDEX4 *created = table != nullptr ? i4create(table, index.path, block.rows) : nullptr;
  if (created != nullptr) {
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
  for (const LevelIndex &index : kIndexes) indexTable(cb, tables.level(index.level), index, block, log);
}

}  // namespace remitex
