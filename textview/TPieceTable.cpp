#include "TPieceTable.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "TLargePages.h"
#include "TParallel.h"
#include "TextCodec.h"

#ifdef QUILLMARK_HAS_MADVISE
#include <unistd.h>
#endif

namespace {

constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';

// Blocks for copied units start small and grow with the text up to this size, so that a small
// memo wastes little and a streamed rendering needs few pieces. Sizes are in bytes: a narrow
// block holds twice the units of a wide one.
constexpr std::size_t MinBlockBytes = std::size_t{1} << 17;
constexpr std::size_t MaxBlockBytes = std::size_t{1} << 21;
// A text taken over is indexed in ranges of at least this many units, side by side.
constexpr std::size_t ParallelScanUnits = std::size_t{1} << 23;

// Whether the offset between ABefore and AAfter is not a boundary.
bool Cohere(char16_t ABefore, char16_t AAfter) noexcept {
  return (ABefore == CR && AAfter == LF) || (IsHighSurrogate(ABefore) && IsLowSurrogate(AAfter));
}

// Calls APush(p) for the positions p in [AFrom, ATo - 1) where AData[p] is CR and AData[p + 1]
// is LF, in order; TUnit is a block's unit, a byte or char16_t. Memory-bound on large texts:
// sixteen or thirty-two units are tested for a CR at once.
template <class TUnit, class TPush>
void FindBreaks(const TUnit* AData, std::size_t AFrom, std::size_t ATo, TPush&& APush) {
  if (ATo < AFrom + 2) return;
  const std::size_t last = ATo - 1;  // a CR at p needs p + 1 < ATo
  std::size_t i = AFrom;
#if defined(__SSE2__)
  if constexpr (sizeof(TUnit) == 1) {
    const __m128i cr = _mm_set1_epi8(static_cast<char>(CR));
    for (; i + 32 <= last; i += 32) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + i + 16));
      const unsigned maskA = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, cr)));
      const unsigned maskB = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, cr)));
      for (unsigned mask = maskA | (maskB << 16); mask != 0; mask &= mask - 1) {
        const std::size_t p = i + static_cast<std::size_t>(std::countr_zero(mask));
        if (AData[p + 1] == LF) APush(static_cast<std::uint32_t>(p));
      }
    }
  } else {
    const __m128i cr = _mm_set1_epi16(static_cast<short>(CR));
    for (; i + 16 <= last; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + i + 8));
      const unsigned maskA = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(a, cr)));
      const unsigned maskB = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(b, cr)));
      // Two mask bits per unit.
      for (unsigned mask = maskA | (maskB << 16); mask != 0; mask &= mask - 1, mask &= mask - 1) {
        const std::size_t p = i + static_cast<std::size_t>(std::countr_zero(mask)) / 2;
        if (AData[p + 1] == LF) APush(static_cast<std::uint32_t>(p));
      }
    }
  }
#endif
  for (; i < last; ++i) {
    if (AData[i] == CR && AData[i + 1] == LF) APush(static_cast<std::uint32_t>(i));
  }
}

template <class TUnit>
void FindBreaks(const TUnit* AData, std::size_t AFrom, std::size_t ATo,
                std::vector<std::uint32_t>& ABreaks) {
  FindBreaks(AData, AFrom, ATo, [&ABreaks](std::uint32_t ABreak) { ABreaks.push_back(ABreak); });
}

#if defined(__SSE2__)
// Bit k set for each of the sixteen units at AFrom + k above MaxNarrowUnit.
unsigned WideMask(const char16_t* AFrom) noexcept {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AFrom));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AFrom + 8));
  const __m128i narrowA = _mm_cmpeq_epi16(_mm_and_si128(a, high), zero);
  const __m128i narrowB = _mm_cmpeq_epi16(_mm_and_si128(b, high), zero);
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(narrowA, narrowB))) & 0xFFFFu;
}
#endif

// Copies the units at AFrom to ATo one byte each, up to the first unit above MaxNarrowUnit or
// ACount units; answers how many it copied.
std::size_t NarrowUnits(const char16_t* AFrom, std::size_t ACount, std::uint8_t* ATo) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= ACount && WideMask(AFrom + i) == 0; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AFrom + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AFrom + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ATo + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < ACount && AFrom[i] <= TTextBlock::MaxNarrowUnit; ++i)
    ATo[i] = static_cast<std::uint8_t>(AFrom[i]);
  return i;
}

#ifdef QUILLMARK_HAS_MADVISE
std::size_t RoundUp(std::size_t AValue, std::size_t AStep) noexcept {
  return (AValue + AStep - 1) / AStep * AStep;
}
#endif

