// Reading an index file's tag definitions from its bytes (layout at the top
// of index_file.h). Every value is checked before it is used.
#include "index_file.h"

#include <fstream>
#include <iterator>

namespace tktool {
namespace {

constexpr unsigned long kPage = 512;
constexpr unsigned kPagesPerBlock = 20;
constexpr unsigned kBlockSize = 22;
constexpr unsigned kProduction = 24;
constexpr unsigned kTagCount = 28;
constexpr unsigned kNextFreePage = 32;
constexpr unsigned long kTagTable = 512;
constexpr unsigned kSlotSize = 32;
constexpr unsigned kSlotName = 4;
constexpr unsigned kSlotNameSize = 11;
constexpr unsigned kMaxTags = 47;
constexpr unsigned kMaxPagesPerBlock = 63;
constexpr unsigned long kFirstBlockPage = 4;  // pages 0-3: header and tag table
constexpr unsigned kFlags = 8;
constexpr unsigned char kFlagUnique = 0x40;
constexpr unsigned char kFlagDescending = 0x08;
constexpr unsigned kExpression = 24;
constexpr unsigned kSourceSize = 221;
constexpr unsigned kHasFilter = 245;
constexpr unsigned kFilter = 762;

unsigned readU16(const unsigned char *p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }
unsigned long readU32(const unsigned char *p) {
  return p[0] | static_cast<unsigned long>(p[1]) << 8 | static_cast<unsigned long>(p[2]) << 16 |
         static_cast<unsigned long>(p[3]) << 24;
}

// A NUL-padded text of at most size bytes, trailing blanks dropped. False
// when it holds a control character before its end.
bool paddedText(const unsigned char *p, unsigned size, std::string *out) {
  std::string text;
  for (unsigned i = 0; i < size && p[i] != '\0'; ++i) {
    if (p[i] < 0x20 || p[i] == 0x7F) return false;
    text += static_cast<char>(p[i]);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  *out = text;
  return true;
}

// Tag k (1 ... N) from its slot and its header block.
std::string readTag(const std::vector<unsigned char> &bytes, unsigned k, unsigned blockSize, IndexTagDefinition *tag) {
  const std::string which = "tag " + std::to_string(k);
  const unsigned char *slot = bytes.data() + kTagTable + k * kSlotSize;
  if (!paddedText(slot + kSlotName, kSlotNameSize, &tag->name) || tag->name.empty()) {
    return which + ": its name in the tag table is no name";
  }
  const std::string named = which + " (" + tag->name + ")";
  const unsigned long page = readU32(slot);
  if (page < kFirstBlockPage || page * kPage + blockSize > bytes.size()) {
    return named + ": its header block at page " + std::to_string(page) + " is not in the file";
  }
  const unsigned char *block = bytes.data() + page * kPage;
  tag->unique = (block[kFlags] & kFlagUnique) != 0;
  tag->descending = (block[kFlags] & kFlagDescending) != 0;
  if (!paddedText(block + kExpression, kSourceSize, &tag->expression) || tag->expression.empty()) {
    return named + ": its key expression is no text";
  }
  if (block[kHasFilter] != 1) return std::string();
  if (blockSize < kFilter + kSourceSize)
    return named + ": a filter in a block of " + std::to_string(blockSize) + " bytes";
  if (!paddedText(block + kFilter, kSourceSize, &tag->filter)) return named + ": its filter is no text";
  return std::string();
}

}  // namespace

std::vector<TAG4INFO> IndexFileDefinition::rows(short unique) const {
  std::vector<TAG4INFO> rows;
  for (const IndexTagDefinition &tag : tags) {
    rows.push_back(TAG4INFO{
        const_cast<char *>(tag.name.c_str()), tag.expression.c_str(), tag.filter.empty() ? nullptr : tag.filter.c_str(),
        static_cast<short>(tag.unique ? unique : 0), static_cast<unsigned short>(tag.descending ? r4descending : 0)});
  }
  rows.push_back(TAG4INFO{nullptr, nullptr, nullptr, 0, 0});
  return rows;
}

std::string readIndexDefinition(const std::string &path, IndexFileDefinition *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "the file cannot be read";
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "the file cannot be read";
  if (bytes.size() < kFirstBlockPage * kPage) {
    return "the file has " + std::to_string(bytes.size()) + " bytes, fewer than its header and tag table";
  }
  const unsigned pages = readU16(bytes.data() + kPagesPerBlock);
  out->blockSize = readU16(bytes.data() + kBlockSize);
  if (pages < 1 || pages > kMaxPagesPerBlock || out->blockSize != pages * kPage) {
    return "its block size (" + std::to_string(out->blockSize) + " bytes, " + std::to_string(pages) +
           " pages) is not valid";
  }
  out->production = bytes[kProduction] == 1;
  out->unfinished = readU32(bytes.data() + kNextFreePage) == 0;
  const unsigned count = readU16(bytes.data() + kTagCount);
  if (count < 1 || count > kMaxTags) return "its tag count " + std::to_string(count) + " is not 1 to 47";
  out->tags.assign(count, IndexTagDefinition{});
  for (unsigned k = 1; k <= count; ++k) {
    if (std::string fault = readTag(bytes, k, out->blockSize, &out->tags[k - 1]); !fault.empty()) return fault;
  }
  return std::string();
}

std::string indexOpenFault(const std::string &path, const std::string &engineText) {
  IndexFileDefinition definition;
  readIndexDefinition(path, &definition);
  return definition.unfinished ? "a rebuild of it did not finish (error -310)" : engineText;
}

}  // namespace tktool
