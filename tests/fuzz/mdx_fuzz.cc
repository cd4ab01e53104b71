// Fuzz target: arbitrary bytes as the production index (.MDX) of a fixed
// table of 60 records. Each input is opened with the table and driven
// through every tag (top to bottom, back from the bottom, seeks by text and
// by number), then keys are maintained (an append, a rewrite, the last
// record taken back) and the index is verified with d4check. A damaged file
// may be refused anywhere; it must never crash, hang or write outside
// itself. Built only with clang's libFuzzer (tests/fuzz/run.sh).
//
// With MDX_FUZZ_SEEDS=DIR set, the first run writes the index files it
// builds (block sizes 512 and 1024) to DIR as seeds and ends.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

FIELD4INFO kFields[] = {{const_cast<char *>("ID"), 'N', 6, 0, 0},
                        {const_cast<char *>("NAME"), 'C', 10, 0, 0},
                        {const_cast<char *>("BORN"), 'D', 8, 0, 0},
                        {nullptr, 0, 0, 0, 0}};

void fill(DATA4 *data, long n) {
  char born[9];
  std::snprintf(born, sizeof born, "20%02ld%02ld%02ld", 10 + n % 13, 1 + n % 12, 1 + n % 28);
  f4assignLong(d4field(data, "ID"), (n * 37) % 101);
  f4assign(d4field(data, "NAME"), ("n" + std::to_string(n % 9)).c_str());
  f4assign(d4field(data, "BORN"), born);
}

// The table with a production index of four tags in blocks of blockSize.
std::string buildIndex(unsigned blockSize) {
  cb.cacheBlockSize = blockSize;
  const std::string path = dir + "/T";
  DATA4 *data = d4create(&cb, path.c_str(), kFields, nullptr);
  if (data == nullptr) std::abort();
  for (long n = 1; n <= 60; ++n) {
    d4appendStart(data, 0);
    fill(data, n);
    d4append(data);
  }
  TAG4INFO tags[] = {{const_cast<char *>("ID"), "ID", nullptr, r4uniqueContinue, 0},
                     {const_cast<char *>("NAME"), "NAME", nullptr, 0, r4descending},
                     {const_cast<char *>("BORN"), "BORN", blockSize >= 1024 ? "ID > 10" : nullptr, 0, 0},
                     {const_cast<char *>("BOTH"), "NAME+STR(ID,6,0)", nullptr, 0, 0},
                     {nullptr, nullptr, nullptr, 0, 0}};
  if (i4create(data, nullptr, tags) == nullptr) std::abort();
  d4close(data);
  cb.errorCode = 0;
  return readFile(path + ".MDX");
}

void drive(DATA4 *data) {
  int steps = 0;
  for (TAG4 *tag = d4tagNext(data, nullptr); tag != nullptr; tag = d4tagNext(data, tag)) {
    d4tagSelect(data, tag);
    for (int rc = d4top(data); rc == 0 && !d4eof(data) && steps < 400; rc = d4skip(data, 1)) ++steps;
    for (int rc = d4bottom(data); rc == 0 && !d4bof(data) && steps < 800; rc = d4skip(data, -1)) ++steps;
    (void)d4seek(data, "n3");
    (void)d4seekNext(data, "n3");
    (void)d4seekDouble(data, 37);
    (void)d4positionSet(data, 0.5);
    (void)d4position(data);
    cb.errorCode = 0;
  }
  d4tagSelect(data, nullptr);
  if (d4appendStart(data, 0) == 0) {
    fill(data, 61);
    (void)d4append(data);
  }
  cb.errorCode = 0;
  if (d4go(data, 5) == 0) {
    f4assignLong(d4field(data, "ID"), 77);
    f4assign(d4field(data, "NAME"), "changed");
    (void)d4update(data);
  }
  cb.errorCode = 0;
  (void)d4unappend(data);
  cb.errorCode = 0;
  (void)d4check(data);
  cb.errorCode = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dir = fuzzing::setUp(cb, "mdx_fuzz");
  const std::string small = buildIndex(512);
  const std::string large = buildIndex(1024);
  if (const char *seeds = std::getenv("MDX_FUZZ_SEEDS")) {
    writeFile(std::string(seeds) + "/block512", small);
    writeFile(std::string(seeds) + "/block1024", large);
    std::exit(0);
  }
  tableBytes = readFile(dir + "/T.DBF");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  writeFile(dir + "/T.DBF", tableBytes);
  writeFile(dir + "/T.MDX", std::string(reinterpret_cast<const char *>(bytes), size));
  cb.errorCode = 0;
  c4setAutoOpen(&cb, 1);
  DATA4 *data = d4open(&cb, (dir + "/T").c_str());
  if (data != nullptr) {
    drive(data);
    d4close(data);
  }
  cb.errorCode = 0;
  return 0;
}
