#include "TStringList.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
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

#ifndef _WIN32
#include <sys/stat.h>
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

// The number of units that Windows-1252 makes of the bytes whose UTF-8 decoding is the ACOUNT
// units at AUnits: one per byte, so one to three per unit, and four per surrogate pair.
std::size_t AnsiLength(const char16_t* AUnits, std::size_t ACount) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < ACount; ++i) {
    const char16_t unit = AUnits[i];
    length += unit < 0x80 ? 1 : unit < 0x800 ? 2 : IsSurrogate(unit) ? 2 : 3;
  }
  return length;
}

}  // namespace

// Decodes the bytes of one file, handed over in chunks, into the joined text. It keeps the
// state that spans chunks: the encoding, a CR whose LF may follow in the next chunk, and
// whether a NUL has already ended the text. A decoder without a text only counts the units the
// text would have, by the same steps, so that a text too long for the limit is refused before
// it is built.
class TStringList::TDecoder {
 public:
  // Decodes into AText; counts only when AText is null. Bytes without a mark are decoded in
  // the code page ACodePage, or by the stand-in rule when it is 0.
  TDecoder(std::u16string* AText, std::size_t AMaxLength, unsigned ACodePage)
      : FText(AText), FMaxLength(AMaxLength), FCodePage(ACodePage) {}

  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  // A counting decoder that goes on from where this one stands.
  std::unique_ptr<TDecoder> Counter() {
    Flush();
    auto counter = std::make_unique<TDecoder>(nullptr, FMaxLength, FCodePage);
    counter->FMode = FMode;
    counter->FAfterCr = FAfterCr;
    counter->FCut = FCut;
    counter->FAsciiJudged = FAsciiJudged;
    counter->FUtf16Bytes = FUtf16Bytes;
    counter->FLines = FLines;
    counter->FStored = Stored();
    counter->FLastUnit = LastUnit();
    if (FText && FMode == TMode::Utf8OrAnsi) {
      counter->FAnsiStored = AnsiLength(FText->data(), FText->size());
    } else {
      counter->FAnsiStored = FAnsiStored;
    }
    return counter;
  }

  // The bytes still to come, when known: room is reserved for the text they can make from
  // their bytes, one unit per byte (per two after a UTF-16 mark), growing only when line ends
  // need more.
  void ExpectBytes(std::uintmax_t ABytes) {
    FExpectedBytes = ABytes;
    if (FMode != TMode::Unknown) ReserveFor(0);
  }
  // The exact length of the whole text, as a counting pass found it: room for exactly that.
  void ExpectLength(std::size_t ALength) {
    FExpectedLength = ALength;
    if (FMode != TMode::Unknown) ReserveFor(0);
  }

