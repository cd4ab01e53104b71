// Putting a level table right before a run opens it. A run that was killed
// while it loaded its exclusively opened tables leaves a header whose record
// count disagrees with the whole records in the file (the count is written
// when a table is brought up to date or closed), or the bytes of an
// incomplete last record. The engine refuses to open such a table
// exclusively. The run is about to empty the table anyway, so before its
// open the table gets the count of the whole records present, an incomplete
// last record is cut and the end-of-file byte follows the last whole record;
// a note goes to standard error. Other programs that open tables keep the
// engine's check.
#pragma once

#include <cstdio>

#include "tablekit.h"

namespace remitex {

// What recoverTable found and did.
enum class Recovery {
  kSound,      // the count agrees with the file, which ends after a whole record
              // or its end-of-file byte (or the file is not there)
  kRecovered,  // count and end put right, the note written to `notes`
  kLeft,       // damaged beyond its count, or not writable: left to the open
};

// Puts the table whose data file is dataPath (as d4open takes it: the
// extension is added, letters of any case) right as described above, using
// the context c4 (its accessMode and errOpen are kept). Opens the file
// exclusively; a file that cannot be opened is left to the open, which
// reports it. A write that fails is reported by the engine and stays in the
// context.
Recovery recoverTable(CODE4 &c4, const char *dataPath, std::FILE *notes);

}  // namespace remitex
