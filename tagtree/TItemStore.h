#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <new>
#include <vector>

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
    for (void* block : FBlocks)
      ::operator delete (block, std::align_val_t{alignof(T)});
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

  // Visits every slot handed out so far, as a T, in the order in which they were handed out.
  // Every slot must hold a constructed T.
  template <class TVisit>
  void ForEach(TVisit&& AVisit) const {
    ForEachIn(0, Count(), AVisit);
  }

  // The number of slots handed out so far.
  std::size_t Count() const noexcept {
    if (FBlocks.empty()) return 0;
    const char* last = static_cast<const char*>(FBlocks.back());
    return ItemsBefore(FBlocks.size() - 1) + static_cast<std::size_t>(FNext - last) / sizeof(T);
  }

  // The slot handed out as the AIndex-th (from 0), as a T; AIndex < Count().
  T& At(std::size_t AIndex) const noexcept {
    std::size_t block, offset;
    Locate(AIndex, block, offset);
    return *std::launder(
        reinterpret_cast<T*>(static_cast<char*>(FBlocks[block]) + offset * sizeof(T)));
  }

  // As ForEach, for the slots handed out as the AFirst-th to the one before the ALast-th;
  // AFirst <= ALast <= Count().
  template <class TVisit>
  void ForEachIn(std::size_t AFirst, std::size_t ALast, TVisit&& AVisit) const {
    if (AFirst >= ALast) return;
    std::size_t block, offset;
    Locate(AFirst, block, offset);
    std::size_t left = ALast - AFirst;
    for (; left > 0; ++block, offset = 0) {
      char* slot = static_cast<char*>(FBlocks[block]) + offset * sizeof(T);
      const std::size_t here = std::min(left, BlockItems(block) - offset);
      for (std::size_t k = 0; k < here; ++k, slot += sizeof(T))
        AVisit(*std::launder(reinterpret_cast<T*>(slot)));
      left -= here;
    }
  }

 private:
  // Small stores get small blocks; large ones settle at blocks of a few thousand objects, so
  // that the unused end of the last block stays small beside the rest.
  static constexpr std::size_t kFirstBlock = 16;
  static constexpr std::size_t kLargestBlock = 4096;

  // The blocks double from kFirstBlock up to kLargestBlock, in kDoublings steps.
  static constexpr std::size_t kDoublings = std::countr_zero(kLargestBlock / kFirstBlock);
  static constexpr std::size_t kGrowingItems = kFirstBlock * ((std::size_t{2} << kDoublings) - 1);

  static std::size_t BlockItems(std::size_t ABlock) noexcept {
    return ABlock < kDoublings ? kFirstBlock << ABlock : kLargestBlock;
  }
  static std::size_t ItemsBefore(std::size_t ABlock) noexcept {
    return ABlock <= kDoublings + 1 ? kFirstBlock * ((std::size_t{1} << ABlock) - 1)
                                    : kGrowingItems + (ABlock - kDoublings - 1) * kLargestBlock;
  }
  static void Locate(std::size_t AIndex, std::size_t& ABlock, std::size_t& AOffset) noexcept {
    if (AIndex < kGrowingItems) {
      ABlock = static_cast<std::size_t>(std::bit_width(AIndex / kFirstBlock + 1)) - 1;
    } else {
      ABlock = kDoublings + 1 + (AIndex - kGrowingItems) / kLargestBlock;
    }
    AOffset = AIndex - ItemsBefore(ABlock);
  }

  void AddBlock() {
    if (FBlocks.size() == FBlocks.capacity()) FBlocks.reserve(FBlocks.size() * 2 + 8);
    char* block =
        static_cast<char*>(::operator new (sizeof(T) * FBlockItems, std::align_val_t{alignof(T)}));
    FBlocks.push_back(block);  // cannot fail: the room is there
    FNext = block;
    FEnd = block + sizeof(T) * FBlockItems;
    FBlockItems = std::min(FBlockItems * 2, kLargestBlock);
  }

  std::vector<void*> FBlocks;
  char* FNext = nullptr;
  char* FEnd = nullptr;
  std::size_t FBlockItems = kFirstBlock;
};
