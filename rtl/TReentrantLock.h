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
