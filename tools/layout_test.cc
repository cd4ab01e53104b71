// Layout files: what a valid file gives, and the message every fault gets.
#include "layout.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tktool {
namespace {

// Every message in these tests starts with the source name 'set.layout' given here.
bool parse(const std::string &text, Layout *layout, std::vector<std::string> *errors) {
  std::istringstream in(text);
  return parseLayout(in, "set.layout", layout, errors);
}

// Covers lower-case names and types, a tab separator, comments, blank lines and omitted lengths
// for D, L and M.
TEST(LayoutTest, ReadsTablesAndFieldsInOrder) {
  Layout layout;
  std::vector<std::string> errors;
  // The first error is streamed into the failure message, so a broken case shows its cause.
  ASSERT_TRUE(
      parse("# the set\n"
            "[LEVEL_1]\n"
            "  l1_rec  n 9 0   # own number\n"
            "ISA09\tD\n"
            "\n"
            "[NOTES]\n"
            "AMOUNT N 12 2\n"
            "PAID L\n"
            "TEXT M\n"
            "NAME C 30\n",
            &layout, &errors))
      << (errors.empty() ? "" : errors.front());
  // The comment and blank lines add no table; only the two headers do.
  ASSERT_EQ(2u, layout.tables.size());
  EXPECT_EQ("LEVEL_1", layout.tables[0].name);
  ASSERT_EQ(2u, layout.tables[0].fields.size());
  EXPECT_EQ("L1_REC", layout.tables[0].fields[0].name);  // upper-cased
  EXPECT_EQ('N', layout.tables[0].fields[0].type);
  EXPECT_EQ(9u, layout.tables[0].fields[0].len);
  EXPECT_EQ(8u, layout.tables[0].fields[1].len);  // D without a length
  const LayoutTable &notes = layout.tables[1];
  ASSERT_EQ(4u, notes.fields.size());
  EXPECT_EQ(2u, notes.fields[0].dec);
  // PAID is L without a length, so it takes L's fixed length 1.
  EXPECT_EQ(1u, notes.fields[1].len);
  // TEXT is M without a length, so it takes 10.
  EXPECT_EQ(10u, notes.fields[2].len);
  // 1 for the deletion flag plus AMOUNT 12, PAID 1, TEXT 10 and NAME 30 gives 54.
  EXPECT_EQ(1u + 12 + 1 + 10 + 30, layoutRecordWidth(notes));
}

// Tag lines with TAG in any case, bare and quoted expressions, comments, tabs, and options in any
// order and case.
TEST(LayoutTest, ReadsTagsWithTheirOptions) {
  Layout layout;
  std::vector<std::string> errors;
  // The ODD line keeps ' and # inside its double quotes and turns each doubled quote into one;
  // 'UNIQUE#comment' shows '#' ending a bare word.
  ASSERT_TRUE(
      parse("[T]\n"
            "NAME C 10\n"
            "tag byname UPPER(NAME)            # a bare expression, no options\n"
            "  TAG  Odd \"NAME + 'x # y' + \"\"z\"\"\"  DESCENDING unique=-340 FILTER 'NAME <> ''q'''\n"
            "TAG U1 NAME UNIQUE#comment\n"
            "Tag U2 \"NAME\"\tUNIQUE=20\n"
            "AMOUNT N 9 2\n",
            &layout, &errors))
      << (errors.empty() ? "" : errors.front());
  const LayoutTable &table = layout.tables[0];
  // The AMOUNT line after the tags is still read as a field of T.
  ASSERT_EQ(2u, table.fields.size());
  ASSERT_EQ(4u, table.tags.size());
  struct Expected {
    const char *name;
    int line;
    const char *expression, *filter;
    int unique;
    bool descending;
  };
  // tag.line counts the [T] header as 1, so BYNAME's TAG line is 3; bare UNIQUE gives 25.
  const Expected expected[] = {
      {"BYNAME", 3, "UPPER(NAME)", "", 0, false},
      {"ODD", 4, "NAME + 'x # y' + \"z\"", "NAME <> 'q'", -340, true},
      {"U1", 5, "NAME", "", 25, false},
      {"U2", 6, "NAME", "", 20, false},
  };
  // SCOPED_TRACE names the failing tag in each message.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    const LayoutTag &tag = table.tags[i];
    EXPECT_EQ(expected[i].name, tag.name);
    EXPECT_EQ(expected[i].line, tag.line);
    EXPECT_EQ(expected[i].expression, tag.expression);
    EXPECT_EQ(expected[i].filter, tag.filter);
    EXPECT_EQ(expected[i].unique, tag.unique);
    EXPECT_EQ(expected[i].descending, tag.descending);
  }
}