  // The units decoded so far, those still waiting in the buffer included.
  std::size_t Length() const noexcept { return Stored() + FLength; }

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
    if (Stored() != 0 && LastUnit() != u'\n') {
      CheckLength(Stored() + 2);
      if (FText) {
        FText->append(u"\r\n");
      } else {
        FStored += 2, FLastUnit = u'\n';
      }
      ++FLines;
    }
    return static_cast<std::int32_t>(FLines);
  }

 private:
  enum class TMode { Unknown, Utf8, Utf8OrAnsi, Ansi, Utf16LE, Utf16BE, CodePage };

  // The units handed on to the text (or counted) so far.
  std::size_t Stored() const noexcept { return FText ? FText->size() : FStored; }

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
    ReserveFor(markLength);
    return markLength;
  }

  // Reserves room for the text that the expected bytes, less AMarkLength, can make, so that it
  // is not moved while it grows. Room never written to costs address space only, so the first
  // try is the most the bytes can make (a lone LF becomes CR LF), which spares ordinary files
  // with LF line ends a move of their whole text. When the system refuses that much address
  // space, the room that the bytes need without line ends is tried, and then none: the text
  // goes on without it and grows as it needs.
  void ReserveFor(std::size_t AMarkLength) {
    if (!FText) return;
    if (FExpectedLength != 0) {
      TryReserve(FExpectedLength);
      return;
    }
    if (FExpectedBytes <= AMarkLength) return;
    const std::uintmax_t bytes = FExpectedBytes - AMarkLength;
    const bool utf16 = FMode == TMode::Utf16LE || FMode == TMode::Utf16BE;
    const std::uintmax_t plain = utf16 ? bytes / 2 : bytes;
    if (!TryReserve(Length() + 2 * plain + 2)) TryReserve(Length() + plain + 2);
  }

  // Answers false when the system refuses the room.
  bool TryReserve(std::uintmax_t AUnits) {
    const std::size_t units =
        static_cast<std::size_t>(std::min<std::uintmax_t>(AUnits, FMaxLength));
    if (units <= FText->capacity()) return true;
    try {
      FText->reserve(units);
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
    AdviseLargePages(FText->data(), FText->capacity() * sizeof(char16_t));
    return true;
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
    if (!FCut) return static_cast<std::size_t>(p - ABytes);
    if (FMode == TMode::Utf8OrAnsi && !FAsciiJudged) {
      // Before the NUL only ASCII, which Windows-1252 reads alike: nothing after it can change
      // the text any more.
      FAsciiJudged = true;
      if (IsAsciiSoFar()) {
        FDone = true;
        return ACount;
      }
    }
    return static_cast<std::size_t>(p - ABytes) + ValidateUtf8(p, end, ALast);
  }

  bool IsAsciiSoFar() {
    Flush();
    if (!FText) return FAnsiStored == FStored;
    return std::all_of(FText->begin(), FText->end(), [](char16_t AUnit) { return AUnit < 0x80; });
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
    if (FText) {
      RedecodeAsAnsi();
    } else {
      CheckLength(FAnsiStored);
      FStored = FAnsiStored;
    }
    FMode = TMode::Ansi;
  }

  // Turns the text decoded so far from valid UTF-8 into what Windows-1252 makes of the same
  // bytes, in place. Line ends need no care: CR and LF are the same bytes in both, and every
  // other byte of the text maps to a character that is neither. Widening runs from the back;
  // each unit still to be read lies before the part already written.
  void RedecodeAsAnsi() {
    const std::size_t oldSize = FText->size();
    const std::size_t newSize = AnsiLength(FText->data(), oldSize);
    if (newSize == oldSize) return;
    CheckLength(newSize);
    Grow(newSize);
    FText->resize(newSize);
    char16_t* const text = FText->data();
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

  // Bytes without a mark in the system's code page, which the system decodes. Once a NUL has
  // ended the text nothing after it can change it, so reading stops there.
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

  // Writes one decoded unit: CR, LF and CR LF each become one CR LF, a NUL ends the text.
  char16_t* PutUnit(char16_t* AAt, char16_t AUnit) {
    if (IsLineBreak(AUnit)) {
      if (PutLineEnd(AAt, AUnit, FAfterCr)) ++FLines;
    } else if (AUnit == 0) {
      FCut = true;
    } else {
      *AAt++ = AUnit;
      FAfterCr = false;
    }
    return AAt;
  }

  void Flush() {
    CheckLength(Stored() + FLength);
    if (!FText) {
      if (FMode == TMode::Utf8OrAnsi) FAnsiStored += AnsiLength(FBuffer.get(), FLength);
      if (FLength != 0) FLastUnit = FBuffer[FLength - 1];
      FStored += FLength;
    } else {
      Grow(FText->size() + FLength);
      FText->append(FBuffer.get(), FLength);
    }
    FLength = 0;
  }

  // Makes room for ALength units (at most the limit). Only when the size was not known
  // beforehand (a pipe, a stream) or line ends need more than was reserved: the text grows by
  // doubling, never beyond the limit, and each new block gets the same large-page hint as a
  // reserved one.
  void Grow(std::size_t ALength) {
    if (ALength <= FText->capacity()) return;
    // The new block is advised before the text is copied into it, so that the copy does not
    // fault in small pages.
    std::u16string grown;
    grown.reserve(std::max(std::min(2 * FText->capacity(), FMaxLength), ALength));
    AdviseLargePages(grown.data(), grown.capacity() * sizeof(char16_t));
    grown.append(*FText);
    FText->swap(grown);
  }

  char16_t LastUnit() const noexcept {
    if (!FText) return FLastUnit;
    return FText->empty() ? char16_t{0} : FText->back();
  }

  void CheckLength(std::size_t ALength) const {
    if (ALength > FMaxLength) throw ETextLengthError();
  }

  std::u16string* const FText;  // null: count only
  const std::size_t FMaxLength;
  std::uintmax_t FExpectedBytes = 0;  // 0: not known
  std::size_t FExpectedLength = 0;    // 0: not known
  // Counting only: the units counted, what Windows-1252 would make of their bytes (while the
  // encoding may still turn out to be it), and the last unit.
  std::size_t FStored = 0;
  std::size_t FAnsiStored = 0;
  char16_t FLastUnit = 0;
  std::unique_ptr<char16_t[]> FBuffer = std::make_unique<char16_t[]>(kBufferUnits);
  std::size_t FLength = 0;   // units waiting in FBuffer
  const unsigned FCodePage;  // for bytes without a mark; 0 for UTF-8 or else Windows-1252
#ifdef _WIN32
  std::optional<TCodePageDecoder> FCodePageDecoder;
  std::vector<wchar_t> FUnits;  // the units of the chunk that FCodePageDecoder last decoded
#endif
  TMode FMode = TMode::Unknown;
  bool FAfterCr = false;      // the last unit was a CR, so an LF right after it adds no line end
  bool FCut = false;          // a NUL has ended the text
  bool FAsciiJudged = false;  // whether only ASCII came before the NUL has been looked at
  bool FDone = false;
  std::uintmax_t FUtf16Bytes = 0;  // bytes after a UTF-16 mark decoded so far
  std::int64_t FLines = 0;
};

namespace {

// The error of the last failed C stdio call, as SystemErrorText takes it: errno, and on
// Windows the system's own code that the C runtime keeps beside it.
void ClearStdioError() noexcept {
  errno = 0;
#ifdef _WIN32
  _doserrno = 0;
#endif
}

long long TellFile(std::FILE* AFile) noexcept {
#ifdef _WIN32
  return _ftelli64(AFile);
#else
  return ftello(AFile);
#endif
}

bool SeekFile(std::FILE* AFile, long long AOffset) noexcept {
#ifdef _WIN32
  return _fseeki64(AFile, AOffset, SEEK_SET) == 0;
#else
  return fseeko(AFile, static_cast<off_t>(AOffset), SEEK_SET) == 0;
#endif
}

int StdioError() noexcept {
#ifdef _WIN32
  return static_cast<int>(_doserrno);
#else
  return errno;
#endif
}

}  // namespace

void TByteSource::RaiseChanged() const {
  throw EFileChangedError(u"The input changed while it was read");
}

TStdioSource::TStdioSource(std::FILE* AFile, std::uintmax_t ASize) noexcept
    : FFile(AFile), FSize(ASize), FStart(TellFile(AFile)) {
  // The size counts from the file's start; what is read begins where the file stands.
  if (FStart > 0) FSize = static_cast<std::uintmax_t>(FStart) < ASize ? ASize - FStart : 0;
}

std::size_t TStdioSource::Read(unsigned char* AInto, std::size_t ACount) {
  ClearStdioError();
  const std::size_t got = std::fread(AInto, 1, ACount, FFile);
  if (got < ACount && std::ferror(FFile)) RaiseReadError(StdioError());
  return got;
}

bool TStdioSource::Rewind() {
  if (FStart < 0 || !SeekFile(FFile, FStart)) return false;
  std::clearerr(FFile);
  return true;
}

#ifdef _WIN32

THandleSource::THandleSource(void* AHandle, std::uintmax_t ASize) noexcept
    : FHandle(AHandle), FSize(ASize), FStart(-1) {
  LARGE_INTEGER here{};
  if (GetFileType(AHandle) == FILE_TYPE_DISK &&
      SetFilePointerEx(AHandle, LARGE_INTEGER{}, &here, FILE_CURRENT)) {
    FStart = here.QuadPart;
  }
  // The size counts from the file's start; what is read begins where the file stands.
  if (FStart > 0) FSize = static_cast<std::uintmax_t>(FStart) < ASize ? ASize - FStart : 0;
}

std::size_t THandleSource::Read(unsigned char* AInto, std::size_t ACount) {
  std::size_t got = 0;
  while (got < ACount) {
    DWORD read = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(ACount - got, 1u << 30));
    if (!ReadFile(FHandle, AInto + got, want, &read, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) break;  // the end of a pipe's data
      RaiseReadError(error);
    }
    if (read == 0) break;
    got += read;
  }
  return got;
}