// The memory of a block of units.
struct TUnitsMemory {
  void* Units = nullptr;
  std::size_t UnitBytes = 0;        // mapped for the units; 0 when they come from malloc
  std::uint32_t* Breaks = nullptr;  // room for every pair position the units can hold, if mapped
  std::size_t BreakBytes = 0;
};

// Room for AUnits units of ABytesPerUnit bytes, uninitialised. Where the system allows, buffers
// of a large page or more are mapped straight from the system, aligned to large pages and, where
// ALargePages asks for it, offered to the kernel as such: filling a few hundred megabytes then
// costs a fault per 2 MB instead of one per 4 KB. A mapped buffer also maps room for its pair
// positions after it (pages that are never written cost nothing), and goes back to the system as
// soon as it is freed, whichever thread made it: malloc would keep what the threads of a parted
// fill made in its per-thread arenas, click after click. Elsewhere, Windows among them, the
// units come from malloc and the positions from a vector.
TUnitsMemory AllocateUnits(std::size_t AUnits, std::size_t ABytesPerUnit,
                           [[maybe_unused]] bool ALargePages) {
  const std::size_t bytes = AUnits * ABytesPerUnit;
  TUnitsMemory memory;
#ifdef QUILLMARK_HAS_MADVISE
  if (bytes >= LargePageBytes) {
    const std::size_t unitBytes = RoundUp(bytes, LargePageBytes);
    const std::size_t breakBytes = RoundUp((AUnits / 2 + 1) * sizeof(std::uint32_t),
                                           static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    const std::size_t total = unitBytes + breakBytes;
    void* area = mmap(nullptr, total + LargePageBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area != MAP_FAILED) {
      // Only the aligned part stays mapped.
      const auto start = reinterpret_cast<std::uintptr_t>(area);
      const std::uintptr_t aligned = (start + LargePageBytes - 1) & ~(LargePageBytes - 1);
      if (aligned > start) munmap(area, aligned - start);
      const std::size_t after = start + total + LargePageBytes - (aligned + total);
      if (after > 0) munmap(reinterpret_cast<void*>(aligned + total), after);
      if (ALargePages) AdviseLargePages(reinterpret_cast<void*>(aligned), unitBytes);
      memory.Units = reinterpret_cast<void*>(aligned);
      memory.UnitBytes = unitBytes;
      memory.Breaks = reinterpret_cast<std::uint32_t*>(aligned + unitBytes);
      memory.BreakBytes = breakBytes;
      return memory;
    }
  }
#endif
  memory.Units = std::malloc(bytes);
  if (memory.Units == nullptr) throw std::bad_alloc();
  return memory;
}

std::size_t BytesPerUnit(bool ANarrow) noexcept {
  return ANarrow ? 1 : sizeof(char16_t);
}

// The capacity of the next block, narrow where ANarrow says so, of a writer that has written
// AWritten units so far and now has AWanted more.
std::size_t NextBlockUnits(std::size_t AWritten, std::size_t AWanted, bool ANarrow) noexcept {
  const std::size_t perUnit = BytesPerUnit(ANarrow);
  return std::clamp(std::max(AWritten, AWanted), MinBlockBytes / perUnit, MaxBlockBytes / perUnit);
}

// The same for a slot of a parted fill. Where blocks of MaxBlockBytes are mapped from the
// system, a slot takes them from the start: the pages it does not write cost nothing, and none
// of its blocks stays behind in the malloc arena of the thread that made it.
std::size_t NextSlotBlockUnits(std::size_t AWritten, std::size_t AWanted, bool ANarrow) noexcept {
#ifdef QUILLMARK_HAS_MADVISE
  static_assert(MaxBlockBytes >= LargePageBytes);
  (void)AWritten, (void)AWanted;
  return MaxBlockBytes / BytesPerUnit(ANarrow);
#else
  return NextBlockUnits(AWritten, AWanted, ANarrow);
#endif
}

}  // namespace

void WidenUnits(const std::uint8_t* AFrom, std::size_t ACount, char16_t* ATo) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= ACount; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AFrom + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ATo + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ATo + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < ACount; ++i)
    ATo[i] = AFrom[i];
}

// ---- TTextBlock ----

TTextBlock::TTextBlock(std::u16string&& AText)
    : FOwned(std::move(AText)),
      FUnits(FOwned.data()),
      FUsed(FOwned.size()),
      FCapacity(FOwned.size()) {
  FindAllBreaks();
}

