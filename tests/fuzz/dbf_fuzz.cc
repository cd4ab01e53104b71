// Fuzz target: arbitrary bytes as a table (.DBF, with a memo file of
// fixed contents beside it), opened as the engine opens any table, walked
// from the first record to the last and back, every field of every record
// read in each form, then a record appended and one rewritten. A damaged
// table may be refused anywhere; it must never crash, hang or write
// outside itself. Built only with clang's libFuzzer (tests/fuzz/run.sh).
//
// With DBF_FUZZ_SEEDS=DIR set, the first run writes tables it makes (one
// with a field of every type, one of the level tables' shape) to DIR as
// seeds and ends.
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
std::string memoBytes;

FIELD4INFO kEveryType[] = {
    {const_cast<char *>("NAME"), 'C', 12, 0, 0}, {const_cast<char *>("AMOUNT"), 'N', 12, 2, 0},
    {const_cast<char *>("RATE"), 'F', 9, 4, 0},  {const_cast<char *>("BORN"), 'D', 8, 0, 0},
    {const_cast<char *>("OK"), 'L', 1, 0, 0},    {const_cast<char *>("NOTE"), 'M', 10, 0, 0},
    {const_cast<char *>("COUNT"), 'I', 4, 0, 0}, {nullptr, 0, 0, 0, 0},
};

std::string makeSeed() {
  const std::string path = dir + "/T";
  DATA4 *data = d4create(&cb, path.c_str(), kEveryType, nullptr);
  if (data == nullptr) std::abort();
  for (int n = 1; n <= 5; ++n) {
    d4appendStart(data, 0);
    d4blank(data);
    f4assign(d4field(data, "NAME"), ("name " + std::to_string(n)).c_str());
    f4assignDouble(d4field(data, "AMOUNT"), n * 12.25 - 30);
    f4assign(d4field(data, "BORN"), "20240229");
    f4assign(d4field(data, "OK"), n % 2 ? "T" : "F");
    f4assignLong(d4field(data, "COUNT"), n * 1000);
    d4append(data);
    f4memoAssign(d4field(data, "NOTE"), std::string(static_cast<std::size_t>(n) * 300, 'm').c_str());
    d4writeLow(data, -1, 0, 1);
  }
  d4close(data);
  cb.errorCode = 0;
  return readFile(path + ".DBF");
}

void readAll(DATA4 *data) {
  const int fields = d4numFields(data);
  for (int j = 1; j <= fields; ++j) {
    FIELD4 *field = d4fieldJ(data, j);
    (void)f4str(field);
    (void)f4double(field);
    (void)f4long(field);
    (void)f4true(field);
    (void)f4memoLen(field);
    (void)f4memoStr(field);
  }
  cb.errorCode = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dir = fuzzing::setUp(cb, "dbf_fuzz");
  c4setAutoOpen(&cb, 0);
  const std::string seed = makeSeed();
  memoBytes = readFile(dir + "/T.DBT");
  if (const char *seeds = std::getenv("DBF_FUZZ_SEEDS")) {
    writeFile(std::string(seeds) + "/every_type", seed);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  writeFile(dir + "/T.DBF", std::string(reinterpret_cast<const char *>(bytes), size));
  writeFile(dir + "/T.DBT", memoBytes);
  cb.errorCode = 0;
  DATA4 *data = d4open(&cb, (dir + "/T").c_str());
  if (data == nullptr) return 0;
  int steps = 0;
  for (int rc = d4top(data); rc == 0 && !d4eof(data) && steps < 500; rc = d4skip(data, 1), ++steps) readAll(data);
  for (int rc = d4bottom(data); rc == 0 && !d4bof(data) && steps < 1000; rc = d4skip(data, -1), ++steps) readAll(data);
  cb.errorCode = 0;
  if (d4appendStart(data, 0) == 0) (void)d4append(data);
  cb.errorCode = 0;
  if (d4go(data, 1) == 0) {
    f4assign(d4fieldJ(data, 1), "x");
    (void)d4update(data);
  }
  cb.errorCode = 0;
  d4close(data);
  cb.errorCode = 0;
  return 0;
}
