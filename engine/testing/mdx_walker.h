// Test support: reads the trees of an .MDX file from its bytes alone,
// independently of the engine, and checks what every writer must keep: each
// block used once (tag headers, nodes, free chain), counts a block can hold,
// every branch key the highest key of its child's subtree, no empty node but
// an empty root leaf.
#pragma once

#ifdef TK_BUILDING_ENGINE
#error "test support: for test programs only"
#endif

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/little_endian.h"
#include "testing/mdx_image.h"

namespace tablekit::testing {

// One tag as read from its header block and its tree. Each pair in entries is a leaf key with the
// 4-byte value stored before it in the leaf.
struct WalkedTag {
  std::string name;
  long headerPage = 0;
  long root = 0;
  int keyLen = 0;
  unsigned char version = 0;
  unsigned char filterHit = 0;
  std::vector<std::pair<std::string, long>> entries;  // in tag order
  std::vector<long> leaves, branches;                  // node pages, leaves in tag order
};

// problem holds only the first failure found, and the walk stops adding tags or free blocks once
// it is set.
struct WalkedFile {
  std::vector<WalkedTag> tags;
  std::vector<long> freeBlocks;
  std::string problem;  // empty when the file is sound
};

class MdxWalker {
 public:
  // The walker keeps a reference to bytes, so the string must outlive it; walkMdx below keeps both
  // within one expression.
  explicit MdxWalker(const std::string &bytes) : bytes_(bytes) {}

  WalkedFile walk() {
    WalkedFile out;
    if (bytes_.size() < 2048) return fail(out, "shorter than header and tag table");
    // pages_ is the block size counted in 512-byte pages. A block size of 1024 gives pages_ 2, so
    // valid block numbers are 4, 6, 8 and so on.
    blockSize_ = getU16(bytes_, 22);
    pages_ = blockSize_ / 512;
    nextFree_ = getI32(bytes_, 32);
    const unsigned tagCount = getU16(bytes_, 28);
    for (unsigned k = 0; k < tagCount && out.problem.empty(); ++k) {
      // Tag table entries are 32 bytes long, and the first one starts one entry past offset 512,
      // at 544.
      const std::size_t slot = 512 + 32 * (k + 1);
      WalkedTag tag;
      tag.headerPage = getI32(bytes_, slot);
      // c_str cuts the 11-byte name field at its first NUL.
      tag.name = std::string(bytes_.data() + slot + 4, 11).c_str();
      if (!claim(tag.headerPage, out)) return out;
      const std::size_t h = static_cast<std::size_t>(tag.headerPage) * 512;
      tag.root = getI32(bytes_, h);
      tag.keyLen = static_cast<int>(getU16(bytes_, h + 12));
      tag.version = static_cast<unsigned char>(bytes_[h + 20]);
      tag.filterHit = static_cast<unsigned char>(bytes_[h + 246]);
      // keysMax_ and groupLen_ are per-tag state that visit, keyAt and pointerAt read, so they
      // must be set before each tag's tree is walked.
      keysMax_ = static_cast<int>(getU16(bytes_, h + 14));
      groupLen_ = static_cast<int>(getU16(bytes_, h + 18));
      std::string highest;
      visit(tag, tag.root, true, 0, highest, out);
      out.tags.push_back(tag);
    }
    // The free chain starts at offset 36 and links through the second 4-byte word of each free
    // block. A chain that loops back stops at claim, which reports the repeated page as used
    // twice.
    for (long page = getI32(bytes_, 36); page != 0 && out.problem.empty(); page = getI32(bytes_, page * 512 + 4)) {
      if (!claim(page, out)) return out;
      out.freeBlocks.push_back(page);
    }
    // Every block start below nextFree_ must have been claimed by a tag header, a node or the free
    // chain. With pages_ 2 and nextFree_ 10, blocks 4, 6 and 8 are checked.
    for (long page = 4; page < nextFree_ && out.problem.empty(); page += static_cast<long>(pages_))
      if (used_.count(page) == 0) fail(out, "block " + std::to_string(page) + " is neither used nor free");
    return out;
  }