TTextBlock::TTextBlock(std::size_t ACapacity, bool ANarrow, bool ALargePages)
    : FNarrow(ANarrow), FCapacity(ACapacity) {
  const TUnitsMemory memory = AllocateUnits(ACapacity, BytesPerUnit(ANarrow), ALargePages);
  FArray = memory.Units;
  if (ANarrow) {
    FBytes = static_cast<const std::uint8_t*>(FArray);
  } else {
    FUnits = static_cast<const char16_t*>(FArray);
  }
  FUnitBytes = memory.UnitBytes;
  FMappedBreaks = memory.Breaks;
  FBreakBytes = memory.BreakBytes;
}

TTextBlock::~TTextBlock() {
  if (FArray == nullptr) return;
#ifdef QUILLMARK_HAS_MADVISE
  if (FMappedBreaks != nullptr) {
    // Only what is still mapped: the system may have handed the pages that ShrinkToFit gave
    // back to someone else since.
    if (FUnitBytes != 0) munmap(FArray, FUnitBytes);
    if (FBreakBytes != 0) munmap(FMappedBreaks, FBreakBytes);
    return;
  }
#endif
  std::free(FArray);
}

void TTextBlock::CopyUnits(std::size_t AStart, std::size_t ALength,
                           char16_t* ADest) const noexcept {
  if (FNarrow) {
    WidenUnits(FBytes + AStart, ALength, ADest);
  } else {
    std::memcpy(ADest, FUnits + AStart, ALength * sizeof(char16_t));
  }
}

std::size_t TTextBlock::Append(std::u16string_view AText) {
  const std::size_t start = FUsed;
  std::size_t count = std::min(AText.size(), Room());
  if (FNarrow) {
    count = NarrowUnits(AText.data(), count, static_cast<std::uint8_t*>(FArray) + start);
  } else {
    std::memcpy(static_cast<char16_t*>(FArray) + start, AText.data(), count * sizeof(char16_t));
  }
  FUsed += count;
  FindNewBreaks(start == 0 ? 0 : start - 1);
  return count;
}

void TTextBlock::FindNewBreaks(std::size_t AFrom) {
  const auto find = [&](auto&& APush) {
    if (FNarrow) {
      FindBreaks(FBytes, AFrom, FUsed, APush);
    } else {
      FindBreaks(FUnits, AFrom, FUsed, APush);
    }
  };
  if (FMappedBreaks != nullptr) {
    find([this](std::uint32_t ABreak) { FMappedBreaks[FMappedBreakCount++] = ABreak; });
  } else {
    find([this](std::uint32_t ABreak) { FBreaks.push_back(ABreak); });
    if (FUsed == FCapacity) FBreaks.shrink_to_fit();  // a full block's index no longer grows
  }
}

void TTextBlock::ShrinkToFit() noexcept {
  FClosed = true;
  if (FArray == nullptr) return;
#ifdef QUILLMARK_HAS_MADVISE
  if (FMappedBreaks != nullptr) {
    // The pages after the last unit and after the last pair position go back; the units stay
    // where they are.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t units = RoundUp(FUsed * UnitBytes(), page);
    const std::size_t breaks = RoundUp(FMappedBreakCount * sizeof(std::uint32_t), page);
    if (units < FUnitBytes) {
      munmap(static_cast<char*>(FArray) + units, FUnitBytes - units);
      FUnitBytes = units;
    }
    if (breaks < FBreakBytes) {
      munmap(reinterpret_cast<char*>(FMappedBreaks) + breaks, FBreakBytes - breaks);
      FBreakBytes = breaks;
    }
    FCapacity = FUsed;
    return;
  }
#endif
  FBreaks.shrink_to_fit();
  if (FUsed == FCapacity || FUsed == 0) return;
  void* units = std::realloc(FArray, FUsed * UnitBytes());
  if (units == nullptr) return;
  FArray = units;
  if (FNarrow) {
    FBytes = static_cast<const std::uint8_t*>(FArray);
  } else {
    FUnits = static_cast<const char16_t*>(FArray);
  }
  FCapacity = FUsed;
}

std::size_t TTextBlock::BreaksIn(std::size_t AStart, std::size_t ALength) const {
  if (ALength < 2) return 0;
  return static_cast<std::size_t>(Lower(AStart + ALength - 1) - Lower(AStart));
}

std::size_t TTextBlock::BreakAt(std::size_t AStart, std::size_t AIndex) const {
  return Lower(AStart)[AIndex];
}

