// Tests of the interchange reader: delimiter discovery, the token stream
// (numbering, cleaning, limits), the envelope checks and the DTM century
// look-ahead, driven from temporary files through a sink that records tokens.
#include "reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "input_calls_testutil.h"
#include "run_status.h"

namespace remitex {
namespace {

// Records tokens as text: "ISA" for a segment identifier (with "<prev" when a
// test asks for the previous one), "e.c=value" for an element or component.
class RecordingSink : public TokenSink {
 public:
  // When set, each identifier is recorded as "current<previous", so the
  // SegmentIdentifiersKnowTheirPredecessor test can tell identifiers from values by the "<".
  bool withPrevious = false;
  // When set, the delimiter that ended a value is appended after one blank, e.g. "16.1= :" for an
  // empty ISA16 component ended by ':'.
  bool withTerminator = false;
  std::vector<std::string> tokens;

  void segmentIdentifier(const char *current, const char *previous) override {
    tokens.push_back(withPrevious ? std::string(current) + "<" + previous : current);
  }
  // Element and component numbers both count from 1, so "SVC*HC:99213" records "1.1=HC" and then
  // "1.2=99213".
  void element(const char *token, int elementNo, int componentNo, char terminator) override {
    std::string text = std::to_string(elementNo) + "." + std::to_string(componentNo) + "=" + token;
    if (withTerminator) text += std::string(" ") + terminator;
    tokens.push_back(text);
  }
};

// The -1 defaults mark a step that never ran: status stays -1 when discovery fails, because
// readAll only calls readTokens after a discovery of 0.
struct ReadResult {
  int discovery = -1;
  long start = -1;  // where discovery left the stream
  int status = -1;
  std::string log;
  Delimiters delims;
};

// Each input lives in a temporary file that is rewound after writing, because discoverDelimiters
// seeks the stream itself and must find the bytes already in place.
std::FILE *fileWith(const std::string &bytes) {
  std::FILE *file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::rewind(file);
  return file;
}

// The log is flushed and rewound before it is read back, since the reader wrote to it through the
// same stream.
std::string contents(std::FILE *file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::getc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// Follows the order a run needs: clearSegmentIds, then discoverDelimiters, then readTokens only
// after a discovery of 0. The position is taken between the two calls, so `start` shows where
// discovery left the stream: 0, or 3 after a byte-order mark.
ReadResult readAll(const std::string &input, RecordingSink &sink,
                   const char *versionList = "4010,3051", size_t blockSize = kReadBlockSize) {
  ReadResult result;
  std::FILE *in = fileWith(input);
  std::FILE *log = std::tmpfile();
  InterchangeReader reader(in, versionList, log, sink, blockSize);
  reader.clearSegmentIds();
  result.discovery = reader.discoverDelimiters();
  result.start = std::ftell(in);
  result.delims = reader.delimiters();
  if (result.discovery == 0) result.status = reader.readTokens();
  result.log = contents(log);
  std::fclose(in);
  std::fclose(log);
  return result;
}

// A shorthand for inputs that must be accepted: discovery and reading must both return 0.
std::vector<std::string> tokensOf(const std::string &input) {
  RecordingSink sink;
  ReadResult result = readAll(input, sink);
  EXPECT_EQ(result.discovery, 0);
  EXPECT_EQ(result.status, 0);
  return sink.tokens;
}

// An ISA segment with '*' ':' '~' and exactly sixteen elements.
const std::string kIsa =
    "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       "
    "*991231*1200*U*00401*000000001*0*T*:~";

// A small interchange, one segment per entry, written with '*' ':' '~'.
const std::vector<std::string> kSegments = {
    kIsa,
    "GS*HP*SENDER*RECEIVER*19991231*1200*1*X*004010X091A1~",
    "ST*835*0001~",
    "BPR*I*100.00*C*CHK************19991231~",
    "CLP*CLAIM1*1*150*100**MC*123~",
    "SVC*HC:99213:25*150*100~",
    "SE*5*0001~",
    "GE*1*1~",
    "IEA*1*000000001~",
};

// Joins the segments with `lineEnd` after each one, including the last, so that only the bytes
// between segments differ from one input to the next.
std::string joined(const std::string &lineEnd) {
  std::string text;
  for (const std::string &segment : kSegments) text += segment + lineEnd;
  return text;
}

// The interchange with its delimiters replaced.
std::string withDelimiters(const std::string &text, char element, char component, char segment) {
  // Every '*', ':' and '~' is replaced, not just those that act as delimiters. This only works
  // because none of the sample values contain these characters.
  std::string out = text;
  for (char &c : out) {
    if (c == '*') c = element;
    else if (c == ':') c = component;
    else if (c == '~') c = segment;
  }
  return out;
}

TEST(Reader, TokenStreamOfASmallInterchange) {
  // The ISA delivers its identifier and 15 simple elements at indexes 0 to 15. ISA16 is ':', which
  // ends its own token, so it yields two empty components at 16 and 17, and GS arrives at index
  // 18.
  std::vector<std::string> tokens = tokensOf(joined(""));
  // ISA01..ISA15, then ISA16 as two empty components.
  ASSERT_GE(tokens.size(), 19u);
  EXPECT_EQ(tokens[0], "ISA");
  EXPECT_EQ(tokens[1], "1.1=00");
  EXPECT_EQ(tokens[2], "2.1=");  // ten blanks cleaned away
  EXPECT_EQ(tokens[15], "15.1=T");
  EXPECT_EQ(tokens[16], "16.1=");
  EXPECT_EQ(tokens[17], "16.2=");
  EXPECT_EQ(tokens[18], "GS");
  // The last 23 tokens are the final five segments: CLP 8, SVC 6, SE 3, GE 3 and IEA 3.
  const std::vector<std::string> tail(tokens.end() - 23, tokens.end());
  const std::vector<std::string> expected = {
      "CLP", "1.1=CLAIM1", "2.1=1", "3.1=150", "4.1=100", "5.1=", "6.1=MC", "7.1=123",
      "SVC", "1.1=HC", "1.2=99213", "1.3=25", "2.1=150", "3.1=100",
      "SE", "1.1=5", "2.1=0001", "GE", "1.1=1", "2.1=1", "IEA", "1.1=1", "2.1=000000001"};
  EXPECT_EQ(std::vector<std::string>(tail.begin(), tail.end()), expected);
}

TEST(Reader, LineBreaksBetweenSegmentsChangeNoToken) {
  const std::vector<std::string> single = tokensOf(joined(""));
  EXPECT_EQ(tokensOf(joined("\n")), single);
  EXPECT_EQ(tokensOf(joined("\r\n")), single);
  // The line ends and indents land in front of the next segment identifier. Cleaning drops all
  // leading bytes up to the first one above 32, so the identifier arrives unchanged.
  EXPECT_EQ(tokensOf(joined("\r\n   ")), single);  // indented segments
}

TEST(Reader, AnyDelimitersGiveTheSameTokens) {
  struct Case {
    const char *name;
    char element, component, segment;
    const char *lineEnd;
  };
  // In the last two cases the segment terminator and the line end are different bytes: with '\r'
  // as terminator, the '\n' that follows becomes a leading byte of the next identifier and is
  // cleaned away.
  const Case cases[] = {
      {"star colon tilde", '*', ':', '~', ""},
      {"pipe caret tilde", '|', '^', '~', "\n"},
      {"pipe caret newline", '|', '^', '\n', ""},
      {"plus gt carriage return", '+', '>', '\r', "\n"},
      {"star pipe tilde", '*', '|', '~', "\r\n"},
  };
  const std::vector<std::string> expected = tokensOf(joined(""));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    ReadResult result =
        readAll(withDelimiters(joined(c.lineEnd), c.element, c.component, c.segment), sink);
    EXPECT_EQ(result.delims.element, c.element);
    EXPECT_EQ(result.delims.component, c.component);
    EXPECT_EQ(result.delims.segment, c.segment);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sink.tokens, expected);
  }
}

// kIsa plus "IEA*1*1~" makes 18 ISA tokens (identifier, 15 elements and 2 components) and 3 IEA
// tokens, 21 in all.
TEST(Reader, Isa16GivesTwoEmptyTokensEndedByItsDelimiters) {
  RecordingSink sink;
  sink.withTerminator = true;
  readAll(kIsa + "IEA*1*1~", sink);
  ASSERT_EQ(sink.tokens.size(), 21u);
  EXPECT_EQ(sink.tokens[16], "16.1= :");
  EXPECT_EQ(sink.tokens[17], "16.2= ~");
  EXPECT_EQ(sink.tokens[18], "IEA");  // the sink gets no terminator with an identifier
}

TEST(Reader, SegmentIdentifiersKnowTheirPredecessor) {
  RecordingSink sink;
  sink.withPrevious = true;
  // ISA's predecessor is empty, because clearSegmentIds ran before the reading.
  readAll(kIsa + "GS*HP*A*B*1*1*1*X*004010~ST*835*1~", sink);
  std::vector<std::string> ids;
  for (const std::string &token : sink.tokens) {
    if (token.find('<') != std::string::npos) ids.push_back(token);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ISA<", "GS<ISA", "ST<GS"}));
}

TEST(Reader, EmptyElementsAreTokens) {
  RecordingSink sink;
  // After "C" comes ":*~". The ':' ends an empty 4.1 and keeps element 4 for the empty 4.2 ended
  // by '*'. The '~' then ends an empty element 5.
  readAll(kIsa + "BPR*I**C*:*~", sink);
  const std::vector<std::string> tail(sink.tokens.end() - 7, sink.tokens.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"BPR", "1.1=I", "2.1=", "3.1=C", "4.1=", "4.2=",
                                            "5.1="}));
}

