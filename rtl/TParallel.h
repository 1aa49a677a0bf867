#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// Runs work on several threads: the building block of the parallel reader, scanner and
// renderings. No pool and no global state: each call starts its threads and joins them before it
// returns, so a caller chooses the thread count for every call and a test can force any count.

// The number of cores this process may run on (its CPU affinity), at least 1.
std::size_t AvailableCores() noexcept;

// AThreads as a thread count: 0 stands for AvailableCores().
inline std::size_t ResolveThreads(std::size_t AThreads) noexcept {
  return AThreads == 0 ? AvailableCores() : AThreads;
}

namespace TParallelDetail {

// Set by tests to make every start of a helper thread fail, as it does when the system has no
// thread to give: the callers' own threads then do all the work.
inline std::atomic<bool> GRefuseThreads{false};

// Starts a thread running ARun; answers false when the system (or GRefuseThreads) refuses.
template <class TRun>
bool TryStartThread(std::vector<std::thread>& AThreads, TRun& ARun) noexcept {
  if (GRefuseThreads.load(std::memory_order_relaxed)) return false;
  try {
    AThreads.emplace_back(ARun);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace TParallelDetail

// Calls AWork(i) once for every i in [0, ACount), on at most AThreads threads, the caller's own
// among them, and never on more than AvailableCores(): threads beyond the cores only take turns.
// The tasks are handed out in order of i, one at a time, so uneven tasks balance.
// Returns once every task has ended. When tasks raise, the tasks not yet started are skipped and
// the exception of the task with the lowest index among those that raised reaches the caller.
// With AThreads <= 1 or a single task everything runs on the caller's thread, in order of i.
template <class TWork>
void ParallelFor(std::size_t AThreads, std::size_t ACount, TWork&& AWork) {
  const std::size_t threads =
      AThreads <= 1 || ACount <= 1 ? 1 : std::min({AThreads, ACount, AvailableCores()});
  if (threads <= 1) {
    for (std::size_t i = 0; i < ACount; ++i)
      AWork(i);
    return;
  }
  std::mutex lock;
  std::size_t next = 0;
  std::size_t failedAt = ACount;
  std::exception_ptr failure;
  const auto run = [&] {
    for (;;) {
      std::size_t i;
      {
        const std::lock_guard<std::mutex> guard(lock);
        if (next >= ACount || failure) return;
        i = next++;
      }
      try {
        AWork(i);
      } catch (...) {
        const std::lock_guard<std::mutex> guard(lock);
        if (i < failedAt) failedAt = i, failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(threads - 1);
  } catch (...) {
  }
  // Without a thread to be had, the threads started so far and the caller's own do the work.
  while (helpers.size() + 1 < threads && TParallelDetail::TryStartThread(helpers, run)) {
  }
  run();
  for (std::thread& helper : helpers)
    helper.join();
  if (failure) std::rethrow_exception(failure);
}

// The thread count that OrderedPipeline uses for these arguments: AThreads (0: every core the
// process may use), at most AvailableCores(), at most one per item and at most AWindow + 1 (the
// taker and one maker per item of the window); at least 1. A caller that keeps something per
// thread sizes it by this.
inline std::size_t PipelineThreads(std::size_t AThreads, std::size_t ACount,
                                   std::size_t AWindow) noexcept {
  const std::size_t window = std::max<std::size_t>(AWindow, 1);
  return std::max<std::size_t>(
      1, std::min({ResolveThreads(AThreads), AvailableCores(), ACount, window + 1}));
}

// An ordered pipeline: AMake(k, AThread) makes item k, for every k in [0, ACount), on any of the
// threads (AThread < PipelineThreads(...), 0 being the caller's), and ATake(k) takes the items
// on the caller's thread, in order of k, each once its make has ended. At most AWindow items are
// made ahead of the taker: item k is not started before ATake(k - AWindow) has returned, so the
// caller may keep the items in a ring of AWindow slots (k % AWindow). When no helper has started
// the next item, the taker makes it itself, so the pipeline ends even if no thread can be started.
// Helpers and taker wait on conditions that the other side signals; nobody polls. When a make or
// a take raises, no further item is started, the pipeline returns once every started make has
// ended, and the exception of the lowest item that raised (a take counting as its item's) reaches
// the caller; the items made but not taken are then the caller's to clean up. ATake may answer a
// bool: false ends the pipeline after that item in the same way, without an exception.
template <class TMake, class TTake>
void OrderedPipeline(std::size_t AThreads, std::size_t ACount, std::size_t AWindow, TMake&& AMake,
                     TTake&& ATake) {
  const std::size_t window = std::max<std::size_t>(AWindow, 1);
  const std::size_t threads = PipelineThreads(AThreads, ACount, window);
  // Whether the pipeline goes on after ATake(k).
  const auto take = [&](std::size_t k) -> bool {
    if constexpr (std::is_void_v<std::invoke_result_t<TTake&, std::size_t>>) {
      ATake(k);
      return true;
    } else {
      return static_cast<bool>(ATake(k));
    }
  };
  if (threads <= 1) {
    for (std::size_t k = 0; k < ACount; ++k) {
      AMake(k, std::size_t{0});
      if (!take(k)) return;
    }
    return;
  }

  // All below is guarded by lock. An item k is claimed once next > k; its slot (k % window) says
  // whether its make has ended. taken counts the items taken.
  std::mutex lock;
  std::condition_variable madeSignal;  // the taker waits here for the item it needs
  std::condition_variable roomSignal;  // idle helpers wait here for room in the window
  std::vector<char> made(window, 0);
  std::size_t next = 0;
  std::size_t taken = 0;
  std::size_t idleHelpers = 0;
  bool takerWaits = false;
  bool stop = false;
  std::size_t failedAt = ACount;
  std::exception_ptr failure;
  const auto fail = [&](std::size_t AItem) {  // with lock held
    if (AItem < failedAt) failedAt = AItem, failure = std::current_exception();
    stop = true;
    roomSignal.notify_all();
    madeSignal.notify_one();
  };

  std::size_t helperCount = 0;
  const auto help = [&] {
    std::unique_lock<std::mutex> guard(lock);
    const std::size_t self = ++helperCount;
    for (;;) {
      while (!stop && next < ACount && next >= taken + window) {
        ++idleHelpers;
        roomSignal.wait(guard);
        --idleHelpers;
      }
      if (stop || next >= ACount) return;
      const std::size_t k = next++;
      if (next == ACount) roomSignal.notify_all();  // nothing left to claim: let the idle go
      guard.unlock();
      try {
        AMake(k, self);
        guard.lock();
        made[k % window] = 1;
        if (takerWaits && k == taken) madeSignal.notify_one();
      } catch (...) {
        guard.lock();
        fail(k);
      }
    }
  };

  std::vector<std::thread> helpers;
  try {
    helpers.reserve(threads - 1);
  } catch (...) {
    // No room for the threads' handles: the taker makes every item.
  }
  while (helpers.size() + 1 < threads && TParallelDetail::TryStartThread(helpers, help)) {
  }

  {
    std::unique_lock<std::mutex> guard(lock);
    while (taken < ACount && !stop) {
      const std::size_t k = taken;
      if (next == k) {
        next = k + 1;
        if (next == ACount) roomSignal.notify_all();
        guard.unlock();
        try {
          AMake(k, std::size_t{0});
          guard.lock();
        } catch (...) {
          guard.lock();
          fail(k);
          break;
        }
      } else {
        while (!made[k % window] && !stop) {
          takerWaits = true;
          madeSignal.wait(guard);
          takerWaits = false;
        }
        if (stop) break;
      }
      made[k % window] = 0;
      guard.unlock();
      bool more;
      try {
        more = take(k);
        guard.lock();
      } catch (...) {
        guard.lock();
        fail(k);
        break;
      }
      taken = k + 1;
      if (!more) break;
      if (idleHelpers > 0) roomSignal.notify_one();
    }
    stop = true;
    roomSignal.notify_all();
  }
  for (std::thread& helper : helpers)
    helper.join();
  if (failure) std::rethrow_exception(failure);
}