std::size_t TTextBlock::Memory() const noexcept {
  return sizeof(*this) + FCapacity * UnitBytes() +
         (FBreaks.capacity() + FMappedBreakCount) * sizeof(std::uint32_t);
}

// A large block is cut into ranges scanned side by side (a pair across two ranges is found by
// the first, which reads one unit on), so that taking over a text of a few hundred megabytes
// costs a fraction of a pass over it. Only a wide block is taken over whole.
void TTextBlock::FindAllBreaks() {
  const std::size_t parts = std::max<std::size_t>(1, FUsed / ParallelScanUnits);
  if (parts <= 1) {
    FindBreaks(FUnits, 0, FUsed, FBreaks);
    FBreaks.shrink_to_fit();
    return;
  }
  std::vector<std::vector<std::uint32_t>> found(parts);
  const std::size_t step = FUsed / parts;
  ParallelFor(AvailableCores(), parts, [&](std::size_t APart) {
    const std::size_t to = APart + 1 == parts ? FUsed : (APart + 1) * step + 1;
    FindBreaks(FUnits, APart * step, to, found[APart]);
  });
  std::size_t total = 0;
  for (const auto& part : found)
    total += part.size();
  FBreaks.reserve(total);
  for (const auto& part : found)
    FBreaks.insert(FBreaks.end(), part.begin(), part.end());
}

const std::uint32_t* TTextBlock::Lower(std::size_t AOffset) const {
  const std::uint32_t* begin = FMappedBreaks != nullptr ? FMappedBreaks : FBreaks.data();
  const std::uint32_t* end = FMappedBreaks != nullptr ? FMappedBreaks + FMappedBreakCount
                                                      : FBreaks.data() + FBreaks.size();
  return std::lower_bound(begin, end, AOffset,
                          [](std::uint32_t ABreak, std::size_t AValue) { return ABreak < AValue; });
}

// ---- TBlockForms ----

// Counts the run of narrow units sixteen units at a time where it can: a text that is mostly
// wide costs a few instructions per sixteen units, not a search per wide unit.
std::size_t TBlockForms::WideUnits(std::u16string_view AText) noexcept {
  const char16_t* const data = AText.data();
  const std::size_t size = AText.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) {
    const unsigned wide = WideMask(data + i);
    const std::size_t lead = wide == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(wide));
    if (FRun + lead >= ReturnUnits) {
      i += ReturnUnits - FRun;
      FRun = ReturnUnits;
      return i;
    }
    FRun = wide == 0 ? FRun + 16 : static_cast<std::size_t>(std::countl_zero(wide) - 16);
  }
#endif
  for (; i < size; ++i) {
    if (data[i] > TTextBlock::MaxNarrowUnit) {
      FRun = 0;
    } else if (++FRun >= ReturnUnits) {
      return i + 1;
    }
  }
  return size;
}

// ---- The tree of pieces ----

struct TPieceNode {
  TPieceNode* Left = nullptr;
  TPieceNode* Right = nullptr;
  std::uint32_t Priority = 0;
  std::uint32_t Block = 0;
  std::size_t Start = 0;
  std::size_t Length = 0;
  std::size_t Breaks = 0;  // pairs inside the piece
  std::size_t SubLength = 0;
  std::size_t SubBreaks = 0;  // pairs inside the subtree, also those across its pieces
  char16_t First = 0;
  char16_t Last = 0;
  char16_t SubFirst = 0;
  char16_t SubLast = 0;
};

namespace {

std::size_t SubLength(const TPieceNode* ANode) noexcept {
  return ANode != nullptr ? ANode->SubLength : 0;
}

std::size_t SubBreaks(const TPieceNode* ANode) noexcept {
  return ANode != nullptr ? ANode->SubBreaks : 0;
}

void Update(TPieceNode* ANode) noexcept {
  const TPieceNode* left = ANode->Left;
  const TPieceNode* right = ANode->Right;
  ANode->SubLength = SubLength(left) + ANode->Length + SubLength(right);
  ANode->SubBreaks = SubBreaks(left) + ANode->Breaks + SubBreaks(right);
  if (left != nullptr && left->SubLast == CR && ANode->First == LF) ++ANode->SubBreaks;
  if (right != nullptr && ANode->Last == CR && right->SubFirst == LF) ++ANode->SubBreaks;
  ANode->SubFirst = left != nullptr ? left->SubFirst : ANode->First;
  ANode->SubLast = right != nullptr ? right->SubLast : ANode->Last;
}

// Frees a whole tree with a loop: a node with a left child is rotated so that the child takes
// its place, which empties the left spine without a stack.
void FreeTree(TPieceNode* ARoot) noexcept {
  while (ARoot != nullptr) {
    if (ARoot->Left != nullptr) {
      TPieceNode* left = ARoot->Left;
      ARoot->Left = left->Right;
      left->Right = ARoot;
      ARoot = left;
    } else {
      TPieceNode* right = ARoot->Right;
      delete ARoot;
      ARoot = right;
    }
  }
}

std::size_t CountNodes(const TPieceNode* ARoot) {
  std::size_t count = 0;
  std::vector<const TPieceNode*> toVisit;
  if (ARoot != nullptr) toVisit.push_back(ARoot);
  while (!toVisit.empty()) {
    const TPieceNode* node = toVisit.back();
    toVisit.pop_back();
    ++count;
    if (node->Left != nullptr) toVisit.push_back(node->Left);
    if (node->Right != nullptr) toVisit.push_back(node->Right);
  }
  return count;
}

}  // namespace