TEST(Reader, CleaningRules) {
  struct Case {
    const char *name;
    std::string raw;
    std::string clean;
  };
  // Leading bytes up to the first one above 32 are dropped, so a leading blank goes but an inner
  // blank stays. Inside the token only bytes 32 to 127 survive, so "AB\r " keeps its final blank,
  // which the trailing cut then removes.
  const Case cases[] = {
      {"plain", "ABC", "ABC"},
      {"line break before a segment", "\r\nCLP", "CLP"},
      {"leading blanks and tabs", " \t  X Y", "X Y"},
      {"trailing blanks cut", "AB  ", "AB"},
      {"inner blanks kept", "A  B", "A  B"},
      {"high bytes at the start", "\xEF\xBB\xBFISA", "ISA"},
      {"high byte inside", "CAF\xC9 NOIR", "CAF NOIR"},
      {"control bytes inside", "A\tB\rC\x01", "ABC"},
      {"zero byte inside", std::string("A\0B", 3), "AB"},
      {"byte 127 is kept", "A\x7F", "A\x7F"},
      {"only blanks", "   ", ""},
      {"blank after a control byte at the end", "AB\r ", "AB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is zeroed because the copy writes no terminator. cleanToken adds its own
    // terminator after the kept bytes.
    char buffer[kTokenSize] = {};
    c.raw.copy(buffer, c.raw.size());
    int len = cleanToken(buffer, static_cast<int>(c.raw.size()));
    EXPECT_EQ(std::string(buffer), c.clean);
    EXPECT_EQ(len, static_cast<int>(c.clean.size()));
  }
}

TEST(Reader, HighAndControlBytesNeverReachTheSink) {
  RecordingSink sink;
  // Both the byte 0xDC and the BEL byte 0x07 fall outside 32 to 127 and are dropped, so the value
  // arrives as "MLLER".
  readAll(kIsa + "NM1*QC*1*M\xDCLLER\x07*ANN~", sink);
  const std::vector<std::string> tail(sink.tokens.end() - 5, sink.tokens.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"NM1", "1.1=QC", "2.1=1", "3.1=MLLER", "4.1=ANN"}));
}

