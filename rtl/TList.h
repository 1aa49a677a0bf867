#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "Exception.h"

// A generic ordered list of values, addressed by 0-based 32-bit indices. It holds plain values
// (for the tag tree: plain pointers): adding, inserting, deleting or clearing never creates,
// copies or frees what a pointer refers to.
//
// The list is kept small because every tag item owns one: an empty list holds no storage, and
// the capacity of a non-empty list lives in a header in front of its entries, not in the list.
template <class T>
class TList {
  static_assert(std::is_trivially_copyable_v<T>, "TList holds plain values only");
  static_assert(alignof(T) <= 8, "TList entries may be aligned to at most 8 bytes");

 public:
  TList() noexcept = default;
  virtual ~TList() { Release(); }

  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  // Appends AItem at the end and answers its index.
  std::int32_t Add(const T& AItem) {
    Reserve(FCount + std::int64_t{1});
    FItems[FCount] = AItem;
    return FCount++;
  }

  // Inserts AItem at AIndex, moving the later entries up by one.
  // Raises EArgumentOutOfRangeException unless 0 <= AIndex <= Count().
  void Insert(std::int32_t AIndex, const T& AItem) {
    if (AIndex < 0 || AIndex > FCount) throw EArgumentOutOfRangeException();
    const T copy = AItem;  // AItem may refer into our own storage, which Reserve may move
    Reserve(FCount + std::int64_t{1});
    std::memmove(FItems + AIndex + 1, FItems + AIndex, sizeof(T) * (FCount - AIndex));
    FItems[AIndex] = copy;
    ++FCount;
  }

  // Removes the entry at AIndex, moving the later entries down by one.
  // Raises EArgumentOutOfRangeException unless 0 <= AIndex < Count().
  void Delete(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= FCount) throw EArgumentOutOfRangeException();
    std::memmove(FItems + AIndex, FItems + AIndex + 1, sizeof(T) * (FCount - AIndex - 1));
    --FCount;
  }

  // Removes every entry and releases the storage.
  void Clear() noexcept { Release(); }

  std::int32_t Count() const noexcept { return FCount; }

  // The entry at AIndex. Raises EArgumentOutOfRangeException unless 0 <= AIndex < Count().
  T Items(std::int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= FCount) throw EArgumentOutOfRangeException();
    return FItems[AIndex];
  }

  // A forward walk in index order from 0, for range-for loops. It reads Count() afresh at every
  // step, so it stops early if entries are removed from the end meanwhile; end() is therefore
  // a sentinel that the walk compares with, not a position of its own.
  struct TEndSentinel {};
  class TEnumerator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;

    TEnumerator(const TList* AList, std::int32_t AIndex) noexcept : FList(AList), FIndex(AIndex) {}
    T operator*() const noexcept { return FList->FItems[FIndex]; }
    TEnumerator& operator++() noexcept {
      ++FIndex;
      return *this;
    }
    void operator++(int) noexcept { ++FIndex; }
    bool operator==(TEndSentinel) const noexcept { return FIndex >= FList->FCount; }

   private:
    const TList* FList;
    std::int32_t FIndex;
  };
  TEnumerator begin() const noexcept { return TEnumerator(this, 0); }
  TEndSentinel end() const noexcept { return {}; }

 protected:
  // Direct access for derived lists that move whole runs of entries at once.
  const T* Data() const noexcept { return FItems; }

  // Replaces the entries of an empty list by a copy of the ACount values at AValues, in storage
  // of exactly that size. The list must be empty.
  void AssignExact(const T* AValues, std::int32_t ACount) {
    if (ACount <= 0) return;
    Reserve(ACount);
    Fill(AValues, ACount);
  }

  // The bytes of storage that AssignLent needs for ACount entries.
  static constexpr std::size_t LentBytes(std::int64_t ACount) noexcept {
    return sizeof(THeader) + sizeof(T) * static_cast<std::size_t>(ACount);
  }

  // As AssignExact, in storage that the caller lends: LentBytes(ACount) bytes at AStorage,
  // aligned to 8, which must outlive the list's use of them. The list never frees such storage;
  // should it need more room, it moves its entries to storage of its own.
  void AssignLent(void* AStorage, const T* AValues, std::int32_t ACount) noexcept {
    if (ACount <= 0) return;
    static_cast<THeader*>(AStorage)->Capacity = -std::int64_t{ACount};
    FItems = reinterpret_cast<T*>(static_cast<char*>(AStorage) + sizeof(THeader));
    Fill(AValues, ACount);
  }

  // Makes room for ANeeded entries in all, so that adding up to that many cannot fail.
  void Reserve(std::int64_t ANeeded) {
    if (ANeeded <= Capacity()) return;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (ANeeded > kMax) throw std::bad_alloc();
    std::int64_t capacity = FItems ? Capacity() * 2 : ANeeded;
    if (capacity < ANeeded) capacity = ANeeded;
    if (capacity > kMax) capacity = kMax;
    void* block;
    if (IsLent()) {
      block = std::malloc(sizeof(THeader) + sizeof(T) * capacity);
      if (!block) throw std::bad_alloc();
      std::memcpy(static_cast<char*>(block) + sizeof(THeader), FItems, sizeof(T) * FCount);
    } else {
      void* old = FItems ? static_cast<void*>(Header()) : nullptr;
      block = std::realloc(old, sizeof(THeader) + sizeof(T) * capacity);
      if (!block) throw std::bad_alloc();
    }
    static_cast<THeader*>(block)->Capacity = capacity;
    FItems = reinterpret_cast<T*>(static_cast<char*>(block) + sizeof(THeader));
  }

  // Gives back the storage beyond the current entries.
  void ShrinkToFit() noexcept {
    if (!FItems || Capacity() == FCount || IsLent()) return;
    if (FCount == 0) {
      Release();
      return;
    }
    void* block = std::realloc(Header(), sizeof(THeader) + sizeof(T) * FCount);
    if (!block) return;  // keeping the larger block is harmless
    static_cast<THeader*>(block)->Capacity = FCount;
    FItems = reinterpret_cast<T*>(static_cast<char*>(block) + sizeof(THeader));
  }

  // Drops the entries from ACount on, without touching what they refer to.
  void Truncate(std::int32_t ACount) noexcept {
    if (ACount >= 0 && ACount < FCount) FCount = ACount;
  }

 private:
  struct THeader {
    std::int64_t Capacity;  // negative: the storage is lent (AssignLent), for -Capacity entries
  };

  THeader* Header() const noexcept {
    return reinterpret_cast<THeader*>(reinterpret_cast<char*>(FItems) - sizeof(THeader));
  }
  std::int64_t Capacity() const noexcept {
    if (!FItems) return 0;
    const std::int64_t capacity = Header()->Capacity;
    return capacity < 0 ? -capacity : capacity;
  }
  bool IsLent() const noexcept { return FItems && Header()->Capacity < 0; }

  // Copies ACount values to the start of the entries, which have room for them.
  void Fill(const T* AValues, std::int32_t ACount) noexcept {
    std::memcpy(FItems, AValues, sizeof(T) * static_cast<std::size_t>(ACount));
    FCount = ACount;
  }

  void Release() noexcept {
    if (FItems && !IsLent()) std::free(Header());
    FItems = nullptr;
    FCount = 0;
  }

  T* FItems = nullptr;
  std::int32_t FCount = 0;
};
