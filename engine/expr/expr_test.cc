// Expressions end to end: source texts parsed against a table and evaluated
// on its record (type, length and value bytes), keys, the value forms,
// errors, and evaluation from two threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "expr/expr_internal.h"
#include "testing/records_fixture.h"

namespace tablekit {
namespace {

using namespace testing;

// Shared by the fixture and the thread test; the static vector is built once, so both write tables
// with the same layout. NODATE is given an empty value in every row either test writes.
const std::vector<FieldDef> &exprFields() {
  static const std::vector<FieldDef> fields = {
      {"NAME", 'C', 6, 0},  {"TEXT", 'C', 10, 0}, {"LEVEL", 'N', 1, 0},   {"REC_PTR", 'N', 10, 0},
      {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8, 0},  {"NODATE", 'D', 8, 0}, {"OK", 'L', 1, 0},
  };
  return fields;
}

// Each test starts from a fresh two-record table, opened and positioned on record 1 in SetUp and
// closed in TearDown.
class ExprTest : public RecordsTest {
 protected:
  void SetUp() override {
    // Record 1 holds LEVEL 2, REC_PTR 123, AMOUNT "-0.00" and OK "T"; record 2 holds LEVEL 5,
    // REC_PTR 9999999, AMOUNT -12.50 and OK "F". For example, STR(LEVEL,1,0)+STR(REC_PTR,6,0) on
    // record 1 gives "2" followed by "   123".
    path_ = write("E.DBF", dbfBytes(exprFields(), {{"abcdef", "AB", "2", "123", "   -0.00", "20000101", "", "T"},
                                                   {"xyz", "XYZ", "5", "9999999", "  -12.50", "19991231", "", "F"}}));
    data_ = open(path_);
    ASSERT_NE(nullptr, data_);
    // Cases assume record 1 unless they move the record pointer themselves.
    ASSERT_EQ(0, d4go(data_, 1));
  }
  void TearDown() override { d4close(data_); }

  // Parses source or fails the test.
  EXPR4 *parse(const std::string &source) {
    // Passing nullptr as the third argument parses against data_ alone. On failure the message is
    // attached to the test failure and null is returned, so callers skip the case instead of
    // dereferencing.
    EXPR4 *expr = expr4parseLow(data_, source.c_str(), nullptr);
    EXPECT_NE(nullptr, expr) << source << ": " << Context::lastMessage();
    return expr;
  }

