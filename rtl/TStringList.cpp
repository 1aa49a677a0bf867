#include "TStringList.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "TDecodeKernels.h"
#include "TParallel.h"
#include "TParallelDecoder.h"
#include "TextCodec.h"

#ifdef _WIN32
#include <windows.h>

#include <optional>

#include "TCodePageDecoder.h"
#endif

EEncodingError::EEncodingError()
    : Exception(u"No mapping for the Unicode character exists in the target multi-byte code page") {
}

EReadError::EReadError() : Exception(u"Stream read error") {}

namespace {

// Code units decoded into a small buffer before they are appended to the text.
constexpr std::size_t kBufferUnits = std::size_t{1} << 15;
// Room kept free at the end of that buffer: the most units one step of a decoding loop writes.
constexpr std::size_t kBufferSlack = 8;

}  // namespace

// Decodes the bytes of one file, handed over in chunks, into the joined text. It keeps the
// state that spans chunks: the encoding, a CR whose LF may follow in the next chunk, and
// whether a NUL has already ended the text.
class TStringList::TDecoder {
 public:
  TDecoder(std::u16string& AText, std::size_t AMaxLength, std::uintmax_t ASizeHint,
           unsigned ACodePage)
      : FText(AText), FMaxLength(AMaxLength), FSizeHint(ASizeHint), FCodePage(ACodePage) {}

  // Decodes from the start of ABytes and answers how many bytes it used. Fewer than ACount are
  // used only when ALast is false and the bytes end inside a mark or a UTF-8 sequence; the
  // caller hands them in again, followed by the next bytes.
  std::size_t Feed(const unsigned char* ABytes, std::size_t ACount, bool ALast) {
    std::size_t used = 0;
    if (FMode == TMode::Unknown) {
      if (ACount < 3 && !ALast) return 0;
      used = ChooseEncoding(ABytes, ACount);
    }
    switch (FMode) {
      case TMode::Utf8:
      case TMode::Utf8OrAnsi:
        used += DecodeUtf8(ABytes + used, ACount - used, ALast);
        break;
      case TMode::Ansi:
        used += DecodeAnsi(ABytes + used, ACount - used);
        break;
      case TMode::Utf16LE:
      case TMode::Utf16BE:
        used += DecodeUtf16(ABytes + used, ACount - used, ALast);
        break;
      case TMode::CodePage:
        used += DecodeCodePage(ABytes + used, ACount - used, ALast);
        break;
      case TMode::Unknown:
        break;
    }
    return used;
  }

  // True once no further byte can change the text, so the caller may stop reading.
  bool Done() const noexcept { return FDone; }

  // Completes the text (a last line without a line end gets one) and answers the line count.
  std::int32_t Finish() {
    Flush();
    if (!FText.empty() && FText.back() != u'\n') {
      FText.append(u"\r\n");
      ++FLines;
      CheckLength(FText.size());
    }
    return static_cast<std::int32_t>(FLines);
  }

 private:
  enum class TMode { Unknown, Utf8, Utf8OrAnsi, Ansi, Utf16LE, Utf16BE, CodePage };

  std::size_t ChooseEncoding(const unsigned char* ABytes, std::size_t ACount) {
    std::size_t markLength = 0;
    if (ACount >= 3 && ABytes[0] == 0xEF && ABytes[1] == 0xBB && ABytes[2] == 0xBF) {
      FMode = TMode::Utf8, markLength = 3;
    } else if (ACount >= 2 && ABytes[0] == 0xFF && ABytes[1] == 0xFE) {
      FMode = TMode::Utf16LE, markLength = 2;
    } else if (ACount >= 2 && ABytes[0] == 0xFE && ABytes[1] == 0xFF) {
      FMode = TMode::Utf16BE, markLength = 2;
    } else {
      FMode = FCodePage != 0 ? TMode::CodePage : TMode::Utf8OrAnsi;
    }
    // Reserving the most the text can grow to means it is never moved while it grows. Capacity
    // that is never written to costs address space only, so for a real file the memory used
    // stays at what the text needs. A byte yields at most two code units (LF becomes CR LF);
    // in UTF-16 two bytes do.
    if (FSizeHint > markLength) {
      const std::uintmax_t bytes = FSizeHint - markLength;
      const bool utf16 = FMode == TMode::Utf16LE || FMode == TMode::Utf16BE;
      const std::uintmax_t most = (utf16 ? bytes : 2 * bytes) + 2;
      const std::uintmax_t cap = FMaxLength + kBufferUnits + 2;
      FText.reserve(static_cast<std::size_t>(std::min(most, cap)));
      AdviseLargePages(FText.data(), FText.capacity() * sizeof(char16_t));
    }
    return markLength;
  }

