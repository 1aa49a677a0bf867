// The pieces and the join
//
// The text is cut into pieces of equal length, and each piece is built on its own, on any thread
// (BuildPiece): its tags are found as if the text began at the piece, its items are made in its
// thread's store, and each closing tag is matched within the piece. What a piece cannot settle
// alone is kept for the join: the closing tags that found no open item of their name in the piece
// (escapes: they may close an item of an earlier piece), and the items left on the piece's own
// top level (its stack). The join (Join) takes the pieces in order on the caller's thread and
// settles them against the true top level, which the parser (TParser) holds as on one thread.
//
// Why the tree is the one thread's tree, claim by claim (the tests in
// tests/tagtree/ParallelScanTest.cpp that show each):
//
// 1. A piece builds as one thread would on an empty top level. Matching within a piece looks only
//    at the piece's stack, which holds the piece's own top-level items in order, each name's last
//    open one found through TOpenNames as the parser finds it through LastOpen and FPrevOpen. So
//    if the true scan enters the piece at its first tag (claim 3), and no escape closes anything,
//    the piece's items, their children and their tags are exactly those that the one-thread parse
//    makes of the piece's tags on an empty top level. (PiecesCutAnywhereBuildTheSameTree,
//    HostileShapesBuildTheSameTree.)
// 2. A match inside a piece holds unless an earlier escape of the piece closes an item of the
//    true top level while the matched item stood on the piece's stack below the escape's height:
//    in truth that escape moves the item away, and the later closing tag must find another. An
//    escape that closes nothing, or one above which no later match went (MinAfter >= Depth),
//    leaves every later match as it was. Rehearse plays the escapes against the true top level
//    without changing it and finds the first that breaks a match; the build holds up to the first
//    closing tag that matched below an earlier escape's height (the fence, TFence), so the join
//    rolls the piece back there and builds the rest on its own thread. Otherwise Settle plays each
//    escape as the parser would: the piece's stack below it goes on the top level, as if opened
//    there, and CloseAt takes it in; then the rest of the stack goes on the top level. (The
//    crossing rows of PiecesCutAnywhereBuildTheSameTree; "deep, then closing tags of another
//    name" in HostileShapesBuildTheSameTree.)
// 3. The true scan enters a piece at FResume, just after the '>' of the last true tag. A piece
//    whose first '<' lies at or after FResume is scanned as the true scan goes on: both look for
//    the same first '<', and the earlier piece found no '<' between its last tag and its end. A
//    piece whose first '<' lies before FResume began inside a true tag: the join drops it and
//    builds its part from FResume itself (Rescan). (The rows "<a <b <c>>x</a>" and "<aaaa<b>c<def"
//    of PiecesCutAnywhereBuildTheSameTree.)
// 4. A piece looks for the '>' of a tag at most one piece beyond its end. A tag whose '>' lies
//    further ends the piece (OpenBegin); the join looks for its '>' on the whole text, once, and
//    the pieces the tag covers are then passed over, since FResume lies beyond them. So each unit
//    is read by at most two pieces' scans, and once more by the join for such a tag. The rule that
//    a '<' among the last two characters opens no tag is ScanTag's alone, which every scan calls.
//    (The long-attribute and "no end at all" rows of PiecesCutAnywhereBuildTheSameTree, in
//    pieces of 1 to 7 units.)
// 5. The join's work is bounded by a constant times the text. It counts what it touches (Work):
//    items settled, moved, rolled back or dropped, steps along a name's chain in the rehearsal,
//    tags it builds itself. Each is at most a piece's items or tags, but for the moves, which the
//    parse on one thread makes as well (each item enters and leaves the top level once), and the
//    chain steps, which pass over items that an escape of the same piece moves. Should some shape
//    still cost more, the budget holds: before each piece, a join past one item per kJoinRatio
//    units of text joined (and a slack) builds the rest of the text alone, on the one-thread rules
//    (claim 3's Rescan to the end), and ends the pipeline; its work is then at most the budget,
//    one piece's join and the one-thread parse of the rest. (JoinWorkIsLinearInTheText,
//    JoinPastItsBudgetBuildsTheRestAloneToTheSameTree.)
//
// The builders keep at most 256 pieces ahead of the join (OrderedPipeline's window), so that the
// pieces waiting hold little memory beside the tree, and what the join drops when it ends early
// is bounded. The first few pieces are built and joined before any other thread starts, so a
// text that spends the budget at once starts none.

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "Exception.h"
#include "TParallel.h"
#include "TScopeGuard.h"
#include "uHtmlItemInternal.h"

using namespace uHtmlItem::internal;

