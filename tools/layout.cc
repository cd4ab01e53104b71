// Layout files: parsing and checking (the format is at the top of layout.h).
// Every fault of a file is collected, so one run shows them all.
#include "layout.h"

#include <cctype>
#include <sstream>

namespace tktool {
namespace {

// Table names may begin with a digit or '_', since section() calls isName with letterFirst false.
constexpr size_t kMaxTableName = 8;
constexpr size_t kMaxFieldName = 10;
// Compared with layoutRecordWidth, which counts the deletion flag byte as well as every field
// length.
constexpr unsigned long kMaxRecordWidth = 65534;  // the width is a 16-bit value below 65535
constexpr size_t kMaxFields = 2046;
constexpr size_t kMaxTagName = 10;
constexpr size_t kMaxTags = 47;        // the tag table of an index file has 47 slots
// Counted after quotes are removed and doubled quotes collapsed, so the word as written on the
// line may be longer.
constexpr size_t kMaxSourceLen = 220;  // what a tag header holds of an expression
// Compared with the upper-cased first word, so TAG, tag and Tag all start a tag line.
constexpr char kTagWord[] = "TAG";
constexpr int kUniqueContinue = 25;  // UNIQUE alone: a duplicate key is left out
constexpr char kTagShape[] = "TAG NAME EXPRESSION [FILTER EXPRESSION] [UNIQUE[=20|25|-340]] [DESCENDING]";

bool isNameChar(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

// Example: '1A' passes as a table name (letterFirst false) but fails as a field or tag name.
bool isName(const std::string &text, size_t maxLen, bool letterFirst) {
  if (text.empty() || text.size() > maxLen) return false;
  if (letterFirst && !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char ch : text) {
    if (!isNameChar(ch)) return false;
  }
  return true;
}

std::string upper(std::string text) {
  for (char &ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// Strips spaces, tabs and CR from both ends, so CR LF lines read like LF lines; an all-blank text
// gives an empty string.
std::string trim(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A decimal number of at most five digits; false for anything else.
bool parseCount(const std::string &text, unsigned *value) {
  // Five digits keep result below 100000, so it cannot overflow; a sign or blank makes the word
  // not a number, and *value is left untouched on failure.
  if (text.empty() || text.size() > 5) return false;
  unsigned result = 0;
  for (char ch : text) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
    result = result * 10 + static_cast<unsigned>(ch - '0');
  }
  *value = result;
  return true;
}

struct TypeRule {
  char type;
  unsigned minLen, maxLen;  // allowed lengths
  unsigned fixedLen;        // the length when omitted; 0: a length is required
  bool hasDecimals;
};

// Example: D has minLen and maxLen 8 and fixedLen 8, so 'X D' gets length 8 and 'X D 6' is
// refused; C has fixedLen 0, so 'X C' is refused for lacking a length.
constexpr TypeRule kTypeRules[] = {
    {'C', 1, 254, 0, false}, {'N', 1, 20, 0, true}, {'F', 1, 20, 0, true},
    {'D', 8, 8, 8, false},   {'L', 1, 1, 1, false}, {'M', 10, 10, 10, false},
};

const TypeRule *ruleOf(char type) {
  for (const TypeRule &rule : kTypeRules) {
    if (rule.type == type) return &rule;
  }
  return nullptr;
}

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }
bool isQuote(char ch) { return ch == '"' || ch == '\''; }

// The first blank-separated word of a line.
std::string firstWord(const std::string &raw) {
  // '#' is no separator here, so 'TAG#x' is one word and its line is not taken as a tag line.
  size_t begin = 0;
  while (begin < raw.size() && isBlank(raw[begin])) ++begin;
  size_t end = begin;
  while (end < raw.size() && !isBlank(raw[end])) ++end;
  return raw.substr(begin, end - begin);
}

// A tag line cut into words up to its comment. A word that begins with a
// quote runs to the closing quote (a doubled quote stands for one) and
// loses its quotes; a bare word ends at a blank or at '#'.
struct TagWords {
  std::vector<std::string> words;
  std::string text;   // the line without its comment, trimmed
  std::string fault;  // empty, or why the line cannot be cut
};

// One quoted word from raw[*pos] (the opening quote) on.
bool quotedWord(const std::string &raw, size_t *pos, std::string *word) {
  // Remembers which quote opened the word; the other kind of quote inside it is kept as an
  // ordinary character.
  const char quote = raw[(*pos)++];
  while (*pos < raw.size()) {
    const char ch = raw[(*pos)++];
    if (ch != quote) {
      *word += ch;
    } else if (*pos < raw.size() && raw[*pos] == quote) {
      *word += quote;
      // A doubled quote puts one copy into the word and consumes both: "a""b" gives a"b.
      ++*pos;
    } else {
      return true;
    }
  }
  return false;
}

// Stops at the first fault, so words then holds only the words before it.
TagWords splitTagLine(const std::string &raw) {
  TagWords out;
  size_t pos = 0;
  for (;;) {
    while (pos < raw.size() && isBlank(raw[pos])) ++pos;
    // '#' starts the comment only where a word would begin or right after a bare word; inside
    // quotes it belongs to the word.
    if (pos >= raw.size() || raw[pos] == '#') break;
    std::string word;
    if (isQuote(raw[pos])) {
      if (!quotedWord(raw, &pos, &word)) {
        out.fault = "a quote is not closed";
        break;
      }
      // Without this check, "A"B would read as two words.
      if (pos < raw.size() && !isBlank(raw[pos]) && raw[pos] != '#') {
        out.fault = "a closing quote must end its word";
        break;
      }
    } else {
      for (; pos < raw.size() && !isBlank(raw[pos]) && raw[pos] != '#'; ++pos) word += raw[pos];
      if (word.find_first_of("\"'") != std::string::npos) {
        out.fault = "a quote inside '" + word + "': quote the whole expression";
        break;
      }
    }
    out.words.push_back(word);
  }
  // pos is where cutting stopped: the comment's '#', the line's end or the faulty spot. Example:
  // 'TAG C 5  # once a field' gives 'TAG C 5'.
  out.text = trim(raw.substr(0, pos));
  return out;
}

// TAG C 5 and the like: a field line for a field named TAG.
bool looksLikeField(const std::vector<std::string> &words) {
  // Two to four words, the second a single known type letter in any case and the rest numbers:
  // 'TAG C 5' matches, 'TAG C A' does not.
  if (words.size() < 2 || words.size() > 4 || words[1].size() != 1) return false;
  if (ruleOf(static_cast<char>(std::toupper(static_cast<unsigned char>(words[1][0])))) == nullptr) return false;
  unsigned number = 0;
  for (size_t i = 2; i < words.size(); ++i) {
    if (!parseCount(words[i], &number)) return false;
  }
  return true;
}

// Takes the file through line(), one call per line in order, then finish() once; it appends to the
// caller's layout and error list as it goes and tracks which table the next field or tag line
// belongs to.
class Parser {
 public:
  Parser(const std::string &source, Layout &layout, std::vector<std::string> &errors)
      : source_(source), layout_(layout), errors_(errors) {}

  void line(int number, const std::string &raw) {
    line_ = number;
    // The TAG test runs on the raw line, because a tag line may hold '#' inside quotes and must
    // not be cut at its first '#' as other lines are.
    if (upper(firstWord(raw)) == kTagWord) return tagLine(raw);
    const std::string text = trim(raw.substr(0, raw.find('#')));
    if (text.empty()) return;
    if (text[0] == '[') {
      section(text);
    } else {
      field(text);
    }
  }

  // Limits are checked only here, once each table's fields and tags are complete; a table with any
  // faulty line is skipped.
  void finish() {
    for (size_t i = 0; i < layout_.tables.size(); ++i) {
      if (!faulty_[i]) tableLimits(layout_.tables[i]);
    }
    // Added only when nothing else was reported, so a file whose headers are all faulty shows just
    // those faults.
    if (layout_.tables.empty() && errors_.empty()) {
      errors_.push_back(source_ + ": no table: a layout needs at least one [NAME] section");
    }
  }

 private:
  // A fault on the current line; it also spares its table the follow-on
  // fault of having no fields.
  void fail(const std::string &message) {
    if (current_ != kNone) faulty_[current_] = true;
    failAt(line_, message);
  }
  void failAt(int line, const std::string &message) {
    errors_.push_back(source_ + ":" + std::to_string(line) + ": " + message);
  }

  void section(const std::string &text) {
    // Reset first, so field lines below a faulty header are dropped instead of landing in the
    // previous table.
    current_ = kNone;
    if (text.back() != ']') return fail("a table header must look like [NAME]");
    // Example: '[ T ]' gives 'T'; '[]' gives an empty name, which isName refuses.
    const std::string name = trim(text.substr(1, text.size() - 2));
    if (!isName(name, kMaxTableName, false)) {
      return fail("table name '" + name + "' must be 1 to 8 letters, digits or '_'");
    }
    for (const LayoutTable &table : layout_.tables) {
      // Duplicates are found regardless of case though names are stored as written, so '[t]' after
      // '[T]' is refused.
      if (upper(table.name) == upper(name)) {
        return fail("table " + name + " appears twice (first at line " + std::to_string(table.line) + ")");
      }
    }
    layout_.tables.push_back(LayoutTable{name, line_, {}, {}});
    faulty_.push_back(false);
    current_ = layout_.tables.size() - 1;
  }

  void field(const std::string &text) {
    std::istringstream words(text);
    std::vector<std::string> parts;
    for (std::string word; words >> word;) parts.push_back(word);
    if (parts.size() < 2 || parts.size() > 4) {
      return fail("expected NAME TYPE [LENGTH [DECIMALS]], found '" + text + "'");
    }
    // Checked before current_, which is also kNone while no table exists yet, so this case is
    // still reported.
    if (layout_.tables.empty()) return fail("field line before the first [NAME] table header");
    if (current_ == kNone) return;  // under a faulty header, already reported
    LayoutTable &table = layout_.tables[current_];

    LayoutField field;
    // Stored upper-cased, so 'a' after 'A' counts as a duplicate.
    field.name = upper(parts[0]);
    if (!isName(field.name, kMaxFieldName, true)) {
      return fail("field name '" + parts[0] + "' must be 1 to 10 letters, digits or '_', beginning with a letter");
    }
    for (const LayoutField &other : table.fields) {
      if (other.name == field.name) return fail("field " + field.name + " appears twice in table " + table.name);
    }
    // Only a one-character word can name a type; 'CH' gives nullptr and the unknown-type fault.
    const TypeRule *rule = parts[1].size() == 1
                               ? ruleOf(static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0]))))
                               : nullptr;
    if (rule == nullptr)
      return fail("field " + field.name + ": unknown type '" + parts[1] + "' (use C, N, F, D, L or M)");
    field.type = rule->type;
    // lengths() fills len and dec and reports its own fault; only a field that passes is added.
    if (!lengths(parts, *rule, field)) return;
    table.fields.push_back(field);
  }

