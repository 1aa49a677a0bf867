#include "TParallelDecoder.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <memory>
#include <new>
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

// One piece of the text's bytes as a pass sees them.
struct TPiece {
  const unsigned char* Begin = nullptr;
  const unsigned char* End = nullptr;
  unsigned char Before = 0;  // the byte before the piece; 0 for the first
  std::size_t Start = 0;     // the piece's offset from the start of the text's bytes
};

// What the first pass finds in one piece. The counts cover the bytes before the piece's first
// NUL (all of them when there is none); the validity covers the whole piece.
struct TPieceCount {
  bool Valid = true;
  std::size_t Length = 0;   // the piece's bytes
  std::size_t Cut = kNone;  // offset of the first NUL from the piece's start
  std::size_t Bytes = 0;
  std::size_t Continuations = 0;  // as UTF-8: bytes that add no code unit
  std::size_t FourByteLeads = 0;  // as UTF-8: characters that take a surrogate pair
  std::size_t LineEnds = 0;       // CR, and LF not right after a CR: each becomes CR LF
  std::size_t LineBytes = 0;      // CR and LF
  unsigned char Last = 0;         // the last byte counted, when Bytes is not 0
  std::size_t Sum = 0;            // of the bytes counted: a piece read twice must give the same

  bool operator==(const TPieceCount&) const = default;

  // The code units the piece decodes to before the cut, as UTF-8 or as Windows-1252.
  std::size_t Units(bool AUtf8) const noexcept {
    const std::size_t units = Bytes - LineBytes + LineEndUnits * LineEnds;
    return AUtf8 ? units - Continuations + FourByteLeads : units;
  }
};

#if defined(__SSE2__)
// The sum of the sixteen bytes of ABytes.
std::size_t SumBytes(__m128i ABytes) noexcept {
  const __m128i sums = _mm_sad_epu8(ABytes, _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// Counts the blocks of sixteen ASCII bytes without a NUL at the start of the ASize bytes at
// ABytes into ACount, ALast being the byte before them; answers the bytes counted. Only their
// CRs and LFs need counting, in byte lanes that are added up before they can overflow.
std::size_t CountPlainBlocks(const unsigned char* ABytes, std::size_t ASize, unsigned char ALast,
                             TPieceCount& ACount) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i crs = _mm_set1_epi8('\r'), lfs = _mm_set1_epi8('\n');
  __m128i lineBytes = zero, lfAfterCr = zero, sums = zero;
  // Lane 0: whether the byte before the block is a CR.
  __m128i crCarry = _mm_cvtsi32_si128(ALast == '\r' ? 0xFF : 0);
  std::size_t line = 0, pairs = 0, done = 0;
  unsigned blocks = 0;
  while (ASize - done >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ABytes + done));
    if (_mm_movemask_epi8(_mm_or_si128(block, _mm_cmpeq_epi8(block, zero))) != 0) break;
    const __m128i cr = _mm_cmpeq_epi8(block, crs);
    const __m128i lf = _mm_cmpeq_epi8(block, lfs);
    const __m128i crBefore = _mm_or_si128(_mm_slli_si128(cr, 1), crCarry);
    crCarry = _mm_srli_si128(cr, 15);
    // A lane that matched is -1.
    lineBytes = _mm_sub_epi8(lineBytes, _mm_or_si128(cr, lf));
    lfAfterCr = _mm_sub_epi8(lfAfterCr, _mm_and_si128(lf, crBefore));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(block, zero));
    done += 16;
    if (++blocks == 255) {
      line += SumBytes(lineBytes), pairs += SumBytes(lfAfterCr);
      lineBytes = lfAfterCr = zero;
      blocks = 0;
    }
  }
  line += SumBytes(lineBytes), pairs += SumBytes(lfAfterCr);
  std::uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
  ACount.Bytes += done;
  ACount.LineBytes += line;
  ACount.LineEnds += LineEndsAmong(line, pairs);
  ACount.Sum += static_cast<std::size_t>(halves[0] + halves[1]);
  return done;
}
#endif

