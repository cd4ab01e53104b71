// The function table and its handlers, run directly: each case lays out a
// small postfix program of steps the way the parser's layout pass does
// (every value right after the one below it, in a work buffer of exactly
// the size it asks for plus one byte), runs the rows' handlers over the
// evaluation state, and checks that exactly one value is left and what its
// bytes are.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "expr/expr_internal.h"

namespace tablekit::expr {
namespace {

using namespace std::string_literals;

// Builds one postfix program step by step and runs it. Each builder call appends one step and
// keeps, for each value still on the notional stack, where its bytes end in the work buffer and
// how many steps produced it. A later step that takes N parameters pops the last N of these and
// writes its result where the lowest of them began, as the layout pass does.
class Program {
 public:
  // All texts, numbers and pictures that one case adds share these 512 NUL-filled bytes.
  // addConstant only appends and never grows the area.
  Program() : constants_(512, '\0') {}

  // The current record (its first byte is the deletion flag).
  Program &record(const std::string &bytes) {
    // The record is copied, so a case may pass a temporary string. Field offsets count from byte
    // 0, the deletion flag, which is why every field in these tests starts at offset 1 or later.
    record_.assign(bytes.begin(), bytes.end());
    // Steps hold the address of recordPtr_, not the record's bytes. A record set after its field
    // steps, or one whose storage moved on reassign, is still what they read.
    recordPtr_ = record_.data();
    return *this;
  }

  Program &text(const std::string &s) {
    const int at = addConstant(s);
    // A string constant: its len is the text's byte count and its arg is the text's offset in the
    // constants area. It takes no parameters.
    return step(row::kStringConstant, static_cast<int>(s.size()), 0, at);
  }

  Program &number(double v) {
    // The double's own bytes, host byte order, are what a numeric constant step points at.
    // runDouble reads them back the same way.
    std::string bytes(sizeof v, '\0');
    std::memcpy(&bytes[0], &v, sizeof v);
    // A numeric constant is always 8 bytes long. Its arg is the offset where those bytes were
    // stored.
    return step(row::kNumericConstant, 8, 0, addConstant(bytes));
  }

  // A date picture in the constants area, NUL-terminated; its offset.
  int picture(const std::string &s) { return addConstant(s + std::string(1, '\0')); }

  // A field read of the given row over width bytes at offset in the record;
  // the value is len bytes (the width, or 8 for a conversion row).
  Program &field(int rowIndex, int offset, int width, int len = -1) {
    // A deque keeps earlier FIELD4 objects at their addresses when more are added. Each field step
    // keeps a pointer to its own one.
    FIELD4 &f = fields_.emplace_back();
    f.len = static_cast<unsigned short>(width);
    f.offset = static_cast<unsigned long>(offset);
    // The field's offset goes in arg and the step reads through recordRef. len defaults to the
    // width, but a conversion row passes 8 because it leaves a double.
    step(rowIndex, len < 0 ? width : len, 0, offset, &recordPtr_);
    // Attached only after step() has pushed the entry, so back() is the field step just made.
    steps_.back().field = &f;
    return *this;
  }

  // arg means something different for each row. It is the decimals for STR, a start or cut offset
  // for SUBSTR and RIGHT, and a pad count for PADL and PADR. For + and - it is the first operand's
  // length, for DTOC and CTOD a picture offset, and for comparisons the compared length. recordRef
  // carries the tie answer for > and <.
  Program &call(int rowIndex, int paramCount, int len, int arg = 0, void *recordRef = nullptr) {
    return step(rowIndex, len, paramCount, arg, recordRef);
  }

  // A step without parameters that reads the current record (DEL, DELETED).
  Program &callOnRecord(int rowIndex, int len) { return step(rowIndex, len, 0, 0, &recordPtr_); }

  // RECNO reads this number through the expression's data handle.
  void recNo(long n) { data_.recNum = n; }

  // Runs the steps; the bytes of the one value left (the last step's len).
  std::string run() {
    // The work buffer is exactly workLen_ plus one bytes, each set to 'x'. Any byte no handler
    // wrote shows up as 'x' in the result, as the memo error case relies on.
    std::vector<char> work(static_cast<std::size_t>(workLen_ + 1), 'x');
    // The expression and its buffer are rebuilt on every run. This lets one Program be run twice,
    // as DateFunctions does.
    EXPR4 expr{};
    expr.steps = steps_.data();
    expr.stepCount = static_cast<int>(steps_.size());
    expr.constantArea = constants_.data();
    expr.workBuf = work.data();
    expr.dataHandle = &data_;
    // The value stack: handlers push a pointer to each result by writing at state.top and
    // advancing it, and pop their parameters by moving it back.
    char *slots[kStackSlots] = {};
    // Handlers take no arguments. Everything they use (the step, the work buffer, the constants
    // and the stack top) comes from this shared state, so it must be set before the first handler
    // runs.
    state.expr = &expr;
    state.work = work.data();
    state.constants = constants_.data();
    state.top = slots;
    // Steps run strictly in the order built. A parameter's value is always complete before the
    // step that consumes it.
    for (E4ENTRY &s : steps_) {
      state.step = &s;
      // The handler is taken from the table row rather than from the copy in the step; step() set
      // both the same.
      kFunctions[s.funcIndex].handler();
    }
    // One value is left only if every step pushed one and took exactly its parameters.
    const long left = state.top - slots;
    // Cleared before returning so no pointer into this run's local buffer or stack outlives it,
    // and the next Program starts from a blank state.
    state = EvalState{};
    EXPECT_EQ(1, left) << "values left on the stack";
    // A value can be left in the work buffer or point elsewhere. The character field row, for
    // example, points straight into the record, and these two fields record which happened.
    lastValue_ = slots[0];
    lastWasInWork_ = slots[0] >= work.data() && slots[0] < work.data() + work.size();
    // The final value's length is the last step's len, since the last step is the root of the
    // program.
    return std::string(slots[0], static_cast<std::size_t>(steps_.back().len));
  }