// ---- TPieceRun ----

TPieceRun::~TPieceRun() {
  FreeTree(FRoot);
}

TPieceRun::TPieceRun(TPieceRun&& AOther) noexcept : FRoot(AOther.Release()) {}

TPieceRun& TPieceRun::operator=(TPieceRun&& AOther) noexcept {
  if (this != &AOther) {
    FreeTree(FRoot);
    FRoot = AOther.Release();
  }
  return *this;
}

std::size_t TPieceRun::Length() const noexcept {
  return SubLength(FRoot);
}

std::size_t TPieceRun::Memory() const {
  return CountNodes(FRoot) * sizeof(TPieceNode);
}

TPieceNode* TPieceRun::Release() noexcept {
  return std::exchange(FRoot, nullptr);
}

// ---- TPieceTable ----

TPieceTable::TPieceTable() = default;

TPieceTable::~TPieceTable() {
  FreeTree(FRoot);
}

std::uint32_t TPieceTable::NextPriority() noexcept {
  // xorshift32: priorities only need to be spread, not unpredictable.
  FSeed ^= FSeed << 13;
  FSeed ^= FSeed >> 17;
  FSeed ^= FSeed << 5;
  return FSeed;
}

void TPieceTable::SetPiece(TPieceNode* ANode, std::size_t AStart, std::size_t ALength) const {
  const TTextBlock& block = *FBlocks[ANode->Block];
  ANode->Start = AStart;
  ANode->Length = ALength;
  ANode->Breaks = block.BreaksIn(AStart, ALength);
  ANode->First = block.At(AStart);
  ANode->Last = block.At(AStart + ALength - 1);
}

TPieceNode* TPieceTable::NewNode(std::size_t ABlock, std::size_t AStart, std::size_t ALength) {
  auto* node = new TPieceNode;
  node->Priority = NextPriority();
  node->Block = static_cast<std::uint32_t>(ABlock);
  SetPiece(node, AStart, ALength);
  Update(node);
  return node;
}

// Walks down the seam between the two trees with a loop, then sums the nodes it passed up again
// from the bottom.
TPieceNode* TPieceTable::Merge(TPieceNode* ALeft, TPieceNode* ARight) {
  TPieceNode* root = nullptr;
  TPieceNode** slot = &root;
  FMergePath.clear();
  while (ALeft != nullptr && ARight != nullptr) {
    if (ALeft->Priority > ARight->Priority) {
      *slot = ALeft;
      FMergePath.push_back(ALeft);
      slot = &ALeft->Right;
      ALeft = ALeft->Right;
    } else {
      *slot = ARight;
      FMergePath.push_back(ARight);
      slot = &ARight->Left;
      ARight = ARight->Left;
    }
  }
  *slot = ALeft != nullptr ? ALeft : ARight;
  for (auto it = FMergePath.rbegin(); it != FMergePath.rend(); ++it)
    Update(*it);
  return root;
}