// The first pass over one piece.
TPieceCount CountPiece(const TPiece& APiece) {
  TPieceCount count;
  const unsigned char* const bytes = APiece.Begin;
  const std::size_t size = static_cast<std::size_t>(APiece.End - APiece.Begin);
  count.Length = size;
  unsigned char last = APiece.Before;
  std::size_t i = 0;
  while (i < size) {
#if defined(__SSE2__)
    if (size - i >= 16 && count.Cut == kNone) {
      const std::size_t run = CountPlainBlocks(bytes + i, size - i, last, count);
      if (run != 0) {
        i += run;
        last = bytes[i - 1];
        continue;
      }
    }
#endif
    const unsigned char byte = bytes[i];
    if (count.Cut == kNone) {
      if (byte == 0) {
        count.Cut = i;
        if (!count.Valid) break;  // nothing after the cut counts any more
        continue;
      }
      ++count.Bytes;
      count.Sum += byte;
      if (IsLineBreak(byte)) {
        ++count.LineBytes;
        if (AddsLineEnd(byte, last == '\r')) ++count.LineEnds;
      }
      last = byte;
    }
    if (byte < 0x80 || !count.Valid) {
      ++i;
      continue;
    }
    const TUtf8Lead form = Utf8Lead(byte);
    if (!IsValidUtf8Sequence(bytes + i, size - i, form)) {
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
      for (std::size_t k = 1; k < form.Length; ++k)
        count.Sum += bytes[i + k];
      last = bytes[i + form.Length - 1];
    }
    i += form.Length;
  }
  count.Last = last;
  return count;
}

// The second pass: decodes the first ABytes bytes of APiece, which hold no NUL, into exactly the
// units [ATo, AToEnd) that the first pass counted.
void DecodePiece(const TPiece& APiece, std::size_t ABytes, bool AUtf8, char16_t* ATo,
                 char16_t* AToEnd) {
  bool afterCr = APiece.Before == '\r';
  const unsigned char* p = APiece.Begin;
  const unsigned char* const end = APiece.Begin + ABytes;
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
    if (IsLineBreak(byte)) {
      PutLineEnd(d, byte, afterCr);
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

// Where a piece meant to start at AAt of ABytes starts: at the first byte back from it that is
// not a continuation byte, where one lies within three bytes back (four continuation bytes in a
// row are invalid UTF-8 anyway); at AAt otherwise. Reads ABytes[AAt - 3 .. AAt] at most, none
// before ABytes.
std::size_t PieceStart(const unsigned char* ABytes, std::size_t AAt) noexcept {
  std::size_t start = AAt;
  for (int back = 0; back < 3 && start > 0 && IsContinuation(ABytes[start]); ++back)
    --start;
  return IsContinuation(ABytes[start]) ? AAt : start;
}

// Cuts ABody into pieces of about AChunkBytes, each starting where PieceStart says. Answers the
// starts, followed by the end.
std::vector<std::size_t> CutPieces(const unsigned char* ABody, std::size_t ASize,
                                   std::size_t AChunkBytes) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = AChunkBytes; at < ASize; at += AChunkBytes)
    starts.push_back(std::max(PieceStart(ABody, at), starts.back()));
  starts.push_back(ASize);
  return starts;
}

// Calls AWork(k, worker) for every k in [0, ACount) on AWorkers threads, each of which calls it
// with its own worker number in [0, AWorkers), so that it may keep a buffer of its own.
template <class TWork>
void ForEachPiece(std::size_t AWorkers, std::size_t ACount, TWork&& AWork) {
  std::atomic<std::size_t> next{0};
  ParallelFor(AWorkers, AWorkers, [&](std::size_t AWorker) {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < ACount;)
      AWork(k, AWorker);
  });
}

// Faults in the pages of the AUnits units at AStart on AThreads threads. Memory fresh from the
// system costs a page fault where it is first written, and faults taken on every core are over
// far sooner than the same faults taken by one thread as it fills the memory.
void TouchPages(char16_t* AStart, std::size_t AUnits, std::size_t AThreads) {
  constexpr std::size_t kPageUnits = 4096 / sizeof(char16_t);
  constexpr std::size_t kSliceUnits = LargePageBytes / sizeof(char16_t);
  if (AUnits < kSliceUnits || AThreads <= 1) return;
  const std::size_t slices = (AUnits + kSliceUnits - 1) / kSliceUnits;
  ParallelFor(AThreads, slices, [&](std::size_t k) {
    volatile char16_t* const slice = AStart + k * kSliceUnits;
    const std::size_t units = std::min(kSliceUnits, AUnits - k * kSliceUnits);
    for (std::size_t i = 0; i < units; i += kPageUnits)
      slice[i] = 0;
  });
}