TEST(Reader, OverlongTokensAreCutAndReadingGoesOn) {
  RecordingSink sink;
  const std::string longValue(1000, 'A');
  // The 1000-byte value is cut to kTokenSize - 1 = 399 bytes. The remaining bytes are read and
  // discarded up to the '*', so "NEXT" is still numbered as element 2.
  readAll(kIsa + "NTE*" + longValue + "*NEXT~ABCDEFGHIJKLMN*1~IEA*1~", sink);
  const std::vector<std::string> tail(sink.tokens.end() - 7, sink.tokens.end());
  const std::vector<std::string> expected = {
      "NTE", "1.1=" + std::string(kTokenSize - 1, 'A'), "2.1=NEXT",
      "ABCDEFGHI", "1.1=1",  // a segment identifier keeps nine characters
      "IEA", "1.1=1"};
  EXPECT_EQ(tail, expected);
}

TEST(Reader, EndOfFileDropsTheUnfinishedToken) {
  struct Case {
    const char *name;
    std::string end;
    std::vector<std::string> last;
  };
  // A token counts only once a delimiter ends it. A value with no terminator, or a line break
  // after the last '~', is therefore dropped, and no empty identifier is delivered for it.
  const Case cases[] = {
      {"no delimiter after the last value", "IEA*1*000000001", {"IEA", "1.1=1"}},
      {"line break after the last terminator", "IEA*1*000000001~\r\n",
       {"IEA", "1.1=1", "2.1=000000001"}},
      {"terminator is the last byte", "IEA*1*000000001~", {"IEA", "1.1=1", "2.1=000000001"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    ReadResult result = readAll(kIsa + c.end, sink);
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> tail(sink.tokens.end() - c.last.size(), sink.tokens.end());
    EXPECT_EQ(tail, c.last);
  }
}

TEST(Reader, DelimiterDiscovery) {
  struct Case {
    const char *name;
    std::string input;
    int status;
    std::string delims;  // element, component and segment delimiter found
    long start;          // where the interchange begins: the stream is left there
  };
  const std::string mark = kByteOrderMark;
  // For the failing cases `delims` and `start` are not checked. The reader returns kRunRejected as
  // soon as getByte meets end of file before the separator, the sixteenth separator, ISA16 or the
  // terminator.
  const Case cases[] = {
      {"complete ISA", kIsa, 0, "*:~", 0},
      {"only ISA", "ISA", kRunRejected, "", 0},
      {"fifteen separators", "ISA*0*1*2*3*4*5*6*7*8*9*0*1*2*3*4", kRunRejected, "", 0},
      {"sixteen separators, no ISA16", "ISA*0*1*2*3*4*5*6*7*8*9*0*1*2*3*4*", kRunRejected, "", 0},
      {"ISA16 but no terminator", "ISA*0*1*2*3*4*5*6*7*8*9*0*1*2*3*4*:", kRunRejected, "", 0},
      {"shortest complete", "ISA*0*1*2*3*4*5*6*7*8*9*0*1*2*3*4*:~", 0, "*:~", 0},
      {"byte-order mark before ISA", mark + withDelimiters(kIsa, '|', '^', '\n'), 0, "|^\n", 3},
      {"byte-order mark, shortest complete", mark + "ISA+0+1+2+3+4+5+6+7+8+9+0+1+2+3+4+>~", 0, "+>~", 3},
      {"byte-order mark and only ISA", mark + "ISA", kRunRejected, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    ReadResult result = readAll(c.input, sink);
    EXPECT_EQ(result.discovery, c.status);
    EXPECT_EQ(result.log, "");
    if (c.status == 0) {
      EXPECT_EQ(std::string({result.delims.element, result.delims.component, result.delims.segment}), c.delims);
      EXPECT_EQ(result.start, c.start);
      EXPECT_EQ(sink.tokens.front(), "ISA");
    }
  }
}

// A byte-order mark before "ISA" changes nothing the sink receives, whatever
// the size of the reader's reads.
TEST(Reader, ByteOrderMarkIsNotPartOfTheInterchange) {
  const std::string text = joined("\r\n");
  // A block size of 1 ends every read at a byte boundary, 7 splits the mark and tokens unevenly,
  // and the default size reads the whole file at once.
  for (size_t blockSize : {size_t{1}, size_t{7}, kReadBlockSize}) {
    SCOPED_TRACE(blockSize);
    RecordingSink plain, marked;
    const ReadResult without = readAll(text, plain, "4010,3051", blockSize);
    const ReadResult with = readAll(kByteOrderMark + text, marked, "4010,3051", blockSize);
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(marked.tokens, plain.tokens);
    EXPECT_EQ(with.delims.element, without.delims.element);
    EXPECT_EQ(with.delims.component, without.delims.component);
    EXPECT_EQ(with.delims.segment, without.delims.segment);
  }
}

TEST(Reader, DtmCenturyLookAhead) {
  struct Case {
    const char *name;
    std::string segment;
    std::vector<std::string> tokens;  // the DTM tokens delivered
  };
  // DTM02 is followed by "**19~". The look-ahead counts two delimiters past DTM03 and DTM04,
  // collects "19" and meets the segment terminator, so "19" is put in front of "991231". DTM05
  // itself is still delivered afterwards, since nothing was consumed.
  const Case cases[] = {
      {"century in DTM05", "DTM*036*991231***19~",
       {"DTM", "1.1=036", "2.1=19991231", "3.1=", "4.1=", "5.1=19"}},
      {"century 20 after a time", "DTM*036*101231*0800**20~",
       {"DTM", "1.1=036", "2.1=20101231", "3.1=0800", "4.1=", "5.1=20"}},
      {"century 18", "DTM*036*991231***18~",
       {"DTM", "1.1=036", "2.1=18991231", "3.1=", "4.1=", "5.1=18"}},
      {"sixth element", "DTM*036*991231***19*D8~",
       {"DTM", "1.1=036", "2.1=991231", "3.1=", "4.1=", "5.1=19", "6.1=D8"}},
      {"other DTM05", "DTM*036*991231***21~",
       {"DTM", "1.1=036", "2.1=991231", "3.1=", "4.1=", "5.1=21"}},
      {"DTM02 ends the segment", "DTM*036*991231~", {"DTM", "1.1=036", "2.1=991231"}},
      {"segment ends at DTM04", "DTM*036*991231**19~",
       {"DTM", "1.1=036", "2.1=991231", "3.1=", "4.1=19"}},
      {"DTM05 with a blank is not a century", "DTM*036*991231***19 ~",
       {"DTM", "1.1=036", "2.1=991231", "3.1=", "4.1=", "5.1=19"}},
      // DTM05 is compared as text up to a zero byte; cleaning then drops it.
      {"DTM05 ends at a zero byte", "DTM*036*991231***19" + std::string(1, '\0') + "X~",
       {"DTM", "1.1=036", "2.1=19991231", "3.1=", "4.1=", "5.1=19X"}},
      {"century on a segment across lines", "DTM*036*991231***19~\r\n",
       {"DTM", "1.1=036", "2.1=19991231", "3.1=", "4.1=", "5.1=19"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    readAll(kIsa + c.segment + "SE*1*1~", sink);
    // The tokens read ahead are read again: the segment and SE follow whole.
    std::vector<std::string> expected = c.tokens;
    expected.insert(expected.end(), {"SE", "1.1=1", "2.1=1"});
    const std::vector<std::string> tail(sink.tokens.end() - expected.size(), sink.tokens.end());
    EXPECT_EQ(tail, expected);
  }
}

TEST(Reader, DtmLookAheadAtEndOfFile) {
  RecordingSink sink;
  // The look-ahead after DTM02 reaches end of file undecided, so no century is added. The unended
  // "19" is dropped, leaving the last token as the empty DTM04.
  ReadResult result = readAll(kIsa + "DTM*036*991231***19", sink);
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> tail(sink.tokens.end() - 5, sink.tokens.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"DTM", "1.1=036", "2.1=991231", "3.1=", "4.1="}));
}

// The reader reads in blocks of its own; the tokens must not show it. Block
// sizes from 1 up put every token, delimiter and DTM look-ahead across a
// block boundary somewhere; blocks smaller than a look-ahead make it read on
// from the stream and return; blocks that divide the file exactly make the
// last read come back full.
TEST(Reader, TokensDoNotDependOnTheBlockSize) {
  struct Case {
    const char *name;
    std::string body;                // after the ISA segment
    std::vector<std::string> last;   // the last tokens delivered
  };
  const std::string longTime(1000, 'T');
  const Case cases[] = {
      {"DTM look-ahead", "DTM*036*991231*0800**19~SE*1*1~",
       {"DTM", "1.1=036", "2.1=19991231", "3.1=0800", "4.1=", "5.1=19", "SE", "1.1=1", "2.1=1"}},
      {"look-ahead over a DTM03 longer than a block", "DTM*036*991231*" + longTime + "**20~SE*1*1~",
       {"DTM", "1.1=036", "2.1=20991231", "3.1=" + std::string(kTokenSize - 1, 'T'), "4.1=",
        "5.1=20", "SE", "1.1=1", "2.1=1"}},
      {"DTM05 longer than a block is no century",
       "DTM*036*991231***19" + std::string(1000, '9') + "~SE*1*1~",
       {"DTM", "1.1=036", "2.1=991231", "3.1=", "4.1=", "5.1=19" + std::string(kTokenSize - 3, '9'),
        "SE", "1.1=1", "2.1=1"}},
      // Dropped leading bytes count towards the bytes kept: the 399th raw
      // byte is the blank, which cleaning then cuts.
      {"token longer than a block, cut and cleaned",
       "NTE*\r\n" + std::string(kTokenSize - 4, 'A') + " B" + std::string(600, 'C') + "*NEXT~",
       {"NTE", "1.1=" + std::string(kTokenSize - 4, 'A'), "2.1=NEXT"}},
      {"end of file inside the look-ahead", "DTM*036*991231*0800**1",
       {"DTM", "1.1=036", "2.1=991231", "3.1=0800", "4.1="}},
      {"end of file inside a long look-ahead", "DTM*036*991231*" + longTime,
       {"DTM", "1.1=036", "2.1=991231"}},
      {"file ends with a terminator", "IEA*1*000000001~", {"IEA", "1.1=1", "2.1=000000001"}},
  };
  for (const Case &c : cases) {
    const std::string input = kIsa + c.body;
    // The block sizes one less than, equal to and one more than the file size make the last read
    // come back one short, exactly full, or short with room to spare.
    std::vector<size_t> blockSizes = {input.size() - 1, input.size(), input.size() + 1,
                                      kReadBlockSize};
    for (size_t size = 1; size <= 64; ++size) blockSizes.push_back(size);
    // Block sizes that divide the file evenly make every read come back full. End of file is then
    // seen only when a later read returns nothing.
    for (size_t parts = 2; parts <= 5; ++parts) {
      if (input.size() % parts == 0) blockSizes.push_back(input.size() / parts);
    }
    // The reading with the default block size is the reference: every other block size must
    // deliver exactly the same token list.
    RecordingSink whole;
    readAll(input, whole);
    for (size_t blockSize : blockSizes) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(blockSize));
      RecordingSink sink;
      ReadResult result = readAll(input, sink, "4010,3051", blockSize);
      EXPECT_EQ(result.status, 0);
      ASSERT_GE(sink.tokens.size(), c.last.size());
      const std::vector<std::string> tail(sink.tokens.end() - c.last.size(), sink.tokens.end());
      EXPECT_EQ(tail, c.last);
      EXPECT_EQ(sink.tokens, whole.tokens);
    }
  }
}

TEST(Reader, EnvelopeChecks) {
  const char *kGs01Text =
      "REMITEX.DAT rejected - not an REMITEX file, Functional Identifier (GS01) not = HP";
  struct Case {
    const char *name;
    std::string body;  // after the ISA segment
    const char *versionList;
    int status;
    std::string log;
  };
  const std::string gs = "GS*HP*A*B*19991231*1200*1*X*004010X091A1~";
  // GS01 is tested with startsWith, so "HPX" passes. GS08 "004010X091A1" gives the version "4010",
  // which strstr finds anywhere in the list, newlines included, but not in "40". A GS08 of five
  // characters names no version even though "401" is listed.
  const Case cases[] = {
      {"accepted", gs + "ST*835*1~SE*1*1~GE*1*1~", "4010,3051", 0, ""},
      {"GS01 HPX passes", "GS*HPX*A*B*1*1*1*X*004010X091A1~", "4010,3051", 0, ""},
      {"GS01 not HP", "GS*HC*A*B*1*1*1*X*004010X098A1~", "4010,3051", kRunRejected, kGs01Text},
      {"GS01 empty", "GS**A~", "4010,3051", kRunRejected, kGs01Text},
      {"second group not HP", gs + "ST*835*1~SE*1*1~GE*1*1~GS*HI*A~", "4010,3051", kRunRejected,
       kGs01Text},
      {"3051 listed", "GS*HP*A*B*1*1*1*X*003051~", "4010,3051", 0, ""},
      {"version anywhere in the list", gs, "5010\n4010\n", 0, ""},
      {"version not listed", gs, "5010", kRunVersion, ""},
      {"only part of the version listed", gs, "40", kRunVersion, ""},
      {"GS08 of five characters", "GS*HP*A*B*1*1*1*X*00401~", "4010,3051,401", kRunVersion, ""},
      {"GS08 empty", "GS*HP*A*B*1*1*1*X*~", "4010,3051", kRunVersion, ""},
      {"second group of another version", gs + "GE*1*1~GS*HP*A*B*1*1*1*X*005010X221A1~",
       "4010,3051", kRunVersion, ""},
      {"ST01 8350", gs + "ST*8350*1~", "4010,3051", kRunRejected, ""},
      {"ST01 83", gs + "ST*83*1~", "4010,3051", kRunRejected, ""},
      {"second set not 835", gs + "ST*835*1~SE*1*1~ST*837*2~", "4010,3051", kRunRejected, ""},
      {"STX begins with ST", gs + "STX*1~", "4010,3051", kRunRejected, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    ReadResult result = readAll(kIsa + c.body, sink, c.versionList);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.log, c.log);
    // The rejected GS01, GS08 or ST01 never reaches the sink.
    if (c.status != 0) {
      const std::string &last = sink.tokens.back();
      EXPECT_TRUE(last.rfind("1.1=", 0) != 0 && last.rfind("8.1=", 0) != 0) << last;
    }
  }
}

// Counts the calls on the stream; the one numbered failAt fails.
struct CallCount {
  long calls = 0;
  long failAt = 0;
};
// countAndFail takes no arguments, so the counter it advances lives in this global, and each
// reading resets it.
CallCount callCount;
// Calls are numbered from 1, so a failAt of 0 never matches and the counting run fails nothing.
bool countAndFail() { return ++callCount.calls == callCount.failAt; }

// A read or a repositioning that fails, wherever it comes (delimiter
// discovery, a block read, a read behind a partial block, a DTM look-ahead
// inside the buffer or past it, the read that would find the end), ends the
// reading as a failed load with the error: never as the end of the input,
// whose tokens would then be loaded as if complete. Block sizes from whole
// file to a few bytes put every kind of read at some call.
TEST(Reader, AFailedReadAtAnyCallIsAFailedLoadNeverTheEnd) {
  // The input holds a line break after ISA, two DTM look-aheads and a 200-byte CLP element, so
  // small blocks hit every kind of read: block reads, reads behind a partial block, and
  // look-aheads inside and past the buffer.
  const std::string input = kIsa + "\nGS*HP*A*B*19991231*1200*1*X*004010X091A1~ST*835*1~" +
                            "DTM*036*991231*0800**19~CLP*" + std::string(200, 'C') +
                            "*1~DTM*050*991231***20~SE*1*1~GE*1*1~IEA*1*1~";
  for (const size_t blockSize : {kReadBlockSize, input.size(), size_t{64}, size_t{16}, size_t{5}}) {
    // A clean reading through the counting calls: how many there are.
    RecordingSink clean;
    long count = 0;
    {
      // First a clean reading through the same counting wrapper, to learn how many stream calls a
      // reading makes with this block size.
      callCount = CallCount{};
      testing::FaultyInput counting(countAndFail);
      const ReadResult result = readAll(input, clean, "4010,3051", blockSize);
      ASSERT_EQ(result.discovery, 0);
      ASSERT_EQ(result.status, 0);
      count = callCount.calls;
    }
    ASSERT_GT(count, 2);
    // Each stream call in turn is made the one that fails, from the first seek of discovery to the
    // read that would find the end.
    for (long n = 1; n <= count; ++n) {
      SCOPED_TRACE("blocks of " + std::to_string(blockSize) + ", call " + std::to_string(n) + " of " +
                   std::to_string(count));
      std::FILE *in = fileWith(input);
      RecordingSink sink;
      int discovery = -1, status = -1, error = 0;
      {
        callCount = CallCount{0, n};
        testing::FaultyInput failing(countAndFail);
        // The log is null because checkEnvelope writes the GS01 text only when a log is given, and
        // this input passes the envelope checks.
        InterchangeReader reader(in, "4010,3051", nullptr, sink, blockSize);
        reader.clearSegmentIds();
        discovery = reader.discoverDelimiters();
        if (discovery == 0) status = reader.readTokens();
        error = reader.readError();
        // The failure must have taken effect: the call numbered n was reached during this reading.
        ASSERT_TRUE(testing::FaultyInput::failed());
      }
      std::fclose(in);
      // Wherever the failure falls, the result is a failed load: from discovery, or from
      // readTokens after a successful discovery. It is never 0, which would pass off a truncated
      // token list as complete.
      EXPECT_TRUE(discovery == kRunLoadFailed || (discovery == 0 && status == kRunLoadFailed))
          << "discovery " << discovery << ", reading " << status;
      // EIO is the value readFailed records when the failing call left errno at zero.
      EXPECT_EQ(error, EIO);
      // A failure can only cut the token stream short: the sink never gets more tokens than in the
      // clean reading.
      EXPECT_LE(sink.tokens.size(), clean.tokens.size());
    }
  }
}

}  // namespace
}  // namespace remitex