namespace {

// Makes room in AVector for AMore entries beyond its size, so that adding them cannot fail. It
// grows geometrically: a reserve of the exact size would copy the whole vector every time.
template <class T>
void ReserveMore(std::vector<T>& AVector, std::size_t AMore) {
  const std::size_t needed = AVector.size() + AMore;
  if (needed > AVector.capacity()) AVector.reserve(std::max(needed, AVector.capacity() * 2));
}

// Code units per piece of the parallel scan: a few thousand tags in real pages.
constexpr std::size_t kScanUnits = std::size_t{1} << 15;
// The join's budget: one item or tag touched per kJoinRatio units of text joined, and kJoinSlack
// units' worth at the start.
constexpr std::size_t kJoinRatio = 16;
constexpr std::size_t kJoinSlack = std::size_t{1} << 16;

}  // namespace

class THtmlItem::TJoin {
 public:
  explicit TJoin(TParser& AParser) noexcept : FParser(AParser), FDoc(AParser.FDoc) {}

  void SetBudget(const uHtmlItem::detail::TJoinBudget& ABudget) noexcept {
    FJoinRatio = std::max<std::size_t>(ABudget.Ratio, 1);
    FJoinSlack = ABudget.Slack;
  }

  void Report(uHtmlItem::detail::TJoinReport& AReport) const noexcept {
    AReport = {FThreads, Work(), FGuarded, FGuardedAt};
  }

  // Builds the tree on up to AThreads threads, in pieces of AChunkUnits (at least 1) code units.
  void Run(std::size_t AThreads, std::size_t AChunkUnits) { RunInParallel(AThreads, AChunkUnits); }

 private:
  using TTag = TParser::TTag;
  using TListRoom = TParser::TListRoom;
  static constexpr std::uint32_t kOpenEnd = TParser::kOpenEnd;

  // A closing tag of a piece that found no open item of its name in the piece.
  struct TEscape {
    TTag Tag;
    const TTagName* Name;  // null: not known when the piece was built
    std::int32_t Depth;    // the height of the piece's stack when it came
    // The lowest stack index that a later closing tag of the piece matched; INT32_MAX if none.
    std::int32_t MinAfter;
  };

  // The first closing tag of a piece that matched an item below the stack height at an earlier
  // unsettled closing tag: up to there the piece's build holds whatever the earlier pieces
  // were; from there on only if those unsettled tags close nothing (Rehearse tells). The piece
  // keeps what it needs to be put back as it was there, so that the join need build again only
  // the rest.
  struct TFence {
    std::size_t Begin = kNone;      // the '<' of the closing tag, or kNone: no fence
    std::size_t Items = 0;          // the items made before it
    std::size_t Escapes = 0;        // the unsettled closing tags before it
    std::vector<THtmlItem*> Stack;  // the stack then
    std::vector<bool> Open;         // which of those items were open then
  };

  using TItemRun = TItemStore<THtmlItem>::TRun;

  struct TPiece {
    // The piece's items, in order, as runs of slots of its thread's store. The piece keeps them
    // itself, because the thread goes on filling its store while the piece is joined.
    std::vector<TItemRun> Runs;
    // The items left on the piece's own top level, in order; their parent is still null.
    std::vector<THtmlItem*> Stack;
    std::vector<TEscape> Escapes;
    std::size_t FirstBegin = kNone;  // the '<' of the first tag found, or kNone
    std::size_t LastEnd = kNone;     // the '>' of the last tag built, or kNone
    std::size_t OpenBegin = kNone;   // the '<' of a tag whose '>' lies beyond the piece's reach
    TFence Fence;
  };

  // For the build of one piece: the stack index of the last open item of each name.
  class TOpenNames {
   public:
    std::int32_t Get(const TTagName* AName) const noexcept {
      if (FSlots.empty()) return -1;
      const std::size_t mask = FSlots.size() - 1;
      for (std::size_t slot = SlotOf(AName, mask);; slot = (slot + 1) & mask) {
        if (FSlots[slot].Name == AName) return FSlots[slot].Index;
        if (!FSlots[slot].Name) return -1;
      }
    }

    void Set(const TTagName* AName, std::int32_t AIndex) {
      if ((FUsed.size() + 1) * 2 > FSlots.size()) Grow();
      ReserveMore(FUsed, 1);
      const std::size_t mask = FSlots.size() - 1;
      std::size_t slot = SlotOf(AName, mask);
      while (FSlots[slot].Name && FSlots[slot].Name != AName)
        slot = (slot + 1) & mask;
      if (!FSlots[slot].Name) {
        FSlots[slot].Name = AName;
        FUsed.push_back(slot);
      }
      FSlots[slot].Index = AIndex;
    }

    // Forgets every name, in time of the names set since the last call.
    void Clear() noexcept {
      for (std::size_t slot : FUsed)
        FSlots[slot] = {};
      FUsed.clear();
    }

