// Moving through a tag: first and last entry, seeking a full or partial
// key, skipping n entries across node boundaries, finding an exact key and
// record number, the current key and record number, and the current entry
// as a fraction of the tag and back. Every move rebuilds the path from the
// root but a skip, which goes on from the path it finds.
//
// A node that disagrees with its parent (another process rewrote the tree
// while it was read) makes a move wait for the clock's next second and
// start again from the root. A file that still disagrees after a few such
// rounds is damaged: -310, reported, never an endless wait.
#include <cstring>
#include <string>

#include "foundation/foundation.h"
#include "index/nodes.h"

namespace tablekit::index {
namespace {

using nodes::count;
using nodes::isBranch;
using nodes::lastNode;

constexpr int kRounds = 3;

int guard(const TFILE4 *tag) {
  if (tag == nullptr) return report(nullptr, err::kParmNull, loc::tfile4_family);
  return inError(tag->codeBase);
}

// After a round ended in a change by another process: wait, or give up
// once the rounds are spent.
int nextRound(TFILE4 &tag, int &round) {
  if (++round >= kRounds)
    return report(tag.codeBase, err::kIndex, loc::detail::corrupt_index_file, tag.indexFile->file.name, tag.alias);
  return nodes::waitChange(tag);
}

NODE4 *leaf(const TFILE4 &tag) {
  NODE4 *node = lastNode(tag);
  return node != nullptr && !isBranch(tag, *node) ? node : nullptr;
}

bool atEof(const TFILE4 &tag) {
  const NODE4 *node = lastNode(tag);
  return node != nullptr && node->position >= count(*node);
}

int goEnd(TFILE4 &tag, bool bottom) {
  for (int round = 0;;) {
    int rc = nodes::pathToRoot(tag);
    while (rc == 0) {
      NODE4 *node = lastNode(tag);
      node->position = bottom ? count(*node) : 0;
      rc = nodes::descend(tag);
    }
    if (rc == 1) break;
    if (rc < 0) return rc;
    if (int w = nextRound(tag, round)) return w;
  }
  NODE4 *node = lastNode(tag);
  if (bottom && count(*node) > 0) node->position = count(*node) - 1;
  return 0;
}

int seek(TFILE4 &tag, const void *key, int length) {
  int len = length < tag.header.keyLen ? length : tag.header.keyLen;
  if (len < 0) len = 0;
  for (int round = 0;;) {
    int rc = nodes::pathToRoot(tag);
    while (rc == 0) {
      NODE4 *node = lastNode(tag);
      const int found = nodes::search(tag, *node, key, static_cast<unsigned>(len));
      if (!isBranch(tag, *node)) return found;
      rc = nodes::descend(tag);
    }
    if (rc < 0) return rc;
    if (int w = nextRound(tag, round)) return w;
  }
}

long skip(TFILE4 &tag, long n) {
  if (l4last(&tag.path) == nullptr)
    if (goEnd(tag, false) < 0) return -n;
  const long d = n >= 0 ? 1 : -1;
  long r = n;
  std::string saved;
  bool savedValid = false;
  for (int round = 0;;) {
    if (NODE4 *node = leaf(tag); node != nullptr && node->position < count(*node)) {
      saved.assign(reinterpret_cast<const char *>(nodes::keyAt(tag, *node, node->position)),
                   static_cast<std::size_t>(tag.header.keyLen));
      savedValid = true;
    }
    int rc = 0;
    while ((rc = nodes::descend(tag)) == 0) {
      NODE4 *node = lastNode(tag);
      if (d < 0) node->position = isBranch(tag, *node) ? count(*node) : (count(*node) > 0 ? count(*node) - 1 : 0);
    }
    if (rc < 0) return -n;
    if (rc == 2) {
      if (nextRound(tag, round) < 0) return -n;
      // Back to the entry left, or where it stood: its successor then
      // counts as one step forwards. Without one, from the first entry.
      const int found = savedValid ? seek(tag, saved.data(), tag.header.keyLen) : goEnd(tag, false);
      if (found < 0) return -n;
      if (found == 2 && d > 0) r -= 1;
      if (r == 0) return n;
      continue;
    }
    r -= nodes::skip(tag, *lastNode(tag), r);
    if (r == 0) return n;
    for (;;) {
      if (tag.path.count <= 1) {
        if (goEnd(tag, n > 0) < 0) return -n;
        return n - r;
      }
      (void)nodes::popNode(tag);
      if (nodes::skip(tag, *lastNode(tag), d) == d) break;
    }
    r -= d;
  }
}

long recNo(const TFILE4 &tag) {
  NODE4 *node = lastNode(tag);
  if (node == nullptr || isBranch(tag, *node)) return -2;
  if (node->position >= count(*node)) return 0;
  return nodes::pointerAt(tag, *node, node->position);
}

// tfile4go: the key's entries are walked forwards from the first one until
// the record number turns up; when it does not, the tag goes back to the
// first of them.
int go(TFILE4 &tag, const void *key, long wanted) {
  const int found = seek(tag, key, tag.header.keyLen);
  if (found != 0) return found;
  if (recNo(tag) == wanted) return 0;
  const unsigned len = static_cast<unsigned>(tag.header.keyLen);
  while (skip(tag, 1) == 1) {
    NODE4 *node = leaf(tag);
    if (node == nullptr || node->position >= count(*node)) break;
    if (tag.compare(nodes::keyAt(tag, *node, node->position), key, len) != 0) break;
    if (recNo(tag) == wanted) return 0;
  }
  const int again = seek(tag, key, tag.header.keyLen);
  return again < 0 ? again : 1;
}

double position(const TFILE4 &tag) {
  double x = 0.5;
  bool allFirst = true;
  bool allLast = true;
  const RING4 &path = tag.path;
  for (void *p = l4last(&path); p != nullptr; p = l4prev(&path, p)) {
    const auto &node = *static_cast<const NODE4 *>(p);
    const int a = count(node) + (isBranch(tag, node) ? 1 : 0);
    if (node.position != 0) allFirst = false;
    if (a == 0) {
      allLast = false;
      continue;
    }
    if (node.position + 1 != a) allLast = false;
    x = (node.position + x) / a;
  }
  if (allFirst) return 0.0;
  if (allLast) return 1.0;
  return x;
}

int positionSet(TFILE4 &tag, double fraction) {
  if (index4reread(tag.indexFile) < 0) return -1;
  for (int round = 0;;) {
    double f = fraction;
    int rc = nodes::pathToRoot(tag);
    while (rc == 0) {
      NODE4 *node = lastNode(tag);
      const int a = count(*node) + (isBranch(tag, *node) ? 1 : 0);
      const double x = f * a;
      int c = static_cast<int>(x);
      if (c >= a) c = a - 1;
      if (c < 0) c = 0;
      node->position = c;
      f = x - c;
      rc = nodes::descend(tag);
    }
    if (rc == 1) return 0;
    if (rc < 0) return -1;
    if (nextRound(tag, round) < 0) return -1;
  }
}

}  // namespace
}  // namespace tablekit::index

