// Moving a handle through its table in the order of the selected tag: the
// first and last records, skips, seeks by text or number, the next record
// of a key, fractional positions, and bringing the tag to the current
// record. Each move writes the pending record and reads the index file's
// header and roots again first when another process may have changed them.
// Entries whose record numbers lie beyond the record count this handle sees
// (records another process is appending) are passed over. A seek by a
// handle without the file lock checks that the record it found still has
// the key of its entry, and passes over entries whose records changed.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/records.h"

namespace tablekit::data::tag_order {
namespace {

TFILE4 &tagFile(DATA4 &data) { return *data.selectedTag->tagFile; }

// The key of the record in the handle's buffer, by the tag's expression.
int recordKey(DATA4 &data, TAG4 &tag, std::string &key) {
  TFILE4 &t = *tag.tagFile;
  if (expr4context(t.expr, &data) < 0) return -1;
  char *bytes = nullptr;
  const int len = expr4key(t.expr, &bytes, &t);
  if (len < 0) return len;
  key.assign(bytes, static_cast<std::size_t>(len));
  return 0;
}

int prepare(DATA4 &data, TAG4 &tag) {
  if (int rc = records::finishPending(data)) return rc;
  return index::syncIndexFile(tag);
}

int load(DATA4 &data, long recNo, int hint) {
  DFILE4 &file = *data.dataFile;
  file.readHint = hint;
  const int rc = d4goLow(&data, recNo, 1);
  file.readHint = 0;
  return rc;
}

// Loads the record of the tag's entry, or of the next entry in direction d
// whose record is within the count. *none when there is no such entry.
int loadEntry(DATA4 &data, TFILE4 &t, long d, bool *none) {
  *none = false;
  const long count = d4recCountDo(&data);
  if (count < 0) return static_cast<int>(count);
  for (;;) {
    if (tfile4eof(&t) == 1) break;
    const long recNo = tfile4recNo(&t);
    if (recNo < 0) return static_cast<int>(recNo);
    if (recNo >= 1 && recNo <= count) return load(data, recNo, 0);
    if (tfile4skip(&t, d) != d) break;
  }
  *none = true;
  return 0;
}

int endOfFile(DATA4 &data, bool bof) {
  const int rc = d4goEof(&data);
  if (bof && rc >= 0) data.bofFlag = 1;
  return rc;
}

// The tag brought to the current record: tfile4go's result.
int syncToRecord(DATA4 &data, TAG4 &tag) {
  std::string key;
  if (int rc = recordKey(data, tag, key)) return rc;
  return tfile4go(tag.tagFile, key.data(), data.recNum, 0);
}

// The search key of a text: min(n, key length) characters for character
// keys (compared over that length), the converted value for the others.
int compareLength(const TFILE4 &t, int n) {
  const char type = t.header.keyType;
  if (type == 'C' || type == 'O' || type == 'W') return std::min(n, static_cast<int>(t.header.keyLen));
  return t.header.keyLen;
}

// After tfile4seek gave found: the record of the entry reached, passing
// over entries beyond the count and, without the file lock, entries whose
// record no longer has their key.
int loadSought(DATA4 &data, TAG4 &tag, const char *key, int len, int found) {
  TFILE4 &t = *tag.tagFile;
  const long count = d4recCountDo(&data);
  if (count < 0) return static_cast<int>(count);
  const bool trusted = records::holdsFileLock(data);
  bool skipped = false;
  std::string recordBytes;
  for (;;) {
    if (tfile4eof(&t) == 1) return endOfFile(data, false);
    const long recNo = tfile4recNo(&t);
    if (recNo < 0) return static_cast<int>(recNo);
    if (recNo >= 1 && recNo <= count) {
      if (int rc = load(data, recNo, 1)) return rc;
      if (trusted) break;
      if (int rc = recordKey(data, tag, recordBytes)) return rc;
      const unsigned char *entry = tfile4key(&t);
      if (entry != nullptr && recordBytes.size() == static_cast<std::size_t>(t.header.keyLen) &&
          std::memcmp(entry, recordBytes.data(), recordBytes.size()) == 0)
        break;
    }
    skipped = true;
    if (tfile4skip(&t, 1) != 1) return endOfFile(data, false);
  }
  if (!skipped) return found;
  return t.compare(tfile4key(&t), key, static_cast<unsigned>(len)) == 0 ? 0 : r4after;
}

int seekKey(DATA4 &data, TAG4 &tag, const char *key, int len) {
  if (int rc = index::syncIndexFile(tag)) return rc;
  const int found = tfile4seek(tag.tagFile, key, len);
  if (found < 0) return found;
  return loadSought(data, tag, key, len, found);
}

// d4seekNext: from the current record when it has the key, else a seek.
int seekNext(DATA4 &data, TAG4 &tag, const char *key, int len) {
  TFILE4 &t = *tag.tagFile;
  if (data.recNum > 0 && !data.eofFlag) {
    std::string current;
    if (int rc = recordKey(data, tag, current)) return rc;
    if (t.compare(current.data(), key, static_cast<unsigned>(len)) == 0) {
      if (int rc = index::syncIndexFile(tag)) return rc;
      if (int rc = tfile4go(&t, current.data(), data.recNum, 0); rc < 0) return rc;
      if (tfile4skip(&t, 1) != 1) return endOfFile(data, false);
      bool none = false;
      if (int rc = loadEntry(data, t, 1, &none)) return rc;
      if (none) return endOfFile(data, false);
      return t.compare(tfile4key(&t), key, static_cast<unsigned>(len)) == 0 ? 0 : r4entry;
    }
  }
  return seekKey(data, tag, key, len);
}

enum class Seek { first, next };

int seekText(DATA4 *data, const char *text, int n, Seek how, long location) {
  if (int rc = records::check(data, location)) return rc;
  if (text == nullptr) return report(data->context, err::kParmNull, location);
  TAG4 *tag = d4tagDefault(data);
  if (tag == nullptr) return r4noTag;
  if (int rc = records::finishPending(*data)) return rc;
  TFILE4 &t = *tag->tagFile;
  if (n <= 0) n = static_cast<int>(std::strlen(text));
  const int len = compareLength(t, n);
  std::vector<char> key(static_cast<std::size_t>(t.header.keyLen) + 16, '\0');
  t.textToKey(key.data(), text, t.header.keyType == 'C' || t.header.keyType == 'O' || t.header.keyType == 'W' ? len : n);
  return how == Seek::first ? seekKey(*data, *tag, key.data(), len) : seekNext(*data, *tag, key.data(), len);
}

int seekDouble(DATA4 *data, double value, Seek how, long location) {
  if (int rc = records::check(data, location)) return rc;
  TAG4 *tag = d4tagDefault(data);
  if (tag == nullptr) return r4noTag;
  TFILE4 &t = *tag->tagFile;
  if (t.doubleToKey == nullptr) return report(data->context, err::kSeek, loc::detail::wrong_tag4_type);
  if (int rc = records::finishPending(*data)) return rc;
  std::vector<char> key(static_cast<std::size_t>(t.header.keyLen) + 16, '\0');
  t.doubleToKey(key.data(), value);
  return how == Seek::first ? seekKey(*data, *tag, key.data(), t.header.keyLen)
                            : seekNext(*data, *tag, key.data(), t.header.keyLen);
}

}  // namespace

int top(DATA4 &data, bool bottom) {
  TAG4 &tag = *data.selectedTag;
  if (int rc = prepare(data, tag)) return rc;
  TFILE4 &t = tagFile(data);
  if (int rc = bottom ? tfile4bottom(&t) : tfile4top(&t); rc < 0) return rc;
  bool none = false;
  if (int rc = loadEntry(data, t, bottom ? -1 : 1, &none)) return rc;
  return none ? endOfFile(data, true) : 0;
}

int skip(DATA4 &data, long n) {
  TAG4 &tag = *data.selectedTag;
  TFILE4 &t = tagFile(data);
  if (data.eofFlag) {
    if (n >= 0) return r4eof;
    if (int rc = top(data, true)) return rc;
    if (++n == 0) return 0;
  }
  data.bofFlag = 0;
  if (int rc = prepare(data, tag)) return rc;
  if (n == 0) return 0;
  if (tfile4eof(&t) == 1 || tfile4recNo(&t) != data.recNum) {
    const int rc = syncToRecord(data, tag);
    if (rc < 0) return rc;
    if (rc > 0 && n > 0) --n;  // left on the entry after it: one step made
  }
  const long moved = tfile4skip(&t, n);
  if (inError(data.context)) return -1;
  if (moved == n || n < 0) {
    bool none = false;
    if (int rc = loadEntry(data, t, n < 0 ? -1 : 1, &none)) return rc;
    // Before the first entry only records beyond the count: the first
    // record within it, at the beginning.
    bool reachedTop = moved != n;
    if (none && n < 0) {
      if (tfile4top(&t) < 0) return -1;
      if (int rc = loadEntry(data, t, 1, &none)) return rc;
      reachedTop = true;
    }
    if (none) return endOfFile(data, true);
    if (!reachedTop) return 0;
    data.bofFlag = 1;
    return r4bof;
  }
  return endOfFile(data, false);
}

double position(DATA4 &data) {
  TAG4 &tag = *data.selectedTag;
  if (prepare(data, tag) != 0) return -1.0;
  if (syncToRecord(data, tag) < 0) return -1.0;
  return tfile4position(tag.tagFile);
}

int positionSet(DATA4 &data, double x) {
  TAG4 &tag = *data.selectedTag;
  if (int rc = prepare(data, tag)) return rc;
  TFILE4 &t = tagFile(data);
  if (tfile4positionSet(&t, x) < 0) return -1;
  bool none = false;
  if (int rc = loadEntry(data, t, 1, &none)) return rc;
  return none ? endOfFile(data, false) : 0;
}

}  // namespace tablekit::data::tag_order

