#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// A re-entrant mutual-exclusion lock: the thread that holds it may take it again, and it is
// free once that thread has called Unlock as often as Lock. Unlike std::recursive_mutex, an
// Unlock by a thread that does not hold the lock is detected and raises ELockException.
class TReentrantLock {
 public:
  TReentrantLock() = default;
  TReentrantLock(const TReentrantLock&) = delete;
  TReentrantLock& operator=(const TReentrantLock&) = delete;

  // Takes the lock, waiting without a time limit while another thread holds it.
  void Lock();
  // Releases one hold. Raises ELockException when the calling thread does not hold the lock.
  void Unlock();

 private:
  std::mutex FMutex;
  std::condition_variable FFree;
  std::thread::id FOwner;
  std::int64_t FDepth = 0;
};

// Locks that belong to objects without storing them in the objects: the lock of an object is
// made the first time it is taken and kept until the object is forgotten. This keeps objects
// that are rarely locked (every tag item's child list) as small as a plain pointer.
class TObjectLocks {
 public:
  // Takes the lock of AObject, making it on first use.
  static void Enter(const void* AObject);
  // Releases one hold of the lock of AObject. Raises ELockException when the calling thread
  // does not hold it, also when the object was never locked.
  static void Exit(const void* AObject);
  // Drops the lock of AObject, if it has one. Call when the object is destroyed.
  static void Forget(const void* AObject) noexcept;
};
