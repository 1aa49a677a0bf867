#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "TLargePages.h"

// Slabs of one size, carved out of large regions that are aligned to large pages and given the
// large-page hint, for many stores that fill at once on different threads: each store takes its
// blocks here, so that the large pages are shared out among them and only the end of the last
// region stays unused, where a large block per store would leave a large page partly used in
// each. Any thread may take slabs. Owns their memory, which lives as long as it does.
class TSlabs {
 public:
  static constexpr std::size_t SlabBytes = std::size_t{1} << 16;

  TSlabs() noexcept = default;
  ~TSlabs() {
    for (char* region : FRegions)
      UnmapLarge(region, kRegionBytes);
  }
  TSlabs(const TSlabs&) = delete;
  TSlabs& operator=(const TSlabs&) = delete;

  // A slab of SlabBytes bytes, aligned to 64. Raises std::bad_alloc when no room can be had.
  void* Take() {
    const std::lock_guard<std::mutex> guard(FLock);
    if (FNext == FEnd) {
      if (FRegions.size() == FRegions.capacity()) FRegions.reserve(FRegions.size() * 2 + 8);
      // Straight from the system, so that the regions go back to it with the tree, whatever the
      // allocator's threshold for mapping its own blocks has become.
      char* region = static_cast<char*>(MapLarge(kRegionBytes));
      FRegions.push_back(region);  // cannot fail: the room is there
      FNext = region;
      FEnd = region + kRegionBytes;
    }
    void* slab = FNext;
    FNext += SlabBytes;
    return slab;
  }

 private:
  static constexpr std::size_t kRegionBytes = 8 * LargePageBytes;
  std::mutex FLock;
  std::vector<char*> FRegions;
  char* FNext = nullptr;
  char* FEnd = nullptr;
};

// The tag tree's item store: room for many objects of type T that are made together and freed
// together, carved out of large blocks instead of being allocated one by one: no per-object
// allocation header, far fewer calls into the allocator, and objects made one after the other
// stay neighbours in memory. The store hands out raw room and never runs a destructor; its
// user constructs into the room and destroys what it constructed before the store goes.
// Internal to the tag tree.
//
// A store also keeps an order of its slots, by index: the slots it handed out itself, in the
// order it did, and runs of slots of other stores appended to that order (AppendRun,
// AppendRange), which
// lets a parse on several threads make its items in stores of their own and line them up in
// the tree's order afterwards, without moving them. The memory of such runs stays with the
// store that handed them out, which must outlive this one's use of them.
template <class T>
class TItemStore {
 public:
  TItemStore() noexcept = default;
  ~TItemStore() {
    for (const TMemory& memory : FMemory) {
      if (memory.Mapped) {
        UnmapLarge(memory.Data, memory.Bytes);
      } else {
        ::operator delete(memory.Data, memory.Alignment);
      }
    }
  }
  TItemStore(const TItemStore&) = delete;
  TItemStore& operator=(const TItemStore&) = delete;

  // Room for one T, aligned for it, valid until the store is destroyed, placed last in the
  // order. Raises std::bad_alloc when no room can be had.
  void* Allocate() {
    if (FNext == FEnd) AddBlock();
    void* slot = FNext;
    FNext += sizeof(T);
    ++FCount;
    return slot;
  }

  // The number of slots in the order so far.
  std::size_t Count() const noexcept { return FCount; }

  // Makes the store take its blocks from ASlabs (which must outlive the store's use of them),
  // one slab each, instead of from the allocator.
  void SetSlabs(TSlabs* ASlabs) noexcept { FSlabs = ASlabs; }

  // Slots that lie one after the other in memory.
  struct TRun {
    T* First;
    std::size_t Count;
  };

  // Places the slots of ARun last in this store's order. Their memory stays that of the store
  // that handed them out. Allocate carries on in a block of its own after them.
  void AppendRun(const TRun& ARun) {
    if (ARun.Count == 0) return;
    FBlocks.push_back({reinterpret_cast<char*>(ARun.First), FCount});
    FCount += ARun.Count;
    FNext = FEnd = nullptr;
  }