  // Length and decimals of a field line against its type's rule.
  bool lengths(const std::vector<std::string> &parts, const TypeRule &rule, LayoutField &field) {
    const std::string what = "field " + field.name + " (" + std::string(1, rule.type) + ")";
    if (parts.size() < 3) {
      // fail() returns void, so the comma operator gives the caller false.
      if (rule.fixedLen == 0) return fail(what + " needs a length"), false;
      field.len = rule.fixedLen;
    } else if (!parseCount(parts[2], &field.len)) {
      return fail(what + ": length '" + parts[2] + "' is not a number"), false;
    } else if (field.len < rule.minLen || field.len > rule.maxLen) {
      if (rule.minLen == rule.maxLen) return fail(what + ": length must be " + std::to_string(rule.minLen)), false;
      return fail(what + ": length must be " + std::to_string(rule.minLen) + " to " + std::to_string(rule.maxLen)),
             false;
    }
    if (parts.size() < 4) return true;
    if (!parseCount(parts[3], &field.dec)) return fail(what + ": decimals '" + parts[3] + "' is not a number"), false;
    if (!rule.hasDecimals && field.dec != 0) return fail(what + ": this type takes no decimals"), false;
    // Decimals need two more positions than their count: 'A N 4 3' fails since 3 + 2 = 5 > 4,
    // while 'A N 5 3' passes.
    if (field.dec > 0 && field.dec + 2 > field.len) {
      return fail(what + ": " + std::to_string(field.dec) + " decimals need a length of at least " +
                  std::to_string(field.dec + 2)),
             false;
    }
    return true;
  }

