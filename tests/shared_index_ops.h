// The changes one writer makes to the shared table of the concurrency
// tests (a process in shared_index_worker.cc, a thread in
// shared_index_threads_test.cc): it appends its own records and rewrites
// and seeks some of them, checking each time that a record holds what it
// last wrote there. The table has WORKER N(3), SEQ N(7) and VAL N(10) and a
// tag KEY on STR(WORKER,3)+STR(SEQ,7), and is open in access mode 0.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tablekit.h"

namespace tablekit::testing {

// For SEQ 1 to count: appends (worker, SEQ, a random VAL); every other time
// on average rewrites one of its earlier records with a new random VAL;
// every sixteenth time seeks one of them through KEY. (*val)[SEQ] receives
// the value written last into each record (val[0] unused). 0, or the status
// of shared_index_worker.cc (4 a change, 5 a record that does not hold what
// was written, 6 a seek) with *problem saying what.
inline int changeOwnRecords(DATA4 *data, long worker, long count, unsigned seed, std::vector<long> *val,
                            std::string *problem) {
  FIELD4 *fWorker = d4field(data, "WORKER"), *fSeq = d4field(data, "SEQ"), *fVal = d4field(data, "VAL");
  TAG4 *key = d4tag(data, "KEY");
  if (fWorker == nullptr || fSeq == nullptr || fVal == nullptr || key == nullptr) {
    *problem = "the fields and tags";
    return 4;
  }
  auto fail = [&](int status, const std::string &what) {
    *problem = what;
    return status;
  };
  auto holds = [&](long seq, long value) {
    return f4long(fWorker) == worker && f4long(fSeq) == seq && f4long(fVal) == value;
  };
  std::mt19937 rng(seed);
  std::vector<long> recNo(static_cast<std::size_t>(count) + 1);
  val->assign(static_cast<std::size_t>(count) + 1, 0);
  for (long seq = 1; seq <= count; ++seq) {
    const auto s = static_cast<std::size_t>(seq);
    (*val)[s] = static_cast<long>(rng() % 1000000000);
    if (int rc = d4appendStart(data, 0)) return fail(4, "d4appendStart " + std::to_string(rc));
    d4blank(data);
    f4assignLong(fWorker, worker);
    f4assignLong(fSeq, seq);
    f4assignLong(fVal, (*val)[s]);
    if (int rc = d4append(data)) return fail(4, "d4append " + std::to_string(rc));
    recNo[s] = d4recNo(data);
    if (int rc = d4unlock(data)) return fail(4, "d4unlock " + std::to_string(rc));

    if (rng() % 2 == 0) {
      const auto j = static_cast<std::size_t>(1 + rng() % static_cast<unsigned long>(seq));
      if (int rc = d4go(data, recNo[j])) return fail(4, "d4go " + std::to_string(rc));
      if (!holds(static_cast<long>(j), (*val)[j]))
        return fail(5, "record " + std::to_string(recNo[j]) + " does not hold seq " + std::to_string(j));
      (*val)[j] = static_cast<long>(rng() % 1000000000);
      f4assignLong(fVal, (*val)[j]);
      if (int rc = d4update(data)) return fail(4, "d4update " + std::to_string(rc));
      if (int rc = d4unlock(data)) return fail(4, "d4unlock " + std::to_string(rc));
    }

    if (seq % 16 == 0) {
      const auto j = static_cast<std::size_t>(1 + rng() % static_cast<unsigned long>(seq));
      char text[24];
      std::snprintf(text, sizeof text, "%3ld%7zu", worker, j);
      d4tagSelect(data, key);
      const int rc = d4seek(data, text);
      d4tagSelect(data, nullptr);
      if (rc != 0) return fail(6, std::string("d4seek ") + text + ": " + std::to_string(rc));
      if (d4recNo(data) != recNo[j] || !holds(static_cast<long>(j), (*val)[j]))
        return fail(5, std::string("seeking ") + text + " found record " + std::to_string(d4recNo(data)) +
                           ", not " + std::to_string(recNo[j]));
    }
  }
  return 0;
}

}  // namespace tablekit::testing
