// Tests of the expression parser and its layout pass: the steps compiled
// from source texts against a table with a field of every type the engine
// opens (rows, lengths, places, arguments, parameter counts, subtrees), the
// error of every failure with and without errExpr, tag expressions and
// aliases, and inputs too long or too deep for the fixed buffers.
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr/expr_internal.h"
#include "testing/records_fixture.h"

namespace tablekit::expr {
namespace {

using testing::dbfBytes;
using testing::dbtHeaderBytes;
using testing::FieldDef;
using testing::RecordsTest;

// A field of every type the engine opens.
const std::vector<FieldDef> &allFields() {
  // Built once on first use and shared by every test. Besides one field per type, "1E3" is a name
  // that reads like a number, "ABCDEFGHIJ" is ten characters long, and LONG is 300 bytes wide for
  // the long-chain and key-buffer cases.
  static const std::vector<FieldDef> fields = {
      {"LEVEL", 'N', 1, 0},  {"REC_PTR", 'N', 6, 0}, {"NAME", 'C', 10, 0}, {"BORN", 'D', 8, 0},
      {"OK", 'L', 1, 0},     {"DONE", 'L', 1, 0},    {"AMOUNT", 'F', 10, 2}, {"COUNT", 'I', 4, 0},
      {"WIDE", 'W', 10, 0},  {"OBJ", 'O', 10, 0},    {"PP", 'P', 4, 0},      {"QQ", 'Q', 4, 0},
      {"RR", 'R', 4, 0},     {"NOTES", 'M', 10, 0},  {"BLOB", 'B', 10, 0},   {"GEN", 'G', 10, 0},
      {"VV", 'V', 10, 0},    {"FIVE", '5', 10, 0},   {"1E3", 'C', 3, 0},     {"ABCDEFGHIJ", 'C', 5, 0},
      {"LONG", 'C', 300, 0},
  };
  return fields;
}

using ExprPtr = std::unique_ptr<EXPR4, void (*)(EXPR4 *)>;

// What a test expects of one step.
struct StepShape {
  // The step's funcIndex, its row in kFunctions; rows such as kNotEqualFirst + 2 name a variant
  // the layout pass picked relative to the first row of a group.
  int row;
  int len;
  // Where the step's result starts in the work buffer; operands follow one another, e.g.
  // "NAME+NAME" puts the second copy at 10.
  int resultPos;
  // Depends on the row: a field step holds the field's offset in the record, a constant its offset
  // in the constants area, SUBSTR and RIGHT the zero-based start, PADL the pad count, STR the
  // decimals, and a two-operand text + the length of its left operand.
  int arg;
  int paramCount;
  // Steps in the subtree that ends at this step, itself included: in "1+2*3" the * covers 3 steps
  // and the + all 5, so a whole expression's last step covers stepCount.
  int subtreeSize;
  // All six members are compared, so EXPECT_EQ on two vectors of shapes fails on any single
  // difference.
  bool operator==(const StepShape &o) const {
    return row == o.row && len == o.len && resultPos == o.resultPos && arg == o.arg && paramCount == o.paramCount &&
           subtreeSize == o.subtreeSize;
  }
};

// Lets gtest print a shape when a vector comparison fails.
std::ostream &operator<<(std::ostream &out, const StepShape &s) {
  return out << "{row " << s.row << ", len " << s.len << ", pos " << s.resultPos << ", arg " << s.arg << ", params "
             << s.paramCount << ", subtree " << s.subtreeSize << "}";
}

// Copies the steps in their stored order, operands before the step that uses them, so expected
// vectors are written in postfix order.
std::vector<StepShape> shapes(const EXPR4 &expr) {
  std::vector<StepShape> out;
  for (int i = 0; i < expr.stepCount; ++i) {
    const E4ENTRY &s = expr.steps[i];
    out.push_back({s.funcIndex, s.len, s.resultPos, s.arg, s.paramCount, s.subtreeSize});
  }
  return out;
}

// Every test starts with all.dbf, a table of allFields() with no records, open as data_; c4, dir,
// write and open come from RecordsTest.
class ParseTest : public RecordsTest {
 protected:
  void SetUp() override {
    // A memo-file header is written beside the table for its memo fields; the trailing byte is
    // passed to dbfBytes as is.
    write("all.dbf", dbfBytes(allFields(), {}, 0x8B));
    write("all.dbt", dbtHeaderBytes());
    data_ = open(dir / "all.dbf");
    // A failed open ends SetUp early with data_ null, which TearDown checks.
    ASSERT_NE(nullptr, data_);
  }
  void TearDown() override {
    // Closes only a table that opened, so a failed SetUp does not pass null to d4close.
    if (data_ != nullptr) d4close(data_);
  }

  // expr4free is the deleter, so every expression is freed when its ExprPtr goes out of scope; a
  // null result from a failed parse stays null and no deleter runs.
  ExprPtr parse(const std::string &source, TFILE4 *tag = nullptr) {
    return ExprPtr(expr4parseLow(data_, source.c_str(), tag), expr4free);
  }

  // The field's offset in the record (a field step's arg).
  int offsetOf(const char *name) { return static_cast<int>(d4field(data_, name)->offset); }

  // A stand-in for a tag's file: the parser only tells a tag expression by
  // the pointer being there.
  TFILE4 *someTag() { return reinterpret_cast<TFILE4 *>(&tagStandIn_); }

