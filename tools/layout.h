// Layout files: the plain-text description of a table set that `tablekit
// create` turns into tables. The format is written up in tools/README.md:
//
//   # comment                 ('#' to the end of any line)
//   [LEVEL_1]                 a table, created as DIR/LEVEL_1.DBF
//   L1_REC   N   9  0         NAME TYPE [LENGTH [DECIMALS]], in record order
//   ISA09    D
//   TAG PARENT L1_PTR         TAG NAME EXPRESSION [FILTER EXPRESSION]
//   TAG PAYEE "UPPER(N102_PE)" FILTER "L1_PTR > 0" UNIQUE DESCENDING
//
// Types C (1-254), N and F (1-20, decimals 0 to length-2), D (8), L (1) and
// M (10); the length of D, L and M may be omitted.
//
// A line whose first word is TAG names a tag of the table's production
// index (so no field is named TAG). An expression is one word without
// blanks, quotes or '#', or is quoted with " or ' (the quote doubled inside
// stands for itself). Options, in any order, once each: FILTER EXPRESSION,
// UNIQUE (setting 25) or UNIQUE=20|25|-340, DESCENDING.
#ifndef TABLEKIT_TOOLS_LAYOUT_H
#define TABLEKIT_TOOLS_LAYOUT_H

#include <istream>
#include <string>
#include <vector>

namespace tktool {

struct LayoutField {
  std::string name;  // upper case, 1 to 10 characters
  char type = 'C';   // upper case
  unsigned len = 0;
  unsigned dec = 0;
};

struct LayoutTag {
  std::string name;  // upper case, 1 to 10 characters
  int line = 0;      // line of the TAG line
  std::string expression;
  std::string filter;  // empty: none
  int unique = 0;      // 0, or the setting: 20, 25 or -340
  bool descending = false;
};

struct LayoutTable {
  std::string name;  // as written in the section header, 1 to 8 characters
  int line = 0;      // line of the section header
  std::vector<LayoutField> fields;
  std::vector<LayoutTag> tags;  // in tag order
};

struct Layout {
  std::vector<LayoutTable> tables;
};

// Reads a whole layout. Returns true when it is valid. Otherwise *errors
// gets one "SOURCE:LINE: what is wrong" text per fault (every fault found)
// and *layout must not be used. Tag expressions are checked for their form
// only; whether they fit the table's fields is for the engine to say.
bool parseLayout(std::istream &in, const std::string &source, Layout *layout, std::vector<std::string> *errors);

// The record width a table of these fields has: 1 (the deletion flag) plus
// the field lengths.
unsigned long layoutRecordWidth(const LayoutTable &table);

}  // namespace tktool

#endif  // TABLEKIT_TOOLS_LAYOUT_H