  // Numeric results are the 8 bytes of a double, taken as stored.
  double runDouble() {
    const std::string bytes = run();
    double v = 0;
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
  }

  // Logical results are read as a 4-byte integer, and the cases give their logical steps a len of
  // 4. 1 means true and 0 means false.
  int runLogical() {
    const std::string bytes = run();
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
  }

  // The FIELD4 of the most recent field step, for cases that must wire extra links (memo, data)
  // into it after it is made.
  FIELD4 *lastField() { return &fields_.back(); }
  bool lastWasInWork() const { return lastWasInWork_; }
  const char *recordBytes() const { return record_.data(); }
  const char *lastValue() const { return lastValue_; }

 private:
  // One pending value: end is the work-buffer offset just past its bytes, subtree the number of
  // steps that made it, the step itself included.
  struct Value {
    int end;
    int subtree;
  };

  // Constants are packed one after another. The offset returned is what a step's arg holds.
  int addConstant(const std::string &bytes) {
    const int at = constantsUsed_;
    std::memcpy(&constants_[static_cast<std::size_t>(at)], bytes.data(), bytes.size());
    constantsUsed_ += static_cast<int>(bytes.size());
    return at;
  }

  // Lays out one step. It pops its parameters' values, places its result at the end of the value
  // then below them, and records the total steps of its subtree.
  Program &step(int rowIndex, int len, int paramCount, int arg, void *recordRef = nullptr) {
    E4ENTRY s{};
    s.funcIndex = rowIndex;
    s.handler = kFunctions[rowIndex].handler;
    s.len = len;
    s.paramCount = paramCount;
    s.arg = arg;
    s.recordRef = recordRef;
    // Counts the step itself; each popped parameter adds the steps of its own subtree.
    s.subtreeSize = 1;
    // Parameters are popped from the top, the last one built first. For TRIM("AB  ")+"CD" the plus
    // step pops "CD" (1 step) and the TRIM value (2 steps), giving a subtree of 4.
    for (int i = 0; i < paramCount; ++i) {
      s.subtreeSize += values_.back().subtree;
      values_.pop_back();
    }
    // The result starts where the lowest popped parameter started, or at 0 when nothing is left
    // below. In "AB "+"CD", "AB " sits at 0 to 3 and "CD" at 3 to 5, and the plus step's 5 bytes
    // start at 0 again.
    s.resultPos = values_.empty() ? 0 : values_.back().end;
    const char type = kFunctions[rowIndex].returnType;
    const bool widened = (type == 'N' || type == 'D' || type == 'I') && len < 8;
    values_.push_back({s.resultPos + (widened ? 8 : len), s.subtreeSize});
    // The buffer must fit each step's own bytes at its position. In the TRIM plus example, "CD"
    // ends at 6 and the 6-byte plus at 0 also ends at 6, so workLen_ is 6 and the buffer has 7
    // bytes.
    workLen_ = std::max(workLen_, s.resultPos + len);
    steps_.push_back(s);
    return *this;
  }