// Decodes the APieces pieces of a text's bytes by TStringList's rules on AThreads threads, as
// Decode says. AFetch(k, worker, piece) sets piece to the bytes of piece k, or answers false
// when it cannot read them; it is called once for each piece in the first pass and once more
// for each piece the text uses in the second. With AVerify set, the second pass counts each
// piece once more and answers false when anything differs from the first: the bytes changed
// between the passes. ABetweenPasses, when set, is called between them. Answers true with AText
// and ALines set, and false with nothing changed.
template <class TFetch>
bool DecodePieces(std::size_t APieces, bool AMark, std::size_t AMaxLength, std::size_t AThreads,
                  bool AVerify, TFetch&& AFetch, const std::function<void()>& ABetweenPasses,
                  std::u16string& AText, std::int32_t& ALines) {
  const std::size_t threads = ResolveThreads(AThreads);
  const std::size_t workers = std::max<std::size_t>(std::min(threads, APieces), 1);
  std::vector<TPieceCount> counts(APieces);
  std::vector<std::size_t> starts(APieces);
  std::atomic<bool> failed{false};
  ForEachPiece(workers, APieces, [&](std::size_t k, std::size_t AWorker) {
    TPiece piece;
    if (!AFetch(k, AWorker, piece)) {
      failed = true;
      return;
    }
    starts[k] = piece.Start;
    counts[k] = CountPiece(piece);
  });
  if (failed) return false;

  const bool utf8 = std::all_of(counts.begin(), counts.end(),
                                [](const TPieceCount& ACount) { return ACount.Valid; });
  if (!utf8 && AMark) throw EEncodingError();
  // The pieces up to the one with the first NUL make the text, and each its place in it.
  std::size_t used = APieces;
  for (std::size_t k = 0; k < APieces; ++k) {
    if (counts[k].Cut != kNone) {
      used = k + 1;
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
  std::size_t lastPiece = used;
  while (lastPiece > 0 && counts[lastPiece - 1].Bytes == 0)
    --lastPiece;
  const bool closeLast =
      lastPiece > 0 && counts[lastPiece - 1].Last != '\r' && counts[lastPiece - 1].Last != '\n';
  const std::size_t length = offsets[used] + (closeLast ? 2 : 0);
  if (length > AMaxLength) throw ETextLengthError();

  if (ABetweenPasses) ABetweenPasses();
  std::u16string text;
  text.reserve(length);
  AdviseLargePages(text.data(), text.capacity() * sizeof(char16_t));
  TouchPages(text.data(), text.capacity(), threads);
  text.resize(length);
  ForEachPiece(
      std::min(workers, std::max<std::size_t>(used, 1)), used,
      [&](std::size_t k, std::size_t AWorker) {
        TPiece piece;
        if (!AFetch(k, AWorker, piece) ||
            (AVerify && (piece.Start != starts[k] || !(CountPiece(piece) == counts[k])))) {
          failed = true;
          return;
        }
        const std::size_t bytes = counts[k].Cut == kNone ? counts[k].Length : counts[k].Cut;
        DecodePiece(piece, bytes, utf8, text.data() + offsets[k], text.data() + offsets[k + 1]);
      });
  if (failed) return false;
  if (closeLast) {
    text[length - 2] = u'\r';
    text[length - 1] = u'\n';
    ++lines;
  }
  AText = std::move(text);
  ALines = static_cast<std::int32_t>(lines);
  return true;
}

// Whether ABytes starts with a UTF-16 mark, or a UTF-8 one.
bool HasUtf16Mark(const unsigned char* ABytes, std::size_t ASize) noexcept {
  return ASize >= 2 &&
         ((ABytes[0] == 0xFF && ABytes[1] == 0xFE) || (ABytes[0] == 0xFE && ABytes[1] == 0xFF));
}
bool HasUtf8Mark(const unsigned char* ABytes, std::size_t ASize) noexcept {
  return ASize >= 3 && ABytes[0] == 0xEF && ABytes[1] == 0xBB && ABytes[2] == 0xBF;
}

#ifdef QUILLMARK_HAS_PREAD
// Reads the ACount bytes at AOffset of ADescriptor into AInto; answers false when it cannot read
// them all.
bool ReadAt(int ADescriptor, unsigned char* AInto, std::size_t ACount, std::size_t AOffset) {
  while (ACount > 0) {
    const ssize_t got = pread(ADescriptor, AInto, ACount, static_cast<off_t>(AOffset));
    if (got <= 0) return false;
    AInto += got, AOffset += static_cast<std::size_t>(got), ACount -= static_cast<std::size_t>(got);
  }
  return true;
}
#endif

}  // namespace

bool Decode(std::string_view ABytes, std::size_t AMaxLength, std::size_t AThreads,
            std::size_t AChunkBytes, std::u16string& AText, std::int32_t& ALines) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(ABytes.data());
  if (HasUtf16Mark(bytes, ABytes.size())) return false;
  const std::size_t mark = HasUtf8Mark(bytes, ABytes.size()) ? 3 : 0;
  const unsigned char* const body = bytes + mark;
  const std::vector<std::size_t> starts =
      CutPieces(body, ABytes.size() - mark, std::max<std::size_t>(AChunkBytes, 1));
  return DecodePieces(
      starts.size() - 1, mark != 0, AMaxLength, AThreads, false,
      [&](std::size_t k, std::size_t, TPiece& APiece) {
        APiece = {body + starts[k], body + starts[k + 1],
                  starts[k] > 0 ? body[starts[k] - 1] : static_cast<unsigned char>(0), starts[k]};
        return true;
      },
      {}, AText, ALines);
}

