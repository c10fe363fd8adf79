// Work spread over threads: every piece done once, failures carried back to
// the caller as the exception of the first failing task, the pool reused
// and called from within its own work.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <vector>

#include "error.h"
#include "parallel.h"

namespace natjoin {
namespace {

class Parallel : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { set_parallel_for_testing(GetParam(), true); }
  void TearDown() override { set_parallel_for_testing(0, false); }
};

INSTANTIATE_TEST_SUITE_P(Threads, Parallel, ::testing::Values(1, 2, 5));

TEST_P(Parallel, PiecesCoverEveryItemOnceAndInOrder) {
  for (size_t n : {0, 1, 2, 7, 1000}) {
    std::vector<std::atomic<int>> seen(n);
    std::vector<std::pair<size_t, size_t>> pieces(64);
    const size_t count = parallel_for(n, 1, [&](size_t begin, size_t end, size_t piece) {
      pieces[piece] = {begin, end};
      for (size_t i = begin; i < end; ++i) ++seen[i];
    });
    ASSERT_LE(count, pieces.size());
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "item " << i << " of " << n;
    for (size_t k = 0; k < count; ++k) {
      EXPECT_EQ(pieces[k].first, k == 0 ? 0 : pieces[k - 1].second) << "piece " << k << " of " << n;
      EXPECT_EQ(pieces[k].second, piece_begin(n, count, k + 1));
    }
    if (n > 0) {
      EXPECT_EQ(pieces[count - 1].second, n);
    }
  }
}

TEST_P(Parallel, AFailingTaskComesBackAsItsOwnException) {
  // Tasks 3 and 5 fail; whichever threads run them, the caller sees task 3's
  // error (every task before a failing one was begun, so it ran), and no
  // task ran twice.
  std::vector<std::atomic<int>> ran(40);
  try {
    run_tasks(ran.size(), [&](size_t k) {
      ++ran[k];
      if (k == 3) throw Error("task 3 failed");
      if (k == 5) throw Error("task 5 failed");
    });
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "task 3 failed");
  }
  for (const auto& count : ran) EXPECT_LE(count, 1);
  EXPECT_EQ(ran[3], 1);
  // Exceptions of any type travel, and the pool still works afterwards.
  EXPECT_THROW(run_tasks(8,
                         [](size_t k) {
                           if (k == 7) throw BrokenPipe{};
                         }),
               BrokenPipe);
  std::atomic<size_t> sum{0};
  run_tasks(100, [&](size_t k) { sum += k; });
  EXPECT_EQ(sum, 4950u);
}

TEST_P(Parallel, WorkWithinWorkRunsOnTheCallingThread) {
  std::atomic<size_t> sum{0};
  run_tasks(4, [&](size_t) { run_tasks(10, [&](size_t k) { sum += k; }); });
  EXPECT_EQ(sum, 4 * 45u);
}

}  // namespace
}  // namespace natjoin
