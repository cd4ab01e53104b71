// Reading an index file's tag definitions from its bytes (layout in
// mdx_layout.h). Every value is checked before it is used.
#include "index_file.h"

#include <fstream>
#include <iterator>

#include "mdx_layout.h"

namespace tktool {
namespace {

namespace mdx = tablekit::format::mdx;

// A NUL-padded text of at most size bytes, trailing blanks dropped. False
// when it holds a control character before its end.
bool paddedText(const unsigned char *p, unsigned size, std::string *out) {
  std::string text;
  // Reading stops at the first NUL or after size bytes. A control byte or DEL makes the text
  // invalid. For example, "AB  \0" gives "AB".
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
  // Slots are indexed from k = 1, so tag 1 sits one slot size past kTagTable, not at kTagTable
  // itself.
  const unsigned char *slot = bytes.data() + mdx::kTagTable + k * mdx::kSlotSize;
  // An empty name is refused as firmly as one with a control byte. The name is needed for every
  // later message.
  if (!paddedText(slot + mdx::kSlotName, mdx::kSlotNameSize, &tag->name) || tag->name.empty()) {
    return which + ": its name in the tag table is no name";
  }
  const std::string named = which + " (" + tag->name + ")";
  // The slot's first four bytes give the page where the tag's header block starts.
  const unsigned long page = mdx::readU32(slot);
  // The page must lie at or after the first block page, and the whole block must end within the
  // file. Only then does the code below read from it.
  if (page < mdx::kFirstBlockPage || page * mdx::kPageSize + blockSize > bytes.size()) {
    return named + ": its header block at page " + std::to_string(page) + " is not in the file";
  }
  const unsigned char *block = bytes.data() + page * mdx::kPageSize;
  tag->unique = (block[mdx::kTypeFlags] & mdx::kFlagUnique) != 0;
  tag->descending = (block[mdx::kTypeFlags] & mdx::kFlagDescending) != 0;
  // The key expression must be non-empty text. A filter, further on, may be empty.
  if (!paddedText(block + mdx::kExprSource, mdx::kSourceSize, &tag->expression) || tag->expression.empty()) {
    return named + ": its key expression is no text";
  }
  // A filter is read only when this byte is exactly 1. Otherwise the tag keeps the empty filter
  // that means none.
  if (block[mdx::kHasFilter] != 1) return std::string();
  // With a filter present, the block size must pass mdx::filterFits before the filter text is
  // read. Otherwise the tag is refused.
  if (!mdx::filterFits(blockSize))
    return named + ": a filter in a block of " + std::to_string(blockSize) + " bytes";
  if (!paddedText(block + mdx::kFilterSource, mdx::kSourceSize, &tag->filter)) return named + ": its filter is no text";
  return std::string();
}

}  // namespace

// One row per tag, in tag order. The texts point into this object's strings, so the rows stay
// usable only while this object lives and its tags are not changed.
std::vector<TAG4INFO> IndexFileDefinition::rows(short unique) const {
  std::vector<TAG4INFO> rows;
  for (const IndexTagDefinition &tag : tags) {
    // An empty filter becomes a null pointer, a non-unique tag gets 0, and a descending tag gets
    // r4descending.
    rows.push_back(TAG4INFO{
        const_cast<char *>(tag.name.c_str()), tag.expression.c_str(), tag.filter.empty() ? nullptr : tag.filter.c_str(),
        static_cast<short>(tag.unique ? unique : 0), static_cast<unsigned short>(tag.descending ? r4descending : 0)});
  }
  // This all-null row must stay last, because it is the end marker of the list.
  rows.push_back(TAG4INFO{nullptr, nullptr, nullptr, 0, 0});
  return rows;
}

std::string readIndexDefinition(const std::string &path, IndexFileDefinition *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "the file cannot be read";
  // The whole file is read into memory before any value is checked.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "the file cannot be read";
  // The file must reach at least the first block page, so every header value read below lies
  // inside it.
  if (bytes.size() < mdx::kFirstBlockPage * mdx::kPageSize) {
    return "the file has " + std::to_string(bytes.size()) + " bytes, fewer than its header and tag table";
  }
  const unsigned pages = mdx::readU16(bytes.data() + mdx::kPagesPerBlock);
  out->blockSize = mdx::readU16(bytes.data() + mdx::kBlockSize);
  // The block size must equal the page count times the page size, for example 2 pages of kPageSize
  // bytes. The page count must be from 1 to kMaxPagesPerBlock.
  if (pages < 1 || pages > mdx::kMaxPagesPerBlock || out->blockSize != pages * mdx::kPageSize) {
    return "its block size (" + std::to_string(out->blockSize) + " bytes, " + std::to_string(pages) +
           " pages) is not valid";
  }
  out->production = bytes[mdx::kProduction] == 1;
  // Both flags are set before the tag checks, so they hold even when a tag is refused later on.
  out->unfinished = mdx::readU32(bytes.data() + mdx::kNextFreePage) == 0;
  const unsigned count = mdx::readU16(bytes.data() + mdx::kTagCount);
  if (count < 1 || count > mdx::kMaxTags) return "its tag count " + std::to_string(count) + " is not 1 to 47";
  // Replaces any earlier tags with defaults, so tags after a refused one stay empty.
  out->tags.assign(count, IndexTagDefinition{});
  for (unsigned k = 1; k <= count; ++k) {
    // The first faulty tag ends the read with its message.
    if (std::string fault = readTag(bytes, k, out->blockSize, &out->tags[k - 1]); !fault.empty()) return fault;
  }
  return std::string();
}

std::string indexOpenFault(const std::string &path, const std::string &engineText) {
  IndexFileDefinition definition;
  // The result is ignored. Only the unfinished flag matters, and it stays false for a file that
  // cannot be read or fails the size or block-size checks, which then get engineText.
  readIndexDefinition(path, &definition);
  return definition.unfinished ? "a rebuild of it did not finish (error -310)" : engineText;
}

}  // namespace tktool
