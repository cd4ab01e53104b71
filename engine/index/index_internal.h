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

// Takes the whole-file lock of an index file this process has just created
// and not yet written, for owner (lock.cc): the lock byte, without the
// re-reading of index4lockFile (the file holds nothing yet, and nothing
// another process wrote). Other processes see the file once it is complete
// and the owner lets the lock go. 0 or the lock's result.
int lockNewIndexFile(IFILE4 &file, long owner);

// Drops one user of the index file; closes it for real when no handle needs
// it any more (a production index stays while its data file has users), or
// at once with force (the data file closes). 0 or the first error.
[[nodiscard]] int releaseIndexFile(IFILE4 &file, bool force);

// The full name of an index file for the table: name made full (an
// extension it has is kept, else the index extension), or the data file's
// name with its extension replaced (open.cc). 0 or negative.
constexpr int kIndexNameSize = 258;
int indexFileName(DATA4 &data, const char *name, char *out);
// The data file's open index file of that full name, or null.
IFILE4 *findIndexFile(DFILE4 &file, const char *fullName);
// A tag record and its expressions back to the pool.
void freeTag(CODE4 &c4, TFILE4 &tag);
// Closes the file for real: writes back, unlocks, frees tags, node pool,
// the file itself and the record. 0 or the first error.
int closeIndexFile(IFILE4 &ifile);
// One TAG4 per tag of the handle's index file. 0 or negative.
int addTagHandles(INDEX4 &index);

// Building (build.cc). The key type of an expression's result type: C, D
// or N; 0 for a type no tag can have.
char keyTypeOf(int resultType);
// The unique setting the table handle's tag of tfile has.
int uniqueSettingOf(DATA4 &data, TFILE4 &tfile);
// Rebuilds every tag of the file from the table's records (the caller
// holds the locks). 0, 20, -340 or negative; on a failure the file is left
// marked as an unfinished rebuild.
int rebuildIndexFile(DATA4 &data, IFILE4 &file);

// Whether this process may write the file now: open so that nobody else
// writes it, or locked here (flush.cc).
bool mayWrite(const IFILE4 &file);

// Drops every tag's node buffers unwritten and forgets what was to be
// written back, so that the file is read again as it stands (flush.cc).
void discardChanges(IFILE4 &file);

}  // namespace tablekit::index
