#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "TTextSink.h"

// Receives a text that is made in parts on several threads, and puts the parts together in
// order. The maker first calls Begin with the number of slots it uses. Each part is then made in
// one slot, on one thread: Part(ASlot) answers the sink for its pieces and EndPart(ASlot)
// follows its last piece. Commit(ASlot) is called on the maker's own thread, once the part in
// that slot has ended, for each part in the order of the text; a slot is used again only after
// its Commit. Parts in different slots are made at the same time, so a slot's state is its own.
// Errors raised by any call reach the maker's caller.
class TPartedSink {
 public:
  virtual ~TPartedSink() = default;
  virtual void Begin(std::size_t ASlots) = 0;
  virtual TTextSink& Part(std::size_t ASlot) = 0;
  virtual void EndPart(std::size_t ASlot) = 0;
  virtual void Commit(std::size_t ASlot) = 0;
};

// Gathers each part as UTF-16 and hands it on to one TTextSink at its Commit: the pieces that
// sink receives, joined, are exactly the text.
class TTextParts final : public TPartedSink {
 public:
  explicit TTextParts(TTextSink& ASink) noexcept : FSink(ASink) {}

  // With a single slot each part is committed as soon as it ends, so it goes straight through.
  void Begin(std::size_t ASlots) override {
    FDirect = ASlots <= 1;
    if (!FDirect) FSlots.resize(ASlots);
  }
  TTextSink& Part(std::size_t ASlot) override {
    return FDirect ? FSink : static_cast<TTextSink&>(FSlots[ASlot]);
  }
  void EndPart(std::size_t) override {}
  void Commit(std::size_t ASlot) override {
    if (FDirect) return;
    TSlot& slot = FSlots[ASlot];
    if (!slot.Text.empty()) FSink.Write(slot.Text);
    slot.Text.clear();
  }

 private:
  struct TSlot final : TTextSink {
    void Write(std::u16string_view APiece) override { Text.append(APiece); }
    std::u16string Text;
  };
  TTextSink& FSink;
  bool FDirect = false;
  std::vector<TSlot> FSlots;
};
