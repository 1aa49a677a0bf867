// The renderings on several threads
//
// The root of a parsed tree holds its items in its store in pre-order, so its renderings can be
// cut into runs of consecutive items and each run rendered on its own, once the state it starts
// in is known: for the outline the level of the item before the run, for the text whether any
// text came before the run. The items are first cut into blocks of a few thousand; each block
// works out, in a cheap pass of its own, how far its last item lies above or below the item
// before it (and whether it holds text) and how long its text is in terms of that item's level,
// and a sum over the blocks gives every block its start and its length.
//
// What an item writes into the outline follows from its neighbour in pre-order: the closing
// lines of the items it leaves (the parent chain from the previous item up to its own parent),
// CR LF unless it is its parent's first child, then its own line or head line. No store item is
// ever passed over, since every one has a head. A run's text therefore ends with '>' or with an
// LF and the next starts with CR, a blank or '<', so that runs encoded apart join exactly; the
// text's runs start with the CR LF that separates them from earlier text.
//
// A streamed rendering holds a bounded amount whatever the tree: one item can write terabytes
// (a million levels of indentation), so a block longer than a part may be is cut further into
// runs by the length of their output, which a counting walk over the block finds, and the items
// whose output alone is longer are written by the committing thread itself, in parts that it
// commits as they fill. A slot thus never holds more than its share of the budget.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "TParallel.h"
#include "TextCodec.h"
#include "uHtmlItemInternal.h"

using namespace uHtmlItem::internal;

namespace {

// What a streamed rendering on several threads holds at most in the parts not yet committed, in
// code units: 16 MB as UTF-16, at most 24 MB as UTF-8, whatever the thread count.
constexpr std::size_t kHeldUnits = std::size_t{8} << 20;

// Whether a part may end between the units ABefore and AAfter: never inside a CR LF or a
// surrogate pair, so that parts encoded apart join exactly.
constexpr bool MayCutBetween(char16_t ABefore, char16_t AAfter) noexcept {
  return !(ABefore == u'\r' && AAfter == u'\n') &&
         !(IsHighSurrogate(ABefore) && IsLowSurrogate(AAfter));
}

// Writes one long stretch of a parted text into the parts of one slot, in order, on the
// committing thread: each part is ended and committed once it holds about ALimit units (at
// least 3), never more, so that the stretch is never held whole.
class TPartCutter final : public TTextSink {
 public:
  TPartCutter(TPartedSink& ASink, std::size_t ASlot, std::size_t ALimit)
      : FSink(ASink), FSlot(ASlot), FLimit(std::max<std::size_t>(ALimit, 3) - 1) {
    FPart = &FSink.Part(FSlot);
  }

  void Write(std::u16string_view APiece) override {
    while (!APiece.empty()) {
      const std::size_t room = FLimit - FHeld;
      if (APiece.size() <= room) {
        Put(APiece);
        return;
      }
      // Two boundaries in a row cannot both be unsafe, so the cut moves by one unit at most:
      // back, or one unit past a full part, which the limit kept one below the caller's leaves
      // room for.
      std::size_t cut = room;
      const char16_t before = cut == 0 ? FLast : APiece[cut - 1];
      if (!MayCutBetween(before, APiece[cut])) cut = cut == 0 ? 1 : cut - 1;
      Put(APiece.substr(0, cut));
      APiece.remove_prefix(cut);
      Cut();
    }
  }

  // Ends and commits the last part.
  void Finish() {
    FSink.EndPart(FSlot);
    FSink.Commit(FSlot);
  }

 private:
  void Put(std::u16string_view APiece) {
    if (APiece.empty()) return;
    FPart->Write(APiece);
    FHeld += APiece.size();
    FLast = APiece.back();
  }
  void Cut() {
    Finish();
    FPart = &FSink.Part(FSlot);
    FHeld = 0;
  }

  TPartedSink& FSink;
  const std::size_t FSlot;
  const std::size_t FLimit;
  TTextSink* FPart = nullptr;
  std::size_t FHeld = 0;
  char16_t FLast = 0;
};

// The length of a text that is not known.
constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

// Counts the units of a block's outline while the levels are known only relative to the item
// before the block: the indentation is summed as levels, to be turned into spaces once that
// item's level is known.
class TRelativeCount {
 public:
  void Put(std::u16string_view APiece) noexcept { FFixed += APiece.size(); }
  void Indent(std::int32_t ALevel) noexcept {
    ++FLines;
    FLevels += ALevel;
    FLowest = std::min(FLowest, ALevel);
  }
  // The units when the item before the block stands at ALevelBefore; kUnknown when a line
  // would lie below level 0, where indentation stops shrinking and a sum of levels says nothing.
  std::size_t Units(std::int32_t ALevelBefore) const noexcept {
    if (FLines > 0 && std::int64_t{ALevelBefore} + FLowest < 0) return kUnknown;
    const std::int64_t levels = FLevels + static_cast<std::int64_t>(FLines) * ALevelBefore;
    return FFixed + static_cast<std::size_t>(levels) * IndentWidth(1);
  }

