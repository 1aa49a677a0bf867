#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uHtmlItem.h"

// White-box access to the tag tree's non-public operations, for its own tests only.
struct TTagTreeInternals {
  static THtmlItem* AddChild(THtmlItem& AItem) { return AItem.AddChild(); }
  static const std::u16string& GetSourceHtml(const THtmlItem& AItem) {
    return AItem.GetSourceHtml();
  }
  static void SetSourceHtml(THtmlItem& AItem, std::u16string AText) {
    AItem.SetSourceHtml(std::move(AText));
  }
  static std::u16string GetInnerText(const THtmlItem& AItem) { return AItem.GetInnerText(); }
  static std::u16string GetIndent(std::int32_t ALevel) { return THtmlItem::GetIndent(ALevel); }
  static std::int32_t IndexOfOpenTag(const THtmlItemList& AList, const std::u16string& AName) {
    return AList.IndexOfOpenTag(AName);
  }
  static THtmlItemList& Children(THtmlItem& AItem) { return AItem.FChildren; }
};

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