  DATA4 *data_ = nullptr;
  // Only its address is used; as a fixture member it outlives every expression a test builds with
  // someTag().
  char tagStandIn_ = 0;
};

// ---------------------------------------------------------------------------
// Step layout

TEST_F(ParseTest, ConcatenatedStrOfTwoNumericFields) {
  // With errExpr set, a failed parse is reported and the ASSERT below can show the message.
  c4.errExpr = 1;
  ExprPtr expr = parse("STR(LEVEL,1,0)+STR(REC_PTR,6,0)");
  ASSERT_NE(nullptr, expr) << testing::Context::lastMessage();
  // Traced: LEVEL is read as a double into place 0 and STR writes its 1 byte there; REC_PTR's
  // double goes to place 1 and STR writes its 6 bytes there; the + joins them into 7 bytes at 0,
  // with arg 1 marking where its right operand starts.
  const std::vector<StepShape> expected = {
      {row::kNumericFieldAsDouble, 1, 0, offsetOf("LEVEL"), 0, 1},
      {row::kStr, 1, 0, 0, 1, 2},
      {row::kNumericFieldAsDouble, 6, 1, offsetOf("REC_PTR"), 0, 1},
      {row::kStr, 6, 1, 0, 1, 2},
      {row::kPlusChar, 7, 0, 1, 2, 5},
  };
  EXPECT_EQ(expected, shapes(*expr));
  EXPECT_EQ('C', expr->resultType);
  EXPECT_EQ(7, expr->resultLen);
  // REC_PTR keeps 8 bytes from offset 1 for its double.
  EXPECT_EQ(1 + 8 + 1, expr->workLen);
  // The buffer allocated for the work area is never smaller than the layout needs.
  EXPECT_GE(expr->workBufSize, static_cast<unsigned>(expr->workLen));
  // The handler stored in each step matches the handler of the row finally chosen, so row and
  // handler never disagree after the layout pass.
  for (int i = 0; i < expr->stepCount; ++i)
    EXPECT_EQ(kFunctions[expr->steps[i].funcIndex].handler, expr->steps[i].handler);
}

// One row of StepLayouts: the source, its expected steps and the type and length of the whole
// result. Computed numbers and dates carry 'n' and 'd', while a bare field keeps its own
// upper-case type ('N', 'D', 'I').
struct LayoutCase {
  const char *source;
  std::vector<StepShape> steps;
  char resultType;
  int resultLen;
};

// Each case checks precedence, overload choice and the lengths and places the layout pass fixes,
// one source text at a time.
TEST_F(ParseTest, StepLayouts) {
  const int name = offsetOf("NAME"), born = offsetOf("BORN"), ok = offsetOf("OK"), done = offsetOf("DONE");
  const int amount = offsetOf("AMOUNT"), count = offsetOf("COUNT");
  // Worked cases: a run of .AND. becomes one step with 3 parameters; ^ groups to the left; logical
  // results take 4 bytes and doubles 8; narrow fields read as doubles still leave 8 bytes before
  // the next operand (COUNT at 0, the constant at 8). SUBSTR(NAME,8,5) clips to 10 - 7 = 3 bytes
  // and SUBSTR(NAME,20) to 0 at start 10; RIGHT(NAME,3) starts at 10 - 3 = 7; STR(2.9,5,1.9) keeps
  // 1 decimal; a negative STR length falls back to 10; any second DTOC argument picks the DTOS row
  // and leaves no steps.
  const LayoutCase cases[] = {
      // Chains, precedence, associativity.
      {"OK .AND. DONE .AND. OK",
       {{row::kLogicalField, 4, 0, ok, 0, 1}, {row::kLogicalField, 4, 4, done, 0, 1},
        {row::kLogicalField, 4, 8, ok, 0, 1}, {row::kAnd, 4, 0, 4, 3, 4}}, 'L', 4},
      {"OK .OR. DONE .AND. OK",
       {{row::kLogicalField, 4, 0, ok, 0, 1}, {row::kLogicalField, 4, 4, done, 0, 1},
        {row::kLogicalField, 4, 8, ok, 0, 1}, {row::kAnd, 4, 4, 4, 2, 3}, {row::kOr, 4, 0, 4, 2, 5}}, 'L', 4},
      {"OK .or. DONE .OR. OK .and. DONE .OR. OK",
       {{row::kLogicalField, 4, 0, ok, 0, 1}, {row::kLogicalField, 4, 4, done, 0, 1},
        {row::kLogicalField, 4, 8, ok, 0, 1}, {row::kLogicalField, 4, 12, done, 0, 1},
        {row::kAnd, 4, 8, 4, 2, 3}, {row::kLogicalField, 4, 12, ok, 0, 1}, {row::kOr, 4, 0, 4, 4, 7}}, 'L', 4},
      {".NOT. NAME = NAME",
       {{row::kCharField, 10, 0, name, 0, 1}, {row::kCharField, 10, 10, name, 0, 1},
        {row::kEqualFirst, 4, 0, 10, 2, 3}, {row::kNot, 4, 0, 4, 1, 4}}, 'L', 4},
      {".NOT. OK .AND. DONE",
       {{row::kLogicalField, 4, 0, ok, 0, 1}, {row::kNot, 4, 0, 4, 1, 2},
        {row::kLogicalField, 4, 4, done, 0, 1}, {row::kAnd, 4, 0, 4, 2, 4}}, 'L', 4},
      {"2^3^2",
       {{row::kNumericConstant, 8, 0, 0, 0, 1}, {row::kNumericConstant, 8, 8, 8, 0, 1},
        {row::kPower, 8, 0, 0, 2, 3}, {row::kNumericConstant, 8, 8, 16, 0, 1}, {row::kPower, 8, 0, 0, 2, 5}}, 'n', 8},
      {"1+2*3",
       {{row::kNumericConstant, 8, 0, 0, 0, 1}, {row::kNumericConstant, 8, 8, 8, 0, 1},
        {row::kNumericConstant, 8, 16, 16, 0, 1}, {row::kTimes, 8, 8, 0, 2, 3}, {row::kPlusNumber, 8, 0, 0, 2, 5}},
       'n', 8},
      {"(1+2)*3",
       {{row::kNumericConstant, 8, 0, 0, 0, 1}, {row::kNumericConstant, 8, 8, 8, 0, 1},
        {row::kPlusNumber, 8, 0, 0, 2, 3}, {row::kNumericConstant, 8, 8, 16, 0, 1}, {row::kTimes, 8, 0, 0, 2, 5}},
       'n', 8},
      {"1 ** 2 - 3 / 4",
       {{row::kNumericConstant, 8, 0, 0, 0, 1}, {row::kNumericConstant, 8, 8, 8, 0, 1},
        {row::kPowerStars, 8, 0, 0, 2, 3}, {row::kNumericConstant, 8, 8, 16, 0, 1},
        {row::kNumericConstant, 8, 16, 24, 0, 1}, {row::kDivide, 8, 8, 0, 2, 3}, {row::kMinusNumber, 8, 0, 0, 2, 7}},
       'n', 8},
      // Overloads and the implicit conversions.
      {"BORN + 1", {{row::kDateFieldAsDouble, 8, 0, born, 0, 1}, {row::kNumericConstant, 8, 8, 0, 0, 1},
                    {row::kPlusDateNumber, 8, 0, 0, 2, 3}}, 'd', 8},
      {"BORN - BORN", {{row::kDateFieldAsDouble, 8, 0, born, 0, 1}, {row::kDateFieldAsDouble, 8, 8, born, 0, 1},
                       {row::kMinusDates, 8, 0, 0, 2, 3}}, 'n', 8},
      {"COUNT * 2", {{row::kIntegerFieldAsDouble, 4, 0, count, 0, 1}, {row::kNumericConstant, 8, 8, 0, 0, 1},
                     {row::kTimes, 8, 0, 0, 2, 3}}, 'n', 8},
      {"AMOUNT # 1", {{row::kNumericFieldAsDouble, 10, 0, amount, 0, 1}, {row::kNumericConstant, 8, 10, 0, 0, 1},
                      {row::kNotEqualFirst + 2, 4, 0, 8, 2, 3}}, 'L', 4},
      {"AMOUNT", {{row::kNumericField, 10, 0, amount, 0, 1}}, 'N', 10},
      {"BORN", {{row::kDateField, 8, 0, born, 0, 1}}, 'D', 8},
      {"COUNT", {{row::kIntegerField, 4, 0, count, 0, 1}}, 'I', 4},
      {"DESCEND(BORN)", {{row::kDateFieldAsDouble, 8, 0, born, 0, 1}, {row::kDescendFirst + 2, 8, 0, 0, 1, 2}}, 'C', 8},
      {"ASCEND(OK)", {{row::kLogicalField, 4, 0, ok, 0, 1}, {row::kAscendFirst + 6, 1, 0, 0, 1, 2}}, 'C', 1},
      {"IIF(OK, NAME, NAME)", {{row::kLogicalField, 4, 0, ok, 0, 1}, {row::kCharField, 10, 4, name, 0, 1},
                               {row::kCharField, 10, 14, name, 0, 1}, {row::kIifFirst, 10, 0, 0, 3, 4}}, 'C', 10},
      {"IIF(OK, 1, 2)", {{row::kLogicalField, 4, 0, ok, 0, 1}, {row::kNumericConstant, 8, 4, 0, 0, 1},
                         {row::kNumericConstant, 8, 12, 8, 0, 1}, {row::kIifFirst + 1, 8, 0, 0, 3, 4}}, 'n', 8},
      // Text: in-place steps copy their field operands; + after TRIM squeezes padding.
      {"NAME+NAME", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kCharFieldCopy, 10, 10, name, 0, 1},
                     {row::kPlusChar, 20, 0, 10, 2, 3}}, 'C', 20},
      {"NAME-'AB'", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kStringConstant, 2, 10, 0, 0, 1},
                     {row::kMinusChar, 12, 0, 10, 2, 3}}, 'C', 12},
      {"TRIM(NAME)+NAME", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kTrim, 10, 0, 0, 1, 2},
                           {row::kCharFieldCopy, 10, 10, name, 0, 1}, {row::kPlusCharPadded, 20, 0, 10, 2, 4}},
       'C', 20},
      {"NAME > 'AB'", {{row::kCharField, 10, 0, name, 0, 1}, {row::kStringConstant, 2, 10, 0, 0, 1},
                       {row::kGreaterChar, 4, 0, 2, 2, 3}}, 'L', 4},
      {"UPPER(NAME)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kUpper, 10, 0, 0, 1, 2}}, 'C', 10},
      {"SUBSTR(NAME,2,3)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kSubstr, 3, 0, 1, 1, 2}}, 'C', 3},
      {"SUBSTR(NAME,2)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kSubstr, 9, 0, 1, 1, 2}}, 'C', 9},
      {"SUBSTR(NAME,8,5)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kSubstr, 3, 0, 7, 1, 2}}, 'C', 3},
      {"SUBSTR(NAME,20)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kSubstr, 0, 0, 10, 1, 2}}, 'C', 0},
      {"SUBSTR(NAME,2,-3)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kSubstr, 0, 0, 1, 1, 2}}, 'C', 0},
      {"LEFT(NAME,4)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kLeft, 4, 0, 0, 1, 2}}, 'C', 4},
      {"RIGHT(NAME,3)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kRight, 3, 0, 7, 1, 2}}, 'C', 3},
      {"RIGHT(NAME,30)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kRight, 10, 0, 0, 1, 2}}, 'C', 10},
      {"PADL(NAME,12)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kPadl, 12, 0, 2, 1, 2}}, 'C', 12},
      {"PADR(NAME,5)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kPadr, 5, 0, 0, 1, 2}}, 'C', 5},
      // The length of a computed first argument is its real length.
      {"SUBSTR(UPPER(NAME),2)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kUpper, 10, 0, 0, 1, 2},
                                 {row::kSubstr, 9, 0, 1, 1, 3}}, 'C', 9},
      {"RIGHT(UPPER(NAME),3)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kUpper, 10, 0, 0, 1, 2},
                                {row::kRight, 3, 0, 7, 1, 3}}, 'C', 3},
      {"RIGHT(NAME+'AB',4)", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kStringConstant, 2, 10, 0, 0, 1},
                              {row::kPlusChar, 12, 0, 10, 2, 3}, {row::kRight, 4, 0, 8, 1, 4}}, 'C', 4},
      // STR: defaults and the decimals adjustments; STR of a wide field.
      {"STR(AMOUNT)", {{row::kNumericFieldAsDouble, 10, 0, amount, 0, 1}, {row::kStr, 10, 0, 0, 1, 2}}, 'C', 10},
      {"STR(AMOUNT,3,2)", {{row::kNumericFieldAsDouble, 10, 0, amount, 0, 1}, {row::kStr, 3, 0, 1, 1, 2}}, 'C', 3},
      {"STR(AMOUNT,1,0)", {{row::kNumericFieldAsDouble, 10, 0, amount, 0, 1}, {row::kStr, 1, 0, 0, 1, 2}}, 'C', 1},
      {"STR(AMOUNT,6)", {{row::kNumericFieldAsDouble, 10, 0, amount, 0, 1}, {row::kStr, 6, 0, 0, 1, 2}}, 'C', 6},
      {"STR(AMOUNT,-4)", {{row::kNumericFieldAsDouble, 10, 0, amount, 0, 1}, {row::kStr, 10, 0, 0, 1, 2}}, 'C', 10},
      {"STR(AMOUNT,8,-3)", {{row::kNumericFieldAsDouble, 10, 0, amount, 0, 1}, {row::kStr, 8, 0, 0, 1, 2}}, 'C', 8},
      {"STR(2.9,5,1.9)", {{row::kNumericConstant, 8, 0, 0, 0, 1}, {row::kStr, 5, 0, 1, 1, 2}}, 'C', 5},
      {"STR(WIDE)", {{row::kWideField, 10, 0, offsetOf("WIDE"), 0, 1}, {row::kStrWide, 10, 0, 0, 1, 2}}, 'C', 10},
      {"STRZERO(AMOUNT,5)",
       {{row::kNumericFieldAsDouble, 10, 0, amount, 0, 1}, {row::kStrZero, 5, 0, 0, 1, 2}}, 'C', 5},
      // Dates.
      {"DTOC(BORN,1)", {{row::kDateField, 8, 0, born, 0, 1}, {row::kDtosChar, 8, 0, 0, 1, 2}}, 'C', 8},
      {"DTOC(BORN,NAME+NAME)", {{row::kDateField, 8, 0, born, 0, 1}, {row::kDtosChar, 8, 0, 0, 1, 2}}, 'C', 8},
      {"DTOC(BORN)", {{row::kDateField, 8, 0, born, 0, 1}, {row::kDtocChar, 8, 0, 0, 1, 2}}, 'C', 8},
      {"DTOS(STOD('20240101'))", {{row::kStringConstant, 8, 0, 0, 0, 1}, {row::kStod, 8, 0, 0, 1, 2},
                                  {row::kDtosDouble, 8, 0, 0, 1, 3}}, 'C', 8},
      {"YEAR(BORN)", {{row::kDateField, 8, 0, born, 0, 1}, {row::kYearFirst, 8, 0, 0, 1, 2}}, 'n', 8},
      // Fields of the other types, memo fields, functions without arguments.
      {"OBJ", {{row::kOField, 8, 0, offsetOf("OBJ"), 0, 1}}, 'O', 8},
      {"WIDE", {{row::kWideField, 10, 0, offsetOf("WIDE"), 0, 1}}, 'W', 10},
      {"PP", {{row::kPField, 4, 0, offsetOf("PP"), 0, 1}}, 'P', 4},
      {"QQ", {{row::kQField, 4, 0, offsetOf("QQ"), 0, 1}}, 'Q', 4},
      {"RR", {{row::kRField, 4, 0, offsetOf("RR"), 0, 1}}, 'R', 4},
      {"NOTES", {{row::kMemoField, 1024, 0, offsetOf("NOTES"), 0, 1}}, 'C', 1024},
      {"BLOB", {{row::kMemoField, 1024, 0, offsetOf("BLOB"), 0, 1}}, 'C', 1024},
      {"DEL()", {{row::kDel, 1, 0, 0, 0, 1}}, 'C', 1},
      {"DELETED()", {{row::kDeleted, 4, 0, 0, 0, 1}}, 'L', 4},
      {"RECNO()", {{row::kRecNo, 8, 0, 0, 0, 1}}, 'n', 8},
      {"DATE()", {{row::kDate, 8, 0, 0, 0, 1}}, 'd', 8},
      // Constants and names.
      {"-5", {{row::kNumericConstant, 8, 0, 0, 0, 1}}, 'n', 8},
      {".5", {{row::kNumericConstant, 8, 0, 0, 0, 1}}, 'n', 8},
      {"1E3", {{row::kCharField, 3, 0, offsetOf("1E3"), 0, 1}}, 'C', 3},
      {"abcdefghij", {{row::kCharField, 5, 0, offsetOf("ABCDEFGHIJ"), 0, 1}}, 'C', 5},
      {".t.", {{row::kTrueShort, 4, 0, 0, 0, 1}}, 'L', 4},
      {".TRUE.", {{row::kTrue, 4, 0, 0, 0, 1}}, 'L', 4},
      {".F.", {{row::kFalseShort, 4, 0, 0, 0, 1}}, 'L', 4},
      {".false.", {{row::kFalse, 4, 0, 0, 0, 1}}, 'L', 4},
      {"''", {{row::kStringConstant, 0, 0, 0, 0, 1}}, 'C', 0},
      {"[AB]", {{row::kStringConstant, 2, 0, 0, 0, 1}}, 'C', 2},
      {"'A\"B'", {{row::kStringConstant, 3, 0, 0, 0, 1}}, 'C', 3},
      // Parsing stops at the first ) or , outside parentheses.
      {"NAME) BORN", {{row::kCharField, 10, 0, name, 0, 1}}, 'C', 10},
      {"NAME, BORN", {{row::kCharField, 10, 0, name, 0, 1}}, 'C', 10},
      {"UPPER\t(NAME)\r\n", {{row::kCharFieldCopy, 10, 0, name, 0, 1}, {row::kUpper, 10, 0, 0, 1, 2}}, 'C', 10},
  };
  // Reported failures let the ASSERT in the loop show which case broke and why.
  c4.errExpr = 1;
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(c.source);
    // Each case is parsed fresh, so no layout carries over from the one before.
    ExprPtr expr = parse(c.source);
    ASSERT_NE(nullptr, expr) << testing::Context::lastMessage();
    EXPECT_EQ(c.steps, shapes(*expr));
    EXPECT_EQ(c.resultType, expr->resultType);
    EXPECT_EQ(c.resultLen, expr->resultLen);
    EXPECT_GE(expr->workBufSize, static_cast<unsigned>(expr->workLen));
  }
  // No case, even those that parse only part of the text, left an error code in the context.
  EXPECT_EQ(0, c4.errorCode);
}

// All three delimiters yield the same two bytes in the constants area, stored without their
// quotes.
TEST_F(ParseTest, StringDelimitersGiveTheSameConstant) {
  for (const char *source : {"\"AB\"", "'AB'", "[AB]"}) {
    SCOPED_TRACE(source);
    ExprPtr expr = parse(source);
    ASSERT_NE(nullptr, expr);
    ASSERT_EQ(1, expr->stepCount);
    // The step's arg is an offset into constantArea, where the constant's bytes sit.
    EXPECT_EQ(std::string("AB"), std::string(expr->constantArea + expr->steps[0].arg, 2));
  }
}

// A sign written before a number becomes part of the constant: "-5 + +2.5" compiles to two
// constants and one +, with no separate negation step.
TEST_F(ParseTest, SignedNumbersAreConstants) {
  ExprPtr expr = parse("-5 + +2.5");
  ASSERT_NE(nullptr, expr);
  ASSERT_EQ(3, expr->stepCount);
  double first = 0, second = 0;
  // memcpy reads the 8 bytes wherever they sit, since a double in the constants area may follow a
  // string of any length.
  std::memcpy(&first, expr->constantArea + expr->steps[0].arg, 8);
  std::memcpy(&second, expr->constantArea + expr->steps[1].arg, 8);
  EXPECT_EQ(-5.0, first);
  EXPECT_EQ(2.5, second);
}

// When two texts of different lengths share a prefix, the comparison step keeps whether that
// outcome counts as true, carried in its recordRef member.
TEST_F(ParseTest, ComparisonsOfTextsOfDifferentLengthsRecordTheOutcomeOfEqualPrefixes) {
  struct Case {
    const char *source;
    int row;
    std::uintptr_t equalPrefixes;
  } cases[] = {
      {"NAME > 'AB'", row::kGreaterChar, 1},  {"'AB' > NAME", row::kGreaterChar, 0},
      {"'AB' < NAME", row::kLessChar, 1},     {"NAME < 'AB'", row::kLessChar, 0},
      {"NAME < NAME", row::kLessChar, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ExprPtr expr = parse(c.source);
    ASSERT_NE(nullptr, expr);
    const E4ENTRY &last = expr->steps[expr->stepCount - 1];
    EXPECT_EQ(c.row, last.funcIndex);
    // The flag lives in a pointer member, so it is read back as an integer.
    EXPECT_EQ(c.equalPrefixes, reinterpret_cast<std::uintptr_t>(last.recordRef));
  }
}

// Each DTOC and CTOD step gets its own NUL-terminated copy of the date picture in the constants
// area, with arg pointing at it.
TEST_F(ParseTest, DatePicturesGoToTheConstantsArea) {
  ExprPtr expr = parse("DTOC(BORN) + 'x' + DTOC(CTOD('01/02/03'))");
  ASSERT_NE(nullptr, expr);
  std::vector<int> pictures;
  for (int i = 0; i < expr->stepCount; ++i) {
    const E4ENTRY &s = expr->steps[i];
    if (s.funcIndex == row::kDtocChar || s.funcIndex == row::kDtocDouble || s.funcIndex == row::kCtod) {
      EXPECT_STREQ("MM/DD/YY", expr->constantArea + s.arg);
      pictures.push_back(s.arg);
    }
  }
  // 'x' and '01/02/03' come first: 1 + 8 bytes, then three pictures of 9.
  EXPECT_EQ((std::vector<int>{0 + 1 + 8, 1 + 8 + 9, 1 + 8 + 18}), pictures);
}

// Evaluated against a record, the compiled steps give the values their
// layout promises, computed first arguments of SUBSTR and RIGHT included.
TEST_F(ParseTest, CompiledExpressionsEvaluateToTheirValues) {
  // One record; fields not given in the list are left empty.
  write("one.dbf", dbfBytes(allFields(), {{"2", "123", "smithjones", "20240315", "T", "F", "12.50"}}, 0x8B));
  write("one.dbt", dbtHeaderBytes());
  DATA4 *one = open(dir / "one.dbf");
  ASSERT_NE(nullptr, one);
  // Positions on record 1 so field steps read these values.
  ASSERT_EQ(0, d4go(one, 1));
  struct Case {
    const char *source;
    std::string value;
  } cases[] = {
      {"STR(LEVEL,1,0)+STR(REC_PTR,6,0)", "2   123"},
      {"SUBSTR(UPPER(NAME),2)", "MITHJONES"},
      {"RIGHT(UPPER(NAME),3)", "NES"},
      {"RIGHT(NAME+'AB',4)", "esAB"},
      {"SUBSTR(NAME,2,3)", "mit"},
      {"LEFT(NAME,3)", "smi"},
      {"PADL(LEFT(NAME,2),5)", "   sm"},
      {"DTOC(BORN,1)", "20240315"},
      {"DTOS(BORN + 1)", "20240316"},
      {"IIF(OK .AND. .NOT. DONE, 'Y', 'N')", "Y"},
  };
  c4.errExpr = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ExprPtr expr(expr4parseLow(one, c.source, nullptr), expr4free);
    ASSERT_NE(nullptr, expr) << testing::Context::lastMessage();
    char *value = nullptr;
    // expr4vary returns the result's length and points value at its bytes.
    ASSERT_EQ(static_cast<int>(c.value.size()), expr4vary(expr.get(), &value));
    EXPECT_EQ(c.value, std::string(value, c.value.size()));
  }
  // The key form of the same expression is exactly 7 bytes long and followed by a NUL in the key
  // buffer.
  ExprPtr key(expr4parseLow(one, "STR(LEVEL,1,0)+STR(REC_PTR,6,0)", nullptr), expr4free);
  ASSERT_NE(nullptr, key);
  char *bytes = nullptr;
  ASSERT_EQ(7, expr4key(key.get(), &bytes, nullptr));
  EXPECT_EQ(std::string("2   123"), std::string(bytes, 8).substr(0, 7));
  EXPECT_EQ('\0', bytes[7]);
  d4close(one);
}

// ---------------------------------------------------------------------------
// Field references, aliases and tag expressions

TEST_F(ParseTest, FieldStepsReadThroughTheHandleOrTheDataFile) {
  // A field of the parsing table, read outside any tag.
  ExprPtr plain = parse("NAME");
  ASSERT_NE(nullptr, plain);
  const E4ENTRY &step = plain->steps[0];
  EXPECT_EQ(d4field(data_, "NAME"), step.field);
  // Fields are numbered from 1 in allFields() order: LEVEL, REC_PTR, NAME.
  EXPECT_EQ(3, step.fieldNumber);
  EXPECT_EQ(1, step.ownData);
  // The step keeps the address of the handle's record pointer, not the buffer it points at.
  EXPECT_EQ(static_cast<void *>(&data_->record), step.recordRef);
  EXPECT_EQ(nullptr, plain->keyTag);
  EXPECT_EQ(data_, plain->dataHandle);
  EXPECT_EQ(data_->dataFile, plain->dataFileRec);
  EXPECT_EQ(&c4, plain->context);

  // In a tag expression, both the aliased field of the table's own alias and DEL() at steps[1]
  // read through the data file's record pointer.
  ExprPtr tagged = parse("ALL->NAME + DEL()", someTag());
  ASSERT_NE(nullptr, tagged);
  EXPECT_EQ(static_cast<void *>(&data_->dataFile->record), tagged->steps[0].recordRef);
  EXPECT_EQ(static_cast<void *>(&data_->dataFile->record), tagged->steps[1].recordRef);
  EXPECT_EQ(someTag(), tagged->keyTag);

  // RECCOUNT()'s reference is the data file itself.
  ExprPtr counted = parse("RECCOUNT()");
  ASSERT_NE(nullptr, counted);
  EXPECT_EQ(static_cast<void *>(data_->dataFile), counted->steps[0].recordRef);
}

// A tag expression gives a memo 102 bytes; outside a tag the context's exprMemoLength decides, 40
// here.
TEST_F(ParseTest, MemoFieldsOfTagExpressionsAreCutTo102Bytes) {
  ExprPtr expr = parse("NOTES", someTag());
  ASSERT_NE(nullptr, expr);
  EXPECT_EQ(102, expr->resultLen);
  c4.exprMemoLength = 40;
  ExprPtr shorter = parse("NOTES");
  ASSERT_NE(nullptr, shorter);
  EXPECT_EQ(40, shorter->resultLen);
}

// A field behind an alias comes from the other open table; its step is not marked as the parsing
// table's own.
TEST_F(ParseTest, AnAliasReachesAnotherOpenTable) {
  write("other.dbf", dbfBytes({{"CODE", 'C', 4, 0}}, {}));
  DATA4 *other = open(dir / "other.dbf");
  ASSERT_NE(nullptr, other);
  // Alias and field names match whatever their case.
  for (const char *source : {"other->CODE + NAME", "OTHER->code + NAME"}) {
    SCOPED_TRACE(source);
    ExprPtr expr = parse(source);
    ASSERT_NE(nullptr, expr);
    EXPECT_EQ(d4field(other, "CODE"), expr->steps[0].field);
    EXPECT_EQ(0, expr->steps[0].ownData);
    EXPECT_EQ(static_cast<void *>(&other->record), expr->steps[0].recordRef);
    EXPECT_EQ(1, expr->steps[1].ownData);
    // 4 bytes of CODE plus 10 of NAME.
    EXPECT_EQ(14, expr->resultLen);
  }
  // By file name in the current directory when no alias matches.
  ASSERT_EQ(0, d4aliasSet(other, "SOMEONE"));
  // With no alias left matching, "other" must resolve by file name, which is looked up in the
  // current directory, so the directory is switched for one parse.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ExprPtr byName = parse("other->CODE");
  // Restored before any ASSERT, since a failing ASSERT returns at once and would leave the
  // directory changed for later tests.
  std::filesystem::current_path(saved);
  ASSERT_NE(nullptr, byName);
  // The name resolves to the table already open, not a second handle.
  EXPECT_EQ(d4field(other, "CODE"), byName->steps[0].field);

  // A tag expression may name only its own table, whatever errExpr says.
  c4.errExpr = 0;
  // SOMEONE is the other table's alias now; a tag expression still fails with kTagExpr and shows
  // one message although errExpr is 0.
  EXPECT_EQ(nullptr, parse("SOMEONE->CODE", someTag()));
  EXPECT_EQ(err::kTagExpr, c4.errorCode);
  EXPECT_EQ(1u, testing::shownMessages().size());
  d4close(other);
}

// A missing field shows a message only with errExpr set, and errFieldName has the same value after
// the parse as before in every case.
TEST_F(ParseTest, FieldsThatAreNotThereAreReportedAsSettingsSay) {
  struct Case {
    int errExpr, errFieldName;
    std::size_t messages;
  } cases[] = {{0, 1, 0}, {0, 0, 0}, {1, 1, 1}, {1, 0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "errExpr " << c.errExpr << " errFieldName " << c.errFieldName);
    // Messages and the error code are reset each round, since each failing case sets them.
    testing::shownMessages().clear();
    c4.errorCode = 0;
    c4.errExpr = c.errExpr;
    c4.errFieldName = c.errFieldName;
    EXPECT_EQ(nullptr, parse("NAME + NOFIELD"));
    EXPECT_EQ(c.errFieldName, c4.errFieldName);
    EXPECT_EQ(c.messages, testing::shownMessages().size());
    EXPECT_EQ(c.messages ? err::kFieldName : 0, c4.errorCode);
  }
}

// ---------------------------------------------------------------------------
// Errors

struct ErrorCase {
  // Shown by SCOPED_TRACE to tell cases apart.
  const char *name;
  std::string source;
  // The error expected in c4.errorCode when errExpr is on.
  int code;
};

// n copies of piece joined by separator; repeated(".T.", 3, " .AND. ") gives ".T. .AND. .T. .AND.
// .T.", and n 0 gives an empty text.
std::string repeated(const std::string &piece, int n, const std::string &separator = "") {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? separator : "") + piece;
  return out;
}

// Errors the reporter does not end the process for.
std::vector<ErrorCase> reportableErrors() {
  // Limits seen here: 20 operands of one .AND. chain and 10 nested IIF calls overflow, where 19
  // and 9 parse (NineteenOperandsMayBePending); a name of 11 characters is not a value; two STR
  // results of 60000000 bytes fit no buffer.
  return {
      {"empty source", "", err::kUnrecValue},
      {"blanks only", "   ", err::kUnrecValue},
      {"a sign before a name", "-NAME", err::kUnrecValue},
      {"unknown dotted word", ".X.", err::kUnrecValue},
      {"tab before a value", "\tNAME", err::kUnrecValue},
      {"operand missing", "NAME +", err::kUnrecValue},
      {"empty argument", "UPPER(NAME,)+LEFT(,1)", err::kUnrecValue},
      {"field name of 11 characters", "ABCDEFGHIJK", err::kUnrecValue},
      {"nothing after the arrow", "ALL->", err::kUnrecValue},
      {"unterminated string", "\"AB", err::kUnterminated},
      {"unterminated bracket", "NAME + [AB", err::kUnterminated},
      {"STR length from a field", "STR(AMOUNT,LEVEL,0)", err::kNotConstant},
      {"STR decimals from an expression", "STR(AMOUNT,5,1+1)", err::kNotConstant},
      {"SUBSTR start from a field", "SUBSTR(NAME,LEVEL)", err::kNotConstant},
      {"LEFT length in parentheses of a sum", "LEFT(NAME,(1+2))", err::kNotConstant},
      {"missing bracket", "(NAME", err::kRightMissing},
      {"argument list ends with the text", "UPPER(", err::kRightMissing},
      {"argument not followed by comma or bracket", "UPPER(NAME", err::kCommaExpected},
      {"unknown function", "NOSUCH(1)", err::kUnrecFunction},
      {"function name longer than any", "RECCOUNTER()", err::kUnrecFunction},
      {"unknown operator", "NAME ! NAME", err::kUnrecOperator},
      {"two operands", "NAME NAME", err::kUnrecOperator},
      {"too many arguments", "UPPER(NAME,NAME)", err::kNumParms},
      {"DTOC with three arguments", "DTOC(BORN,1,2)", err::kNumParms},
      {"too few arguments", "IIF(OK,NAME)", err::kNumParms},
      {"text plus number", "NAME + 1", err::kTypeSub},
      {"AND of texts", "NAME .AND. OK", err::kTypeSub},
      {"field of a type expressions do not read", "GEN", err::kTypeSub},
      {"V field", "VV", err::kTypeSub},
      {"IIF branches of different lengths", "IIF(OK,NAME,'AB')", err::kLengthErr},
      {"unknown alias", "NOALIAS->NAME", err::kDataName},
      {"alias longer than 32", repeated("A", 100) + "->NAME", err::kDataName},
      {"unknown field", "NOFIELD", err::kFieldName},
      {"20 operands pending", repeated(".T.", 20, " .AND. "), err::kOverflow},
      {"20 values from nested calls",
       repeated("IIF(.T.,1,", 10) + "1" + repeated(")", 10), err::kOverflow},
      {"value longer than any buffer", repeated("STR(1,60000000)", 2, "+"), err::kOverflow},
  };
}

// Errors that end the process when they are reported; with errExpr 0 they
// are only returned.
std::vector<ErrorCase> bufferLimitErrors() {
  // Stored without quotes, the two constants take 600 bytes, over the 512 of kConstantsSize.
  std::string twoConstants = "'" + std::string(300, 'x') + "' + '" + std::string(300, 'y') + "'";
  // The constant cases overflow the 512-byte constants stack (505 bytes plus a 9-byte picture make
  // 514); the parenthesis, call and .NOT. cases overflow the 32 entries of the operator stack or
  // the pending .NOT. count.
  return {
      {"constants over 512 bytes", twoConstants, err::kMemory},
      {"one constant over 512 bytes", "'" + std::string(513, 'x') + "'", err::kMemory},
      {"date picture past 512 bytes", "'" + std::string(505, 'x') + "' + DTOC(BORN)", err::kMemory},
      {"33 nested parentheses", repeated("(", 33) + "1" + repeated(")", 33), err::kMemory},
      {"deep parentheses", repeated("(", 100000) + "1", err::kMemory},
      {"operators nested to the right", repeated("1+(", 20) + "1" + repeated(")", 20), err::kMemory},
      {"deep calls", repeated("UPPER(", 5000) + "NAME", err::kMemory},
      {"long .NOT. chain", repeated(".NOT. ", 100000) + "OK", err::kMemory},
  };
}

// With errExpr 0 every failure, buffer limits included, gives null, leaves errorCode 0 and shows
// nothing.
TEST_F(ParseTest, ErrorsAreOnlyReturnedWithErrExprOff) {
  c4.errExpr = 0;
  std::vector<ErrorCase> cases = reportableErrors();
  // Both lists run under the same checks.
  for (ErrorCase &c : bufferLimitErrors()) cases.push_back(c);
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.name);
    testing::shownMessages().clear();
    EXPECT_EQ(nullptr, parse(c.source));
    EXPECT_EQ(0, c4.errorCode);
    EXPECT_TRUE(testing::shownMessages().empty());
  }
}

// With errExpr on, each failure sets its code and is reported exactly once.
TEST_F(ParseTest, ErrorsAreReportedWithErrExprOn) {
  c4.errExpr = 1;
  for (const ErrorCase &c : reportableErrors()) {
    SCOPED_TRACE(c.name);
    testing::shownMessages().clear();
    // Cleared each round; otherwise the previous case's code would still be set.
    c4.errorCode = 0;
    EXPECT_EQ(nullptr, parse(c.source));
    EXPECT_EQ(c.code, c4.errorCode);
    ASSERT_TRUE(testing::MessageCapture::reportedOnce(c.code));
    // The message shows the source text (a missing field shows its name).
    const bool showsSource = c.code != err::kFieldName && !c.source.empty() && c.source.size() < 60;
    if (showsSource) {
      EXPECT_NE(std::string::npos, testing::shownMessages()[0].find(c.source));
    }
  }
}

// A source text that overflows the parser's fixed buffers is the caller's
// input, not the engine's fault: reported, -920 comes back and the process
// goes on.
TEST_F(ParseTest, BuffersThatOverflowAreReportedAndReturned) {
  // Each limit is reported and returned, and the loop goes on to the next case.
  c4.errExpr = 1;
  for (const ErrorCase &c : bufferLimitErrors()) {
    SCOPED_TRACE(c.name);
    testing::shownMessages().clear();
    c4.errorCode = 0;
    EXPECT_EQ(nullptr, parse(c.source));
    EXPECT_EQ(c.code, c4.errorCode);
    EXPECT_TRUE(testing::MessageCapture::reportedOnce(c.code));
  }
  // A context left in error makes later parses return nothing
  // (MissingArgumentsAndAContextInErrorGiveNothing), so the code is cleared.
  c4.errorCode = 0;
}

TEST_F(ParseTest, NineteenOperandsMayBePending) {
  // 19 operands and 18 .AND. words merge into one step with 19 parameters.
  ExprPtr expr = parse(repeated(".T.", 19, " .AND. "));
  ASSERT_NE(nullptr, expr);
  ASSERT_EQ(20, expr->stepCount);
  EXPECT_EQ(row::kAnd, expr->steps[19].funcIndex);
  EXPECT_EQ(19, expr->steps[19].paramCount);
  EXPECT_EQ(20, expr->steps[19].subtreeSize);
  // The 19th operand's result sits after 18 logical results of 4 bytes each.
  EXPECT_EQ(18 * 4, expr->steps[18].resultPos);

  // Nine nested IIF calls still parse; ten overflow.
  ExprPtr calls = parse(repeated("IIF(.T.,1,", 9) + "1" + repeated(")", 9));
  EXPECT_NE(nullptr, calls);
}

TEST_F(ParseTest, LongInputsStayInsideTheBuffers) {
  c4.errExpr = 1;
  // Exactly 512 bytes of constants fit.
  ExprPtr full = parse(repeated("'" + std::string(63, 'z') + "'", 8, "+") + "+ STR(1)");
  ASSERT_NE(nullptr, full) << testing::Context::lastMessage();
  EXPECT_EQ(8 * 63 + 10, full->resultLen);
  // 31 levels of parentheses and a number of 10000 digits.
  ExprPtr nested = parse(repeated("(", 31) + std::string(10000, '7') + repeated(")", 31));
  EXPECT_NE(nullptr, nested);
  // A field name 10000 characters long, with and without an alias.
  testing::shownMessages().clear();
  // Names over ten characters are rejected as unrecognized values, with or without an alias in
  // front.
  EXPECT_EQ(nullptr, parse(std::string(10000, 'N')));
  EXPECT_EQ(nullptr, parse("ALL->" + std::string(10000, 'N')));
  EXPECT_EQ(err::kUnrecValue, c4.errorCode);
  // A long chain that never has many values pending.
  c4.errorCode = 0;
  // Left-grouped + joins each LONG as it comes, so few values are ever pending; the result is 200
  // * 300 = 60000 bytes and the key buffer grows to hold it and a NUL.
  ExprPtr chain = parse(repeated("LONG", 200, "+"));
  ASSERT_NE(nullptr, chain);
  EXPECT_EQ(200 * 300, chain->resultLen);
  EXPECT_GE(c4.storedKeyLen, 200u * 300 + 1);
}

// Texts of random tokens: every parse either fails quietly or gives steps
// whose places, lengths and constants lie inside the expression's buffers,
// and whose evaluation gives a value of the promised length.
TEST_F(ParseTest, RandomTextsFailOrGiveLayoutsInsideTheBuffers) {
  const std::vector<std::string> tokens = {
      "NAME", "LEVEL", "REC_PTR", "BORN", "OK", "DONE", "AMOUNT", "COUNT", "WIDE", "OBJ", "PP", "NOTES", "BLOB",
      "LONG", "GEN", "ALL->", "ALL->NAME", "+", "-", "*", "/", "^", "**", "=", "<>", "#", "$", ">", "<", ">=",
      "=<", ".AND.", ".OR.", ".NOT.", ".and.", "(", ")", ",", "'AB'", "\"", "'", "[", "]", "1", "-5", "2.5", ".",
      ".T.", ".F.", "STR(", "STRZERO(", "SUBSTR(", "LEFT(", "RIGHT(", "PADL(", "PADR(", "UPPER(", "TRIM(",
      "LTRIM(", "ALLTRIM(", "IIF(", "DTOC(", "DTOS(", "CTOD(", "STOD(", "DESCEND(", "ASCEND(", "YEAR(", "VAL(",
      "CHR(", "DEL()", "DELETED()", "RECNO()", "RECCOUNT()", "DATE()", "TIME()", " ", "\t", "x", "1E3", "@", "&",
      "'" + std::string(200, 'q') + "'", std::string(40, '('),
  };
  // Failures are only returned, so any error code seen below comes from a parse that should not
  // set one.
  c4.errExpr = 0;
  // A fixed seed makes every run test the same texts.
  unsigned seed = 12345;
  const auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    // A linear congruential step; the higher bits are used for the choice.
    return (seed >> 16) % n;
  };
  // Expressions of fields, constants, operators and calls nested at random.
  static const char *const leaves[] = {"NAME", "LONG", "'AB'", "1", "OK", "BORN", "AMOUNT", "LEVEL", "NOTES", ".T.",
                                       "COUNT", "WIDE", "OBJ"};
  static const char *const operators[] = {"+", "-", "*", "=", ".AND.", ".OR.", "<", ">", "$", "#"};
  static const char *const calls[] = {"UPPER", "TRIM", "DTOS", "STR", "DESCEND", "ASCEND", "YEAR", "VAL", "CTOD",
                                      "STOD", "LTRIM", "DTOC", "STRZERO"};
  static const char *const folding[] = {"SUBSTR", "LEFT", "RIGHT", "PADL", "PADR", "STR", "SUBSTR", "DTOC"};
  // Deeper than 6 levels, or on 3 of 10 draws, a leaf is chosen, which bounds the nesting; the
  // other draws pick parentheses, a binary operator, a one-argument call, a call with up to two
  // extra numeric arguments from -5 to 24, an IIF or a .NOT.
  std::function<std::string(int)> grammar = [&](int depth) -> std::string {
    const unsigned r = next(10);
    if (depth > 6 || r < 3) return leaves[next(sizeof leaves / sizeof *leaves)];
    switch (r) {
      case 3: return "(" + grammar(depth + 1) + ")";
      case 4: case 5:
        return grammar(depth + 1) + operators[next(sizeof operators / sizeof *operators)] + grammar(depth + 1);
      case 6: return std::string(calls[next(sizeof calls / sizeof *calls)]) + "(" + grammar(depth + 1) + ")";
      case 7: {
        std::string call = std::string(folding[next(sizeof folding / sizeof *folding)]) + "(" + grammar(depth + 1);
        for (unsigned n = next(3); n > 0; --n) call += "," + std::to_string(static_cast<int>(next(30)) - 5);
        return call + ")";
      }
      case 8: return "IIF(" + grammar(depth + 1) + "," + grammar(depth + 1) + "," + grammar(depth + 1) + ")";
      default: return ".NOT. " + grammar(depth + 1);
    }
  };
  int parsed = 0;
  // Even rounds build well-formed texts from the grammar; odd rounds join 1 to 24 random tokens,
  // which mostly fail.
  for (int round = 0; round < 40000; ++round) {
    std::string source;
    if (round % 2 == 0) {
      source = grammar(0);
    } else {
      for (unsigned n = 1 + next(24); n > 0; --n) source += tokens[next(static_cast<unsigned>(tokens.size()))];
    }
    SCOPED_TRACE(source);
    ExprPtr expr = parse(source);
    ASSERT_EQ(0, c4.errorCode);
    if (expr == nullptr) continue;
    ++parsed;
    // The last step's subtree covers every step, so the steps form one tree.
    ASSERT_EQ(expr->stepCount, expr->steps[expr->stepCount - 1].subtreeSize);
    ASSERT_GE(expr->workBufSize, static_cast<unsigned>(expr->workLen));
    ASSERT_GE(c4.storedKeyLen, static_cast<unsigned>(expr->resultLen) + 1);
    for (int i = 0; i < expr->stepCount; ++i) {
      const E4ENTRY &step = expr->steps[i];
      ASSERT_GE(step.len, 0);
      ASSERT_GE(step.resultPos, 0);
      // Every result ends before workLen.
      ASSERT_LT(step.resultPos + step.len, expr->workLen);
      ASSERT_GE(step.subtreeSize, 1);
      ASSERT_LE(step.subtreeSize, i + 1);
      if (step.funcIndex == row::kStringConstant || step.funcIndex == row::kNumericConstant) {
        ASSERT_GE(step.arg, 0);
        // Constants lie inside the 512-byte constants area.
        ASSERT_LE(step.arg + step.len, 512);
      }
    }
    // Evaluation stays inside the work buffer too (checked under the
    // address sanitizer); a memo that cannot be read only sets the error.
    char *value = nullptr;
    // The evaluated value has exactly the length the layout promised.
    ASSERT_EQ(expr->resultLen, expr4vary(expr.get(), &value));
    c4.errorCode = 0;
  }
  // Enough texts parse that the checks above are not run on failures only.
  EXPECT_GT(parsed, 2000);
}

