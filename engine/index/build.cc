// Building tags from the records: every tag of an index file is rebuilt by
// reading the data file once, sorting its keys, and writing the tree
// bottom-up, level by level, every node full. The node blocks follow the
// tag header blocks (pages 4, 4 + P, ... 4 + (N - 1) x P); the header, the
// tag table and the tag header blocks are written last.
//
// A rebuild overwrites node blocks the old tag table still points to. So
// that a rebuild that stops early (a unique tag refusing a duplicate, an
// error, a full disk, a kill) never leaves a file that opens as valid, the
// header's next free page is set to 0 on the file before the first node is
// written, and gets its real value only with the complete header at the
// end. Until then an open reports the file as an unfinished rebuild.
#include <cstring>
#include <vector>

#include "data/data_layer.h"
#include "format/dbf_layout.h"
#include "foundation/foundation.h"
#include "index/index_internal.h"
#include "index/nodes.h"
#include "platform/platform.h"

namespace tablekit::index {
namespace {

constexpr int kSortDone = 210;

TFILE4 *tagOf(void *link) { return static_cast<TFILE4 *>(link); }
long pagePos(long page) { return page * static_cast<long>(mdx::kPageSize); }

// The working state of one build (REINDEX4). The buffer writes the index
// file sequentially; the data file is read through one of the same size.
struct Reindex {
  CODE4 &c4;
  DATA4 &data;
  DFILE4 &dataFile;
  IFILE4 &file;
  TFILE4 *tag = nullptr;
  int tagCount = 0;
  int pagesPerBlock = 1;
  unsigned blockSize = mdx::kPageSize;
  int groupLen = 0, keyLen = 0, keysMax = 0;
  long lastPage = 0;
  int minKeys = 0x7FFFFFFF;
  int levels = 0;
  std::vector<unsigned char> levelBuffers;
  std::vector<char> buffer;  // sequential reads of the data file, writes of the index file
  FILE4SEQ_WRITE writer{};

  Reindex(DATA4 &d, IFILE4 &f) : c4(*d.context), data(d), dataFile(*d.dataFile), file(f) {}

