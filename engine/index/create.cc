// Creating an index file: a new file from an array of tag descriptions,
// checked row by row (name, unique setting, descending flag, expression,
// filter), then built from the table's records. A file that could not be
// built is deleted; the production index marks its table's header.
#include <cctype>
#include <cstring>

#include "format/dbf_layout.h"
#include "foundation/foundation.h"
#include "index/index_internal.h"
#include "platform/platform.h"

namespace tablekit::index {
namespace {

constexpr int kNotExclusive = -65;
constexpr unsigned char kFormat = 2;
constexpr int kLockFailed = 50;

// The first 10 characters, upper-cased, trailing blanks removed.
void tagName(const char *name, char out[mdx::kTagNameMax + 1]) {
  unsigned n = 0;
  for (; n < mdx::kTagNameMax && name[n] != '\0'; ++n)
    out[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[n])));
  out[n] = '\0';
  while (n > 0 && out[n - 1] == ' ') out[--n] = '\0';
}

void dataName(const DFILE4 &file, char out[mdx::kDataNameSize]) {
  std::memset(out, 0, mdx::kDataNameSize);
  const char *base = std::strrchr(file.file.name, '/');
  base = base != nullptr ? base + 1 : file.file.name;
  for (unsigned i = 0; i < 11 && base[i] != '\0' && base[i] != '.'; ++i)
    out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(base[i])));
}

void initHeader(CODE4 &c4, const DFILE4 &dataFile, bool production, I4HEADER &header) {
  header = I4HEADER{};
  header.formatByte = kFormat;
  const platform::LocalTime today = platform::localTime();
  header.createDate[0] = static_cast<unsigned char>(today.year - 1900);
  header.createDate[1] = static_cast<unsigned char>(today.month);
  header.createDate[2] = static_cast<unsigned char>(today.day);
  std::memcpy(header.updateDate, header.createDate, sizeof header.updateDate);
  header.isProduction = production ? 1 : 0;
  header.slotCount = static_cast<unsigned char>(mdx::kSlots);
  header.slotLen = static_cast<short>(mdx::kSlotSize);
  dataName(dataFile, header.dataName);
  header.pagesPerBlock = static_cast<short>(c4.cacheBlockSize / mdx::kPageSize);
  header.blockSize = static_cast<short>(c4.cacheBlockSize & ~0x1FFu);
  header.nextFreePage = static_cast<long>(mdx::kFirstBlockPage);
}

bool validUnique(int value) { return value == r4unique || value == r4uniqueContinue || value == err::kUnique; }

