// The remitex program: no console output; the exit status is the run's.
// Arguments are ignored, but for `remitex --version`, which prints the
// program's version and runs nothing.
#include <cstdio>
#include <cstring>

#include "run.h"

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("remitex " REMITEX_VERSION);
    return 0;
  }
  return remitex::remitexRun();
}
