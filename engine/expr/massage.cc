// The layout pass of the parser (e4massage): walks the finished steps as the
// evaluation will, with a stack of the values pending, and settles what
// evaluation never checks again: the type variant of every operator and
// function (with the implicit conversions of date, numeric, integer and
// currency fields), the length of every result, the place of every result
// in the work buffer, and the sizes of the work buffer and the context's
// key buffer.
//
// Placement: each value lies right after the value below it, so the
// operands of a step that are in the work buffer lie side by side in
// argument order, the first at the step's own resultPos, where the step
// writes its result.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "expr/parse_internal.h"

namespace tablekit::expr {
namespace {

// One pending value of the simulated evaluation.
struct Value {
  char type = 0;
  int len = 0;
  int end = 0;       // end of its place in the work buffer
  int subtree = 0;   // steps of the sub-expression that produced it
  int step = 0;      // the step that produced it
};

// No value is longer than this, so that the sums and places of up to 20
// values stay inside an int.
constexpr long long kMaxValueLen = INT_MAX / 32;
// A memo field in a tag expression is cut to this many bytes.
constexpr int kTagMemoLen = 102;

// The converting variant of a field step when its value has type have and
// want is required, or -1.
int conversion(int row, char have, char want) {
  if (have == 'D' && want == 'd' && row == row::kDateField) return row::kDateFieldAsDouble;
  if (want != 'n') return -1;
  if (have == 'N' && row == row::kNumericField) return row::kNumericFieldAsDouble;
  if (have == 'I' && row == row::kIntegerField) return row::kIntegerFieldAsDouble;
  if (have == 'Y' && row == row::kCurrencyField) return row::kCurrencyFieldAsDouble;
  return -1;
}

// Steps that work on their first operand in place in the work buffer.
bool worksInPlace(int row) {
  switch (row) {
    case row::kPlusChar: case row::kPlusWide: case row::kMinusChar: case row::kSubstr: case row::kUpper:
    case row::kTrim: case row::kLtrim: case row::kAlltrim: case row::kLeft: case row::kRight:
    case row::kPadl: case row::kPadr:
      return true;
    default:
      return row >= row::kDescendFirst && row <= row::kAscendLast;
  }
}

// Steps after which a plain text + must squeeze padding out.
bool leavesPadding(int row) {
  return row == row::kMemoField || row == row::kTrim || row == row::kLtrim || row == row::kAlltrim ||
         row == row::kCalculation;
}

// Chooses the type variant of the step's operator or function for the
// operand values params[0 .. n); converts field reads where allowed.
int resolve(Parse &p, E4ENTRY &step, Value *params, int n) {
  const short code = kFunctions[step.funcIndex].code;
  for (int row = step.funcIndex;; ++row) {
    const E4FUNC &f = kFunctions[row];
    if (f.code != code) return parseFailure(p, err::kTypeSub, loc::e4massage, p.text);
    bool matches = true;
    for (int j = 0; j < n && matches; ++j) {
      const char want = f.paramTypes[f.paramCount < 0 || j > 2 ? 0 : j];
      Value &v = params[j];
      if (v.type == want) continue;
      E4ENTRY &producer = p.step(v.step);
      const int converted = conversion(producer.funcIndex, v.type, want);
      if (converted < 0) {
        matches = false;
      } else {
        producer.funcIndex = converted;
        v.type = want;
        v.len = 8;
      }
    }
    if (matches) {
      step.funcIndex = row;
      return 0;
    }
  }
}

// Appends the context's date picture with its NUL to the constants area;
// *offset is where it starts.
int pushDatePicture(Parse &p, int *offset, int *len) {
  char picture[sizeof p.c4->dateFormat + 1] = {};
  std::memcpy(picture, p.c4->dateFormat, sizeof p.c4->dateFormat);
  *len = static_cast<int>(std::strlen(picture));
  return pushConstantBytes(p, picture, *len + 1, offset);
}

// The length of a character result.
int characterLength(Parse &p, E4ENTRY &step, const Value *params, long long *len) {
  const int row = step.funcIndex;
  const long long first = step.paramCount > 0 ? params[0].len : 0;
  switch (row) {
    case row::kCharField: case row::kCharFieldCopy:
      *len = step.field->len;
      return 0;
    case row::kMemoField:
      *len = std::max(p.c4->exprMemoLength, 0);
      if (p.tag != nullptr) *len = std::min<long long>(*len, kTagMemoLen);
      return 0;
    case row::kPlusChar: case row::kPlusCharPadded: case row::kMinusChar:
      step.arg = static_cast<int>(first);
      *len = first + params[1].len;
      return 0;
    case row::kChr:
      *len = 1;
      return 0;
    case row::kDel:
      *len = 1;
      step.recordRef = recordReference(p, p.expr.dataHandle);
      return 0;
    case row::kSubstr: case row::kLeft: {
      if (step.len == kLenToEnd) step.len = static_cast<int>(std::max(0LL, first - step.arg));
      const long long start = std::clamp<long long>(step.arg, 0, first);
      step.arg = static_cast<int>(start);
      *len = std::min<long long>(step.len, first - start);
      return 0;
    }
    case row::kRight:
      step.arg = static_cast<int>(std::clamp<long long>(first - step.len, 0, first));
      *len = std::min<long long>(step.len, first);
      return 0;
    case row::kPadl: case row::kPadr:
      step.arg = static_cast<int>(std::max(0LL, step.len - first));
      *len = step.len;
      return 0;
    case row::kUpper:
      *len = first;
      return 0;
    case row::kTime: case row::kDtosChar: case row::kDtosDouble:
      *len = 8;
      return 0;
    case row::kDtocChar: case row::kDtocDouble: {
      int pictureLen = 0;
      if (int rc = pushDatePicture(p, &step.arg, &pictureLen)) return rc;
      *len = pictureLen;
      return 0;
    }
    case row::kTrim: case row::kLtrim: case row::kAlltrim:
      *len = first;
      p.expr.trimUsed = 1;
      return 0;
    case row::kIifFirst:
      if (params[1].len != params[2].len) return parseFailure(p, err::kLengthErr, loc::e4massage, p.text);
      *len = params[1].len;
      return 0;
    default:
      break;
  }
  if (row >= row::kDescendFirst && row <= row::kAscendLast) {
    switch (kFunctions[row].paramTypes[0]) {
      case 'L': *len = 1; break;
      case 'I': case 'P': case 'Q': case 'R': *len = 4; break;
      case '1': case 'T': case 'd': case 'n': *len = 8; break;
      case '2': case '3': *len = 6; break;
      case '4': *len = 16; break;
      default: *len = first; break;
    }
    return 0;
  }
  *len = step.len;  // string constant, STR, STRZERO: as the parser fixed it
  return 0;
}

// The length of the step's result of type type, with the side effects some
// steps have on arg and recordRef.
int resultLength(Parse &p, E4ENTRY &step, char type, const Value *params, long long *len) {
  const int row = step.funcIndex;
  switch (type) {
    case '1': *len = 8; return 0;
    case '2': case '3': *len = 6; return 0;
    case '4': *len = 16; return 0;
    case 'D': case 'T': case 'Y': case 'd': case 'n':
      *len = 8;
      if (row == row::kCtod) {
        int pictureLen = 0;
        return pushDatePicture(p, &step.arg, &pictureLen);
      }
      if (row == row::kRecCount) step.recordRef = p.expr.dataFileRec;
      if (row == row::kRecNo) step.recordRef = nullptr;
      return 0;
    case 'I': case 'P': case 'Q': case 'R':
      // 4 bytes, but a field read in place never reaches past its field
      // (tables may give Q and R fields 2 bytes).
      *len = step.field != nullptr && step.field->len < 4 ? step.field->len : 4;
      return 0;
    case 'N':
      if (step.field == nullptr) return parseFailure(p, err::kResult, loc::e4massage, p.text);
      *len = step.field->len;
      return 0;
    case 'L':
      *len = 4;
      if (row == row::kDeleted) {
        step.recordRef = recordReference(p, p.expr.dataHandle);
      } else if (step.paramCount > 0) {
        const int first = params[0].len;
        const int second = step.paramCount > 1 ? params[1].len : first;
        step.arg = std::min(first, second);
        if (row == row::kGreaterChar) step.recordRef = reinterpret_cast<void *>(std::uintptr_t{first > second});
        if (row == row::kLessChar) step.recordRef = reinterpret_cast<void *>(std::uintptr_t{first < second});
      }
      return 0;
    case 'O':
      if (row == row::kOField) {
        *len = std::max(static_cast<int>(step.field->len) - 2, 0);
        return 0;
      }
      if (row == row::kPlusO) {
        step.arg = params[0].len;
        *len = static_cast<long long>(params[0].len) + params[1].len;
        return 0;
      }
      return parseFailure(p, err::kResult, loc::e4massage, p.text);
    case 'W':
      if (row == row::kWideField || row == row::kWideFieldCopy) {
        *len = step.field->len;
        return 0;
      }
      if (row == row::kPlusWide) {
        step.arg = params[0].len;
        *len = static_cast<long long>(params[0].len) + params[1].len;
        return 0;
      }
      return reportReturning(p.c4, err::kResult, loc::e4massage, p.text);
    case 'C':
      return characterLength(p, step, params, len);
    default:
      return parseFailure(p, err::kResult, loc::e4massage, p.text);
  }
}

// Grows the context's key buffer to hold the key of a value and its NUL.
int growKeyBuffer(CODE4 &c4, char type, int len) {
  unsigned need = static_cast<unsigned>(len) + 1;
  if (type == 'D' || type == 'd') need = 8 + 1;
  if (type == 'N' || type == 'n') need = kNumericKeyLen + 1;
  (void)u4allocAgainDefault(&c4, &c4.storedKey, &c4.storedKeyLen, need);
  return c4.errorCode < 0 ? -1 : 0;
}

// Grows the step memory, which becomes the work buffer, to size bytes.
int growWorkBuffer(Parse &p, unsigned size) {
  if (p.expr.workBufSize >= size) return 0;
  auto *grown = static_cast<char *>(u4allocFreeDefault(p.c4, static_cast<long>(size)));
  if (grown == nullptr) return memoryFailure(p, loc::e4massage);
  std::memcpy(grown, p.expr.workBuf, p.expr.workBufSize);
  u4freeDefault(p.expr.workBuf);
  p.expr.workBuf = grown;
  p.expr.workBufSize = size;
  p.expr.steps = p.steps();
  return 0;
}

}  // namespace

int massage(Parse &p) {
  Value stack[kStackSlots];
  int depth = 0;
  bool padded = false;  // an earlier step leaves padding that + must squeeze out
  long long workLen = 0;

  for (int i = 0; i < p.expr.stepCount; ++i) {
    E4ENTRY &step = p.step(i);
    const E4FUNC &declared = kFunctions[step.funcIndex];
    if (declared.paramCount > 0 && declared.paramCount != step.paramCount)
      return parseFailure(p, err::kNumParms, loc::e4massage, p.text);
    if (step.paramCount > depth) return parseFailure(p, err::kResult, loc::e4massage, p.text);

    // The type variant; field reads under in-place steps are copied.
    Value *params = stack + depth - step.paramCount;
    if (int rc = resolve(p, step, params, step.paramCount)) return rc;
    if (worksInPlace(step.funcIndex)) {
      for (int j = 0; j < step.paramCount; ++j) {
        E4ENTRY &producer = p.step(params[j].step);
        if (producer.funcIndex == row::kCharField) producer.funcIndex = row::kCharFieldCopy;
        if (producer.funcIndex == row::kWideField) producer.funcIndex = row::kWideFieldCopy;
      }
    }
    if (step.funcIndex == row::kPlusChar && padded) step.funcIndex = row::kPlusCharPadded;

    // The result replaces the operands: its type and length.
    Value result;
    result.type = kFunctions[step.funcIndex].returnType;
    result.step = i;
    result.subtree = 1;
    for (int j = 0; j < step.paramCount; ++j) result.subtree += params[j].subtree;
    depth -= step.paramCount;
    long long len = 0;
    if (int rc = resultLength(p, step, result.type, params, &len)) return rc;
    len = std::max(len, 0LL);
    if (len > kMaxValueLen) return parseFailure(p, err::kOverflow, loc::e4massage, p.text);
    result.len = static_cast<int>(len);
    if (int rc = growKeyBuffer(*p.c4, result.type, result.len)) return rc;

    // Its place, right after the value below it. N, D and I values keep
    // 8 bytes, room for their conversion to a double; the work buffer
    // covers that room too.
    step.resultPos = depth > 0 ? stack[depth - 1].end : 0;
    const bool convertible = result.type == 'N' || result.type == 'D' || result.type == 'I';
    result.end = step.resultPos + (convertible && result.len < 8 ? 8 : result.len);
    workLen = std::max<long long>(workLen, result.end);
    step.len = result.len;
    step.subtreeSize = result.subtree;

    stack[depth++] = result;
    if (depth == kStackSlots) return parseFailure(p, err::kOverflow, loc::e4massage, p.text);
    if (leavesPadding(step.funcIndex)) padded = true;
  }
  if (depth != 1) return parseFailure(p, err::kResult, loc::e4massage, p.text);

  for (int i = 0; i < p.expr.stepCount; ++i) p.step(i).handler = kFunctions[p.step(i).funcIndex].handler;
  p.expr.workLen = static_cast<int>(workLen) + 1;
  if (int rc = growWorkBuffer(p, static_cast<unsigned>(p.expr.workLen))) return rc;
  p.expr.resultLen = stack[0].len;
  p.expr.resultType = stack[0].type;
  return 0;
}

}  // namespace tablekit::expr