   private:
    struct TSlot {
      const TTagName* Name = nullptr;
      std::int32_t Index = -1;
    };

    static std::size_t SlotOf(const TTagName* AName, std::size_t AMask) noexcept {
      const std::uint64_t key = reinterpret_cast<std::uintptr_t>(AName) >> 3;
      return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & AMask;
    }

    void Grow() {
      std::vector<TSlot> slots(std::max<std::size_t>(64, FSlots.size() * 2));
      std::vector<std::size_t> used;
      used.reserve(FUsed.size() + 1);
      const std::size_t mask = slots.size() - 1;
      for (std::size_t old : FUsed) {
        std::size_t slot = SlotOf(FSlots[old].Name, mask);
        while (slots[slot].Name)
          slot = (slot + 1) & mask;
        slots[slot] = FSlots[old];
        used.push_back(slot);
      }
      FSlots.swap(slots);
      FUsed.swap(used);
    }

    std::vector<TSlot> FSlots;  // a power of two in size, at most half full
    std::vector<std::size_t> FUsed;
  };

  // The name table of a parse on several threads: the names are spread over shards by their
  // hash, each a table of the usual kind behind a lock of its own, and each thread remembers the
  // names it met last, so that threads seldom wait for each other. The names live in the
  // document; the table is needed only while parsing.
  class TSharedNames {
   public:
    explicit TSharedNames(TDocument& ADoc) : FDoc(ADoc) {
      FNew.Doc = &ADoc;
      ADoc.ShardNames.resize(kShards);
      for (std::size_t i = 0; i < kShards; ++i) {
        std::deque<TTagName>& names = ADoc.ShardNames[i];
        names.emplace_back();      // a table's entry 0, never answered: the empty name is the
        names.back().Doc = &ADoc;  // document's own
        FShards[i].Table = std::make_unique<TNameTable<TTagName>>(names, NameTableSeed());
      }
    }

    // A thread's memory of the names it met last, and of those it found missing: a name missing
    // from a shard is still missing while the shard has added no name since (Added).
    struct TRecent {
      struct TEntry {
        std::uint64_t Hash = 0;
        const TTagName* Name = nullptr;     // null: the name at Missing was not there
        const char16_t* Missing = nullptr;  // as written in the source
        std::uint32_t MissingLength = 0;
        std::uint32_t Added = 0;  // the shard's count of names when it was found missing
      };
      std::array<TEntry, 1024> Entries{};
    };

    const TTagName* Find(const TParser& AParser, const TTag& ATag, bool AAdd,
                         TRecent* ARecent = nullptr) {
      const char16_t* text = FDoc.FHtml.data() + ATag.NameBegin;
      const std::size_t length = ATag.NameEnd - ATag.NameBegin;
      if (length == 0) return &FDoc.Names.front();
      const std::uint64_t hash = ATag.Hash != 0 ? ATag.Hash : AParser.FNames.HashOf(text, length);
      typename TRecent::TEntry* recent =
          ARecent ? &ARecent->Entries[hash & (ARecent->Entries.size() - 1)] : nullptr;
      if (recent && recent->Name && recent->Hash == hash &&
          TNameTable<TTagName>::IsFoldedFrom(*recent->Name, text, length))
        return recent->Name;
      const std::size_t index = hash >> (64 - kShardBits);
      TShard& shard = FShards[index];
      // A closing tag of a name that no tag has opened yet, as again and again in a run of
      // unmatched closing tags, needs no lock either.
      if (!AAdd && recent && !recent->Name && recent->Hash == hash &&
          recent->MissingLength == length &&
          recent->Added == shard.Added.load(std::memory_order_acquire) &&
          std::equal(text, text + length, recent->Missing))
        return nullptr;
      const TTagName* found;
      std::uint32_t added;
      {
        const std::lock_guard<std::mutex> guard(shard.Lock);
        found = shard.Table->FindHashed(text, length, hash, AAdd, FNew);
        added = static_cast<std::uint32_t>(FDoc.ShardNames[index].size());
        if (AAdd) shard.Added.store(added, std::memory_order_release);
      }
      if (recent && found) {
        *recent = {hash, found, nullptr, 0, 0};
      } else if (recent && length <= std::numeric_limits<std::uint32_t>::max()) {
        *recent = {hash, nullptr, text, static_cast<std::uint32_t>(length), added};
      }
      return found;
    }

   private:
    static constexpr unsigned kShardBits = 6;
    static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
    struct TShard {
      std::mutex Lock;
      std::unique_ptr<TNameTable<TTagName>> Table;
      std::atomic<std::uint32_t> Added{1};  // the names in its table (entry 0 counted)
    };
    TDocument& FDoc;
    TTagName FNew;
    std::array<TShard, kShards> FShards;
  };

