#include "TParallelDecoder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <vector>

#include "Exception.h"
#include "TDecodeKernels.h"
#include "TParallel.h"
#include "TStringList.h"
#include "TextCodec.h"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#define QUILLMARK_HAS_PREAD 1
#endif

namespace uParallelDecoder {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool IsContinuation(unsigned char AByte) noexcept {
  return (AByte & 0xC0) == 0x80;
}

// What the first pass finds in one piece. The counts cover the bytes before the piece's first
// NUL (all of them when there is none); the validity covers the whole piece.
struct TPieceCount {
  bool Valid = true;
  std::size_t Cut = kNone;  // offset of the first NUL from the start of the text's bytes
  std::size_t Bytes = 0;
  std::size_t Continuations = 0;  // as UTF-8: bytes that add no code unit
  std::size_t FourByteLeads = 0;  // as UTF-8: characters that take a surrogate pair
  std::size_t LineEnds = 0;       // CR, and LF not right after a CR: each becomes CR LF
  std::size_t LineBytes = 0;      // CR and LF

  // The code units the piece decodes to before the cut, as UTF-8 or as Windows-1252.
  std::size_t Units(bool AUtf8) const noexcept {
    const std::size_t units = Bytes - LineBytes + 2 * LineEnds;
    return AUtf8 ? units - Continuations + FourByteLeads : units;
  }
};

// The first pass over ABody[ABegin, AEnd).
TPieceCount CountPiece(const unsigned char* ABody, std::size_t ABegin, std::size_t AEnd) {
  TPieceCount count;
  bool afterCr = ABegin > 0 && ABody[ABegin - 1] == '\r';
  std::size_t i = ABegin;
  const auto lineByte = [&](unsigned char AByte) {
    ++count.LineBytes;
    if (AByte == '\r' || !afterCr) ++count.LineEnds;
    afterCr = AByte == '\r';
  };
  while (i < AEnd) {
#if defined(__SSE2__)
    // Sixteen ASCII bytes without a NUL at a time: only their CRs and LFs need counting.
    if (AEnd - i >= 16 && count.Cut == kNone) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ABody + i));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      const unsigned nul =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
      if ((high | nul) == 0) {
        const unsigned cr =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
        const unsigned lf =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
        const unsigned lfAfterCr = lf & ((cr << 1) | (afterCr ? 1u : 0u));
        count.Bytes += 16;
        count.LineBytes += static_cast<std::size_t>(std::popcount(cr | lf));
        count.LineEnds +=
            static_cast<std::size_t>(std::popcount(cr | lf) - std::popcount(lfAfterCr));
        afterCr = (cr >> 15) != 0;
        i += 16;
        continue;
      }
    }
#endif
    const unsigned char byte = ABody[i];
    if (count.Cut == kNone) {
      if (byte == 0) {
        count.Cut = i;
        if (!count.Valid) break;  // nothing after the cut counts any more
        continue;
      }
      ++count.Bytes;
      if (byte == '\r' || byte == '\n') {
        lineByte(byte);
      } else {
        afterCr = false;
      }
    }
    if (byte < 0x80 || !count.Valid) {
      ++i;
      continue;
    }
    const TUtf8Lead form = Utf8Lead(byte);
    if (!IsValidUtf8Sequence(ABody + i, AEnd - i, form)) {
      count.Valid = false;
      if (count.Cut != kNone) break;
      ++i;
      continue;
    }
    // The rest of a valid sequence: continuation bytes, none of them NUL, CR or LF.
    if (count.Cut == kNone) {
      count.Bytes += form.Length - 1u;
      count.Continuations += form.Length - 1u;
      if (form.Length == 4) ++count.FourByteLeads;
    }
    i += form.Length;
  }
  return count;
}

// The second pass: decodes ABody[ABegin, AEnd), which holds no NUL, into exactly the units
// [ATo, AToEnd) that the first pass counted.
void DecodePiece(const unsigned char* ABody, std::size_t ABegin, std::size_t AEnd, bool AUtf8,
                 char16_t* ATo, char16_t* AToEnd) {
  bool afterCr = ABegin > 0 && ABody[ABegin - 1] == '\r';
  const unsigned char* p = ABody + ABegin;
  const unsigned char* const end = ABody + AEnd;
  char16_t* d = ATo;
  while (p < end) {
    // The fast copy writes a little scratch past what it copies; it is kept inside this piece,
    // because the next piece's units are written by another thread.
    if (AToEnd - d >= 16) {
      const std::size_t run = WidenPlainAscii(p, end, d, AToEnd - 8);
      if (run != 0) {
        p += run, d += run;
        afterCr = false;
        continue;
      }
    }
    const unsigned char byte = *p;
    if (byte == '\r' || byte == '\n') {
      if (byte == '\r' || !afterCr) *d++ = u'\r', *d++ = u'\n';
      afterCr = byte == '\r';
      ++p;
      continue;
    }
    afterCr = false;
    if (byte < 0x80 || !AUtf8) {
      *d++ = AnsiChar(byte);
      ++p;
      continue;
    }
    const TUtf8Lead form = Utf8Lead(byte);
    d = PutUtf16(d, DecodeUtf8Sequence(p, form));
    p += form.Length;
  }
  assert(d == AToEnd);
  (void)AToEnd;
}