bool THandleSource::Rewind() {
  if (FStart < 0) return false;
  LARGE_INTEGER start{};
  start.QuadPart = FStart;
  return SetFilePointerEx(FHandle, start, nullptr, FILE_BEGIN) != 0;
}

void THandleSource::RaiseReadError(unsigned long AError) const {
  throw EReadError(EReadError().Message() + u". " + SystemErrorText(static_cast<int>(AError)));
}

#endif

void TStdioSource::RaiseReadError(int AErrno) const {
  const EReadError plain;
  if (AErrno == 0) throw plain;
  throw EReadError(plain.Message() + u". " + SystemErrorText(AErrno));
}

namespace {

struct TFileCloser {
  void operator()(std::FILE* AFile) const noexcept { std::fclose(AFile); }
};

#ifdef _WIN32

// The file's full path as the system expands it against the working directory; AName itself
// when it cannot.
std::u16string FullPathText(const std::wstring& AName) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      GetFullPathNameW(AName.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length > full.size()) {
    full.resize(length);
    length = GetFullPathNameW(AName.c_str(), length, full.data(), nullptr);
  }
  full.resize(length);
  if (length == 0) full = AName;
  return std::u16string(full.begin(), full.end());
}

[[noreturn]] void RaiseOpenError(const std::wstring& AName, DWORD AError) {
  throw EFOpenError(u"Cannot open file \"" + FullPathText(AName) + u"\". " +
                    SystemErrorText(static_cast<int>(AError)));
}