  std::string path_;
  DATA4 *data_ = nullptr;
};

// A value's bytes need not be aligned for a double, so they are copied out rather than cast.
double doubleOf(const char *bytes) {
  double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// source -> type, length and the value's bytes (for n and d: the number).
TEST_F(ExprTest, ValuesOfTheWorkedExamples) {
  // The bytes are compared for C, D and N results. For n and d results, number is the double
  // stored in the value; for L results it is what expr4true must return.
  struct Case {
    const char *source;
    char type;
    int len;
    std::string bytes;  // C, D, N values
    double number;      // n, d values; L: 1 or 0
  };
  // TRIM keeps the operand's length: TRIM("AB  ")+"CD" is 6 bytes, "ABCD" plus two NULs. By
  // contrast, "AB  " - "CD" moves the blanks to the end and gives "ABCD  ".
  const std::string nul(1, '\0');
  // Some traced cases: 2^3^2 is 64, which is (2^3)^2 rather than 2^9. YEAR+MONTH+DAY of 20000101
  // is 2000+1+1 = 2002. STR(1234567,6,0) does not fit in 6 and gives asterisks. STR(REC_PTR) takes
  // the field's width of 10. "AB"="ABC" and "ABC"="AB" are both true, but "AB">"ABC" is false. A
  // ')' with no opening parenthesis ends the text, so only NAME is read.
  const Case cases[] = {
      {"STR(LEVEL,1,0)+STR(REC_PTR,6,0)", 'C', 7, "2   123", 0},
      {"STR(7,1,0)", 'C', 1, "7", 0},
      {"STR(123,6,0)", 'C', 6, "   123", 0},
      {"STR(1234567,6,0)", 'C', 6, "******", 0},
      {"STR(-1.5,5,1)", 'C', 5, " -1.5", 0},
      {"STR(REC_PTR)", 'C', 10, "       123", 0},
      {"\"AB  \" - \"CD\"", 'C', 6, "ABCD  ", 0},
      {"TRIM(\"AB  \") + \"CD\"", 'C', 6, "ABCD" + nul + nul, 0},
      {"SUBSTR(\"ABCDEF\",2,3)", 'C', 3, "BCD", 0},
      {"SUBSTR(\"ABCDEF\",5)", 'C', 2, "EF", 0},
      {"LEFT(\"ABCDEF\",2)", 'C', 2, "AB", 0},
      {"RIGHT(\"ABCDEF\",2)", 'C', 2, "EF", 0},
      // The length of a computed first argument counts.
      {"SUBSTR(UPPER(NAME),2)", 'C', 5, "BCDEF", 0},
      {"RIGHT(UPPER(NAME),3)", 'C', 3, "DEF", 0},
      {"PADL(\"AB\",5)", 'C', 5, "   AB", 0},
      {"PADL(\"ABCD\",5)", 'C', 5, " ABCD", 0},
      {"PADR(\"AB\",5)", 'C', 5, "AB   ", 0},
      {"'AB' + [CD]", 'C', 4, "ABCD", 0},
      {"\"\" + \"X\"", 'C', 1, "X", 0},
      {"UPPER(NAME)", 'C', 6, "ABCDEF", 0},
      {"UPPER(CHR(233))+UPPER(\"a\")", 'C', 2, "\xE9" "A", 0},
      {"DTOC(BORN,1)", 'C', 8, "20000101", 0},
      {"DTOS(BORN)", 'C', 8, "20000101", 0},
      {"DESCEND(.T.)", 'C', 1, std::string(1, static_cast<char>(~'1')), 0},
      {"STRZERO(5,5)", 'C', 5, "00005", 0},
      {"STRZERO(1.5,5)", 'C', 5, "001.5", 0},
      {"STRZERO(123,2)", 'C', 2, "**", 0},
      {"STRZERO(-5,4)", 'C', 4, "00-5", 0},
      {"AMOUNT", 'N', 8, "   -0.00", 0},
      {"BORN", 'D', 8, "20000101", 0},
      {"5/0", 'n', 8, "", 0},
      {"2^3^2", 'n', 8, "", 64},
      {"1 + 2 * 3", 'n', 8, "", 7},
      {"-5 + 2", 'n', 8, "", -3},
      {"REC_PTR + 1", 'n', 8, "", 124},
      {"VAL(\"12.5\") * 2", 'n', 8, "", 25},
      {"YEAR(BORN) + MONTH(BORN) + DAY(BORN)", 'n', 8, "", 2002},
      {"STOD(\"20000101\")", 'd', 8, "", 2451545},
      {"STOD(\"20000101\") + 1", 'd', 8, "", 2451546},
      {"BORN - STOD(\"19991231\")", 'n', 8, "", 1},
      {"NODATE - BORN", 'n', 8, "", 0},
      {"\"AB\" = \"ABC\"", 'L', 4, "", 1},
      {"\"ABC\" = \"AB\"", 'L', 4, "", 1},
      {"\"ABC\" > \"AB\"", 'L', 4, "", 1},
      {"\"AB\" < \"ABC\"", 'L', 4, "", 1},
      {"\"AB\" >= \"ABC\"", 'L', 4, "", 1},
      {"\"AB\" > \"ABC\"", 'L', 4, "", 0},
      {"\"B\" $ \"ABC\"", 'L', 4, "", 1},
      {"\"\" $ \"ABC\"", 'L', 4, "", 1},
      {"\"ABCD\" $ \"ABC\"", 'L', 4, "", 0},
      {".NOT. .T. .AND. .F.", 'L', 4, "", 0},
      {".t. .OR. .F. .AND. .F.", 'L', 4, "", 1},
      {".NOT. LEVEL = 3", 'L', 4, "", 1},
      {"OK .and. LEVEL # 3 .and. AMOUNT < 1", 'L', 4, "", 1},
      {"IIF(OK, \"YES\", \"NO \")", 'C', 3, "YES", 0},
      {"IIF(LEVEL > 4, 1, 2)", 'n', 8, "", 2},
      {"DELETED()", 'L', 4, "", 0},
      {"DEL()", 'C', 1, " ", 0},
      {"RECNO()", 'n', 8, "", 1},
      {"RECCOUNT()", 'n', 8, "", 2},
      {"NAME) trailing text is not read", 'C', 6, "abcdef", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    EXPR4 *expr = parse(c.source);
    // parse has already recorded the failure.
    if (expr == nullptr) continue;
    EXPECT_EQ(c.type, static_cast<char>(expr->resultType));
    EXPECT_EQ(c.len, expr->resultLen);
    char *value = nullptr;
    // expr4vary returns the result length and points value at the result's bytes. Stopping here
    // keeps the switch from reading through a bad pointer.
    ASSERT_EQ(expr->resultLen, expr4vary(expr, &value));
    switch (c.type) {
      case 'C':
      case 'D':
      case 'N':
        // Exactly resultLen bytes are compared, so embedded NULs and trailing blanks count.
        EXPECT_EQ(c.bytes, std::string(value, static_cast<size_t>(expr->resultLen)));
        break;
      case 'L': {
        // A logical result is 4 bytes long; it is checked through expr4true rather than byte by
        // byte.
        EXPECT_EQ(static_cast<int>(c.number), expr4true(expr));
        break;
      }
      default:
        // The n and d results hold a double.
        EXPECT_DOUBLE_EQ(c.number, doubleOf(value));
    }
    expr4free(expr);
  }
}

// IIF runs only the branch its condition chose: nested in either branch
// and in the condition, inside arithmetic and concatenations, and in an
// expression too long for that (every step runs), the values on both
// records are those of evaluating everything.
TEST_F(ExprTest, IifValuesOnEveryPath) {
  struct Case {
    std::string source;
    std::string first, second;  // C values on records 1 and 2
    double firstNumber, secondNumber;  // n values
  };
  // The text is IIF(OK, followed by forty-one 1s joined by '+', then ,2). It gives 41 on record 1,
  // where OK is T, and 2 on record 2.
  std::string longSum = "IIF(OK,";
  for (int i = 0; i < 40; ++i) longSum += "1+";
  longSum += "1,2)";
  // Traced on record 2: STR(9999999,8,0) is " 9999999", LEFT 3 is " 99", and VAL gives 99.
  // CHR(55+99) is byte 154 (0x9A), and RIGHT 5 is "99999". For the third case, record 1 gives
  // 123-1+1 = 123 and record 2 gives 9999999*2+1 = 19999999.
  const Case cases[] = {
      {"IIF(OK,IIF(LEVEL>1,\"A\",\"B\"),IIF(LEVEL<3,\"C\",IIF(LEVEL=5,\"D\",\"E\")))", "A", "D", 0, 0},
      {"IIF(IIF(LEVEL>4,.T.,.F.),STR(REC_PTR,7,0),\"small  \")+\"!\"", "small  !", "9999999!", 0, 0},
      {"IIF(LEVEL>4,REC_PTR*2,REC_PTR-1)+1", "", "", 123, 19999999},
      {"STR(LEVEL,1,0)+IIF(REC_PTR<1000000,STR(REC_PTR,6,0),"
       "CHR(55+VAL(LEFT(STR(REC_PTR,8,0),3)))+RIGHT(STR(REC_PTR,8,0),5))",
       "2   123", "5\x9A" "99999", 0, 0},
      {"\"<\"+IIF(.NOT. OK,UPPER(TEXT),IIF(LEVEL=2,STR(LEVEL,10,0),\"none      \"))+\">\"", "<         2>",
       "<XYZ       >", 0, 0},
      {longSum, "", "", 41, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    EXPR4 *expr = parse(c.source);
    if (expr == nullptr) continue;
    if (c.source == longSum) {
      // The case counts only if the expression really compiles to more than 64 steps.
      ASSERT_GT(expr->stepCount, 64);
    }
    // The same compiled expression is evaluated on both records, so results from record 1 must not
    // carry over to record 2.
    for (int recNo = 1; recNo <= 2; ++recNo) {
      ASSERT_EQ(0, d4go(data_, recNo));
      char *value = nullptr;
      ASSERT_EQ(expr->resultLen, expr4vary(expr, &value));
      if (expr->resultType == 'C') {
        EXPECT_EQ(recNo == 1 ? c.first : c.second, std::string(value, static_cast<size_t>(expr->resultLen))) << recNo;
      } else {
        EXPECT_DOUBLE_EQ(recNo == 1 ? c.firstNumber : c.secondNumber, doubleOf(value)) << recNo;
      }
    }
    expr4free(expr);
  }
}

// The compiled steps of the detail table's key expression: each STR over a
// numeric field read as a double, at offsets 0 and 1 of the work buffer.
TEST_F(ExprTest, StepsOfTheDetailKey) {
  // STR requires an n operand, so each numeric field is read through the as-double row rather than
  // by reference.
  EXPR4 *expr = parse("STR(LEVEL,1,0)+STR(REC_PTR,6,0)");
  ASSERT_NE(nullptr, expr);
  ASSERT_EQ(5, expr->stepCount);
  const int rows[] = {expr::row::kNumericFieldAsDouble, expr::row::kStr, expr::row::kNumericFieldAsDouble,
                      expr::row::kStr, expr::row::kPlusChar};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[i], expr->steps[i].funcIndex) << i;
  EXPECT_EQ(1, expr->steps[1].len);
  EXPECT_EQ(0, expr->steps[1].arg);
  // The two STR results lie side by side in the work buffer, at offsets 0 and 1 with lengths 1 and
  // 6. The concatenation's result is 7 bytes.
  EXPECT_EQ(0, expr->steps[1].resultPos);
  EXPECT_EQ(6, expr->steps[3].len);
  EXPECT_EQ(1, expr->steps[3].resultPos);
  // The last step's subtree covers all 5 steps, i.e. the whole expression.
  EXPECT_EQ(5, expr->steps[4].subtreeSize);
  EXPECT_EQ('C', expr->resultType);
  EXPECT_EQ(7, expr->resultLen);
  expr4free(expr);
}

// A sub-expression evaluated alone: the steps of its subtree only.
TEST_F(ExprTest, SubExpressionsEvaluateOnTheirOwn) {
  EXPR4 *expr = parse("STR(LEVEL,1,0)+STR(REC_PTR,6,0)");
  ASSERT_NE(nullptr, expr);
  char *value = nullptr;
  // expr4execute evaluates the subtree that ends at the given step. Step 1 is STR(LEVEL,1,0), step
  // 3 is STR(REC_PTR,6,0), and step 0 is LEVEL read as a double.
  EXPECT_EQ(0, expr4execute(expr, 1, &value));
  EXPECT_EQ("2", std::string(value, 1));
  EXPECT_EQ(0, expr4execute(expr, 3, &value));
  EXPECT_EQ("   123", std::string(value, 6));
  EXPECT_EQ(0, expr4execute(expr, 0, &value));
  EXPECT_EQ(2.0, doubleOf(value));
  // Index 5 equals stepCount and is refused with err::kParm, which is also left in c4.errorCode.
  // That code is cleared next so later checks start at 0.
  EXPECT_EQ(err::kParm, expr4execute(expr, 5, &value));
  c4.errorCode = 0;
  expr4free(expr);
}

// A negative length becomes a text that no expected key equals, so the failure is visible in the
// comparison.
std::string keyOf(EXPR4 *expr) {
  char *key = nullptr;
  const int len = expr4key(expr, &key, nullptr);
  return len < 0 ? "<failed>" : std::string(key, static_cast<size_t>(len));
}

// The in-memory bytes of a double, which is the form expected for date keys here.
std::string doubleBytes(double v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); }

TEST_F(ExprTest, KeysByResultType) {
  struct Case {
    const char *source;
    int keyLen;
    std::string key;
  };
  unsigned char zero[12];
  // The key of 0, the reference that -0.00 must compare equal to.
  expr::numericKeyFromText("0", 1, zero);
  // TRIM(TEXT)+"!" keys as "AB!" followed by 8 blanks, 11 bytes in all. REC_PTR and REC_PTR * 1
  // must give the same 12-byte key, whether the value comes from an N field or from an n
  // computation.
  const Case cases[] = {
      {"STR(LEVEL,1,0)+STR(REC_PTR,6,0)", 7, "2   123"},
      {"TEXT", 10, "AB        "},
      {"TRIM(TEXT)", 10, "AB        "},
      {"TRIM(TEXT) + \"!\"", 11, "AB!        "},
      {"BORN", 8, doubleBytes(2451545.0)},
      {"NODATE", 8, doubleBytes(1.0E100)},
      {"STOD(\"        \")", 8, doubleBytes(1.0E300)},
      {"REC_PTR", 12, std::string("\x37\x0D\x12\x30\0\0\0\0\0\0\0\0", 12)},
      {"REC_PTR * 1", 12, std::string("\x37\x0D\x12\x30\0\0\0\0\0\0\0\0", 12)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    EXPR4 *expr = parse(c.source);
    if (expr == nullptr) continue;
    EXPECT_EQ(c.keyLen, expr4keyLen(expr));
    EXPECT_EQ(c.key, keyOf(expr));
    // The test expects a NUL right after the key in c4.storedKey.
    EXPECT_EQ('\0', c4.storedKey[c.keyLen]);
    expr4free(expr);
  }
  // -0.00 has no significant digit: its key compares equal to that of 0.
  EXPR4 *amount = parse("AMOUNT");
  const std::string key = keyOf(amount);
  ASSERT_EQ(12u, key.size());
  EXPECT_EQ(0x01, key[1]);
  EXPECT_EQ(0, expr::numericKeyCompare(reinterpret_cast<const unsigned char *>(key.data()), zero));
  expr4free(amount);
}

TEST_F(ExprTest, ValueForms) {
  EXPR4 *negative = parse("-3");
  double out = 0;
  // Both the return value -1 and the stored -3.0 are pinned by this case.
  EXPECT_EQ(-1, expr4double2(negative, &out));
  EXPECT_EQ(-3.0, out);
  expr4free(negative);

  EXPR4 *amount = parse("AMOUNT");
  // Record 2 is used from here on, so BORN is 19991231, one day number below 2451545.
  ASSERT_EQ(0, d4go(data_, 2));
  EXPECT_EQ(-12.5, expr4double(amount));
  // expr4str refuses a numeric result with null and leaves err::kParm in the context, cleared
  // next.
  EXPECT_EQ(nullptr, expr4str(amount));  // a number is no text
  EXPECT_EQ(err::kParm, c4.errorCode);
  c4.errorCode = 0;
  expr4free(amount);

  EXPR4 *born = parse("BORN");
  EXPECT_EQ(2451544.0, expr4double(born));
  EXPECT_EQ("19991231", std::string(expr4str(born), 8));
  expr4free(born);

  // expr4true on a text is a caller's mistake: reported, and returned.
  EXPR4 *name = parse("NAME");
  // The error code is both returned and left in c4.errorCode, which is cleared before the next
  // case.
  EXPECT_EQ(err::kResult, expr4true(name));
  EXPECT_EQ(err::kResult, c4.errorCode);
  c4.errorCode = 0;
  expr4free(name);

  EXPR4 *equal = parse("NAME = NAME");
  EXPECT_EQ(1, expr4true(equal));
  expr4free(equal);
}

TEST_F(ExprTest, ErrorsOfTheSourceText) {
  struct Case {
    const char *source;
    int code;
  };
  // Each code is only compared as given. "1E3" fails with the same code as the unknown name
  // NOSUCH.
  const Case cases[] = {
      {"", -490},          {"\"AB", -500},         {"-A", -490},           {".X.", -490},
      {"STR(REC_PTR,LEVEL,0)", -425},                {"NOSUCH", -210},       {"NOSUCH(1)", -470},
      {"NAME +", -490},    {"(NAME", -450},        {"NAME NAME", -480},    {"STR(1,2,3,4)", -430},
      {"NAME + 1", -460},  {"IIF(OK, \"A\", \"BB\")", -422}, {"UPPER(1,", -450},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", -490},         {"1E3", -210},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    // Both the error code and the shown messages are cleared so each case sees only its own
    // report.
    c4.errorCode = 0;
    shownMessages().clear();
    EXPECT_EQ(nullptr, expr4parseLow(data_, c.source, nullptr));
    EXPECT_EQ(c.code, c4.errorCode);
    c4.errorCode = 0;
  }
  // With errExpr 0 the code is only returned: nothing is reported.
  c4.errExpr = 0;
  shownMessages().clear();
  EXPECT_EQ(nullptr, expr4parseLow(data_, "\"AB", nullptr));
  EXPECT_TRUE(shownMessages().empty());
  EXPECT_EQ(0, c4.errorCode);
  // Reporting is switched back on because later tests use the same context.
  c4.errExpr = 1;
}

// Long and deep texts get their error code and touch nothing outside the
// parser's buffers (the suite runs under AddressSanitizer too).
TEST_F(ExprTest, OverlongAndOverdeepTextsAreRefused) {
  // Returns the error code when parsing fails and 0 when it succeeds, freeing any expression.
  // errorCode is cleared so the next call starts at 0.
  auto refused = [&](const std::string &source) {
    c4.errorCode = 0;
    EXPR4 *expr = expr4parseLow(data_, source.c_str(), nullptr);
    const int code = c4.errorCode;
    c4.errorCode = 0;
    if (expr != nullptr) expr4free(expr);
    return expr == nullptr ? code : 0;
  };
  std::string chain = "OK";
  // The chain is built to 19 operands; one more .AND. OK makes 20, which is refused with -440.
  for (int i = 1; i < 19; ++i) chain += " .AND. OK";
  EXPECT_EQ(0, refused(chain));  // 19 operands
  EXPECT_EQ(-440, refused(chain + " .AND. OK"));
  // The texts that follow are 25 nested additions, a 600-character string constant, forty
  // 20-character constants joined by '+', 5000 opening parentheses, a 3000-character alias and a
  // 300-character name. Each must only fail with some code.
  std::string nested = "1";
  for (int i = 0; i < 25; ++i) nested = "(1 + " + nested + ")";
  EXPECT_NE(0, refused(nested));
  EXPECT_NE(0, refused("\"" + std::string(600, 'x') + "\""));
  std::string many;
  for (int i = 0; i < 40; ++i) many += (i ? " + " : "") + std::string("\"") + std::string(20, 'a' + i % 26) + "\"";
  EXPECT_NE(0, refused(many));
  EXPECT_NE(0, refused(std::string(5000, '(')));
  EXPECT_NE(0, refused(std::string(3000, 'N') + "->NAME"));
  EXPECT_NE(0, refused("UPPER(" + std::string(300, 'Q') + ")"));
}

// A 4-byte value read in place from a narrower field stays inside it.
TEST_F(ExprTest, NarrowFieldsAreReadWithinTheirWidth) {
  // Q2 is 2 bytes wide and the last field of the record, so reading 4 bytes in place would run
  // past the record.
  const std::vector<FieldDef> fields = {{"NAME", 'C', 3, 0}, {"Q2", 'Q', 2, 0}};
  const std::string path = write("Q.DBF", dbfBytes(fields, {{"abc", "xy"}}));
  DATA4 *data = open(path);
  ASSERT_NE(nullptr, data);
  ASSERT_EQ(0, d4go(data, 1));
  EXPR4 *expr = expr4parseLow(data, "Q2", nullptr);
  ASSERT_NE(nullptr, expr);
  EXPECT_EQ(2, expr->resultLen);
  EXPECT_EQ("xy", keyOf(expr));
  expr4free(expr);
  d4close(data);
}

// Two threads, each with its own context and table, evaluate at once; the
// evaluation lock keeps their values apart.
TEST(ExprThreads, TwoThreadsEvaluateTheirOwnTables) {
  TempDir dir;
  // Plain contexts: the test fixture's context would replace process-wide
  // platform entries from both threads.
  auto worker = [&dir](int seed, int *failures) {
    // Each worker builds its own context and undoes it on every path out, including the failure
    // path.
    CODE4 c4;
    code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof(CODE4), 1);
    std::vector<std::vector<std::string>> rows;
    // Record r holds LEVEL r%10 and REC_PTR r*seed. The largest, 50*7 = 350, fits the width of 6
    // that STR uses.
    for (int r = 1; r <= 50; ++r) rows.push_back({"n", "t", std::to_string(r % 10), std::to_string(r * seed)});
    const std::string path = dir / ("T" + std::to_string(seed) + ".DBF");
    writeWhole(path, dbfBytes(exprFields(), rows));
    DATA4 *data = d4open(&c4, path.c_str());
    // REC_PTR * 1 adds an arithmetic step, so evaluation goes through the numeric work area and
    // not only through field reads.
    EXPR4 *expr = expr4parseLow(data, "STR(LEVEL,1,0)+STR(REC_PTR * 1,6,0)", nullptr);
    if (data == nullptr || expr == nullptr) {
      ++*failures;
      code4initUndo(&c4);
      return;
    }
    for (int round = 0; round < 200; ++round) {
      for (int r = 1; r <= 50; ++r) {
        d4go(data, r);
        char *key = nullptr;
        const int len = expr4key(expr, &key, nullptr);
        char expected[16];
        // The format matches the key. For example, r = 12 and seed 7 give "2" and "    84".
        std::snprintf(expected, sizeof expected, "%1d%6d", r % 10, r * seed);
        if (len != 7 || std::string(key, 7) != expected) ++*failures;
      }
    }
    expr4free(expr);
    d4close(data);
    code4initUndo(&c4);
  };
  int failuresA = 0, failuresB = 0;
  // The seeds 3 and 7 give the two tables different REC_PTR values, so a value taken from the
  // other thread's evaluation shows up as a mismatch. Each thread counts into its own variable.
  std::thread a(worker, 3, &failuresA);
  std::thread b(worker, 7, &failuresB);
  a.join();
  b.join();
  EXPECT_EQ(0, failuresA);
  EXPECT_EQ(0, failuresB);
}

}  // namespace
}  // namespace tablekit