  // TAG NAME EXPRESSION [options]; see layout.h.
  void tagLine(const std::string &raw) {
    const TagWords line = splitTagLine(raw);
    const std::vector<std::string> &words = line.words;
    if (layout_.tables.empty()) return fail("tag line before the first [NAME] table header");
    // Checked before the split fault and the word count, so 'TAG C 5' gets the message about the
    // reserved word rather than a shape fault.
    if (looksLikeField(words)) {
      return fail("a field cannot be named TAG: a line beginning with TAG names a tag, found '" + line.text + "'");
    }
    // Formed from the upper-cased second word before that word is checked as a name.
    const std::string what = words.size() >= 2 ? "tag " + upper(words[1]) + ": " : std::string();
    if (!line.fault.empty()) return fail(what + line.fault);
    if (words.size() < 3) return fail(std::string("expected ") + kTagShape + ", found '" + line.text + "'");
    // Under a faulty header a tag line is still checked for its shape above, but is not stored.
    if (current_ == kNone) return;  // under a faulty header, already reported
    LayoutTable &table = layout_.tables[current_];

    LayoutTag tag;
    tag.name = upper(words[1]);
    tag.line = line_;
    if (!isName(tag.name, kMaxTagName, true)) {
      return fail("tag name '" + words[1] + "' must be 1 to 10 letters, digits or '_', beginning with a letter");
    }
    for (const LayoutTag &other : table.tags) {
      if (other.name == tag.name) return fail("tag " + tag.name + " appears twice in table " + table.name);
    }
    if (!source(what + "the expression", words[2], &tag.expression)) return;
    if (!tagOptions(what, words, tag)) return;
    table.tags.push_back(tag);
  }

