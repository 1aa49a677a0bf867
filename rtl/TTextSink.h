#pragma once

#include <string_view>

// Receives a text piece by piece, in order, so that a large text can be written out without
// first being built as one string. The pieces joined are exactly the text.
class TTextSink {
 public:
  virtual ~TTextSink() = default;
  virtual void Write(std::u16string_view APiece) = 0;
};