  // E4ENTRY copies in build order; run() hands this array straight to the expression.
  std::vector<E4ENTRY> steps_;
  // The stack of values built but not yet consumed; one entry should remain once a program is
  // whole.
  std::vector<Value> values_;
  // Kept in a deque so the pointers held by steps stay valid.
  std::deque<FIELD4> fields_;
  std::string constants_;
  int constantsUsed_ = 0;
  int workLen_ = 0;
  std::vector<char> record_;
  // The address of this member, not its value, is what field and record steps store.
  char *recordPtr_ = nullptr;
  DATA4 data_{};
  const char *lastValue_ = nullptr;
  bool lastWasInWork_ = false;
};

// The expected bytes of a numeric result, made the same way number() makes a constant.
std::string bytesOf(double v) {
  std::string bytes(sizeof v, '\0');
  std::memcpy(&bytes[0], &v, sizeof v);
  return bytes;
}

// ---------------------------------------------------------------------------
// The table.

TEST(FunctionTable, NamedRowsInOrderAndEndRow) {
  // Named rows in table order; rows without a name are further variants of the row before and are
  // skipped.
  const std::vector<std::string> expected = {
      ".TRUE.", ".T.",  ".FALSE.", ".F.",     ".NOT.",  ".OR.",    ".AND.", "+",     "-",     "#",     "<>",
      ">=",     "=>",   "<=",      "=<",      "=",      ">",       "<",     "^",     "**",    "*",     "/",
      "$",      "CHR",  "DEL",     "STR",     "STRZERO", "SUBSTR", "TIME",  "UPPER", "DTOS",  "DTOC",  "TRIM",
      "LTRIM",  "ALLTRIM", "LEFT", "RIGHT",   "PADL",   "PADR",    "IIF",   "STOD",  "CTOD",  "DATE",  "DAY",
      "MONTH",  "YEAR", "DELETED", "RECCOUNT", "RECNO", "VAL",     "PAGENO", "DESCEND", "ASCEND"};
  std::vector<std::string> names;
  // Every row before the end row must have a non-negative code and a handler.
  for (int i = 0; i < row::kRows; ++i) {
    const E4FUNC &f = kFunctions[i];
    ASSERT_GE(f.code, 0) << "row " << i;
    ASSERT_NE(nullptr, f.handler) << "row " << i;
    // Only rows that carry a name are compared; their stored name length must match the name's
    // strlen.
    if (f.name == nullptr) continue;
    names.push_back(f.name);
    EXPECT_EQ(std::strlen(f.name), f.nameLen) << f.name;
  }
  EXPECT_EQ(expected, names);
  // Row kRows ends the table: code -1 with no name and no handler.
  EXPECT_EQ(-1, kFunctions[row::kRows].code);
  EXPECT_EQ(nullptr, kFunctions[row::kRows].name);
  EXPECT_EQ(nullptr, kFunctions[row::kRows].handler);

  // Both accessors hand out the table itself, not a copy.
  E4FUNC *out = nullptr;
  expr4functions(&out);
  EXPECT_EQ(kFunctions, out);
  EXPECT_EQ(kFunctions, e4functions());
}

// The variants of a code are tried in row order: their parameter types.
TEST(FunctionTable, VariantOrder) {
  // Joins the k-th parameter type of each row from first to last into one string, one character
  // per row.
  const auto types = [](int first, int last, int k) {
    std::string s;
    for (int i = first; i <= last; ++i) s += kFunctions[i].paramTypes[k];
    return s;
  };
  EXPECT_EQ("CNdLTIYWOn1PRQ234", types(row::kDescendFirst, row::kDescendLast, 0));
  EXPECT_EQ("CWONDdLITYnPRQ1234", types(row::kAscendFirst, row::kAscendLast, 0));
  EXPECT_EQ("CCndLYT", types(row::kNotEqualFirst, row::kNotEqualFirst + 6, 0));
  EXPECT_EQ("CLndYT", types(row::kEqualFirst, row::kEqualFirst + 5, 0));
  EXPECT_EQ("CWOCnnd", types(row::kPlusChar, row::kPlusDateNumber, 0));
  EXPECT_EQ("CWOCndn", types(row::kPlusChar, row::kPlusDateNumber, 1));
  EXPECT_EQ("CndL", types(row::kIifFirst, row::kIifFirst + 3, 1));
  // AND stores -1 where IIF stores 3; the Logical cases give AND 3 parameters in the step itself.
  EXPECT_EQ(-1, kFunctions[row::kAnd].paramCount);
  EXPECT_EQ(3, kFunctions[row::kIifFirst].paramCount);
}

TEST(Lookup, Names) {
  struct Case {
    const char *text;
    int len, first, last, expected;
  };
  // A given length must cover the whole name, case aside: "str" of "str(X)" matches STR, while
  // "STRX", "ST" and "RECCOUNTS" find nothing. With -1 the name is matched at the front of the
  // text. Rows are tried in order within [first, last], so "**" is found before "*", and "<>"
  // gives the second not-equal row because "#" is the first.
  const Case cases[] = {
      {"str(X)", 3, row::kFirstFunction, 0x7FFF, row::kStr},
      {"STRZERO(", 7, row::kFirstFunction, 0x7FFF, row::kStrZero},
      {"DEL()", 3, row::kFirstFunction, 0x7FFF, row::kDel},
      {"Deleted()", 7, row::kFirstFunction, 0x7FFF, row::kDeleted},
      {"reccount", 8, row::kFirstFunction, 0x7FFF, row::kRecCount},
      {"RECCOUNTS", 9, row::kFirstFunction, 0x7FFF, -1},
      {"DESCEND", 7, row::kFirstFunction, 0x7FFF, row::kDescendFirst},
      {"ASCEND", 6, row::kFirstFunction, 0x7FFF, row::kAscendFirst},
      {"STRX", 4, row::kFirstFunction, 0x7FFF, -1},
      {"ST", 2, row::kFirstFunction, 0x7FFF, -1},
      {".t. .AND. X", -1, row::kTrue, row::kNot, row::kTrueShort},
      {".true.", -1, row::kTrue, row::kNot, row::kTrue},
      {".x.", -1, row::kTrue, row::kNot, -1},
      {"<> B", -1, row::kFirstOperator, row::kLastOperator, row::kNotEqualFirst + 1},
      {"< B", -1, row::kFirstOperator, row::kLastOperator, row::kLessChar},
      {"=< B", -1, row::kFirstOperator, row::kLastOperator, row::kLessEqualFirst + 1},
      {"=> B", -1, row::kFirstOperator, row::kLastOperator, row::kGreaterEqualFirst + 1},
      {"= B", -1, row::kFirstOperator, row::kLastOperator, row::kEqualFirst},
      {"**2", -1, row::kFirstOperator, row::kLastOperator, row::kPowerStars},
      {"*2", -1, row::kFirstOperator, row::kLastOperator, row::kTimes},
      {".and. B", -1, row::kFirstOperator, row::kLastOperator, row::kAnd},
      {"! B", -1, row::kFirstOperator, row::kLastOperator, -1},
      {"STR", 3, row::kFirstFunction, row::kStr - 1, -1},
  };
  // The return value is a row index, or -1 when nothing in the range matches, as the last case
  // shows with a range that stops just before STR.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, e4lookup(c.text, c.len, c.first, c.last));
  }
}

// ---------------------------------------------------------------------------
// Handlers giving text.

struct TextCase {
  const char *name;
  std::function<void(Program &)> build;
  std::string expected;
};

// Each case gets a fresh Program, so constants, steps and the record never carry over between
// cases.
void runTextCases(const std::vector<TextCase> &cases) {
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    c.build(p);
    EXPECT_EQ(c.expected, p.run());
  }
}