// Cuts ARoot into its first AOffset units and the rest, cutting a piece in two where AOffset
// falls inside it. A loop like Merge's: each node passed goes to the left or the right tree.
std::pair<TPieceNode*, TPieceNode*> TPieceTable::Split(TPieceNode* ARoot, std::size_t AOffset) {
  TPieceNode* left = nullptr;
  TPieceNode* right = nullptr;
  TPieceNode** leftSlot = &left;
  TPieceNode** rightSlot = &right;
  FSplitPath.clear();
  for (TPieceNode* node = ARoot; node != nullptr;) {
    FSplitPath.push_back(node);
    const std::size_t before = SubLength(node->Left);
    if (AOffset <= before) {
      *rightSlot = node;
      rightSlot = &node->Left;
      node = node->Left;
    } else if (AOffset >= before + node->Length) {
      *leftSlot = node;
      leftSlot = &node->Right;
      AOffset -= before + node->Length;
      node = node->Right;
    } else {
      const std::size_t head = AOffset - before;
      TPieceNode* tail = NewNode(node->Block, node->Start + head, node->Length - head);
      SetPiece(node, node->Start, head);
      *leftSlot = node;
      leftSlot = &node->Right;
      *rightSlot = Merge(tail, node->Right);
      rightSlot = nullptr;
      break;
    }
  }
  *leftSlot = nullptr;
  if (rightSlot != nullptr) *rightSlot = nullptr;
  for (auto it = FSplitPath.rbegin(); it != FSplitPath.rend(); ++it)
    Update(*it);
  return {left, right};
}

// Lengthens the last piece of ATree by ALength units when the units [AStart, AStart + ALength)
// of ABlock follow it there (as typed units do); answers whether it did.
bool TPieceTable::Extend(TPieceNode* ATree, std::size_t ABlock, std::size_t AStart,
                         std::size_t ALength) {
  FSpine.clear();
  for (TPieceNode* node = ATree; node != nullptr; node = node->Right)
    FSpine.push_back(node);
  if (FSpine.empty()) return false;
  TPieceNode* last = FSpine.back();
  if (last->Block != ABlock || last->Start + last->Length != AStart) return false;
  SetPiece(last, last->Start, last->Length + ALength);
  for (auto it = FSpine.rbegin(); it != FSpine.rend(); ++it)
    Update(*it);
  return true;
}

TPieceNode* TPieceTable::AppendPiece(TPieceNode* ATree, std::size_t ABlock, std::size_t AStart,
                                     std::size_t ALength) {
  if (Extend(ATree, ABlock, AStart, ALength)) return ATree;
  return Merge(ATree, NewNode(ABlock, AStart, ALength));
}

std::size_t TPieceTable::AddBlock(std::shared_ptr<TTextBlock> ABlock) {
  FBlocks.push_back(std::move(ABlock));
  return FBlocks.size() - 1;
}

std::size_t TPieceTable::Length() const noexcept {
  return SubLength(FRoot);
}

std::size_t TPieceTable::LineCount() const noexcept {
  return SubBreaks(FRoot) + 1;
}

char16_t TPieceTable::At(std::size_t AOffset) const noexcept {
  const TPieceNode* node = FRoot;
  while (node != nullptr) {
    const std::size_t left = SubLength(node->Left);
    if (AOffset < left) {
      node = node->Left;
      continue;
    }
    AOffset -= left;
    if (AOffset < node->Length) return FBlocks[node->Block]->At(node->Start + AOffset);
    AOffset -= node->Length;
    node = node->Right;
  }
  return u'\0';
}

std::size_t TPieceTable::BreaksBefore(std::size_t AOffset) const {
  std::size_t count = 0;
  const TPieceNode* node = FRoot;
  while (node != nullptr) {
    const TPieceNode* left = node->Left;
    if (AOffset <= SubLength(left)) {
      node = left;
      continue;
    }
    count += SubBreaks(left);
    if (left != nullptr && left->SubLast == CR && node->First == LF) ++count;
    AOffset -= SubLength(left);
    if (AOffset <= node->Length) {
      return count + FBlocks[node->Block]->BreaksIn(node->Start, AOffset);
    }
    count += node->Breaks;
    AOffset -= node->Length;
    if (node->Right != nullptr && node->Last == CR && node->Right->SubFirst == LF) ++count;
    node = node->Right;
  }
  return count;
}

// The offset of the CR of the AIndex-th (1-based, <= the number of pairs) CR LF pair.
std::size_t TPieceTable::BreakOffset(std::size_t AIndex) const {
  std::size_t base = 0;
  const TPieceNode* node = FRoot;
  while (node != nullptr) {
    const TPieceNode* left = node->Left;
    if (AIndex <= SubBreaks(left)) {
      node = left;
      continue;
    }
    AIndex -= SubBreaks(left);
    base += SubLength(left);
    if (left != nullptr && left->SubLast == CR && node->First == LF) {
      if (AIndex == 1) return base - 1;
      --AIndex;
    }
    if (AIndex <= node->Breaks) {
      return base + FBlocks[node->Block]->BreakAt(node->Start, AIndex - 1) - node->Start;
    }
    AIndex -= node->Breaks;
    base += node->Length;
    if (node->Right != nullptr && node->Last == CR && node->Right->SubFirst == LF) {
      if (AIndex == 1) return base - 1;
      --AIndex;
    }
    node = node->Right;
  }
  return base;
}

