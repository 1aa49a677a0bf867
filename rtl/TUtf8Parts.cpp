#include "TUtf8Parts.h"

#include <optional>
#include <ostream>
#include <streambuf>

namespace {

// A stream buffer that appends everything written to it to a string.
class TStringBuffer final : public std::streambuf {
 public:
  std::string Bytes;

 protected:
  std::streamsize xsputn(const char* AData, std::streamsize ACount) override {
    Bytes.append(AData, static_cast<std::size_t>(ACount));
    return ACount;
  }
  int_type overflow(int_type AChar) override {
    if (!traits_type::eq_int_type(AChar, traits_type::eof()))
      Bytes.push_back(traits_type::to_char_type(AChar));
    return traits_type::not_eof(AChar);
  }
};

}  // namespace

struct TUtf8Parts::TSlot {
  TStringBuffer Buffer;
  std::ostream Stream{&Buffer};
  std::optional<TUtf8Writer> Writer;
};

TUtf8Parts::TUtf8Parts(TUtf8Writer& AOut, bool ACrLf) : FOut(AOut), FCrLf(ACrLf) {}

TUtf8Parts::~TUtf8Parts() = default;

void TUtf8Parts::Begin(std::size_t ASlots) {
  while (FSlots.size() < ASlots)
    FSlots.push_back(std::make_unique<TSlot>());
}

TTextSink& TUtf8Parts::Part(std::size_t ASlot) {
  TSlot& slot = *FSlots[ASlot];
  return slot.Writer.emplace(slot.Stream, FCrLf);
}

void TUtf8Parts::EndPart(std::size_t ASlot) {
  FSlots[ASlot]->Writer->Finish();
}

void TUtf8Parts::Commit(std::size_t ASlot) {
  TSlot& slot = *FSlots[ASlot];
  FOut.WriteBytes(slot.Buffer.Bytes);
  slot.Buffer.Bytes.clear();
  slot.Writer.reset();
}