  // Hands the units before ANext on to the text and answers where the next unit goes.
  char16_t* FlushAt(char16_t* ANext) {
    FLength = static_cast<std::size_t>(ANext - FBuffer.get());
    Flush();
    return FBuffer.get();
  }

  std::size_t DecodeUtf8(const unsigned char* ABytes, std::size_t ACount, bool ALast) {
    const unsigned char* p = ABytes;
    const unsigned char* const end = ABytes + ACount;
    char16_t* d = FBuffer.get() + FLength;
    char16_t* const dLimit = FBuffer.get() + kBufferUnits - kBufferSlack;
    while (p < end && !FCut) {
      if (d > dLimit) d = FlushAt(d);
      const std::size_t run = WidenPlainAscii(p, end, d, dLimit);
      if (run != 0) {
        p += run, d += run;
        FAfterCr = false;
        if (p == end || d > dLimit) continue;
      }
      if (const unsigned char* const before = p; (p = DecodeCommon(p, end, d, dLimit)) != before) {
        FAfterCr = false;
        continue;
      }
      const unsigned char lead = *p;
      if (lead < 0x80) {
        d = PutUnit(d, lead);
        ++p;
        continue;
      }
      const TUtf8Lead form = Utf8Lead(lead);
      const std::size_t left = static_cast<std::size_t>(end - p);
      if (form.Length != 0 && left < form.Length && !ALast) break;  // the rest comes next time
      if (!IsValidUtf8Sequence(p, left, form)) {
        FLength = static_cast<std::size_t>(d - FBuffer.get());
        const std::size_t used = static_cast<std::size_t>(p - ABytes);
        Invalid();
        return used + DecodeAnsi(p, left);
      }
      d = PutUtf16(d, DecodeUtf8Sequence(p, form));
      FAfterCr = false;
      p += form.Length;
    }
    FLength = static_cast<std::size_t>(d - FBuffer.get());
    if (FCut) return static_cast<std::size_t>(p - ABytes) + ValidateUtf8(p, end, ALast);
    return static_cast<std::size_t>(p - ABytes);
  }

