// Fuzz target: arbitrary bytes as the memo file (.DBT) of a fixed table of
// five records, each with two memo fields pointing into it: every memo read
// (length, contents), then one memo rewritten, one emptied and a record
// appended with a memo. A damaged memo file may be refused anywhere; it
// must never crash, hang or write outside itself. Built only with clang's
// libFuzzer (tests/fuzz/run.sh).
//
// With DBT_FUZZ_SEEDS=DIR set, the first run writes the memo file it makes
// to DIR as a seed and ends.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_files.h"
#include "tablekit.h"

namespace {

using fuzzing::readFile;
using fuzzing::writeFile;

CODE4 cb;
std::string dir;
std::string tableBytes;

FIELD4INFO kFields[] = {{const_cast<char *>("ID"), 'N', 4, 0, 0},
                        {const_cast<char *>("NOTE"), 'M', 10, 0, 0},
                        {const_cast<char *>("MORE"), 'M', 10, 0, 0},
                        {nullptr, 0, 0, 0, 0}};

std::string makeSeed() {
  const std::string path = dir + "/T";
  DATA4 *data = d4create(&cb, path.c_str(), kFields, nullptr);
  if (data == nullptr) std::abort();
  for (int n = 1; n <= 5; ++n) {
    d4appendStart(data, 0);
    d4blank(data);
    f4assignLong(d4field(data, "ID"), n);
    d4append(data);
    f4memoAssign(d4field(data, "NOTE"), std::string(static_cast<std::size_t>(n) * 200, static_cast<char>('a' + n)).c_str());
    f4memoAssign(d4field(data, "MORE"), n % 2 ? "short" : std::string(700, 'z').c_str());
    d4writeLow(data, -1, 0, 1);
  }
  d4close(data);
  cb.errorCode = 0;
  return readFile(path + ".DBT");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dir = fuzzing::setUp(cb, "dbt_fuzz");
  c4setAutoOpen(&cb, 0);
  const std::string seed = makeSeed();
  tableBytes = readFile(dir + "/T.DBF");
  if (const char *seeds = std::getenv("DBT_FUZZ_SEEDS")) {
    writeFile(std::string(seeds) + "/five_records", seed);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  writeFile(dir + "/T.DBF", tableBytes);
  writeFile(dir + "/T.DBT", std::string(reinterpret_cast<const char *>(bytes), size));
  cb.errorCode = 0;
  DATA4 *data = d4open(&cb, (dir + "/T").c_str());
  if (data == nullptr) return 0;
  for (long r = 1; r <= 5; ++r) {
    if (d4go(data, r) != 0) break;
    for (const char *name : {"NOTE", "MORE"}) {
      FIELD4 *field = d4field(data, name);
      (void)f4memoLen(field);
      (void)f4memoStr(field);
    }
    cb.errorCode = 0;
  }
  if (d4go(data, 2) == 0) {
    f4memoAssign(d4field(data, "NOTE"), std::string(900, 'q').c_str());
    f4memoAssign(d4field(data, "MORE"), "");
    (void)d4update(data);
  }
  cb.errorCode = 0;
  if (d4appendStart(data, 1) == 0) {
    f4memoAssign(d4field(data, "NOTE"), "appended");
    (void)d4append(data);
  }
  cb.errorCode = 0;
  d4close(data);
  cb.errorCode = 0;
  return 0;
}
