#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string_view>

#include "Exception.h"
#include "TTextSink.h"

// Raised when the output stream refuses bytes. ErrorCode() is the system's error code at that
// moment (0 when the stream gave none): errno, or on Windows GetLastError().
class EWriteError : public Exception {
 public:
  explicit EWriteError(int AErrorCode);
  int ErrorCode() const noexcept { return FErrorCode; }
  // True when the error says that the reader has gone away: EPIPE, or on Windows a pipe that
  // is closed or being closed.
  bool ReaderGone() const noexcept;

 private:
  int FErrorCode;
};

// Writes UTF-16 text to a byte stream as UTF-8, in blocks of a few hundred kilobytes. A
// surrogate that is not part of a pair becomes U+FFFD. With ACrLf false every CR LF is written
// as a single LF; with it true the text is written as it is. A pair or a CR LF split between two
// pieces is joined again, so the output is the same however the text is cut into pieces.
// Raises EWriteError when the stream fails.
class TUtf8Writer final : public TTextSink {
 public:
  // ABufferBytes: the size of the block gathered before each write to AOut (at least about
  // 50 KB, whatever is asked for).
  static constexpr std::size_t DefaultBufferBytes = std::size_t{1} << 18;
  explicit TUtf8Writer(std::ostream& AOut, bool ACrLf,
                       std::size_t ABufferBytes = DefaultBufferBytes);
  TUtf8Writer(const TUtf8Writer&) = delete;
  TUtf8Writer& operator=(const TUtf8Writer&) = delete;

  void Write(std::u16string_view APiece) override;
  // Encodes units up to U+00FF given one byte each straight, without widening them first.
  void WriteLatin1(std::string_view APiece) override;
  // Writes bytes that are UTF-8 already, unchanged; a held CR or surrogate goes out first.
  void WriteBytes(std::string_view ABytes);
  // Writes out what is held and flushes the stream. Call it once, at the end.
  void Finish();

 private:
  void EncodeSlice(std::u16string_view ASlice);
  void EncodeLatin1Slice(std::string_view ASlice);
  void WriteHeld();
  void FlushBuffer();

  std::ostream& FOut;
  const bool FCrLf;
  const std::size_t FBufferBytes;
  std::unique_ptr<char[]> FBuffer;
  std::size_t FUsed = 0;
  bool FHeldCr = false;    // a CR whose LF may start the next piece
  char16_t FHeldHigh = 0;  // a high surrogate whose low one may start the next piece
};
