#include "TTextModel.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "TLargePages.h"
#include "TWordRules.h"

namespace {

constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';

// Buffers for appended units start small and grow with the text up to this size, so that a
// small memo wastes little and a streamed rendering needs few pieces.
constexpr std::size_t MinBlockUnits = std::size_t{1} << 16;
constexpr std::size_t MaxBlockUnits = std::size_t{1} << 20;
// A text taken over is indexed by up to MaxScanThreads threads, one per ParallelScanUnits.
constexpr std::size_t ParallelScanUnits = std::size_t{1} << 23;
constexpr std::size_t MaxScanThreads = 4;
// Line-break positions are kept as 32-bit offsets into their buffer.
constexpr std::size_t MaxBlockLength = std::numeric_limits<std::uint32_t>::max();

bool IsHighSurrogate(char16_t AUnit) noexcept {
  return AUnit >= 0xD800 && AUnit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t AUnit) noexcept {
  return AUnit >= 0xDC00 && AUnit <= 0xDFFF;
}

// Whether the offset between ABefore and AAfter is not a boundary.
bool Cohere(char16_t ABefore, char16_t AAfter) noexcept {
  return (ABefore == CR && AAfter == LF) || (IsHighSurrogate(ABefore) && IsLowSurrogate(AAfter));
}

// Appends to ABreaks the positions p in [AFrom, ATo - 1) where AData[p] is CR and AData[p + 1]
// is LF, in order. Memory-bound on large texts: eight units are tested for a CR at once.
void FindBreaks(const char16_t* AData, std::size_t AFrom, std::size_t ATo,
                std::vector<std::uint32_t>& ABreaks) {
  if (ATo < AFrom + 2) return;
  const std::size_t last = ATo - 1;  // a CR at p needs p + 1 < ATo
  std::size_t i = AFrom;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi16(static_cast<short>(CR));
  for (; i + 16 <= last; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AData + i + 8));
    const unsigned maskA = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(a, cr)));
    const unsigned maskB = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(b, cr)));
    // Two mask bits per unit.
    for (unsigned mask = maskA | (maskB << 16); mask != 0; mask &= mask - 1, mask &= mask - 1) {
      const std::size_t p = i + static_cast<std::size_t>(std::countr_zero(mask)) / 2;
      if (AData[p + 1] == LF) ABreaks.push_back(static_cast<std::uint32_t>(p));
    }
  }
#endif
  for (; i < last; ++i) {
    if (AData[i] == CR && AData[i + 1] == LF) ABreaks.push_back(static_cast<std::uint32_t>(i));
  }
}

struct TFreeUnits {
  void operator()(char16_t* AUnits) const noexcept { std::free(AUnits); }
};

// Room for AUnits units, uninitialised. Where the system takes the hint, buffers of a large page
// or more are aligned to large pages and offered to the kernel as such: filling a few hundred
// megabytes then costs a fault per 2 MB instead of one per 4 KB. (Elsewhere, Windows among them,
// every buffer comes from malloc: its C runtime has no aligned_alloc whose blocks realloc and
// free take.)
char16_t* AllocateUnits(std::size_t AUnits) {
  const std::size_t bytes = AUnits * sizeof(char16_t);
  void* units = nullptr;
#ifdef QUILLMARK_HAS_MADVISE
  if (bytes >= LargePageBytes) {
    units = std::aligned_alloc(LargePageBytes,
                               (bytes + LargePageBytes - 1) / LargePageBytes * LargePageBytes);
    if (units != nullptr) AdviseLargePages(units, bytes);
  }
#endif
  if (units == nullptr) units = std::malloc(bytes);
  if (units == nullptr) throw std::bad_alloc();
  return static_cast<char16_t*>(units);
}

}  // namespace

// A buffer of units that only ever grows at its end: units once written never change and never
// move, so pieces and snapshots may point into it. It keeps the positions of its CR LF pairs.
class TTextBlock {
 public:
  // Takes over AText (at most MaxBlockLength units) as a full block.
  explicit TTextBlock(std::u16string&& AText)
      : FOwned(std::move(AText)),
        FData(FOwned.data()),
        FUsed(FOwned.size()),
        FCapacity(FOwned.size()) {
    FindAllBreaks();
  }
  // An empty block with room for ACapacity units (left uninitialised until written).
  explicit TTextBlock(std::size_t ACapacity)
      : FArray(AllocateUnits(ACapacity)), FData(FArray.get()), FCapacity(ACapacity) {}

  const char16_t* Data() const noexcept { return FData; }
  std::size_t Room() const noexcept { return FCapacity - FUsed; }

  // Appends AText, which fits in Room(), and answers where it starts.
  std::size_t Append(std::u16string_view AText) {
    const std::size_t start = FUsed;
    std::memcpy(FArray.get() + start, AText.data(), AText.size() * sizeof(char16_t));
    FUsed += AText.size();
    FindBreaks(FData, start == 0 ? 0 : start - 1, FUsed, FBreaks);
    if (FUsed == FCapacity) FBreaks.shrink_to_fit();  // a full block's index no longer grows
    return start;
  }

  // Gives back the room not written yet; the block is full from then on. Its units may move, so
  // this is only for a block that no snapshot shares.
  void ShrinkToFit() noexcept {
    FBreaks.shrink_to_fit();
    if (FArray == nullptr || FUsed == FCapacity || FUsed == 0) return;
    void* units = std::realloc(FArray.get(), FUsed * sizeof(char16_t));
    if (units == nullptr) return;
    (void)FArray.release();
    FArray.reset(static_cast<char16_t*>(units));
    FData = FArray.get();
    FCapacity = FUsed;
  }