TEST(Handlers, StrAndStrZero) {
  // arg is the number of decimals and len the width. A number too wide for the width gives a row
  // of '*', and STRZERO fills with '0' in front of the sign, as "00-5" shows.
  runTextCases({
      {"STR(7,1,0)", [](Program &p) { p.number(7).call(row::kStr, 1, 1, 0); }, "7"},
      {"STR(123,6,0)", [](Program &p) { p.number(123).call(row::kStr, 1, 6, 0); }, "   123"},
      {"STR(1234567,6,0)", [](Program &p) { p.number(1234567).call(row::kStr, 1, 6, 0); }, "******"},
      {"STR(-1.5,5,1)", [](Program &p) { p.number(-1.5).call(row::kStr, 1, 5, 1); }, " -1.5"},
      {"STRZERO(5,5)", [](Program &p) { p.number(5).call(row::kStrZero, 1, 5); }, "00005"},
      {"STRZERO(1.5,5)", [](Program &p) { p.number(1.5).call(row::kStrZero, 1, 5); }, "001.5"},
      {"STRZERO(123,2)", [](Program &p) { p.number(123).call(row::kStrZero, 1, 2); }, "**"},
      {"STRZERO(-5,4)", [](Program &p) { p.number(-5).call(row::kStrZero, 1, 4); }, "00-5"},
      {"STRZERO(0.25,5)", [](Program &p) { p.number(0.25).call(row::kStrZero, 1, 5); }, "00.25"},
      {"STRZERO(123,3)", [](Program &p) { p.number(123).call(row::kStrZero, 1, 3); }, "123"},
  });
}

TEST(Handlers, Concatenation) {
  // arg is the first operand's length. The minus row moves the first text's trailing blanks to the
  // end ("AB  "-"CD" gives "ABCD  "). After TRIM the padded plus row moves the NULs TRIM left to
  // the end as well.
  runTextCases({
      {"\"AB \"+\"CD\"", [](Program &p) { p.text("AB ").text("CD").call(row::kPlusChar, 2, 5, 3); }, "AB CD"},
      {"\"AB  \"-\"CD\"", [](Program &p) { p.text("AB  ").text("CD").call(row::kMinusChar, 2, 6, 4); }, "ABCD  "},
      {"\"AB\"-\"CD\"", [](Program &p) { p.text("AB").text("CD").call(row::kMinusChar, 2, 4, 2); }, "ABCD"},
      {"TRIM(\"AB  \")+\"CD\"",
       [](Program &p) { p.text("AB  ").call(row::kTrim, 1, 4).text("CD").call(row::kPlusCharPadded, 2, 6, 4); },
       "ABCD\0\0"s},
      {"character fields read by copy",
       [](Program &p) {
         p.record(" AB CD ").field(row::kCharFieldCopy, 1, 3).field(row::kCharFieldCopy, 4, 3);
         p.call(row::kPlusChar, 2, 6, 3);
       },
       "AB CD "},
  });
}

TEST(Handlers, SubstringsAndPadding) {
  // SUBSTR's arg is the zero-based start, 1 for position 2, and RIGHT's is the text length less
  // the count, 6 minus 2. PADL and PADR take width minus length, or 0 when the text is longer, and
  // PADL then keeps the left part. TRIM turns trailing blanks into NULs and keeps leading ones;
  // LTRIM and ALLTRIM shift the text left and NUL-fill the rest.
  runTextCases({
      {"SUBSTR(\"ABCDEF\",2,3)", [](Program &p) { p.text("ABCDEF").call(row::kSubstr, 1, 3, 1); }, "BCD"},
      {"SUBSTR(\"ABCDEF\",5)", [](Program &p) { p.text("ABCDEF").call(row::kSubstr, 1, 2, 4); }, "EF"},
      {"LEFT(\"ABCDEF\",2)", [](Program &p) { p.text("ABCDEF").call(row::kLeft, 1, 2); }, "AB"},
      {"RIGHT(\"ABCDEF\",2)", [](Program &p) { p.text("ABCDEF").call(row::kRight, 1, 2, 4); }, "EF"},
      {"PADL(\"AB\",5)", [](Program &p) { p.text("AB").call(row::kPadl, 1, 5, 3); }, "   AB"},
      {"PADL(\"ABCD\",5)", [](Program &p) { p.text("ABCD").call(row::kPadl, 1, 5, 1); }, " ABCD"},
      {"PADL(\"ABCDEF\",3)", [](Program &p) { p.text("ABCDEF").call(row::kPadl, 1, 3, 0); }, "ABC"},
      {"PADR(\"AB\",5)", [](Program &p) { p.text("AB").call(row::kPadr, 1, 5, 3); }, "AB   "},
      {"PADL(TRIM(\"AB  \"),6)", [](Program &p) { p.text("AB  ").call(row::kTrim, 1, 4).call(row::kPadl, 1, 6, 2); },
       "    AB"},
      {"PADR(TRIM(\"AB  \"),6)", [](Program &p) { p.text("AB  ").call(row::kTrim, 1, 4).call(row::kPadr, 1, 6, 2); },
       "AB    "},
      {"TRIM(\"AB  \")", [](Program &p) { p.text("AB  ").call(row::kTrim, 1, 4); }, "AB\0\0"s},
      {"TRIM(\" A B\")", [](Program &p) { p.text(" A B").call(row::kTrim, 1, 4); }, " A B"},
      {"LTRIM(\"  AB \")", [](Program &p) { p.text("  AB ").call(row::kLtrim, 1, 5); }, "AB \0\0"s},
      {"ALLTRIM(\"  AB \")", [](Program &p) { p.text("  AB ").call(row::kAlltrim, 1, 5); }, "AB\0\0\0"s},
  });
}