// Each case is checked only for its whole first error; later errors from the same text are not
// looked at.
TEST(LayoutTest, EveryFaultIsReportedWithItsLine) {
  struct Case {
    const char *name;
    std::string text;     // "": made below
    const char *message;  // the whole first error
  };
  // 'table twice' shows the duplicate as written ('t'); 'empty table' is reported by finish() at
  // T's header though U is valid; 'no table at all' has no line part.
  const Case cases[] = {
      {"field before any table", "A C 1\n[T]\nB C 1\n",
       "set.layout:1: field line before the first [NAME] table header"},
      {"unclosed header", "[T\nA C 1\n", "set.layout:1: a table header must look like [NAME]"},
      {"long table name", "[LEVEL_123]\nA C 1\n",
       "set.layout:1: table name 'LEVEL_123' must be 1 to 8 letters, digits or '_'"},
      {"table twice", "[T]\nA C 1\n[t]\nB C 1\n", "set.layout:3: table t appears twice (first at line 1)"},
      {"too few words", "[T]\nA\n", "set.layout:2: expected NAME TYPE [LENGTH [DECIMALS]], found 'A'"},
      {"too many words", "[T]\nA N 5 2 1\n", "set.layout:2: expected NAME TYPE [LENGTH [DECIMALS]], found 'A N 5 2 1'"},
      {"long field name", "[T]\nABCDEFGHIJK C 1\n",
       "set.layout:2: field name 'ABCDEFGHIJK' must be 1 to 10 letters, digits or '_', beginning with a letter"},
      {"digit first", "[T]\n1A C 1\n",
       "set.layout:2: field name '1A' must be 1 to 10 letters, digits or '_', beginning with a letter"},
      {"field twice", "[T]\nA C 1\na C 2\n", "set.layout:3: field A appears twice in table T"},
      {"unknown type", "[T]\nA X 1\n", "set.layout:2: field A: unknown type 'X' (use C, N, F, D, L or M)"},
      {"missing length", "[T]\nA C\n", "set.layout:2: field A (C) needs a length"},
      {"length not a number", "[T]\nA C ten\n", "set.layout:2: field A (C): length 'ten' is not a number"},
      {"character too long", "[T]\nA C 255\n", "set.layout:2: field A (C): length must be 1 to 254"},
      {"number too long", "[T]\nA N 21\n", "set.layout:2: field A (N): length must be 1 to 20"},
      {"zero length", "[T]\nA C 0\n", "set.layout:2: field A (C): length must be 1 to 254"},
      {"date of 6", "[T]\nA D 6\n", "set.layout:2: field A (D): length must be 8"},
      {"decimals on character", "[T]\nA C 5 1\n", "set.layout:2: field A (C): this type takes no decimals"},
      {"too many decimals", "[T]\nA N 4 3\n", "set.layout:2: field A (N): 3 decimals need a length of at least 5"},
      {"decimals not a number", "[T]\nA N 4 x\n", "set.layout:2: field A (N): decimals 'x' is not a number"},
      {"empty table", "[T]\n[U]\nA C 1\n", "set.layout:1: table T has no fields"},
      {"no table at all", "# nothing\n", "set.layout: no table: a layout needs at least one [NAME] section"},
      {"record too wide", "", "set.layout:1: table T: record width 76201 exceeds 65534"},
      {"tag before any table", "TAG A A\n[T]\nA C 1\n", "set.layout:1: tag line before the first [NAME] table header"},
      {"tag without expression", "[T]\nA C 1\nTAG BYA\n",
       "set.layout:3: expected TAG NAME EXPRESSION [FILTER EXPRESSION] [UNIQUE[=20|25|-340]] [DESCENDING], "
       "found 'TAG BYA'"},
      {"a field named TAG", "[T]\nTAG C 5  # once a field\n",
       "set.layout:2: a field cannot be named TAG: a line beginning with TAG names a tag, found 'TAG C 5'"},
      {"tag name digit first", "[T]\nA C 1\nTAG 1A A\n",
       "set.layout:3: tag name '1A' must be 1 to 10 letters, digits or '_', beginning with a letter"},
      {"tag name too long", "[T]\nA C 1\nTAG ABCDEFGHIJK A\n",
       "set.layout:3: tag name 'ABCDEFGHIJK' must be 1 to 10 letters, digits or '_', beginning with a letter"},
      {"tag twice", "[T]\nA C 1\nTAG X A\nTAG x A DESCENDING\n", "set.layout:4: tag X appears twice in table T"},
      {"unclosed quote", "[T]\nA C 1\nTAG X \"A + 'b'\n", "set.layout:3: tag X: a quote is not closed"},
      {"quote inside a word", "[T]\nA C 1\nTAG X A+'b'\n",
       "set.layout:3: tag X: a quote inside 'A+'b'': quote the whole expression"},
      {"word after a quote", "[T]\nA C 1\nTAG X \"A\"B\n", "set.layout:3: tag X: a closing quote must end its word"},
      {"empty expression", "[T]\nA C 1\nTAG X \" \"\n", "set.layout:3: tag X: the expression is empty"},
      {"long expression", "[T]\nA C 1\nTAG X " + std::string(221, 'A') + "\n",
       "set.layout:3: tag X: the expression has 221 characters; at most 220 fit"},
      {"filter without expression", "[T]\nA C 1\nTAG X A FILTER\n",
       "set.layout:3: tag X: FILTER needs an expression after it"},
      {"empty filter", "[T]\nA C 1\nTAG X A FILTER ''\n", "set.layout:3: tag X: the filter is empty"},
      {"unknown option", "[T]\nA C 1\nTAG X A UNIQ\n",
       "set.layout:3: tag X: unknown option 'UNIQ' (use FILTER EXPRESSION, UNIQUE, UNIQUE=20|25|-340 or DESCENDING)"},
      {"option twice", "[T]\nA C 1\nTAG X A UNIQUE UNIQUE=20\n", "set.layout:3: tag X: UNIQUE is given twice"},
      {"bad unique setting", "[T]\nA C 1\nTAG X A UNIQUE=21\n",
       "set.layout:3: tag X: UNIQUE=21: the setting must be 20, 25 or -340"},
      {"too many tags", "", "set.layout:1: table T has more than 47 tags"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    // These two inputs are too long to write out, so they are built here.
    if (std::string(c.name) == "record too wide") {
      text = "[T]\n";
      // 300 fields of C 254 give a width of 1 + 300 × 254 = 76201.
      for (int i = 0; i < 300; ++i) text += "F" + std::to_string(i) + " C 254\n";
    } else if (std::string(c.name) == "too many tags") {
      text = "[T]\nA C 1\n";
      // 48 tags, one more than the limit, each on the single field A.
      for (int i = 0; i < 48; ++i) text += "TAG T" + std::to_string(i) + " A\n";
    }
    Layout layout;
    std::vector<std::string> errors;
    // Every case must fail and leave at least one error before the first is compared.
    EXPECT_FALSE(parse(text, &layout, &errors));
    ASSERT_FALSE(errors.empty());
    // The whole text must match: source, line and wording alike.
    EXPECT_EQ(c.message, errors.front());
  }
}

// One run reports every faulty line, not just the first.
TEST(LayoutTest, AllFaultsOfAFileAreCollected) {
  Layout layout;
  std::vector<std::string> errors;
  // A Q 1 has an unknown type and B C 300 a length over 254; C C 3 is valid, so T has a field.
  EXPECT_FALSE(parse("[T]\nA Q 1\nB C 300\nC C 3\n", &layout, &errors));
  // Exactly two: T has a faulty line, so finish() adds no limit fault for it.
  ASSERT_EQ(2u, errors.size());
  EXPECT_NE(std::string::npos, errors[0].find(":2:"));
  EXPECT_NE(std::string::npos, errors[1].find(":3:"));
}

}  // namespace
}  // namespace tktool
