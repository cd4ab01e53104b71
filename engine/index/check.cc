// Verifying the index files of a table against their own structure and
// against the records: every block used exactly once (tag header, a node of
// one tag, or the free chain), every tag holding exactly the keys its
// expression and filter give, in order, and every branch key the highest
// key of the subtree it leads to. The first problem is reported (-310 with
// a text saying what is wrong) and ends the check; nothing is changed.
//
// The walk stays inside the file whatever the damage: a free chain that
// loops or leaves the file, a block outside the file or off the block
// grid, a node met twice, counts a block cannot hold and paths deeper than
// any tree are all reported, never followed.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "index/index_internal.h"
#include "index/nodes.h"

namespace tablekit::index {
namespace {

using nodes::count;
using nodes::isBranch;
using nodes::lastNode;

TFILE4 *tagOf(void *link) { return static_cast<TFILE4 *>(link); }

int damaged(IFILE4 &file, long detail, const char *what = nullptr) {
  return report(file.codeBase, err::kIndex, detail, file.file.name, what);
}

// One flag per block slot after the header area; slot s holds the block at
// page 4 + s x P.
class BlockFlags {
 public:
  explicit BlockFlags(IFILE4 &file) : file_(file) {
    pages_ = file.header.pagesPerBlock > 0 ? file.header.pagesPerBlock : 1;
    const unsigned long length = file4lenLow(&file.file);
    const unsigned long area = mdx::kFirstBlockPage * mdx::kPageSize;
    const auto blockSize = static_cast<unsigned long>(file.header.blockSize);
    used_.assign(length > area && blockSize > 0 ? (length - area) / blockSize : 0, false);
  }

  // 0 when the block at page was free and is now flagged; -310 reported
  // when it lies off the grid or outside the file, or was flagged before.
  int mark(long page, long detail) {
    const long offset = page - static_cast<long>(mdx::kFirstBlockPage);
    if (offset < 0 || offset % pages_ != 0) return damaged(file_, detail, "a block off the block grid");
    const auto slot = static_cast<std::size_t>(offset / pages_);
    if (slot >= used_.size()) return damaged(file_, detail, "a block outside the file");
    if (used_[slot]) return damaged(file_, detail);
    used_[slot] = true;
    return 0;
  }

  bool all() const {
    for (bool used : used_)
      if (!used) return false;
    return true;
  }

 private:
  IFILE4 &file_;
  long pages_ = 1;
  std::vector<bool> used_;
};

// flag4blocks: the node below the path's end and, for a branch, every
// subtree below it.
int flagBlocks(TFILE4 &tag, BlockFlags &flags) {
  const int rc = nodes::descend(tag);
  if (rc < 0) return rc;
  if (rc == 2) return -1;
  if (rc == 1) return report(tag.codeBase, err::kIndex, loc::flag4blocks, tag.indexFile->file.name, tag.alias);
  NODE4 *node = lastNode(tag);
  int result = flags.mark(node->block, loc::detail::corrupt_index_file);
  if (result == 0 && isBranch(tag, *node)) {
    const int n = count(*node);
    for (int i = 0; i <= n && result == 0; ++i) {
      node->position = i;
      result = flagBlocks(tag, flags);
      node = lastNode(tag);
    }
  }
  (void)nodes::popNode(tag);
  return result;
}

int checkBlocks(DATA4 &data, IFILE4 &file) {
  if (int rc = dfile4lockIndex(data.dataFile, data.handleId); rc < 0) return rc;
  BlockFlags flags(file);
  const long end = file.header.nextFreePage;
  for (long page = file.header.freeChain; page != 0 && page != end && !inError(file.codeBase);) {
    if (page >= end || flags.mark(page, loc::detail::corrupted_free_block_chain_in_index_file) != 0) {
      if (!inError(file.codeBase)) damaged(file, loc::detail::corrupted_free_block_chain_in_index_file);
      return -1;
    }
    unsigned char link[4];
    if (int rc = file4readAll(&file.file, page * static_cast<long>(mdx::kPageSize) + mdx::kFreeBlockLink, link, sizeof link)) return rc;
    page = mdx::readI32(link);
  }
  unsigned char slots[mdx::kTagTableSize];
  if (int rc = file4readAll(&file.file, mdx::kTagTable, slots, sizeof slots)) return rc;
  int k = 1;
  for (void *p = l4first(&file.tags); p != nullptr; p = l4next(&file.tags, p), ++k) {
    TFILE4 &tag = *tagOf(p);
    if (flags.mark(mdx::readI32(slots + k * mdx::kSlotSize), loc::detail::corrupt_index_file) != 0) return -1;
    if (int rc = nodes::freePath(tag)) return rc;
    tag.header.root = -1;
    (void)flagBlocks(tag, flags);
    (void)nodes::freePath(tag);
    if (inError(file.codeBase)) return -1;
  }
  if (!flags.all()) return damaged(file, loc::detail::lost_block_in_index_file);
  return inError(file.codeBase);
}

// The state of a tag's content check.
struct TagCheck {
  DATA4 &data;
  TAG4 &tag;
  TFILE4 &tfile;
  long count;
  std::vector<bool> seen;  // record numbers met in the tag
  std::string previous;
  bool hasPrevious = false;

