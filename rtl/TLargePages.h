#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__) && __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define QUILLMARK_HAS_MADVISE 1
#endif

// The size of a large page where the system offers them (2 MiB on x86-64 and most others).
inline constexpr std::size_t LargePageBytes = std::size_t{1} << 21;

// Asks the system to back [AStart, AStart + ABytes) with large pages, as far as whole large
// pages fit in it. Memory of hundreds of megabytes otherwise costs a page fault per 4 KiB when it
// is first written, which takes longer than filling it. Only a hint: nothing changes where the
// system does not offer it.
inline void AdviseLargePages([[maybe_unused]] void* AStart, [[maybe_unused]] std::size_t ABytes) {
#ifdef QUILLMARK_HAS_MADVISE
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(AStart);
  const std::uintptr_t first = (start + LargePageBytes - 1) & ~(LargePageBytes - 1);
  const std::uintptr_t last = (start + ABytes) & ~(LargePageBytes - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}
