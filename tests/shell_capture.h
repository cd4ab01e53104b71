// Test support for the tests that run independent readers: a shell
// command's standard output and exit status, and quoting for the shell.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tablekit::testing {

inline std::string quoted(const std::string &text) { return "'" + text + "'"; }

// Runs a shell command; its standard output goes to *out. The exit status,
// or -1 when it did not exit.
inline int capture(const std::string &command, std::string *out) {
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  out->clear();
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out->append(buffer, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tablekit::testing