  // What a thread keeps between the pieces it builds.
  struct TScratch {
    TListRoom Lists;
    TItemStore<THtmlItem>* Store = nullptr;  // the items of its pieces, one piece after another
    std::vector<TTag> Tags;
    std::vector<std::int32_t> PrevOpen;
    TOpenNames Open;
    TSharedNames::TRecent Recent;
  };

  // The pieces that may be built ahead of the join, which hold little memory beside the tree.
  static constexpr std::size_t kWindow = 256;
  static constexpr std::size_t kProbePieces = 4;

  // The joiner's way to names: the shared table, through its own memory of the names it met.
  class TJoinerNames final : public TParser::TNameHook {
   public:
    TJoinerNames(const TParser& AParser, TSharedNames& AShared,
                 TSharedNames::TRecent& ARecent) noexcept
        : FParser(AParser), FShared(AShared), FRecent(ARecent) {}
    const TTagName* Find(const TTag& ATag, bool AAdd) override {
      return FShared.Find(FParser, ATag, AAdd, &FRecent);
    }

   private:
    const TParser& FParser;
    TSharedNames& FShared;
    TSharedNames::TRecent& FRecent;
  };

  void RunInParallel(std::size_t AThreads, std::size_t AChunkUnits) {
    const bool shared = JoinPieces(AThreads, AChunkUnits);
    // The threads' scratch (tag lists, stacks, rehearsal data) went back to their allocator
    // arenas, where it would stay resident beside the tree; its pages go to the system.
#if defined(__GLIBC__)
    if (shared) malloc_trim(0);
#else
    (void)shared;
#endif
  }

  // Answers whether the pieces were built on other threads too.
  bool JoinPieces(std::size_t AThreads, std::size_t AChunkUnits) {
    const std::size_t pieces = (FDoc.FHtml.size() + AChunkUnits - 1) / AChunkUnits;
    const std::size_t threads = PipelineThreads(AThreads, pieces, kWindow);
    const std::size_t window = std::max<std::size_t>(std::min(kWindow, pieces), 1);
    FThreads = threads;
    TSharedNames shared(FDoc);
    std::vector<TPiece> ring(window);  // piece k in slot k % window
    std::vector<TScratch> scratch(threads);
    // The items are made in stores of the document's, one per thread and one for the items the
    // join makes itself, which take their blocks from the document's slabs; the document's own
    // store lines them up in the tree's order.
    for (TScratch& worker : scratch) {
      worker.Store = &FDoc.PartStores.emplace_back();
      worker.Store->SetSlabs(&FDoc.Slabs);
      worker.Lists.SetSlabs(FDoc.Slabs);
    }
    // The joiner drives the parser with its own store, names and room for lists.
    TJoinerNames names(FParser, shared, scratch.front().Recent);
    FParser.FStore = &FDoc.PartStores.emplace_back();
    FParser.FStore->SetSlabs(&FDoc.Slabs);
    FParser.FNameHook = &names;
    FParser.FListRoom = &scratch.front().Lists;
    FShared = &shared;
    const TScopeGuard restore([this]() noexcept {
      FShared = nullptr;
      FParser.FStore = &FDoc.Store;
      FParser.FNameHook = nullptr;
      FParser.FListRoom = nullptr;
    });
    // What the join has taken into the tree goes with the root; the pieces built but not joined
    // go here, also when the join ends early. A piece joined is empty.
    const TScopeGuard discard([&]() noexcept {
      for (TPiece& piece : ring)
        Discard(piece);
    });
    const auto build = [&](std::size_t k, std::size_t AThread) {
      TPiece& piece = ring[k % window];
      piece = TPiece();
      BuildPiece(k * AChunkUnits, AChunkUnits, piece, scratch[AThread]);
    };
    const auto join = [&](std::size_t k) {
      return Join(k * AChunkUnits, AChunkUnits, ring[k % window]);
    };
    // The first pieces are built and joined here before any thread starts, so that a text that
    // spends the join's budget at once is built on this thread alone, with no thread started
    // and no piece built in vain.
    const std::size_t probed = std::min(kProbePieces, pieces);
    for (std::size_t k = 0; k < probed; ++k) {
      build(k, 0);
      if (!join(k)) return false;
    }
    if (probed == pieces) return false;
    if (Work() > JoinBudget(probed * AChunkUnits)) {
      BuildRestAlone(probed);
      return false;
    }
    OrderedPipeline(
        threads, pieces - probed, window,
        [&](std::size_t k, std::size_t AThread) { build(probed + k, AThread); },
        [&](std::size_t k) { return join(probed + k); });
    return true;
  }