struct THandleCloser {
  void operator()(HANDLE AHandle) const noexcept { CloseHandle(AHandle); }
};

// A file opened by its name: its errors name it.
class TPathSource final : public THandleSource {
 public:
  TPathSource(HANDLE AFile, std::uintmax_t ASize, const std::wstring& AName)
      : THandleSource(AFile, ASize), FName(AName) {}

  [[noreturn]] void RaiseChanged() const override {
    throw EFileChangedError::ForFile(FullPathText(FName));
  }

 protected:
  [[noreturn]] void RaiseReadError(unsigned long AError) const override {
    RaiseOpenError(FName, AError);
  }

 private:
  const std::wstring& FName;
};

#else

// The file's full path as messages show it: expanded against the working directory, bytes
// that are not UTF-8 as "\xNN".
std::u16string FullPathText(const std::filesystem::path& APath) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(APath, ec);
  full = ec ? APath : full.lexically_normal();
  return FileNameText(full.string());
}

[[noreturn]] void RaiseOpenError(const std::filesystem::path& APath, int AErrno) {
  throw EFOpenError(u"Cannot open file \"" + FullPathText(APath) + u"\". " +
                    SystemErrorText(AErrno));
}

// A file opened by its name: its errors name it.
class TPathSource final : public TStdioSource {
 public:
  TPathSource(std::FILE* AFile, std::uintmax_t ASize, const std::filesystem::path& APath)
      : TStdioSource(AFile, ASize), FPath(APath) {}

  [[noreturn]] void RaiseChanged() const override {
    throw EFileChangedError::ForFile(FullPathText(FPath));
  }

 protected:
  [[noreturn]] void RaiseReadError(int AErrno) const override { RaiseOpenError(FPath, AErrno); }

 private:
  const std::filesystem::path& FPath;
};

#endif

// A stream: read to its end; it goes back to its start when it can seek.
class TStreamSource final : public TByteSource {
 public:
  TStreamSource(std::istream& AStream, std::uintmax_t ASize)
      : FStream(AStream), FSize(ASize), FStart(AStream.tellg()) {}

