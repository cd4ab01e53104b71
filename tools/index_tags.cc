// Key counts of open tags and the summary of an index file's tags.
#include "index_tags.h"

#include <climits>

namespace tktool {

long tagKeyCount(TAG4 *tag) {
  TFILE4 *tfile = t4getTagFile(tag);
  if (tfile4top(tfile) < 0) return -1;
  if (tfile4eof(tfile)) return 0;
  // One skip over the rest: it moves node by node, and stops at the last
  // entry with the entries it passed.
  const long moved = tfile4skip(tfile, LONG_MAX);
  if (moved < 0 || c4getErrorCode(tfile->codeBase) < 0) return -1;
  return moved + 1;
}

std::string tagSummary(INDEX4 *index) {
  std::string text;
  for (void *p = l4first(&index->tags); p != nullptr; p = l4next(&index->tags, p)) {
    TAG4 *tag = static_cast<TAG4 *>(p);
    const long keys = tagKeyCount(tag);
    text += (text.empty() ? "" : ", ") + std::string(t4alias(tag)) + " ";
    text += keys < 0 ? "? keys" : std::to_string(keys) + (keys == 1 ? " key" : " keys");
  }
  return text;
}

}  // namespace tktool
