#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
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

// Calls AWork(i) once for every i in [0, ACount), on at most AThreads threads, the caller's own
// among them; the tasks are handed out in order of i, one at a time, so uneven tasks balance.
// Returns once every task has ended. When tasks raise, the tasks not yet started are skipped and
// the exception of the task with the lowest index among those that raised reaches the caller.
// With AThreads <= 1 or a single task everything runs on the caller's thread, in order of i.
template <class TWork>
void ParallelFor(std::size_t AThreads, std::size_t ACount, TWork&& AWork) {
  const std::size_t threads = std::min(AThreads, ACount);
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
  helpers.reserve(threads - 1);
  try {
    for (std::size_t t = 1; t < threads; ++t)
      helpers.emplace_back(run);
  } catch (...) {
    // No thread to be had: the threads started so far and the caller's own do the work.
  }
  run();
  for (std::thread& helper : helpers)
    helper.join();
  if (failure) std::rethrow_exception(failure);
}