// Cuts ABody into pieces of about AChunkBytes, each starting at a byte that is not a
// continuation byte where one lies within three bytes back (four continuation bytes in a row are
// invalid UTF-8 anyway). Answers the starts, followed by the end.
std::vector<std::size_t> CutPieces(const unsigned char* ABody, std::size_t ASize,
                                   std::size_t AChunkBytes) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = AChunkBytes; at < ASize; at += AChunkBytes) {
    std::size_t start = at;
    for (int back = 0; back < 3 && start > 0 && IsContinuation(ABody[start]); ++back)
      --start;
    if (IsContinuation(ABody[start])) start = at;
    starts.push_back(std::max(start, starts.back()));
  }
  starts.push_back(ASize);
  return starts;
}

}  // namespace

bool Decode(std::string_view ABytes, std::size_t AMaxLength, std::size_t AThreads,
            std::size_t AChunkBytes, std::u16string& AText, std::int32_t& ALines) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(ABytes.data());
  std::size_t mark = 0;
  if (ABytes.size() >= 2 &&
      ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
    return false;
  if (ABytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) mark = 3;
  const unsigned char* const body = bytes + mark;
  const std::size_t size = ABytes.size() - mark;
  const std::size_t threads = ResolveThreads(AThreads);

  const std::vector<std::size_t> starts =
      CutPieces(body, size, std::max<std::size_t>(AChunkBytes, 1));
  const std::size_t pieces = starts.size() - 1;
  std::vector<TPieceCount> counts(pieces);
  ParallelFor(threads, pieces,
              [&](std::size_t k) { counts[k] = CountPiece(body, starts[k], starts[k + 1]); });

  const bool utf8 = std::all_of(counts.begin(), counts.end(),
                                [](const TPieceCount& ACount) { return ACount.Valid; });
  if (!utf8 && mark != 0) throw EEncodingError();
  // The pieces up to the one with the first NUL make the text, and each its place in it.
  std::size_t used = pieces, cut = size;
  for (std::size_t k = 0; k < pieces; ++k) {
    if (counts[k].Cut != kNone) {
      used = k + 1, cut = counts[k].Cut;
      break;
    }
  }
  std::vector<std::size_t> offsets(used + 1, 0);
  std::size_t lines = 0;
  for (std::size_t k = 0; k < used; ++k) {
    offsets[k + 1] = offsets[k] + counts[k].Units(utf8);
    lines += counts[k].LineEnds;
  }
  // A last line without a line end gets one.
  const bool closeLast = cut > 0 && body[cut - 1] != '\r' && body[cut - 1] != '\n';
  const std::size_t length = offsets[used] + (closeLast ? 2 : 0);
  if (length > AMaxLength) throw ETextLengthError();

  std::u16string text;
  text.reserve(length);
  AdviseLargePages(text.data(), text.capacity() * sizeof(char16_t));
  text.resize(length);
  ParallelFor(threads, used, [&](std::size_t k) {
    DecodePiece(body, starts[k], std::min(starts[k + 1], cut), utf8, text.data() + offsets[k],
                text.data() + offsets[k + 1]);
  });
  if (closeLast) {
    text[length - 2] = u'\r';
    text[length - 1] = u'\n';
    ++lines;
  }
  AText = std::move(text);
  ALines = static_cast<std::int32_t>(lines);
  return true;
}

std::unique_ptr<unsigned char[]> ReadWhole([[maybe_unused]] int ADescriptor,
                                           [[maybe_unused]] std::size_t AExpected,
                                           [[maybe_unused]] std::size_t AThreads) {
#ifdef QUILLMARK_HAS_PREAD
  // Left uninitialised: each thread's reads are the first to touch its part of the buffer.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[AExpected + 1]);
  AdviseLargePages(buffer.get(), AExpected + 1);
  constexpr std::size_t kPart = std::size_t{1} << 22;
  const std::size_t parts = (AExpected + kPart - 1) / kPart;
  std::atomic<bool> complete{true};
  ParallelFor(ResolveThreads(AThreads), parts, [&](std::size_t k) {
    std::size_t at = k * kPart;
    const std::size_t end = std::min(at + kPart, AExpected);
    while (at < end) {
      const ssize_t got = pread(ADescriptor, buffer.get() + at, end - at, static_cast<off_t>(at));
      if (got <= 0) {
        complete = false;
        return;
      }
      at += static_cast<std::size_t>(got);
    }
  });
  // One byte more than expected means the file has grown.
  if (!complete ||
      pread(ADescriptor, buffer.get() + AExpected, 1, static_cast<off_t>(AExpected)) != 0)
    return nullptr;
  return buffer;
#else
  return nullptr;
#endif
}

}  // namespace uParallelDecoder
