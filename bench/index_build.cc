// Index build speed: i4create of one tag, best of three, the index file
// removed between tries; then the build's steps timed one by one (see
// timePhases). Two ways:
//   - over a table made from a CSV of `VALUE,NAME` lines (VALUE N(10,0),
//     NAME C(10)), made and filled first, untimed, closed and opened again
//     exclusively; the tag is VALUE, and after the last try it is walked
//     from top to bottom (untimed): it must hold every record once, in
//     ascending order of VALUE. bench/index.sh runs this beside sqlite3.
//   - over an existing table (--table) with any key expression: the load's
//     level tables, for instance; the index file TABLE_BX is removed at the
//     end.
//
// usage: index_build DIR VALUES.csv [TRIES]            (default 3 tries)
//        index_build --table TABLE EXPRESSION [TRIES]
// Prints: records, best i4create seconds, the i4close after it, index bytes;
// on a second line the steps.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tablekit.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Row {
  long value;
  std::string name;
};

bool readValues(const char *path, std::vector<Row> &rows) {
  FILE *in = std::fopen(path, "r");
  if (in == nullptr) return false;
  char line[256];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    char *comma = std::strchr(line, ',');
    if (comma == nullptr) continue;
    *comma = '\0';
    char *end = comma + 1 + std::strcspn(comma + 1, "\r\n");
    *end = '\0';
    rows.push_back(Row{std::atol(line), std::string(comma + 1)});
  }
  std::fclose(in);
  return true;
}

// Makes the table and appends one record per row; 0 or the engine's code.
int fillTable(CODE4 &cb, const std::string &table, const std::vector<Row> &rows) {
  char valueName[] = "VALUE", nameName[] = "NAME";
  const FIELD4INFO fields[] = {{valueName, 'N', 10, 0, 0}, {nameName, 'C', 10, 0, 0}, {nullptr, 0, 0, 0, 0}};
  DATA4 *data = d4create(&cb, table.c_str(), fields, nullptr);
  if (data == nullptr) return c4getErrorCode(&cb);
  FIELD4 *value = d4field(data, "VALUE");
  FIELD4 *name = d4field(data, "NAME");
  int rc = value != nullptr && name != nullptr ? 0 : -1;
  for (std::size_t i = 0; rc == 0 && i < rows.size(); ++i) {
    rc = d4appendStart(data, 0);
    if (rc == 0) rc = f4assignLong(value, rows[i].value);
    if (rc == 0) rc = f4assign(name, rows[i].name.c_str());
    if (rc == 0) rc = d4append(data);
  }
  const int closed = d4close(data);
  return rc != 0 ? rc : closed;
}

// Walks the tag: every record once, VALUE never falling. 0 when so, else 1
// (the differences on standard error) or -1 (the tag or field is missing).
int checkOrder(DATA4 *data, INDEX4 *index, long expected) {
  TAG4 *tag = i4tag(index, "VALUE");
  FIELD4 *value = d4field(data, "VALUE");
  if (tag == nullptr || value == nullptr) return -1;
  d4tagSelect(data, tag);
  long count = 0, disorder = 0, previous = 0;
  for (int rc = d4top(data); rc == 0 && !d4eof(data); rc = d4skip(data, 1)) {
    const long v = f4long(value);
    if (count > 0 && v < previous) ++disorder;
    previous = v;
    ++count;
  }
  d4tagSelect(data, nullptr);
  if (count != expected) std::fprintf(stderr, "index_build: the tag holds %ld entries, not %ld\n", count, expected);
  if (disorder != 0) std::fprintf(stderr, "index_build: %ld entries out of order\n", disorder);
  return count != expected || disorder != 0 ? 1 : 0;
}

// The steps of a build done one by one over the built tag's expression and
// compare function, each timed alone (best of tries): reading the records
// (sequentially, through a buffer of the context's sortBufferSize, as the
// build reads them), reading them and making their keys, and sorting the
// keys (sort4put of all, then sort4getInit and sort4get to the end). What a
// build takes beyond these is the tree written and the file's headers.
struct Phases {
  double read = 0, key = 0, put = 0, get = 0;
  int runs = 0;
};

int scanRecords(DATA4 *data, EXPR4 *expr, std::vector<unsigned char> &keys) {
  DFILE4 &file = *data->dataFile;
  std::vector<char> buffer(data->context->sortBufferSize);
  FILE4SEQ_READ reader{};
  if (file4seqReadInit(&reader, &file.file, file.headerLen, buffer.data(), static_cast<unsigned>(buffer.size())))
    return -1;
  char *record = d4recordLow(data);
  const long count = d4recCountDo(data);
  keys.clear();
  for (long r = 1; r <= count; ++r) {
    if (file4seqReadAll(&reader, record, static_cast<unsigned>(file.recWidth))) return -1;
    if (expr == nullptr) continue;
    char *key = nullptr;
    const int len = expr4key(expr, &key, nullptr);
    if (len <= 0) return -1;
    keys.insert(keys.end(), key, key + len);
  }
  return 0;
}

