#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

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

// Raised when a file holds more or fewer bytes by the end of reading than it did when it was
// opened: it was written to meanwhile, so what was read is not what it holds.
class EFileChangedError : public Exception {
 public:
  using Exception::Exception;
  // The error for the file at AFullPath, as messages show a path.
  static EFileChangedError ForFile(std::u16string_view AFullPath) {
    return EFileChangedError(u"File \"" + std::u16string(AFullPath) +
                             u"\" changed while it was read");
  }
};

// Where TStringList::LoadFromSource takes its bytes from: a file, a stream, a block of memory.
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // Reads up to ACount bytes into AInto and answers how many it read; fewer than ACount only at
  // the end. Raises the source's own error when reading fails.
  virtual std::size_t Read(unsigned char* AInto, std::size_t ACount) = 0;
  // The number of bytes the source held when it was opened; 0 when that is not known (a pipe,
  // a terminal, a device, most files under /proc), which turns the check for changes off.
  virtual std::uintmax_t Size() const { return 0; }
  // Goes back to the first byte, so that the bytes can be read once more; answers false, and
  // changes nothing, when the source cannot.
  virtual bool Rewind() { return false; }
  // Raises the error for a source that did not hold Size() bytes by the end of reading.
  [[noreturn]] virtual void RaiseChanged() const;
};

// The bytes of an open C file from where it stands, read with fread; the file stays the
// caller's. ASize is the file's size in bytes when it is known, 0 otherwise. A failed read
// raises EReadError: "Stream read error", ". " and the system's reason.
class TStdioSource : public TByteSource {
 public:
  TStdioSource(std::FILE* AFile, std::uintmax_t ASize) noexcept;

  std::size_t Read(unsigned char* AInto, std::size_t ACount) override;
  std::uintmax_t Size() const override { return FSize; }
  bool Rewind() override;

 protected:
  // Raises the error for a read that failed with AErrno (0 when the system gave none).
  [[noreturn]] virtual void RaiseReadError(int AErrno) const;

 private:
  std::FILE* FFile;
  std::uintmax_t FSize;
  long long FStart;  // where reading began; -1 when the file cannot seek
};

#ifdef _WIN32
// The bytes of an open Windows handle from where it stands, read with ReadFile; the handle stays
// the caller's. ASize is the file's size in bytes when it is known, 0 otherwise. The end of a
// pipe's data is the end of the bytes. A failed read raises EReadError: "Stream read error", ". "
// and the system's reason.
class THandleSource : public TByteSource {
 public:
  THandleSource(void* AHandle, std::uintmax_t ASize) noexcept;

  std::size_t Read(unsigned char* AInto, std::size_t ACount) override;
  std::uintmax_t Size() const override { return FSize; }
  bool Rewind() override;

 protected:
  // Raises the error for a read that failed with the system's error code AError.
  [[noreturn]] virtual void RaiseReadError(unsigned long AError) const;

 private:
  void* FHandle;
  std::uintmax_t FSize;
  long long FStart;  // where reading began; -1 when the handle cannot seek
};
#endif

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
  // created. Raises EFOpenError when it cannot be opened or read, EFileChangedError when its
  // size changes while it is read, EEncodingError for bytes its encoding cannot decode and
  // ETextLengthError for a text longer than the limit. A text that would be too long is
  // refused before it is built; reading stops once a NUL has ended the text and nothing after
  // it can change the result.
  void LoadFromFile(const std::u16string& AFileName);
  // As LoadFromFile, for a name in the system's own form (bytes on POSIX systems).
  void LoadFromPath(const std::filesystem::path& APath);
  // Reads AStream to its end, by the same rules. ASize is the number of bytes the stream holds
  // when it is known (0 otherwise). Raises EReadError when the stream fails or does not hold
  // ASize bytes, EEncodingError and ETextLengthError as LoadFromFile does.
  void LoadFromStream(std::istream& AStream, std::uintmax_t ASize = 0);
  // Decodes ABytes, the whole content of a file, by the same rules.
  void LoadFromBytes(std::string_view ABytes);
  // Reads ASource to its end by the same rules; the errors of reading are the source's own.
  // A source whose size is not known and that cannot be read twice is held as text up to a
  // sixteenth of the limit; its further bytes wait in a temporary file until their length is
  // known, so that a text too long for the limit is refused without being built.
  void LoadFromSource(TByteSource& ASource);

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

  // Feeds ADecoder from ASource to its end, or until no further byte can change the text,
  // starting with the bytes in ACarry. With ASpoolAfter set, stops once the text passes that
  // many units and answers true, with the bytes not yet used left in ACarry. Raises through
  // ASource when ASize is set and the source holds more or fewer bytes.
  static bool Pump(TDecoder& ADecoder, TByteSource& ASource, std::uintmax_t ASize,
                   std::size_t ASpoolAfter, std::vector<unsigned char>& ACarry);
  // Decodes the rest of a source of known size into ADecoder; when its worst case could pass
  // the limit, a first pass counts the text without storing it.
  void DecodeKnownSize(TDecoder& ADecoder, TByteSource& ASource, std::uintmax_t ASize);
  // Reads and decodes the open file ADescriptor of ASize bytes on several threads; answers false
  // when the file changes while it is read, cannot be read, or needs the sequential reader's
  // rules (a UTF-16 mark, a system code page), and the caller reads it the sequential way.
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
