#pragma once

#include <atomic>
#include <cstdint>

#include "Exception.h"
#include "TList.h"
#include "TReentrantLock.h"

// An ordered list of pointers to T with pop operations that answer null instead of failing, a
// per-list re-entrant lock (made the first time it is taken, so that the many lists that are
// never locked hold only a null pointer), a stored cursor value and a per-item hook, FreeItem, run
// over every entry when the list is destroyed or emptied with ClearAndFreeAllItems.
//
// In TSimpleList itself FreeItem does nothing, so a plain TSimpleList never frees its items. A
// derived list that owns its items overrides FreeItem and, because a base destructor cannot
// reach a derived override, calls FreeAllItems and Clear in its own destructor.
template <class T>
class TSimpleList : public TList<T*> {
  using TBase = TList<T*>;

 public:
  TSimpleList() noexcept = default;
  ~TSimpleList() override {
    FreeAllItems();
    delete FLock.load(std::memory_order_acquire);
  }

  // Takes the list's lock, waiting without a time limit. No list operation takes it by itself.
  void Lock() { EnsureLock().Lock(); }
  // Releases one hold of the list's lock. Raises ELockException when the calling thread does
  // not hold it, also when the list was never locked.
  void Unlock() {
    TReentrantLock* lock = FLock.load(std::memory_order_acquire);
    if (!lock) throw ELockException();
    lock->Unlock();
  }

  // Take one entry out of the list; the list no longer runs FreeItem over it. Who owns the
  // entry then is the derived list's rule (see THtmlItemList). Each answers null, and changes
  // nothing, when the list has no entry at that index.
  T* PopFirst() { return ExtractAt(0); }
  T* PopLast() { return ExtractAt(this->Count() - 1); }
  T* PopByIndex(std::int32_t AIndex) { return ExtractAt(AIndex); }

  // Runs FreeItem over every entry (when FNeedFreeItem is set), then empties the list.
  void ClearAndFreeAllItems() {
    FreeAllItems();
    this->Clear();
  }

  // A cursor value held for the list's users; no list operation reads it. Starts at -1.
  std::int32_t CurIndexPos() const noexcept { return FCurIndexPos; }
  void CurIndexPos(std::int32_t AValue) noexcept { SetCurIndexPos(AValue); }

 protected:
  // The per-item hook. Here it does nothing.
  virtual void FreeItem(T* AItem) { (void)AItem; }

  // Resets the cursor to -1 and runs FreeItem over every entry in index order, when
  // FNeedFreeItem is set. The entries stay in the list: the caller removes them at once.
  void FreeAllItems() {
    if (!FNeedFreeItem) return;
    FCurIndexPos = -1;
    for (T* item : *this)
      FreeItem(item);
  }

 private:
  T* ExtractAt(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex > this->Count() - 1) return nullptr;
    T* item = this->Items(AIndex);
    this->Delete(AIndex);
    return item;
  }

  void SetCurIndexPos(std::int32_t AValue) noexcept { FCurIndexPos = AValue; }

  // The list's lock, made on first use. Threads that race to make it agree on one: the loser
  // frees its own and takes the winner's.
  TReentrantLock& EnsureLock() {
    TReentrantLock* lock = FLock.load(std::memory_order_acquire);
    if (lock) return *lock;
    auto* made = new TReentrantLock;
    if (FLock.compare_exchange_strong(lock, made, std::memory_order_acq_rel,
                                      std::memory_order_acquire))
      return *made;
    delete made;
    return *lock;
  }

  // The order of the fields keeps the list at 40 bytes with its last 7 free, which an item
  // fills with fields of its own: an item is no larger than it was without a lock pointer.
  std::int32_t FCurIndexPos = -1;
  std::atomic<TReentrantLock*> FLock{nullptr};

 protected:
  // Whether emptying or destroying the list runs FreeItem over its entries.
  bool FNeedFreeItem = true;
};
