// Finding index handles and tags of a table handle by name and in order,
// selecting the tag that orders a table, and the accessors of index and tag
// handles. Tags are named by at most 10 characters, compared upper-cased.
#include <cctype>
#include <cstring>
#include <string>

#include "foundation/foundation.h"
#include "index/index_internal.h"

namespace tablekit::index {
namespace {

// Copies text upper-cased until its terminator or until max characters, whichever comes first, so
// upper("cust_name", 4) gives "CUST"; each byte goes through unsigned char so that toupper gets no
// negative argument.
std::string upper(const char *text, std::size_t max = std::string::npos) {
  std::string out;
  for (std::size_t i = 0; text[i] != '\0' && i < max; ++i)
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  return out;
}

// Walks the index's tags in list order and returns the first whose alias equals name exactly, so
// callers must pass the name already upper-cased and cut to length.
TAG4 *findTag(INDEX4 &index, const std::string &name) {
  for (void *p = l4first(&index.tags); p != nullptr; p = l4next(&index.tags, p)) {
    auto *tag = static_cast<TAG4 *>(p);
    if (name == tag->tagFile->alias) return tag;
  }
  return nullptr;
}

// Reports the missing tag only when the context's errTagName setting is non-zero; the caller gets
// null either way.
TAG4 *tagNotFound(CODE4 &c4, const char *name, long location) {
  if (c4.errTagName != 0) report(&c4, err::kTagName, location, name);
  return nullptr;
}

INDEX4 *firstIndex(DATA4 &data) { return static_cast<INDEX4 *>(l4first(&data.indexes)); }
INDEX4 *nextIndex(DATA4 &data, INDEX4 *index) { return static_cast<INDEX4 *>(l4next(&data.indexes, index)); }
INDEX4 *prevIndex(DATA4 &data, INDEX4 *index) { return static_cast<INDEX4 *>(l4prev(&data.indexes, index)); }

// The first tag of index or of a later handle with tags; null past the last.
TAG4 *firstTagFrom(DATA4 &data, INDEX4 *index) {
  // Skips over handles whose tag list is empty, so a table whose first index has no tags still
  // yields the next index's first tag.
  for (; index != nullptr; index = nextIndex(data, index))
    if (auto *tag = static_cast<TAG4 *>(l4first(&index->tags))) return tag;
  return nullptr;
}

// Mirrors firstTagFrom backwards: the last tag of index or of the nearest earlier handle that has
// tags.
TAG4 *lastTagFrom(DATA4 &data, INDEX4 *index) {
  for (; index != nullptr; index = prevIndex(data, index))
    if (auto *tag = static_cast<TAG4 *>(l4last(&index->tags))) return tag;
  return nullptr;
}

// The part of a name d4index compares: the file-name piece, upper case,
// without the index extension.
std::string nameKey(const std::string &name, const std::string &extension) {
  // Keeps what follows the last '/', '\\' or ':', so "DATA/CUST.MDX" becomes "CUST.MDX" before the
  // extension check.
  std::string piece = name.substr(name.find_last_of("/\\:") == std::string::npos ? 0 : name.find_last_of("/\\:") + 1);
  const std::size_t dot = piece.rfind('.');
  // Only an extension equal to the given one is removed: with extension "MDX", "CUST.MDX" gives
  // "CUST" but "CUST.NTX" stays whole; the comparison is exact, so both sides must already be
  // upper-case.
  if (dot != std::string::npos && piece.substr(dot + 1) == extension) piece.erase(dot);
  return piece;
}

bool indexMatches(const INDEX4 &index, const std::string &key, const std::string &extension) {
  // The name the handle was opened by is tried first; the file name is the fallback.
  if (nameKey(index.accessName, extension) == key) return true;
  // A handle opened without a name goes by its file's name, which is the
  // data file's base name.
  const IFILE4 *ifile = index.indexFile;
  return ifile != nullptr && nameKey(upper(ifile->file.name), extension) == key;
}

}  // namespace
}  // namespace tablekit::index

using namespace tablekit;
using namespace tablekit::index;

