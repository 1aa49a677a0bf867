/*
 * Owner and depth change only under a briefly held mutex; waiters sleep until the depth is 0.
 */
#include "TReentrantLock.h"

#include "Exception.h"

void TReentrantLock::Lock() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock guard(FMutex);
  if (FDepth > 0 && FOwner == self) {
    ++FDepth;
    return;
  }
  // Rechecked on each wakeup, since another thread may have taken the lock first.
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
    // Released first, so the woken thread need not wait for FMutex.
    guard.unlock();
    FFree.notify_one();
  }
}