  std::size_t Read(unsigned char* AInto, std::size_t ACount) override {
    FStream.read(reinterpret_cast<char*>(AInto), static_cast<std::streamsize>(ACount));
    if (FStream.bad()) throw EReadError();
    return static_cast<std::size_t>(FStream.gcount());
  }
  std::uintmax_t Size() const override { return FSize; }
  bool Rewind() override {
    if (FStart == std::streampos(-1)) return false;
    FStream.clear();
    return static_cast<bool>(FStream.seekg(FStart));
  }
  [[noreturn]] void RaiseChanged() const override {
    throw EReadError(u"The stream did not hold the bytes it was said to hold");
  }

 private:
  std::istream& FStream;
  const std::uintmax_t FSize;
  const std::streampos FStart;
};

class TMemorySource final : public TByteSource {
 public:
  explicit TMemorySource(std::string_view ABytes) noexcept : FBytes(ABytes) {}

  std::size_t Read(unsigned char* AInto, std::size_t ACount) override {
    const std::size_t got = std::min(ACount, FBytes.size() - FOffset);
    std::memcpy(AInto, FBytes.data() + FOffset, got);
    FOffset += got;
    return got;
  }
  std::uintmax_t Size() const override { return FBytes.size(); }
  bool Rewind() override {
    FOffset = 0;
    return true;
  }

 private:
  std::string_view FBytes;
  std::size_t FOffset = 0;
};

// The bytes of a stream that were read after its text had grown large, kept in an unnamed
// temporary file until their length is known. Writing raises EReadError with the reason.
class TSpoolFile {
 public:
  // Answers false when no temporary file can be made.
  bool Open() {
    FFile.reset(std::tmpfile());
    return FFile != nullptr;
  }
  void Write(const unsigned char* ABytes, std::size_t ACount) {
    ClearStdioError();
    if (std::fwrite(ABytes, 1, ACount, FFile.get()) != ACount) RaiseWriteError(StdioError());
    FSize += ACount;
  }
  // Ends writing and answers the bytes, from the first.
  TStdioSource Source() {
    ClearStdioError();
    if (std::fflush(FFile.get()) != 0) RaiseWriteError(StdioError());
    std::rewind(FFile.get());
    return TStdioSource(FFile.get(), FSize);
  }

 private:
  [[noreturn]] static void RaiseWriteError(int AErrno) {
    std::u16string message = u"Cannot write to a temporary file";
    if (AErrno != 0) message += u". " + SystemErrorText(AErrno);
    throw EReadError(message);
  }
  std::unique_ptr<std::FILE, TFileCloser> FFile;
  std::uintmax_t FSize = 0;
};

// A few bytes of room in front of each chunk for the start of a sequence that the previous
// chunk ended in.
constexpr std::size_t kCarryRoom = 8;

}  // namespace

bool TStringList::Pump(TDecoder& ADecoder, TByteSource& ASource, std::uintmax_t ASize,
                       std::size_t ASpoolAfter, std::vector<unsigned char>& ACarry) {
  const std::uintmax_t size = ASize;
  std::vector<unsigned char> buffer(kCarryRoom + ChunkBytes);
  std::size_t carry = ACarry.size();
  std::copy(ACarry.begin(), ACarry.end(), buffer.begin());
  ACarry.clear();
  std::uintmax_t total = 0;
  for (;;) {
    const std::size_t got = ASource.Read(buffer.data() + carry, ChunkBytes);
    total += got;
    const bool last = got < ChunkBytes;
    const std::size_t have = carry + got;
    const std::size_t used = ADecoder.Feed(buffer.data(), have, last);
    // Stopped at a NUL, the bytes after it were not all read: there is nothing to compare.
    if (ADecoder.Done()) return false;
    // A file that grew is not read on to its new end, which may never come.
    if (size != 0 && total > size) ASource.RaiseChanged();
    if (last) {
      if (size != 0 && total != size) ASource.RaiseChanged();
      return false;
    }
    carry = have - used;
    if (ASpoolAfter != 0 && ADecoder.Length() > ASpoolAfter) {
      ACarry.assign(buffer.data() + used, buffer.data() + have);
      return true;
    }
    std::memmove(buffer.data(), buffer.data() + used, carry);
  }
}