  // Scans the piece of AChunkUnits units from AFirst into ATags.
  void ScanPiece(std::size_t AFirst, std::size_t AChunkUnits, std::vector<TTag>& ATags) const {
    ATags.clear();
    const char16_t* text = FDoc.FHtml.data();
    const std::size_t length = FDoc.FHtml.size();
    const std::size_t last = std::min(AFirst + AChunkUnits, length);
    const std::size_t reach = std::min(last + AChunkUnits, length);
    for (std::size_t at = AFirst; at < last;) {
      std::size_t begin = 0, end = 0;
      const TTagScan scan = ScanTag(text, at, length, last, reach, begin, end);
      if (scan == TTagScan::NoOpening || scan == TTagScan::OpeningTooLate) return;
      if (scan == TTagScan::NoClosing) {
        ATags.push_back({static_cast<std::uint32_t>(begin), kOpenEnd, 0, 0, 0});
        return;
      }
      ATags.push_back(FParser.ReadTag(begin, end, true));
      at = end + 1;
    }
  }

  // Builds the piece of AChunkUnits units from AFirst on its own, as described above.
  void BuildPiece(std::size_t AFirst, std::size_t AChunkUnits, TPiece& APiece, TScratch& AScratch) {
    ScanPiece(AFirst, AChunkUnits, AScratch.Tags);
    const std::vector<TTag>& tags = AScratch.Tags;
    if (tags.empty()) return;
    APiece.FirstBegin = tags.front().Begin;

    std::vector<THtmlItem*>& stack = APiece.Stack;
    std::vector<std::int32_t>& prevOpen = AScratch.PrevOpen;
    TOpenNames& open = AScratch.Open;
    prevOpen.clear();
    const TScopeGuard forget([&open]() noexcept { open.Clear(); });
    std::int32_t escapeDepth = 0;  // the highest stack at an unsettled closing tag so far
    for (const TTag& tag : tags) {
      if (tag.End == kOpenEnd) {
        APiece.OpenBegin = tag.Begin;
        break;
      }
      APiece.LastEnd = tag.End;
      if (!FParser.IsClosing(tag)) {
        const TTagName* name = FShared->Find(FParser, tag, true, &AScratch.Recent);
        ReserveMore(stack, 1);
        prevOpen.push_back(open.Get(name));
        stack.push_back(NewPieceItem(APiece, *AScratch.Store, name, tag));
        open.Set(name, static_cast<std::int32_t>(stack.size() - 1));
        continue;
      }
      const TTagName* name = FShared->Find(FParser, tag, false, &AScratch.Recent);
      const std::int32_t index = name ? open.Get(name) : -1;
      if (index < 0) {
        const auto depth = static_cast<std::int32_t>(stack.size());
        APiece.Escapes.push_back({tag, name, depth, std::numeric_limits<std::int32_t>::max()});
        escapeDepth = std::max(escapeDepth, depth);
        continue;
      }
      if (index < escapeDepth && APiece.Fence.Begin == kNone) {
        TFence& fence = APiece.Fence;
        fence.Items = ItemCount(APiece);
        fence.Escapes = APiece.Escapes.size();
        fence.Stack = stack;
        fence.Open.reserve(stack.size());
        for (const THtmlItem* item : stack)
          fence.Open.push_back(item->TagTailBegin == 0);
        fence.Begin = tag.Begin;
      }
      const std::int32_t count = static_cast<std::int32_t>(stack.size());
      THtmlItem* matched = stack[static_cast<std::size_t>(index)];
      AScratch.Lists.Assign(matched->FChildren, stack.data() + index + 1, count - 1 - index);
      // Every moved item gets its parent before any name is recorded, which may fail: the
      // clean-up frees the items without a parent, each with its subtree, so an item listed
      // under the matched one must never be left without it.
      for (std::int32_t k = count - 1; k > index; --k)
        stack[static_cast<std::size_t>(k)]->FParent = matched;
      for (std::int32_t k = count - 1; k > index; --k) {
        const THtmlItem* item = stack[static_cast<std::size_t>(k)];
        if (item->TagTailBegin == 0) open.Set(item->FTagName, prevOpen[k]);
      }
      open.Set(name, prevOpen[index]);
      TParser::SetTail(*matched, tag);
      stack.resize(static_cast<std::size_t>(index) + 1);
      prevOpen.resize(static_cast<std::size_t>(index) + 1);
      if (!APiece.Escapes.empty())
        APiece.Escapes.back().MinAfter = std::min(APiece.Escapes.back().MinAfter, index);
    }
    for (std::size_t j = APiece.Escapes.size(); j-- > 1;) {
      APiece.Escapes[j - 1].MinAfter =
          std::min(APiece.Escapes[j - 1].MinAfter, APiece.Escapes[j].MinAfter);
    }
  }