  // The number of CR LF pairs inside [AStart, AStart + ALength).
  std::size_t BreaksIn(std::size_t AStart, std::size_t ALength) const {
    if (ALength < 2) return 0;
    return static_cast<std::size_t>(Lower(AStart + ALength - 1) - Lower(AStart));
  }
  // The position of the CR of the AIndex-th (0-based) pair at or after AStart.
  std::size_t BreakAt(std::size_t AStart, std::size_t AIndex) const {
    return *(Lower(AStart) + static_cast<std::ptrdiff_t>(AIndex));
  }

  std::size_t Memory() const noexcept {
    return sizeof(*this) + FCapacity * sizeof(char16_t) +
           FBreaks.capacity() * sizeof(std::uint32_t);
  }

 private:
  // Indexes the whole block. A large one is cut into a few ranges scanned side by side (a pair
  // across two ranges is found by the first, which reads one unit on), so that taking over a
  // text of a few hundred megabytes costs a fraction of a pass over it.
  void FindAllBreaks() {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads =
        std::clamp<std::size_t>(FUsed / ParallelScanUnits, 1, std::min(MaxScanThreads, cores));
    if (threads <= 1) {
      FindBreaks(FData, 0, FUsed, FBreaks);
      FBreaks.shrink_to_fit();
      return;
    }
    std::vector<std::vector<std::uint32_t>> parts(threads);
    const std::size_t step = FUsed / threads;
    const auto scan = [&](std::size_t APart) {
      const std::size_t to = APart + 1 == threads ? FUsed : (APart + 1) * step + 1;
      parts[APart].clear();
      FindBreaks(FData, APart * step, to, parts[APart]);
    };
    // Parts 1 .. threads - 1 go to workers; a part whose worker could not start or failed (out
    // of memory) is scanned here afterwards, where its error may travel on.
    std::vector<char> scanned(threads, 0);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    {
      struct TJoinAll {
        std::vector<std::thread>& Workers;
        ~TJoinAll() {
          for (std::thread& worker : Workers)
            worker.join();
        }
      } joinAll{workers};
      for (std::size_t part = 1; part < threads; ++part) {
        try {
          workers.emplace_back([&scan, &scanned, part] {
            try {
              scan(part);
              scanned[part] = 1;
            } catch (...) {
            }
          });
        } catch (const std::system_error&) {
          break;
        }
      }
      scan(0);
      scanned[0] = 1;
    }
    std::size_t total = 0;
    for (std::size_t part = 0; part < threads; ++part) {
      if (scanned[part] == 0) scan(part);
      total += parts[part].size();
    }
    FBreaks.reserve(total);
    for (const auto& part : parts)
      FBreaks.insert(FBreaks.end(), part.begin(), part.end());
  }

  std::vector<std::uint32_t>::const_iterator Lower(std::size_t AOffset) const {
    return std::lower_bound(
        FBreaks.begin(), FBreaks.end(), AOffset,
        [](std::uint32_t ABreak, std::size_t AValue) { return ABreak < AValue; });
  }

  std::u16string FOwned;
  std::unique_ptr<char16_t, TFreeUnits> FArray;
  const char16_t* FData;
  std::size_t FUsed = 0;
  std::size_t FCapacity;
  std::vector<std::uint32_t> FBreaks;
};

namespace {

// One piece of the text, a node of a treap ordered by position: each node also sums up its
// subtree (length, CR LF pairs, first and last unit), so that offsets, lines and pairs that span
// two pieces are found from the root in O(depth).
struct TNode {
  TNode* Left = nullptr;
  TNode* Right = nullptr;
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

std::size_t SubLength(const TNode* ANode) noexcept {
  return ANode != nullptr ? ANode->SubLength : 0;
}

std::size_t SubBreaks(const TNode* ANode) noexcept {
  return ANode != nullptr ? ANode->SubBreaks : 0;
}

void Update(TNode* ANode) noexcept {
  const TNode* left = ANode->Left;
  const TNode* right = ANode->Right;
  ANode->SubLength = SubLength(left) + ANode->Length + SubLength(right);
  ANode->SubBreaks = SubBreaks(left) + ANode->Breaks + SubBreaks(right);
  if (left != nullptr && left->SubLast == CR && ANode->First == LF) ++ANode->SubBreaks;
  if (right != nullptr && ANode->Last == CR && right->SubFirst == LF) ++ANode->SubBreaks;
  ANode->SubFirst = left != nullptr ? left->SubFirst : ANode->First;
  ANode->SubLast = right != nullptr ? right->SubLast : ANode->Last;
}

// Frees a whole tree with a loop: a node with a left child is rotated so that the child takes
// its place, which empties the left spine without a stack.
void FreeTree(TNode* ARoot) noexcept {
  while (ARoot != nullptr) {
    if (ARoot->Left != nullptr) {
      TNode* left = ARoot->Left;
      ARoot->Left = left->Right;
      left->Right = ARoot;
      ARoot = left;
    } else {
      TNode* right = ARoot->Right;
      delete ARoot;
      ARoot = right;
    }
  }
}

struct TTreeDeleter {
  void operator()(TNode* ARoot) const noexcept { FreeTree(ARoot); }
};
using TTree = std::unique_ptr<TNode, TTreeDeleter>;

// One edit of the history: Length units at Offset that are either in the text (Held is null)
// or held out of it (Held has them). Toggle swaps the two states.
struct TOp {
  std::size_t Offset = 0;
  std::size_t Length = 0;
  TTree Held;
};

struct TStep {
  TEditKind Kind = TEditKind::Other;
  std::vector<TOp> Ops;
  std::size_t AnchorBefore = 0;
  std::size_t CaretBefore = 0;
  std::size_t AnchorAfter = 0;
  std::size_t CaretAfter = 0;
};

std::size_t TreeMemory(const TNode* ARoot) {
  std::size_t bytes = 0;
  std::vector<const TNode*> pending;
  if (ARoot != nullptr) pending.push_back(ARoot);
  while (!pending.empty()) {
    const TNode* node = pending.back();
    pending.pop_back();
    bytes += sizeof(TNode);
    if (node->Left != nullptr) pending.push_back(node->Left);
    if (node->Right != nullptr) pending.push_back(node->Right);
  }
  return bytes;
}

}  // namespace

struct TTextModel::TImpl {
  explicit TImpl(TTextModel& AModel) : Model(AModel) {}
  ~TImpl() { FreeTree(Root); }

