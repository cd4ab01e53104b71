// The table side of key maintenance: every open tag of a table kept in step
// with its records. An append adds the new record's key to each tag, a
// rewrite replaces the old key by the new one where key or filter result
// changed, and taking the last record back removes its keys. A tag that
// refuses a key (a unique tag, or an error) undoes what the earlier tags
// did, so that the tags stay as they were. All of it runs under the index
// file locks of the table (taken here unless the handle holds them), and
// what changed is written back when they are given up.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/foundation.h"
#include "index/index_internal.h"
#include "index/index_layer.h"
#include "index/nodes.h"

namespace tablekit::index {
namespace {

constexpr int kNotFound = 5;

// The tag's expressions read the given record image of the handle.
int bind(DATA4 &data, TAG4 &tag, char *image) {
  TFILE4 &t = *tag.tagFile;
  if (expr4context(t.expr, &data) < 0) return -1;
  if (t.filter != nullptr && expr4context(t.filter, &data) < 0) return -1;
  data.dataFile->record = image;
  return 0;
}

// Filter result and key of a record image for a tag: 1 or 0 in *passes.
int evaluate(DATA4 &data, TAG4 &tag, char *image, int *passes, std::string &key) {
  if (int rc = bind(data, tag, image)) return rc;
  TFILE4 &t = *tag.tagFile;
  *passes = 1;
  if (t.filter != nullptr) {
    const int result = expr4true(t.filter);
    if (result < 0) return result;
    *passes = result;
  }
  char *bytes = nullptr;
  const int len = expr4key(t.expr, &bytes, &t);
  if (len < 0) return len;
  if (len != t.header.keyLen) return report(data.context, err::kIndex, loc::d4writeKeys, t.alias);
  key.assign(bytes, static_cast<std::size_t>(len));
  return 0;
}

const unsigned char *bytesOf(const std::string &key) { return reinterpret_cast<const unsigned char *>(key.data()); }

IFILE4 *indexFileOf(void *link) { return static_cast<IFILE4 *>(link); }

bool indexFilesHeldBy(const DATA4 &data) {
  const DFILE4 &file = *data.dataFile;
  for (void *p = l4first(&file.indexes); p != nullptr; p = l4next(&file.indexes, p)) {
    const IFILE4 &ifile = *indexFileOf(p);
    if (!mayWrite(ifile)) return false;
    if (ifile.file.accessMode == 0 && ifile.fileLocked != data.handleId) return false;
  }
  return true;
}

// Keeps the context's error code out of the way while earlier changes are
// undone, and puts it back afterwards.
class SavedError {
 public:
  explicit SavedError(CODE4 &c4) : c4_(c4), code_(c4.errorCode) { c4.errorCode = 0; }
  ~SavedError() { c4_.errorCode = code_; }
  SavedError(const SavedError &) = delete;
  SavedError &operator=(const SavedError &) = delete;

 private:
  CODE4 &c4_;
  int code_;
};

// One tag's part of a rewrite, kept for the undo.
struct TagChange {
  TAG4 *tag;
  std::string oldKey, newKey;
  bool removed = false, added = false;
};

void undoChange(const TagChange &change, long recNo) {
  TFILE4 *t = change.tag->tagFile;
  if (change.added) (void)t4removeKey(t, bytesOf(change.newKey), recNo);
  if (change.removed) (void)t4add(t, bytesOf(change.oldKey), recNo, 0);
}

bool refused(int rc) { return rc < 0 || rc == r4unique; }

// Replaces, in every tag, the key of image `before` by that of the record
// buffer for record recNo. 0, 20, -340 or an error; on a refusal every tag
// is as before.
int replaceKeys(DATA4 &data, long recNo, char *before, bool *lockedHere) {
  std::vector<TagChange> changes;
  int rc = 0;
  for (TAG4 *tag = d4tagNext(&data, nullptr); tag != nullptr && rc == 0; tag = d4tagNext(&data, tag)) {
    TagChange change{tag, {}, {}};
    int oldPasses = 0;
    int newPasses = 0;
    rc = evaluate(data, *tag, data.record, &newPasses, change.newKey);
    if (rc == 0) rc = evaluate(data, *tag, before, &oldPasses, change.oldKey);
    if (rc != 0) break;
    if (oldPasses == newPasses && change.oldKey == change.newKey) continue;
    if (!*lockedHere && !indexFilesHeldBy(data)) {
      if ((rc = dfile4lockIndex(data.dataFile, data.handleId)) != 0) break;
      *lockedHere = true;
    }
    TFILE4 *t = tag->tagFile;
    if (oldPasses) {
      const int removed = t4removeKey(t, bytesOf(change.oldKey), recNo);
      if (removed < 0) {
        rc = removed;
        break;
      }
      change.removed = removed != kNotFound;
    }
    if (newPasses) {
      const int added = t4add(t, bytesOf(change.newKey), recNo, t4unique(tag));
      change.added = added == 0;
      if (refused(added)) {
        rc = added;
        SavedError saved(*data.context);
        undoChange(change, recNo);
        break;
      }
    }
    changes.push_back(std::move(change));
  }
  if (refused(rc) && !changes.empty()) {
    SavedError saved(*data.context);
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) undoChange(*it, recNo);
  }
  return rc;
}

int unlockIfTaken(DATA4 &data, bool lockedHere, int rc) {
  if (!lockedHere) return rc;
  const int released = dfile4unlockIndex(data.dataFile, data.handleId);
  return rc == 0 && released < 0 ? released : rc;
}

int readStoredRecord(DATA4 &data, long recNo) {
  DFILE4 &file = *data.dataFile;
  const long pos = static_cast<long>(static_cast<unsigned long>(recNo - 1) * file.recWidth + file.headerLen);
  if (int rc = file4readAll(&file.file, pos, data.oldRecord, static_cast<unsigned>(file.recWidth))) return rc;
  data.oldRecNo = recNo;
  return 0;
}

}  // namespace