 private:
  std::size_t FFixed = 0;
  std::size_t FLines = 0;
  std::int64_t FLevels = 0;
  std::int32_t FLowest = 0;
};

}  // namespace

class THtmlItem::TPartedRender {
 public:
  TPartedRender(THtmlItem& ARoot, bool AOutline, std::size_t AThreads, std::size_t ABlockItems)
      : FRoot(ARoot),
        FStore(ARoot.Document()->Store),
        FSource(ARoot),
        FOutline(AOutline),
        FThreads(std::max<std::size_t>(AThreads, 1)),
        FCount(FStore.Count()),
        FBlockItems(std::max<std::size_t>(ABlockItems, 1)),
        FBlocks((FCount + FBlockItems - 1) / FBlockItems) {
    if (FOutline)
      PlaceLevels();
    else
      PlaceTexts();
  }

  // Whether AItem is the root of a parsed tree that can be rendered in runs.
  static bool Applies(const THtmlItem& AItem) noexcept {
    const TDocument* doc = AItem.Document();
    return doc && doc->Root == &AItem && doc->HoldsWholeTree && AItem.FChildren.Count() > 0;
  }

  // The whole text, one block to a run: counted first, so that it is allocated once.
  std::u16string Result() {
    std::vector<std::size_t> offsets(FBlocks + 1, 0);
    ParallelFor(FThreads, FBlocks, [&](std::size_t k) {
      if (FBlockUnits[k] != kUnknown) {
        offsets[k + 1] = FBlockUnits[k];
        return;
      }
      TCountingOutput counter;
      Render(BlockRun(k), counter);
      offsets[k + 1] = counter.Size();
    });
    for (std::size_t k = 0; k < FBlocks; ++k)
      offsets[k + 1] += offsets[k];
    std::u16string result(offsets[FBlocks], u'\0');
    ParallelFor(FThreads, FBlocks, [&](std::size_t k) {
      TFillingOutput out(result.data() + offsets[k]);
      Render(BlockRun(k), out);
    });
    return result;
  }

  // Streams the text into ASink, holding at most AHeldUnits units in parts not yet committed.
  void Write(TPartedSink& ASink, std::size_t AHeldUnits);

 private:
  // Consecutive items [First, Last) rendered together, and the state before the first: the
  // level of the item before (the outline), whether text came before (the text).
  struct TRun {
    std::size_t First;
    std::size_t Last;
    std::int32_t LevelBefore;
    bool TextBefore;
    // Its output alone is more than a part may hold: written by the committing thread.
    bool Large;
  };

  // From the item APrev at level APrevLevel (the root, or the item before in pre-order), up to
  // AParent, the parent of the next item: calls AClose(item, level) for every item left, deepest
  // first, and answers the next item's level. A leaf is left without a closing line.
  template <class TClose>
  static std::int32_t Climb(const THtmlItem* APrev, std::int32_t APrevLevel,
                            const THtmlItem* AParent, TClose&& AClose) {
    const THtmlItem* item = APrev;
    std::int32_t level = APrevLevel;
    if (item->FChildren.Count() == 0) item = item->FParent, --level;
    for (; item && item != AParent; item = item->FParent, --level)
      AClose(*item, level);
    return level + 1;
  }

  std::size_t First(std::size_t ABlock) const noexcept { return ABlock * FBlockItems; }
  std::size_t Last(std::size_t ABlock) const noexcept {
    return std::min(First(ABlock) + FBlockItems, FCount);
  }
  const THtmlItem* Before(std::size_t AIndex) const noexcept {
    return AIndex == 0 ? &FRoot : &FStore.At(AIndex - 1);
  }
  TRun BlockRun(std::size_t ABlock) const noexcept {
    return {First(ABlock), Last(ABlock), FOutline ? FLevelBefore[ABlock] : 0,
            !FOutline && FTextBefore[ABlock] != 0, false};
  }

