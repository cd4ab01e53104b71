// The run's files in the working directory. The translator names them in
// upper case ("REMITEX.DAT", "REMITEX.LOG", ...) and finds them whatever the
// case of the names on disk, as on a platform whose file names ignore case.
#pragma once

#include <string>

namespace remitex {

// The name of the directory entry of the working directory that matches
// `name` without regard to case: `name` itself when an entry of exactly that
// name exists (even a dangling link), otherwise the first matching entry in
// byte order, otherwise `name` unchanged (so a new file gets that name).
std::string findFile(const char *name);

// Removes every file of the working directory whose name matches `name`
// without regard to case. A missing file is no error.
void removeFiles(const char *name);

// Forces the level tables' files in the DATA directory (LEVEL_1 ... LEVEL_6
// with their .DBF, .DBT and .MDX files, names in any case) and the
// directory itself to the disk. "" when done, else what failed.
std::string syncLevelFiles();

// Writes the marker REMITEX.OK ("OK") durably: through a temporary name in
// the working directory, synced, then renamed over REMITEX.OK, and the
// working directory synced. False when it could not; no temporary file is
// left behind.
bool writeMarkerFile();

}  // namespace remitex