  unsigned char *level(int i) { return levelBuffers.data() + static_cast<std::size_t>(i) * blockSize; }
};

int nodeCount(const unsigned char *node) { return mdx::nodeKeyCount(node); }
void setNodeCount(unsigned char *node, int n) { mdx::writeU16(node, static_cast<unsigned short>(n)); }
unsigned char *entry(const Reindex &r, unsigned char *node, int i) {
  return node + mdx::entryOffset(r.groupLen, i);
}

// The key geometry of every tag of a rebuild, from its expression.
int layOut(Reindex &r) {
  for (void *p = l4first(&r.file.tags); p != nullptr; p = l4next(&r.file.tags, p)) {
    TFILE4 &tag = *tagOf(p);
    if (int rc = nodes::freePath(tag)) return rc;
    if (expr4context(tag.expr, &r.data) < 0) return -1;
    const int keyLen = expr4keyLen(tag.expr);
    if (keyLen <= 0) return report(&r.c4, err::kIndex, loc::i4reindex, tag.alias);
    const char type = keyTypeOf(tag.expr->resultType);
    if (type == 0) return report(&r.c4, err::kTagInfo, loc::detail::invalid_key_type_in_index_file, tag.alias);
    tag.header.keyType = type;
    tag.header.keyLen = static_cast<short>(keyLen);
    tag.header.groupLen = static_cast<short>(mdx::groupLength(keyLen));
    tag.header.dateFlag = type == 'D' ? 1 : 0;
    tag.header.keysMax = static_cast<short>(mdx::maxKeys(static_cast<int>(r.blockSize), tag.header.groupLen));
    if (!mdx::chooseKeyFunctions(tag)) return report(&r.c4, err::kTagInfo, loc::detail::invalid_key_type_in_index_file, tag.alias);
    if (tag.header.keysMax < r.minKeys) r.minKeys = tag.header.keysMax;
    tag.filterHit = 0;
    tag.filterHitWritten = 1;
    ++r.tagCount;
  }
  r.lastPage = static_cast<long>(r.pagesPerBlock) * (r.tagCount - 1) + static_cast<long>(mdx::kFirstBlockPage);
  return 0;
}

// One level buffer per tree level the record count can need.
int sizeLevels(Reindex &r, long count) {
  if (r.tagCount > 0 && r.minKeys <= 1) return report(&r.c4, err::kIndex, loc::detail::corrupt_index_file, r.file.file.name);
  r.levels = 2;
  if (r.minKeys > 1)
    for (long n = count; n > 0; n /= r.minKeys) ++r.levels;
  r.levelBuffers.assign(static_cast<std::size_t>(r.levels) * r.blockSize, 0);
  return 0;
}

int writeBlock(Reindex &r, const unsigned char *block) {
  r.lastPage += r.pagesPerBlock;
  return file4seqWrite(&r.writer, block, r.blockSize);
}

// A full leaf goes out; the levels above take its page and last key.
int writeFullLeaf(Reindex &r) {
  unsigned char *leaf = r.level(0);
  std::vector<unsigned char> lastKey(entry(r, leaf, nodeCount(leaf) - 1) + mdx::kEntryPointer,
                                     entry(r, leaf, nodeCount(leaf) - 1) + mdx::kEntryPointer + r.keyLen);
  if (int rc = writeBlock(r, leaf)) return rc;
  std::memset(leaf, 0, r.blockSize);
  int level = 1;
  for (;; ++level) {
    if (level >= r.levels) return report(&r.c4, err::kIndex, loc::i4reindex, r.tag->alias);
    unsigned char *node = r.level(level);
    mdx::writeI32(entry(r, node, nodeCount(node)), r.lastPage);
    if (nodeCount(node) < r.keysMax) break;
    if (int rc = writeBlock(r, node)) return rc;
    std::memset(node, 0, r.blockSize);
  }
  unsigned char *node = r.level(level);
  std::memcpy(entry(r, node, nodeCount(node)) + mdx::kEntryPointer, lastKey.data(), lastKey.size());
  setNodeCount(node, nodeCount(node) + 1);
  return 0;
}

int finishTree(Reindex &r) {
  if (int rc = writeBlock(r, r.level(0))) return rc;
  for (int level = 1; level < r.levels; ++level) {
    unsigned char *node = r.level(level);
    if (nodeCount(node) == 0) continue;
    mdx::writeI32(entry(r, node, nodeCount(node)), r.lastPage);
    if (int rc = writeBlock(r, node)) return rc;
  }
  return 0;
}

// Starts the tag's tree: empty level buffers, the writer at the first
// block after the last page.
int beginTree(Reindex &r, TFILE4 &tag, long firstLast) {
  r.tag = &tag;
  r.groupLen = tag.header.groupLen;
  r.keyLen = tag.header.keyLen;
  r.keysMax = tag.header.keysMax;
  r.lastPage = firstLast;
  std::fill(r.levelBuffers.begin(), r.levelBuffers.end(), 0);
  return file4seqWriteInit(&r.writer, &r.file.file, pagePos(r.lastPage + r.pagesPerBlock), r.buffer.data(),
                           static_cast<unsigned>(r.buffer.size()));
}

// The next entry in tag order into the tree. A unique tag keeps the first
// of equal keys: -340 (reported) or 20 end the build, any other setting
// leaves the entry out.
int addEntry(Reindex &r, const unsigned char *key, long recNo, int unique, std::vector<unsigned char> &previous) {
  TFILE4 &tag = *r.tag;
  if (unique != 0) {
    if (!previous.empty() && tag.compare(previous.data(), key, static_cast<unsigned>(r.keyLen)) == 0) {
      if (unique == err::kUnique) return report(&r.c4, err::kUnique, loc::detail::error_creating_tag, tag.alias);
      if (unique == r4unique) return r4unique;
      return 0;
    }
    previous.assign(key, key + r.keyLen);
  }
  unsigned char *leaf = r.level(0);
  if (nodeCount(leaf) >= r.keysMax)
    if (int rc = writeFullLeaf(r)) return rc;
  unsigned char *e = entry(r, leaf, nodeCount(leaf));
  mdx::writeI32(e, recNo);
  std::memcpy(e + mdx::kEntryPointer, key, static_cast<std::size_t>(r.keyLen));
  setNodeCount(leaf, nodeCount(leaf) + 1);
  return 0;
}

int endTree(Reindex &r, TFILE4 &tag) {
  if (int rc = finishTree(r)) return rc;
  if (int rc = file4seqWriteFlush(&r.writer)) return rc;
  tag.header.root = r.lastPage;
  return 0;
}

// Keys that stopped arriving in order: every entry the tree took so far
// (the leaves written, read back, and the leaf being filled) goes into the
// sort instead.
int entriesToSort(Reindex &r, long firstLast, SORT4 &sort) {
  if (int rc = file4seqWriteFlush(&r.writer)) return rc;
  std::vector<unsigned char> block(r.blockSize);
  for (long page = firstLast + r.pagesPerBlock; page <= r.lastPage; page += r.pagesPerBlock) {
    if (int rc = file4readAll(&r.file.file, pagePos(page), block.data(), r.blockSize)) return rc;
    const int n = nodeCount(block.data());
    if (mdx::entryPointer(block.data(), r.groupLen, n) != 0) continue;  // a branch
    for (int i = 0; i < n; ++i) {
      const unsigned char *e = entry(r, block.data(), i);
      if (int rc = sort4put(&sort, mdx::readI32(e), e + mdx::kEntryPointer, nullptr)) return rc;
    }
  }
  unsigned char *leaf = r.level(0);
  for (int i = 0; i < nodeCount(leaf); ++i) {
    const unsigned char *e = entry(r, leaf, i);
    if (int rc = sort4put(&sort, mdx::readI32(e), e + mdx::kEntryPointer, nullptr)) return rc;
  }
  return 0;
}

// The sorted entries into a tree begun afresh.
int treeFromSort(Reindex &r, TFILE4 &tag, long firstLast, SORT4 &sort, int unique) {
  if (int rc = sort4getInit(&sort)) return rc;
  if (int rc = beginTree(r, tag, firstLast)) return rc;
  std::vector<unsigned char> previous;
  for (;;) {
    long recNo = 0;
    void *key = nullptr;
    void *extra = nullptr;
    const int got = sort4get(&sort, &recNo, &key, &extra);
    if (got == kSortDone) break;
    if (got != 0) return got < 0 ? got : -1;
    if (int rc = addEntry(r, static_cast<const unsigned char *>(key), recNo, unique, previous)) return rc;
  }
  return endTree(r, tag);
}

// One tag: the data file read once, each record's key (where the filter
// lets it in) in record order. While the keys arrive in tag order (parent
// links of a load do) they go straight into the tree; from the first one
// out of order on, everything goes through the sort. 0, 20, -340 or an
// error.
int buildTag(Reindex &r, TFILE4 &tag, long count, int unique, SORT4 &sort) {
  const long firstLast = r.lastPage;
  if (int rc = beginTree(r, tag, firstLast)) return rc;
  FILE4SEQ_READ reader{};
  std::vector<char> readBuffer(r.buffer.size());
  const unsigned width = static_cast<unsigned>(r.dataFile.recWidth);
  if (int rc = file4seqReadInit(&reader, &r.dataFile.file, static_cast<long>(r.dataFile.headerLen), readBuffer.data(),
                                static_cast<unsigned>(readBuffer.size())))
    return rc;
  const auto keyLen = static_cast<unsigned>(tag.header.keyLen);
  bool streaming = true;
  std::vector<unsigned char> last, previous;
  for (long recNo = 1; recNo <= count; ++recNo) {
    if (int rc = file4seqReadAll(&reader, r.data.record, width)) return rc;
    r.data.recNum = recNo;
    if (r.dataFile.nMemoFields > 0 && r.data.memos != nullptr) data::memoMarkUnread(r.data);
    if (tag.filter != nullptr) {
      const int passes = expr4true(tag.filter);
      if (passes < 0) return passes;
      if (passes == 0) continue;
      tag.filterHit = 1;
      tag.filterHitWritten = 0;
    }
    char *text = nullptr;
    const int len = expr4key(tag.expr, &text, &tag);
    if (len < 0) return len;
    if (len != tag.header.keyLen) return report(&r.c4, err::kIndex, loc::i4reindex, tag.alias);
    const auto *key = reinterpret_cast<const unsigned char *>(text);
    if (streaming && !last.empty() && tag.compare(last.data(), key, keyLen) > 0) {
      streaming = false;
      if (int rc = sort4init(&sort, &r.c4, tag.header.keyLen, 0)) return rc;
      sort.compare = tag.compare;
      if (int rc = entriesToSort(r, firstLast, sort)) return rc;
    }
    if (streaming) {
      last.assign(key, key + keyLen);
      if (int rc = addEntry(r, key, recNo, unique, previous)) return rc;
    } else if (int rc = sort4put(&sort, recNo, key, nullptr)) {
      return rc;
    }
  }
  if (streaming) return endTree(r, tag);
  return treeFromSort(r, tag, firstLast, sort, unique);
}

// The header with a next free page of 0: the file does not open as valid
// until the rebuild writes the whole header at its end. A file that held an
// index is synced with the mark before any node is written, so that a crash
// of the machine cannot leave its old header beside new nodes; a file the
// build began empty (i4create) has no header that could pass for valid, and
// is not synced (a sync there waits for whatever else the system is
// writing back).
int markUnfinished(Reindex &r) {
  const unsigned long held = file4lenLow(&r.file.file);
  if (inError(&r.c4)) return -1;
  unsigned char bytes[4] = {};
  if (int rc = file4write(&r.file.file, mdx::kNextFreePage, bytes, sizeof bytes)) return rc;
  if (held == 0) return 0;
  return file4flush(&r.file.file) < 0 ? -1 : 0;
}

// Slot bytes of the tag table for each tag, with its header page.
void fillTagTable(Reindex &r, unsigned char *table) {
  std::memset(table, 0, mdx::kTagTableSize);
  int k = 0;
  for (void *p = l4first(&r.file.tags); p != nullptr; p = l4next(&r.file.tags, p), ++k) {
    TFILE4 &tag = *tagOf(p);
    tag.headerPage = static_cast<long>(mdx::kFirstBlockPage) + static_cast<long>(k) * r.pagesPerBlock;
    unsigned char *slot = table + (k + 1) * mdx::kSlotSize;
    mdx::writeI32(slot + mdx::kSlotHeaderPage, tag.headerPage);
    std::memcpy(slot + mdx::kSlotName, tag.alias, std::strlen(tag.alias));
    slot[mdx::kSlotMarker] = mdx::kSlotMarkerValue;
    slot[mdx::kSlotMarker2] = mdx::kSlotMarker2Value;
    slot[mdx::kSlotKeyType] = static_cast<unsigned char>(tag.header.keyType);
  }
  mdx::buildNameTree(table, k);
  table[mdx::kSlotRight] = 1;
}

// Marks the fields that a tag of the production index orders by alone.
int markIndexedFields(Reindex &r) {
  if (!isProductionFile(r.file)) return 0;
  const int saved = r.c4.errFieldName;
  r.c4.errFieldName = 0;
  int rc = 0;
  for (void *p = l4first(&r.file.tags); p != nullptr && rc == 0; p = l4next(&r.file.tags, p)) {
    const int number = d4fieldNumber(&r.data, expr4source(tagOf(p)->expr));
    if (number <= 0) continue;
    const unsigned char one = 1;
    const auto flagPos = format::dbf::descriptorPos(static_cast<unsigned long>(number)) + format::dbf::kFieldProductionTag;
    rc = file4write(&r.dataFile.file, static_cast<long>(flagPos), &one, 1);
  }
  r.c4.errFieldName = saved;
  return rc;
}

// The end of a rebuild: header, tag table and tag header blocks, then the
// file's length.
int writeHeaders(Reindex &r) {
  I4HEADER &header = r.file.header;
  header.nextFreePage = r.lastPage + r.pagesPerBlock;
  header.freeChain = 0;
  header.numTags = static_cast<short>(r.tagCount);
  const platform::LocalTime today = platform::localTime();
  header.updateDate[0] = static_cast<unsigned char>(today.year - 1900);
  header.updateDate[1] = static_cast<unsigned char>(today.month);
  header.updateDate[2] = static_cast<unsigned char>(today.day);
  std::vector<unsigned char> area(static_cast<std::size_t>(pagePos(mdx::kFirstBlockPage)), 0);
  mdx::encodeHeader(header, area.data());
  fillTagTable(r, area.data() + mdx::kTagTable);
  if (int rc = markIndexedFields(r)) return rc;
  std::vector<unsigned char> block(r.blockSize);
  // Tag header blocks first, the header (which makes the file valid) last.
  if (int rc = file4seqWriteInit(&r.writer, &r.file.file, pagePos(mdx::kFirstBlockPage), r.buffer.data(),
                                 static_cast<unsigned>(r.buffer.size())))
    return rc;
  for (void *p = l4first(&r.file.tags); p != nullptr; p = l4next(&r.file.tags, p)) {
    TFILE4 &tag = *tagOf(p);
    ++tag.header.version;
    const char *filter = tag.filter != nullptr ? expr4source(tag.filter) : nullptr;
    if (int rc = mdx::buildTagHeaderBlock(r.c4, tag.header, expr4source(tag.expr), filter, tag.filterHit, r.blockSize,
                                          block.data()))
      return rc;
    if (int rc = file4seqWrite(&r.writer, block.data(), r.blockSize)) return rc;
    tag.filterHitWritten = tag.filterHit;
  }
  if (int rc = file4seqWriteFlush(&r.writer)) return rc;
  if (int rc = file4lenSetLow(&r.file.file, static_cast<unsigned long>(pagePos(header.nextFreePage)))) return rc;
  if (int rc = file4write(&r.file.file, 0, area.data(), static_cast<unsigned>(area.size()))) return rc;
  r.file.headerChanged = 0;
  return 0;
}

int rebuild(Reindex &r) {
  if (int rc = layOut(r)) return rc;
  const long count = dfile4recCount(&r.dataFile, -2);
  if (count < 0) return static_cast<int>(count);
  if (int rc = sizeLevels(r, count)) return rc;
  if (int rc = markUnfinished(r)) return rc;
  r.file.isValid = 0;
  for (void *p = l4first(&r.file.tags); p != nullptr; p = l4next(&r.file.tags, p)) {
    TFILE4 &tag = *tagOf(p);
    if (expr4context(tag.expr, &r.data) < 0) return -1;
    if (tag.filter != nullptr && expr4context(tag.filter, &r.data) < 0) return -1;
    SORT4 sort{};
    const int rc = buildTag(r, tag, count, uniqueSettingOf(r.data, tag), sort);
    (void)sort4free(&sort);
    if (rc != 0) return rc;
  }
  if (int rc = writeHeaders(r)) return rc;
  r.file.isValid = 1;
  return 0;
}

// Nothing changed since the last build of this file: the table and the
// file are this process's alone and no record was appended, written or
// removed since. A build would write the same nodes again.
bool unchangedSinceBuild(const Reindex &r) {
  return r.file.builtClean && r.file.builtAtChange == r.dataFile.changeCount && r.file.file.accessMode == 1 &&
         r.dataFile.file.accessMode == 1;
}

// The rebuild of an unchanged file: its header, tag table and tag header
// blocks written as a build writes them (date, version bytes), the nodes
// left as they are.
int rewriteHeadersOnly(Reindex &r) {
  r.tagCount = static_cast<int>(r.file.tags.count);
  r.lastPage = r.file.header.nextFreePage - r.pagesPerBlock;
  return writeHeaders(r);
}

}  // namespace

char keyTypeOf(int resultType) {
  switch (resultType) {
    case 'C':
      return 'C';
    case 'D':
    case 'd':
      return 'D';
    case 'N':
    case 'n':
      return 'N';
    default:
      return 0;
  }
}

int uniqueSettingOf(DATA4 &data, TFILE4 &tfile) {
  for (TAG4 *tag = d4tagNext(&data, nullptr); tag != nullptr; tag = d4tagNext(&data, tag))
    if (tag->tagFile == &tfile) return t4unique(tag);
  return tagIsUnique(tfile) ? data.context->errDefaultUnique : 0;
}

int rebuildIndexFile(DATA4 &data, IFILE4 &file) {
  Reindex r(data, file);
  r.pagesPerBlock = file.header.pagesPerBlock;
  r.blockSize = static_cast<unsigned>(file.header.blockSize);
  const unsigned size = data.context->sortBufferSize;
  r.buffer.assign(size < 1024 ? 1024 : size, 0);
  const int rc = unchangedSinceBuild(r) ? rewriteHeadersOnly(r) : rebuild(r);
  data.dataFile->record = data.record;
  file.builtClean = rc == 0 ? 1 : 0;
  file.builtAtChange = data.dataFile->changeCount;
  return rc;
}

}  // namespace tablekit::index

using namespace tablekit;
using namespace tablekit::index;

extern "C" {

TK_EXPORT int i4reindex(INDEX4 *index) {
  if (index == nullptr || index->data == nullptr) return report(nullptr, err::kParmNull, loc::i4reindex);
  DATA4 &data = *index->data;
  if (inError(data.context)) return -1;
  if (int rc = d4lockAllInternal(&data, 1)) return rc;
  const int rc = rebuildIndexFile(data, *index->indexFile);
  if (rc >= 0) {
    data.recNum = -1;
    std::memcpy(data.record, data.blankRecord, data.dataFile->recWidth + 1);
    data.recordChanged = 0;
  }
  return rc;
}

TK_EXPORT int d4reindex(DATA4 *data) {
  if (data == nullptr || data->dataFile == nullptr) return report(nullptr, err::kParmNull, loc::d4reindex);
  if (data->readOnly)
    return report(data->context, err::kWrite, loc::detail::attempt_to_write_to_a_read_only_file, data->alias);
  for (void *p = l4first(&data->indexes); p != nullptr; p = l4next(&data->indexes, p))
    if (int rc = i4reindex(static_cast<INDEX4 *>(p))) return rc;
  return 0;
}

}  // extern "C"
