#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "TLargePages.h"

// The byte-level steps that the sequential reader (TStringList) and the parallel one
// (TParallelDecoder) share. Internal to rtl.

// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves undefined keep their own value.
inline constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

inline char16_t AnsiChar(unsigned char AByte) {
  return AByte >= 0x80 && AByte < 0xA0 ? kCp1252High[AByte - 0x80] : char16_t{AByte};
}

// Line ends: CR, LF and CR LF each become CR LF. The readers apply the rule as they write a
// unit, as they count one, and as they count a block of bytes at a time; each shape is here.

// The units of one line end, CR LF, in the text.
inline constexpr std::size_t LineEndUnits = 2;

constexpr bool IsLineBreak(char16_t AUnit) noexcept {
  return AUnit == u'\r' || AUnit == u'\n';
}

// Whether the line break AUnit (CR or LF) makes a line end of its own, AAfterCr telling whether
// a CR came right before it: a CR always, an LF only when it is not the LF of a CR LF.
constexpr bool AddsLineEnd(char16_t AUnit, bool AAfterCr) noexcept {
  return AUnit == u'\r' || !AAfterCr;
}

// Writes the line end that the line break AUnit makes, if any, as CR LF at AAt (which it moves
// on) and sets AAfterCr for the unit after it. Answers whether it wrote one.
inline bool PutLineEnd(char16_t*& AAt, char16_t AUnit, bool& AAfterCr) noexcept {
  const bool adds = AddsLineEnd(AUnit, AAfterCr);
  if (adds) {
    *AAt++ = u'\r';
    *AAt++ = u'\n';
  }
  AAfterCr = AUnit == u'\r';
  return adds;
}

// The line ends that ABreaks line breaks make when ALfsAfterCr of them are LFs right after a CR.
constexpr std::size_t LineEndsAmong(std::size_t ABreaks, std::size_t ALfsAfterCr) noexcept {
  return ABreaks - ALfsAfterCr;
}

// The four bytes of AFour, each moved into the low half of its own 16-bit lane.
inline std::uint64_t Widen4(std::uint64_t AFour) {
  AFour = (AFour | (AFour << 16)) & 0x0000FFFF0000FFFFu;
  return (AFour | (AFour << 8)) & 0x00FF00FF00FF00FFu;
}

// Copies the plain ASCII at the start of [AFrom, AEnd) to ATo as code units, up to the first
// byte that needs a closer look and no further than ALimit + 8; answers the number of bytes
// copied. Plain are the bytes 0x0E .. 0x7F: ASCII that is neither NUL, CR nor LF. Sixteen
// bytes (with SSE2) or eight are tested and widened at a time, in registers; units written past
// the answer are scratch that the caller overwrites.
inline std::size_t WidenPlainAscii(const unsigned char* AFrom, const unsigned char* AEnd,
                                   char16_t* ATo, const char16_t* ALimit) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  constexpr std::uint64_t kLow = 0x0E0E0E0E0E0E0E0Eu;
  const std::size_t most =
      std::min(static_cast<std::size_t>(AEnd - AFrom), static_cast<std::size_t>(ALimit - ATo) + 8);
  std::size_t done = 0;
#if defined(__SSE2__)
  // Sixteen at a time first. As signed bytes, 0x80 .. 0xFF are negative, so one comparison
  // finds every byte that is not plain.
  const __m128i zero = _mm_setzero_si128();
  const __m128i lastControl = _mm_set1_epi8(0x0D);
  while (done + 16 <= most) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AFrom + done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ATo + done), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ATo + done + 8), _mm_unpackhi_epi8(bytes, zero));
    const unsigned stop =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, lastControl))) & 0xFFFFu;
    if (stop != 0) return done + static_cast<std::size_t>(std::countr_zero(stop));
    done += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (done + 8 <= most) {
      std::uint64_t word;
      std::memcpy(&word, AFrom + done, 8);
      const std::uint64_t units[2] = {Widen4(word & 0xFFFFFFFFu), Widen4(word >> 32)};
      std::memcpy(ATo + done, units, 16);
      // A borrow only runs towards later bytes, so the first flagged byte is the first that is
      // not plain; the bytes before it are copied already.
      const std::uint64_t flagged = ((word - kLow) | word) & kHigh;
      if (flagged != 0) return done + static_cast<std::size_t>(std::countr_zero(flagged) / 8);
      done += 8;
    }
  } else {
    while (done + 8 <= most) {
      std::uint64_t word;
      std::memcpy(&word, AFrom + done, 8);
      if ((((word - kLow) | word) & kHigh) != 0) break;
      for (int k = 0; k < 8; ++k)
        ATo[done + k] = AFrom[done + k];
      done += 8;
    }
  }
  return done;
}