  // Joins the piece of AChunkUnits units from AFirst, which APiece holds as built on its own, to
  // the tree. Answers false when no piece is needed any more: the true scan has ended, or the
  // join has built the rest of the text itself (see JoinBudget).
  bool Join(std::size_t AFirst, std::size_t AChunkUnits, TPiece& APiece) {
    const std::size_t length = FDoc.FHtml.size();
    const std::size_t last = std::min(AFirst + AChunkUnits, length);
    if (FEnded) return false;
    if (FResume >= last) {
      FJoinWork += Discard(APiece);  // the true scan has passed the whole piece
      return true;
    }
    if (Work() > JoinBudget(AFirst)) {
      FJoinWork += Discard(APiece);
      BuildRestAlone(AFirst / AChunkUnits);
      return false;
    }
    // The items the join makes itself, from here on, follow the piece's own in the order.
    const std::size_t made = FParser.FStore->Count();
    const auto lineUp = [&] {
      FDoc.Store.AppendRange(*FParser.FStore, made, FParser.FStore->Count() - made);
    };
    if (APiece.FirstBegin != kNone && APiece.FirstBegin < FResume) {
      FJoinWork += Discard(APiece);
      Rescan(last);
    } else if (!Rehearse(APiece.Escapes)) {
      // The piece holds up to its fence (see TFence), which Rehearse cannot fail before: a match
      // below an escape's height is what sets the fence.
      assert(APiece.Fence.Begin != kNone && APiece.Fence.Begin >= FResume);
      const std::size_t fence = RollBackToFence(APiece);
      AppendRuns(APiece);
      Settle(APiece);
      FResume = fence;
      Rescan(last);
    } else {
      AppendRuns(APiece);
      Settle(APiece);
      if (APiece.OpenBegin != kNone) {
        const std::size_t end = FindUnit(FDoc.FHtml.data(), APiece.OpenBegin + 1, length, u'>');
        if (end == kNone) {
          FEnded = true;
        } else {
          FParser.Add(FParser.ReadTag(APiece.OpenBegin, end, true));
          FResume = end + 1;
        }
      } else if (APiece.LastEnd != kNone) {
        FResume = APiece.LastEnd + 1;
      }
    }
    lineUp();
    Release(APiece);
    return !FEnded;
  }

  // Builds the text from the true scan position to its end on this thread, by the rules of the
  // parser on one thread, once the join has spent its budget at piece APiece.
  void BuildRestAlone(std::size_t APiece) {
    const std::size_t made = FParser.FStore->Count();
    FGuarded = true;
    FGuardedAt = APiece;
    Rescan(FDoc.FHtml.size());
    FDoc.Store.AppendRange(*FParser.FStore, made, FParser.FStore->Count() - made);
  }

  // The join's work allowed for the text up to AFirst: past it, the join builds the rest of the
  // text alone, on one thread, which bounds its work by a constant times the text whatever the
  // shape. Real pages stay far below it.
  std::size_t JoinBudget(std::size_t AFirst) const noexcept {
    return (AFirst + FJoinSlack) / FJoinRatio;
  }

  // Plays the piece's unsettled closing tags against the top level and puts the rest of its
  // stack on it.
  void Settle(TPiece& APiece) {
    FJoinWork += APiece.Escapes.size();
    std::size_t sealed = 0;  // the stack up to here is on the top level or below it
    for (TEscape& escape : APiece.Escapes) {
      if (!escape.Name) escape.Name = FParser.Intern(escape.Tag, false);
      if (!escape.Name || escape.Name->LastOpen < 0) continue;
      // An escape that closes something was not passed under by a later match (Rehearse), so the
      // stack below it is still the one it saw, which held no open item of its name: putting
      // that stack on the top level leaves the name's last open item as it was, and the close
      // then takes it in after the items that stood there.
      const auto depth = static_cast<std::size_t>(escape.Depth);
      assert(depth >= sealed && depth <= APiece.Stack.size());
      PutOnTop(APiece.Stack, sealed, depth);
      FParser.CloseAt(*escape.Name, escape.Tag);
      sealed = depth;
    }
    PutOnTop(APiece.Stack, sealed, APiece.Stack.size());
  }

  // Puts the items AItems[AFrom, ALast) on the top level, in order, as the parser opens them.
  void PutOnTop(const std::vector<THtmlItem*>& AItems, std::size_t AFrom, std::size_t ALast) {
    if (AFrom >= ALast) return;
    FJoinWork += ALast - AFrom;
    THtmlItemList& top = FParser.FRoot.FChildren;
    top.Reserve(top.Count() + static_cast<std::int64_t>(ALast - AFrom));
    ReserveMore(FParser.FPrevOpen, ALast - AFrom);
    for (std::size_t k = AFrom; k < ALast; ++k) {
      if (k + 16 < ALast) TParser::Prefetch(AItems[k + 16]);
      THtmlItem* item = AItems[k];
      item->FParent = &FParser.FRoot;
      FParser.FPrevOpen.push_back(item->FTagName->LastOpen);
      const std::int32_t index = top.Add(item);
      if (item->TagTailBegin == 0) item->FTagName->LastOpen = index;
    }
  }