std::size_t TPieceTable::LineStart(std::size_t ALine) const {
  ALine = std::min(ALine, LineCount() - 1);
  return ALine == 0 ? 0 : BreakOffset(ALine) + 2;
}

std::size_t TPieceTable::LineEnd(std::size_t ALine) const {
  return ALine + 1 >= LineCount() ? Length() : BreakOffset(ALine + 1);
}

bool TPieceTable::IsBoundary(std::size_t AOffset) const noexcept {
  if (AOffset == 0 || AOffset >= Length()) return AOffset <= Length();
  return !Cohere(At(AOffset - 1), At(AOffset));
}

std::size_t TPieceTable::Snap(std::size_t AOffset) const noexcept {
  AOffset = std::min(AOffset, Length());
  return IsBoundary(AOffset) ? AOffset : AOffset - 1;
}

std::size_t TPieceTable::SnapForward(std::size_t AOffset) const noexcept {
  AOffset = std::min(AOffset, Length());
  return IsBoundary(AOffset) ? AOffset : AOffset + 1;
}

void TPieceTable::VisitPieces(std::size_t AStart, std::size_t AEnd, const TVisit& AVisit) const {
  AEnd = std::min(AEnd, Length());
  if (AStart >= AEnd) return;
  // The nodes still to visit after the current one: those the descent went left from.
  std::vector<const TPieceNode*> later;
  const TPieceNode* node = FRoot;
  std::size_t offset = AStart;
  while (node != nullptr) {
    const std::size_t left = SubLength(node->Left);
    if (offset < left) {
      later.push_back(node);
      node = node->Left;
      continue;
    }
    offset -= left;
    if (offset < node->Length) break;
    offset -= node->Length;
    node = node->Right;
  }
  std::size_t remaining = AEnd - AStart;
  while (node != nullptr && remaining > 0) {
    const std::size_t count = std::min(node->Length - offset, remaining);
    if (!AVisit(node->Block, node->Start + offset, count)) return;
    remaining -= count;
    offset = 0;
    if (node->Right != nullptr) {
      node = node->Right;
      while (node->Left != nullptr) {
        later.push_back(node);
        node = node->Left;
      }
    } else if (!later.empty()) {
      node = later.back();
      later.pop_back();
    } else {
      node = nullptr;
    }
  }
}

void TPieceTable::Reset(std::shared_ptr<TTextBlock> ABlock) {
  FreeTree(FRoot);
  FRoot = nullptr;
  FBlocks.clear();
  if (ABlock != nullptr && ABlock->Used() != 0) {
    const std::size_t length = ABlock->Used();
    FBlocks.push_back(std::move(ABlock));
    FRoot = NewNode(0, 0, length);
  }
  FOpenBlock = FBlocks.size();
  FCopiedUnits = 0;
  FNarrowUnits = 0;
  FForms = TBlockForms();
}

TPieceRun TPieceTable::Remove(std::size_t AStart, std::size_t AEnd) {
  auto [left, rest] = Split(FRoot, AStart);
  auto [middle, right] = Split(rest, AEnd - AStart);
  FRoot = Merge(left, right);
  return TPieceRun(middle);
}

void TPieceTable::Insert(std::size_t AOffset, TPieceRun&& ARun) {
  TPieceNode* run = ARun.Release();
  auto [left, right] = Split(FRoot, AOffset);
  if (run != nullptr && run->Left == nullptr && run->Right == nullptr &&
      Extend(left, run->Block, run->Start, run->Length)) {
    delete run;
    run = nullptr;
  }
  FRoot = Merge(Merge(left, run), right);
}

