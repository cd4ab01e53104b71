// Case-insensitive lookup of the run's files in the working directory.
#include "run_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <iterator>
#include <utility>
#include <vector>

#include "level_tables.h"

namespace remitex {
namespace {

// Every entry of the working directory whose name matches `name` without
// regard to case, in byte order.
std::vector<std::string> matchingEntries(const char *name) {
  std::vector<std::string> found;
  DIR *dir = opendir(".");
  if (dir == nullptr) return found;
  while (const dirent *entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name) == 0) found.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

// fsync of a path opened for reading (a directory too). 0 or errno.
int syncPath(const std::string &path, bool directory) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  int rc = 0;
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    rc = errno;
    break;
  }
  close(fd);
  return rc;
}

// A level table's file (level_tables.h) with the extension DBF, DBT or MDX
// (or only DBF and DBT: the tables), in any case.
bool isLevelFile(const char *name, bool withIndexes = true) {
  const char *dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  const std::string base(name, static_cast<std::size_t>(dot - name));
  const bool level = std::any_of(std::begin(kLevelTable), std::end(kLevelTable),
                                 [&base](const LevelTable &table) { return strcasecmp(base.c_str(), table.name) == 0; });
  return level && (strcasecmp(dot, ".DBF") == 0 || strcasecmp(dot, ".DBT") == 0 ||
                   (withIndexes && strcasecmp(dot, ".MDX") == 0));
}

// The level files of the DATA directory (the tables alone unless
// withIndexes), as paths; false when the directory cannot be read.
bool levelFiles(const std::string &data, bool withIndexes, std::vector<std::string> &files) {
  DIR *dir = opendir(data.c_str());
  if (dir == nullptr) return false;
  while (const dirent *entry = readdir(dir)) {
    if (isLevelFile(entry->d_name, withIndexes)) files.push_back(data + "/" + entry->d_name);
  }
  closedir(dir);
  return true;
}

std::string failure(const std::string &what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

std::string syncLevelFiles() {
  const std::string data = findFile("DATA");
  std::vector<std::string> files;
  if (!levelFiles(data, true, files)) return failure(data, errno);
  for (const std::string &file : files) {
    if (int rc = syncPath(file, false)) return failure(file, rc);
  }
  if (int rc = syncPath(data, true)) return failure(data, rc);
  return "";
}

void SyncHeadStart::start() {
  if (thread_.joinable()) return;
  try {
    std::vector<std::string> files;
    if (!levelFiles(findFile("DATA"), false, files) || files.empty()) return;
    thread_ = std::thread([this, files = std::move(files)] {
      for (const std::string &file : files) {
        if (int rc = syncPath(file, false)) {
          failed_ = failure(file, rc);
          return;
        }
      }
    });
  } catch (...) {
    // No memory or no thread: the sync before the marker does it all.
  }
}

std::string SyncHeadStart::wait() {
  if (thread_.joinable()) thread_.join();
  return failed_;
}

bool writeMarkerFile() {
  const std::string temporary = "REMITEX.OK.new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool done = write(fd, "OK", 2) == 2;
  while (done && fsync(fd) != 0) {
    if (errno != EINTR) done = false;
  }
  if (close(fd) != 0) done = false;
  if (done) done = rename(temporary.c_str(), findFile("REMITEX.OK").c_str()) == 0;
  if (!done) {
    unlink(temporary.c_str());
    return false;
  }
  return syncPath(".", true) == 0;
}

std::string findFile(const char *name) {
  struct stat st;
  if (lstat(name, &st) == 0) return name;
  std::vector<std::string> found = matchingEntries(name);
  return found.empty() ? std::string(name) : found.front();
}

void removeFiles(const char *name) {
  for (const std::string &entry : matchingEntries(name)) unlink(entry.c_str());
}

}  // namespace remitex
