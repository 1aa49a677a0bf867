/*
 * Makes the per-process hash seed from the clock and, where available, the random device.
 */
#include "TNameTable.h"

#include <chrono>
#include <random>

std::uint64_t NameTableSeed() noexcept {
  static const std::uint64_t seed = [] {
    std::uint64_t s =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device device;
      s ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
      // The clock alone is seed enough.
    }
    // The set low bit keeps the seed from being 0.
    return s | 1;
  }();
  return seed;
}