void TPieceTable::AppendCopy(TPieceRun& ARun, std::u16string_view AText) {
  while (!AText.empty()) {
    if (FOpenBlock >= FBlocks.size() || FBlocks[FOpenBlock]->Room() == 0) {
      const bool narrow = FForms.OpenNarrow(AText.front());
      // A narrow block grows with the narrow units before it, not with the whole text: where
      // wide units come now and then, each try of narrow blocks costs a small block, not a few
      // megabytes of fresh pages.
      const std::size_t units = narrow ? NextBlockUnits(FNarrowUnits, 0, true)
                                       : NextBlockUnits(FCopiedUnits, AText.size(), false);
      FOpenBlock = AddBlock(std::make_shared<TTextBlock>(units, narrow));
    }
    TTextBlock& block = *FBlocks[FOpenBlock];
    const std::size_t wanted = FForms.Wanted(block, AText);
    const std::size_t start = block.Used();
    const std::size_t count = block.Append(AText.substr(0, wanted));
    if (count > 0) {
      FCopiedUnits += count;
      if (block.Narrow()) FNarrowUnits += count;
      AText.remove_prefix(count);
      ARun.FRoot = AppendPiece(ARun.FRoot, FOpenBlock, start, count);
    }
    if (FForms.Ends(block, count, wanted)) {
      if (block.Narrow()) FNarrowUnits = 0;
      // A block that a snapshot shares keeps its room: the snapshot's units must not move.
      if (FBlocks[FOpenBlock].use_count() == 1) {
        block.ShrinkToFit();
      } else {
        block.Close();
      }
    }
  }
}

void TPieceTable::Join(TPieceRun& ALeft, TPieceRun&& ARight) {
  ALeft.FRoot = Merge(ALeft.Release(), ARight.Release());
}

void TPieceTable::ShrinkOpenBlock() noexcept {
  if (FOpenBlock < FBlocks.size() && FBlocks[FOpenBlock].use_count() == 1) {
    FBlocks[FOpenBlock]->ShrinkToFit();
  }
}

std::size_t TPieceTable::Memory() const noexcept {
  std::size_t bytes = sizeof(*this) + CountNodes(FRoot) * sizeof(TPieceNode) +
                      FBlocks.capacity() * sizeof(FBlocks[0]);
  for (const auto& block : FBlocks)
    bytes += block->Memory();
  return bytes;
}

std::size_t TPieceTable::PieceCount() const noexcept {
  return CountNodes(FRoot);
}

// ---- TPartedFill ----

TPartedFill::~TPartedFill() {
  Finish();
}

void TPartedFill::Begin(std::size_t ASlots) {
  FSlots.resize(std::max<std::size_t>(ASlots, 1));
}

TTextSink& TPartedFill::Part(std::size_t ASlot) {
  TSlot& slot = FSlots[ASlot];
  slot.PartStart = slot.Block != nullptr ? slot.Block->Used() : 0;
  return slot;
}

void TPartedFill::EndPart(std::size_t) {}

void TPartedFill::TSlot::Write(std::u16string_view APiece) {
  while (!APiece.empty()) {
    if (Block == nullptr || Block->Room() == 0) {
      if (Block != nullptr && Block->Used() > PartStart) {
        Full.push_back({Block, BlockIndex, PartStart, Block->Used() - PartStart});
      }
      const bool narrow = Forms.OpenNarrow(APiece.front());
      Block = std::make_shared<TTextBlock>(NextSlotBlockUnits(Written, APiece.size(), narrow),
                                           narrow, false);
      BlockIndex = NoIndex;
      PartStart = 0;
    }
    const std::size_t wanted = Forms.Wanted(*Block, APiece);
    const std::size_t count = Block->Append(APiece.substr(0, wanted));
    Written += count;
    APiece.remove_prefix(count);
    if (Forms.Ends(*Block, count, wanted)) {
      // No snapshot shares a slot's block while the fill runs, and only this slot writes it.
      Block->ShrinkToFit();
    }
  }
}

void TPartedFill::Commit(std::size_t ASlot) {
  TSlot& slot = FSlots[ASlot];
  const auto add = [this](std::shared_ptr<TTextBlock> ABlock, std::size_t& AIndex,
                          std::size_t AStart, std::size_t ALength) {
    if (ALength == 0) return;
    if (AIndex == NoIndex) AIndex = FTable.AddBlock(std::move(ABlock));
    FRun.FRoot = FTable.AppendPiece(FRun.FRoot, AIndex, AStart, ALength);
  };
  for (TSpan& span : slot.Full)
    add(span.Block, span.Index, span.Start, span.Length);
  slot.Full.clear();
  if (slot.Block != nullptr) {
    add(slot.Block, slot.BlockIndex, slot.PartStart, slot.Block->Used() - slot.PartStart);
    slot.PartStart = slot.Block->Used();
  }
}

void TPartedFill::Finish() noexcept {
  for (TSlot& slot : FSlots) {
    // A block no piece uses is dropped; the room of one the table holds alone is given back.
    const bool shared = slot.BlockIndex != NoIndex;
    std::shared_ptr<TTextBlock> block = std::move(slot.Block);
    if (shared && block.use_count() == 2) block->ShrinkToFit();
  }
  FSlots.clear();
}