  // Each block walked with levels relative to the item before it gives how far its last item
  // lies from that one, and the length of its outline as a sum of levels; once the levels before
  // the blocks are summed up, the lengths follow.
  void PlaceLevels() {
    std::vector<TRelativeCount> counts(FBlocks);
    std::vector<std::int32_t> change(FBlocks);
    ParallelFor(FThreads, FBlocks, [&](std::size_t k) {
      // Counted apart from the other blocks' counts, which share its cache lines.
      TRelativeCount count;
      TWalkState state{Before(First(k)), 0, false};
      std::size_t index = First(k);
      FStore.ForEachIn(First(k), Last(k),
                       [&](THtmlItem& AItem) { Item(index++, AItem, state, count); });
      counts[k] = count;
      change[k] = state.Level;
    });
    FLevelBefore.resize(FBlocks);
    FBlockUnits.resize(FBlocks);
    std::int32_t level = FRoot.FLevel;
    for (std::size_t k = 0; k < FBlocks; ++k) {
      FLevelBefore[k] = level;
      FBlockUnits[k] = counts[k].Units(level);
      level += change[k];
    }
  }

  // Whether each block holds text. Its length is left to the walks: MostUnits bounds it.
  void PlaceTexts() {
    std::vector<char> hasText(FBlocks);
    ParallelFor(FThreads, FBlocks, [&](std::size_t k) {
      bool any = false;
      TCountingOutput none;
      FStore.ForEachIn(First(k), Last(k), [&](const THtmlItem& AItem) {
        if (!any && AItem.FChildren.Count() == 0) TRenderWalk::LeafText(FSource, AItem, any, none);
      });
      hasText[k] = any;
    });
    FTextBefore.resize(FBlocks);
    FBlockUnits.assign(FBlocks, kUnknown);
    bool any = false;
    for (std::size_t k = 0; k < FBlocks; ++k) {
      FTextBefore[k] = any;
      any = any || hasText[k];
    }
  }

  // At least the length of block ABlock's text. The outline's is known. The text's inner texts
  // are those of leaves, which hold no tag, so they lie apart from each other and from every
  // head, between the end of the block's first head and the next block's first head; each comes
  // with at most a CR LF.
  std::size_t MostUnits(std::size_t ABlock) const noexcept {
    if (FOutline) return FBlockUnits[ABlock];
    const std::int64_t from = FStore.At(First(ABlock)).TagHeadEnd;
    const std::int64_t to = Last(ABlock) < FCount
                                ? FStore.At(Last(ABlock)).TagHeadBegin
                                : static_cast<std::int64_t>(FRoot.Html().size()) + 1;
    return static_cast<std::size_t>(std::max<std::int64_t>(to - from, 0)) +
           kCrLf.size() * (Last(ABlock) - First(ABlock));
  }

  // The state of a walk over the items, between two of them.
  struct TWalkState {
    const THtmlItem* Prev;
    std::int32_t Level;
    bool Any;
  };

  // Writes what the AIndex-th item AItem adds to the text, and moves AState past it. The
  // outline sets the item's level, unless the levels are relative (TRelativeCount).
  template <class TOutput>
  void Item(std::size_t AIndex, THtmlItem& AItem, TWalkState& AState, TOutput& AOut) const {
    if (!FOutline) {
      if (AItem.FChildren.Count() == 0) TRenderWalk::LeafText(FSource, AItem, AState.Any, AOut);
      return;
    }
    const auto close = [&](const THtmlItem& AClosed, std::int32_t ALevel) {
      AOut.Put(kCrLf);
      AOut.Indent(ALevel);
      AOut.Put(FSource.Tail(AClosed));
    };
    if (AIndex == 0) TRenderWalk::Head(FSource, FRoot, AState.Level, AOut);
    AState.Level = Climb(AState.Prev, AState.Level, AItem.FParent, close);
    if (AItem.FParent != AState.Prev) AOut.Put(kCrLf);
    if constexpr (!std::is_same_v<TOutput, TRelativeCount>) AItem.FLevel = AState.Level;
    if (AItem.FChildren.Count() == 0) {
      TRenderWalk::Leaf(FSource, AItem, AState.Level, AOut);
    } else {
      TRenderWalk::Head(FSource, AItem, AState.Level, AOut);
    }
    AState.Prev = &AItem;
    if (AIndex + 1 == FCount) Climb(&AItem, AState.Level, nullptr, close);  // the root included
  }

