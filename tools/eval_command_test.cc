// tablekit eval as its users run it: values and key bytes of an expression
// on every record or one, and expressions and arguments refused with their
// status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tablekit.h"
#include "testing/tablekit_tool_fixtures.h"

namespace {

using namespace tablekit::testing;

// A fixture that builds one DETAIL table with two records, so every case runs against the same
// known values. The second record has a quote in CODE and no PAID_ON.
class EvalTest : public TablekitTest {
 protected:
  void SetUp() override {
    TablekitTest::SetUp();
    // LEVEL is one digit wide and REC_PTR ten. That makes STR(LEVEL,1,0)+STR(REC_PTR,6,0) seven
    // characters, and REC_PTR's value a 10-byte text.
    create("[DETAIL]\nLEVEL N 1 0\nREC_PTR N 10 0\nCODE C 4\nPAID_ON D\n");
    append("DETAIL", {{"LEVEL", "4"}, {"REC_PTR", "123"}, {"CODE", "AB"}, {"PAID_ON", "20000101"}});
    // The quote in CODE exercises the \" escape of the output.
    append("DETAIL", {{"LEVEL", "5"}, {"REC_PTR", "7"}, {"CODE", "X\"Y"}});
  }
};

// Each case fixes the complete stdout, from the type line to the last record. Any change in
// formatting, quoting or key bytes shows up here.
TEST_F(EvalTest, ValuesAndKeysOfEveryRecord) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Worked values used in the cases below. "4"+"   123" is the 7-byte text whose key is the same
  // seven bytes. TRIM(CODE)+"|" keeps length 5, so "AB|" ends in two \x00 bytes. 123*2-1 is 245
  // and 7*2-1 is 13. PAID_ON 20000101 plus one day is 20000102. LEVEL > 4 is .F. for 4 and .T. for
  // 5.
  const Case cases[] = {
      {{"eval", "DATA/DETAIL", "STR(LEVEL,1,0)+STR(REC_PTR,6,0)", "--key"},
       "STR(LEVEL,1,0)+STR(REC_PTR,6,0): type C, length 7, key length 7\n"
       "1: \"4   123\"  key 34 20 20 20 31 32 33\n"
       "2: \"5     7\"  key 35 20 20 20 20 20 37\n"},
      {{"eval", "DATA/DETAIL.DBF", "REC_PTR", "--key", "--record", "1"},
       "REC_PTR: type N, length 10, key length 12\n"
       "1: \"       123\"  key 37 0D 12 30 00 00 00 00 00 00 00 00\n"},
      {{"eval", "DATA/DETAIL", "TRIM(CODE) + \"|\""},
       "TRIM(CODE) + \"|\": type C, length 5, key length 5\n1: \"AB|\\x00\\x00\"\n2: \"X\\\"Y|\\x00\"\n"},
      {{"eval", "DATA/DETAIL", "REC_PTR * 2 - 1"},
       "REC_PTR * 2 - 1: type n, length 8, key length 12\n1: 245\n2: 13\n"},
      {{"eval", "DATA/DETAIL", "PAID_ON + 1", "--record", "1"},
       "PAID_ON + 1: type d, length 8, key length 8\n1: 2451546 (20000102)\n"},
      {{"eval", "DATA/DETAIL", "LEVEL > 4"}, "LEVEL > 4: type L, length 4, key length 4\n1: .F.\n2: .T.\n"},
  };
  for (const Case &c : cases) {
    // Names each case by its expression, so a failure shows which one broke.
    SCOPED_TRACE(c.args[2]);
    const Result result = run(c.args);
    // The status must be 0; on failure the stderr text is shown to explain why.
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(c.out, result.out);
  }
}

TEST_F(EvalTest, RefusalsHaveTheirStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Each case fixes an exit status and a piece of stderr. Parse errors give 8 with the engine's
  // text and code. A record beyond the count, a non-number for --record, or a missing expression
  // gives 1. A table that does not exist gives 2.
  const Case cases[] = {
      {{"eval", "DATA/DETAIL", "STR(LEVEL"}, 8, "cannot parse 'STR(LEVEL': Comma or Bracket Expected (error -400"},
      {{"eval", "DATA/DETAIL", "NOSUCH + 1"}, 8, "Unrecognized Field Name (error -210"},
      {{"eval", "DATA/DETAIL", "CODE + 1"}, 8, "Sub-expression Type is Wrong (error -460"},
      {{"eval", "DATA/DETAIL", "'" + std::string(600, 'x') + "'"}, 8, "Out of Memory (error -920"},
      {{"eval", "DATA/DETAIL", "LEVEL", "--record", "3"}, 1, "the table has 2 records, not 3"},
      {{"eval", "DATA/DETAIL", "LEVEL", "--record", "x"}, 1, "--record takes a record number"},
      {{"eval", "DATA/DETAIL"}, 1, "expected a table and an expression"},
      {{"eval", "DATA/NONE", "LEVEL"}, 2, ""},
  };
  for (const Case &c : cases) {
    // The last argument names the case, since the refusals differ in their final argument.
    SCOPED_TRACE(c.args.back());
    const Result result = run(c.args);
    EXPECT_EQ(c.status, result.status) << result.err;
    // stderr only has to contain the expected piece. The empty piece of the missing-table case
    // matches any text, so that case checks its status alone.
    EXPECT_NE(std::string::npos, result.err.find(c.err)) << result.err;
  }
}

}  // namespace
