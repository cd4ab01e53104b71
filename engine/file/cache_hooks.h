// Where the file layer meets the block cache (cache.cc). The file layer
// calls these at the places the cache takes part: every open, create and
// temporary file may start it, reads and writes of an admitted file go
// through it, and length changes, flushes, refreshes, closes and the
// sequential reader and writer let it write back and forget blocks first.
// The data layer's d4optimize starts the cache (start, running); nothing
// else outside the file layer includes this.
//
// A write-back that fails is reported by the write (-120 with the file's
// name) and kept with the file: the file's next flushFile or withdraw
// returns it, so that file4flush and file4close of that file fail too.
#pragma once

#include <cstdint>

#include "tablekit.h"

namespace tablekit::file::cache {

// At the start of every open, create and temporary-file creation: starts the
// cache when the context allows it to start by itself.
void autoStart(CODE4 &c4);

// Builds the cache (code4optStart without the index layer's part). 0, or -1
// when fewer than 4 buffers can be had.
[[nodiscard]] int start(CODE4 &c4);

// Whether the cache runs for the context.
inline bool running(const CODE4 &c4) { return c4.opt.numBuffers > 0; }

// Whether the file's reads and writes go through the cache.
inline bool holds(const FILE4 &file) { return file.inCache != 0; }

// Reads and writes through the cache; the number of bytes moved. A write
// places the bytes in the cache; unless the file's writes are buffered the
// caller then writes them to the file as well.
[[nodiscard]] unsigned read(FILE4 &file, std::uint64_t pos, void *buf, unsigned len);
[[nodiscard]] unsigned write(FILE4 &file, std::uint64_t pos, const void *data, unsigned len);

// The length the cache knows for the file (while its writes are buffered);
// -1 when it knows none.
inline long knownLength(const FILE4 &file) { return file.writesBuffered ? file.len : -1; }

// A length change: hands over the file's write-behind run, performs its
// queued writes, cancels its advance reads, drops the blocks beyond newLen
// and fits the block at newLen to it. True when the cache did all there is
// to do, false when the file itself must change as well (always, here: the
// file is cut at once, so that bytes beyond a later extension read as zeros
// and not as what the file held before the cut).
bool cut(FILE4 &file, std::uint64_t newLen);

// Writes back the file's changed blocks (handing their runs to the write
// worker). 0, or a negative code: a failure now or one kept from an earlier
// write-back of the file, which is forgotten then unless keep is set. Works
// on files out of the cache as well.
[[nodiscard]] int flushFile(FILE4 &file, bool keep = false);

// As flushFile, then forgets the file's blocks; the queued writes of the
// file are performed and waited for, so that the disk holds everything.
// For the sequential reader and writer and advance reads, which bypass the
// cache. 0 or a negative code.
[[nodiscard]] int settle(FILE4 &file);

// Writes back and drops the file's blocks and takes it out of the cache (at
// close and before a replace). 0 or a negative code.
[[nodiscard]] int withdraw(FILE4 &file);

// Makes the next reads of a shared file see other users' changes: writes
// back and drops its blocks, forgets its length. 0 or a negative code.
[[nodiscard]] int refresh(FILE4 &file);

// Before a write that goes to the file without passing the cache (a delayed
// write of file4writeDelay): the write-behind run it overlaps is handed over
// first, so that its older bytes do not land after the write's, and the
// blocks it overlaps take its bytes.
void noteDirectWrite(FILE4 &file, std::uint64_t pos, const void *data, unsigned len);

// A temporary file made while the cache runs joins it as kind 3 with write
// caching on.
void admitTemporary(FILE4 &file);

}  // namespace tablekit::file::cache
