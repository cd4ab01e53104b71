// A separate program that appends to and rewrites records of a table shared
// with other processes, through its production index, for
// shared_index_processes_test.cc. It uses the engine only through its
// public header.
//
//   shared_index_worker TABLE WORKER COUNT SEED
//
// The table has WORKER N(3), SEQ N(7) and VAL N(10), and a production index
// with the tags KEY (STR(WORKER,3)+STR(SEQ,7)) and VAL (VAL). The worker
// opens it in access mode 0 (record locks, the append lock and the index
// lock shared with the others), writes "open" and waits for one byte on
// standard input. Then it makes its changes (shared_index_ops.h: COUNT
// appends, rewrites and seeks of its own records), writes one line
// "SEQ VAL" for each of its records with the value it wrote last, closes the
// table and ends.
//
// Exit status: 0 done, 2 bad arguments, 3 the context or open, 4 an append
// or rewrite, 5 a record that does not hold what was written, 6 a seek,
// 7 the close; what failed is on standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "shared_index_ops.h"
#include "tablekit.h"

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: shared_index_worker TABLE WORKER COUNT SEED\n");
    return 2;
  }
  const long worker = std::atol(argv[2]);
  const long count = std::atol(argv[3]);

  CODE4 c4;
  if (int rc = code4initLow(&c4, 0, TK_HEADER_VERSION, sizeof c4, 0)) {
    std::fprintf(stderr, "shared_index_worker: code4initLow failed (%d)\n", rc);
    return 3;
  }
  c4.accessMode = 0;
  c4.lockRetryDelay = 0;  // try a held lock again at once: the workers take turns often
  DATA4 *data = d4open(&c4, argv[1]);
  if (data == nullptr) {
    std::fprintf(stderr, "shared_index_worker: d4open failed (%d)\n", c4.errorCode);
    return 3;
  }
  std::printf("open\n");
  std::fflush(stdout);
  char go;
  if (::read(0, &go, 1) != 1) return 2;

  std::vector<long> val;
  std::string problem;
  const int status =
      tablekit::testing::changeOwnRecords(data, worker, count, static_cast<unsigned>(std::atol(argv[4])), &val, &problem);
  if (status != 0) {
    std::fprintf(stderr, "shared_index_worker %ld: %s\n", worker, problem.c_str());
    return status;
  }
  for (long seq = 1; seq <= count; ++seq) std::printf("%ld %ld\n", seq, val[static_cast<std::size_t>(seq)]);
  std::fflush(stdout);
  if (int rc = d4close(data)) {
    std::fprintf(stderr, "shared_index_worker: d4close failed (%d)\n", rc);
    return 7;
  }
  code4initUndo(&c4);
  return 0;
}
