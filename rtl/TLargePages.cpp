#include "TLargePages.h"

#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

void* MapLarge(std::size_t ABytes) {
  if (ABytes == 0) ABytes = 1;
#if defined(_WIN32)
  void* start = VirtualAlloc(nullptr, ABytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!start) throw std::bad_alloc();
  return start;
#else
  // Map a large page more than asked for and give back the ends, so that what stays begins on a
  // large page.
  if (ABytes > static_cast<std::size_t>(-1) - LargePageBytes) throw std::bad_alloc();
  const std::size_t mapped = ABytes + LargePageBytes;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (begin + LargePageBytes - 1) & ~(LargePageBytes - 1);
  const std::uintptr_t end = begin + mapped;
  const std::uintptr_t stop = start + ABytes;
  if (start > begin) munmap(raw, start - begin);
  // What stays runs to a whole system page; the page size divides the large page.
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t pageStop = (stop + page - 1) & ~(page - 1);
  if (end > pageStop) munmap(reinterpret_cast<void*>(pageStop), end - pageStop);
  void* result = reinterpret_cast<void*>(start);
  AdviseLargePages(result, ABytes);
  return result;
#endif
}

void UnmapLarge(void* AStart, std::size_t ABytes) noexcept {
  if (!AStart) return;
#if defined(_WIN32)
  (void)ABytes;
  VirtualFree(AStart, 0, MEM_RELEASE);
#else
  if (ABytes == 0) ABytes = 1;
  munmap(AStart, ABytes);
#endif
}
