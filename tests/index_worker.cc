// A separate program that changes or reads a table through the tags of its
// production index, for the tests that share one table and its index
// between processes (index_processes_test.cc). It uses the engine only
// through its public header.
//
//   index_worker TABLE writer COUNT SEED
//   index_worker TABLE reader SEED
//
// The table has ID N(6) and NAME C(10), and tags ID (on ID) and NAME (on
// NAME); every record's NAME is "k" and its ID in six digits. Both open the
// table in access mode 0, write "open" and wait for one byte on standard
// input. The writer then makes COUNT changes: appends of a record with a
// random ID, and rewrites of a random record to a new random ID (and the
// NAME that goes with it); each takes the locks it needs. The reader seeks
// NAME keys of random IDs through the NAME tag, and checks that each record
// found has the key sought, until its standard input ends; then it writes
// the number of seeks and of records found.
//
// Exit status: 0 done, 2 bad arguments, 3 the context or open, 4 a change,
// 5 a record found whose key does not match, 6 a seek failed, 7 the close.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tablekit.h"

namespace {

int fail(int status, const char *what, long rc) {
  std::fprintf(stderr, "index_worker: %s failed (%ld)\n", what, rc);
  return status;
}

std::string nameOf(long id) {
  char text[16];
  std::snprintf(text, sizeof text, "k%06ld", id);
  return text;
}

int change(DATA4 *data, std::mt19937 &rng) {
  const long id = static_cast<long>(rng() % 5000);
  const long count = d4recCountDo(data);
  if (count < 0) return static_cast<int>(count);
  if (count == 0 || rng() % 2 == 0) {
    if (int rc = d4appendStart(data, 0)) return rc;
    d4blank(data);
  } else {
    if (int rc = d4go(data, 1 + static_cast<long>(rng() % static_cast<unsigned long>(count)))) return rc;
  }
  f4assignLong(d4field(data, "ID"), id);
  f4assign(d4field(data, "NAME"), nameOf(id).c_str());
  const int rc = d4recNo(data) == 0 ? d4append(data) : d4update(data);
  if (rc != 0) return rc;
  return d4unlock(data);
}

bool inputEnded() {
  pollfd p{0, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::read(0, &c, 1) <= 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: index_worker TABLE writer COUNT SEED | TABLE reader SEED\n");
    return 2;
  }
  const bool writer = std::strcmp(argv[2], "writer") == 0;
  if (writer && argc < 5) return 2;
  const long count = writer ? std::atol(argv[3]) : 0;
  std::mt19937 rng(static_cast<unsigned>(std::atol(argv[writer ? 4 : 3])));

  CODE4 c4;
  if (int rc = code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 0)) return fail(3, "code4initLow", rc);
  c4.accessMode = 0;
  DATA4 *data = d4open(&c4, argv[1]);
  if (data == nullptr) return fail(3, "d4open", c4.errorCode);
  std::printf("open\n");
  std::fflush(stdout);
  char go;
  if (::read(0, &go, 1) != 1) return fail(2, "the start signal", 0);

  if (writer) {
    for (long i = 0; i < count; ++i)
      if (int rc = change(data, rng)) return fail(4, "a change", rc);
  } else {
    TAG4 *tag = d4tag(data, "NAME");
    if (tag == nullptr) return fail(3, "d4tag", c4.errorCode);
    d4tagSelect(data, tag);
    long seeks = 0, found = 0;
    while (!inputEnded()) {
      const std::string key = nameOf(static_cast<long>(rng() % 5000));
      const int rc = d4seek(data, key.c_str());
      if (rc < 0) return fail(6, "d4seek", rc);
      ++seeks;
      if (rc != 0) continue;
      ++found;
      const char *name = f4str(d4field(data, "NAME"));
      if (std::strncmp(name, key.c_str(), key.size()) != 0) {
        std::fprintf(stderr, "index_worker: seeking %s found record %ld holding %s\n", key.c_str(), d4recNo(data), name);
        return 5;
      }
    }
    std::printf("%ld %ld\n", seeks, found);
  }
  if (int rc = d4close(data)) return fail(7, "d4close", rc);
  code4initUndo(&c4);
  return 0;
}
