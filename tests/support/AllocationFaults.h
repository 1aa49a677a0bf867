#pragma once

#include <cstdint>

// A failing allocator for the test programs that link quillmark_allocation_faults, which
// replaces the global operator new and delete (every form) and wraps malloc, realloc and free
// in the code linked into the program. Every allocation is counted, on whatever thread it is
// made; an armed count makes one allocation, or every one from it on, fail: operator new raises
// std::bad_alloc, malloc and realloc answer null. Not armed, it only counts.
namespace AllocationFaults {

// Makes the AAt-th allocation from now fail (1: the next one), and with APersistent every
// allocation after it too. An AAt of 0 or less disarms.
void FailAt(std::int64_t AAt, bool APersistent = false) noexcept;
// Disarms, and answers whether an armed allocation failed since the last FailAt.
bool Disarm() noexcept;
// The allocations asked for so far (failed ones included), from the start of the program.
std::int64_t Made() noexcept;
// The blocks allocated and not yet freed, as counted here: a step that leaks nothing leaves it
// as it was.
std::int64_t Live() noexcept;

}  // namespace AllocationFaults