  TTextModel& Model;
  std::vector<std::shared_ptr<TTextBlock>> Blocks;
  std::size_t OpenBlock = 0;  // the block appended to; Blocks.size() when there is none
  std::size_t AppendedUnits = 0;
  TNode* Root = nullptr;
  std::uint32_t Seed = 0x2545F491u;
  std::vector<TTextModelListener*> Listeners;
  std::vector<TStep> UndoSteps;
  std::vector<TStep> RedoSteps;
  bool Coalescing = false;
  std::optional<std::size_t> GoalColumn;
  // Scratch for the paths that Merge and Split walk, kept to spare an allocation per edit.
  std::vector<TNode*> MergePath;
  std::vector<TNode*> SplitPath;
  // A streamed append in progress: its pieces, joined to the text at its end.
  TNode* Pending = nullptr;

  // ---- Pieces ----
  std::uint32_t NextPriority() noexcept {
    // xorshift32: priorities only need to be spread, not unpredictable.
    Seed ^= Seed << 13;
    Seed ^= Seed >> 17;
    Seed ^= Seed << 5;
    return Seed;
  }

  void SetPiece(TNode* ANode, std::size_t AStart, std::size_t ALength) const {
    const TTextBlock& block = *Blocks[ANode->Block];
    ANode->Start = AStart;
    ANode->Length = ALength;
    ANode->Breaks = block.BreaksIn(AStart, ALength);
    ANode->First = block.Data()[AStart];
    ANode->Last = block.Data()[AStart + ALength - 1];
  }

  TNode* NewNode(std::size_t ABlock, std::size_t AStart, std::size_t ALength) {
    auto* node = new TNode;
    node->Priority = NextPriority();
    node->Block = static_cast<std::uint32_t>(ABlock);
    SetPiece(node, AStart, ALength);
    Update(node);
    return node;
  }

  // Joins two trees, ALeft's pieces before ARight's. Walks down the seam between them with a
  // loop, then sums the nodes it passed up again from the bottom.
  TNode* Merge(TNode* ALeft, TNode* ARight) {
    TNode* root = nullptr;
    TNode** slot = &root;
    MergePath.clear();
    while (ALeft != nullptr && ARight != nullptr) {
      if (ALeft->Priority > ARight->Priority) {
        *slot = ALeft;
        MergePath.push_back(ALeft);
        slot = &ALeft->Right;
        ALeft = ALeft->Right;
      } else {
        *slot = ARight;
        MergePath.push_back(ARight);
        slot = &ARight->Left;
        ARight = ARight->Left;
      }
    }
    *slot = ALeft != nullptr ? ALeft : ARight;
    for (auto it = MergePath.rbegin(); it != MergePath.rend(); ++it)
      Update(*it);
    return root;
  }

  // Cuts ARoot into its first AOffset units and the rest, cutting a piece in two where AOffset
  // falls inside it. A loop like Merge's: each node passed goes to the left or the right tree.
  std::pair<TNode*, TNode*> Split(TNode* ARoot, std::size_t AOffset) {
    TNode* left = nullptr;
    TNode* right = nullptr;
    TNode** leftSlot = &left;
    TNode** rightSlot = &right;
    SplitPath.clear();
    for (TNode* node = ARoot; node != nullptr;) {
      SplitPath.push_back(node);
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
        TNode* tail = NewNode(node->Block, node->Start + head, node->Length - head);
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
    for (auto it = SplitPath.rbegin(); it != SplitPath.rend(); ++it)
      Update(*it);
    return {left, right};
  }

  // Copies AText into the open block (and new ones as needed) and adds its pieces at the end of
  // ATree; answers the tree.
  TNode* AddUnits(TNode* ATree, std::u16string_view AText) {
    TNode* tree = ATree;
    while (!AText.empty()) {
      if (OpenBlock >= Blocks.size() || Blocks[OpenBlock]->Room() == 0) {
        const std::size_t capacity =
            std::clamp(std::max(AppendedUnits, AText.size()), MinBlockUnits, MaxBlockUnits);
        Blocks.push_back(std::make_shared<TTextBlock>(capacity));
        OpenBlock = Blocks.size() - 1;
      }
      TTextBlock& block = *Blocks[OpenBlock];
      const std::size_t count = std::min(block.Room(), AText.size());
      const std::size_t start = block.Append(AText.substr(0, count));
      AppendedUnits += count;
      AText.remove_prefix(count);
      tree = AppendPiece(tree, OpenBlock, start, count);
    }
    return tree;
  }

  // Lengthens the last piece of ATree by ALength units when the units [AStart, AStart + ALength)
  // of ABlock follow it there (as typed units do); answers whether it did.
  bool Extend(TNode* ATree, std::size_t ABlock, std::size_t AStart, std::size_t ALength) {
    std::vector<TNode*> spine;
    for (TNode* node = ATree; node != nullptr; node = node->Right)
      spine.push_back(node);
    if (spine.empty()) return false;
    TNode* last = spine.back();
    if (last->Block != ABlock || last->Start + last->Length != AStart) return false;
    SetPiece(last, last->Start, last->Length + ALength);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it)
      Update(*it);
    return true;
  }