using namespace tablekit;
using namespace tablekit::index;

extern "C" {

TK_EXPORT int tfile4top(TFILE4 *tfile) {
  if (int rc = guard(tfile)) return rc;
  return goEnd(*tfile, false);
}

TK_EXPORT int tfile4bottom(TFILE4 *tfile) {
  if (int rc = guard(tfile)) return rc;
  return goEnd(*tfile, true);
}

TK_EXPORT int tfile4seek(TFILE4 *tfile, const void *key, int length) {
  if (int rc = guard(tfile)) return rc;
  if (key == nullptr) return report(tfile->codeBase, err::kParmNull, loc::tfile4_family);
  return seek(*tfile, key, length);
}

TK_EXPORT long tfile4skip(TFILE4 *tfile, long n) {
  if (guard(tfile) != 0) return -n;
  return skip(*tfile, n);
}

TK_EXPORT long tfile4dskipExport(TFILE4 *tfile, long n) { return tfile4skip(tfile, n); }

TK_EXPORT int tfile4go(TFILE4 *tfile, const void *key, long recNo, int) {
  if (int rc = guard(tfile)) return rc;
  if (key == nullptr) return report(tfile->codeBase, err::kParmNull, loc::tfile4_family);
  return go(*tfile, key, recNo);
}

TK_EXPORT long tfile4recNo(TFILE4 *tfile) {
  if (tfile == nullptr) return report(nullptr, err::kParmNull, loc::tfile4_family);
  return recNo(*tfile);
}

TK_EXPORT unsigned char *tfile4key(TFILE4 *tfile) {
  if (tfile == nullptr) {
    report(nullptr, err::kParmNull, loc::tfile4key);
    return nullptr;
  }
  if (inError(tfile->codeBase)) return nullptr;
  NODE4 *node = lastNode(*tfile);
  if (node == nullptr || atEof(*tfile)) return nullptr;
  return const_cast<unsigned char *>(nodes::keyAt(*tfile, *node, node->position));
}

TK_EXPORT unsigned char *t4getKey(TAG4 *tag) {
  if (tag == nullptr) {
    report(nullptr, err::kParmNull, loc::tfile4key);
    return nullptr;
  }
  return tfile4key(tag->tagFile);
}

TK_EXPORT int tfile4eof(TFILE4 *tfile) {
  if (tfile == nullptr) return report(nullptr, err::kParmNull, loc::tfile4_family);
  return atEof(*tfile) ? 1 : 0;
}

TK_EXPORT double tfile4position(TFILE4 *tfile) {
  if (guard(tfile) != 0) return -1.0;
  return position(*tfile);
}

TK_EXPORT int tfile4positionSet(TFILE4 *tfile, double fraction) {
  if (guard(tfile) != 0) return -1;
  return positionSet(*tfile, fraction);
}

TK_EXPORT int tfile4descend(TFILE4 *tfile) {
  if (int rc = guard(tfile)) return rc;
  return nodes::descend(*tfile);
}

TK_EXPORT int tfile4pathToRoot(TFILE4 *tfile) {
  if (int rc = guard(tfile)) return rc;
  return nodes::pathToRoot(*tfile);
}

TK_EXPORT int tfile4popNode(TFILE4 *tfile) {
  if (tfile == nullptr) return report(nullptr, err::kParmNull, loc::tfile4_family);
  return nodes::popNode(*tfile);
}

TK_EXPORT int tfile4freePath(TFILE4 *tfile) {
  if (tfile == nullptr) return report(nullptr, err::kParmNull, loc::tfile4_family);
  return nodes::freePath(*tfile);
}

TK_EXPORT int tfile4flushPath(TFILE4 *tfile) {
  if (tfile == nullptr) return report(nullptr, err::kParmNull, loc::tfile4_family);
  return nodes::flushPath(*tfile);
}

TK_EXPORT int tfile4waitChange(TFILE4 *tfile) {
  if (tfile == nullptr) return report(nullptr, err::kParmNull, loc::tfile4_family);
  return nodes::waitChange(*tfile);
}

TK_EXPORT int tfile4lock(TFILE4 *) { return -1; }
TK_EXPORT int tfile4unlock(TFILE4 *) { return -1; }

}  // extern "C"
