// Opening and closing index files. An index file is opened for a table
// handle and yields an INDEX4 with one TAG4 per tag; the file itself is one
// IFILE4 per data file and file name, shared by every handle of the table
// that opens it, holding one TFILE4 per tag with its parsed key and filter.
// The production index (header byte 24) opens with the table and closes
// with its data file; i4close refuses it.
//
// Every field read from the file is checked before use: the header's block
// geometry and tag count, each tag header's page and entry geometry, its key
// length against its expression, and a filter that a 512-byte block cannot
// hold (format/mdx_layout.h).
#include <cctype>
#include <cstddef>
#include <cstring>

#include "foundation/foundation.h"
#include "index/index_internal.h"
#include "index/index_layer.h"

namespace tablekit::index {
namespace {

constexpr int kNameSize = 258;
constexpr unsigned kAccessNameMax = 250;

void copyUpper(char *out, const char *text, unsigned max) {
  unsigned i = 0;
  for (; i < max && text[i] != '\0'; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  out[i] = '\0';
}

// A source text of at most 220 bytes, NUL-terminated, trailing blanks gone.
void sourceText(const unsigned char *bytes, char out[mdx::kSourceMax + 1]) {
  std::memcpy(out, bytes, mdx::kSourceMax);
  out[mdx::kSourceMax] = '\0';
  for (std::size_t n = std::strlen(out); n > 0 && out[n - 1] == ' '; --n) out[n - 1] = '\0';
}

// The names code reports without a context; the context takes the code too.
int nameFailure(CODE4 &c4, int rc) {
  if (rc < 0 && c4.errorCode >= 0) c4.errorCode = rc;
  return rc;
}



bool usedByHandle(const DATA4 &data, const IFILE4 &ifile) {
  for (void *p = l4first(&data.indexes); p != nullptr; p = l4next(&data.indexes, p)) {
    if (static_cast<INDEX4 *>(p)->indexFile == &ifile) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Tags

int reportIndex(CODE4 &c4, long detail, const IFILE4 &ifile, const char *d2 = nullptr) {
  return report(&c4, err::kIndex, detail, ifile.file.name, d2);
}

// The entry geometry of a tag header must be one its blocks can hold.
bool tagGeometryValid(const T4HEADER &h, unsigned blockSize) {
  return h.keyLen > 0 && h.groupLen >= h.keyLen + static_cast<int>(mdx::kEntryPointer) && h.keysMax > 0 &&
         mdx::entryOffset(h.groupLen, h.keysMax) + mdx::kEntryPointer <= blockSize;
}

// Reads the tag header block of page into block (B bytes), after checking
// that the block lies wholly inside the file past the tag table.
int readTagHeaderBlock(IFILE4 &ifile, long page, unsigned char *block) {
  CODE4 &c4 = *ifile.codeBase;
  const unsigned blockSize = static_cast<unsigned>(ifile.header.blockSize);
  const unsigned long end = static_cast<unsigned long>(page) * mdx::kPageSize + blockSize;
  if (page < static_cast<long>(mdx::kFirstBlockPage) || end > file4lenLow(&ifile.file))
    return reportIndex(c4, loc::detail::block_pointer_value_exceeds_index_eof_value, ifile, "tag header block");
  return file4readAll(&ifile.file, page * static_cast<long>(mdx::kPageSize), block, blockSize);
}

int parseKey(IFILE4 &ifile, DATA4 &data, TFILE4 &tag, const unsigned char *block) {
  CODE4 &c4 = *ifile.codeBase;
  char source[mdx::kSourceMax + 1];
  sourceText(block + mdx::kExprSource, source);
  tag.expr = expr4parseLow(&data, source, &tag);
  if (tag.expr == nullptr) return -1;
  const int keyLen = expr4keyLen(tag.expr);
  if (keyLen < 0) return keyLen;
  if (keyLen != tag.header.keyLen)
    return reportIndex(c4, loc::detail::expression_length_doesnt_match_tag_length, ifile, tag.alias);
  return 0;
}

// The filter: only a block that holds its source may have one.
int parseFilter(IFILE4 &ifile, DATA4 &data, TFILE4 &tag, const unsigned char *block) {
  CODE4 &c4 = *ifile.codeBase;
  if (block[mdx::kHasFilter] != 1) return 0;
  const unsigned blockSize = static_cast<unsigned>(ifile.header.blockSize);
  if (!mdx::filterFits(blockSize)) {
    return report(&c4, err::kIndex, loc::index4open, ifile.file.name, tag.alias,
                  "the tag's filter would lie beyond its 512-byte tag header block");
  }
  char source[mdx::kSourceMax + 1];
  sourceText(block + mdx::kFilterSource, source);
  if (source[0] == '\0') return 0;
  tag.filterHit = tag.filterHitWritten = block[mdx::kFilterHit] == 1 ? 1 : 0;
  tag.filter = expr4parseLow(&data, source, &tag);
  if (tag.filter == nullptr) return -1;
  char *value = nullptr;
  if (expr4context(tag.filter, &data) < 0 || expr4vary(tag.filter, &value) < 0) return -1;
  if (tag.filter->resultType != 'L') (void)reportIndex(c4, loc::detail::non_logical_filter_type_invalid, ifile, tag.alias);
  return 0;
}

// Opens the tag of a tag-table slot into tag (zeroed, already linked).
int openTag(IFILE4 &ifile, DATA4 &data, const unsigned char *slot, TFILE4 &tag, unsigned char *block) {
  CODE4 &c4 = *ifile.codeBase;
  tag.indexFile = &ifile;
  tag.codeBase = &c4;
  tag.headerPage = mdx::readI32(slot + mdx::kSlotHeaderPage);
  char name[mdx::kSlotNameSize + 1] = {};
  std::memcpy(name, slot + mdx::kSlotName, mdx::kSlotNameSize);
  for (std::size_t n = std::strlen(name); n > 0 && name[n - 1] == ' '; --n) name[n - 1] = '\0';
  copyUpper(tag.alias, name, mdx::kTagNameMax);
  if (int rc = readTagHeaderBlock(ifile, tag.headerPage, block)) return rc;
  mdx::decodeTagHeader(block, tag.header);
  tag.header.root = -1;  // read from the file at the first descent
  if (!tagGeometryValid(tag.header, static_cast<unsigned>(ifile.header.blockSize)))
    return reportIndex(c4, loc::detail::tag_failed_opening_verification_checks, ifile, tag.alias);
  if (int rc = parseKey(ifile, data, tag, block)) return rc;
  if (!mdx::chooseKeyFunctions(tag))
    (void)reportIndex(c4, loc::detail::invalid_key_type_in_index_file, ifile, tag.alias);
  return parseFilter(ifile, data, tag, block);
}


int openTags(IFILE4 &ifile, DATA4 &data) {
  CODE4 &c4 = *ifile.codeBase;
  unsigned char slots[mdx::kTagTableSize - mdx::kSlotSize];
  if (int rc = file4readAll(&ifile.file, mdx::kTagTable + mdx::kSlotSize, slots, sizeof slots)) return rc;
  auto *block = static_cast<unsigned char *>(u4allocErDefault(&c4, ifile.header.blockSize));
  if (block == nullptr) return err::kMemory;
  int rc = 0;
  for (int k = 0; k < ifile.header.numTags && rc == 0; ++k) {
    // A tag that left the context in error (an unknown key type) ends the
    // open here.
    if (inError(&c4)) {
      rc = -1;
      break;
    }
    auto *tag = static_cast<TFILE4 *>(mem4createAllocDefault(&c4, &c4.tagFileMemory, c4.tagFilePoolStart,
                                                             sizeof(TFILE4), c4.tagFilePoolGrow, 0, 1));
    if (tag == nullptr) {
      rc = report(&c4, err::kMemory, loc::index4open);
      break;
    }
    l4add(&ifile.tags, tag);
    rc = openTag(ifile, data, slots + k * mdx::kSlotSize, *tag, block);
  }
  u4freeDefault(block);
  return rc;
}

// ---------------------------------------------------------------------------
// Index files


// Reads a new IFILE4 whose file is open: its header (refusing a file whose
// rebuild did not finish, or a header out of bounds), its tags, then its
// node pool.
int readIndexFile(IFILE4 &ifile, DATA4 &data) {
  CODE4 &c4 = *ifile.codeBase;
  unsigned char header[mdx::kHeaderSize];
  if (int rc = file4readAll(&ifile.file, 0, header, sizeof header)) return rc;
  l4add(&data.dataFile->indexes, &ifile);
  mdx::decodeHeader(header, ifile.header);
  if (ifile.header.nextFreePage == 0)
    return report(&c4, err::kIndex, loc::detail::index_file_verification_checks_failed, ifile.file.name,
                  "a rebuild of the index file did not finish: rebuild it");
  if (!mdx::headerValid(ifile.header))
    return reportIndex(c4, loc::detail::index_file_verification_checks_failed, ifile);
  if (int rc = openTags(ifile, data)) return rc < 0 ? rc : -1;
  // A tag reported as unusable (a filter that is not logical) fails the
  // open with it.
  if (int rc = inError(&c4)) return rc;
  ifile.nodeMemory = mem4createDefault(&c4, c4.blockPoolStart, sizeof(NODE4) + ifile.header.blockSize,
                                       c4.blockPoolGrow, 1);
  if (ifile.nodeMemory == nullptr) return report(&c4, err::kMemory, loc::index4open);
  return 0;
}

IFILE4 *openIndexFile(DATA4 &data, const char *fullName) {
  CODE4 &c4 = *data.context;
  auto *ifile = static_cast<IFILE4 *>(mem4createAllocDefault(&c4, &c4.indexFileMemory, c4.indexFilePoolStart,
                                                             sizeof(IFILE4), c4.indexFilePoolGrow, 0, 1));
  if (ifile == nullptr) {
    report(&c4, err::kMemory, loc::index4open);
    return nullptr;
  }
  ifile->dataFile = data.dataFile;
  ifile->codeBase = &c4;
  if (file4open(&ifile->file, &c4, fullName, 1) != 0) {
    mem4freeDefault(c4.indexFileMemory, ifile);
    return nullptr;
  }
  if (readIndexFile(*ifile, data) != 0 || file4optimizeLow(&ifile->file, c4.optimize, 2, 0, ifile) != 0) {
    const int rc = c4.errorCode;
    (void)closeIndexFile(*ifile);
    if (rc != 0) c4.errorCode = rc;
    return nullptr;
  }
  ifile->userCount = 1;
  ifile->isValid = 1;
  return ifile;
}

// ---------------------------------------------------------------------------
// Index handles

// Another handle of the table takes over the expressions bound to data, so
// that none points at a handle that is gone; none left: the binding is
// cleared with the file that goes too.
void rebindExpressions(DATA4 &data, TFILE4 &tag) {
  DATA4 *other = nullptr;
  DFILE4 &file = *data.dataFile;
  for (void *p = l4first(&file.handles); p != nullptr; p = l4next(&file.handles, p)) {
    auto *handle = reinterpret_cast<DATA4 *>(static_cast<char *>(p) - offsetof(DATA4, dataFileLink));
    if (handle != &data) {
      other = handle;
      break;
    }
  }
  for (EXPR4 *expr : {tag.expr, tag.filter}) {
    if (expr == nullptr || expr->dataHandle != &data) continue;
    if (other != nullptr) {
      (void)expr4context(expr, other);
    } else {
      expr->dataHandle = nullptr;
    }
  }
  if (file.record == data.record) file.record = other != nullptr ? other->record : nullptr;
}

void freeTagHandles(INDEX4 &index) {
  CODE4 &c4 = *index.codeBase;
  DATA4 &data = *index.data;
  while (auto *tag = static_cast<TAG4 *>(l4pop(&index.tags))) {
    if (data.selectedTag == tag) data.selectedTag = nullptr;
    if (tag->tagFile != nullptr) rebindExpressions(data, *tag->tagFile);
    mem4freeDefault(c4.tagMemory, tag);
  }
}


// Keeps the first failure, putting the context's error aside so that the
// next step runs.
void remember(CODE4 &c4, int &rc, int next) {
  if (next < 0 && rc >= 0) rc = next;
  if (c4.errorCode < 0) {
    if (rc >= 0) rc = c4.errorCode;
    c4.errorCode = 0;
  }
}

int closeIndexHandle(INDEX4 &index) {
  CODE4 &c4 = *index.codeBase;
  DATA4 &data = *index.data;
  int rc = 0;
  if (c4.errorCode < 0) {
    rc = c4.errorCode;
    c4.errorCode = 0;
  }
  if (index.isValid) remember(c4, rc, d4update(&data));
  freeTagHandles(index);
  if (IFILE4 *ifile = index.indexFile) {
    remember(c4, rc, index4unlockFile(ifile, data.handleId));
    remember(c4, rc, releaseIndexFile(*ifile, false));
  }
  if (l4seek(&data.indexes, &index)) l4remove(&data.indexes, &index);
  mem4freeDefault(c4.indexMemory, &index);
  if (rc < 0) c4.errorCode = rc;
  return rc;
}

INDEX4 *openIndexHandle(DATA4 &data, const char *name) {
  CODE4 &c4 = *data.context;
  auto *index = static_cast<INDEX4 *>(
      mem4createAllocDefault(&c4, &c4.indexMemory, c4.indexPoolStart, sizeof(INDEX4), c4.indexPoolGrow, 0, 1));
  if (index == nullptr) {
    report(&c4, err::kMemory, loc::i4open);
    return nullptr;
  }
  index->data = &data;
  index->codeBase = &c4;
  copyUpper(index->accessName, name != nullptr ? name : data.alias, kAccessNameMax);
  index->indexFile = index4open(&data, name, index);
  if (index->indexFile == nullptr) {
    (void)closeIndexHandle(*index);
    return nullptr;
  }
  l4add(&data.indexes, index);
  if (addTagHandles(*index) != 0) {
    (void)closeIndexHandle(*index);
    return nullptr;
  }
  index->isValid = 1;
  return index;
}

}  // namespace

// The full name of the index file: name made full (an extension it has is
// kept, else the index extension), or the data file's name with its
// extension replaced. Existing files are found whatever their case.
int indexFileName(DATA4 &data, const char *name, char *out) {
  CODE4 &c4 = *data.context;
  const char *extension = code4indexExtension(&c4);
  if (name == nullptr) {
    std::strncpy(out, data.dataFile->file.name, kNameSize - 1);
    out[kNameSize - 1] = '\0';
    return nameFailure(c4, u4nameExt(out, kNameSize, extension, 1));
  }
  int rc = u4nameCurrent(out, kNameSize, name);
  if (rc == 0) rc = u4nameExt(out, kNameSize, extension, 0);
  return nameFailure(c4, rc);
}

IFILE4 *findIndexFile(DFILE4 &file, const char *fullName) {
  for (void *p = l4first(&file.indexes); p != nullptr; p = l4next(&file.indexes, p)) {
    auto *ifile = static_cast<IFILE4 *>(p);
    if (std::strcmp(ifile->file.name, fullName) == 0) return ifile;
  }
  return nullptr;
}

void freeTag(CODE4 &c4, TFILE4 &tag) {
  expr4free(tag.expr);
  expr4free(tag.filter);
  mem4freeDefault(c4.tagFileMemory, &tag);
}

// Closes the file for real: tags, node pool, the file itself, the record.
int closeIndexFile(IFILE4 &ifile) {
  CODE4 &c4 = *ifile.codeBase;
  const int earlier = c4.errorCode < 0 ? c4.errorCode : 0;
  c4.errorCode = 0;
  const int attempts = c4.lockAttempts;
  c4.lockAttempts = -1;
  int rc = 0;
  if (file4openTest(&ifile.file) == 1) {
    rc = index4flushTags(&ifile);
    if (rc != 0) discardChanges(ifile);
    const int unlocked = index4unlockFile(&ifile, 0);
    if (rc == 0) rc = unlocked;
  }
  c4.errorCode = 0;
  while (auto *tag = static_cast<TFILE4 *>(l4pop(&ifile.tags))) freeTag(c4, *tag);
  mem4release(ifile.nodeMemory);
  ifile.nodeMemory = nullptr;
  if (ifile.dataFile != nullptr && l4seek(&ifile.dataFile->indexes, &ifile)) l4remove(&ifile.dataFile->indexes, &ifile);
  if (file4openTest(&ifile.file) == 1) {
    if (c4.doRemove == 1) ifile.file.isTemp = 1;
    const int closed = file4close(&ifile.file);
    if (rc >= 0) rc = closed;
  }
  c4.lockAttempts = attempts;
  mem4freeDefault(c4.indexFileMemory, &ifile);
  if (earlier < 0) rc = earlier;
  if (rc < 0) c4.errorCode = rc;
  return rc;
}

int addTagHandles(INDEX4 &index) {
  CODE4 &c4 = *index.codeBase;
  RING4 &tags = index.indexFile->tags;
  for (void *p = l4first(&tags); p != nullptr; p = l4next(&tags, p)) {
    if (int rc = inError(&c4)) return rc;
    auto *tfile = static_cast<TFILE4 *>(p);
    auto *tag = static_cast<TAG4 *>(
        mem4createAllocDefault(&c4, &c4.tagMemory, c4.tagPoolStart, sizeof(TAG4), c4.tagPoolGrow, 0, 1));
    if (tag == nullptr) return report(&c4, err::kMemory, loc::i4open);
    tag->index = &index;
    tag->tagFile = tfile;
    tag->errUnique = tagIsUnique(*tfile) ? c4.errDefaultUnique : 0;
    l4add(&index.tags, tag);
  }
  return 0;
}

int releaseIndexFile(IFILE4 &ifile, bool force) {
  DFILE4 *file = ifile.dataFile;
  const bool production = isProductionFile(ifile) && file != nullptr && file->productionOpen;
  const bool dataFileUsed = file != nullptr && file->userCount > 0;
  if (!force && ifile.isValid && (ifile.userCount > 1 || production) && (ifile.userCount > 0 || dataFileUsed)) {
    --ifile.userCount;
    return 0;
  }
  return closeIndexFile(ifile);
}

bool openProductionIndex(DATA4 &data) {
  INDEX4 *index = i4open(&data, nullptr);
  if (index == nullptr) return false;
  if (isProductionFile(*index->indexFile)) return true;
  (void)i4closeLow(index);
  return false;
}

int cloneIndexHandles(DATA4 &source, DATA4 &clone) {
  CODE4 &c4 = *source.context;
  for (void *p = l4first(&source.indexes); p != nullptr; p = l4next(&source.indexes, p)) {
    const INDEX4 &from = *static_cast<INDEX4 *>(p);
    INDEX4 *to = nullptr;
    for (void *q = l4first(&clone.indexes); q != nullptr && to == nullptr; q = l4next(&clone.indexes, q))
      if (static_cast<INDEX4 *>(q)->indexFile == from.indexFile) to = static_cast<INDEX4 *>(q);
    if (to == nullptr) to = i4open(&clone, from.indexFile->file.name);
    if (to == nullptr) return c4.errorCode < 0 ? c4.errorCode : -1;
    for (void *t = l4first(&from.tags); t != nullptr; t = l4next(&from.tags, t)) {
      const TAG4 &tag = *static_cast<TAG4 *>(t);
      TAG4 *match = nullptr;
      for (void *u = l4first(&to->tags); u != nullptr && match == nullptr; u = l4next(&to->tags, u))
        if (std::strcmp(static_cast<TAG4 *>(u)->tagFile->alias, tag.tagFile->alias) == 0) match = static_cast<TAG4 *>(u);
      if (match == nullptr) return reportReturning(&c4, err::kInfo, loc::d4open, tag.tagFile->alias);
      match->errUnique = tag.errUnique;
    }
  }
  return 0;
}

int closeIndexHandles(DATA4 &data) {
  int rc = 0;
  while (auto *index = static_cast<INDEX4 *>(l4first(&data.indexes))) {
    const int closed = closeIndexHandle(*index);
    if (rc >= 0 && closed < 0) rc = closed;
    data.context->errorCode = 0;
  }
  if (rc < 0) data.context->errorCode = rc;
  return rc;
}

int closeIndexFiles(DFILE4 &file) {
  int rc = 0;
  while (auto *ifile = static_cast<IFILE4 *>(l4first(&file.indexes))) {
    const int closed = releaseIndexFile(*ifile, true);
    if (rc >= 0 && closed < 0) rc = closed;
    file.c4->errorCode = 0;
  }
  if (rc < 0) file.c4->errorCode = rc;
  return rc;
}

}  // namespace tablekit::index

using namespace tablekit;
using namespace tablekit::index;

extern "C" {

TK_EXPORT INDEX4 *i4open(DATA4 *data, const char *name) {
  if (data == nullptr || data->dataFile == nullptr) {
    report(data != nullptr ? data->context : nullptr, err::kParmNull, loc::i4open);
    return nullptr;
  }
  if (inError(data->context)) return nullptr;
  return openIndexHandle(*data, name);
}

TK_EXPORT IFILE4 *index4open(DATA4 *data, const char *name, INDEX4 *) {
  if (data == nullptr || data->dataFile == nullptr) {
    report(data != nullptr ? data->context : nullptr, err::kParmNull, loc::index4open);
    return nullptr;
  }
  CODE4 &c4 = *data->context;
  if (inError(&c4)) return nullptr;
  char fullName[kNameSize];
  if (indexFileName(*data, name, fullName) != 0) return nullptr;
  if (IFILE4 *shared = findIndexFile(*data->dataFile, fullName)) {
    if (usedByHandle(*data, *shared)) {
      report(&c4, err::kInstance, loc::index4open, fullName);
      return nullptr;
    }
    ++shared->userCount;
    return shared;
  }
  return openIndexFile(*data, fullName);
}

TK_EXPORT int index4isProduction(IFILE4 *file) {
  if (file == nullptr) return report(nullptr, err::kParmNull, loc::index4isProduction);
  return file->header.isProduction;
}

TK_EXPORT int i4close(INDEX4 *index) {
  if (index == nullptr) return report(nullptr, err::kParmNull, loc::i4close);
  if (index->codeBase == nullptr) return report(nullptr, err::kParm, loc::i4close);
  const IFILE4 *ifile = index->indexFile;
  if (ifile != nullptr && isProductionFile(*ifile) && index->data->dataFile->productionOpen == 1)
    return report(index->codeBase, err::kNotSupported, loc::detail::cannot_close_a_production_index_file_using,
                  "Cannot close a production index file using i4close(), must close via d4close()");
  return i4closeLow(index);
}

TK_EXPORT int i4closeLow(INDEX4 *index) {
  if (index == nullptr) return report(nullptr, err::kParmNull, loc::i4close);
  return closeIndexHandle(*index);
}

}  // extern "C"