// ---------------------------------------------------------------------------
// The finished expression

TEST_F(ParseTest, OneBlockHoldsHeaderStepsConstantsAndSource) {
  const std::string source = "UPPER(NAME) + 'ABC'";
  ExprPtr expr = parse(source);
  ASSERT_NE(nullptr, expr);
  const char *block = reinterpret_cast<const char *>(expr.get());
  EXPECT_EQ(block + sizeof(EXPR4), reinterpret_cast<const char *>(expr->steps));
  EXPECT_EQ(reinterpret_cast<const char *>(expr->steps + expr->stepCount), expr->constantArea);
  EXPECT_EQ(expr->constantArea + 512, expr->sourceText);
  EXPECT_EQ(source, expr4source(expr.get()));
  // The source is a copy, not the caller's pointer.
  EXPECT_NE(source.c_str(), expr4source(expr.get()));
  EXPECT_EQ(std::string("ABC"), std::string(expr->constantArea, 3));
  // NAME's copy and UPPER take places 0 to 9 and 'ABC' 10 to 12, so workLen is that end plus one:
  // 13 + 1 = 14.
  EXPECT_EQ(14, expr->workLen);
  EXPECT_GE(expr->workBufSize, 14u);
  EXPECT_EQ('C', expr4getReturnType(expr->steps, 1));
  // No TRIM appears in this source.
  EXPECT_EQ(0, expr->trimUsed);
  // A null expression gives an empty source text, and freeing null is accepted.
  EXPECT_STREQ("", expr4source(nullptr));
  expr4free(nullptr);
}

