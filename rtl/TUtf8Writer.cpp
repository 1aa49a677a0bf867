#include "TUtf8Writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "TextCodec.h"

#ifdef _WIN32
#include <windows.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Units encoded per step: each takes at most three bytes, a held CR or surrogate four more.
constexpr std::size_t kSliceUnits = 1 << 14;
constexpr std::size_t kSliceBytes = 3 * kSliceUnits + 8;

// Copies the units at the start of AFrom that are ASCII (other than CR, unless AKeepCr) to ATo
// as bytes, eight at a time with SSE2 and four otherwise, and answers how many it copied. Bytes
// written past the answer are scratch that the caller overwrites. Little-endian layout only.
std::size_t NarrowPlainAscii(const char16_t* AFrom, std::size_t ACount, char* ATo, bool AKeepCr) {
  constexpr std::uint64_t kNotAscii = 0xFF80FF80FF80FF80u;
  constexpr std::uint64_t kLanes = 0x0001000100010001u;
  constexpr std::uint64_t kLaneHigh = 0x8000800080008000u;
  const std::uint64_t cr = AKeepCr ? 0x8000800080008000u : 0x000D000D000D000Du;
  std::size_t done = 0;
#if defined(__SSE2__)
  const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i crs = _mm_set1_epi16(AKeepCr ? -1 : 0x0D);
  while (done + 8 <= ACount) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AFrom + done));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ATo + done), _mm_packus_epi16(units, units));
    const __m128i plain = _mm_andnot_si128(_mm_cmpeq_epi16(units, crs),
                                           _mm_cmpeq_epi16(_mm_and_si128(units, notAscii), zero));
    const unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFu;
    if (stop != 0) return done + static_cast<std::size_t>(std::countr_zero(stop) / 2);
    done += 8;
  }
#endif
  while (done + 4 <= ACount) {
    std::uint64_t word;
    std::memcpy(&word, AFrom + done, 8);
    std::uint64_t bytes = (word | (word >> 8)) & 0x0000FFFF0000FFFFu;
    bytes = (bytes | (bytes >> 16)) & 0xFFFFFFFFu;
    const std::uint32_t four = static_cast<std::uint32_t>(bytes);
    std::memcpy(ATo + done, &four, 4);
    // A lane of x is zero exactly where a CR stands (never, with AKeepCr). A borrow only runs
    // towards later lanes, so the first flagged lane is the first unit to stop at.
    const std::uint64_t x = word ^ cr;
    const std::uint64_t flagged = (word & kNotAscii) | ((x - kLanes) & ~x & kLaneHigh);
    if (flagged != 0) return done + static_cast<std::size_t>(std::countr_zero(flagged) / 16);
    done += 4;
  }
  return done;
}

// The same for units given one byte each: copies the bytes at the start of AFrom below 0x80
// (other than CR, unless AKeepCr), sixteen at a time with SSE2, and answers how many.
std::size_t PlainAsciiBytes(const char* AFrom, std::size_t ACount, char* ATo, bool AKeepCr) {
  std::size_t done = 0;
#if defined(__SSE2__)
  const __m128i crs = _mm_set1_epi8(AKeepCr ? static_cast<char>(0x80) : '\r');
  while (done + 16 <= ACount) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AFrom + done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ATo + done), bytes);
    const unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(bytes)) |
                          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, crs)));
    if (stop != 0) return done + static_cast<std::size_t>(std::countr_zero(stop));
    done += 16;
  }
#endif
  for (; done < ACount; ++done) {
    const auto unit = static_cast<unsigned char>(AFrom[done]);
    if (unit >= 0x80 || (unit == '\r' && !AKeepCr)) break;
    ATo[done] = AFrom[done];
  }
  return done;
}

// The stream's failures are read from the system's error code: errno, and on Windows the code
// that a failed WriteFile leaves behind.
void ClearSystemError() noexcept {
#ifdef _WIN32
  SetLastError(0);
#endif
  errno = 0;
}

int LastSystemError() noexcept {
#ifdef _WIN32
  return static_cast<int>(GetLastError());
#else
  return errno;
#endif
}

std::u16string WriteErrorMessage(int AErrorCode) {
  std::u16string message = u"Cannot write to standard output";
  if (AErrorCode != 0) {
    message += u". " + SystemErrorText(AErrorCode);
  }
  return message;
}

}  // namespace

EWriteError::EWriteError(int AErrorCode)
    : Exception(WriteErrorMessage(AErrorCode)), FErrorCode(AErrorCode) {}

bool EWriteError::ReaderGone() const noexcept {
#ifdef _WIN32
  return FErrorCode == ERROR_NO_DATA || FErrorCode == ERROR_BROKEN_PIPE ||
         FErrorCode == ERROR_PIPE_NOT_CONNECTED;
#else
  return FErrorCode == EPIPE;
#endif
}

TUtf8Writer::TUtf8Writer(std::ostream& AOut, bool ACrLf, std::size_t ABufferBytes)
    : FOut(AOut),
      FCrLf(ACrLf),
      FBufferBytes(std::max(ABufferBytes, kSliceBytes)),
      FBuffer(new char[FBufferBytes]) {}  // written before it is read

