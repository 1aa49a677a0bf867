#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "TPartedSink.h"
#include "TUtf8Writer.h"

// Encodes each part of a parted text as UTF-8 on the part's own thread, by TUtf8Writer's rules,
// and writes it to AOut at its Commit. The bytes are those of one TUtf8Writer writing the whole
// text as long as no part ends between the CR and the LF of a CR LF or between the halves of a
// surrogate pair: a part is encoded without knowing its neighbours. The renderings cut their
// parts where this holds.
class TUtf8Parts final : public TPartedSink {
 public:
  TUtf8Parts(TUtf8Writer& AOut, bool ACrLf);
  ~TUtf8Parts() override;

  void Begin(std::size_t ASlots) override;
  TTextSink& Part(std::size_t ASlot) override;
  void EndPart(std::size_t ASlot) override;
  void Commit(std::size_t ASlot) override;

 private:
  struct TSlot;
  TUtf8Writer& FOut;
  const bool FCrLf;
  bool FDirect = false;
  std::vector<std::unique_ptr<TSlot>> FSlots;
};
