#include "TParallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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
    // Enough tasks that the other threads cannot start them all while a failure unwinds.
    constexpr int kTasks = 5000;
    std::atomic<int> started{0};
    try {
      ParallelFor(threads, kTasks, [&](std::size_t i) {
        ++started;
        if (i == 3 || i == 4) throw std::runtime_error("task " + std::to_string(i));
      });
      ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 3");
    }
    EXPECT_LT(started.load(), kTasks);  // the tasks after a failure are skipped
  }
}

// Every item is made once, before it is taken, and taken once on the caller's thread in order;
// the thread index handed to a make stays below the count the pipeline reports.
TEST(OrderedPipeline, TakesEveryItemInOrder) {
  for (std::size_t threads : {1u, 2u, 3u, 8u, 40u}) {
    for (std::size_t count : {0u, 1u, 2u, 7u, 100u}) {
      for (std::size_t window : {1u, 3u, 16u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) +
                     " items, window " + std::to_string(window));
        const std::size_t used = PipelineThreads(threads, count, window);
        std::vector<std::atomic<int>> makes(count);
        std::vector<std::size_t> order;
        bool misplaced = false, unmade = false;
        const std::thread::id caller = std::this_thread::get_id();
        OrderedPipeline(
            threads, count, window,
            [&](std::size_t k, std::size_t AThread) {
              if (AThread >= used) misplaced = true;  // read after the pipeline has joined
              ++makes[k];
            },
            [&](std::size_t k) {
              EXPECT_EQ(std::this_thread::get_id(), caller);
              if (makes[k].load() != 1) unmade = true;
              order.push_back(k);
            });
        EXPECT_FALSE(misplaced);
        EXPECT_FALSE(unmade);
        ASSERT_EQ(order.size(), count);
        for (std::size_t k = 0; k < count; ++k)
          EXPECT_EQ(order[k], k);
      }
    }
  }
}

// No item is started before the item a window earlier has been taken. The first take holds on
// until the helpers have made the rest of the window, which is as far as they may go.
TEST(OrderedPipeline, MakesAtMostAWindowAhead) {
  for (std::size_t window : {1u, 2u, 5u}) {
    SCOPED_TRACE("window " + std::to_string(window));
    constexpr std::size_t kCount = 60;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t made = 0, outstanding = 0, peak = 0;
    const bool helped = PipelineThreads(4, kCount, window) > 1;
    OrderedPipeline(
        4, kCount, window,
        [&](std::size_t, std::size_t) {
          const std::lock_guard<std::mutex> guard(lock);
          peak = std::max(peak, ++outstanding);
          ++made;
          changed.notify_all();
        },
        [&](std::size_t k) {
          std::unique_lock<std::mutex> guard(lock);
          if (k == 0 && helped) changed.wait(guard, [&] { return made >= window; });
          if (k == 0) {
            EXPECT_EQ(made, helped ? window : 1u);
          }
          --outstanding;
        });
    EXPECT_LE(peak, window);
    EXPECT_EQ(made, kCount);
  }
}

// A failing make or take stops the pipeline: nothing is taken after it, every started make has
// ended when the exception reaches the caller, and of several failures the lowest item's wins.
TEST(OrderedPipeline, RaisesOnceEveryMakeHasEnded) {
  struct TRow {
    const char* name;
    std::size_t threads, failMake, failTake;
    const char* expected;
  };
  constexpr std::size_t kNever = 1000;
  const TRow rows[] = {
      {"make on one thread", 1, 5, kNever, "make 5"},
      {"make on many threads", 6, 5, kNever, "make 5"},
      {"first make", 6, 0, kNever, "make 0"},
      {"take", 6, kNever, 5, "take 5"},
      {"take before a later make", 6, 30, 4, "take 4"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<int> active{0}, late{0};
    std::size_t lastTaken = kNever;
    try {
      OrderedPipeline(
          row.threads, 200, 4,
          [&](std::size_t k, std::size_t) {
            ++active;
            // Some work, so that a make still runs when another fails.
            std::size_t sum = k;
            for (int i = 0; i < 2000; ++i)
              sum = sum * 31 + static_cast<std::size_t>(i);
            const bool fails = k == row.failMake && sum != 0;
            --active;
            if (fails) throw std::runtime_error("make " + std::to_string(k));
          },
          [&](std::size_t k) {
            if (k == row.failTake) throw std::runtime_error("take " + std::to_string(k));
            if (k > std::min(row.failMake, row.failTake)) ++late;
            lastTaken = k;
          });
      ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), row.expected);
    }
    EXPECT_EQ(active.load(), 0);
    EXPECT_EQ(late.load(), 0);
    if (lastTaken != kNever) {
      EXPECT_LT(lastTaken, std::min(row.failMake, row.failTake));
    }
  }
}

// A take that answers false ends the pipeline there, without an exception: nothing after it is
// taken, and nothing beyond the window after it is made.
TEST(OrderedPipeline, StopsWhenATakeSaysSo) {
  for (std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::atomic<std::size_t> highest{0};
    std::vector<std::size_t> order;
    OrderedPipeline(
        threads, 500, 3,
        [&](std::size_t k, std::size_t) {
          for (std::size_t seen = highest.load();
               k > seen && !highest.compare_exchange_weak(seen, k);) {
          }
        },
        [&](std::size_t k) {
          order.push_back(k);
          return k < 6;
        });
    EXPECT_EQ(order.size(), 7u);
    EXPECT_LT(highest.load(), 6u + 3u);
  }
}

// When no thread can be started, the caller's thread makes and takes every item, in order, and
// ParallelFor runs every task there.
TEST(OrderedPipeline, RunsOnTheCallerWhenThreadsAreRefused) {
  TParallelDetail::GRefuseThreads = true;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::size_t> order;
  std::atomic<int> elsewhere{0};
  OrderedPipeline(
      8, 50, 4,
      [&](std::size_t, std::size_t AThread) {
        if (std::this_thread::get_id() != caller || AThread != 0) ++elsewhere;
      },
      [&](std::size_t k) { order.push_back(k); });
  ParallelFor(8, 50, [&](std::size_t) {
    if (std::this_thread::get_id() != caller) ++elsewhere;
  });
  TParallelDetail::GRefuseThreads = false;
  EXPECT_EQ(elsewhere.load(), 0);
  ASSERT_EQ(order.size(), 50u);
  for (std::size_t k = 0; k < order.size(); ++k)
    EXPECT_EQ(order[k], k);
}

// Threads beyond the cores, the items or the window never pay, so the pipeline starts none.
TEST(OrderedPipeline, ThreadCountFollowsCoresItemsAndWindow) {
  EXPECT_EQ(PipelineThreads(4096, 100000, 100000), AvailableCores());
  EXPECT_EQ(PipelineThreads(0, 100000, 100000), AvailableCores());
  EXPECT_EQ(PipelineThreads(8, 0, 4), 1u);
  EXPECT_LE(PipelineThreads(8, 2, 4), 2u);
  EXPECT_LE(PipelineThreads(8, 100, 1), 2u);
  EXPECT_EQ(PipelineThreads(1, 100, 4), 1u);
}

TEST(AvailableCores, IsAtLeastOne) {
  EXPECT_GE(AvailableCores(), 1u);
  EXPECT_EQ(ResolveThreads(0), AvailableCores());
  EXPECT_EQ(ResolveThreads(3), 3u);
}

}  // namespace