void TUtf8Writer::Write(std::u16string_view APiece) {
  while (!APiece.empty()) {
    const std::u16string_view slice = APiece.substr(0, kSliceUnits);
    if (FBufferBytes - FUsed < kSliceBytes) FlushBuffer();
    EncodeSlice(slice);
    APiece.remove_prefix(slice.size());
  }
}

void TUtf8Writer::WriteLatin1(std::string_view APiece) {
  while (!APiece.empty()) {
    const std::string_view slice = APiece.substr(0, kSliceUnits);
    if (FBufferBytes - FUsed < kSliceBytes) FlushBuffer();
    EncodeLatin1Slice(slice);
    APiece.remove_prefix(slice.size());
  }
}

void TUtf8Writer::EncodeLatin1Slice(std::string_view ASlice) {
  char* d = FBuffer.get() + FUsed;
  const std::size_t n = ASlice.size();
  // No unit up to U+00FF is a low surrogate, so a held high one is alone.
  if (FHeldHigh != 0) {
    d = PutUtf8(d, 0xFFFD);
    FHeldHigh = 0;
  }
  if (FHeldCr) {
    if (ASlice[0] != '\n') *d++ = '\r';
    FHeldCr = false;
  }
  for (std::size_t i = 0; i < n;) {
    const std::size_t run = PlainAsciiBytes(ASlice.data() + i, n - i, d, FCrLf);
    i += run, d += run;
    if (i == n) break;
    const auto unit = static_cast<unsigned char>(ASlice[i]);
    if (unit == '\r') {
      // Dropped when an LF follows; the slice may end before the answer is known.
      if (i + 1 == n) {
        FHeldCr = true;
      } else if (ASlice[i + 1] != '\n') {
        *d++ = '\r';
      }
    } else {
      *d++ = static_cast<char>(0xC0 | (unit >> 6));
      *d++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
    ++i;
  }
  FUsed = static_cast<std::size_t>(d - FBuffer.get());
}

void TUtf8Writer::EncodeSlice(std::u16string_view ASlice) {
  char* d = FBuffer.get() + FUsed;
  std::size_t i = 0;
  const std::size_t n = ASlice.size();
  if (FHeldHigh != 0) {
    if (IsLowSurrogate(ASlice[0])) {
      d = PutUtf8(d, CombineSurrogates(FHeldHigh, ASlice[0]));
      i = 1;
    } else {
      d = PutUtf8(d, 0xFFFD);
    }
    FHeldHigh = 0;
  }
  if (FHeldCr) {
    if (i >= n || ASlice[i] != u'\n') *d++ = '\r';
    FHeldCr = false;
  }
  while (i < n) {
    if constexpr (std::endian::native == std::endian::little) {
      const std::size_t run = NarrowPlainAscii(ASlice.data() + i, n - i, d, FCrLf);
      i += run, d += run;
      if (i == n) break;
    }
    const char16_t unit = ASlice[i];
    if (unit < 0x80) {
      if (unit == u'\r' && !FCrLf) {
        // Dropped when an LF follows; the slice may end before the answer is known.
        if (i + 1 == n) {
          FHeldCr = true;
        } else if (ASlice[i + 1] != u'\n') {
          *d++ = '\r';
        }
      } else {
        *d++ = static_cast<char>(unit);
      }
      ++i;
    } else if (IsHighSurrogate(unit)) {
      if (i + 1 == n) {
        FHeldHigh = unit;
      } else if (IsLowSurrogate(ASlice[i + 1])) {
        d = PutUtf8(d, CombineSurrogates(unit, ASlice[i + 1]));
        ++i;
      } else {
        d = PutUtf8(d, 0xFFFD);
      }
      ++i;
    } else {
      d = PutUtf8(d, IsLowSurrogate(unit) ? char32_t{0xFFFD} : char32_t{unit});
      ++i;
    }
  }
  FUsed = static_cast<std::size_t>(d - FBuffer.get());
}

void TUtf8Writer::WriteHeld() {
  if (FHeldHigh == 0 && !FHeldCr) return;
  if (FBufferBytes - FUsed < 8) FlushBuffer();
  char* d = FBuffer.get() + FUsed;
  if (FHeldHigh != 0) d = PutUtf8(d, 0xFFFD);
  if (FHeldCr) *d++ = '\r';
  FHeldHigh = 0;
  FHeldCr = false;
  FUsed = static_cast<std::size_t>(d - FBuffer.get());
}

void TUtf8Writer::WriteBytes(std::string_view ABytes) {
  WriteHeld();
  while (!ABytes.empty()) {
    if (FUsed == FBufferBytes) FlushBuffer();
    const std::size_t take = std::min(ABytes.size(), FBufferBytes - FUsed);
    std::memcpy(FBuffer.get() + FUsed, ABytes.data(), take);
    FUsed += take;
    ABytes.remove_prefix(take);
  }
}

void TUtf8Writer::Finish() {
  WriteHeld();
  FlushBuffer();
  ClearSystemError();
  FOut.flush();
  if (!FOut) throw EWriteError(LastSystemError());
}

void TUtf8Writer::FlushBuffer() {
  if (FUsed == 0) return;
  // The error code is cleared first so that a failure the stream reports without one is not
  // given an older error's reason.
  ClearSystemError();
  FOut.write(FBuffer.get(), static_cast<std::streamsize>(FUsed));
  FUsed = 0;
  if (!FOut) throw EWriteError(LastSystemError());
}