  template <class TOutput>
  void Render(const TRun& ARun, TOutput& AOut) const {
    TWalkState state{Before(ARun.First), ARun.LevelBefore, ARun.TextBefore};
    std::size_t index = ARun.First;
    FStore.ForEachIn(ARun.First, ARun.Last,
                     [&](THtmlItem& AItem) { Item(index++, AItem, state, AOut); });
  }

  // Cuts block ABlock into runs of at most APartUnits units of output each, in order; the items
  // whose own output is longer make large runs of their own.
  std::vector<TRun> CutBlock(std::size_t ABlock, std::size_t APartUnits) const {
    const TRun block = BlockRun(ABlock);
    if (MostUnits(ABlock) <= APartUnits) return {block};  // kUnknown is larger than any
    std::vector<TRun> runs;
    TWalkState state{Before(block.First), block.LevelBefore, block.TextBefore};
    TRun run{block.First, block.First, state.Level, state.Any, false};
    std::size_t held = 0;
    std::size_t index = block.First;
    FStore.ForEachIn(block.First, block.Last, [&](THtmlItem& AItem) {
      const TWalkState before = state;
      TCountingOutput counter;
      Item(index, AItem, state, counter);
      const std::size_t size = counter.Size();
      if (run.Last > run.First && held + size > APartUnits) {
        runs.push_back(run);
        run = {index, index, before.Level, before.Any, false};
        held = 0;
      }
      ++index;
      if (size > APartUnits) {
        // Large items in a row make one run: each goes out in parts of its own anyway.
        if (!runs.empty() && runs.back().Large && runs.back().Last == index - 1) {
          runs.back().Last = index;
        } else {
          runs.push_back({index - 1, index, before.Level, before.Any, true});
        }
        run = {index, index, state.Level, state.Any, false};
        return;
      }
      held += size;
      run.Last = index;
    });
    if (run.Last > run.First) runs.push_back(run);
    return runs;
  }

  THtmlItem& FRoot;
  const TItemStore<THtmlItem>& FStore;
  const TRenderWalk::TSource FSource;
  const bool FOutline;
  const std::size_t FThreads;
  const std::size_t FCount;
  const std::size_t FBlockItems;
  const std::size_t FBlocks;
  std::vector<std::int32_t> FLevelBefore;  // the outline: the level of the item before each block
  std::vector<char> FTextBefore;           // the text: whether text came before each block
  std::vector<std::size_t> FBlockUnits;    // the length of each block's outline, or kUnknown
};

// The streamed rendering goes through the blocks in windows: the window's long blocks are cut
// into runs on all threads, then its runs go through an ordered pipeline of FThreads slots, run k
// in slot k % FThreads: any thread renders a run into its slot, and the caller's thread commits
// them in order and renders the large runs itself, committing their parts as they fill. At most
// FThreads parts of at most APartUnits / FThreads units each are held at a time. A window holds
// few enough items in blocks to be cut that its list of runs stays short.
void THtmlItem::TPartedRender::Write(TPartedSink& ASink, std::size_t AHeldUnits) {
  constexpr std::size_t kWindowBlocks = 4096;
  constexpr std::size_t kWindowCutItems = std::size_t{1} << 16;
  const std::size_t slots = FThreads;
  const std::size_t partUnits = std::max<std::size_t>(AHeldUnits / slots, 2);
  ASink.Begin(slots);
  std::vector<std::size_t> toCut;
  std::vector<std::vector<TRun>> cut;
  std::vector<TRun> runs;
  for (std::size_t block = 0; block < FBlocks;) {
    std::size_t end = block;
    std::size_t cutItems = 0;
    toCut.clear();
    while (end < FBlocks && end - block < kWindowBlocks && cutItems < kWindowCutItems) {
      if (MostUnits(end) > partUnits) {
        toCut.push_back(end);
        cutItems += Last(end) - First(end);
      }
      ++end;
    }
    cut.assign(toCut.size(), {});
    ParallelFor(FThreads, toCut.size(),
                [&](std::size_t i) { cut[i] = CutBlock(toCut[i], partUnits); });
    runs.clear();
    for (std::size_t k = block, next = 0; k < end; ++k) {
      if (next < toCut.size() && toCut[next] == k) {
        runs.insert(runs.end(), cut[next].begin(), cut[next].end());
        ++next;
      } else {
        runs.push_back(BlockRun(k));
      }
    }
    // The caller's thread mostly commits: FThreads threads render besides it.
    OrderedPipeline(
        FThreads + 1, runs.size(), slots,
        [&](std::size_t k, std::size_t) {
          if (runs[k].Large) return;
          TSinkOutput out(ASink.Part(k % slots));
          Render(runs[k], out);
          out.Flush();
          ASink.EndPart(k % slots);
        },
        [&](std::size_t k) {
          if (!runs[k].Large) return ASink.Commit(k % slots);
          TPartCutter cutter(ASink, k % slots, partUnits);
          TSinkOutput out(cutter);
          Render(runs[k], out);
          out.Flush();
          cutter.Finish();
        });
    block = end;
  }
}

