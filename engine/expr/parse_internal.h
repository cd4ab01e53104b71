// What the two halves of the expression parser share: the working state of
// one parse (parse.cc builds the steps, massage.cc settles their types,
// lengths and places) and the error helpers both use. Private to parse.cc
// and massage.cc.
#pragma once

#include "expr/expr_internal.h"
#include "foundation/foundation.h"

namespace tablekit::expr {

// Fixed capacities of the two parser stacks; neither ever grows.
constexpr int kConstantsSize = 512;   // bytes of constants and date pictures
constexpr int kOperatorEntries = 32;  // pending operators and boundaries

// The len a two-argument SUBSTR leaves for the layout pass: the length runs
// to the end of the first argument, whose length is known only there.
constexpr int kLenToEnd = -1;

// One parse. The steps live in expr.workBuf (expr.workBufSize bytes) while
// they are built; that memory later stays with the EXPR4 as its work buffer.
struct Parse {
  EXPR4 expr{};
  CODE4 *c4 = nullptr;
  TFILE4 *tag = nullptr;

  // The source: text, current position, length. Reading past the end
  // yields NUL.
  const char *text = nullptr;
  int pos = 0;
  int len = 0;

  // Constants stack: string constants, numeric constants (8-byte doubles)
  // and date pictures, in the order they are pushed.
  char constants[kConstantsSize] = {};
  int constantsUsed = 0;

  // Operator stack: rows of operators, boundaries (-5) and chain marks (-6).
  int operators[kOperatorEntries] = {};
  int operatorCount = 0;

  // .NOT. operators parsed but not yet pushed (their operand is being
  // parsed); counted so that a long .NOT. chain fails before it recurses.
  int pendingNots = 0;

  E4ENTRY *steps() { return reinterpret_cast<E4ENTRY *>(expr.workBuf); }
  E4ENTRY &step(int i) { return steps()[i]; }
};

// Returns code, reporting it first when the context's errExpr is set. A
// fault of the source text never ends the process, whatever the code: the
// limits of the fixed buffers give -920 and -440 back to the caller.
int parseFailure(Parse &p, int code, long location, const char *d1 = nullptr, const char *d2 = nullptr,
                 const char *d3 = nullptr);

// Returns -920 for memory the system refused, reporting it first when the
// context's errExpr is set (the reporter ends the process for it).
int memoryFailure(Parse &p, long location);

// Pushes n bytes on the constants stack; -920 when they do not fit.
// *offset receives where they start.
int pushConstantBytes(Parse &p, const void *bytes, int n, int *offset);

// The address a field, DEL or DELETED step reads the current record
// through: the handle's record-buffer pointer, or for a tag expression the
// data file's expression-record pointer.
void *recordReference(Parse &p, DATA4 *owner);

// The layout pass over the finished steps (e4massage): chooses every type
// variant, fixes every length and place in the work buffer, grows the key
// buffer and the work buffer. 0 or a negative code.
int massage(Parse &p);

}  // namespace tablekit::expr