  // Puts APiece back as it was at its fence, which it must have: the items made after it are
  // freed, those on the stack then get back the state they had; answers where the fence's tag
  // begins.
  std::size_t RollBackToFence(TPiece& APiece) noexcept {
    TFence& fence = APiece.Fence;
    assert(fence.Escapes <= APiece.Escapes.size() && fence.Items <= ItemCount(APiece));
    FJoinWork += fence.Stack.size() + ItemCount(APiece) - fence.Items;
    for (std::size_t k = 0; k < fence.Stack.size(); ++k) {
      THtmlItem* item = fence.Stack[k];
      item->FParent = nullptr;
      if (fence.Open[k]) {
        item->TagTailBegin = item->TagTailEnd = 0;
        item->FChildren.Clear();  // drops the entries only: each item here is freed or kept below
      }
    }
    std::size_t kept = fence.Items;
    std::size_t runs = 0;
    for (TItemRun& run : APiece.Runs) {
      if (kept >= run.Count) {
        kept -= run.Count;
        ++runs;
        continue;
      }
      for (std::size_t k = kept; k < run.Count; ++k) {
        THtmlItem& item = run.First[k];
        item.FChildren.Clear();
        Free(&item);
      }
      run.Count = kept;
      runs += kept > 0;
      kept = 0;
    }
    APiece.Runs.resize(runs);
    APiece.Escapes.resize(fence.Escapes);
    APiece.Stack.swap(fence.Stack);
    return fence.Begin;
  }

  // Whether a piece's own build holds against the true top level: plays the piece's unsettled
  // closing tags against it without changing it, and answers false when one of them closes an
  // item there while a later closing tag of the piece matched an item of the piece that this one
  // moves away. Fills in the names not known when the piece was built. Every top-level entry
  // that a name's chain passes over here is one that the join then moves, so the rehearsal costs
  // no more than the join.
  bool Rehearse(std::vector<TEscape>& AEscapes) {
    if (AEscapes.empty()) return true;
    ++FRound;
    FJoinWork += AEscapes.size();
    std::int32_t top = FParser.FRoot.FChildren.Count() - 1;
    bool topClosed = false;  // the entry at top is closed by an earlier tag of the piece
    for (TEscape& escape : AEscapes) {
      if (!escape.Name) escape.Name = FParser.Intern(escape.Tag, false);
      if (!escape.Name) continue;
      const TTagName& name = *escape.Name;
      std::int32_t index = name.ProbeRound == FRound ? name.Probe : name.LastOpen;
      while (index >= 0 && (index > top || (index == top && topClosed))) {
        index = FParser.FPrevOpen[static_cast<std::size_t>(index)];
        ++FJoinWork;
      }
      name.Probe = index;
      name.ProbeRound = FRound;
      if (index < 0) continue;  // dropped
      if (escape.MinAfter < escape.Depth) return false;
      top = index;
      topClosed = true;
    }
    return true;
  }

  // Builds the tags from the true scan position to the piece's end ALast on this thread, as the
  // scan on one thread does.
  void Rescan(std::size_t ALast) {
    const char16_t* text = FDoc.FHtml.data();
    const std::size_t length = FDoc.FHtml.size();
    std::size_t scan = FResume;
    for (;;) {
      if (scan + 1 >= length) {
        FEnded = true;
        break;
      }
      std::size_t begin = 0, end = 0;
      const TTagScan found = ScanTag(text, scan, length, ALast, length, begin, end);
      if (found == TTagScan::NoOpening) break;
      if (found != TTagScan::Found) {
        FEnded = true;
        break;
      }
      FParser.Add(FParser.ReadTag(begin, end, true));
      ++FJoinWork;
      scan = end + 1;
    }
    FResume = scan;
  }

  // A new item of APiece, made in AStore, as NewItem makes one.
  static THtmlItem* NewPieceItem(TPiece& APiece, TItemStore<THtmlItem>& AStore,
                                 const TTagName* AName, const TTag& ATag) {
    std::vector<TItemRun>& runs = APiece.Runs;
    ReserveMore(runs, 1);  // room first: the item is counted once it is made
    THtmlItem* item = TParser::NewItem(AStore, AName, ATag);
    if (!runs.empty() && runs.back().First + runs.back().Count == item) {
      ++runs.back().Count;
    } else {
      runs.push_back({item, 1});
    }
    return item;
  }

  static std::size_t ItemCount(const TPiece& APiece) noexcept {
    std::size_t count = 0;
    for (const TItemRun& run : APiece.Runs)
      count += run.Count;
    return count;
  }

