// The six level tables of a run, in level order: their names, the paths the
// engine is given for them (relative to the working directory; the engine
// adds the extensions) and the fields that link their records. LEVEL_1 to
// LEVEL_5 hold one record per interchange, group or set, header number,
// claim and service line; LEVEL_6 holds the details (adjustments and
// references) of any of them. Every other list of the level tables (the
// table set, the index build, the files a run syncs) is read off this one.
#pragma once

namespace remitex {

constexpr int kLevelTables = 6;  // LEVEL_1 .. LEVEL_6; LEVEL_6 is the detail table

struct LevelTable {
  const char *name;      // "LEVEL_n", also the name of its index file's tag
  const char *dataPath;  // "DATA\LEVEL_n"
  // The fields that link the records, without which the load cannot link
  // them: in LEVEL_1 to LEVEL_5 a record's own running number (Ln_REC) and
  // its parent's (Ln-1_PTR; LEVEL_1 has no parent), in LEVEL_6 the level of
  // the parent and its running number.
  const char *links[2];
};

constexpr LevelTable kLevelTable[kLevelTables] = {
    {"LEVEL_1", "DATA\\LEVEL_1", {"L1_REC", nullptr}},
    {"LEVEL_2", "DATA\\LEVEL_2", {"L2_REC", "L1_PTR"}},
    {"LEVEL_3", "DATA\\LEVEL_3", {"L3_REC", "L2_PTR"}},
    {"LEVEL_4", "DATA\\LEVEL_4", {"L4_REC", "L3_PTR"}},
    {"LEVEL_5", "DATA\\LEVEL_5", {"L5_REC", "L4_PTR"}},
    {"LEVEL_6", "DATA\\LEVEL_6", {"LEVEL", "REC_PTR"}},
};

// Level table n (1 to 6).
constexpr const LevelTable &levelTable(int n) { return kLevelTable[n - 1]; }

}  // namespace remitex