  int fail(long detail) { return report(data.context, err::kIndex, detail, tfile.alias, tfile.indexFile->file.name); }
};

int bindTag(DATA4 &data, TFILE4 &tfile) {
  if (expr4context(tfile.expr, &data) < 0) return -1;
  if (tfile.filter != nullptr && expr4context(tfile.filter, &data) < 0) return -1;
  return 0;
}

int keyOf(TagCheck &c, std::string &key) {
  char *bytes = nullptr;
  const int len = expr4key(c.tfile.expr, &bytes, &c.tfile);
  if (len < 0) return len;
  key.assign(bytes, static_cast<std::size_t>(len));
  return 0;
}

// c4checkRecord: the entry the tag stands on.
int checkEntry(TagCheck &c) {
  const long r = tfile4recNo(&c.tfile);
  if (r <= 0 || r > c.count || c.seen[static_cast<std::size_t>(r)])
    return c.fail(loc::detail::incorrect_record_number_in_tag);
  c.seen[static_cast<std::size_t>(r)] = true;
  if (int rc = d4go(&c.data, r)) return rc < 0 ? rc : c.fail(loc::detail::incorrect_record_number_in_tag);
  if (bindTag(c.data, c.tfile) != 0) return -1;
  std::string key;
  if (int rc = keyOf(c, key)) return rc;
  const auto keyLen = static_cast<std::size_t>(c.tfile.header.keyLen);
  if (key.size() != keyLen) return c.fail(loc::detail::unexpected_key_evaluation_length);
  if (c.tfile.filter != nullptr) {
    const int passes = expr4true(c.tfile.filter);
    if (passes < 0) return passes;
    if (passes == 0) return c.fail(loc::detail::tag_is_out_of_date);
  }
  const unsigned char *entry = tfile4key(&c.tfile);
  if (entry == nullptr) return c.fail(loc::detail::tag_is_corrupt);
  if (c.tfile.compare(entry, key.data(), static_cast<unsigned>(keyLen)) != 0)
    return c.fail(loc::detail::tag_is_out_of_date);
  if (c.hasPrevious) {
    const int order = c.tfile.compare(c.previous.data(), key.data(), static_cast<unsigned>(keyLen));
    if (order > 0) return c.fail(loc::detail::tag_is_out_of_order);
    if (order == 0 && (c.tfile.header.typeFlags & mdx::kFlagUnique) != 0)
      return c.fail(loc::detail::identical_keys_in_unique_key_tag);
  }
  c.previous = key;
  c.hasPrevious = true;
  return inError(c.data.context);
}

// The records: every record the tag should hold is there (a unique tag holds
// one record per key).
int checkMissing(TagCheck &c) {
  for (long r = 1; r <= c.count; ++r) {
    const bool seen = c.seen[static_cast<std::size_t>(r)];
    if (seen && c.tfile.filter == nullptr) continue;
    if (int rc = d4go(&c.data, r)) return rc < 0 ? rc : c.fail(loc::detail::expected_record_is_missing);
    if (bindTag(c.data, c.tfile) != 0) return -1;
    int passes = 1;
    if (c.tfile.filter != nullptr && (passes = expr4true(c.tfile.filter)) < 0) return passes;
    if (seen) {
      if (passes == 0) return c.fail(loc::t4check);
      continue;
    }
    if (passes == 0) continue;
    bool taken = false;
    if ((c.tfile.header.typeFlags & mdx::kFlagUnique) != 0) {
      std::string key;
      if (int rc = keyOf(c, key)) return rc;
      const int found = tfile4seek(&c.tfile, key.data(), c.tfile.header.keyLen);
      if (found < 0) return found;
      taken = found == 0;
    }
    if (!taken) return c.fail(loc::detail::expected_record_is_missing);
  }
  return inError(c.data.context);
}

// The branches: from the last leaf back to the first, the key of each leaf's
// last entry is the key of the branch entry that leads to it.
int checkBranches(TFILE4 &tag) {
  if (int rc = tfile4bottom(&tag); rc < 0) return rc;
  if (tfile4eof(&tag) == 1) return 0;
  const auto keyLen = static_cast<unsigned>(tag.header.keyLen);
  for (;;) {
    NODE4 *leaf = lastNode(tag);
    if (leaf == nullptr) return -1;
    const long back = count(*leaf);
    if (back <= 0) return report(tag.codeBase, err::kIndex, loc::detail::tag_is_corrupt, tag.alias);
    if (tfile4skip(&tag, -back) != -back) return inError(tag.codeBase);
    leaf = lastNode(tag);
    for (auto *node = static_cast<NODE4 *>(l4prev(&tag.path, leaf)); node != nullptr;
         node = static_cast<NODE4 *>(l4prev(&tag.path, node))) {
      if (node->position >= count(*node)) continue;
      if (tag.compare(nodes::keyAt(tag, *node, node->position), nodes::keyAt(tag, *leaf, leaf->position), keyLen) != 0)
        return report(tag.codeBase, err::kIndex, loc::detail::tag_is_corrupt, tag.alias);
      break;
    }
  }
}

int checkTag(DATA4 &data, TAG4 &tag) {
  TFILE4 &tfile = *tag.tagFile;
  if (bindTag(data, tfile) != 0) return -1;
  if (int rc = d4lockFileInternal(&data, 1, 1)) return rc;
  if (int rc = index4lockFile(tfile.indexFile, data.handleId); rc != 0 && rc != 50) return rc;
  if (int rc = d4update(&data)) return rc < 0 ? rc : report(data.context, err::kIndex, loc::t4check, tfile.alias);
  const long count = d4recCountDo(&data);
  if (count < 0) return static_cast<int>(count);
  if (int rc = tfile4top(&tfile); rc < 0) return rc;
  if (count == 0) {
    if (tfile4eof(&tfile) != 1)
      return report(data.context, err::kIndex, loc::detail::database_file_is_empty_but_tag_has_entries, data.alias,
                    tfile.alias);
    return 0;
  }
  TagCheck c{data, tag, tfile, count, std::vector<bool>(static_cast<std::size_t>(count) + 1, false), {}, false};
  if (tfile4eof(&tfile) != 1) {
    for (;;) {
      if (int rc = checkEntry(c)) return rc < 0 ? rc : -1;
      if (tfile4skip(&tfile, 1) != 1) break;
    }
    if (int rc = inError(data.context)) return rc;
  }
  if (int rc = checkMissing(c)) return rc;
  return checkBranches(tfile);
}

int checkIndex(INDEX4 &index) {
  DATA4 &data = *index.data;
  IFILE4 &file = *index.indexFile;
  if (int rc = index4flushTags(&file)) return rc;
  if (int rc = checkBlocks(data, file)) return rc;
  for (void *p = l4first(&index.tags); p != nullptr; p = l4next(&index.tags, p)) {
    if (int rc = checkTag(data, *static_cast<TAG4 *>(p)); rc < 0) return rc;
  }
  return 0;
}

}  // namespace
}  // namespace tablekit::index

