#pragma once

#include <algorithm>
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
    std::size_t blockItems = kFirstBlock;
    for (std::size_t b = 0; b < FBlocks.size(); ++b) {
      char* slot = static_cast<char*>(FBlocks[b]);
      char* const end = b + 1 == FBlocks.size() ? FNext : slot + sizeof(T) * blockItems;
      for (; slot < end; slot += sizeof(T))
        AVisit(*std::launder(reinterpret_cast<T*>(slot)));
      blockItems = std::min(blockItems * 2, kLargestBlock);
    }
  }

 private:
  // Small stores get small blocks; large ones settle at blocks of a few thousand objects, so
  // that the unused end of the last block stays small beside the rest.
  static constexpr std::size_t kFirstBlock = 16;
  static constexpr std::size_t kLargestBlock = 4096;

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
