/*
 * Counts the cores in the Linux affinity mask, falling back on the thread library's figure.
 */
#include "TParallel.h"

#if defined(__linux__)
#include <sched.h>
#endif

std::size_t AvailableCores() noexcept {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency answers 0 when it cannot tell.
  return count > 0 ? count : 1;
}
