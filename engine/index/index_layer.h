// What the data layer may call in the index layer: the production index at
// d4open and the index handles of a clone, the index handles at d4close and
// the index files at the last close of a data file, the re-read of a shared
// index file before a move in tag order, and the key maintenance of appends,
// writes and take-backs with its index locks, block release and flushes.
// Internal: never installed, never included by the translator or the tools.
#pragma once

#include "tablekit.h"

namespace tablekit::index {

// Opens the table's index file of its own base name (i4open with no name)
// and keeps it when its header marks it as the production index. True when
// it did; false when it did not open (reported by the open, or the
// condition 70 while errOpen is 0) or was not the production index (it is
// then closed again).
bool openProductionIndex(DATA4 &data);

// Gives a clone (d4openClone) the source handle's other index files: each
// index file the source has open that is not the production index (or
// every one, when the clone did not get the production index) is opened for
// the clone by its file name, and each tag of the source takes its unique
// setting over to the clone's tag of that name. A tag the clone lacks is
// -910 (reported, returned). 0 or a negative code; the caller closes the
// clone on failure.
[[nodiscard]] int cloneIndexHandles(DATA4 &source, DATA4 &clone);

// Closes every index handle of the table handle (i4closeLow each). A
// production index file stays with its data file. 0 or the first error.
[[nodiscard]] int closeIndexHandles(DATA4 &data);

// Closes every index file the data file still keeps (its last close). 0 or
// the first error; each file is closed whatever happened before.
[[nodiscard]] int closeIndexFiles(DFILE4 &file);

// Before a move in tag order: when the tag's index file is neither
// exclusive nor locked here, its header and roots are read again, and a tag
// whose root or version byte changed drops its path and the file's cached
// blocks, so that the move reads the tree as it now stands. 0 or negative.
[[nodiscard]] int syncIndexFile(TAG4 &tag);

// True while the data file has index files open: their keys are kept with
// every record change.
inline bool hasIndexFiles(const DFILE4 &file) { return file.indexes.count > 0; }

// Key maintenance of a table (table_keys.cc). Each tag of the handle, in
// tag order, sees the record through its key and filter expressions.
//
// lockForKeys takes the table's index file locks for the handle unless it
// holds them (*lockedHere tells); unlockForKeys gives back what it took,
// writing the changes back first. 0 or the lock's result.
[[nodiscard]] int lockForKeys(DATA4 &data, bool *lockedHere);
[[nodiscard]] int unlockForKeys(DATA4 &data, bool lockedHere);
// d4appendKeys: the record buffer's key for record recNo into every tag
// (the caller holds the index locks). 0, 20 (a unique tag refused it), or
// negative; on a refusal the earlier tags lose the key again.
[[nodiscard]] int appendKeys(DATA4 &data, long recNo);
// Removes record recNo's key (from the record buffer) from every tag; an
// error does not stop it. 0 or the last error.
int removeKeys(DATA4 &data, long recNo);
// d4writeKeys: replaces the keys of record recNo's stored image by the
// record buffer's where key or filter result differ. 0, 20, -340 or
// negative; on a refusal every tag is as before.
[[nodiscard]] int writeKeys(DATA4 &data, long recNo);
// d4unwriteKeys: after a failed write, the stored image's keys back (the
// old-record buffer still holds it).
int unwriteKeys(DATA4 &data, long recNo);
// d4freeBlocks: every index file of the data file drops its cached blocks
// and every tag its node buffers (written first when this process may
// write them, else dropped), so that the next move reads the file. 0 or
// the first error.
[[nodiscard]] int freeBlocks(DFILE4 &file);

// index4flushTags of every index file of the table; i4flush of every index
// handle. 0 or the first error.
[[nodiscard]] int flushTags(DATA4 &data);
[[nodiscard]] int flushIndexFiles(DATA4 &data);

}  // namespace tablekit::index
