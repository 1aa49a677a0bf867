#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>

#include "Exception.h"

// Raised when a file cannot be opened or read. The message names the file by its full path and
// gives the system's reason.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// Raised for bytes that the chosen encoding cannot decode: invalid UTF-8 after a UTF-8 mark, or
// a UTF-16 mark followed by a single byte.
class EEncodingError : public Exception {
 public:
  EEncodingError();
  using Exception::Exception;
};

// Raised when a stream given to TStringList::LoadFromStream fails while it is being read.
class EReadError : public Exception {
 public:
  EReadError();
  using Exception::Exception;
};

// A text file read into lines. The encoding is chosen by the byte-order mark: EF BB BF is
// UTF-8 (strict), FF FE UTF-16 little-endian, FE FF UTF-16 big-endian; the mark is not part of
// the text. Without a mark, on Windows the bytes are decoded by the system in its ANSI code page
// (see DefaultSystemCodePage below); on systems that have none, they are taken as UTF-8 when all
// of them are valid UTF-8, and otherwise each byte as one Windows-1252 character (the five bytes
// that code page leaves undefined stand for U+0081, U+008D, U+008F, U+0090 and U+009D). Any
// bytes are accepted.
// The text ends at its first NUL; lines end at CR LF, at a lone CR and at a lone LF.
//
// The lines are kept joined, each followed by CR LF, so that Text() is one copy and TakeText()
// none. A failed load raises and leaves the list as it was.
class TStringList {
 public:
  // The longest text a list accepts, in UTF-16 code units: 2^31 - 1.
  static constexpr std::size_t MaxTextLength = 2147483647;
  // Bytes read at a time; the file's bytes are never held whole.
  static constexpr std::size_t ChunkBytes = std::size_t{1} << 18;

  // Regular files of at least this many bytes are read and decoded on several threads.
  static constexpr std::size_t ParallelBytes = std::size_t{1} << 20;

  // A list that refuses texts longer than AMaxLength code units (at most MaxTextLength), with
  // ETextLengthError as for the longest text; a lower limit lets a test reach that error
  // without a text of 2^31 code units.
  explicit TStringList(std::size_t AMaxLength = MaxTextLength) noexcept
      : FMaxLength(std::min(AMaxLength, MaxTextLength)) {}

  // Reads the file by that name (relative to the working directory), read-only; it is never
  // created. Raises EFOpenError when it cannot be opened or read, EEncodingError for bytes its
  // encoding cannot decode and ETextLengthError for a text longer than MaxTextLength.
  void LoadFromFile(const std::u16string& AFileName);
  // As LoadFromFile, for a name in the system's own form (bytes on POSIX systems).
  void LoadFromPath(const std::filesystem::path& APath);
  // Reads AStream to its end, by the same rules. ASizeHint, the number of bytes expected when
  // it is known (0 otherwise), only reserves room. Raises EReadError when the stream fails,
  // EEncodingError and ETextLengthError as LoadFromFile does.
  void LoadFromStream(std::istream& AStream, std::uintmax_t ASizeHint = 0);
  // Decodes ABytes, the whole content of a file, by the same rules.
  void LoadFromBytes(std::string_view ABytes);

  // The threads LoadFromFile and LoadFromPath may use for a large regular file: 0 (the default)
  // for every core the process may use, 1 for one. The text is the same for every count.
  void SetThreads(std::size_t AThreads) noexcept { FThreads = AThreads; }

  // The lines joined, each followed by CR LF; empty for no lines.
  std::u16string Text() const;
  // Hands the joined text, as Text() answers it, to the caller without copying it and leaves
  // the list empty.
  std::u16string TakeText() noexcept;
  // The number of lines.
  std::int32_t Count() const noexcept { return FCount; }

 private:
  class TDecoder;

  template <typename TReadChunk>
  void Load(std::uintmax_t ASizeHint, TReadChunk&& AReadChunk);
  // Reads and decodes the open file ADescriptor of ASize bytes on several threads; answers false
  // when the file no longer has that size.
  bool LoadInParallel(int ADescriptor, std::size_t ASize);

  std::u16string FText;
  std::int32_t FCount = 0;
  std::size_t FMaxLength;
  std::size_t FThreads = 0;
};

// The code page in which TStringList reads bytes without a mark. On Windows it starts as the
// system's ANSI code page (GetACP()); elsewhere it is 0, which stands for the rule of systems
// without one: UTF-8 when all bytes are valid UTF-8, else Windows-1252. Setting it (to 0, or on
// Windows to another code page the system has) is for tests that read as another system would.
unsigned DefaultSystemCodePage() noexcept;
void SetDefaultSystemCodePage(unsigned ACodePage) noexcept;
