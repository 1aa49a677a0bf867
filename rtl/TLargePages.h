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

// ABytes bytes of zeroed memory mapped straight from the system, aligned to LargePageBytes (on
// Windows to the system's allocation granularity) and given the large-page hint. Memory of the
// allocator's heap can stay with the process after it is freed, once the allocator has raised its
// threshold for mapping blocks of its own; this goes back to the system at once in UnmapLarge.
// Raises std::bad_alloc when the system has none.
void* MapLarge(std::size_t ABytes);

// Gives back the ABytes bytes at AStart that MapLarge answered for ABytes; nothing for null.
void UnmapLarge(void* AStart, std::size_t ABytes) noexcept;
