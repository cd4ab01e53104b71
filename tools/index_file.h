// The tag definitions of an .MDX index file read from its bytes, without the
// engine, so that `reindex` can make again an index file the engine no
// longer opens (a rebuild that did not finish, a damaged tree). Integers are
// little-endian; page p begins at byte p x 512.
//
// File header (bytes 0-47):
//   offset size content
//   20     2    pages per block P, 1 ... 63
//   22     2    block size B = P x 512
//   24     1    1 for the production index of its table
//   28     2    tag count N, 1 ... 47
//   32     4    next free page; 0 while a rebuild has not finished
// Tag table (from byte 512): 48 slots of 32 bytes; slot 0 reserved, slot k
// (1 ... N) for tag k:
//   0      4    page of the tag's header block
//   4      11   tag name, NUL-padded
// Tag header block (B bytes at its page):
//   8      1    flags: 0x40 unique, 0x08 descending
//   24     221  key expression, NUL-padded
//   245    1    1 when the tag has a filter
//   762    221  filter expression, NUL-padded (blocks of 1024 bytes or more)
#ifndef TABLEKIT_TOOLS_INDEX_FILE_H
#define TABLEKIT_TOOLS_INDEX_FILE_H

#include <string>
#include <vector>

#include "tablekit.h"

namespace tktool {

struct IndexTagDefinition {
  std::string name;  // upper case
  std::string expression;
  std::string filter;  // empty: none
  bool unique = false;
  bool descending = false;
};

struct IndexFileDefinition {
  bool production = false;
  bool unfinished = false;  // the next free page is 0: a rebuild did not finish
  unsigned blockSize = 0;
  std::vector<IndexTagDefinition> tags;

  // The engine's rows for these tags, ended by a null row; the texts point
  // into this object. A unique tag gets the setting unique.
  std::vector<TAG4INFO> rows(short unique) const;
};

// Reads the definitions of the index file at path. Returns an empty text,
// or what makes them unreadable (the file cannot be read, a value out of
// range, a tag header outside the file, a name or expression that is no
// text); *out is then incomplete.
std::string readIndexDefinition(const std::string &path, IndexFileDefinition *out);

// Why the engine refused to open the index file at path, for a message:
// "a rebuild of it did not finish (error -310)" when its header says so,
// else engineText (the engine's error).
std::string indexOpenFault(const std::string &path, const std::string &engineText);

}  // namespace tktool

#endif  // TABLEKIT_TOOLS_INDEX_FILE_H
