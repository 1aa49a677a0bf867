#pragma once

#include <type_traits>
#include <utility>

// Runs a clean-up when the scope that holds it ends, also when an exception leaves the scope;
// Dismiss() keeps it from running. The clean-up must not throw: it may run during unwinding.
//
//   TScopeGuard unlock([&] { AList.Unlock(); });
template <class TCleanUp>
class [[nodiscard]] TScopeGuard {
 public:
  explicit TScopeGuard(TCleanUp ACleanUp) noexcept(std::is_nothrow_move_constructible_v<TCleanUp>)
      : FCleanUp(std::move(ACleanUp)) {}
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;
  ~TScopeGuard() {
    if (FActive) FCleanUp();
  }

  // The clean-up will not run.
  void Dismiss() noexcept { FActive = false; }

 private:
  TCleanUp FCleanUp;
  bool FActive = true;
};