  TNode* AppendPiece(TNode* ATree, std::size_t ABlock, std::size_t AStart, std::size_t ALength) {
    if (Extend(ATree, ABlock, AStart, ALength)) return ATree;
    return Merge(ATree, NewNode(ABlock, AStart, ALength));
  }

  // Inserts the pieces of ATree (owned from now on) at AOffset.
  void InsertTree(std::size_t AOffset, TNode* ATree) {
    auto [left, right] = Split(Root, AOffset);
    if (ATree != nullptr && ATree->Left == nullptr && ATree->Right == nullptr &&
        Extend(left, ATree->Block, ATree->Start, ATree->Length)) {
      delete ATree;
      ATree = nullptr;
    }
    Root = Merge(Merge(left, ATree), right);
  }

  TNode* RemoveRange(std::size_t AStart, std::size_t AEnd) {
    auto [left, rest] = Split(Root, AStart);
    auto [middle, right] = Split(rest, AEnd - AStart);
    Root = Merge(left, right);
    return middle;
  }

  // ---- Queries ----
  std::size_t Length() const noexcept { return SubLength(Root); }

  // The node holding AOffset (< Length()) and AOffset's position inside its piece.
  const TNode* Find(std::size_t& AOffset) const noexcept {
    const TNode* node = Root;
    while (node != nullptr) {
      const std::size_t left = SubLength(node->Left);
      if (AOffset < left) {
        node = node->Left;
        continue;
      }
      AOffset -= left;
      if (AOffset < node->Length) return node;
      AOffset -= node->Length;
      node = node->Right;
    }
    return nullptr;
  }

  char16_t At(std::size_t AOffset) const noexcept {
    const TNode* node = Find(AOffset);
    return node != nullptr ? Blocks[node->Block]->Data()[node->Start + AOffset] : u'\0';
  }

  // The number of CR LF pairs that lie wholly in the first AOffset units.
  std::size_t BreaksBefore(std::size_t AOffset) const {
    std::size_t count = 0;
    const TNode* node = Root;
    while (node != nullptr) {
      const TNode* left = node->Left;
      if (AOffset <= SubLength(left)) {
        node = left;
        continue;
      }
      count += SubBreaks(left);
      if (left != nullptr && left->SubLast == CR && node->First == LF) ++count;
      AOffset -= SubLength(left);
      if (AOffset <= node->Length) {
        return count + Blocks[node->Block]->BreaksIn(node->Start, AOffset);
      }
      count += node->Breaks;
      AOffset -= node->Length;
      if (node->Right != nullptr && node->Last == CR && node->Right->SubFirst == LF) ++count;
      node = node->Right;
    }
    return count;
  }

