/*
 * Checks that ParallelFor runs each task index exactly once, keeps to index order on the calling
 * thread when given one thread, and hands a task's exception to the caller, and that
 * ResolveThreads turns zero into the core count.
 */
#include "TParallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ParallelFor, RunsEveryTaskOnceForEveryThreadCount) {
  // Zero becomes the core count in ResolveThreads before ParallelFor sees it; 40 threads with 7
  // tasks covers more threads than work.
  for (std::size_t threads : {0u, 1u, 2u, 3u, 8u, 40u}) {
    for (std::size_t count : {0u, 1u, 2u, 7u, 100u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " tasks");
      std::vector<std::atomic<int>> runs(count);
      ParallelFor(ResolveThreads(threads), count, [&](std::size_t i) { ++runs[i]; });
      for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(runs[i].load(), 1) << "task " << i;
    }
  }
}

TEST(ParallelFor, OneThreadRunsInOrderOnTheCallersThread) {
  std::vector<std::size_t> order;
  const std::thread::id caller = std::this_thread::get_id();
  ParallelFor(1, 5, [&](std::size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    // Needs no lock, since a single thread runs the tasks one after another.
    order.push_back(i);
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

// A task's exception reaches the caller; of several, the one of the lowest task that raised.
TEST(ParallelFor, RaisesTheFirstFailure) {
  for (std::size_t threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::atomic<int> started{0};
    try {
      ParallelFor(threads, 50, [&](std::size_t i) {
        ++started;
        // Two neighbouring tasks throw because, with several threads, task 4 may fail before task
        // 3, yet the caller must still get "task 3".
        if (i == 3 || i == 4) throw std::runtime_error("task " + std::to_string(i));
      });
      ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 3");
    }
    EXPECT_LT(started.load(), 50);  // the tasks after a failure are skipped
  }
}

TEST(AvailableCores, IsAtLeastOne) {
  EXPECT_GE(AvailableCores(), 1u);
  EXPECT_EQ(ResolveThreads(0), AvailableCores());
  EXPECT_EQ(ResolveThreads(3), 3u);
}

}  // namespace
