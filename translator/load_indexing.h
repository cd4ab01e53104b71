// The indexes of a loaded table set: after the load, each of LEVEL_2 to
// LEVEL_6 gets an index file of its own name with one tag that orders the
// table by its link to the parent level, so that other software finds the
// children of a record. LEVEL_1 gets none.
#pragma once

#include <cstdio>

#include "table_set.h"
#include "tablekit.h"

namespace remitex {

// The key of the LEVEL_6 tag: the parent's level as one digit, then its
// record number in six characters. Numbers up to 999999 are right-aligned
// digits; a larger number n keeps six characters that sort after them: the
// character 55 + n / 100000 (A for 10, B for 11, ...) and the last five
// digits of n. That covers parents up to 20099999.
constexpr const char *kLevel6Key =
    "STR(LEVEL,1,0)+IIF(REC_PTR<1000000,STR(REC_PTR,6,0),"
    "CHR(55+VAL(LEFT(STR(REC_PTR,8,0),3)))+RIGHT(STR(REC_PTR,8,0),5))";

// The tag-description block of the run: one row and the all-zero row that
// ends the list.
struct TagRows {
  TAG4INFO rows[2];
};

// Builds the index of LEVEL_2 to LEVEL_6 in that order with i4create and
// i4reindex and writes each result to the log: "OK", "Reindex failed - file
// locked", "Reindex failed - RC n" or "Create error n", each table on the
// line the run (for LEVEL_2) or this function started. A failure of one
// table does not stop the others.
void indexLevelTables(CODE4 &cb, TableSet &tables, TagRows &block, FILE *log);

}  // namespace remitex
