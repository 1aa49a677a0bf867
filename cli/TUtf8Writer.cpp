#include "TUtf8Writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "TextCodec.h"

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 18;
// Units encoded per step: each takes at most three bytes, a held CR or surrogate four more.
constexpr std::size_t kSliceUnits = 1 << 14;
constexpr std::size_t kSliceBytes = 3 * kSliceUnits + 8;

bool IsHigh(char16_t AUnit) {
  return AUnit >= 0xD800 && AUnit <= 0xDBFF;
}
bool IsLow(char16_t AUnit) {
  return AUnit >= 0xDC00 && AUnit <= 0xDFFF;
}

char* PutCode(char* AAt, char32_t ACode) {
  if (ACode < 0x80) {
    *AAt++ = static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    *AAt++ = static_cast<char>(0xC0 | (ACode >> 6));
    *AAt++ = static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    *AAt++ = static_cast<char>(0xE0 | (ACode >> 12));
    *AAt++ = static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    *AAt++ = static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    *AAt++ = static_cast<char>(0xF0 | (ACode >> 18));
    *AAt++ = static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
    *AAt++ = static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    *AAt++ = static_cast<char>(0x80 | (ACode & 0x3F));
  }
  return AAt;
}

// Copies the units at the start of AFrom that are ASCII (other than CR, unless AKeepCr) to ATo
// as bytes, four at a time, and answers how many it copied. Bytes written past the answer are
// scratch that the caller overwrites. Little-endian layout only.
std::size_t CopyPlainAscii(const char16_t* AFrom, std::size_t ACount, char* ATo, bool AKeepCr) {
  constexpr std::uint64_t kNotAscii = 0xFF80FF80FF80FF80u;
  constexpr std::uint64_t kLanes = 0x0001000100010001u;
  constexpr std::uint64_t kLaneHigh = 0x8000800080008000u;
  const std::uint64_t cr = AKeepCr ? 0 : 0x000D000D000D000Du;
  std::size_t done = 0;
  while (done + 4 <= ACount) {
    std::uint64_t word;
    std::memcpy(&word, AFrom + done, 8);
    if ((word & kNotAscii) != 0) break;
    // With every lane below 0x80, a lane of the XOR is zero exactly where a CR stands; that
    // lane alone borrows, so the test is exact.
    const std::uint64_t x = word ^ cr;
    if (!AKeepCr && ((x - kLanes) & ~x & kLaneHigh) != 0) break;
    std::uint64_t bytes = (word | (word >> 8)) & 0x0000FFFF0000FFFFu;
    bytes = (bytes | (bytes >> 16)) & 0xFFFFFFFFu;
    const std::uint32_t four = static_cast<std::uint32_t>(bytes);
    std::memcpy(ATo + done, &four, 4);
    done += 4;
  }
  return done;
}

std::u16string WriteErrorMessage(int AErrorCode) {
  std::u16string message = u"Cannot write to standard output";
  if (AErrorCode != 0) {
    std::u16string reason = Utf8ToUtf16(std::strerror(AErrorCode));
    while (!reason.empty() && (reason.back() == u'.' || reason.back() == u' ' ||
                               reason.back() == u'\n' || reason.back() == u'\r')) {
      reason.pop_back();
    }
    message += u". " + reason;
  }
  return message;
}

}  // namespace

EWriteError::EWriteError(int AErrorCode)
    : Exception(WriteErrorMessage(AErrorCode)), FErrorCode(AErrorCode) {}

TUtf8Writer::TUtf8Writer(std::ostream& AOut, bool ACrLf)
    : FOut(AOut), FCrLf(ACrLf), FBuffer(std::make_unique<char[]>(kBufferBytes)) {}

void TUtf8Writer::Write(std::u16string_view APiece) {
  while (!APiece.empty()) {
    const std::u16string_view slice = APiece.substr(0, kSliceUnits);
    if (kBufferBytes - FUsed < kSliceBytes) FlushBuffer();
    EncodeSlice(slice);
    APiece.remove_prefix(slice.size());
  }
}

void TUtf8Writer::EncodeSlice(std::u16string_view ASlice) {
  char* d = FBuffer.get() + FUsed;
  std::size_t i = 0;
  const std::size_t n = ASlice.size();
  if (FHeldHigh != 0) {
    if (IsLow(ASlice[0])) {
      d = PutCode(d, 0x10000 + ((char32_t(FHeldHigh) - 0xD800) << 10) + (ASlice[0] - 0xDC00));
      i = 1;
    } else {
      d = PutCode(d, 0xFFFD);
    }
    FHeldHigh = 0;
  }
  if (FHeldCr) {
    if (i >= n || ASlice[i] != u'\n') *d++ = '\r';
    FHeldCr = false;
  }
  while (i < n) {
    if constexpr (std::endian::native == std::endian::little) {
      const std::size_t run = CopyPlainAscii(ASlice.data() + i, n - i, d, FCrLf);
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
    } else if (IsHigh(unit)) {
      if (i + 1 == n) {
        FHeldHigh = unit;
      } else if (IsLow(ASlice[i + 1])) {
        d = PutCode(d, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (ASlice[i + 1] - 0xDC00));
        ++i;
      } else {
        d = PutCode(d, 0xFFFD);
      }
      ++i;
    } else {
      d = PutCode(d, IsLow(unit) ? char32_t{0xFFFD} : char32_t{unit});
      ++i;
    }
  }
  FUsed = static_cast<std::size_t>(d - FBuffer.get());
}

void TUtf8Writer::WriteHeld() {
  if (FHeldHigh == 0 && !FHeldCr) return;
  if (kBufferBytes - FUsed < 8) FlushBuffer();
  char* d = FBuffer.get() + FUsed;
  if (FHeldHigh != 0) d = PutCode(d, 0xFFFD);
  if (FHeldCr) *d++ = '\r';
  FHeldHigh = 0;
  FHeldCr = false;
  FUsed = static_cast<std::size_t>(d - FBuffer.get());
}

void TUtf8Writer::WriteBytes(std::string_view ABytes) {
  WriteHeld();
  while (!ABytes.empty()) {
    if (FUsed == kBufferBytes) FlushBuffer();
    const std::size_t take = std::min(ABytes.size(), kBufferBytes - FUsed);
    std::memcpy(FBuffer.get() + FUsed, ABytes.data(), take);
    FUsed += take;
    ABytes.remove_prefix(take);
  }
}

void TUtf8Writer::Finish() {
  WriteHeld();
  FlushBuffer();
  errno = 0;
  FOut.flush();
  if (!FOut) throw EWriteError(errno);
}

void TUtf8Writer::FlushBuffer() {
  if (FUsed == 0) return;
  // errno is cleared first so that a failure the stream reports without one is not given an
  // older error's reason.
  errno = 0;
  FOut.write(FBuffer.get(), static_cast<std::streamsize>(FUsed));
  FUsed = 0;
  if (!FOut) throw EWriteError(errno);
}
