#pragma once

#include <cstddef>
#include <string_view>

// Receives a text piece by piece, in order, so that a large text can be written out without
// first being built as one string. The pieces joined are exactly the text.
class TTextSink {
 public:
  virtual ~TTextSink() = default;
  virtual void Write(std::u16string_view APiece) = 0;
  // Writes units U+0000 to U+00FF given one byte each (each char read as unsigned): the same as
  // Write of them widened, which is what this does unless a sink knows a shorter way.
  virtual void WriteLatin1(std::string_view APiece) {
    char16_t units[4096];
    while (!APiece.empty()) {
      const std::size_t count = APiece.size() < std::size(units) ? APiece.size() : std::size(units);
      for (std::size_t i = 0; i < count; ++i)
        units[i] = static_cast<unsigned char>(APiece[i]);
      Write(std::u16string_view(units, count));
      APiece.remove_prefix(count);
    }
  }
};