  // Places the slots of AOther's order from AFirst on, ACount of them, last in this store's
  // order; AFirst + ACount <= AOther.Count(), and AOther must not change meanwhile. Their memory
  // stays AOther's. Allocate carries on in a block of its own after them.
  void AppendRange(const TItemStore& AOther, std::size_t AFirst, std::size_t ACount) {
    if (ACount == 0) return;
    const std::size_t last = AFirst + ACount;
    for (auto block = AOther.BlockOf(AFirst); AFirst < last; ++block) {
      const std::size_t end = std::min(last, AOther.EndOf(block));
      FBlocks.push_back({block->Data + (AFirst - block->First) * sizeof(T), FCount});
      FCount += end - AFirst;
      AFirst = end;
    }
    FNext = FEnd = nullptr;
  }

  // The slot at AIndex (from 0) of the order, as a T; AIndex < Count().
  T& At(std::size_t AIndex) const noexcept {
    const TBlock& block = *BlockOf(AIndex);
    return *Slot(block.Data, AIndex - block.First);
  }

  // Visits every slot of the order, as a T, in the order. Every slot must hold a constructed T.
  template <class TVisit>
  void ForEach(TVisit&& AVisit) const {
    ForEachIn(0, Count(), AVisit);
  }

  // As ForEach, for the slots from the AFirst-th to the one before the ALast-th;
  // AFirst <= ALast <= Count().
  template <class TVisit>
  void ForEachIn(std::size_t AFirst, std::size_t ALast, TVisit&& AVisit) const {
    if (AFirst >= ALast) return;
    for (auto block = BlockOf(AFirst); AFirst < ALast; ++block) {
      const std::size_t end = std::min(ALast, EndOf(block));
      for (std::size_t i = AFirst; i < end; ++i)
        AVisit(*Slot(block->Data, i - block->First));
      AFirst = end;
    }
  }

 private:
  // A run of the order: its slots lie one after the other from Data, and end where the next
  // run begins.
  struct TBlock {
    char* Data;
    std::size_t First;  // the index of its first slot
  };
  struct TMemory {
    char* Data;
    std::align_val_t Alignment;
    std::size_t Bytes;
    bool Mapped;  // by MapLarge
  };
  using TBlockIterator = typename std::vector<TBlock>::const_iterator;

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

  TBlockIterator BlockOf(std::size_t AIndex) const noexcept {
    return std::prev(std::upper_bound(
        FBlocks.begin(), FBlocks.end(), AIndex,
        [](std::size_t AValue, const TBlock& ABlock) { return AValue < ABlock.First; }));
  }

  std::size_t EndOf(TBlockIterator ABlock) const noexcept {
    return std::next(ABlock) == FBlocks.end() ? FCount : std::next(ABlock)->First;
  }

  void AddBlock() {
    if (FBlocks.size() == FBlocks.capacity()) FBlocks.reserve(FBlocks.size() * 2 + 8);
    if (FSlabs) {
      static_assert(TSlabs::SlabBytes >= sizeof(T) && alignof(T) <= 64);
      char* slab = static_cast<char*>(FSlabs->Take());
      FBlocks.push_back({slab, FCount});  // cannot fail: the room is there
      FNext = slab;
      FEnd = slab + TSlabs::SlabBytes / sizeof(T) * sizeof(T);
      return;
    }
    if (FMemory.size() == FMemory.capacity()) FMemory.reserve(FMemory.size() * 2 + 8);
    // The largest blocks come straight from the system (see TSlabs::Take).
    const bool largest = FBlockItems == kLargestBlock;
    const std::size_t bytes =
        largest ? std::max(kLargestBytes, sizeof(T)) : sizeof(T) * FBlockItems;
    const std::align_val_t alignment{alignof(T)};
    char* block = static_cast<char*>(largest ? MapLarge(bytes) : ::operator new(bytes, alignment));
    // Neither can fail: the room is there.
    FMemory.push_back({block, alignment, bytes, largest});
    FBlocks.push_back({block, FCount});
    FNext = block;
    FEnd = block + sizeof(T) * FBlockItems;
    FBlockItems = std::min(FBlockItems * 2, kLargestBlock);
  }

  std::vector<TBlock> FBlocks;
  std::vector<TMemory> FMemory;
  char* FNext = nullptr;
  char* FEnd = nullptr;
  std::size_t FBlockItems = std::min(kFirstBlock, kLargestBlock);
  std::size_t FCount = 0;
  TSlabs* FSlabs = nullptr;
};