 private:
  const std::string &bytes_;
  unsigned blockSize_ = 0, pages_ = 1;
  long nextFree_ = 0;
  int keysMax_ = 0, groupLen_ = 0;
  // The set is shared by all tags and the free chain, so a block found in two trees, or in a tree
  // and the chain, is caught.
  std::set<long> used_;

  // Keeps the first problem only, and returns out so a caller can return it in one step.
  static WalkedFile &fail(WalkedFile &out, const std::string &problem) {
    if (out.problem.empty()) out.problem = problem;
    return out;
  }

  // A block number is valid when it is at least 4, lies on a block boundary counted from 4, is
  // below nextFree_ and fits wholly inside the bytes.
  bool claim(long page, WalkedFile &out) {
    if (page < 4 || (page - 4) % static_cast<long>(pages_) != 0 || page >= nextFree_ ||
        static_cast<std::size_t>(page + static_cast<long>(pages_)) * 512 > bytes_.size()) {
      fail(out, "block " + std::to_string(page) + " outside the file's blocks");
      return false;
    }
    if (!used_.insert(page).second) {
      fail(out, "block " + std::to_string(page) + " used twice");
      return false;
    }
    return true;
  }

  // Entries start 8 bytes into a node. Each group of groupLen_ bytes is a 4-byte pointer followed
  // by the key.
  std::string keyAt(std::size_t node, int i, int keyLen) const {
    return bytes_.substr(node + 8 + static_cast<std::size_t>(i * groupLen_) + 4, static_cast<std::size_t>(keyLen));
  }
  long pointerAt(std::size_t node, int i) const { return getI32(bytes_, node + 8 + static_cast<std::size_t>(i * groupLen_)); }

  void visit(WalkedTag &tag, long page, bool isRoot, int depth, std::string &highest, WalkedFile &out) {
    if (!out.problem.empty()) return;
    if (depth > 40) {
      fail(out, tag.name + ": tree deeper than any file holds");
      return;
    }
    if (!claim(page, out)) return;
    const std::size_t node = static_cast<std::size_t>(page) * 512;
    const int n = static_cast<int>(getU16(bytes_, node));
    if (n > keysMax_) {
      fail(out, tag.name + ": node " + std::to_string(page) + " holds more keys than a block");
      return;
    }
    // The pointer after the last key is non-zero only in a branch, whose n keys have n + 1
    // children.
    const bool branch = pointerAt(node, n) != 0;
    (branch ? tag.branches : tag.leaves).push_back(page);
    if (!branch) {
      if (n == 0 && !isRoot) fail(out, tag.name + ": empty leaf " + std::to_string(page) + " below the root");
      for (int i = 0; i < n; ++i) tag.entries.push_back({keyAt(node, i, tag.keyLen), pointerAt(node, i)});
      if (n > 0) highest = keyAt(node, n - 1, tag.keyLen);
      return;
    }
    // Child i must end with key i. The last child has no key, so its highest key becomes this
    // branch's highest. With keys B and D, children 0 and 1 must end with B and D, and child 2's
    // highest goes up to the parent.
    for (int i = 0; i <= n && out.problem.empty(); ++i) {
      std::string childHighest;
      visit(tag, pointerAt(node, i), false, depth + 1, childHighest, out);
      if (i < n && childHighest != keyAt(node, i, tag.keyLen))
        fail(out, tag.name + ": branch " + std::to_string(page) + " key " + std::to_string(i) +
                      " is not the highest key of its child");
      if (i == n) highest = childHighest;
    }
  }
};

inline WalkedFile walkMdx(const std::string &bytes) { return MdxWalker(bytes).walk(); }

// A walked tag as tests/xbase_index_dump.pl prints one: "TAG NAME", then
// per entry the key bytes in hex and the record number.
inline std::string entryLines(const WalkedTag &tag) {
  std::string out = "TAG " + tag.name + "\n";
  static const char hex[] = "0123456789abcdef";
  // Each key byte becomes two lowercase hex digits, so the key "A " prints as 4120 before the
  // record number.
  for (const auto &[key, recNo] : tag.entries) {
    for (unsigned char c : key) {
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    out += " " + std::to_string(recNo) + "\n";
  }
  return out;
}

}  // namespace tablekit::testing