  void AppendRuns(const TPiece& APiece) {
    for (const TItemRun& run : APiece.Runs)
      FDoc.Store.AppendRun(run);
  }

  // Lets go of what APiece holds but its items, which belong to the tree or are freed already.
  static void Release(TPiece& APiece) noexcept {
    std::vector<TItemRun>().swap(APiece.Runs);
    std::vector<THtmlItem*>().swap(APiece.Stack);
    std::vector<TEscape>().swap(APiece.Escapes);
  }

  // Frees the items of APiece that no list holds, each with its subtree: the piece's own top
  // level, where the join has not taken it. Every item of the piece is one of those or below one.
  // The walk goes backwards, so that it never reads an item it has freed. Answers how many items
  // the piece held.
  std::size_t Discard(TPiece& APiece) noexcept {
    std::size_t items = 0;
    for (std::size_t r = APiece.Runs.size(); r-- > 0;) {
      const TItemRun& run = APiece.Runs[r];
      items += run.Count;
      for (std::size_t k = run.Count; k-- > 0;) {
        THtmlItem& item = run.First[k];
        if (!item.FParent) Free(&item);
      }
    }
    Release(APiece);
    return items;
  }

  // The join's work so far: what it touched itself and what the parser moved for it.
  std::size_t Work() const noexcept {
    return FJoinWork + FParser.FMoved;
  }

  TParser& FParser;
  TDocument& FDoc;
  TSharedNames* FShared = nullptr;  // while the pieces are built
  std::size_t FResume = 0;          // where the true scan goes on
  bool FEnded = false;              // the true scan has ended
  std::uint32_t FRound = 0;         // the rehearsal under way
  // The join's own work so far, in items and tags it has touched (Work), and its budget
  // (JoinBudget).
  std::size_t FJoinWork = 0;
  std::size_t FJoinRatio = kJoinRatio;
  std::size_t FJoinSlack = kJoinSlack;
  bool FGuarded = false;       // the join built the rest of the text alone
  std::size_t FGuardedAt = 0;  // from this piece on
  std::size_t FThreads = 1;
};

// ---------------------------------------------------------------------------------------------
// ParseHtml: the parser on one thread, or the pieces and the join on several

std::unique_ptr<THtmlItem> THtmlItem::Parse(std::u16string AHtml, std::size_t AThreads,
                                            std::size_t AChunkUnits,
                                            const uHtmlItem::detail::TJoinBudget* ABudget,
                                            uHtmlItem::detail::TJoinReport* AReport) {
  if (AHtml.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw ETextLengthError();
  auto root = std::make_unique<THtmlItem>();
  root->SetSourceHtml(std::move(AHtml));
  TParser parser(*root, *root->Document());
  if (AThreads > 1) {
    TJoin join(parser);
    if (ABudget) join.SetBudget(*ABudget);
    join.Run(AThreads, std::max<std::size_t>(AChunkUnits, 1));
    if (AReport) join.Report(*AReport);
  } else {
    parser.Run();
  }
  root->FChildren.ShrinkToFit();
  return root;
}

std::unique_ptr<THtmlItem> THtmlItem::ParseHtml(const std::u16string& AHtml) {
  return Parse(AHtml, 1, kScanUnits);
}

std::unique_ptr<THtmlItem> THtmlItem::ParseHtml(std::u16string&& AHtml) {
  return Parse(std::move(AHtml), 1, kScanUnits);
}

std::unique_ptr<THtmlItem> THtmlItem::ParseHtml(std::u16string&& AHtml, std::size_t AThreads) {
  // Threads pay for a share of the text of some size only, and never beyond the cores. One
  // thread joins the pieces that the others build, and a piece built apart costs more than the
  // same tags on one thread: with fewer than four threads the one thread is faster.
  const std::size_t threads =
      std::min({ResolveThreads(AThreads), AvailableCores(), AHtml.size() / (ParallelUnits / 4)});
  return Parse(std::move(AHtml), threads >= 4 ? threads : 1, kScanUnits);
}

std::unique_ptr<THtmlItem> uHtmlItem::detail::TInternals::ParseInPieces(std::u16string AHtml,
                                                                        std::size_t AThreads,
                                                                        std::size_t AChunkUnits) {
  return THtmlItem::Parse(std::move(AHtml), AThreads, AChunkUnits);
}

std::unique_ptr<THtmlItem> uHtmlItem::detail::TInternals::ParseInPieces(std::u16string AHtml,
                                                                        std::size_t AThreads,
                                                                        std::size_t AChunkUnits,
                                                                        const TJoinBudget* ABudget,
                                                                        TJoinReport& AReport) {
  return THtmlItem::Parse(std::move(AHtml), AThreads, AChunkUnits, ABudget, &AReport);
}