void TStringList::DecodeKnownSize(TDecoder& ADecoder, TByteSource& ASource, std::uintmax_t ASize) {
  std::vector<unsigned char> none;
  // At most two units a byte (a lone LF becomes CR LF) and a final CR LF. Files whose worst
  // case fits are read once; larger ones are first counted, which costs one more reading but
  // never a text beyond the limit.
  const std::uintmax_t room = FMaxLength - std::min(FMaxLength, ADecoder.Length());
  if (ASize > (room - std::min<std::uintmax_t>(room, 2)) / 2) {
    const std::unique_ptr<TDecoder> counter = ADecoder.Counter();
    Pump(*counter, ASource, ASize, 0, none);
    counter->Finish();
    if (!ASource.Rewind()) throw EReadError();
    ADecoder.ExpectLength(counter->Length());
  } else {
    ADecoder.ExpectBytes(ASize);
  }
  Pump(ADecoder, ASource, ASize, 0, none);
}

void TStringList::LoadFromSource(TByteSource& ASource) {
  std::u16string text;
  TDecoder decoder(&text, FMaxLength, DefaultSystemCodePage());
  const std::uintmax_t size = ASource.Size();
  if (size != 0 && ASource.Rewind()) {
    DecodeKnownSize(decoder, ASource, size);
  } else {
    // A source that cannot go back is read once, and not checked against its size.
    std::vector<unsigned char> carry;
    if (Pump(decoder, ASource, 0, std::max<std::size_t>(FMaxLength / 16, 1), carry)) {
      TSpoolFile spool;
      if (spool.Open()) {
        spool.Write(carry.data(), carry.size());
        std::vector<unsigned char> chunk(ChunkBytes);
        for (std::size_t got = ChunkBytes; got == ChunkBytes;) {
          got = ASource.Read(chunk.data(), ChunkBytes);
          spool.Write(chunk.data(), got);
        }
        TStdioSource spooled = spool.Source();
        DecodeKnownSize(decoder, spooled, spooled.Size());
      } else {
        // No room for the bytes elsewhere: the text goes on growing, up to the limit.
        Pump(decoder, ASource, 0, 0, carry);
      }
    }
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
  // The size at open, for a file on disk; 0 (not known) for devices and pipes.
  LARGE_INTEGER size{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size)) {
    size.QuadPart = 0;
  }
  TPathSource source(file.get(), static_cast<std::uintmax_t>(size.QuadPart), name);
  LoadFromSource(source);
}

#else

void TStringList::LoadFromFile(const std::u16string& AFileName) {
  LoadFromPath(std::filesystem::path(Utf16ToUtf8(AFileName)));
}

void TStringList::LoadFromPath(const std::filesystem::path& APath) {
  std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(APath.string().c_str(), "rb"));
  if (!file) RaiseOpenError(APath, errno);
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // chunks are large; a stdio buffer only copies
  // The size at open, for a regular file; 0 (not known) for devices and for files such as
  // those under /proc, which give 0 and are read to their end all the same.
  std::uintmax_t size = 0;
  if (struct stat info; fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode)) {
    size = static_cast<std::uintmax_t>(info.st_size);
  }
  // The parallel reader counts the whole file before it decodes, so it takes no file larger than
  // the longest text; larger ones can still be read when a NUL ends them early.
  if (size >= ParallelBytes && size <= FMaxLength && ResolveThreads(FThreads) > 1 &&
      LoadInParallel(fileno(file.get()), static_cast<std::size_t>(size)))
    return;
  TPathSource source(file.get(), size, APath);
  LoadFromSource(source);
}

bool TStringList::LoadInParallel(int ADescriptor, std::size_t ASize) {
  // The parallel decoder knows the rule of systems without a code page only.
  if (DefaultSystemCodePage() != 0) return false;
  std::u16string text;
  std::int32_t lines = 0;
  if (!uParallelDecoder::DecodeFile(ADescriptor, ASize, FMaxLength, FThreads,
                                    uParallelDecoder::FileChunkBytes, text, lines))
    return false;
  FText = std::move(text);
  FCount = lines;
  return true;
}

#endif

void TStringList::LoadFromStream(std::istream& AStream, std::uintmax_t ASize) {
  TStreamSource source(AStream, ASize);
  LoadFromSource(source);
}

void TStringList::LoadFromBytes(std::string_view ABytes) {
  TMemorySource source(ABytes);
  LoadFromSource(source);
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