using namespace tablekit;
using namespace tablekit::data;
using tag_order::Seek;

extern "C" {

TK_EXPORT int d4seek(DATA4 *data, const char *text) { return tag_order::seekText(data, text, 0, Seek::first, loc::d4seek); }

TK_EXPORT int d4seekN(DATA4 *data, const char *text, int n) {
  return tag_order::seekText(data, text, n, Seek::first, loc::d4seekN);
}

TK_EXPORT int d4seekNext(DATA4 *data, const char *text) {
  return tag_order::seekText(data, text, 0, Seek::next, loc::d4seekNext);
}

TK_EXPORT int d4seekNextN(DATA4 *data, const char *text, int n) {
  return tag_order::seekText(data, text, n, Seek::next, loc::d4seekNextN);
}

TK_EXPORT int d4seekDouble(DATA4 *data, double value) {
  return tag_order::seekDouble(data, value, Seek::first, loc::d4seekDouble);
}

TK_EXPORT int d4seekNextDouble(DATA4 *data, double value) {
  return tag_order::seekDouble(data, value, Seek::next, loc::d4seekNextDouble);
}

TK_EXPORT int d4tagSync(DATA4 *data, TAG4 *tag) {
  if (int rc = records::check(data, loc::d4tagSync)) return rc;
  if (tag == nullptr) return report(data->context, err::kParmNull, loc::d4tagSync);
  if (data->recNum <= 0 || data->eofFlag) return 0;
  if (int rc = records::finishPending(*data)) return rc;
  const int rc = tag_order::syncToRecord(*data, *tag);
  return rc < 0 ? rc : 0;
}

}  // extern "C"
