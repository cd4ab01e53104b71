// Evaluating a parsed expression against the current record, and the forms
// callers need of its value: the raw value (expr4vary), a sub-expression
// (expr4execute), an index key (expr4key), a double, a logical, a text; and
// binding an expression to a table handle (expr4context).
//
// Evaluation is a flat loop over the compiled steps, calling each step's
// handler. The handlers find the expression, the step, the stack and the
// buffers in the process-wide evaluation state, which the one re-entrant
// evaluation lock protects: two threads never evaluate at once, and a
// handler that evaluates another expression on the same thread re-enters the
// lock (the state of the outer evaluation is put back afterwards).
// Evaluation allocates nothing: the stack is local, results go to the work
// buffer at offsets the parser fixed.
#include <cstring>

#include "expr/expr_internal.h"
#include "expr/handlers.h"
#include "foundation/foundation.h"

namespace tablekit::expr {

EvalState state;

std::recursive_mutex &evaluationLock() {
  static std::recursive_mutex lock;
  return lock;
}

namespace {

// Day-number keys stand in for dates: the computed blank date (0.0) sorts
// after every date, the stored blank date (1.0E100, from the date text) too.
constexpr double kBlankDateKey = 1.0E300;

// IIF runs only the branch its condition chose. For steps [first, last]
// of at most kPlannedSteps steps that hold an IIF, the plan gives, for the
// step that ends an IIF's condition, the IIF's step; the branch not chosen
// is not run, and the place of its result stands in for it on the stack
// (the IIF does not read it). Without a plan every step runs, as it would
// with one: no handler has an effect beyond its result.
constexpr int kPlannedSteps = 64;

struct BranchPlan {
  int first = 0;
  short iifAfter[kPlannedSteps];  // the IIF whose condition ends at first + i, or -1
};

// The last step of the then-branch of the IIF at step k: its else-branch
// ends at k - 1, right after it.
int thenEndOf(const EXPR4 &expr, int k) { return k - expr.steps[k - 1].subtreeSize - 1; }

// Whether [first, last] holds an IIF that the plan can take; fills it then.
bool planBranches(const EXPR4 &expr, int first, int last, BranchPlan &plan) {
  if (last - first + 1 > kPlannedSteps) return false;
  bool any = false;
  for (int k = first; k <= last; ++k) {
    if (expr.steps[k].handler != handler::iif) continue;
    if (!any) {
      std::memset(plan.iifAfter, 0xFF, sizeof plan.iifAfter);
      plan.first = first;
      any = true;
    }
    const int thenEnd = thenEndOf(expr, k);
    const int conditionEnd = thenEnd - expr.steps[thenEnd].subtreeSize;
    plan.iifAfter[conditionEnd - first] = static_cast<short>(k);
  }
  return any;
}

// Runs steps [from, to] on the current stack, each IIF whose condition ends
// there with the branch its condition chose.
void runSteps(EXPR4 &expr, const BranchPlan *plan, int from, int to) {
  for (int i = from; i <= to; ++i) {
    state.step = &expr.steps[i];
    expr.steps[i].handler();
    if (plan == nullptr) continue;
    const int k = plan->iifAfter[i - plan->first];
    if (k < 0 || k > to) continue;
    const int thenEnd = thenEndOf(expr, k);
    if (eval::logical(state.top[-1])) {
      runSteps(expr, plan, i + 1, thenEnd);
      *state.top++ = state.work + expr.steps[k - 1].resultPos;
      i = k - 1;
    } else {
      *state.top++ = state.work + expr.steps[thenEnd].resultPos;
      i = thenEnd;
    }
  }
}

// Runs steps [first, last] of expr with a fresh stack and returns the one
// value left, under the evaluation lock. The state of an evaluation that
// was running on this thread (a nested one) is put back afterwards.
char *run(EXPR4 &expr, int first, int last) {
  std::lock_guard<std::recursive_mutex> guard(evaluationLock());
  const EvalState outer = state;
  if (expr.keyTag != nullptr && expr.dataFileRec != nullptr && expr.dataFileRec->record == nullptr)
    expr4context(&expr, expr.dataHandle);
  char *slots[kStackSlots] = {};
  state.expr = &expr;
  state.work = expr.workBuf;
  state.constants = expr.constantArea;
  state.top = slots;
  BranchPlan plan;
  runSteps(expr, planBranches(expr, first, last, plan) ? &plan : nullptr, first, last);
  state = outer;
  return slots[0];
}

int evaluate(EXPR4 *expr, char **result, long location) {
  if (expr == nullptr || result == nullptr) return report(expr != nullptr ? expr->context : nullptr, err::kParmNull, location);
  if (inError(expr->context)) return -1;
  *result = run(*expr, 0, expr->stepCount - 1);
  return expr->resultLen;
}

// Makes the context's key buffer hold len bytes and a NUL. False (reported)
// when it cannot.
bool keyRoom(CODE4 &c4, unsigned len) {
  if (c4.storedKeyLen >= len + 1) return true;
  return u4allocAgainDefault(&c4, &c4.storedKey, &c4.storedKeyLen, len + 1) == 0;
}

void putDouble(char *out, double value) { std::memcpy(out, &value, sizeof value); }

double getDouble(const char *in) {
  double value;
  std::memcpy(&value, in, sizeof value);
  return value;
}

// The key of a value of the expression's result type into out; its length.
int buildKey(const EXPR4 &expr, const char *value, char *out) {
  switch (expr.resultType) {
    case 'D': {
      double day = 0.0;
      (void)date4formatMdx2(value, &day);
      putDouble(out, day == 0.0 ? kBlankDateKey : day);
      return 8;
    }
    case 'd': {
      const double day = getDouble(value);
      putDouble(out, day == 0.0 ? kBlankDateKey : day);
      return 8;
    }
    case 'N':
      numericKeyFromText(value, expr.resultLen, reinterpret_cast<unsigned char *>(out));
      return kNumericKeyLen;
    case 'n':
      numericKeyFromDouble(getDouble(value), reinterpret_cast<unsigned char *>(out));
      return kNumericKeyLen;
    default: {
      const int len = expr.resultLen;
      std::memcpy(out, value, static_cast<std::size_t>(len));
      const bool text = expr.resultType == 'C' || expr.resultType == 'W' || expr.resultType == 'O';
      if (text && expr.trimUsed) {
        for (int i = len - 1; i >= 0 && out[i] == '\0'; --i) out[i] = ' ';
      }
      return len;
    }
  }
}

}  // namespace
}  // namespace tablekit::expr

