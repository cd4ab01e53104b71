// The expression parser: compiles the source text of an xBase expression
// against one open table into the postfix steps of an EXPR4. An operator-
// precedence parser over two fixed stacks (constants and pending operators);
// the layout pass that follows (massage.cc) settles types, lengths and work-
// buffer places. Used by index tags, filters, relations and callers of
// expr4parseLow.
//
// No source text makes the parser read or write outside its buffers: the
// scanner yields NUL past the end, names are measured before they are
// copied, the constants area and the operator stack refuse what does not fit
// (-920), and recursion is bounded by the operator stack.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "expr/parse_internal.h"

namespace tablekit::expr {
namespace {

// Operator-stack entries and signals.
constexpr int kEndOfOperand = -2;  // returned by getOperator, never pushed
constexpr int kEmpty = -3;         // the top of an empty stack
constexpr int kBoundary = -5;      // a parenthesis or an argument list
constexpr int kChain = -6;         // the operator above continues an .AND./.OR. chain

constexpr int kFieldNameMax = 10;
constexpr int kAliasMax = 32;
constexpr int kNameSize = 258;
// Folded integer arguments are kept within this magnitude, so that start - 1
// and the sums of the layout pass stay inside an int.
constexpr int kFoldMax = INT_MAX / 4;

// ---------------------------------------------------------------------------
// Scanner

char at(const Parse &p, int i) { return i >= 0 && i < p.len ? p.text[i] : '\0'; }
char current(const Parse &p) { return at(p, p.pos); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) { return u4nameChar(static_cast<unsigned char>(c)) != 0; }

// Before a value only the blank is skipped.
void skipBlanks(Parse &p) {
  while (current(p) == ' ') ++p.pos;
}

// Elsewhere every byte from 0x01 to 0x20.
void skipControls(Parse &p) {
  for (char c = current(p); c != '\0' && static_cast<unsigned char>(c) <= 0x20; c = current(p)) ++p.pos;
}

// Whether the text at i begins with word, compared without case.
bool startsWith(const Parse &p, int i, const char *word) {
  for (; *word != '\0'; ++word, ++i) {
    if (std::toupper(static_cast<unsigned char>(at(p, i))) != *word) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Operator stack

int topOperator(const Parse &p) { return p.operatorCount > 0 ? p.operators[p.operatorCount - 1] : kEmpty; }

int pushOperator(Parse &p, int entry) {
  if (p.operatorCount >= kOperatorEntries)
    return parseFailure(p, err::kMemory, loc::expr4parseExpr, "expression nested too deeply");
  p.operators[p.operatorCount++] = entry;
  return 0;
}

int popOperator(Parse &p) { return p.operatorCount > 0 ? p.operators[--p.operatorCount] : kEmpty; }

// ---------------------------------------------------------------------------
// Steps

// Appends a step of the row (e4functionAdd), growing the step memory by ten
// steps when it is full.
int functionAdd(Parse &p, int row) {
  const std::size_t need = (static_cast<std::size_t>(p.expr.stepCount) + 1) * sizeof(E4ENTRY);
  if (need > p.expr.workBufSize) {
    const std::size_t size = (static_cast<std::size_t>(p.expr.stepCount) + 10) * sizeof(E4ENTRY);
    char *grown =
        size > UINT_MAX / 2 ? nullptr : static_cast<char *>(u4allocFreeDefault(p.c4, static_cast<long>(size)));
    if (grown == nullptr) return memoryFailure(p, loc::e4functionAdd);
    if (p.expr.workBuf != nullptr) std::memcpy(grown, p.expr.workBuf, p.expr.workBufSize);
    u4freeDefault(p.expr.workBuf);
    p.expr.workBuf = grown;
    p.expr.workBufSize = static_cast<unsigned>(size);
  }
  const E4FUNC &function = kFunctions[row];
  E4ENTRY &step = p.step(p.expr.stepCount++);
  step = E4ENTRY{};
  step.funcIndex = row;
  step.paramCount = function.paramCount < 0 ? 2 : function.paramCount;
  step.handler = function.handler;
  return 0;
}

// Appends a constant step whose value is the n bytes pushed on the constants
// stack (e4addConstant).
int addConstant(Parse &p, int row, const void *bytes, int n) {
  if (int rc = functionAdd(p, row)) return rc;
  E4ENTRY &step = p.step(p.expr.stepCount - 1);
  step.len = n;
  return pushConstantBytes(p, bytes, n, &step.arg);
}

// Pops an operator and appends its step; the chain marks under it each add
// one parameter (opToExpr).
int operatorToStep(Parse &p) {
  if (int rc = functionAdd(p, popOperator(p))) return rc;
  E4ENTRY &step = p.step(p.expr.stepCount - 1);
  while (topOperator(p) == kChain) {
    popOperator(p);
    ++step.paramCount;
  }
  return 0;
}

int parseExpr(Parse &p);
int parseValue(Parse &p);

// ---------------------------------------------------------------------------
// Operators

// The first row of the operator at the current position, or kEndOfOperand
// at NUL, ')' or ',' (e4getOperator).
int getOperator(Parse &p, int *op) {
  skipControls(p);
  const char c = current(p);
  if (c == '\0' || c == ')' || c == ',') {
    *op = kEndOfOperand;
    return 0;
  }
  const int row = e4lookup(p.text + p.pos, -1, row::kFirstOperator, row::kLastOperator);
  if (row < 0) return parseFailure(p, err::kUnrecOperator, loc::e4getOperator, p.text);
  p.pos += kFunctions[row].nameLen;
  *op = row;
  return 0;
}

// Operator precedence, left-associative; an .AND. or .OR. following its
// own kind joins its chain instead of closing it (expr4parseExpr).
int parseExpr(Parse &p) {
  for (;;) {
    if (int rc = parseValue(p)) return rc;
    int op = 0;
    if (int rc = getOperator(p, &op)) return rc;
    if (op == kEndOfOperand) {
      while (topOperator(p) >= 0) {
        if (int rc = operatorToStep(p)) return rc;
      }
      return 0;
    }
    for (int top = topOperator(p); top >= 0 && kFunctions[top].priority >= kFunctions[op].priority;
         top = topOperator(p)) {
      if (top == op && kFunctions[op].paramCount < 0) {
        popOperator(p);
        if (int rc = pushOperator(p, kChain)) return rc;
        break;
      }
      if (int rc = operatorToStep(p)) return rc;
    }
    if (int rc = pushOperator(p, op)) return rc;
  }
}

// ---------------------------------------------------------------------------
// Values

int parseParenthesis(Parse &p) {
  ++p.pos;
  if (int rc = pushOperator(p, kBoundary)) return rc;
  if (int rc = parseExpr(p)) return rc;
  skipControls(p);
  if (current(p) != ')') return parseFailure(p, err::kRightMissing, loc::expr4parseValue, p.text);
  ++p.pos;
  popOperator(p);
  return 0;
}

int parseString(Parse &p) {
  const char close = current(p) == '[' ? ']' : current(p);
  const int start = p.pos + 1;
  const void *end =
      start < p.len ? std::memchr(p.text + start, close, static_cast<std::size_t>(p.len - start)) : nullptr;
  if (end == nullptr) return parseFailure(p, err::kUnterminated, loc::expr4parseValue, p.text);
  const int n = static_cast<int>(static_cast<const char *>(end) - (p.text + start));
  if (int rc = addConstant(p, row::kStringConstant, p.text + start, n)) return rc;
  p.pos = start + n + 1;
  return 0;
}

// .NOT. applies to the value that follows; pushed after it, so that its
// precedence decides how far it reaches.
int parseNot(Parse &p) {
  if (p.operatorCount + p.pendingNots + 1 > kOperatorEntries)
    return parseFailure(p, err::kMemory, loc::expr4parseValue, "expression nested too deeply");
  ++p.pendingNots;
  const int rc = parseValue(p);
  --p.pendingNots;
  if (rc != 0) return rc;
  return pushOperator(p, row::kNot);
}

// A numeric literal at the current position: 1 when the text there is no
// number (it goes on as a name), else 0 or a negative code.
int parseNumber(Parse &p) {
  int end = p.pos;
  if (current(p) == '+' || current(p) == '-') ++end;
  for (;;) {
    const char c = at(p, end);
    if (isDigit(c)) {
      ++end;
    } else if (c == '.') {
      if (startsWith(p, end, ".AND.") || startsWith(p, end, ".OR.") || startsWith(p, end, ".NOT.")) break;
      ++end;
      if (isLetter(at(p, end))) break;
    } else {
      break;
    }
  }
  if (isLetter(at(p, end))) return 1;
  const double value = c4atod(p.text + p.pos, end - p.pos);
  if (int rc = addConstant(p, row::kNumericConstant, &value, static_cast<int>(sizeof value))) return rc;
  p.pos = end;
  return 0;
}

// The open handle an alias names: by alias, else by full file name.
DATA4 *findAlias(CODE4 &c4, const char *alias) {
  for (auto *data = static_cast<DATA4 *>(l4first(&c4.dataList)); data != nullptr;
       data = static_cast<DATA4 *>(l4next(&c4.dataList, data))) {
    if (std::strcmp(data->alias, alias) == 0) return data;
  }
  char full[kNameSize];
  if (u4nameCurrent(full, kNameSize, alias) != 0 || u4nameExt(full, kNameSize, "DBF", 0) != 0) return nullptr;
  for (auto *data = static_cast<DATA4 *>(l4first(&c4.dataList)); data != nullptr;
       data = static_cast<DATA4 *>(l4next(&c4.dataList, data))) {
    const DFILE4 *file = data->dataFile;
    if (file != nullptr && file->file.name != nullptr && std::strcmp(file->file.name, full) == 0) return data;
  }
  return nullptr;
}

// The step row that reads a field of this type, or -1.
int fieldRow(int type) {
  switch (type) {
    case 'C': return row::kCharField;
    case 'W': return row::kWideField;
    case 'O': return row::kOField;
    case 'L': return row::kLogicalField;
    case 'D': return row::kDateField;
    case 'F': case 'N': return row::kNumericField;
    case 'I': return row::kIntegerField;
    case 'P': return row::kPField;
    case 'Q': return row::kQField;
    case 'R': return row::kRField;
    case 'T': return row::kDateTimeField;
    case 'Y': return row::kCurrencyField;
    case '1': return row::kType1Field;
    case '2': return row::kType2Field;
    case '3': return row::kType3Field;
    case '4': return row::kType4Field;
    case 'B': case 'M': return row::kMemoField;
    default: return -1;
  }
}

// The field of that name in owner; reported as the context's errExpr and
// errFieldName settings ask.
FIELD4 *lookUpField(Parse &p, DATA4 *owner, const char *name) {
  const int savedFieldName = p.c4->errFieldName;
  if (!p.c4->errExpr) p.c4->errFieldName = 0;
  FIELD4 *field = d4field(owner, name);
  p.c4->errFieldName = savedFieldName;
  if (field == nullptr && p.c4->errExpr && !p.c4->errFieldName)
    report(p.c4, err::kFieldName, loc::expr4parseValue, name, p.text);
  return field;
}

// A field reference, the name at [start, start + n) and an alias before
// "->" if one follows it.
int parseField(Parse &p, int start, int n) {
  DATA4 *owner = p.expr.dataHandle;
  if (current(p) == '-' && at(p, p.pos + 1) == '>') {
    char alias[kAliasMax + 1];
    const int cut = std::min(n, kAliasMax);
    for (int i = 0; i < cut; ++i)
      alias[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(p.text[start + i])));
    alias[cut] = '\0';
    owner = findAlias(*p.c4, alias);
    if (owner == nullptr) return parseFailure(p, err::kDataName, loc::expr4parseValue, alias, p.text);
    if (p.tag != nullptr && owner != p.expr.dataHandle)
      return report(p.c4, err::kTagExpr, loc::detail::expression_for_index_tag_use_cannot_refer, p.text);
    p.pos += 2;
    start = p.pos;
    while (isNameChar(current(p))) ++p.pos;
    n = p.pos - start;
  }
  if (n == 0 || n > kFieldNameMax) return parseFailure(p, err::kUnrecValue, loc::expr4parseValue, p.text);
  char name[kFieldNameMax + 1];
  std::memcpy(name, p.text + start, static_cast<std::size_t>(n));
  name[n] = '\0';

  FIELD4 *field = lookUpField(p, owner, name);
  if (field == nullptr) return err::kFieldName;
  const int row = fieldRow(field->type);
  if (row < 0) return parseFailure(p, err::kTypeSub, loc::detail::unknown_field_type, name, p.text);
  if (int rc = functionAdd(p, row)) return rc;
  E4ENTRY &step = p.step(p.expr.stepCount - 1);
  step.fieldNumber = static_cast<short>(field - owner->fields + 1);
  step.field = field;
  step.ownData = owner == p.expr.dataHandle ? 1 : 0;
  step.recordRef = recordReference(p, owner);
  step.arg = static_cast<int>(field->offset);
  return 0;
}

int parseFunction(Parse &p, int start, int n);

// A name: a function call when '(' follows it, else a field reference.
int parseName(Parse &p) {
  const int start = p.pos;
  while (isNameChar(current(p))) ++p.pos;
  const int n = p.pos - start;
  if (n == 0) return parseFailure(p, err::kUnrecValue, loc::expr4parseValue, p.text);
  const int afterName = p.pos;
  skipControls(p);
  if (current(p) == '(') return parseFunction(p, start, n);
  p.pos = afterName;
  return parseField(p, start, n);
}

// One operand: a parenthesised expression, a constant, .NOT. and its
// operand, a function call or a field (expr4parseValue).
int parseValue(Parse &p) {
  if (inError(p.c4)) return -1;
  skipBlanks(p);
  const char c = current(p);
  if (c == '(') return parseParenthesis(p);
  if (c == '"' || c == '\'' || c == '[') return parseString(p);
  if (c == '.') {
    const int row = e4lookup(p.text + p.pos, -1, row::kTrue, row::kNot);
    if (row >= 0) {
      p.pos += kFunctions[row].nameLen;
      return row == row::kNot ? parseNot(p) : functionAdd(p, row);
    }
  }
  if (isDigit(c) || c == '+' || c == '-' || c == '.') {
    const int rc = parseNumber(p);
    if (rc <= 0) return rc;
  }
  if (isNameChar(current(p))) return parseName(p);
  return parseFailure(p, err::kUnrecValue, loc::expr4parseValue, p.text);
}

// ---------------------------------------------------------------------------
// Function calls

// The arguments of a call: how many, and where the last three begin in the
// step array.
struct Arguments {
  int count = 0;
  int starts[3] = {};  // starts[2] is the last argument's first step
  int lastStart() const { return starts[2]; }
  void add(int start) {
    starts[0] = starts[1];
    starts[1] = starts[2];
    starts[2] = start;
    ++count;
  }
  void dropLast() {
    starts[2] = starts[1];
    starts[1] = starts[0];
    --count;
  }
};

int parseArguments(Parse &p, Arguments &args) {
  ++p.pos;  // the '('
  if (int rc = pushOperator(p, kBoundary)) return rc;
  for (;;) {
    const char c = current(p);
    if (c == ')') {
      ++p.pos;
      break;
    }
    if (c == '\0') return parseFailure(p, err::kRightMissing, loc::expr4parseFunction, p.text);
    const int start = p.expr.stepCount;
    if (int rc = parseExpr(p)) return rc;
    args.add(start);
    skipControls(p);
    if (current(p) == ',') {
      ++p.pos;
    } else if (current(p) != ')') {
      return parseFailure(p, err::kCommaExpected, loc::expr4parseFunction, p.text);
    }
  }
  popOperator(p);
  return 0;
}

// Removes the last argument, which must be one numeric-constant step, and
// gives its value truncated to an integer.
int foldArgument(Parse &p, Arguments &args, int *value) {
  const int last = p.expr.stepCount - 1;
  if (args.count == 0 || args.lastStart() != last || p.step(last).funcIndex != row::kNumericConstant)
    return parseFailure(p, err::kNotConstant, loc::expr4parseFunction, p.text);
  double number = 0;
  std::memcpy(&number, p.constants + p.step(last).arg, sizeof number);
  *value = number >= kFoldMax ? kFoldMax : number <= -kFoldMax ? -kFoldMax : static_cast<int>(number);
  --p.expr.stepCount;
  args.dropLast();
  return 0;
}

// What a call fixes at parse time: the row (STR may become its wide
// variant), the step's len and arg.
struct Folded {
  int row;
  int len = 0;
  int arg = 0;
};

int foldStr(Parse &p, Arguments &args, Folded &f) {
  const E4ENTRY *last = args.count > 0 ? &p.step(p.expr.stepCount - 1) : nullptr;
  if (last != nullptr && last->field != nullptr && (last->field->type == 'W' || last->field->type == 'O')) {
    f.row = row::kStrWide;
    f.len = last->field->len;
    return 0;
  }
  int length = 10, decimals = 0;
  if (args.count == 3) {
    if (int rc = foldArgument(p, args, &decimals)) return rc;
  }
  if (args.count == 2) {
    if (int rc = foldArgument(p, args, &length)) return rc;
  }
  if (length < 0) length = 10;
  if (length <= decimals + 1) decimals = length - 2;
  if (decimals < 0) decimals = 0;
  f.len = length;
  f.arg = decimals;
  return 0;
}

// The trailing constant arguments of STR, STRZERO, SUBSTR, LEFT, RIGHT, PADL
// and PADR. Lengths below 0 count as 0. The length of a two-argument SUBSTR
// and the start of RIGHT depend on the first argument's length, which the
// layout pass knows for every kind of argument: they are settled there.
int foldConstants(Parse &p, Arguments &args, Folded &f) {
  int value = 0;
  switch (f.row) {
    case row::kStr:
      return foldStr(p, args, f);
    case row::kStrZero:
      if (args.count >= 1) {
        if (int rc = foldArgument(p, args, &value)) return rc;
        f.len = std::max(value, 0);
      }
      return 0;
    case row::kSubstr:
      if (args.count == 3) {
        if (int rc = foldArgument(p, args, &value)) return rc;
        f.len = std::max(value, 0);
      } else if (args.count == 2) {
        f.len = kLenToEnd;
      } else {
        return 0;
      }
      if (int rc = foldArgument(p, args, &value)) return rc;
      f.arg = value - 1;
      return 0;
    case row::kLeft:
    case row::kRight:
    case row::kPadl:
    case row::kPadr:
      if (args.count == 2) {
        if (int rc = foldArgument(p, args, &value)) return rc;
        f.len = std::max(value, 0);
      }
      return 0;
    default:
      return 0;
  }
}

// A call of the function named at [start, start + n); the current position
// is at its '(' (expr4parseFunction).
int parseFunction(Parse &p, int start, int n) {
  const int row = e4lookup(p.text + start, n, row::kFirstFunction, 0x7FFF);
  if (row < 0) return parseFailure(p, err::kUnrecFunction, loc::expr4parseFunction, p.text);
  Arguments args;
  if (int rc = parseArguments(p, args)) return rc;
  Folded f{row};
  if (int rc = foldConstants(p, args, f)) return rc;

  const int expected = kFunctions[f.row].paramCount;
  if (expected >= 0 && args.count != expected) {
    if (f.row != row::kDtocChar || args.count != 2)
      return parseFailure(p, err::kNumParms, loc::detail::function, kFunctions[f.row].name, p.text);
    // DTOC(date, anything) is DTOS(date): the second argument goes.
    p.expr.stepCount = args.lastStart();
    args.dropLast();
    f.row = row::kDtosChar;
  }
  if (int rc = functionAdd(p, f.row)) return rc;
  E4ENTRY &step = p.step(p.expr.stepCount - 1);
  step.arg = f.arg;
  step.len = f.len;
  step.paramCount = args.count;
  return 0;
}

// ---------------------------------------------------------------------------
// The finished expression: header, steps, constants area and source text in
// one block; the step memory stays as the work buffer.
EXPR4 *finish(Parse &p) {
  const std::size_t stepsSize = static_cast<std::size_t>(p.expr.stepCount) * sizeof(E4ENTRY);
  const std::size_t size = sizeof(EXPR4) + stepsSize + kConstantsSize + static_cast<std::size_t>(p.len) + 1;
  auto *block = static_cast<char *>(u4allocFreeDefault(p.c4, static_cast<long>(size)));
  if (block == nullptr) {
    memoryFailure(p, loc::expr4parse);
    return nullptr;
  }
  auto *expr = reinterpret_cast<EXPR4 *>(block);
  *expr = p.expr;
  expr->steps = reinterpret_cast<E4ENTRY *>(block + sizeof(EXPR4));
  expr->constantArea = block + sizeof(EXPR4) + stepsSize;
  expr->sourceText = expr->constantArea + kConstantsSize;
  std::memcpy(expr->steps, p.expr.workBuf, stepsSize);
  std::memcpy(expr->constantArea, p.constants, kConstantsSize);
  std::memcpy(expr->sourceText, p.text, static_cast<std::size_t>(p.len) + 1);
  return expr;
}

}  // namespace

int parseFailure(Parse &p, int code, long location, const char *d1, const char *d2, const char *d3) {
  if (p.c4->errExpr) reportReturning(p.c4, code, location, d1, d2, d3);
  return code;
}

int memoryFailure(Parse &p, long location) {
  if (p.c4->errExpr) report(p.c4, err::kMemory, location);
  return err::kMemory;
}

int pushConstantBytes(Parse &p, const void *bytes, int n, int *offset) {
  if (n < 0 || n > kConstantsSize - p.constantsUsed)
    return parseFailure(p, err::kMemory, loc::s4stackPushStr, "constants of the expression exceed 512 bytes");
  *offset = p.constantsUsed;
  if (n > 0) std::memcpy(p.constants + p.constantsUsed, bytes, static_cast<std::size_t>(n));
  p.constantsUsed += n;
  return 0;
}

void *recordReference(Parse &p, DATA4 *owner) {
  if (p.tag != nullptr) return &p.expr.dataHandle->dataFile->record;
  return &owner->record;
}

}  // namespace tablekit::expr

using namespace tablekit;
using namespace tablekit::expr;

extern "C" {

TK_EXPORT EXPR4 *expr4parseLow(DATA4 *data, const char *source, TFILE4 *tag) {
  if (data == nullptr || source == nullptr) {
    report(data != nullptr ? data->context : nullptr, err::kParmNull, loc::expr4parse);
    return nullptr;
  }
  CODE4 *c4 = data->context;
  if (c4 == nullptr) {
    report(nullptr, err::kParmNull, loc::expr4parse);
    return nullptr;
  }
  if (inError(c4)) return nullptr;

  Parse p;
  p.c4 = c4;
  p.tag = tag;
  p.expr.dataHandle = data;
  p.expr.keyTag = tag;
  p.expr.context = c4;
  p.text = source;
  const std::size_t len = std::strlen(source);
  int rc = 0;
  if (len > static_cast<std::size_t>(INT_MAX / 2)) {
    rc = parseFailure(p, err::kMemory, loc::expr4parse);
  } else {
    p.len = static_cast<int>(len);
    rc = parseExpr(p);
  }
  if (rc == 0 && p.operatorCount != 0) rc = parseFailure(p, err::kComplete, loc::expr4parse, source);
  if (rc == 0) {
    p.expr.steps = p.steps();
    p.expr.dataFileRec = data->dataFile;
    rc = massage(p);
  }
  EXPR4 *expr = rc == 0 ? finish(p) : nullptr;
  if (expr == nullptr) u4freeDefault(p.expr.workBuf);
  return expr;
}

TK_EXPORT void expr4free(EXPR4 *expr) {
  if (expr == nullptr) return;
  u4freeDefault(expr->workBuf);
  u4freeDefault(expr);
}

TK_EXPORT const char *expr4source(EXPR4 *expr) { return expr != nullptr ? expr->sourceText : ""; }

TK_EXPORT int expr4getReturnType(E4ENTRY *steps, int i) {
  if (steps == nullptr) return report(nullptr, err::kParmNull, loc::expr4_family);
  return kFunctions[steps[i].funcIndex].returnType;
}

}  // extern "C"