// The context's key buffer grows to hold each result followed by its NUL: 8 + 1 for a date, 300 +
// 1 for LONG, 1024 + 1 for a memo; the numeric cases expect at least 13.
TEST_F(ParseTest, KeyBufferHoldsEveryValueAndItsNul) {
  struct Case {
    const char *source;
    unsigned atLeast;
  } cases[] = {{"BORN", 9}, {"AMOUNT", 13}, {"1", 13}, {"LONG", 301}, {"NOTES", 1025}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ExprPtr expr = parse(c.source);
    ASSERT_NE(nullptr, expr);
    EXPECT_GE(c4.storedKeyLen, c.atLeast);
  }
}

TEST_F(ParseTest, ConvertedNarrowFieldsHaveRoomForTheirDouble) {
  // LEVEL (one byte of text) becomes a double at offset 9; the work buffer
  // reaches past it.
  ExprPtr expr = parse("SUBSTR(NAME,1,9) + STR(LEVEL,1,0)");
  ASSERT_NE(nullptr, expr);
  // Steps: NAME's copy, SUBSTR, then LEVEL converted.
  ASSERT_EQ(row::kNumericFieldAsDouble, expr->steps[2].funcIndex);
  // LEVEL's place follows SUBSTR's 9 bytes, not NAME's 10.
  EXPECT_EQ(9, expr->steps[2].resultPos);
  EXPECT_EQ(9 + 8 + 1, expr->workLen);
}

TEST_F(ParseTest, MissingArgumentsAndAContextInErrorGiveNothing) {
  // Without a data handle or a source text the parse gives null; the missing text sets kParmNull.
  EXPECT_EQ(nullptr, expr4parseLow(nullptr, "NAME", nullptr));
  EXPECT_EQ(nullptr, expr4parseLow(data_, nullptr, nullptr));
  EXPECT_EQ(err::kParmNull, c4.errorCode);
  testing::shownMessages().clear();
  // The context is still in error from the call before, so the parse gives null without showing
  // any message.
  EXPECT_EQ(nullptr, parse("NAME"));
  EXPECT_TRUE(testing::shownMessages().empty());
}

}  // namespace
}  // namespace tablekit::expr
