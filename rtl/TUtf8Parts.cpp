#include "TUtf8Parts.h"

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
  // A part is a few hundred kilobytes at most, and gathered in Buffer anyway: the writer's own
  // block need be no larger than the smallest it takes. The stream passes on what the buffer
  // raises, so that a part that finds no memory raises std::bad_alloc, not a failed write.
  explicit TSlot(bool ACrLf) : Writer(Stream, ACrLf, 0) { Stream.exceptions(std::ios::badbit); }
  TStringBuffer Buffer;
  std::ostream Stream{&Buffer};
  TUtf8Writer Writer;  // holds nothing between parts: EndPart finishes it
};

TUtf8Parts::TUtf8Parts(TUtf8Writer& AOut, bool ACrLf) : FOut(AOut), FCrLf(ACrLf) {}

TUtf8Parts::~TUtf8Parts() = default;

// With a single slot each part is committed as soon as it ends, so it goes straight to the
// output, which also keeps a CR LF or a pair across two parts whole.
void TUtf8Parts::Begin(std::size_t ASlots) {
  FDirect = ASlots <= 1;
  while (!FDirect && FSlots.size() < ASlots)
    FSlots.push_back(std::make_unique<TSlot>(FCrLf));
}

TTextSink& TUtf8Parts::Part(std::size_t ASlot) {
  return FDirect ? FOut : FSlots[ASlot]->Writer;
}

void TUtf8Parts::EndPart(std::size_t ASlot) {
  if (!FDirect) FSlots[ASlot]->Writer.Finish();
}

void TUtf8Parts::Commit(std::size_t ASlot) {
  if (FDirect) return;
  std::string& bytes = FSlots[ASlot]->Buffer.Bytes;
  FOut.WriteBytes(bytes);
  bytes.clear();
}