  // The offset of the CR of the AIndex-th (1-based, <= the number of pairs) CR LF pair.
  std::size_t BreakOffset(std::size_t AIndex) const {
    std::size_t base = 0;
    const TNode* node = Root;
    while (node != nullptr) {
      const TNode* left = node->Left;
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
        return base + Blocks[node->Block]->BreakAt(node->Start, AIndex - 1) - node->Start;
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

  // Calls AVisit(block, start, length) for the pieces of [AStart, AEnd) in order, until it
  // answers false.
  template <class TVisit>
  void VisitPieces(std::size_t AStart, std::size_t AEnd, TVisit&& AVisit) const {
    if (AStart >= AEnd) return;
    // The nodes still to visit after the current one: those the descent went left from.
    std::vector<const TNode*> later;
    const TNode* node = Root;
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

  bool IsBoundary(std::size_t AOffset) const noexcept {
    if (AOffset == 0 || AOffset >= Length()) return AOffset <= Length();
    return !Cohere(At(AOffset - 1), At(AOffset));
  }

  std::size_t Snap(std::size_t AOffset) const noexcept {
    AOffset = std::min(AOffset, Length());
    return IsBoundary(AOffset) ? AOffset : AOffset - 1;
  }

  // An offset inside a pair moves past it, as after an edit that made the pair.
  std::size_t SnapForward(std::size_t AOffset) const noexcept {
    AOffset = std::min(AOffset, Length());
    return IsBoundary(AOffset) ? AOffset : AOffset + 1;
  }

  std::size_t LineCount() const noexcept { return SubBreaks(Root) + 1; }
  std::size_t LineStart(std::size_t ALine) const {
    ALine = std::min(ALine, LineCount() - 1);
    return ALine == 0 ? 0 : BreakOffset(ALine) + 2;
  }
  std::size_t LineEnd(std::size_t ALine) const {
    return ALine + 1 >= LineCount() ? Length() : BreakOffset(ALine + 1);
  }

  // ---- Changes and their notifications ----
  struct TPending {
    std::size_t Offset;
    std::size_t Removed;
    std::size_t FirstLine;
    std::size_t LinesRemoved;
    std::size_t OldLineCount;
  };

  TPending BeforeChange(std::size_t AOffset, std::size_t ARemoved) const {
    const std::size_t firstLine = BreaksBefore(AOffset);
    // The end's line counts a pair the change cuts through as removed.
    const std::size_t lastLine = BreaksBefore(SnapForward(AOffset + ARemoved));
    return {AOffset, ARemoved, firstLine, lastLine - firstLine, LineCount()};
  }

  void AfterChange(const TPending& APending, std::size_t AInserted) {
    // Keep the caret and anchor on boundaries of the new text.
    Model.FCaret = SnapForward(Model.FCaret);
    Model.FAnchor = SnapForward(Model.FAnchor);
    if (Listeners.empty()) return;
    TTextChange change;
    change.Offset = APending.Offset;
    change.Removed = APending.Removed;
    change.Inserted = AInserted;
    change.FirstLine = APending.FirstLine;
    change.LinesRemoved = APending.LinesRemoved;
    change.LinesInserted = APending.LinesRemoved + LineCount() - APending.OldLineCount;
    for (TTextModelListener* listener : std::vector<TTextModelListener*>(Listeners)) {
      listener->TextChanged(change);
    }
  }

  void NotifySelection(std::size_t AOldAnchor, std::size_t AOldCaret) {
    if (AOldAnchor == Model.FAnchor && AOldCaret == Model.FCaret) return;
    for (TTextModelListener* listener : std::vector<TTextModelListener*>(Listeners)) {
      listener->SelectionChanged(AOldAnchor, AOldCaret);
    }
  }

  void InsertNotified(std::size_t AOffset, TNode* ATree) {
    const std::size_t length = SubLength(ATree);
    const TPending pending = BeforeChange(AOffset, 0);
    InsertTree(AOffset, ATree);
    AfterChange(pending, length);
  }

  TNode* RemoveNotified(std::size_t AStart, std::size_t AEnd) {
    const TPending pending = BeforeChange(AStart, AEnd - AStart);
    TNode* removed = RemoveRange(AStart, AEnd);
    AfterChange(pending, 0);
    return removed;
  }

  void Toggle(TOp& AOp) {
    if (AOp.Held != nullptr) {
      InsertNotified(AOp.Offset, AOp.Held.release());
    } else {
      AOp.Held.reset(RemoveNotified(AOp.Offset, AOp.Offset + AOp.Length));
    }
  }

  // Replaces the whole text by ABlock's units (none for null), outside the history.
  void Reset(std::shared_ptr<TTextBlock> ABlock, std::size_t ALength) {
    const std::size_t oldAnchor = Model.FAnchor;
    const std::size_t oldCaret = Model.FCaret;
    const TPending pending{0, Length(), 0, LineCount() - 1, LineCount()};
    UndoSteps.clear();
    RedoSteps.clear();
    FreeTree(Root);
    Root = nullptr;
    Blocks.clear();
    if (ABlock != nullptr && ALength != 0) {
      Blocks.push_back(std::move(ABlock));
      Root = NewNode(0, 0, ALength);
    }
    OpenBlock = Blocks.size();
    AppendedUnits = 0;
    Coalescing = false;
    GoalColumn.reset();
    Model.FAnchor = Model.FCaret = 0;
    AfterChange(pending, Length());
    NotifySelection(oldAnchor, oldCaret);
  }

  void SetCaret(std::size_t AAnchor, std::size_t ACaret, bool AKeepGoal) {
    const std::size_t oldAnchor = Model.FAnchor;
    const std::size_t oldCaret = Model.FCaret;
    Model.FAnchor = Snap(AAnchor);
    Model.FCaret = Snap(ACaret);
    Coalescing = false;
    if (!AKeepGoal) GoalColumn.reset();
    NotifySelection(oldAnchor, oldCaret);
  }

  // Whether an edit of AKind on [AStart, AEnd) with AInserted units continues the last step.
  bool Continues(TEditKind AKind, std::size_t AStart, std::size_t AEnd,
                 std::size_t AInserted) const {
    if (!Coalescing || AKind == TEditKind::Other || UndoSteps.empty()) return false;
    const TStep& last = UndoSteps.back();
    if (last.Kind != AKind || last.Ops.empty()) return false;
    const TOp& op = last.Ops.back();
    switch (AKind) {
      case TEditKind::Typing:
        return AStart == AEnd && op.Held == nullptr && op.Offset + op.Length == AStart;
      case TEditKind::Backspace:
        return AInserted == 0 && op.Held != nullptr && AEnd == op.Offset;
      case TEditKind::Delete:
        return AInserted == 0 && op.Held != nullptr && AStart == op.Offset;
      case TEditKind::Other:
        break;
    }
    return false;
  }

  // A user edit: [AStart, AEnd) (boundaries, ordered) becomes AText, recorded in the history.
  void Edit(std::size_t AStart, std::size_t AEnd, std::u16string_view AText, TEditKind AKind) {
    if (AStart == AEnd && AText.empty()) return;
    const std::size_t oldAnchor = Model.FAnchor;
    const std::size_t oldCaret = Model.FCaret;
    const bool continues = Continues(AKind, AStart, AEnd, AText.size());
    RedoSteps.clear();
    if (!continues) {
      TStep step;
      step.Kind = AKind;
      step.AnchorBefore = oldAnchor;
      step.CaretBefore = oldCaret;
      UndoSteps.push_back(std::move(step));
    }
    TStep& step = UndoSteps.back();
    if (AEnd > AStart) {
      TNode* removed = RemoveNotified(AStart, AEnd);
      if (continues) {
        TOp& op = step.Ops.back();
        op.Held.reset(AKind == TEditKind::Backspace ? Merge(removed, op.Held.release())
                                                    : Merge(op.Held.release(), removed));
        op.Offset = AStart;
        op.Length += AEnd - AStart;
      } else {
        step.Ops.push_back(TOp{AStart, AEnd - AStart, TTree(removed)});
      }
    }
    if (!AText.empty()) {
      InsertNotified(AStart, AddUnits(nullptr, AText));
      if (continues) {
        step.Ops.back().Length += AText.size();
      } else {
        step.Ops.push_back(TOp{AStart, AText.size(), nullptr});
      }
    }
    Model.FCaret = Model.FAnchor = SnapForward(AStart + AText.size());
    step.AnchorAfter = Model.FAnchor;
    step.CaretAfter = Model.FCaret;
    Coalescing = true;
    GoalColumn.reset();
    NotifySelection(oldAnchor, oldCaret);
  }

  // Removes the selection, or without one the range ARange() answers, as an edit of AKind.
  template <class TRange>
  void RemoveSelectionOr(TEditKind AKind, TRange&& ARange) {
    const TTextRange selection = Model.Selection();
    if (selection.Start != selection.End) {
      Edit(selection.Start, selection.End, {}, TEditKind::Other);
    } else {
      const TTextRange range = ARange();
      Edit(range.Start, range.End, {}, AKind);
    }
  }

  // The streamed append's units so far join the text.
  void FlushPending() {
    if (Pending == nullptr) return;
    TNode* tree = Pending;
    Pending = nullptr;
    InsertNotified(Length(), tree);
  }
};

// ---- TTextSnapshot ----

TTextSnapshot::TTextSnapshot() noexcept = default;
TTextSnapshot::~TTextSnapshot() = default;
TTextSnapshot::TTextSnapshot(const TTextSnapshot&) = default;
TTextSnapshot& TTextSnapshot::operator=(const TTextSnapshot&) = default;
TTextSnapshot::TTextSnapshot(TTextSnapshot&&) noexcept = default;
TTextSnapshot& TTextSnapshot::operator=(TTextSnapshot&&) noexcept = default;

void TTextSnapshot::ForEachChunk(const std::function<bool(std::u16string_view)>& AVisit) const {
  for (const TChunk& chunk : FChunks) {
    if (!AVisit(std::u16string_view(chunk.Block->Data() + chunk.Start, chunk.Length))) return;
  }
}

void TTextSnapshot::Write(TTextSink& ASink) const {
  for (const TChunk& chunk : FChunks) {
    ASink.Write(std::u16string_view(chunk.Block->Data() + chunk.Start, chunk.Length));
  }
}

std::u16string TTextSnapshot::ToString() const {
  std::u16string text;
  text.reserve(FLength);
  for (const TChunk& chunk : FChunks)
    text.append(chunk.Block->Data() + chunk.Start, chunk.Length);
  return text;
}

// ---- TTextAppender ----

TTextAppender::TTextAppender(TTextAppender&& AOther) noexcept : FModel(AOther.FModel) {
  AOther.FModel = nullptr;
}

TTextAppender::~TTextAppender() {
  End();
}

void TTextAppender::Write(std::u16string_view APiece) {
  if (FModel == nullptr) return;
  TTextModel::TImpl& impl = *FModel->FImpl;
  impl.Pending = impl.AddUnits(impl.Pending, APiece);
}

void TTextAppender::End() {
  if (FModel == nullptr) return;
  TTextModel::TImpl& impl = *FModel->FImpl;
  FModel = nullptr;
  const std::size_t oldAnchor = impl.Model.FAnchor;
  const std::size_t oldCaret = impl.Model.FCaret;
  impl.UndoSteps.clear();
  impl.RedoSteps.clear();
  impl.Coalescing = false;
  // A streamed text leaves no spare room behind (typing opens a small block of its own); a block
  // that a snapshot shares keeps its place, since the snapshot's views point into it.
  if (impl.OpenBlock < impl.Blocks.size() && impl.Blocks[impl.OpenBlock].use_count() == 1) {
    impl.Blocks[impl.OpenBlock]->ShrinkToFit();
  }
  impl.FlushPending();
  impl.NotifySelection(oldAnchor, oldCaret);
}

// ---- TTextModel ----

TTextModel::TTextModel() : FImpl(std::make_unique<TImpl>(*this)) {}

TTextModel::~TTextModel() {
  FreeTree(FImpl->Pending);
}

void TTextModel::AddListener(TTextModelListener& AListener) {
  auto& listeners = FImpl->Listeners;
  if (std::find(listeners.begin(), listeners.end(), &AListener) == listeners.end()) {
    listeners.push_back(&AListener);
  }
}

void TTextModel::RemoveListener(TTextModelListener& AListener) noexcept {
  auto& listeners = FImpl->Listeners;
  listeners.erase(std::remove(listeners.begin(), listeners.end(), &AListener), listeners.end());
}

void TTextModel::SetText(std::u16string&& AText) {
  if (AText.size() > MaxBlockLength) {
    // Too long for one block's 32-bit line index: copied into blocks instead.
    SetText(std::u16string_view(AText));
    return;
  }
  const std::size_t length = AText.size();
  FImpl->Reset(std::make_shared<TTextBlock>(std::move(AText)), length);
}

void TTextModel::SetText(std::u16string_view AText) {
  if (AText.size() <= MaxBlockLength) {
    SetText(std::u16string(AText));
    return;
  }
  Clear();
  Append(AText);
}

void TTextModel::Clear() {
  FImpl->Reset(nullptr, 0);
}

void TTextModel::Append(std::u16string_view AText) {
  TTextAppender appender = BeginAppend();
  appender.Write(AText);
  appender.End();
}

TTextAppender TTextModel::BeginAppend() {
  return TTextAppender(*this);
}

std::size_t TTextModel::Length() const noexcept {
  return FImpl->Length();
}

char16_t TTextModel::CharAt(std::size_t AOffset) const {
  return FImpl->At(AOffset);
}

std::u16string TTextModel::Text(std::size_t AStart, std::size_t AEnd) const {
  AEnd = std::min(AEnd, Length());
  std::u16string text;
  if (AStart >= AEnd) return text;
  text.resize(AEnd - AStart);
  CopyText(AStart, AEnd, text.data());
  return text;
}

std::u16string TTextModel::Text() const {
  return Text(0, Length());
}

std::size_t TTextModel::CopyText(std::size_t AStart, std::size_t AEnd, char16_t* ADest) const {
  std::size_t copied = 0;
  FImpl->VisitPieces(AStart, std::min(AEnd, Length()),
                     [&](std::size_t ABlock, std::size_t APieceStart, std::size_t ALength) {
                       std::memcpy(ADest + copied, FImpl->Blocks[ABlock]->Data() + APieceStart,
                                   ALength * sizeof(char16_t));
                       copied += ALength;
                       return true;
                     });
  return copied;
}

void TTextModel::ForEachChunk(std::size_t AStart, std::size_t AEnd,
                              const std::function<bool(std::u16string_view)>& AVisit) const {
  FImpl->VisitPieces(
      AStart, std::min(AEnd, Length()),
      [&](std::size_t ABlock, std::size_t APieceStart, std::size_t ALength) {
        return AVisit(std::u16string_view(FImpl->Blocks[ABlock]->Data() + APieceStart, ALength));
      });
}

void TTextModel::Write(TTextSink& ASink) const {
  ForEachChunk(0, Length(), [&ASink](std::u16string_view APiece) {
    ASink.Write(APiece);
    return true;
  });
}

TTextSnapshot TTextModel::Snapshot(std::size_t AStart, std::size_t AEnd) const {
  TTextSnapshot snapshot;
  FImpl->VisitPieces(AStart, std::min(AEnd, Length()),
                     [&](std::size_t ABlock, std::size_t APieceStart, std::size_t ALength) {
                       snapshot.FChunks.push_back({FImpl->Blocks[ABlock], APieceStart, ALength});
                       snapshot.FLength += ALength;
                       return true;
                     });
  return snapshot;
}

std::size_t TTextModel::LineCount() const noexcept {
  return FImpl->LineCount();
}

std::size_t TTextModel::LineStart(std::size_t ALine) const {
  return FImpl->LineStart(ALine);
}

std::size_t TTextModel::LineEnd(std::size_t ALine) const {
  return FImpl->LineEnd(ALine);
}

std::size_t TTextModel::LineOfOffset(std::size_t AOffset) const {
  return FImpl->BreaksBefore(std::min(AOffset, Length()));
}

std::u16string TTextModel::LineText(std::size_t ALine) const {
  ALine = std::min(ALine, LineCount() - 1);
  return Text(LineStart(ALine), LineEnd(ALine));
}

bool TTextModel::IsBoundary(std::size_t AOffset) const {
  return FImpl->IsBoundary(AOffset);
}

std::size_t TTextModel::Snap(std::size_t AOffset) const {
  return FImpl->Snap(AOffset);
}

std::size_t TTextModel::NextBoundary(std::size_t AOffset) const {
  AOffset = Snap(AOffset);
  if (AOffset >= Length()) return Length();
  return IsBoundary(AOffset + 1) ? AOffset + 1 : AOffset + 2;
}

std::size_t TTextModel::PreviousBoundary(std::size_t AOffset) const {
  AOffset = Snap(AOffset);
  if (AOffset == 0) return 0;
  return IsBoundary(AOffset - 1) ? AOffset - 1 : AOffset - 2;
}

namespace {

// Reads the model's units through a window, so that a word rule that walks a long run unit by
// unit costs a copy per few thousand units rather than a descent per unit.
class TWindowReader {
 public:
  explicit TWindowReader(const TTextModel& AModel) noexcept : FModel(AModel) {}
  char16_t operator()(std::size_t AOffset) {
    if (AOffset < FStart || AOffset >= FStart + FLength) {
      FStart = AOffset >= Size / 2 ? AOffset - Size / 2 : 0;
      FLength = FModel.CopyText(FStart, FStart + Size, FUnits);
    }
    return FUnits[AOffset - FStart];
  }

 private:
  static constexpr std::size_t Size = 4096;
  const TTextModel& FModel;
  std::size_t FStart = 0;
  std::size_t FLength = 0;
  char16_t FUnits[Size];
};

}  // namespace

std::size_t TTextModel::NextWordStop(std::size_t AOffset) const {
  AOffset = Snap(AOffset);
  const std::size_t line = LineOfOffset(AOffset);
  const std::size_t end = LineEnd(line);
  if (AOffset >= end) return line + 1 < LineCount() ? LineStart(line + 1) : Length();
  TWindowReader reader(*this);
  return WordRules::NextStop(reader, AOffset, end);
}

std::size_t TTextModel::PreviousWordStop(std::size_t AOffset) const {
  AOffset = Snap(AOffset);
  const std::size_t line = LineOfOffset(AOffset);
  const std::size_t start = LineStart(line);
  if (AOffset <= start) return line > 0 ? LineEnd(line - 1) : 0;
  TWindowReader reader(*this);
  return WordRules::PreviousStop(reader, start, AOffset);
}

TTextRange TTextModel::WordAt(std::size_t AOffset) const {
  AOffset = Snap(AOffset);
  const std::size_t line = LineOfOffset(AOffset);
  TWindowReader reader(*this);
  TTextRange range;
  WordRules::RunAt(reader, LineStart(line), LineEnd(line), AOffset, range.Start, range.End);
  return range;
}

TTextRange TTextModel::Selection() const noexcept {
  return FCaret < FAnchor ? TTextRange{FCaret, FAnchor} : TTextRange{FAnchor, FCaret};
}

void TTextModel::SetCaret(std::size_t AOffset, bool AExtend) {
  FImpl->SetCaret(AExtend ? FAnchor : AOffset, AOffset, false);
}

void TTextModel::Select(std::size_t AAnchor, std::size_t ACaret) {
  FImpl->SetCaret(AAnchor, ACaret, false);
}

void TTextModel::SelectAll() {
  FImpl->SetCaret(0, Length(), false);
}

void TTextModel::MoveCaret(TCaretMove AMove, bool AExtend) {
  std::size_t target = FCaret;
  bool keepGoal = false;
  switch (AMove) {
    case TCaretMove::CharLeft:
      target = HasSelection() && !AExtend ? Selection().Start : PreviousBoundary(FCaret);
      break;
    case TCaretMove::CharRight:
      target = HasSelection() && !AExtend ? Selection().End : NextBoundary(FCaret);
      break;
    case TCaretMove::WordLeft:
      target = PreviousWordStop(FCaret);
      break;
    case TCaretMove::WordRight:
      target = NextWordStop(FCaret);
      break;
    case TCaretMove::LineStart:
      target = LineStart(LineOfOffset(FCaret));
      break;
    case TCaretMove::LineEnd:
      target = LineEnd(LineOfOffset(FCaret));
      break;
    case TCaretMove::DocumentStart:
      target = 0;
      break;
    case TCaretMove::DocumentEnd:
      target = Length();
      break;
    case TCaretMove::LineUp:
    case TCaretMove::LineDown: {
      const std::size_t line = LineOfOffset(FCaret);
      if (!FImpl->GoalColumn) FImpl->GoalColumn = FCaret - LineStart(line);
      keepGoal = true;
      if (AMove == TCaretMove::LineUp && line == 0) {
        target = 0;
      } else if (AMove == TCaretMove::LineDown && line + 1 >= LineCount()) {
        target = Length();
      } else {
        const std::size_t next = AMove == TCaretMove::LineUp ? line - 1 : line + 1;
        target = std::min(LineStart(next) + *FImpl->GoalColumn, LineEnd(next));
      }
      break;
    }
  }
  FImpl->SetCaret(AExtend ? FAnchor : target, target, keepGoal);
}

void TTextModel::TypeText(std::u16string_view AText) {
  const TTextRange selection = Selection();
  FImpl->Edit(selection.Start, selection.End, AText,
              selection.Start == selection.End ? TEditKind::Typing : TEditKind::Other);
}

void TTextModel::Paste(std::u16string_view AText) {
  const TTextRange selection = Selection();
  FImpl->Edit(selection.Start, selection.End, AText, TEditKind::Other);
}

void TTextModel::Replace(std::size_t AStart, std::size_t AEnd, std::u16string_view AText,
                         TEditKind AKind) {
  AStart = Snap(AStart);
  AEnd = Snap(AEnd);
  if (AEnd < AStart) std::swap(AStart, AEnd);
  FImpl->Edit(AStart, AEnd, AText, AKind);
}

void TTextModel::DeleteForward() {
  FImpl->RemoveSelectionOr(TEditKind::Delete, [this] {
    return TTextRange{FCaret, NextBoundary(FCaret)};
  });
}

void TTextModel::Backspace() {
  FImpl->RemoveSelectionOr(TEditKind::Backspace, [this] {
    return TTextRange{PreviousBoundary(FCaret), FCaret};
  });
}

void TTextModel::DeleteWordForward() {
  FImpl->RemoveSelectionOr(TEditKind::Other, [this] {
    return TTextRange{FCaret, NextWordStop(FCaret)};
  });
}

void TTextModel::DeleteWordBackward() {
  FImpl->RemoveSelectionOr(TEditKind::Other, [this] {
    return TTextRange{PreviousWordStop(FCaret), FCaret};
  });
}

TTextSnapshot TTextModel::Cut() {
  const TTextRange selection = Selection();
  TTextSnapshot snapshot = Snapshot(selection.Start, selection.End);
  FImpl->Edit(selection.Start, selection.End, {}, TEditKind::Other);
  return snapshot;
}

bool TTextModel::CanUndo() const noexcept {
  return !FImpl->UndoSteps.empty();
}

bool TTextModel::CanRedo() const noexcept {
  return !FImpl->RedoSteps.empty();
}

bool TTextModel::Undo() {
  if (FImpl->UndoSteps.empty()) return false;
  TStep step = std::move(FImpl->UndoSteps.back());
  FImpl->UndoSteps.pop_back();
  const std::size_t oldAnchor = FAnchor;
  const std::size_t oldCaret = FCaret;
  for (auto it = step.Ops.rbegin(); it != step.Ops.rend(); ++it)
    FImpl->Toggle(*it);
  FAnchor = step.AnchorBefore;
  FCaret = step.CaretBefore;
  FImpl->RedoSteps.push_back(std::move(step));
  FImpl->Coalescing = false;
  FImpl->GoalColumn.reset();
  FImpl->NotifySelection(oldAnchor, oldCaret);
  return true;
}

bool TTextModel::Redo() {
  if (FImpl->RedoSteps.empty()) return false;
  TStep step = std::move(FImpl->RedoSteps.back());
  FImpl->RedoSteps.pop_back();
  const std::size_t oldAnchor = FAnchor;
  const std::size_t oldCaret = FCaret;
  for (TOp& op : step.Ops)
    FImpl->Toggle(op);
  FAnchor = step.AnchorAfter;
  FCaret = step.CaretAfter;
  FImpl->UndoSteps.push_back(std::move(step));
  FImpl->Coalescing = false;
  FImpl->GoalColumn.reset();
  FImpl->NotifySelection(oldAnchor, oldCaret);
  return true;
}

void TTextModel::ClearUndo() noexcept {
  FImpl->UndoSteps.clear();
  FImpl->RedoSteps.clear();
  FImpl->Coalescing = false;
}

void TTextModel::BreakUndoCoalescing() noexcept {
  FImpl->Coalescing = false;
}

std::size_t TTextModel::MemoryUsage() const noexcept {
  std::size_t bytes = sizeof(*this) + sizeof(TImpl) + TreeMemory(FImpl->Root);
  for (const auto& block : FImpl->Blocks)
    bytes += block->Memory();
  for (const auto* steps : {&FImpl->UndoSteps, &FImpl->RedoSteps}) {
    for (const TStep& step : *steps) {
      bytes += sizeof(TStep) + step.Ops.capacity() * sizeof(TOp);
      for (const TOp& op : step.Ops)
        bytes += TreeMemory(op.Held.get());
    }
  }
  return bytes;
}

std::size_t TTextModel::PieceCount() const noexcept {
  return TreeMemory(FImpl->Root) / sizeof(TNode);
}
