// Fuzz target: arbitrary bytes as the interchange REMITEX.DAT of a working
// directory with the default table set, loaded by a whole run (the same
// function the remitex program runs). A run may reject the input with any
// of its statuses; it must never crash or hang, and REMITEX.OK must stand
// only beside a run that ended with status 0. Built only with clang's
// libFuzzer (tests/fuzz/run.sh), from the source tree's layouts/.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "run.h"
#include "testing/layout_tables.h"

namespace {

namespace fs = std::filesystem;

fs::path work;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char made[] = "/tmp/translator_fuzz_XXXXXX";
  if (mkdtemp(made) == nullptr) std::abort();
  work = made;
  using tablekit::testing::defaultLayout;
  using tablekit::testing::makeTables;
  if (!makeTables(work / "DATA", defaultLayout(TK_SOURCE_DIR)).empty()) std::abort();
  std::ofstream(work / "REMITEX.VER") << "5010,4010,3051";
  if (chdir(work.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  std::ofstream(work / "REMITEX.DAT", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(size));
  const int status = remitex::remitexRun();
  if (status != 0 && fs::exists(work / "REMITEX.OK")) std::abort();
  return 0;
}