using namespace tablekit;
using namespace tablekit::expr;

extern "C" {

TK_EXPORT int expr4vary(EXPR4 *expr, char **result) { return evaluate(expr, result, loc::expr4vary); }

TK_EXPORT int expr4execute(EXPR4 *expr, int last, char **result) {
  if (expr == nullptr || result == nullptr) return report(expr != nullptr ? expr->context : nullptr, err::kParmNull, loc::expr4execute);
  if (inError(expr->context)) return -1;
  if (last < 0 || last >= expr->stepCount) return report(expr->context, err::kParm, loc::expr4execute);
  const int first = last - expr->steps[last].subtreeSize + 1;
  if (first < 0) return report(expr->context, err::kParm, loc::expr4execute);
  *result = run(*expr, first, last);
  return expr->context->errorCode;
}

TK_EXPORT int expr4keyLen(EXPR4 *expr) {
  if (expr == nullptr) return report(nullptr, err::kParmNull, loc::expr4keyLen);
  switch (expr->resultType) {
    case 'D':
    case 'd':
      return 8;
    case 'N':
    case 'n':
      return kNumericKeyLen;
    default:
      return expr->resultLen;
  }
}

TK_EXPORT int expr4key(EXPR4 *expr, char **key, TFILE4 * /*tag*/) {
  if (expr == nullptr || key == nullptr) return report(expr != nullptr ? expr->context : nullptr, err::kParmNull, loc::expr4key);
  char *value = nullptr;
  const int rc = evaluate(expr, &value, loc::expr4key);
  if (rc < 0) return rc;
  CODE4 &c4 = *expr->context;
  const int room = expr4keyLen(expr);
  if (!keyRoom(c4, static_cast<unsigned>(room))) return -1;
  const int len = buildKey(*expr, value, c4.storedKey);
  c4.storedKey[len] = '\0';
  *key = c4.storedKey;
  return len;
}

TK_EXPORT double expr4double(EXPR4 *expr) {
  char *value = nullptr;
  if (evaluate(expr, &value, loc::expr4double) < 0) return 0.0;
  switch (expr->resultType) {
    case 'C':
    case 'N':
      return c4atod(value, expr->resultLen);
    case 'D':
      return static_cast<double>(date4long(value));
    case 'd':
    case 'n':
      return getDouble(value);
    default:
      return 0.0;
  }
}

TK_EXPORT int expr4double2(EXPR4 *expr, double *out) {
  if (out == nullptr) return report(expr != nullptr ? expr->context : nullptr, err::kParmNull, loc::expr4double);
  *out = expr4double(expr);
  return *out < 0.0 ? -1 : 0;
}

TK_EXPORT int expr4true(EXPR4 *expr) {
  char *value = nullptr;
  if (evaluate(expr, &value, loc::expr4true) < 0) return -1;
  if (expr->resultType != 'L') {
    // A caller's mistake: reported, but the process goes on.
    return reportReturning(expr->context, err::kResult, loc::expr4true, "expecting logical result",
                           expr->sourceText);
  }
  int truth;
  std::memcpy(&truth, value, sizeof truth);
  return truth != 0 ? 1 : 0;
}

TK_EXPORT char *expr4str(EXPR4 *expr) {
  if (expr == nullptr) {
    report(nullptr, err::kParmNull, loc::expr4str);
    return nullptr;
  }
  if (expr->resultType != 'C' && expr->resultType != 'D') {
    report(expr->context, err::kParm, loc::expr4str);
    return nullptr;
  }
  char *value = nullptr;
  if (evaluate(expr, &value, loc::expr4str) < 0) return nullptr;
  return value;
}

TK_EXPORT int expr4context(EXPR4 *expr, DATA4 *data) {
  if (expr == nullptr || data == nullptr) return report(expr != nullptr ? expr->context : nullptr, err::kParmNull, loc::expr4context);
  if (data != expr->dataHandle) {
    expr->dataHandle = data;
    expr->dataFileRec = data->dataFile;
    for (int i = 0; i < expr->stepCount; ++i) {
      E4ENTRY &step = expr->steps[i];
      if (step.fieldNumber > 0 && step.field != nullptr && step.ownData == 1) step.field = d4fieldJ(data, step.fieldNumber);
    }
  }
  if (data->dataFile != nullptr) data->dataFile->record = d4recordLow(data);
  return 0;
}

TK_EXPORT int expr4nullLow(EXPR4 *, int) { return 0; }

// Currency values take part in keys only in the older index format; the
// index files of this engine are of the newer one.
TK_EXPORT int expr4currency(EXPR4 *) { return 0; }

}  // extern "C"