  // Decodes the run at AFrom of plain ASCII and of valid two- and three-byte sequences, the
  // bulk of text in most scripts, into AAt (which it advances) while there is room; answers where
  // it stopped. Everything else is left to the general path in DecodeUtf8. The ranges are those
  // of Utf8Lead, written out here because this loop is the reader's hot path.
  static const unsigned char* DecodeCommon(const unsigned char* AFrom, const unsigned char* AEnd,
                                           char16_t*& AAt, const char16_t* ALimit) {
    const unsigned char* p = AFrom;
    char16_t* d = AAt;
    while (AEnd - p >= 3 && d <= ALimit) {
      const unsigned char b0 = p[0];
      if (b0 >= 0x0E && b0 < 0x80) {
        *d++ = b0;
        ++p;
      } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        if ((p[1] & 0xC0) != 0x80) break;
        *d++ = static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
        p += 2;
      } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned char b1 = p[1];
        const unsigned char min = b0 == 0xE0 ? 0xA0 : 0x80;  // shorter forms are overlong
        const unsigned char max = b0 == 0xED ? 0x9F : 0xBF;  // beyond are surrogates
        if (b1 < min || b1 > max || (p[2] & 0xC0) != 0x80) break;
        *d++ = static_cast<char16_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[2] & 0x3F));
        p += 3;
      } else {
        break;
      }
    }
    AAt = d;
    return p;
  }

  // After a NUL has ended the text the rest is only checked, because an invalid byte anywhere
  // fails a marked file and turns an unmarked one into Windows-1252.
  std::size_t ValidateUtf8(const unsigned char* ABegin, const unsigned char* AEnd, bool ALast) {
    const unsigned char* p = ABegin;
    while (p < AEnd) {
      if (AEnd - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if ((word & 0x8080808080808080u) == 0) {
          p += 8;
          continue;
        }
      }
      if (*p < 0x80) {
        ++p;
        continue;
      }
      const TUtf8Lead form = Utf8Lead(*p);
      const std::size_t left = static_cast<std::size_t>(AEnd - p);
      if (form.Length != 0 && left < form.Length && !ALast) break;
      if (!IsValidUtf8Sequence(p, left, form)) {
        Invalid();
        FDone = true;
        return static_cast<std::size_t>(AEnd - ABegin);
      }
      p += form.Length;
    }
    return static_cast<std::size_t>(p - ABegin);
  }

  // An invalid UTF-8 sequence: an error after a UTF-8 mark; without a mark the whole file is
  // Windows-1252 from now on, the text decoded so far included.
  void Invalid() {
    if (FMode == TMode::Utf8) throw EEncodingError();
    Flush();
    RedecodeAsAnsi();
    FMode = TMode::Ansi;
  }

  // Turns the text decoded so far from valid UTF-8 into what Windows-1252 makes of the same
  // bytes, in place. Line ends need no care: CR and LF are the same bytes in both, and every
  // other byte of the text maps to a character that is neither. Widening runs from the back;
  // each unit still to be read lies before the part already written.
  void RedecodeAsAnsi() {
    const std::size_t oldSize = FText.size();
    std::size_t newSize = 0;
    for (const char16_t unit : FText) {
      newSize += unit < 0x80 ? 1 : unit < 0x800 ? 2 : IsSurrogate(unit) ? 2 : 3;
    }
    if (newSize == oldSize) return;
    CheckLength(newSize);
    FText.resize(newSize);
    char16_t* const text = FText.data();
    std::size_t w = newSize;
    for (std::size_t i = oldSize; i-- > 0;) {
      const char16_t unit = text[i];
      if (unit < 0x80) {
        text[--w] = unit;
      } else if (unit < 0x800) {
        text[--w] = AnsiChar(static_cast<unsigned char>(0x80 | (unit & 0x3F)));
        text[--w] = AnsiChar(static_cast<unsigned char>(0xC0 | (unit >> 6)));
      } else if (IsLowSurrogate(unit)) {
        const char32_t code = CombineSurrogates(text[i - 1], unit);
        --i;
        text[--w] = AnsiChar(static_cast<unsigned char>(0x80 | (code & 0x3F)));
        text[--w] = AnsiChar(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
        text[--w] = AnsiChar(static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F)));
        text[--w] = AnsiChar(static_cast<unsigned char>(0xF0 | (code >> 18)));
      } else {
        text[--w] = AnsiChar(static_cast<unsigned char>(0x80 | (unit & 0x3F)));
        text[--w] = AnsiChar(static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F)));
        text[--w] = AnsiChar(static_cast<unsigned char>(0xE0 | (unit >> 12)));
      }
    }
  }

  std::size_t DecodeAnsi(const unsigned char* ABytes, std::size_t ACount) {
    const unsigned char* p = ABytes;
    const unsigned char* const end = ABytes + ACount;
    char16_t* d = FBuffer.get() + FLength;
    char16_t* const dLimit = FBuffer.get() + kBufferUnits - kBufferSlack;
    while (p < end && !FCut) {
      if (d > dLimit) d = FlushAt(d);
      const std::size_t run = WidenPlainAscii(p, end, d, dLimit);
      if (run != 0) {
        p += run, d += run;
        FAfterCr = false;
        if (p == end || d > dLimit) continue;
      }
      d = PutUnit(d, AnsiChar(*p));
      ++p;
    }
    FLength = static_cast<std::size_t>(d - FBuffer.get());
    if (FCut) FDone = true;
    return ACount;
  }

  // Bytes without a mark in the system's code page, which the system decodes.
  std::size_t DecodeCodePage(const unsigned char* ABytes, std::size_t ACount, bool ALast) {
#ifdef _WIN32
    if (!FCodePageDecoder) FCodePageDecoder.emplace(FCodePage);
    const std::size_t used = FCodePageDecoder->Decode(ABytes, ACount, ALast, FUnits);
    char16_t* d = FBuffer.get() + FLength;
    char16_t* const dLimit = FBuffer.get() + kBufferUnits - kBufferSlack;
    for (std::size_t i = 0; i < FUnits.size() && !FCut; ++i) {
      if (d > dLimit) d = FlushAt(d);
      d = PutUnit(d, static_cast<char16_t>(FUnits[i]));
    }
    FLength = static_cast<std::size_t>(d - FBuffer.get());
    if (FCut) {
      FDone = true;
      return ACount;
    }
    return used;
#else
    (void)ALast;  // never chosen: without a system code page FCodePage is 0
    return DecodeAnsi(ABytes, ACount);
#endif
  }

  std::size_t DecodeUtf16(const unsigned char* ABytes, std::size_t ACount, bool ALast) {
    const unsigned char* p = ABytes;
    const unsigned char* const end = ABytes + (ACount & ~std::size_t{1});
    const int hi = FMode == TMode::Utf16LE ? 1 : 0;
    char16_t* d = FBuffer.get() + FLength;
    char16_t* const dLimit = FBuffer.get() + kBufferUnits - kBufferSlack;
    while (p < end && !FCut) {
      if (d > dLimit) d = FlushAt(d);
      d = PutUnit(d, static_cast<char16_t>((p[hi] << 8) | p[1 - hi]));
      p += 2;
    }
    FLength = static_cast<std::size_t>(d - FBuffer.get());
    FUtf16Bytes += static_cast<std::uintmax_t>(p - ABytes);
    if (FCut) {
      FDone = true;
      return ACount;
    }
    if (ALast && p < ABytes + ACount) {
      // An odd last byte is ignored, unless it is all that follows the mark.
      if (FUtf16Bytes == 0) throw EEncodingError();
      return ACount;
    }
    return static_cast<std::size_t>(p - ABytes);
  }

  // Writes one decoded unit: CR, LF and CR LF each become one CR LF, a NUL ends the text.
  char16_t* PutUnit(char16_t* AAt, char16_t AUnit) {
    if (AUnit == u'\r') {
      *AAt++ = u'\r';
      *AAt++ = u'\n';
      ++FLines;
      FAfterCr = true;
    } else if (AUnit == u'\n') {
      if (!FAfterCr) {
        *AAt++ = u'\r';
        *AAt++ = u'\n';
        ++FLines;
      }
      FAfterCr = false;
    } else if (AUnit == 0) {
      FCut = true;
    } else {
      *AAt++ = AUnit;
      FAfterCr = false;
    }
    return AAt;
  }

  void Flush() {
    CheckLength(FText.size() + FLength);
    if (FText.size() + FLength > FText.capacity()) {
      // Only when the size was not known beforehand (a pipe, a stream): the text grows by
      // doubling, and each new block gets the same large-page hint as a reserved one.
      FText.reserve(std::max(2 * FText.capacity(), FText.size() + FLength));
      AdviseLargePages(FText.data(), FText.capacity() * sizeof(char16_t));
    }
    FText.append(FBuffer.get(), FLength);
    FLength = 0;
  }

  void CheckLength(std::size_t ALength) const {
    if (ALength > FMaxLength) throw ETextLengthError();
  }

  std::u16string& FText;
  const std::size_t FMaxLength;
  const std::uintmax_t FSizeHint;
  std::unique_ptr<char16_t[]> FBuffer = std::make_unique<char16_t[]>(kBufferUnits);
  std::size_t FLength = 0;   // units waiting in FBuffer
  const unsigned FCodePage;  // for bytes without a mark; 0 for UTF-8 or else Windows-1252
