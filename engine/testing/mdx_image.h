// Test support: .MDX images written byte by byte from a description (block
// size, tags with their key type, length, flags, expression, filter and
// their entries), independently of the engine's own format code, and the
// key bytes of numbers and dates.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "expr/expr_internal.h"
#include "testing/little_endian.h"

namespace tablekit::testing {

struct TagImage {
  std::string name;
  char keyType = 'C';
  int keyLen = 0;
  std::string expression;
  std::string filter;  // empty: none
  bool unique = false;
  bool descending = false;
  int filterHit = 0;
  // The entries of the tag, in order: key bytes and record number. They fill
  // one root leaf unless leafKeys is set: then leaves of at most leafKeys
  // entries, under branches of at most branchKeys keys (and an extra
  // pointer) each (2 or more), level by level up to one root. Each branch key is the
  // highest key of its child.
  std::vector<std::pair<std::string, long>> keys;
  int leafKeys = 0;
  int branchKeys = 0;
};

inline TagImage tagImage(const std::string &name, char keyType, int keyLen, const std::string &expression) {
  TagImage tag;
  tag.name = name;
  tag.keyType = keyType;
  tag.keyLen = keyLen;
  tag.expression = expression;
  return tag;
}

struct MdxImage {
  unsigned blockSize = 1024;
  bool production = true;
  std::string dataName = "TABLE";
  std::vector<TagImage> tags;
};

// Where the image put things, for tests that damage or inspect them.
struct MdxLayout {
  std::vector<long> tagHeaderPages;
  std::vector<long> rootPages;
  long nextFreePage = 0;
};

inline std::string numericKey(double value) {
  unsigned char key[expr::kNumericKeyLen];
  expr::numericKeyFromDouble(value, key);
  return std::string(reinterpret_cast<const char *>(key), sizeof key);
}

inline std::string doubleKey(double value) {
  std::string key(sizeof value, '\0');
  std::memcpy(&key[0], &value, sizeof value);
  return key;
}

// The node blocks of a tag from firstPage on, leaves first, each level
// after the one below it, the root last. An entry's key bytes are cut to the
// tag's key length.
inline std::string treeBytes(const TagImage &tag, unsigned blockSize, long firstPage) {
  const std::size_t groupLen = static_cast<std::size_t>((tag.keyLen + 7) & ~3);
  auto put = [&](std::string &node, std::size_t i, long pointer, const std::string &key) {
    const std::size_t at = 8 + i * groupLen;
    putI32(node, at, pointer);
    std::memcpy(&node[at + 4], key.data(), std::min(key.size(), static_cast<std::size_t>(tag.keyLen)));
  };
  std::string out;
  // (highest key, page) of each node of the level just written.
  std::vector<std::pair<std::string, long>> level;
  const std::size_t perLeaf = tag.leafKeys > 0 ? static_cast<std::size_t>(tag.leafKeys) : tag.keys.size();
  std::size_t i = 0;
  do {
    std::string node(blockSize, '\0');
    const std::size_t n = std::min(perLeaf, tag.keys.size() - i);
    putU16(node, 0, static_cast<unsigned>(n));
    for (std::size_t j = 0; j < n; ++j) put(node, j, tag.keys[i + j].second, tag.keys[i + j].first);
    level.push_back({n > 0 ? tag.keys[i + n - 1].first : std::string(), firstPage + static_cast<long>(out.size() / 512)});
    out += node;
    i += n;
  } while (i < tag.keys.size());
  // Children are shared out evenly, so that no branch is left with its extra
  // pointer alone (branchKeys of 2 or more).
  const std::size_t perBranch = tag.branchKeys > 0 ? static_cast<std::size_t>(tag.branchKeys) + 1 : level.size();
  while (level.size() > 1) {
    std::vector<std::pair<std::string, long>> above;
    const std::size_t branches = (level.size() + perBranch - 1) / perBranch;
    for (std::size_t b = 0, k = 0; b < branches; ++b) {
      std::string node(blockSize, '\0');
      const std::size_t children = level.size() / branches + (b < level.size() % branches ? 1 : 0);
      putU16(node, 0, static_cast<unsigned>(children - 1));
      for (std::size_t j = 0; j < children; ++j) put(node, j, level[k + j].second, j + 1 < children ? level[k + j].first : "");
      above.push_back({level[k + children - 1].first, firstPage + static_cast<long>(out.size() / 512)});
      out += node;
      k += children;
    }
    level = above;
  }
  return out;
}

// The bytes of an index file. Each tag gets its header block and then its
// root leaf; a filtered tag's header in blocks smaller than its filter's
// place (762 + 221 bytes) takes as many blocks as it spills over, as a
// writer that ignored the block size would leave it.
inline std::string mdxBytes(const MdxImage &image, MdxLayout *layout = nullptr) {
  const unsigned pageSize = 512;
  const unsigned pages = image.blockSize / pageSize;
  std::string bytes(4 * pageSize, '\0');
  bytes[0] = 2;
  bytes[1] = 124;
  bytes[2] = 3;
  bytes[3] = 15;
  std::memcpy(&bytes[4], image.dataName.data(), image.dataName.size());
  putU16(bytes, 20, pages);
  putU16(bytes, 22, image.blockSize);
  bytes[24] = image.production ? 1 : 0;
  bytes[25] = 48;
  putU16(bytes, 26, 32);
  putU16(bytes, 28, static_cast<unsigned>(image.tags.size()));
  bytes[529] = image.tags.empty() ? 0 : 1;
  MdxLayout where;
  long page = 4;
  for (std::size_t k = 0; k < image.tags.size(); ++k) {
    const TagImage &tag = image.tags[k];
    const int groupLen = (tag.keyLen + 7) & ~3;
    unsigned headerLen = image.blockSize;
    while (!tag.filter.empty() && headerLen < 762 + 221) headerLen += image.blockSize;
    std::string header(headerLen, '\0');
    const long headerPage = page;
    header[8] = static_cast<char>(0x10 | (tag.unique ? 0x40 : 0) | (tag.descending ? 0x08 : 0));
    header[9] = tag.keyType;
    putU16(header, 12, static_cast<unsigned>(tag.keyLen));
    putU16(header, 14, static_cast<unsigned>((image.blockSize - 12) / groupLen));
    putU16(header, 18, static_cast<unsigned>(groupLen));
    if (tag.unique) header[23] = 0x40;
    std::memcpy(&header[24], tag.expression.data(), tag.expression.size());
    if (!tag.filter.empty()) {
      header[245] = 1;
      header[246] = static_cast<char>(tag.filterHit);
      std::memcpy(&header[762], tag.filter.data(), tag.filter.size());
    }
    const long firstNodePage = page + static_cast<long>(headerLen / pageSize);
    const std::string nodes = treeBytes(tag, image.blockSize, firstNodePage);
    const long rootPage = firstNodePage + static_cast<long>(nodes.size() / pageSize) - static_cast<long>(pages);
    putI32(header, 0, rootPage);
    bytes += header;
    bytes += nodes;
    page = rootPage + static_cast<long>(pages);
    std::string &slot = bytes;
    const std::size_t s = 512 + 32 * (k + 1);
    putI32(slot, s, headerPage);
    std::memcpy(&slot[s + 4], tag.name.data(), tag.name.size());
    slot[s + 15] = 0x10;
    slot[s + 19] = 2;
    slot[s + 20] = tag.keyType;
    where.tagHeaderPages.push_back(headerPage);
    where.rootPages.push_back(rootPage);
  }
  putI32(bytes, 32, page);
  where.nextFreePage = page;
  if (layout != nullptr) *layout = where;
  return bytes;
}

}  // namespace tablekit::testing