int timePhases(DATA4 *data, INDEX4 *index, const char *tagName, int tries, Phases &best) {
  TFILE4 *tag = t4getTagFile(i4tag(index, tagName));
  if (tag == nullptr) return -1;
  const int keyLen = tag->header.keyLen;
  std::vector<unsigned char> keys;
  for (int t = 0; t < tries; ++t) {
    Phases p;
    Clock::time_point start = Clock::now();
    if (scanRecords(data, nullptr, keys)) return -1;
    p.read = seconds(start);
    start = Clock::now();
    if (scanRecords(data, tag->expr, keys)) return -1;
    p.key = seconds(start);
    const long count = static_cast<long>(keys.size()) / keyLen;
    SORT4 sort{};
    start = Clock::now();
    int rc = sort4init(&sort, data->context, keyLen, 0);
    sort.compare = tag->compare;
    for (long r = 0; rc == 0 && r < count; ++r) rc = sort4put(&sort, r + 1, &keys[static_cast<size_t>(r) * keyLen], nullptr);
    p.runs = sort.runs;
    if (rc == 0) rc = sort4getInit(&sort);
    p.put = seconds(start);
    start = Clock::now();
    long got = 0;
    while (rc == 0) {
      long recNo = 0;
      void *key = nullptr;
      rc = sort4get(&sort, &recNo, &key, nullptr);
      if (rc == 0) ++got;
    }
    p.get = seconds(start);
    (void)sort4free(&sort);
    if (rc != r4done || got != count) return -1;
    if (t == 0 || p.read < best.read) best.read = p.read;
    if (t == 0 || p.key < best.key) best.key = p.key;
    if (t == 0 || p.put + p.get < best.put + best.get) {
      best.put = p.put;
      best.get = p.get;
    }
    best.runs = p.runs;
  }
  return 0;
}

// Times i4create of the one tag (name, expression) over the open table,
// best of tries, then its steps; checks the tag's order on VALUE when
// expected > 0. Prints the figures; 0 or 1.
int timeBuild(DATA4 *data, const std::string &indexName, const char *tagName, const char *expression, int tries,
              long expected) {
  CODE4 &cb = *data->context;
  const std::string indexFile = indexName + "." + code4indexExtension(&cb);
  std::vector<char> name(tagName, tagName + std::strlen(tagName) + 1);
  const TAG4INFO tags[] = {{name.data(), expression, nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  double best = 0, bestClose = 0;
  Phases phases;
  int status = 0;
  for (int t = 0; t < tries && status == 0; ++t) {
    std::remove(indexFile.c_str());
    const Clock::time_point start = Clock::now();
    INDEX4 *index = i4create(data, indexName.c_str(), tags);
    const double built = seconds(start);
    if (index == nullptr) {
      std::fprintf(stderr, "index_build: i4create failed: %d\n", c4getErrorCode(&cb));
      return 1;
    }
    if (t == tries - 1) {
      if (expected > 0 && checkOrder(data, index, expected) != 0) status = 1;
      if (timePhases(data, index, name.data(), tries, phases) != 0) {
        std::fprintf(stderr, "index_build: timing the steps failed: %d\n", c4getErrorCode(&cb));
        status = 1;
      }
    }
    const Clock::time_point closeStart = Clock::now();
    const int closed = i4close(index);
    const double closing = seconds(closeStart);
    if (closed != 0) {
      std::fprintf(stderr, "index_build: i4close failed: %d\n", closed);
      return 1;
    }
    if (t == 0 || built < best) {
      best = built;
      bestClose = closing;
    }
  }
  struct stat st {};
  const long long indexBytes = stat(indexFile.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  std::printf("%ld %.6f %.6f %lld\n", d4recCountDo(data), best, bestClose, indexBytes);
  std::printf("steps: read %.3f s, read+key %.3f s, sort put %.3f s + get %.3f s (%d runs spooled), "
              "rest (tree, headers) %.3f s\n",
              phases.read, phases.key, phases.put, phases.get, phases.runs,
              best - phases.key - phases.put - phases.get);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  const bool existing = argc > 1 && std::strcmp(argv[1], "--table") == 0;
  if (argc < 3 || (existing && argc < 4)) {
    std::fprintf(stderr, "usage: index_build DIR VALUES.csv [TRIES]\n"
                         "       index_build --table TABLE EXPRESSION [TRIES]\n");
    return 2;
  }
  const int triesArg = existing ? 4 : 3;
  const int tries = argc > triesArg ? std::atoi(argv[triesArg]) : 3;
  if (tries < 1) {
    std::fprintf(stderr, "index_build: TRIES must be 1 or more\n");
    return 2;
  }

  // The context as the load uses it: background workers, gathered appends,
  // tables opened exclusively and without their production index.
  CODE4 cb;
  if (code4initLow(&cb, 0, TK_HEADER_VERSION, sizeof(CODE4), 0) != 0) return 1;
  cb.accessMode = 1;
  cb.safety = 0;
  c4setAutoOpen(&cb, 0);
  c4setOptimizeWrite(&cb, 1);

  std::string table, indexName;
  long expected = 0;
  if (existing) {
    table = argv[2];
    indexName = table + "_BX";
  } else {
    const std::string dir = argv[1];
    std::vector<Row> rows;
    if (!readValues(argv[2], rows) || rows.empty()) {
      std::fprintf(stderr, "index_build: no values in %s\n", argv[2]);
      return 2;
    }
    table = dir + "/VALUES";
    indexName = dir + "/VALUES_IX";
    expected = static_cast<long>(rows.size());
    if (int rc = fillTable(cb, table, rows)) {
      std::fprintf(stderr, "index_build: filling %s failed: %d\n", table.c_str(), rc);
      return 1;
    }
  }
  DATA4 *data = d4open(&cb, table.c_str());
  if (data == nullptr) return 1;
  int status = timeBuild(data, indexName, existing ? "BENCH" : "VALUE", existing ? argv[3] : "VALUE", tries, expected);
  if (existing) std::remove((indexName + "." + code4indexExtension(&cb)).c_str());
  if (d4close(data) != 0) status = 1;
  code4initUndo(&cb);
  return status;
}