#ifdef _WIN32
  std::optional<TCodePageDecoder> FCodePageDecoder;
  std::vector<wchar_t> FUnits;  // the units of the chunk that FCodePageDecoder last decoded
#endif
  TMode FMode = TMode::Unknown;
  bool FAfterCr = false;  // the last unit was a CR, so an LF right after it adds no line end
  bool FCut = false;      // a NUL has ended the text
  bool FDone = false;
  std::uintmax_t FUtf16Bytes = 0;  // bytes after a UTF-16 mark decoded so far
  std::int64_t FLines = 0;
};

namespace {

#ifdef _WIN32

[[noreturn]] void RaiseOpenError(const std::wstring& AName, DWORD AError) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      GetFullPathNameW(AName.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length > full.size()) {
    full.resize(length);
    length = GetFullPathNameW(AName.c_str(), length, full.data(), nullptr);
  }
  full.resize(length);
  if (length == 0) full = AName;
  throw EFOpenError(u"Cannot open file \"" + std::u16string(full.begin(), full.end()) + u"\". " +
                    SystemErrorText(static_cast<int>(AError)));
}

struct THandleCloser {
  void operator()(HANDLE AHandle) const noexcept { CloseHandle(AHandle); }
};

#else

[[noreturn]] void RaiseOpenError(const std::filesystem::path& APath, int AErrno) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(APath, ec);
  full = ec ? APath : full.lexically_normal();
  throw EFOpenError(u"Cannot open file \"" + Utf8ToUtf16(full.string()) + u"\". " +
                    SystemErrorText(AErrno));
}

