// The tag definitions of an .MDX index file read from its bytes, without the
// engine, so that `reindex` can make again an index file the engine no
// longer opens (a rebuild that did not finish, a damaged tree). The layout
// of an index file is drawn in mdx_layout.h (engine/format/); what is read
// here: the block size, the production byte, the tag count (1 ... 47 here)
// and the next free page (0 while a rebuild has not finished) of the file
// header; each tag's slot (header page and name); and from each tag header
// block the flags, the key expression, the filter byte and the filter.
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
