// The replaced global operator new and delete, and the wrapped malloc, realloc and free, of
// AllocationFaults.h. The wrappers are bound by the linker's --wrap option, which the library's
// users get with it; operator new takes its memory from the real malloc, so that each block is
// counted once.

#include "AllocationFaults.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// The linker's --wrap option sends references to malloc to __wrap_malloc and those to
// __real_malloc to the C library's own function. Code here that needs memory without counting it
// again must therefore call the __real_ names.
void* __real_malloc(std::size_t ASize);
void* __real_realloc(void* ABlock, std::size_t ASize);
void __real_free(void* ABlock);
void* __wrap_malloc(std::size_t ASize);
void* __wrap_realloc(void* ABlock, std::size_t ASize);
void __wrap_free(void* ABlock);
}

namespace {

// Constant initial values make these counters ready before any dynamic initializer runs, which
// matters because operator new may already be called from one.
std::atomic<std::int64_t> GLeft{0};  // allocations up to the failing one; 0 or less: none armed
std::atomic<bool> GPersistent{false};
std::atomic<bool> GFailing{false};  // every allocation fails, until disarmed
// Set only by an armed failure; a null from the real allocator leaves it false.
std::atomic<bool> GFailed{false};
std::atomic<std::int64_t> GMade{0};
std::atomic<std::int64_t> GLive{0};

// Counts an allocation and answers whether it is to fail.
bool NextFails() noexcept {
  // Counted before the outcome is known, so refused requests are included. Nothing in this
  // function may allocate, or it would call itself again.
  GMade.fetch_add(1, std::memory_order_relaxed);
  if (GFailing.load(std::memory_order_relaxed)) return true;
  // Racing threads may push the count below zero (two read 1, one takes it to 0, the other to -1),
  // hence the test for zero or less. Armed with 3, the count is taken from 3, then 2, then 1, and
  // the third request fails.
  if (GLeft.load(std::memory_order_relaxed) <= 0) return false;
  // Only the thread that takes the count from 1 to 0 fails, however many race here.
  if (GLeft.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
  GFailed.store(true, std::memory_order_relaxed);
  if (GPersistent.load(std::memory_order_relaxed)) GFailing.store(true, std::memory_order_relaxed);
  return true;
}

void* Allocate(std::size_t ASize) noexcept {
  if (NextFails()) return nullptr;
  // malloc(0) may answer null, which callers here would take for a failure, so an empty request
  // gets one byte.
  void* block = __real_malloc(ASize == 0 ? 1 : ASize);
  if (block) GLive.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* AllocateAligned(std::size_t ASize, std::align_val_t AAlignment) noexcept {
  if (NextFails()) return nullptr;
  // A request for 24 bytes aligned to 64 becomes (24 + 63) / 64 * 64 = 64 bytes; one for 65
  // becomes 128.
  const std::size_t alignment =
      std::max(static_cast<std::size_t>(AAlignment), alignof(std::max_align_t));
  // Whole multiples of the alignment, as aligned_alloc wants them.
  const std::size_t size =
      (std::max<std::size_t>(ASize, 1) + alignment - 1) / alignment * alignment;
  void* block = std::aligned_alloc(alignment, size);
  if (block) GLive.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void Release(void* ABlock) noexcept {
  // Freeing null is allowed and must not lower the count of live blocks.
  if (!ABlock) return;
  GLive.fetch_sub(1, std::memory_order_relaxed);
  __real_free(ABlock);
}

void* AllocateOrThrow(std::size_t ASize) {
  void* block = Allocate(ASize);
  if (!block) throw std::bad_alloc();
  return block;
}

void* AllocateAlignedOrThrow(std::size_t ASize, std::align_val_t AAlignment) {
  void* block = AllocateAligned(ASize, AAlignment);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace AllocationFaults {

// The flags are written before the count that arms them, so an earlier persistent failure ends
// here and GFailed speaks only of the new run.
void FailAt(std::int64_t AAt, bool APersistent) noexcept {
  GFailing.store(false, std::memory_order_relaxed);
  GFailed.store(false, std::memory_order_relaxed);
  GPersistent.store(APersistent, std::memory_order_relaxed);
  GLeft.store(AAt, std::memory_order_seq_cst);
}

// GFailed is left as it is, so a second call gives the same answer until FailAt clears it.
bool Disarm() noexcept {
  GLeft.store(0, std::memory_order_seq_cst);
  GFailing.store(false, std::memory_order_seq_cst);
  return GFailed.load(std::memory_order_relaxed);
}

// Never reset; the cost of a step is the difference between two readings.
std::int64_t Made() noexcept {
  return GMade.load(std::memory_order_relaxed);
}

std::int64_t Live() noexcept {
  return GLive.load(std::memory_order_relaxed);
}

}  // namespace AllocationFaults

extern "C" {

void* __wrap_malloc(std::size_t ASize) {
  void* block = Allocate(ASize);
  if (!block) errno = ENOMEM;
  return block;
}

void* __wrap_realloc(void* ABlock, std::size_t ASize) {
  // Handed on before NextFails is called, so the request is counted once.
  if (!ABlock) return __wrap_malloc(ASize);
  // Size zero is a plain release: it is not counted as an allocation and cannot be made to fail.
  if (ASize == 0) {
    Release(ABlock);
    return nullptr;
  }
  if (NextFails()) {
    errno = ENOMEM;
    return nullptr;  // the block stays as it was
  }
  // GLive stays unchanged either way: on success one block replaces another, and on failure the
  // old block remains.
  return __real_realloc(ABlock, ASize);
}

void __wrap_free(void* ABlock) {
  Release(ABlock);
}
}

void* operator new(std::size_t ASize) {
  return AllocateOrThrow(ASize);
}
void* operator new[](std::size_t ASize) {
  return AllocateOrThrow(ASize);
}
// The nothrow forms pass the null on instead of raising std::bad_alloc.
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  return Allocate(ASize);
}
void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept {
  return Allocate(ASize);
}
void* operator new(std::size_t ASize, std::align_val_t AAlignment) {
  return AllocateAlignedOrThrow(ASize, AAlignment);
}
void* operator new[](std::size_t ASize, std::align_val_t AAlignment) {
  return AllocateAlignedOrThrow(ASize, AAlignment);
}
void* operator new(std::size_t ASize, std::align_val_t AAlignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(ASize, AAlignment);
}
void* operator new[](std::size_t ASize, std::align_val_t AAlignment,
                     const std::nothrow_t&) noexcept {
  return AllocateAligned(ASize, AAlignment);
}

// Every form of delete can share Release, since memory from aligned_alloc is freed by free just
// like that from malloc; size and alignment are not needed.
void operator delete(void* ABlock) noexcept {
  Release(ABlock);
}
void operator delete[](void* ABlock) noexcept {
  Release(ABlock);
}
void operator delete(void* ABlock, std::size_t) noexcept {
  Release(ABlock);
}
void operator delete[](void* ABlock, std::size_t) noexcept {
  Release(ABlock);
}
// A nothrow new expression calls this form when the constructor throws, so the block still leaves
// the live count.
void operator delete(void* ABlock, const std::nothrow_t&) noexcept {
  Release(ABlock);
}
void operator delete[](void* ABlock, const std::nothrow_t&) noexcept {
  Release(ABlock);
}
void operator delete(void* ABlock, std::align_val_t) noexcept {
  Release(ABlock);
}
void operator delete[](void* ABlock, std::align_val_t) noexcept {
  Release(ABlock);
}
void operator delete(void* ABlock, std::size_t, std::align_val_t) noexcept {
  Release(ABlock);
}
void operator delete[](void* ABlock, std::size_t, std::align_val_t) noexcept {
  Release(ABlock);
}
void operator delete(void* ABlock, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(ABlock);
}
void operator delete[](void* ABlock, std::align_val_t, const std::nothrow_t&) noexcept {
  Release(ABlock);
}