// One row of the tag array: the TFILE4 and TAG4 of a new tag, linked in
// when they are sound. 0 or negative (reported).
int addTag(INDEX4 &index, const TAG4INFO &row) {
  CODE4 &c4 = *index.codeBase;
  DATA4 &data = *index.data;
  IFILE4 &file = *index.indexFile;
  auto *tfile = static_cast<TFILE4 *>(mem4createAllocDefault(&c4, &c4.tagFileMemory, c4.tagFilePoolStart,
                                                             sizeof(TFILE4), c4.tagFilePoolGrow, 0, 1));
  if (tfile == nullptr) return report(&c4, err::kMemory, loc::i4create);
  tfile->indexFile = &file;
  tfile->codeBase = &c4;
  tagName(row.name, tfile->alias);
  tfile->header.typeFlags = mdx::kFlagAlways;
  tfile->header.keyType = 'C';
  tfile->header.root = -1;
  int rc = 0;
  if (row.unique != 0) {
    tfile->header.typeFlags |= mdx::kFlagUnique;
    tfile->header.uniqueMarker = mdx::kUniqueMarkerValue;
    if (!validUnique(row.unique)) rc = report(&c4, err::kTagInfo, loc::detail::invalid_unique_flag_data, tfile->alias);
  }
  if (rc == 0 && row.descending != 0) {
    tfile->header.typeFlags |= mdx::kFlagDescending;
    if (row.descending != r4descending)
      rc = report(&c4, err::kTagInfo, loc::detail::invalid_descending_flag_data_should_be_0, tfile->alias);
  }
  if (rc == 0 && row.expression == nullptr)
    rc = report(&c4, err::kTagInfo, loc::detail::tag_expression_is_missing, tfile->alias);
  if (rc == 0 && std::strlen(row.expression) > mdx::kSourceMax)
    rc = report(&c4, err::kTagInfo, loc::detail::expression_source_length_max_allowable_chars, tfile->alias,
                row.expression);
  if (rc == 0) {
    tfile->expr = expr4parseLow(&data, row.expression, tfile);
    if (tfile->expr == nullptr) rc = inError(&c4) ? c4.errorCode : report(&c4, err::kMemory, loc::i4create);
  }
  if (rc == 0 && keyTypeOf(tfile->expr->resultType) == 0)
    rc = report(&c4, err::kTagInfo, loc::detail::invalid_key_type_in_index_file, tfile->alias);
  const bool filtered = row.filter != nullptr && row.filter[0] != '\0';
  if (rc == 0 && filtered) {
    if (std::strlen(row.filter) > mdx::kSourceMax)
      rc = report(&c4, err::kTagInfo, loc::detail::expression_filter_source_length_max_allowable, tfile->alias,
                  row.filter);
    else if (!mdx::filterFits(static_cast<unsigned>(file.header.blockSize)))
      rc = report(&c4, err::kTagInfo, loc::i4create, tfile->alias, "a filtered tag needs an index block size of 1024 bytes or more");
    else if ((tfile->filter = expr4parseLow(&data, row.filter, tfile)) == nullptr)
      rc = inError(&c4) ? c4.errorCode : report(&c4, err::kMemory, loc::i4create);
    else if (tfile->filter->resultType != 'L')
      // A filter is a condition: the file would not open again otherwise.
      rc = report(&c4, err::kTagInfo, loc::detail::non_logical_filter_type_invalid, tfile->alias, row.filter);
  }
  if (rc == 0 && inError(&c4)) rc = c4.errorCode;
  TAG4 *tag = nullptr;
  if (rc == 0) {
    tag = static_cast<TAG4 *>(
        mem4createAllocDefault(&c4, &c4.tagMemory, c4.tagPoolStart, sizeof(TAG4), c4.tagPoolGrow, 0, 1));
    if (tag == nullptr) rc = report(&c4, err::kMemory, loc::i4create);
  }
  if (rc != 0) {
    freeTag(c4, *tfile);
    return rc;
  }
  tag->index = &index;
  tag->tagFile = tfile;
  tag->errUnique = row.unique;
  l4add(&file.tags, tfile);
  l4add(&index.tags, tag);
  return 0;
}

// Closes a handle whose file is not to be kept: the file goes with it.
void discard(INDEX4 &index) {
  CODE4 &c4 = *index.codeBase;
  const int code = c4.errorCode;
  if (index.indexFile != nullptr) {
    index.indexFile->file.isTemp = 1;
    index.indexFile->isValid = 0;
  }
  c4.errorCode = 0;
  (void)i4closeLow(&index);
  c4.errorCode = code;
}