using namespace tablekit;
using namespace tablekit::index;

extern "C" {

// A failure returns the code of what was reported.
static int result(CODE4 *c4, int rc) { return rc < 0 && c4 != nullptr && c4->errorCode < 0 ? c4->errorCode : rc; }

TK_EXPORT int i4check(INDEX4 *index) {
  if (index == nullptr || index->indexFile == nullptr) return report(nullptr, err::kParmNull, loc::i4check);
  if (inError(index->codeBase)) return -1;
  return result(index->codeBase, checkIndex(*index));
}

TK_EXPORT int t4check(TAG4 *tag) {
  if (tag == nullptr || tag->index == nullptr) return report(nullptr, err::kParmNull, loc::t4check);
  if (inError(tag->index->codeBase)) return -1;
  TAG4 *selected = tag->index->data->selectedTag;
  const int rc = checkTag(*tag->index->data, *tag);
  tag->index->data->selectedTag = selected;
  return result(tag->index->codeBase, rc);
}

TK_EXPORT int d4check(DATA4 *data) {
  if (data == nullptr || data->dataFile == nullptr) return report(nullptr, err::kParmNull, loc::d4check);
  TAG4 *selected = data->selectedTag;
  if (int rc = d4update(data)) return rc;
  if (int rc = d4lockFileInternal(data, 1, 1)) return rc;
  int rc = 0;
  for (void *p = l4first(&data->indexes); p != nullptr && rc >= 0; p = l4next(&data->indexes, p))
    rc = i4check(static_cast<INDEX4 *>(p));
  data->selectedTag = selected;
  return rc;
}

}  // extern "C"