TEST(Handlers, UpperChangesAsciiLettersOnly) {
  // A UTF-8 locale is set so that a locale-dependent change of high bytes would show; the expected
  // text has only a to z changed, and nothing after a NUL.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  runTextCases({
      {"letters and high bytes",
       [](Program &p) { p.text("ab\xe9\xff z\xb5").call(row::kUpper, 1, 7); },
       "AB\xe9\xff Z\xb5"},
      {"stops at a NUL", [](Program &p) { p.text("a\0b"s).call(row::kUpper, 1, 3); }, "A\0b"s},
  });
  // Puts the C locale back so later tests see the default.
  std::setlocale(LC_CTYPE, "C");
}

TEST(Handlers, ChrIifAndDescend) {
  // CHR drops the fraction and wraps at 256, so 65.9 and 321 (256 plus 65) both give 'A'. The IIF
  // row is chosen by the branch type, the first for text and +1 for numbers. DESCEND complements
  // each byte, while ASCEND of a logical gives '1' or '0'.
  runTextCases({
      {"CHR(65.9)", [](Program &p) { p.number(65.9).call(row::kChr, 1, 1); }, "A"},
      {"CHR(321)", [](Program &p) { p.number(321).call(row::kChr, 1, 1); }, "A"},
      {"IIF(.T.,\"AB\",\"CD\")",
       [](Program &p) { p.call(row::kTrue, 0, 4).text("AB").text("CD").call(row::kIifFirst, 3, 2); }, "AB"},
      {"IIF(.F.,\"AB\",\"CD\")",
       [](Program &p) { p.call(row::kFalse, 0, 4).text("AB").text("CD").call(row::kIifFirst, 3, 2); }, "CD"},
      {"IIF(.F.,1,2)",
       [](Program &p) { p.call(row::kFalse, 0, 4).number(1).number(2).call(row::kIifFirst + 1, 3, 8); }, bytesOf(2)},
      {"DESCEND(.T.)", [](Program &p) { p.call(row::kTrue, 0, 4).call(row::kDescendFirst + 3, 1, 1); },
       std::string(1, static_cast<char>(~'1'))},
      {"ASCEND(.F.)", [](Program &p) { p.call(row::kFalse, 0, 4).call(row::kAscendFirst + 6, 1, 1); }, "0"},
      {"DESCEND(\"AB\")", [](Program &p) { p.text("AB").call(row::kDescendFirst, 1, 2); },
       std::string{static_cast<char>(~'A'), static_cast<char>(~'B')}},
      {"ASCEND of a day number", [](Program &p) { p.number(2451545).call(row::kAscendFirst + 5, 1, 8); }, "20000101"},
      {"DESCEND of a blank day number", [](Program &p) { p.number(0).call(row::kDescendFirst + 2, 1, 8); },
       std::string(8, static_cast<char>(~' '))},
  });
}

// A negative number's text sorts below every non-negative one, and larger
// magnitudes below smaller ones.
TEST(Handlers, AscendOfNumericText) {
  // kAscendFirst+3 is the variant whose first parameter type is N in the VariantOrder string. The
  // field is 6 wide at offset 1, after the flag byte.
  const auto ascend = [](const std::string &text) {
    Program p;
    p.record(" " + text).field(row::kNumericField, 1, 6).call(row::kAscendFirst + 3, 1, 6);
    return p.run();
  };
  std::string expected;
  // For a negative value every character c becomes 92 minus c: '0' (48) gives 44 and '2' (50)
  // gives 42. Digits that grow then sort lower, and all of them fall below '0'.
  for (char c : "000012"s) expected += static_cast<char>(92 - c);
  EXPECT_EQ(expected, ascend("   -12"));
  EXPECT_EQ("000005", ascend("     5"));
  // Values of one field (width 6, one decimal) in increasing order.
  const std::vector<std::string> ordered = {"-120.0", " -12.0", "  -1.5", "  -0.5", "   0.0", "   5.0", "  12.0"};
  // Each value's key must compare below the next one's, including across zero and between -120.0
  // and -12.0.
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    SCOPED_TRACE(ordered[i]);
    EXPECT_LT(ascend(ordered[i - 1]), ascend(ordered[i]));
  }
  // The field is copied before it is changed: the record keeps its text.
  Program p;
  // kDescendFirst+1 is the N variant; the record has seven bytes, the flag then "   -12".
  p.record("    -12").field(row::kNumericField, 1, 6).call(row::kDescendFirst + 1, 1, 6);
  p.run();
  // The record's field bytes are compared after the run to show the handler wrote its changed copy
  // elsewhere.
  EXPECT_EQ("   -12", std::string(p.recordBytes() + 1, 6));
}