namespace {

// Items per block: enough that a block's start costs nothing beside it, few enough that a large
// tree gives every thread many blocks.
constexpr std::size_t kBlockItems = 2048;

bool InParallel(const THtmlItem& AItem, std::size_t AThreads) {
  return AThreads > 1 && AItem.Html().size() >= THtmlItem::ParallelUnits;
}

// The threads worth starting for a tree of AItems items: each should get a few blocks, and none
// waits for a core. The slots and the budget's share per part follow this count, so a count far
// above the cores would only cut the output into smaller parts.
std::size_t RenderThreads(std::size_t AThreads, std::size_t AItems) {
  return std::max<std::size_t>(std::min({AThreads, AvailableCores(), AItems / (4 * kBlockItems)}),
                               1);
}

}  // namespace

std::u16string THtmlItem::GetHtmlText(std::size_t AThreads) {
  const std::size_t threads = ResolveThreads(AThreads);
  if (!InParallel(*this, threads) || !TPartedRender::Applies(*this)) return GetHtmlText();
  return TPartedRender(*this, false, RenderThreads(threads, Document()->Store.Count()), kBlockItems)
      .Result();
}

std::u16string THtmlItem::GetFormatedHtmlText(std::size_t AThreads) {
  const std::size_t threads = ResolveThreads(AThreads);
  if (!InParallel(*this, threads) || !TPartedRender::Applies(*this)) return GetFormatedHtmlText();
  return TPartedRender(*this, true, RenderThreads(threads, Document()->Store.Count()), kBlockItems)
      .Result();
}

namespace {

// The whole rendering as one part, for what is rendered on the caller's thread.
template <class TRender>
void WriteAsOnePart(TPartedSink& ASink, TRender&& ARender) {
  ASink.Begin(1);
  ARender(ASink.Part(0));
  ASink.EndPart(0);
  ASink.Commit(0);
}

}  // namespace

void THtmlItem::WriteHtmlText(TPartedSink& ASink, std::size_t AThreads) {
  const std::size_t threads = ResolveThreads(AThreads);
  if (!InParallel(*this, threads) || !TPartedRender::Applies(*this))
    return WriteAsOnePart(ASink, [&](TTextSink& APart) { WriteHtmlText(APart); });
  TPartedRender(*this, false, RenderThreads(threads, Document()->Store.Count()), kBlockItems)
      .Write(ASink, kHeldUnits);
}

void THtmlItem::WriteFormatedHtmlText(TPartedSink& ASink, std::size_t AThreads) {
  const std::size_t threads = ResolveThreads(AThreads);
  if (!InParallel(*this, threads) || !TPartedRender::Applies(*this))
    return WriteAsOnePart(ASink, [&](TTextSink& APart) { WriteFormatedHtmlText(APart); });
  TPartedRender(*this, true, RenderThreads(threads, Document()->Store.Count()), kBlockItems)
      .Write(ASink, kHeldUnits);
}

std::u16string uHtmlItem::detail::TInternals::RenderInParts(THtmlItem& AItem, bool AOutline,
                                                            std::size_t AThreads,
                                                            std::size_t ARunItems) {
  if (!THtmlItem::TPartedRender::Applies(AItem))
    return AOutline ? AItem.GetFormatedHtmlText() : AItem.GetHtmlText();
  return THtmlItem::TPartedRender(AItem, AOutline, AThreads, ARunItems).Result();
}

void uHtmlItem::detail::TInternals::WriteInParts(THtmlItem& AItem, bool AOutline,
                                                 std::size_t AThreads, std::size_t ARunItems,
                                                 TPartedSink& ASink, std::size_t AHeldUnits) {
  if (!THtmlItem::TPartedRender::Applies(AItem)) {
    return WriteAsOnePart(ASink, [&](TTextSink& APart) {
      AOutline ? AItem.WriteFormatedHtmlText(APart) : AItem.WriteHtmlText(APart);
    });
  }
  THtmlItem::TPartedRender(AItem, AOutline, AThreads, ARunItems)
      .Write(ASink, AHeldUnits == 0 ? kHeldUnits : AHeldUnits);
}
