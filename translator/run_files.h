// The run's files in the working directory. The translator names them in
// upper case ("REMITEX.DAT", "REMITEX.LOG", ...) and finds them whatever the
// case of the names on disk, as on a platform whose file names ignore case.
#pragma once

#include <string>
#include <thread>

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

// A head start for syncLevelFiles: a thread of its own forces the level
// tables' .DBF and .DBT files to the disk while the run goes on (the index
// builds), so that the sync before the marker finds little left to write.
// A sync that fails here counts as one that fails there: the system reports
// a failed write-back once, to the first sync that sees it, so a later sync
// of the same file may succeed although the data never reached the disk.
// wait() waits for the thread and returns "" or what failed; the thread is
// also waited for when this goes. When it cannot be started there is no
// head start (and nothing failed).
class SyncHeadStart {
 public:
  SyncHeadStart() = default;
  SyncHeadStart(const SyncHeadStart &) = delete;
  SyncHeadStart &operator=(const SyncHeadStart &) = delete;
  ~SyncHeadStart() { (void)wait(); }
  void start();
  std::string wait();

 private:
  std::thread thread_;
  std::string failed_;  // written by the thread, read after it is joined
};

// Writes the marker REMITEX.OK ("OK") durably: through a temporary name in
// the working directory, synced, then renamed over REMITEX.OK, and the
// working directory synced. False when it could not; no temporary file is
// left behind.
bool writeMarkerFile();

}  // namespace remitex