  // An expression's text: not empty, and short enough for a tag header.
  bool source(const std::string &what, const std::string &word, std::string *out) {
    if (trim(word).empty()) return fail(what + " is empty"), false;
    if (word.size() > kMaxSourceLen) {
      return fail(what + " has " + std::to_string(word.size()) + " characters; at most " +
                  std::to_string(kMaxSourceLen) + " fit"),
             false;
    }
    *out = word;
    return true;
  }

  // The options after a tag's expression, in any order, once each.
  bool tagOptions(const std::string &what, const std::vector<std::string> &words, LayoutTag &tag) {
    bool filter = false, unique = false, descending = false;
    for (size_t i = 3; i < words.size(); ++i) {
      const std::string option = upper(words[i]);
      // The part before '=', or the whole word when it has none: 'UNIQUE=20' gives 'UNIQUE'.
      const std::string name = option.substr(0, option.find('='));
      // Any other name binds to descending, but it is refused on the next line before the flag is
      // touched.
      bool &seen = name == "FILTER" ? filter : name == "UNIQUE" ? unique : descending;
      // DESCENDING must match whole, so 'DESCENDING=1' is unknown; FILTER and UNIQUE pass on their
      // name and are checked further below.
      if (name != "FILTER" && name != "UNIQUE" && option != "DESCENDING") {
        return fail(what + "unknown option '" + words[i] +
                    "' (use FILTER EXPRESSION, UNIQUE, UNIQUE=20|25|-340 or DESCENDING)"),
               false;
      }
      if (seen) return fail(what + name + " is given twice"), false;
      seen = true;
      if (name == "DESCENDING") {
        tag.descending = true;
      } else if (name == "FILTER") {
        // Both 'FILTER=x' and a FILTER ending the line get this fault; otherwise the next word is
        // consumed as the filter.
        if (option != name || i + 1 >= words.size()) return fail(what + "FILTER needs an expression after it"), false;
        if (!source(what + "the filter", words[++i], &tag.filter)) return false;
      } else if (option == "UNIQUE") {
        tag.unique = kUniqueContinue;
      } else {
        const std::string value = option.substr(name.size() + 1);
        if (value != "20" && value != "25" && value != "-340") {
          return fail(what + "UNIQUE=" + value + ": the setting must be 20, 25 or -340"), false;
        }
        // Only one of the three accepted strings reaches stoi, so it cannot throw here.
        tag.unique = std::stoi(value);
      }
    }
    return true;
  }

  // At most one limit fault per table, at its header line, in this order: no fields, too many
  // tags, too many fields, record width.
  void tableLimits(const LayoutTable &table) {
    if (table.fields.empty()) return failAt(table.line, "table " + table.name + " has no fields");
    if (table.tags.size() > kMaxTags) {
      return failAt(table.line, "table " + table.name + " has more than " + std::to_string(kMaxTags) + " tags");
    }
    if (table.fields.size() > kMaxFields) {
      return failAt(table.line, "table " + table.name + " has more than " + std::to_string(kMaxFields) + " fields");
    }
    // Example: 300 fields of C 254 give 1 + 300 × 254 = 76201, above 65534.
    const unsigned long width = layoutRecordWidth(table);
    if (width > kMaxRecordWidth) {
      failAt(table.line, "table " + table.name + ": record width " + std::to_string(width) + " exceeds " +
                             std::to_string(kMaxRecordWidth));
    }
  }

  const std::string &source_;
  Layout &layout_;
  std::vector<std::string> &errors_;
  static constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<bool> faulty_;  // per table: one of its field lines is faulty
  size_t current_ = kNone;    // index of the table that field lines go to; kNone under a faulty header
  int line_ = 0;
};

}  // namespace

// Both outputs are cleared first, so reused ones start empty; lines are numbered from 1.
bool parseLayout(std::istream &in, const std::string &source, Layout *layout, std::vector<std::string> *errors) {
  layout->tables.clear();
  errors->clear();
  Parser parser(source, *layout, *errors);
  int number = 0;
  for (std::string raw; std::getline(in, raw);) parser.line(++number, raw);
  parser.finish();
  return errors->empty();
}

unsigned long layoutRecordWidth(const LayoutTable &table) {
  // Starts at 1 for the deletion flag; fields of 12, 1, 10 and 30 give 54.
  unsigned long width = 1;
  for (const LayoutField &field : table.fields) width += field.len;
  return width;
}

}  // namespace tktool