bool DecodeFile([[maybe_unused]] int ADescriptor, [[maybe_unused]] std::size_t ASize,
                [[maybe_unused]] std::size_t AMaxLength, [[maybe_unused]] std::size_t AThreads,
                [[maybe_unused]] std::size_t AChunkBytes, [[maybe_unused]] std::u16string& AText,
                [[maybe_unused]] std::int32_t& ALines,
                [[maybe_unused]] const std::function<void()>& ABetweenPasses) {
#ifdef QUILLMARK_HAS_PREAD
  unsigned char head[3] = {};
  const std::size_t headSize = std::min<std::size_t>(ASize, 3);
  if (!ReadAt(ADescriptor, head, headSize, 0) || HasUtf16Mark(head, headSize)) return false;
  const std::size_t mark = HasUtf8Mark(head, headSize) ? 3 : 0;
  const std::size_t size = ASize - mark;
  // Each piece is read with the four bytes before it, which tell where it starts and whether
  // it starts after a CR, and the byte after it, which with those before tells where it ends.
  const std::size_t chunk = std::max<std::size_t>(AChunkBytes, 4);
  const std::size_t stride = chunk + 5;
  const std::size_t pieces = std::max<std::size_t>((size + chunk - 1) / chunk, 1);
  // As many buffers as DecodePieces has workers.
  const std::size_t workers = std::min(ResolveThreads(AThreads), pieces);
  std::unique_ptr<unsigned char[]> buffers;
  try {
    buffers.reset(new unsigned char[workers * stride]);
  } catch (const std::bad_alloc&) {
    return false;  // the sequential reader needs less room
  }
  const auto fetch = [&](std::size_t k, std::size_t AWorker, TPiece& APiece) {
    const std::size_t at = k * chunk, end = std::min(at + chunk, size);
    const std::size_t from = at >= 4 ? at - 4 : 0, to = std::min(end + 1, size);
    unsigned char* const window = buffers.get() + AWorker * stride;
    if (!ReadAt(ADescriptor, window, to - from, mark + from)) return false;
    const std::size_t start = k == 0 ? 0 : PieceStart(window, at - from) + from;
    const std::size_t stop = end == size ? size : PieceStart(window, end - from) + from;
    APiece = {window + (start - from), window + (stop - from),
              start > 0 ? window[start - 1 - from] : static_cast<unsigned char>(0), start};
    return true;
  };
  std::u16string text;
  std::int32_t lines = 0;
  if (!DecodePieces(pieces, mark != 0, AMaxLength, AThreads, true, fetch, ABetweenPasses, text,
                    lines))
    return false;
  // One byte more than expected means the file has grown.
  unsigned char more = 0;
  if (pread(ADescriptor, &more, 1, static_cast<off_t>(ASize)) != 0) return false;
  AText = std::move(text);
  ALines = lines;
  return true;
#else
  return false;
#endif
}

}  // namespace uParallelDecoder
