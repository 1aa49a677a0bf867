#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uHtmlItem.h"

// The tag tree's internal door, under the name its tests use.
using TTagTreeInternals = uHtmlItem::detail::TInternals;

// Records the items that the tree frees, in the order in which they are freed, and how many
// are still alive. Install one per test; it uninstalls itself.
class TDestroyRecorder {
 public:
  TDestroyRecorder() {
    Current() = this;
    THtmlItem::SetDestroyHook(&TDestroyRecorder::Hook);
  }
  ~TDestroyRecorder() {
    THtmlItem::SetDestroyHook(nullptr);
    Current() = nullptr;
  }
  TDestroyRecorder(const TDestroyRecorder&) = delete;
  TDestroyRecorder& operator=(const TDestroyRecorder&) = delete;

  const std::vector<const THtmlItem*>& Freed() const { return FFreed; }
  // The opening positions of the freed items, which name them in a parsed tree (root: 0).
  const std::vector<std::int32_t>& FreedHeads() const { return FHeads; }
  std::size_t Count() const { return FFreed.size(); }

 private:
  static TDestroyRecorder*& Current() {
    static TDestroyRecorder* current = nullptr;
    return current;
  }
  static void Hook(const THtmlItem& AItem) {
    TDestroyRecorder* self = Current();
    if (!self) return;
    self->FFreed.push_back(&AItem);
    self->FHeads.push_back(AItem.HeadBegin());
  }

  std::vector<const THtmlItem*> FFreed;
  std::vector<std::int32_t> FHeads;
};
