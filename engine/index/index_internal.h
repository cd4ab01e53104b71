// What the index layer's own files share: small facts about tags and the
// release of an index file. Private to engine/index/.
#pragma once

#include "index/format.h"

namespace tablekit::index {

// Whether the tag header carries the unique marker.
inline bool tagIsUnique(const TFILE4 &tag) { return (tag.header.uniqueMarker & mdx::kUniqueMarkerValue) != 0; }

inline bool isProductionFile(const IFILE4 &file) { return file.header.isProduction == 1; }

// Writes the header when it changed (lock.cc). 0 or the write error.
[[nodiscard]] int flushIndexHeader(IFILE4 &file);

// Drops one user of the index file; closes it for real when no handle needs
// it any more (a production index stays while its data file has users), or
// at once with force (the data file closes). 0 or the first error.
[[nodiscard]] int releaseIndexFile(IFILE4 &file, bool force);

// Whether this process may write the file now: open so that nobody else
// writes it, or locked here (flush.cc).
bool mayWrite(const IFILE4 &file);

// Drops every tag's node buffers unwritten and forgets what was to be
// written back, so that the file is read again as it stands (flush.cc).
void discardChanges(IFILE4 &file);

}  // namespace tablekit::index