struct TFileCloser {
  void operator()(std::FILE* AFile) const noexcept { std::fclose(AFile); }
};

#endif

}  // namespace

template <typename TReadChunk>
void TStringList::Load(std::uintmax_t ASizeHint, TReadChunk&& AReadChunk) {
  std::u16string text;
  TDecoder decoder(text, FMaxLength, ASizeHint, DefaultSystemCodePage());
  // A few bytes of room in front of each chunk for the start of a sequence that the previous
  // chunk ended in.
  constexpr std::size_t kCarryRoom = 8;
  std::vector<unsigned char> buffer(kCarryRoom + ChunkBytes);
  std::size_t carry = 0;
  for (;;) {
    const std::size_t got = AReadChunk(buffer.data() + carry, ChunkBytes);
    const bool last = got < ChunkBytes;
    const std::size_t have = carry + got;
    const std::size_t used = decoder.Feed(buffer.data(), have, last);
    if (last || decoder.Done()) break;
    carry = have - used;
    std::memmove(buffer.data(), buffer.data() + used, carry);
  }
  const std::int32_t lines = decoder.Finish();
  FText = std::move(text);
  FCount = lines;
}

#ifdef _WIN32

void TStringList::LoadFromFile(const std::u16string& AFileName) {
  LoadFromPath(std::filesystem::path(std::wstring(AFileName.begin(), AFileName.end())));
}

// Shared with readers but not with writers: a file that is open for writing elsewhere is refused,
// and nobody may start writing to it while it is read.
void TStringList::LoadFromPath(const std::filesystem::path& APath) {
  const std::wstring name = APath.wstring();
  std::unique_ptr<void, THandleCloser> file(
      CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    RaiseOpenError(name, GetLastError());
  }
  LARGE_INTEGER size{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size)) {
    size.QuadPart = 0;
  }
  Load(static_cast<std::uintmax_t>(size.QuadPart), [&](unsigned char* AInto, std::size_t ACount) {
    std::size_t got = 0;
    while (got < ACount) {
      DWORD read = 0;
      if (!ReadFile(file.get(), AInto + got, static_cast<DWORD>(ACount - got), &read, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) break;  // the end of a pipe's data
        RaiseOpenError(name, error);
      }
      if (read == 0) break;
      got += read;
    }
    return got;
  });
}

