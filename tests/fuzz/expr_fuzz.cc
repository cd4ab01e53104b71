// Fuzz target: arbitrary source texts parsed as expressions against a table
// with a field of every type the engine creates (and a second open table,
// for ALIAS->FIELD), as plain expressions and as tag expressions, and every
// expression that parses evaluated on both records of the table: value,
// key, double, logical. Built only with clang's libFuzzer (tests/fuzz/run.sh).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tablekit.h"

namespace {

CODE4 cb;
DATA4 *table = nullptr;
// Stands for a tag: a tag expression is parsed and evaluated with it, but
// nothing reads through it.
char fakeTag[64];

FIELD4INFO kFields[] = {
    {const_cast<char *>("NAME"), 'C', 12, 0, 0},  {const_cast<char *>("AMOUNT"), 'N', 12, 2, 0},
    {const_cast<char *>("RATE"), 'F', 9, 4, 0},   {const_cast<char *>("BORN"), 'D', 8, 0, 0},
    {const_cast<char *>("OK"), 'L', 1, 0, 0},     {const_cast<char *>("NOTE"), 'M', 10, 0, 0},
    {const_cast<char *>("COUNT"), 'I', 4, 0, 0},  {const_cast<char *>("PNUM"), 'P', 4, 0, 0},
    {const_cast<char *>("WIDE"), 'W', 8, 0, 0},   {const_cast<char *>("OBJ"), 'O', 8, 0, 0},
    {const_cast<char *>("BIN"), 'B', 10, 0, 0},   {const_cast<char *>("LEVEL"), 'N', 1, 0, 0},
    {const_cast<char *>("REC_PTR"), 'N', 10, 0, 0}, {const_cast<char *>("QNUM"), 'Q', 2, 0, 0},
    {const_cast<char *>("RNUM"), 'R', 2, 0, 0},   {nullptr, 0, 0, 0, 0},
};

void fill(DATA4 *data, int n) {
  d4appendStart(data, 0);
  d4blank(data);
  f4assign(d4field(data, "NAME"), n == 1 ? "SMITH  JOHN" : "");
  f4assignDouble(d4field(data, "AMOUNT"), n == 1 ? -1234.5 : 0.0);
  f4assignDouble(d4field(data, "RATE"), 3.25 * n);
  f4assign(d4field(data, "BORN"), n == 1 ? "19991231" : "        ");
  f4assign(d4field(data, "OK"), n == 1 ? "T" : "F");
  f4assignLong(d4field(data, "LEVEL"), n + 3);
  f4assignLong(d4field(data, "REC_PTR"), n == 1 ? 123 : 9999999);
  d4append(data);
  if (n == 1) {
    f4memoAssign(d4field(data, "NOTE"), "a memo of some length");
    d4writeLow(data, -1, 0, 1);
  }
}

DATA4 *make(const std::string &dir, const char *name) {
  const std::string path = dir + "/" + name;
  DATA4 *data = d4create(&cb, path.c_str(), kFields, nullptr);
  if (data == nullptr) std::abort();
  fill(data, 1);
  fill(data, 2);
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char dir[] = "/tmp/expr_fuzz_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  code4initLow(&cb, 0, TK_HEADER_VERSION, sizeof(CODE4), 1);
  c4setErrOff(&cb, 1);
  c4setSafety(&cb, 0);
  c4setAutoOpen(&cb, 0);
  table = make(dir, "FUZZ");
  (void)make(dir, "OTHER");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses plain or tag expression; the rest is the text.
  const bool asTag = (bytes[0] & 1) != 0;
  const std::string source(reinterpret_cast<const char *>(bytes) + 1, size - 1);
  cb.errorCode = 0;
  EXPR4 *expr = expr4parseLow(table, source.c_str(), asTag ? reinterpret_cast<TFILE4 *>(fakeTag) : nullptr);
  if (expr == nullptr) return 0;
  for (long r = 1; r <= 2; ++r) {
    cb.errorCode = 0;
    if (d4go(table, r) != 0) continue;
    if (asTag) expr4context(expr, table);
    char *value = nullptr;
    const int len = expr4vary(expr, &value);
    if (len >= 0 && len != expr->resultLen) std::abort();
    char *key = nullptr;
    const int keyLen = expr4key(expr, &key, nullptr);
    if (keyLen >= 0 && keyLen != expr4keyLen(expr)) std::abort();
    (void)expr4double(expr);
    if (expr->resultType == 'L') (void)expr4true(expr);
    if (expr->resultType == 'C' || expr->resultType == 'D') (void)expr4str(expr);
  }
  expr4free(expr);
  cb.errorCode = 0;
  return 0;
}
