// The tags of an open index file as the tool shows them: their key counts,
// found by walking each tag from its first entry to its last, and the
// one-line summary `reindex` prints.
#ifndef TABLEKIT_TOOLS_INDEX_TAGS_H
#define TABLEKIT_TOOLS_INDEX_TAGS_H

#include <string>

#include "tablekit.h"

namespace tktool {

// The entries of the tag: its key count. -1 when the walk failed; the
// context then holds the engine's error.
long tagKeyCount(TAG4 *tag);

// "NAME 4 keys, ID 1 key" for every tag of the index, in tag order; a tag
// whose walk failed shows "? keys" and leaves the error in the context.
std::string tagSummary(INDEX4 *index);

}  // namespace tktool

#endif  // TABLEKIT_TOOLS_INDEX_TAGS_H