int lockForKeys(DATA4 &data, bool *lockedHere) {
  *lockedHere = false;
  if (!hasIndexFiles(*data.dataFile) || indexFilesHeldBy(data)) return 0;
  if (int rc = dfile4lockIndex(data.dataFile, data.handleId)) return rc;
  *lockedHere = true;
  return 0;
}

int unlockForKeys(DATA4 &data, bool lockedHere) { return unlockIfTaken(data, lockedHere, 0); }

int appendKeys(DATA4 &data, long recNo) {
  if (!hasIndexFiles(*data.dataFile)) return 0;
  int rc = 0;
  TAG4 *failed = nullptr;
  for (TAG4 *tag = d4tagNext(&data, nullptr); tag != nullptr; tag = d4tagNext(&data, tag)) {
    rc = bind(data, *tag, data.record);
    if (rc == 0) rc = t4addCurrent(tag, recNo);
    if (refused(rc)) {
      failed = tag;
      break;
    }
  }
  if (failed != nullptr) {
    SavedError saved(*data.context);
    for (TAG4 *tag = d4tagPrev(&data, failed); tag != nullptr; tag = d4tagPrev(&data, tag))
      if (bind(data, *tag, data.record) == 0) (void)t4removeCurrent(tag->tagFile, recNo);
  }
  data.dataFile->record = data.record;
  return rc == r4uniqueContinue ? 0 : rc;
}

int removeKeys(DATA4 &data, long recNo) {
  if (!hasIndexFiles(*data.dataFile)) return 0;
  CODE4 &c4 = *data.context;
  bool lockedHere = false;
  int rc = lockForKeys(data, &lockedHere);
  if (rc != 0) return rc;
  int last = 0;
  for (TAG4 *tag = d4tagNext(&data, nullptr); tag != nullptr; tag = d4tagNext(&data, tag)) {
    int removed = bind(data, *tag, data.record);
    if (removed == 0) removed = t4removeCurrent(tag->tagFile, recNo);
    if (removed < 0) {
      last = c4.errorCode < 0 ? c4.errorCode : removed;
      c4.errorCode = 0;
    }
  }
  data.dataFile->record = data.record;
  if (last < 0) c4.errorCode = last;
  return unlockIfTaken(data, lockedHere, last);
}

int writeKeys(DATA4 &data, long recNo) {
  if (!hasIndexFiles(*data.dataFile)) return 0;
  data.bofFlag = data.eofFlag = 0;
  if (data.oldRecNo != recNo)
    if (int rc = readStoredRecord(data, recNo)) return rc;
  const auto width = static_cast<std::size_t>(data.dataFile->recWidth);
  if (std::memcmp(data.record, data.oldRecord, width) == 0) return 0;
  bool lockedHere = false;
  int rc = replaceKeys(data, recNo, data.oldRecord, &lockedHere);
  data.dataFile->record = data.record;
  rc = unlockIfTaken(data, lockedHere, rc);
  data.oldRecNo = -1;
  return rc;
}

int unwriteKeys(DATA4 &data, long recNo) {
  if (!hasIndexFiles(*data.dataFile)) return 0;
  std::swap(data.record, data.oldRecord);
  bool lockedHere = false;
  int rc = replaceKeys(data, recNo, data.oldRecord, &lockedHere);
  std::swap(data.record, data.oldRecord);
  data.dataFile->record = data.record;
  return unlockIfTaken(data, lockedHere, rc);
}

int flushTags(DATA4 &data) {
  int rc = 0;
  DFILE4 &file = *data.dataFile;
  for (void *p = l4first(&file.indexes); p != nullptr; p = l4next(&file.indexes, p))
    if (int flushed = index4flushTags(indexFileOf(p)); flushed != 0 && rc == 0) rc = flushed;
  return rc;
}

int flushIndexFiles(DATA4 &data) {
  int rc = 0;
  for (void *p = l4first(&data.indexes); p != nullptr; p = l4next(&data.indexes, p))
    if (int flushed = i4flush(static_cast<INDEX4 *>(p)); flushed != 0 && rc == 0) rc = flushed;
  return rc;
}

}  // namespace tablekit::index
