#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>
#include <vector>

#include "TLargePages.h"

// The tag tree's item store: room for many objects of type T that are made together and freed
// together, carved out of large blocks instead of being allocated one by one: no per-object
// allocation header, far fewer calls into the allocator, and objects made one after the other
// stay neighbours in memory. The store hands out raw room and never runs a destructor; its
// user constructs into the room and destroys what it constructed before the store goes.
// Internal to the tag tree.
template <class T>
class TItemStore {
 public:
  TItemStore() noexcept = default;
  ~TItemStore() {
    for (const TBlock& block : FBlocks)
      ::operator delete(block.Data, block.Alignment);
  }
  TItemStore(const TItemStore&) = delete;
  TItemStore& operator=(const TItemStore&) = delete;

  // Room for one T, aligned for it, valid until the store is destroyed. Raises std::bad_alloc
  // when no room can be had.
  void* Allocate() {
    if (FNext == FEnd) AddBlock();
    void* slot = FNext;
    FNext += sizeof(T);
    return slot;
  }

  // The number of slots handed out so far.
  std::size_t Count() const noexcept {
    if (FBlocks.empty()) return 0;
    return FBlocks.back().First + static_cast<std::size_t>(FNext - FBlocks.back().Data) / sizeof(T);
  }

  // The slot handed out as the AIndex-th (from 0), as a T; AIndex < Count().
  T& At(std::size_t AIndex) const noexcept {
    const TBlock& block = *BlockOf(AIndex);
    return *Slot(block.Data, AIndex - block.First);
  }

  // Visits every slot handed out so far, as a T, in the order in which they were handed out.
  // Every slot must hold a constructed T.
  template <class TVisit>
  void ForEach(TVisit&& AVisit) const {
    ForEachIn(0, Count(), AVisit);
  }

  // As ForEach, for the slots handed out as the AFirst-th to the one before the ALast-th;
  // AFirst <= ALast <= Count().
  template <class TVisit>
  void ForEachIn(std::size_t AFirst, std::size_t ALast, TVisit&& AVisit) const {
    if (AFirst >= ALast) return;
    for (auto block = BlockOf(AFirst); AFirst < ALast; ++block) {
      const std::size_t end = std::min(ALast, block->First + block->Items);
      for (std::size_t i = AFirst; i < end; ++i)
        AVisit(*Slot(block->Data, i - block->First));
      AFirst = end;
    }
  }

 private:
  struct TBlock {
    char* Data;
    std::size_t First;  // the index of its first slot
    std::size_t Items;
    std::align_val_t Alignment;
  };

  // Small stores get small blocks; large ones settle at blocks of two large pages, aligned to
  // them and given the large-page hint, so that filling a store of millions of objects costs a
  // few hundred page faults instead of tens of thousands. The unused end of the last block stays
  // small beside the rest.
  static constexpr std::size_t kFirstBlock = 16;
  static constexpr std::size_t kLargestBytes = 2 * LargePageBytes;
  static constexpr std::size_t kLargestBlock = std::max<std::size_t>(kLargestBytes / sizeof(T), 1);

  static T* Slot(char* ABlock, std::size_t AOffset) noexcept {
    return std::launder(reinterpret_cast<T*>(ABlock + AOffset * sizeof(T)));
  }

  typename std::vector<TBlock>::const_iterator BlockOf(std::size_t AIndex) const noexcept {
    return std::prev(std::upper_bound(
        FBlocks.begin(), FBlocks.end(), AIndex,
        [](std::size_t AValue, const TBlock& ABlock) { return AValue < ABlock.First; }));
  }

  void AddBlock() {
    if (FBlocks.size() == FBlocks.capacity()) FBlocks.reserve(FBlocks.size() * 2 + 8);
    const bool largest = FBlockItems == kLargestBlock;
    const std::size_t bytes =
        largest ? std::max(kLargestBytes, sizeof(T)) : sizeof(T) * FBlockItems;
    const std::align_val_t alignment{largest ? std::max(LargePageBytes, alignof(T)) : alignof(T)};
    char* block = static_cast<char*>(::operator new(bytes, alignment));
    if (largest) AdviseLargePages(block, bytes);
    FBlocks.push_back({block, Count(), FBlockItems, alignment});  // cannot fail: the room is there
    FNext = block;
    FEnd = block + sizeof(T) * FBlockItems;
    FBlockItems = std::min(FBlockItems * 2, kLargestBlock);
  }

  std::vector<TBlock> FBlocks;
  char* FNext = nullptr;
  char* FEnd = nullptr;
  std::size_t FBlockItems = std::min(kFirstBlock, kLargestBlock);
};