#else

void TStringList::LoadFromFile(const std::u16string& AFileName) {
  LoadFromPath(std::filesystem::path(Utf16ToUtf8(AFileName)));
}

void TStringList::LoadFromPath(const std::filesystem::path& APath) {
  std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(APath.string().c_str(), "rb"));
  if (!file) RaiseOpenError(APath, errno);
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // chunks are large; a stdio buffer only copies
  std::error_code ec;
  std::uintmax_t size = 0;
  if (std::filesystem::is_regular_file(APath, ec)) {
    size = std::filesystem::file_size(APath, ec);
    if (ec) size = 0;
  }
  if (size >= ParallelBytes && size <= SIZE_MAX / 2 && ResolveThreads(FThreads) > 1 &&
      LoadInParallel(fileno(file.get()), static_cast<std::size_t>(size)))
    return;
  Load(size, [&](unsigned char* AInto, std::size_t ACount) {
    errno = 0;
    const std::size_t got = std::fread(AInto, 1, ACount, file.get());
    if (got < ACount && std::ferror(file.get())) RaiseOpenError(APath, errno);
    return got;
  });
}

bool TStringList::LoadInParallel(int ADescriptor, std::size_t ASize) {
  const std::unique_ptr<unsigned char[]> bytes =
      uParallelDecoder::ReadWhole(ADescriptor, ASize, FThreads);
  if (!bytes) return false;
  const std::string_view view(reinterpret_cast<const char*>(bytes.get()), ASize);
  std::u16string text;
  std::int32_t lines = 0;
  // The parallel decoder knows the rule of systems without a code page only.
  if (DefaultSystemCodePage() != 0 ||
      !uParallelDecoder::Decode(view, FMaxLength, FThreads, uParallelDecoder::DefaultChunkBytes,
                                text, lines)) {
    LoadFromBytes(view);
    return true;
  }
  FText = std::move(text);
  FCount = lines;
  return true;
}

#endif

void TStringList::LoadFromStream(std::istream& AStream, std::uintmax_t ASizeHint) {
  Load(ASizeHint, [&](unsigned char* AInto, std::size_t ACount) {
    AStream.read(reinterpret_cast<char*>(AInto), static_cast<std::streamsize>(ACount));
    if (AStream.bad()) throw EReadError();
    return static_cast<std::size_t>(AStream.gcount());
  });
}

void TStringList::LoadFromBytes(std::string_view ABytes) {
  std::size_t offset = 0;
  Load(ABytes.size(), [&](unsigned char* AInto, std::size_t ACount) {
    const std::size_t got = std::min(ACount, ABytes.size() - offset);
    std::memcpy(AInto, ABytes.data() + offset, got);
    offset += got;
    return got;
  });
}

std::u16string TStringList::Text() const {
  return FText;
}

std::u16string TStringList::TakeText() noexcept {
  std::u16string text = std::move(FText);
  FText.clear();
  FCount = 0;
  return text;
}

namespace {

std::atomic<unsigned>& CodePageSetting() {
#ifdef _WIN32
  static std::atomic<unsigned> codePage{GetACP()};
#else
  static std::atomic<unsigned> codePage{0};
#endif
  return codePage;
}

}  // namespace

unsigned DefaultSystemCodePage() noexcept {
  return CodePageSetting().load(std::memory_order_relaxed);
}

void SetDefaultSystemCodePage(unsigned ACodePage) noexcept {
#ifdef _WIN32
  CodePageSetting().store(ACodePage, std::memory_order_relaxed);
#else
  (void)ACodePage;  // there is no code page to decode with
#endif
}
