#include "TReentrantLock.h"

#include <memory>
#include <unordered_map>

#include "Exception.h"

void TReentrantLock::Lock() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock guard(FMutex);
  if (FDepth > 0 && FOwner == self) {
    ++FDepth;
    return;
  }
  FFree.wait(guard, [this] { return FDepth == 0; });
  FOwner = self;
  FDepth = 1;
}

void TReentrantLock::Unlock() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock guard(FMutex);
  if (FDepth == 0 || FOwner != self) throw ELockException();
  if (--FDepth == 0) {
    FOwner = std::thread::id();
    guard.unlock();
    FFree.notify_one();
  }
}

namespace {

struct TLockTable {
  std::mutex Mutex;
  std::unordered_map<const void*, std::unique_ptr<TReentrantLock>> Locks;
};

TLockTable& Table() {
  // Never destroyed, so that objects destroyed during static destruction can still forget
  // their locks.
  static TLockTable* table = new TLockTable;
  return *table;
}

}  // namespace

void TObjectLocks::Enter(const void* AObject) {
  TReentrantLock* lock;
  {
    TLockTable& table = Table();
    std::lock_guard guard(table.Mutex);
    auto& slot = table.Locks[AObject];
    if (!slot) slot = std::make_unique<TReentrantLock>();
    lock = slot.get();
  }
  lock->Lock();
}

void TObjectLocks::Exit(const void* AObject) {
  TReentrantLock* lock = nullptr;
  {
    TLockTable& table = Table();
    std::lock_guard guard(table.Mutex);
    auto found = table.Locks.find(AObject);
    if (found != table.Locks.end()) lock = found->second.get();
  }
  if (!lock) throw ELockException();
  lock->Unlock();
}

void TObjectLocks::Forget(const void* AObject) noexcept {
  TLockTable& table = Table();
  std::lock_guard guard(table.Mutex);
  table.Locks.erase(AObject);
}