extern "C" {

// Finds a tag of this one index handle; a null index, name or context is reported as a null
// parameter.
TK_EXPORT TAG4 *i4tag(INDEX4 *index, const char *name) {
  if (index == nullptr || name == nullptr || index->codeBase == nullptr) {
    report(index != nullptr ? index->codeBase : nullptr, err::kParmNull, loc::i4tag);
    return nullptr;
  }
  // An earlier error in the context makes this return null without a new report.
  if (inError(index->codeBase)) return nullptr;
  // The name is cut to the tag-name limit before comparing, so a longer name matches the tag its
  // first characters name.
  if (TAG4 *tag = findTag(*index, upper(name, mdx::kTagNameMax))) return tag;
  return tagNotFound(*index->codeBase, name, loc::i4tag);
}

// Searches the table's index handles in list order; when two handles hold tags of one name, the
// earlier handle's tag is returned.
TK_EXPORT TAG4 *d4tag(DATA4 *data, const char *name) {
  if (data == nullptr || name == nullptr) {
    report(data != nullptr ? data->context : nullptr, err::kParmNull, loc::d4tag);
    return nullptr;
  }
  if (inError(data->context)) return nullptr;
  const std::string key = upper(name, mdx::kTagNameMax);
  for (INDEX4 *index = firstIndex(*data); index != nullptr; index = nextIndex(*data, index))
    if (TAG4 *tag = findTag(*index, key)) return tag;
  return tagNotFound(*data->context, name, loc::d4tag);
}

// Steps through all tags of the table: a null tag starts at the first one, the end of one handle's
// tags continues with the next handle that has any, and null follows the last.
TK_EXPORT TAG4 *d4tagNext(DATA4 *data, TAG4 *tag) {
  if (data == nullptr) {
    report(nullptr, err::kParmNull, loc::d4tagNext);
    return nullptr;
  }
  if (tag == nullptr) return firstTagFrom(*data, firstIndex(*data));
  if (auto *next = static_cast<TAG4 *>(l4next(&tag->index->tags, tag))) return next;
  return firstTagFrom(*data, nextIndex(*data, tag->index));
}

// Mirrors d4tagNext: a null tag starts from the last tag of the last handle.
TK_EXPORT TAG4 *d4tagPrev(DATA4 *data, TAG4 *tag) {
  if (data == nullptr) {
    report(nullptr, err::kParmNull, loc::d4tagPrev);
    return nullptr;
  }
  if (tag == nullptr) return lastTagFrom(*data, static_cast<INDEX4 *>(l4last(&data->indexes)));
  if (auto *prev = static_cast<TAG4 *>(l4prev(&tag->index->tags, tag))) return prev;
  return lastTagFrom(*data, prevIndex(*data, tag->index));
}

// Stores the pointer as given, without checking that it belongs to this table; null clears the
// selection.
TK_EXPORT DATA4 *d4tagSelect(DATA4 *data, TAG4 *tag) {
  if (data == nullptr) {
    report(nullptr, err::kParmNull, loc::d4tagSelect);
    return nullptr;
  }
  data->selectedTag = tag;
  return data;
}

TK_EXPORT TAG4 *d4tagSelected(DATA4 *data) {
  if (data == nullptr) {
    report(nullptr, err::kParmNull, loc::d4tagSelected);
    return nullptr;
  }
  return data->selectedTag;
}

// The selected tag, else the first tag of the first index handle only: when that handle has no
// tags the result is null even if later handles have some.
TK_EXPORT TAG4 *d4tagDefault(DATA4 *data) {
  if (data == nullptr) {
    report(nullptr, err::kParmNull, loc::d4tagDefault);
    return nullptr;
  }
  if (data->selectedTag != nullptr) return data->selectedTag;
  INDEX4 *index = firstIndex(*data);
  return index != nullptr ? static_cast<TAG4 *>(l4first(&index->tags)) : nullptr;
}

// A null name looks for the handle named after the table's alias; both sides are compared as
// nameKey pieces.
TK_EXPORT INDEX4 *d4index(DATA4 *data, const char *name) {
  if (data == nullptr) {
    report(nullptr, err::kParmNull, loc::d4index);
    return nullptr;
  }
  // Upper-cased so that nameKey's exact extension comparison matches the upper-cased names.
  const std::string extension = upper(code4indexExtension(data->context));
  const std::string key = nameKey(upper(name != nullptr ? name : data->alias), extension);
  for (INDEX4 *index = firstIndex(*data); index != nullptr; index = nextIndex(*data, index))
    if (indexMatches(*index, key, extension)) return index;
  return nullptr;
}

// Scans every table of the context whose handleId equals owner and returns the first index handle
// whose file name equals fileName byte for byte, case included.
TK_EXPORT INDEX4 *code4index(CODE4 *c4, long owner, const char *fileName) {
  if (c4 == nullptr || owner == 0 || fileName == nullptr) {
    report(c4, err::kParmNull, loc::code4index);
    return nullptr;
  }
  for (void *p = l4first(&c4->dataList); p != nullptr; p = l4next(&c4->dataList, p)) {
    auto *data = static_cast<DATA4 *>(p);
    if (data->handleId != owner) continue;
    for (INDEX4 *index = firstIndex(*data); index != nullptr; index = nextIndex(*data, index))
      if (std::strcmp(index->indexFile->file.name, fileName) == 0) return index;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Accessors

TK_EXPORT const char *i4fileName(INDEX4 *index) {
  if (index == nullptr || index->indexFile == nullptr) {
    report(index != nullptr ? index->codeBase : nullptr, err::kParmNull, loc::i4fileName);
    return nullptr;
  }
  return index->indexFile->file.name;
}

// A tag whose index has no file is reported by i4fileName.
TK_EXPORT const char *t4fileName(TAG4 *tag) {
  if (tag == nullptr) {
    report(nullptr, err::kParmNull, loc::i4fileName);
    return nullptr;
  }
  return i4fileName(tag->index);
}

TK_EXPORT const char *t4alias(TAG4 *tag) {
  if (tag == nullptr) {
    report(nullptr, err::kParmNull, loc::t4alias);
    return nullptr;
  }
  if (tag->tagFile == nullptr) {
    report(nullptr, err::kParm, loc::t4alias);
    return nullptr;
  }
  return tag->tagFile->alias;
}

TK_EXPORT int t4keyLenExported(TAG4 *tag) {
  // On a null tag or tag file the result is whatever report returns.
  if (tag == nullptr || tag->tagFile == nullptr) return report(nullptr, err::kParmNull, loc::t4alias);
  return tag->tagFile->header.keyLen;
}

TK_EXPORT TFILE4 *t4getTagFile(TAG4 *tag) { return tag != nullptr ? tag->tagFile : nullptr; }

TK_EXPORT const char *t4getExprSource(TAG4 *tag) {
  if (tag == nullptr || tag->tagFile == nullptr) {
    report(nullptr, err::kParmNull, loc::t4expr);
    return nullptr;
  }
  return expr4source(tag->tagFile->expr);
}

TK_EXPORT IFILE4 *i4getIndexFileDo(INDEX4 *index) { return index != nullptr ? index->indexFile : nullptr; }

TK_EXPORT int t4unique(TAG4 *tag) {
  if (tag == nullptr) return report(nullptr, err::kParmNull, loc::t4unique);
  if (tag->tagFile == nullptr) return report(nullptr, err::kParm, loc::t4unique);
  // A tag file that is unique yields the tag's own errUnique setting; any other yields 0.
  return tagIsUnique(*tag->tagFile) ? tag->errUnique : 0;
}

TK_EXPORT int tfile4isDescending(TFILE4 *tfile) {
  if (tfile == nullptr) return report(nullptr, err::kParmNull, loc::t4alias);
  // The descending flag of the header gives r4descending; its absence gives 0.
  return (tfile->header.typeFlags & mdx::kFlagDescending) != 0 ? r4descending : 0;
}

TK_EXPORT int t4descending(TAG4 *tag) {
  if (tag == nullptr) return report(nullptr, err::kParmNull, loc::t4alias);
  return tfile4isDescending(tag->tagFile);
}

TK_EXPORT TAG4INFO *i4tagInfo(INDEX4 *index) {
  if (index == nullptr || index->codeBase == nullptr) {
    report(nullptr, err::kParmNull, loc::i4tagInfo);
    return nullptr;
  }
  CODE4 &c4 = *index->codeBase;
  if (inError(&c4)) return nullptr;
  // One more row than there are tags: with 3 tags, 4 rows are allocated and info[3] stays all zero
  // to end the array.
  const auto rows = static_cast<long>((index->tags.count + 1) * sizeof(TAG4INFO));
  auto *info = static_cast<TAG4INFO *>(u4allocErDefault(&c4, rows));
  if (info == nullptr) return nullptr;
  // Zeroing leaves the final row as the terminator, even when the loop fills fewer rows.
  std::memset(info, 0, static_cast<std::size_t>(rows));
  int i = 0;
  for (void *p = l4first(&index->tags); p != nullptr; p = l4next(&index->tags, p), ++i) {
    auto *tag = static_cast<TAG4 *>(p);
    TFILE4 &tfile = *tag->tagFile;
    info[i].name = tfile.alias;
    info[i].expression = expr4source(tfile.expr);
    // A tag without a filter gets an empty string rather than null.
    info[i].filter = tfile.filter != nullptr ? expr4source(tfile.filter) : "";
    info[i].unique = static_cast<short>(t4unique(tag));
    info[i].descending = static_cast<unsigned short>(tfile4isDescending(&tfile));
  }
  return info;
}

// Single tags are not opened, closed, created or rebuilt apart from their
// index file.
TK_EXPORT int t4close(TAG4 *tag) {
  (void)report(tag != nullptr ? tag->index->codeBase : nullptr, err::kNotSupported, loc::t4close);
  // The report's result is dropped: the call returns 0 whatever the reporter does.
  return 0;
}

TK_EXPORT int t4create(DATA4 *data, const TAG4INFO *, INDEX4 *, int) {
  (void)report(data != nullptr ? data->context : nullptr, err::kNotSupported, loc::t4create);
  return 0;
}

TK_EXPORT int t4openLow(DATA4 *data, INDEX4 *, const char *) {
  (void)report(data != nullptr ? data->context : nullptr, err::kNotSupported, loc::t4open);
  return 0;
}

TK_EXPORT int t4reindex(TAG4 *tag) {
  (void)report(tag != nullptr ? tag->index->codeBase : nullptr, err::kNotSupported, loc::i4reindex);
  return 0;
}

TK_EXPORT int tfile4versionCheck(TFILE4 *tfile, int, int) {
  // Unlike the calls above, this returns the report's own result.
  return report(tfile != nullptr ? tfile->codeBase : nullptr, err::kNotSupported, loc::index4versionCheck);
}

// These three return 0 and do nothing else.
TK_EXPORT int t4exprLow(TAG4 *) { return 0; }
TK_EXPORT int t4filterLow(TAG4 *) { return 0; }
TK_EXPORT int i4addEntryToGroupFile(INDEX4 *) { return 0; }

}  // extern "C"