INDEX4 *create(DATA4 &data, const char *name, const TAG4INFO *rows) {
  CODE4 &c4 = *data.context;
  DFILE4 &dataFile = *data.dataFile;
  char fullName[kIndexNameSize];
  if (indexFileName(data, name, fullName) != 0) return nullptr;
  if (name == nullptr && dataFile.file.accessMode != 1) {
    report(&c4, kNotExclusive, loc::detail::cannot_create_remove_tag_file_for_non_exclusive, fullName);
    return nullptr;
  }
  if (findIndexFile(dataFile, fullName) != nullptr) {
    report(&c4, err::kNameNotFound, loc::detail::index_file_already_open, fullName);
    return nullptr;
  }
  if (inError(&c4)) return nullptr;
  c4.errorCode = 0;
  if (d4lockFileInternal(&data, 1, 1) != 0) {
    report(&c4, err::kLock, loc::detail::unable_to_obtain_required_data_file_lock, fullName);
    return nullptr;
  }

  // The handle and the file record, then the file.
  auto *index = static_cast<INDEX4 *>(
      mem4createAllocDefault(&c4, &c4.indexMemory, c4.indexPoolStart, sizeof(INDEX4), c4.indexPoolGrow, 0, 1));
  auto *file = static_cast<IFILE4 *>(mem4createAllocDefault(&c4, &c4.indexFileMemory, c4.indexFilePoolStart,
                                                            sizeof(IFILE4), c4.indexFilePoolGrow, 0, 1));
  if (index == nullptr || file == nullptr) {
    if (index != nullptr) mem4freeDefault(c4.indexMemory, index);
    if (file != nullptr) mem4freeDefault(c4.indexFileMemory, file);
    report(&c4, err::kMemory, loc::i4create);
    return nullptr;
  }
  index->data = &data;
  index->codeBase = &c4;
  std::strncpy(index->accessName, name != nullptr ? name : data.alias, sizeof index->accessName - 1);
  file->dataFile = &dataFile;
  file->codeBase = &c4;
  file->userCount = 1;
  index->indexFile = file;
  if (const int rc = file4create(&file->file, &c4, fullName, 1); rc != 0) {
    if (rc > 0) c4.errorCode = rc;
    mem4freeDefault(c4.indexFileMemory, file);
    index->indexFile = nullptr;
    (void)i4closeLow(index);
    return nullptr;
  }
  l4add(&dataFile.indexes, file);
  l4add(&data.indexes, index);
  // The new file is locked for the table handle before anything is written:
  // the build's table lock then finds it held, rather than re-reading a
  // header that is not there yet, and other processes that lock the file
  // see it only once it is complete and the handle unlocks.
  if (lockNewIndexFile(*file, data.handleId) != 0) {
    report(&c4, err::kLock, loc::i4create, fullName);
    discard(*index);
    return nullptr;
  }

  // Header and node pool.
  initHeader(c4, dataFile, name == nullptr, file->header);
  file->nodeMemory = mem4createDefault(&c4, c4.blockPoolStart, sizeof(NODE4) + file->header.blockSize,
                                       c4.blockPoolGrow, 1);
  if (file->nodeMemory == nullptr) report(&c4, err::kMemory, loc::i4create);

  // The tags, at most the file's limit.
  int count = 0;
  for (const TAG4INFO *row = rows; row->name != nullptr && !inError(&c4); ++row)
    if (++count <= mdx::kMaxTags) (void)addTag(*index, *row);
  if (!inError(&c4) && count > mdx::kMaxTags)
    report(&c4, err::kTagInfo, loc::detail::too_many_tags, name != nullptr ? name : fullName);
  if (inError(&c4)) {
    discard(*index);
    return nullptr;
  }

  // The build from the table's records.
  const int built = i4reindex(index);
  if (built == r4unique || built < 0 || built == kLockFailed) {
    c4.errorCode = built == kLockFailed ? err::kLock : r4unique;
    discard(*index);
    return nullptr;
  }

  // A production index is marked in the table's header; then the file is
  // valid and joins the cache like every index file.
  if (name == nullptr) {
    dataFile.tableFlags = static_cast<char>(dataFile.tableFlags | format::dbf::kFlagProductionIndex);
    const auto flags = static_cast<unsigned char>(dataFile.tableFlags);
    if (file4write(&dataFile.file, format::dbf::kFlags, &flags, 1) != 0) {
      discard(*index);
      return nullptr;
    }
    dataFile.productionOpen = 1;
  }
  index->isValid = 1;
  file->isValid = 1;
  if (file4optimizeLow(&file->file, c4.optimize, 2, 0, file) != 0) {
    discard(*index);
    return nullptr;
  }
  return index;
}

}  // namespace
}  // namespace tablekit::index

using namespace tablekit;
using namespace tablekit::index;

extern "C" {

TK_EXPORT INDEX4 *i4create(DATA4 *data, const char *name, const TAG4INFO *rows) {
  if (data == nullptr || rows == nullptr || data->dataFile == nullptr) {
    report(data != nullptr ? data->context : nullptr, err::kParmNull, loc::i4create);
    return nullptr;
  }
  return create(*data, name, rows);
}

}  // extern "C"
