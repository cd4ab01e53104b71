// Several processes append to and rewrite one table with a production index
// in access mode 0 (record locks, the append lock, the index lock), each its
// own records (shared_index_worker.cc). Afterwards every (worker, seq) is in
// the table exactly once with the value its worker wrote last, the header
// counts every record, each tag read from the index file's bytes holds every
// record's key once and in order, and d4check finds nothing.
//
// The suite runs 4 workers of 500 records; run the program with
// --workers 8 --count 10000 for the full size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared_index_check.h"
#include "worker_process.h"

namespace tablekit {
namespace {

struct Options {
  long workers = 4;
  long count = 500;
};
Options options;

std::string workerPath() { return std::string(TK_TEST_BIN_DIR) + "/shared_index_worker"; }

class SharedIndexProcessesTest : public testing::RecordsTest {};

TEST_F(SharedIndexProcessesTest, AppendsAndRewritesOfManyProcessesAreAllThereOnceInTableAndTags) {
  const std::string path = dir / "shared.dbf";
  ASSERT_NO_FATAL_FAILURE(testing::createSharedTable(c4, path));

  std::vector<std::unique_ptr<testing::WorkerProcess>> workers;
  for (long w = 1; w <= options.workers; ++w) {
    workers.push_back(std::make_unique<testing::WorkerProcess>(
        workerPath(), std::vector<std::string>{path, std::to_string(w), std::to_string(options.count),
                                               std::to_string(1000 + w)}));
    ASSERT_EQ("open", workers.back()->readLine()) << "worker " << w;
  }
  for (auto &w : workers) w->send();
  // The value each worker wrote last into each of its records.
  std::map<std::pair<long, long>, long> last;
  for (long w = 1; w <= options.workers; ++w) {
    testing::WorkerProcess &worker = *workers[static_cast<std::size_t>(w - 1)];
    for (std::string line; !(line = worker.readLine()).empty();) {
      long seq = 0, val = 0;
      ASSERT_EQ(2, std::sscanf(line.c_str(), "%ld %ld", &seq, &val)) << line;
      last[{w, seq}] = val;
    }
    EXPECT_EQ(0, worker.wait()) << "worker " << w;
    EXPECT_EQ(static_cast<std::size_t>(w * options.count), last.size()) << "worker " << w;
  }
  ASSERT_FALSE(HasFailure());

  ASSERT_NO_FATAL_FAILURE(testing::expectSharedTable(c4, path, last));
}

}  // namespace
}  // namespace tablekit

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--workers" && i + 1 < argc) {
      tablekit::options.workers = std::atol(argv[++i]);
    } else if (arg == "--count" && i + 1 < argc) {
      tablekit::options.count = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: shared_index_processes_test [gtest options] [--workers N] [--count N]\n");
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
