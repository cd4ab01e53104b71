// Two threads of one process, each with its own engine context, open one
// table with a production index in access mode 0 and append, rewrite and
// seek their own records at the same time (shared_index_ops.h). Afterwards
// every record is there once with its last value, each tag holds every key
// once and in order, and d4check finds nothing. Built with
// ThreadSanitizer (TK_TSAN) it also shows that the engine's shared state
// (pool registry, expression evaluator, file-handle locks) is guarded.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared_index_check.h"
#include "shared_index_ops.h"

namespace tablekit {
namespace {

constexpr long kThreads = 2;
constexpr long kRecords = 1000;

class SharedIndexThreadsTest : public testing::RecordsTest {};

// One thread: its own context, the table in access mode 0, its changes,
// begun once every thread has the table open (*opened counts them).
void writer(const std::string &path, long worker, std::atomic<long> *opened, std::vector<long> *val,
            std::string *problem) {
  CODE4 own;
  if (code4initLow(&own, 0, TK_HEADER_VERSION, sizeof own, 0) != 0) {
    *problem = "code4initLow";
    return;
  }
  own.accessMode = 0;
  own.lockRetryDelay = 0;
  own.errOff = 1;
  DATA4 *data = d4open(&own, path.c_str());
  ++*opened;
  while (opened->load() < kThreads) std::this_thread::yield();
  if (data == nullptr) {
    *problem = "d4open " + std::to_string(own.errorCode);
  } else {
    if (testing::changeOwnRecords(data, worker, kRecords, static_cast<unsigned>(worker), val, problem) == 0 &&
        d4close(data) != 0)
      *problem = "d4close " + std::to_string(own.errorCode);
  }
  code4initUndo(&own);
}

TEST_F(SharedIndexThreadsTest, TwoContextsAppendRewriteAndSeekOneTableAtOnce) {
  const std::string path = dir / "shared.dbf";
  ASSERT_NO_FATAL_FAILURE(testing::createSharedTable(c4, path));
  std::vector<std::vector<long>> vals(kThreads);
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  std::atomic<long> opened{0};
  for (long w = 1; w <= kThreads; ++w)
    threads.emplace_back(writer, path, w, &opened, &vals[static_cast<std::size_t>(w - 1)], &problems[static_cast<std::size_t>(w - 1)]);
  for (std::thread &t : threads) t.join();
  std::map<std::pair<long, long>, long> last;
  for (long w = 1; w <= kThreads; ++w) {
    const auto i = static_cast<std::size_t>(w - 1);
    EXPECT_EQ("", problems[i]) << "thread " << w;
    for (long seq = 1; seq < static_cast<long>(vals[i].size()); ++seq) last[{w, seq}] = vals[i][static_cast<std::size_t>(seq)];
  }
  ASSERT_FALSE(HasFailure());

  ASSERT_NO_FATAL_FAILURE(testing::expectSharedTable(c4, path, last));
}

}  // namespace
}  // namespace tablekit