// ---------------------------------------------------------------------------
// Operators.

TEST(Handlers, Comparisons) {
  struct Case {
    const char *a;
    const char *b;
    int rowIndex;
    int expected;
  };
  // Text comparisons look only at the shorter length, so "AB" = "ABC" is true. Bytes compare as
  // unsigned ("\xe9" > "z", "a" > "B"). $ is true when the first text occurs in the second; an
  // empty first text counts as found.
  const Case cases[] = {
      {"AB", "ABC", row::kEqualFirst, 1},          {"ABC", "AB", row::kEqualFirst, 1},
      {"ABC", "ABD", row::kEqualFirst, 0},         {"ABC", "AB", row::kGreaterChar, 1},
      {"AB", "ABC", row::kGreaterChar, 0},         {"AB", "AB", row::kGreaterChar, 0},
      {"AB", "ABC", row::kLessChar, 1},            {"ABC", "AB", row::kLessChar, 0},
      {"B", "ABC", row::kGreaterChar, 1},          {"a", "B", row::kGreaterChar, 1},
      {"\xe9", "z", row::kGreaterChar, 1},         {"AB", "ABC", row::kGreaterEqualFirst, 1},
      {"AB", "AC", row::kGreaterEqualFirst, 0},    {"ABC", "AB", row::kLessEqualFirst + 1, 1},
      {"AC", "AB", row::kLessEqualFirst, 0},       {"AB", "AC", row::kNotEqualFirst, 1},
      {"AB", "ABC", row::kNotEqualFirst + 1, 0},   {"B", "ABC", row::kContained, 1},
      {"", "ABC", row::kContained, 1},             {"ABCD", "ABC", row::kContained, 0},
      {"C", "ABC", row::kContained, 1},            {"AC", "ABC", row::kContained, 0},
      {"BC ", "ABC", row::kContained, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ? " + c.b + " row " + std::to_string(c.rowIndex));
    const int lenA = static_cast<int>(std::strlen(c.a));
    const int lenB = static_cast<int>(std::strlen(c.b));
    // The layout pass stores the tie answer of > and < from the lengths.
    void *tie = nullptr;
    // With the first min(lenA, lenB) bytes equal, > answers the stored tie: true for "ABC" > "AB",
    // false for "AB" > "AB", which passes no tie.
    if (c.rowIndex == row::kGreaterChar && lenA > lenB) tie = reinterpret_cast<void *>(1);
    if (c.rowIndex == row::kLessChar && lenA < lenB) tie = reinterpret_cast<void *>(1);
    Program p;
    // Logical result of 4 bytes; arg is the compared length and recordRef the tie answer.
    p.text(c.a).text(c.b).call(c.rowIndex, 2, 4, std::min(lenA, lenB), tie);
    EXPECT_EQ(c.expected, p.runLogical());
  }
}

TEST(Handlers, NumberComparisons) {
  struct Case {
    double a, b;
    int rowIndex;
    int expected;
  };
  // Rows past a comparison's first variant take the two doubles. The cases expect -0.0 and 0.0 to
  // be unequal under = yet to pass >=.
  const Case cases[] = {
      {1, 2, row::kLessChar + 1, 1},         {2, 1, row::kLessChar + 1, 0},
      {2, 2, row::kGreaterEqualFirst + 2, 1}, {-1, 2, row::kGreaterChar + 1, 0},
      {-0.0, 0.0, row::kEqualFirst + 2, 0},   {-0.0, 0.0, row::kGreaterEqualFirst + 2, 1},
      {3, 3, row::kEqualFirst + 2, 1},        {3, 4, row::kNotEqualFirst + 2, 1},
      {2451545, 2451546, row::kLessEqualFirst + 3, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " ? " + std::to_string(c.b) + " row " + std::to_string(c.rowIndex));
    Program p;
    // Both operands are 8-byte numbers, and arg 8 is their compared length.
    p.number(c.a).number(c.b).call(c.rowIndex, 2, 4, 8);
    EXPECT_EQ(c.expected, p.runLogical());
  }
}

TEST(Handlers, Arithmetic) {
  struct Case {
    const char *name;
    double a, b;
    int rowIndex;
    double expected;
  };
  // Division by zero gives 0. A blank date, 0, stays 0 when a number is added or taken away, and
  // any date minus a blank date, or a blank minus a date, gives 0.
  const Case cases[] = {
      {"5/0", 5, 0, row::kDivide, 0},          {"7/2", 7, 2, row::kDivide, 3.5},
      {"2^10", 2, 10, row::kPower, 1024},      {"2**3", 2, 3, row::kPowerStars, 8},
      {"3*4", 3, 4, row::kTimes, 12},          {"5-7", 5, 7, row::kMinusNumber, -2},
      {"1+2", 1, 2, row::kPlusNumber, 3},      {"date+1", 2451545, 1, row::kPlusDateNumber, 2451546},
      {"1+date", 1, 2451545, row::kPlusNumberDate, 2451546},
      {"blank date+1", 0, 1, row::kPlusDateNumber, 0},
      {"1+blank date", 1, 0, row::kPlusNumberDate, 0},
      {"date-date", 2451546, 2451545, row::kMinusDates, 1},
      {"date-blank date", 2451546, 0, row::kMinusDates, 0},
      {"blank date-date", 0, 2451546, row::kMinusDates, 0},
      {"date-2", 2451545, 2, row::kMinusDateNumber, 2451543},
      {"blank date-2", 0, 2, row::kMinusDateNumber, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    p.number(c.a).number(c.b).call(c.rowIndex, 2, 8);
    EXPECT_EQ(c.expected, p.runDouble());
  }
}

TEST(Handlers, Logical) {
  struct Case {
    const char *name;
    std::function<void(Program &)> build;
    int expected;
  };
  // Both spellings of a logical constant are used, .T. as kTrue and .F. as kFalseShort.
  const auto t = [](Program &p) { p.call(row::kTrue, 0, 4); };
  const auto f = [](Program &p) { p.call(row::kFalseShort, 0, 4); };
  // AND and OR take their parameter count from the step, here 2 or 3. A logical field reads 'y' as
  // true and 'N' as false into 4 bytes, and DELETED() is true when the flag byte is '*'.
  const Case cases[] = {
      {".T. .AND. .T. .AND. .F.", [&](Program &p) { t(p), t(p), f(p), p.call(row::kAnd, 3, 4); }, 0},
      {".T. .AND. .T. .AND. .T.", [&](Program &p) { t(p), t(p), t(p), p.call(row::kAnd, 3, 4); }, 1},
      {".F. .OR. .F. .OR. .T.", [&](Program &p) { f(p), f(p), t(p), p.call(row::kOr, 3, 4); }, 1},
      {".F. .OR. .F.", [&](Program &p) { f(p), f(p), p.call(row::kOr, 2, 4); }, 0},
      {".NOT. .F.", [&](Program &p) { f(p), p.call(row::kNot, 1, 4); }, 1},
      {".NOT. .T.", [&](Program &p) { t(p), p.call(row::kNot, 1, 4); }, 0},
      {"L field y", [](Program &p) { p.record(" y").field(row::kLogicalField, 1, 1, 4); }, 1},
      {"L field N", [](Program &p) { p.record(" N").field(row::kLogicalField, 1, 1, 4); }, 0},
      {"DELETED() of a deleted record", [](Program &p) { p.record("*A").callOnRecord(row::kDeleted, 4); }, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    c.build(p);
    EXPECT_EQ(c.expected, p.runLogical());
  }
}

// ---------------------------------------------------------------------------
// Field reads, dates, numbers.

TEST(Handlers, FieldReads) {
  // kCharField leaves a pointer to the field's bytes inside the record rather than copying them.
  Program byReference;
  byReference.record(" ABC").field(row::kCharField, 1, 3);
  EXPECT_EQ("ABC", byReference.run());
  // The value's address is exactly record plus the field offset.
  EXPECT_EQ(byReference.recordBytes() + 1, byReference.lastValue());

  Program copied;
  copied.record(" ABC").field(row::kCharFieldCopy, 1, 3);
  EXPECT_EQ("ABC", copied.run());
  // kCharFieldCopy places the same text in the work buffer instead.
  EXPECT_TRUE(copied.lastWasInWork());

  struct Case {
    const char *name;
    std::string record;
    int rowIndex, width;
    double expected;
  };
  // Each conversion row leaves 8 bytes of double. Blank numeric and date fields give 0, and a date
  // field gives the same day number the date tests use for 2000-01-01.
  const Case cases[] = {
      {"N as double", "  12.50", row::kNumericFieldAsDouble, 6, 12.5},
      {"N blank", "       ", row::kNumericFieldAsDouble, 6, 0},
      {"D as day number", " 20000101", row::kDateFieldAsDouble, 8, 2451545},
      {"blank D", "         ", row::kDateFieldAsDouble, 8, 0},
      {"I as double", " \xfe\xff\xff\xff"s, row::kIntegerFieldAsDouble, 4, -2},
      {"Y as double", " \x40\xe2\x01\0\0\0\0\0"s, row::kCurrencyFieldAsDouble, 8, 12.3456},
      {"negative Y", " \xc0\x1d\xfe\xff\xff\xff\xff\xff"s, row::kCurrencyFieldAsDouble, 8, -12.3456},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    // Width is the field's size in the record and 8 the length of the converted value.
    p.record(c.record).field(c.rowIndex, 1, c.width, 8);
    EXPECT_EQ(c.expected, p.runDouble());
  }
}

TEST(Handlers, DateFunctions) {
  runTextCases({
      {"DTOS(D)", [](Program &p) { p.record(" 20240229").field(row::kDateField, 1, 8).call(row::kDtosChar, 1, 8); },
       "20240229"},
      {"DTOS of seven blanks and 0",
       [](Program &p) { p.record("        0").field(row::kDateField, 1, 8).call(row::kDtosChar, 1, 8); },
       "        "},
      {"DTOS(d)", [](Program &p) { p.number(2451545).call(row::kDtosDouble, 1, 8); }, "20000101"},
      {"DTOS(blank d)", [](Program &p) { p.number(0).call(row::kDtosDouble, 1, 8); }, "        "},
      {"DTOC(D) MM/DD/YY",
       [](Program &p) {
         // The picture is stored NUL-terminated and its offset goes in arg; DTOC writes the date
         // in the picture's layout.
         const int picture = p.picture("MM/DD/YY");
         p.record(" 20240229").field(row::kDateField, 1, 8).call(row::kDtocChar, 1, 8, picture);
       },
       "02/29/24"},
      {"DTOC(d) DD.MM.CCYY",
       [](Program &p) {
         // Lower-case picture letters are accepted; CCYY gives the four-digit year.
         const int picture = p.picture("dd.mm.ccyy");
         p.number(2451545).call(row::kDtocDouble, 1, 10, picture);
       },
       "01.01.2000"},
      {"DEL()", [](Program &p) { p.record("*AB").callOnRecord(row::kDel, 1); }, "*"},
  });
  // The picture in the constants area is left as the parser stored it.
  Program p;
  // A lower-case picture is used here so that any in-place change of it would alter the second
  // run's input.
  const int picture = p.picture("mm/dd/yy");
  p.record(" 20240229").field(row::kDateField, 1, 8).call(row::kDtocChar, 1, 8, picture);
  EXPECT_EQ("02/29/24", p.run());
  // A second run reuses the same steps and constants, with a new work buffer and stack.
  EXPECT_EQ("02/29/24", p.run());
}

TEST(Handlers, DateNumbers) {
  // date4long gives the day number the date handlers are expected to produce for the same text.
  const double leapDay = static_cast<double>(date4long("20240229"));
  struct Case {
    const char *name;
    std::function<void(Program &)> build;
    double expected;
  };
  const Case cases[] = {
      {"STOD", [](Program &p) { p.text("20240229").call(row::kStod, 1, 8); }, leapDay},
      {"STOD of blanks", [](Program &p) { p.text("        ").call(row::kStod, 1, 8); }, 0},
      {"CTOD MM/DD/CCYY",
       [](Program &p) {
         // CTOD reads the text through the picture at arg and gives a day number.
         const int picture = p.picture("MM/DD/CCYY");
         p.text("02/29/2024").call(row::kCtod, 1, 8, picture);
       },
       leapDay},
      {"CTOD of a short text",
       [](Program &p) {
         // Only the year is present; the expected value is date4long of that year with zero month
         // and day.
         const int picture = p.picture("CCYYMMDD");
         p.text("2024").call(row::kCtod, 1, 8, picture);
       },
       static_cast<double>(date4long("20240000"))},
      {"DAY(D)", [](Program &p) { p.record(" 20240229").field(row::kDateField, 1, 8).call(row::kDayFirst, 1, 8); }, 29},
      {"MONTH(D)", [](Program &p) { p.record(" 20240229").field(row::kDateField, 1, 8).call(row::kMonthFirst, 1, 8); },
       2},
      {"YEAR(D)", [](Program &p) { p.record(" 20240229").field(row::kDateField, 1, 8).call(row::kYearFirst, 1, 8); },
       2024},
      {"DAY(d)", [](Program &p) { p.number(2451546).call(row::kDayFirst + 1, 1, 8); }, 2},
      {"MONTH(d)", [](Program &p) { p.number(2451546).call(row::kMonthFirst + 1, 1, 8); }, 1},
      {"YEAR(d)", [](Program &p) { p.number(2451546).call(row::kYearFirst + 1, 1, 8); }, 2000},
      {"YEAR(blank d)", [](Program &p) { p.number(0).call(row::kYearFirst + 1, 1, 8); }, 0},
      {"VAL", [](Program &p) { p.text(" -12.5").call(row::kVal, 1, 8); }, -12.5},
      {"VAL of a short text", [](Program &p) { p.text("7").call(row::kVal, 1, 8); }, 7},
      {"RECNO", [](Program &p) { p.recNo(42), p.call(row::kRecNo, 0, 8); }, 42},
      {"PAGENO", [](Program &p) { p.call(row::kPageNo, 0, 8); }, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    c.build(p);
    EXPECT_EQ(c.expected, p.runDouble());
  }
}

// A memo's text, loaded in its entry, cut to the step's length or followed
// by NULs; nothing is copied while the context is in error.
TEST(Handlers, MemoText) {
  // The memo handler reaches the error code through field, then data, then context, so each case
  // sets c4.errorCode before running.
  CODE4 c4{};
  DATA4 data{};
  data.context = &c4;
  // The memo holds five bytes; the NUL after them is not part of its length.
  char contents[] = "HELLO\0";
  F4MEMO memo{};
  memo.status = 0;
  memo.contents = contents;
  memo.len = 5;
  struct Case {
    const char *name;
    int len;
    int errorCode;
    std::string expected;
  };
  const Case cases[] = {
      {"filled with NULs", 8, 0, "HELLO\0\0\0"s},
      {"cut", 3, 0, "HEL"},
      {"context in error", 4, -1, "xxxx"},  // the work buffer as the harness filled it
  };
  // With the code set to -1 the expected bytes are the harness's 'x' fill, so nothing was written.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c4.errorCode = c.errorCode;
    Program p;
    // The memo step's len is the case's length, not the field's width of 10.
    p.record("          ").field(row::kMemoField, 1, 10, c.len);
    // The field exists only after field() has run; linking it now works because the step holds
    // this same deque element.
    FIELD4 &field = *p.lastField();
    field.memo = &memo;
    field.data = &data;
    memo.field = &field;
    EXPECT_EQ(c.expected, p.run());
  }
}

TEST(Handlers, StrOfWideText) {
  Program p;
  // The wide field's six bytes hold three two-byte units. Each becomes one byte of the 6-byte
  // result.
  p.record(" A\0B\0\xe9\0"s).field(row::kWideField, 1, 6).call(row::kStrWide, 1, 6);
  // The unit with a high byte comes out as '?', and the three bytes not filled by the three units
  // are blanks.
  EXPECT_EQ("AB?   ", p.run());
}

}  // namespace
}  // namespace tablekit::expr
