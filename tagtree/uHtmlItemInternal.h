#pragma once

// What the tag tree's files share: the scanning rules on 0-based indices, the document that the
// items of one tree share, the parser (which the join drives), and the rendering walk with the
// outputs it writes into.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "TItemStore.h"
#include "TNameTable.h"
#include "TTextSink.h"
#include "uHtmlItem.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------------------------
// Scanning

namespace uHtmlItem::internal {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The index of the first AUnit in AText[AFrom, ALength), or kNone.
inline std::size_t FindUnit(const char16_t* AText, std::size_t AFrom, std::size_t ALength,
                            char16_t AUnit) noexcept {
  std::size_t i = AFrom;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi16(static_cast<short>(AUnit));
  while (i + 16 <= ALength) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AText + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AText + i + 8));
    const __m128i ea = _mm_cmpeq_epi16(a, needle);
    const __m128i eb = _mm_cmpeq_epi16(b, needle);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ea)) |
                          (static_cast<unsigned>(_mm_movemask_epi8(eb)) << 16);
    if (mask != 0) return i + (static_cast<unsigned>(std::countr_zero(mask)) >> 1);
    i += 16;
  }
#endif
  for (; i < ALength; ++i) {
    if (AText[i] == AUnit) return i;
  }
  return kNone;
}

// A bit per code unit below 64 for each of the tables of uHtmlItem.h; every entry lies below 64.
template <std::size_t N>
constexpr std::uint64_t MaskOf(const std::array<char16_t, N>& ATable) noexcept {
  std::uint64_t mask = 0;
  for (char16_t unit : ATable)
    mask |= std::uint64_t{1} << unit;
  return mask;
}
static_assert(std::all_of(BlankChars.begin(), BlankChars.end(), [](char16_t u) { return u < 64; }));
static_assert(std::all_of(TagNameEndChars.begin(), TagNameEndChars.end(),
                          [](char16_t u) { return u < 64; }));
constexpr std::uint64_t kBlankMask = MaskOf(BlankChars);
constexpr std::uint64_t kNameEndMask = MaskOf(TagNameEndChars);

inline bool IsBlank(char16_t AUnit) noexcept {
  return AUnit < 64 && ((kBlankMask >> AUnit) & 1) != 0;
}

inline bool IsNameEnd(char16_t AUnit) noexcept {
  return AUnit < 64 && ((kNameEndMask >> AUnit) & 1) != 0;
}

// The scanning rules on 0-based indices, as the parser runs them; the 1-based routines of
// uHtmlItem.h (THtmlScan.cpp) are thin forms of these.

// The index of the first unit at or after AFrom in AText[0, ALength) that is not a blank, or
// kNone.
inline std::size_t SkipBlankUnits(const char16_t* AText, std::size_t AFrom,
                                  std::size_t ALength) noexcept {
  for (std::size_t i = AFrom; i < ALength; ++i)
    if (!IsBlank(AText[i])) return i;
  return kNone;
}

enum class TTagScan { NoOpening, OpeningTooLate, NoClosing, Found };

// Looks for the next tag at or after AFrom in the text AText[0, ALength): its '<' before
// AOpenLimit and the first '>' after that before ACloseLimit (both limits at most ALength).
// ABegin receives the index of the '<' (unless there is none) and AEnd that of the '>' (when the
// answer is Found). The one rule of where a tag can open: a '<' among the last two characters of
// the text never opens a tag, whatever the limits.
inline TTagScan ScanTag(const char16_t* AText, std::size_t AFrom, std::size_t ALength,
                        std::size_t AOpenLimit, std::size_t ACloseLimit, std::size_t& ABegin,
                        std::size_t& AEnd) noexcept {
  const std::size_t begin = FindUnit(AText, AFrom, AOpenLimit, u'<');
  if (begin == kNone) return TTagScan::NoOpening;
  ABegin = begin;
  if (begin + 2 >= ALength) return TTagScan::OpeningTooLate;
  AEnd = FindUnit(AText, begin + 1, ACloseLimit, u'>');
  return AEnd == kNone ? TTagScan::NoClosing : TTagScan::Found;
}

// As above, anywhere in the text.
inline TTagScan ScanTag(const char16_t* AText, std::size_t AFrom, std::size_t ALength,
                        std::size_t& ABegin, std::size_t& AEnd) noexcept {
  return ScanTag(AText, AFrom, ALength, ALength, ALength, ABegin, AEnd);
}

// The end of the name that starts at AStart (the first unit after the blanks) in
// AText[0, ALength): the index of the first unit after AStart that ends a name. kNone when the
// name is lost: a name must leave two units before the end, so a one-character name that the
// final '>' follows at once is lost (as in "<b>"), and so is one that nothing ends.
inline std::size_t NameEnd(const char16_t* AText, std::size_t AStart,
                           std::size_t ALength) noexcept {
  if (AStart + 2 >= ALength) return kNone;
  for (std::size_t i = AStart + 1; i < ALength; ++i)
    if (IsNameEnd(AText[i])) return i;
  return kNone;
}

// Four spaces per level; none for a level of 0 or less.
inline std::size_t IndentWidth(std::int32_t ALevel) noexcept {
  return ALevel > 0 ? static_cast<std::size_t>(ALevel) * 4 : 0;
}

// The tag text from position ABegin to AEnd of ASource, both included; empty when unset or
// outside the source.
inline std::u16string_view CutTag(std::u16string_view ASource, std::int32_t ABegin,
                                  std::int32_t AEnd) noexcept {
  if (ABegin <= 0 || AEnd < ABegin) return {};
  const std::size_t from = static_cast<std::size_t>(ABegin) - 1;
  if (from >= ASource.size()) return {};
  return ASource.substr(from, static_cast<std::size_t>(AEnd) - ABegin + 1);
}

// The copy from AHeadEnd + 1 of ATailBegin - AHeadEnd - 1 code units, clamped to the source;
// empty for a count of zero or less.
inline std::u16string_view CutInner(std::u16string_view ASource, std::int32_t AHeadEnd,
                                    std::int32_t ATailBegin) noexcept {
  const std::int64_t count = std::int64_t{ATailBegin} - AHeadEnd - 1;
  if (count <= 0) return {};
  const std::int64_t start = std::max<std::int64_t>(std::int64_t{AHeadEnd} + 1, 1);
  if (start > static_cast<std::int64_t>(ASource.size())) return {};
  return ASource.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

}  // namespace uHtmlItem::internal

// ---------------------------------------------------------------------------------------------
// The document: what all items of one tree share

// A tag name, upper-cased, shared by all items of a tree that carry it.
struct THtmlItem::TTagName {
  // The upper-cased name. A long name is kept as its place in the source text instead
  // (Source, SourceLength) and folded into Text only when Name() is first asked for it.
  mutable std::u16string Text;
  const char16_t* Source = nullptr;
  std::size_t SourceLength = 0;
  TDocument* Doc = nullptr;
  std::uint64_t Hash = 0;
  // While parsing: the top-level index of the last open item of this name, or -1; and, for the
  // join of a parse on several threads, where the rehearsal numbered ProbeRound left its chain.
  mutable std::int32_t LastOpen = -1;
  mutable std::int32_t Probe = -1;
  mutable std::uint32_t ProbeRound = 0;
};

struct THtmlItem::TDocument {
  explicit TDocument(THtmlItem* ARoot) : Root(ARoot) {
    Names.emplace_back();
    Names.back().Doc = this;
  }
  TDocument(const TDocument&) = delete;
  TDocument& operator=(const TDocument&) = delete;

  THtmlItem* Root;
  // The whole source text, which the root holds for the tree.
  std::u16string FHtml;
  // Names[0] is the empty name. A deque keeps the names where they are as it grows.
  std::deque<TTagName> Names;
  // The names of a parse on several threads, whose table is cut into shards; each shard's
  // entry 0 is unused.
  std::vector<std::deque<TTagName>> ShardNames;
  // The stores of a parse on several threads, which hold the items that Store lines up, and the
  // slabs that their blocks and the room for the items' children lists are taken from.
  std::deque<TItemStore<THtmlItem>> PartStores;
  TSlabs Slabs;
  // The items the parser makes: they are made together and freed together (only the root can
  // be freed from outside). In the store's order they are every item but the root in the order
  // of the opening tags, which is the tree's pre-order, as long as HoldsWholeTree is set. On one
  // thread that is the order in which they were made; on several, the join lines them up so.
  TItemStore<THtmlItem> Store;
  // Whether the tree is made of the store's items alone; cleared once an item is linked by
  // other means.
  bool HoldsWholeTree = true;
};

// ---------------------------------------------------------------------------------------------
// The parser

// Builds a tree in one pass (THtmlParser.cpp); on several threads TJoin (THtmlJoin.cpp) drives it
// through the hooks below.
class THtmlItem::TParser {
 public:
  TParser(THtmlItem& ARoot, TDocument& ADoc)
      : FRoot(ARoot), FDoc(ADoc), FNames(ADoc.Names, NameTableSeed()) {
    FNewName.Doc = &ADoc;
  }

  // Room for the children lists that one thread makes, lent to them out of the document's slabs:
  // no allocation per list, and no allocator's header or rounding. A list too long for a slab
  // gets storage of its own.
  class TListRoom {
   public:
    void SetSlabs(TSlabs& ASlabs) noexcept { FSlabs = &ASlabs; }

    // Assigns the empty AList the ACount entries at AItems.
    void Assign(THtmlItemList& AList, THtmlItem* const* AItems, std::int32_t ACount) {
      if (ACount <= 0) return;
      const std::size_t bytes = THtmlItemList::LentBytes(ACount);
      if (bytes > TSlabs::SlabBytes) {
        AList.AssignExact(AItems, ACount);
        return;
      }
      const std::size_t words = (bytes + 7) / 8;
      if (words > FLeft) {
        FNext = static_cast<std::uint64_t*>(FSlabs->Take());
        FLeft = TSlabs::SlabBytes / 8;
      }
      AList.AssignLent(FNext, AItems, ACount);
      FNext += words;
      FLeft -= words;
    }

   private:
    TSlabs* FSlabs = nullptr;
    std::uint64_t* FNext = nullptr;
    std::size_t FLeft = 0;  // in words
  };

  // A tag as the scan finds it: the indices of its '<' and of the first '>' after it, the range
  // of its name (as NameRange reads it) and the name's hash in the name table.
  struct TTag {
    std::uint32_t Begin;
    std::uint32_t End;  // kOpenEnd: not found near the '<'; the join looks further
    std::uint32_t NameBegin;
    std::uint32_t NameEnd;
    std::uint64_t Hash;
  };
  static constexpr std::uint32_t kOpenEnd = std::numeric_limits<std::uint32_t>::max();

  // The name of the tag text AText[ABegin, AEnd], read from AFrom, as the range [ANameBegin,
  // ANameEnd); empty when it is lost. The same rules as GetTagName, run on the source itself.
  static void NameRange(const char16_t* AText, std::size_t AFrom, std::size_t AEnd,
                        std::size_t& ANameBegin, std::size_t& ANameEnd) noexcept {
    // The tag ends with '>', which is no blank, so the skip stops at AEnd at the latest.
    const std::size_t start = uHtmlItem::internal::SkipBlankUnits(AText, AFrom, AEnd + 1);
    const std::size_t stop = uHtmlItem::internal::NameEnd(AText, start, AEnd + 1);
    ANameBegin = start;
    ANameEnd = stop == uHtmlItem::internal::kNone ? start : stop;
  }

  // The tag from the '<' at ABegin to the '>' at AEnd, with the name's hash when AHash is set
  // (else 0, and the name table works it out if it needs it). Reads the name table's seed only,
  // so any thread may call it.
  TTag ReadTag(std::size_t ABegin, std::size_t AEnd, bool AHash) const noexcept {
    const char16_t* text = FDoc.FHtml.data();
    std::size_t nameBegin, nameEnd;
    NameRange(text, ABegin + (text[ABegin + 1] == u'/' ? 2 : 1), AEnd, nameBegin, nameEnd);
    return {static_cast<std::uint32_t>(ABegin), static_cast<std::uint32_t>(AEnd),
            static_cast<std::uint32_t>(nameBegin), static_cast<std::uint32_t>(nameEnd),
            AHash ? FNames.HashOf(text + nameBegin, nameEnd - nameBegin) : 0};
  }

  bool IsClosing(const TTag& ATag) const noexcept { return FDoc.FHtml[ATag.Begin + 1] == u'/'; }

  // Asks for the item at AItem to be brought into the cache: the join reads and writes items
  // that other threads made a while ago, one after another.
  static void Prefetch(const THtmlItem* AItem) noexcept {
#if defined(__GNUC__)
    __builtin_prefetch(AItem, 1);
    __builtin_prefetch(reinterpret_cast<const char*>(AItem) + sizeof(THtmlItem) - 1, 1);
#else
    (void)AItem;
#endif
  }

  // A new item in AStore for the opening tag ATag, with no parent yet.
  static THtmlItem* NewItem(TItemStore<THtmlItem>& AStore, const TTagName* AName,
                            const TTag& ATag) {
    THtmlItem* item = new (AStore.Allocate()) THtmlItem();
    item->FInStore = true;
    item->FTagName = AName;
    item->TagHeadBegin = static_cast<std::int32_t>(ATag.Begin + 1);
    item->TagHeadEnd = static_cast<std::int32_t>(ATag.End + 1);
    return item;
  }

  static void SetTail(THtmlItem& AItem, const TTag& ATag) noexcept {
    AItem.TagTailBegin = static_cast<std::int32_t>(ATag.Begin + 1);
    AItem.TagTailEnd = static_cast<std::int32_t>(ATag.End + 1);
  }

  // The algorithm itself (THtmlParser.cpp).
  void Run();
  void Add(const TTag& ATag);
  void Open(const TTag& ATag);
  void Close(const TTag& ATag);
  void CloseAt(const TTagName& AName, const TTag& ATag);
  const TTagName* Intern(const TTag& ATag, bool AAdd);

  // ---- The join's hooks: what TJoin sets while it drives the parser; the parse on one thread
  // leaves them as they are here.

  // Where Intern looks names up instead of in FNames.
  class TNameHook {
   public:
    virtual const TTagName* Find(const TTag& ATag, bool AAdd) = 0;

   protected:
    ~TNameHook() = default;
  };

  THtmlItem& FRoot;
  TDocument& FDoc;
  TNameTable<TTagName> FNames;
  TTagName FNewName;  // what a name the table adds starts as
  std::vector<std::int32_t> FPrevOpen;
  TItemStore<THtmlItem>* FStore = &FDoc.Store;  // where Open makes its items
  TNameHook* FNameHook = nullptr;
  TListRoom* FListRoom = nullptr;  // where CloseAt makes children lists; null: the allocator
  std::size_t FMoved = 0;          // the items CloseAt has moved or taken in, for the join's count
};

// ---------------------------------------------------------------------------------------------
// The renderings

namespace uHtmlItem::internal {

constexpr std::u16string_view kCrLf = u"\r\n";

class TCountingOutput {
 public:
  void Put(std::u16string_view APiece) noexcept { FSize += APiece.size(); }
  void Spaces(std::size_t ACount) noexcept { FSize += ACount; }
  void Indent(std::int32_t ALevel) noexcept { Spaces(IndentWidth(ALevel)); }
  std::size_t Size() const noexcept { return FSize; }

 private:
  std::size_t FSize = 0;
};

// Writes into storage that the counting walk has sized exactly.
class TFillingOutput {
 public:
  explicit TFillingOutput(char16_t* ATarget) noexcept : FNext(ATarget) {}
  void Put(std::u16string_view APiece) noexcept {
    if (APiece.empty()) return;  // an empty view may hold a null pointer, which memcpy rejects
    std::memcpy(FNext, APiece.data(), APiece.size() * sizeof(char16_t));
    FNext += APiece.size();
  }
  void Spaces(std::size_t ACount) noexcept {
    std::fill_n(FNext, ACount, u' ');
    FNext += ACount;
  }
  void Indent(std::int32_t ALevel) noexcept { Spaces(IndentWidth(ALevel)); }

 private:
  char16_t* FNext;
};

class TSinkOutput {
 public:
  explicit TSinkOutput(TTextSink& ASink) : FSink(ASink) { FBuffer.reserve(kChunk); }
  void Put(std::u16string_view APiece) {
    if (FBuffer.size() + APiece.size() > kChunk) {
      Flush();
      if (APiece.size() >= kChunk) {
        FSink.Write(APiece);
        return;
      }
    }
    FBuffer.append(APiece);
  }
  void Spaces(std::size_t ACount) {
    while (ACount > 0) {
      if (FBuffer.size() == kChunk) Flush();
      const std::size_t n = std::min(ACount, kChunk - FBuffer.size());
      FBuffer.append(n, u' ');
      ACount -= n;
    }
  }
  void Indent(std::int32_t ALevel) { Spaces(IndentWidth(ALevel)); }
  void Flush() {
    if (FBuffer.empty()) return;
    FSink.Write(FBuffer);
    FBuffer.clear();
  }

 private:
  static constexpr std::size_t kChunk = 32768;
  TTextSink& FSink;
  std::u16string FBuffer;
};

}  // namespace uHtmlItem::internal

struct THtmlItem::TRenderWalk {
  struct TFrame {
    THtmlItem* Item;
    std::int32_t Next;
    bool Any;  // whether a child has written its outline yet
  };

  // The tag texts and inner texts of the items, cut out of the source that the whole tree
  // shares; read once per walk instead of once per item.
  class TSource {
   public:
    explicit TSource(const THtmlItem& AItem) noexcept : FText(AItem.GetSourceHtml()) {}
    std::u16string_view Head(const THtmlItem& AItem) const noexcept {
      return uHtmlItem::internal::CutTag(FText, AItem.TagHeadBegin, AItem.TagHeadEnd);
    }
    std::u16string_view Tail(const THtmlItem& AItem) const noexcept {
      return uHtmlItem::internal::CutTag(FText, AItem.TagTailBegin, AItem.TagTailEnd);
    }
    std::u16string_view Inner(const THtmlItem& AItem) const noexcept {
      return AItem.FParent
                 ? uHtmlItem::internal::CutInner(FText, AItem.TagHeadEnd, AItem.TagTailBegin)
                 : std::u16string_view();
    }

   private:
    std::u16string_view FText;
  };

  // The walks of GetHtmlText and of GetFormatedHtmlText (THtmlRender.cpp).
  template <class TOutput>
  static void Text(THtmlItem* AItem, TOutput& AOut);
  template <class TOutput>
  static void Outline(THtmlItem* AItem, TOutput& AOut);

  // The contribution of a leaf to GetHtmlText, after CR LF when AAny (some text came before it);
  // sets AAny when there is one.
  template <class TOutput>
  static void LeafText(const TSource& ASource, const THtmlItem& ALeaf, bool& AAny, TOutput& AOut) {
    if (ASource.Tail(ALeaf).empty()) return;
    const std::u16string_view inner = ASource.Inner(ALeaf);
    if (inner.empty()) return;
    if (AAny) AOut.Put(uHtmlItem::internal::kCrLf);
    AAny = true;
    AOut.Put(inner);
  }

  // The line of a leaf, and the head line of an inner item, at level ALevel.
  template <class TOutput>
  static void Leaf(const TSource& ASource, const THtmlItem& AItem, std::int32_t ALevel,
                   TOutput& AOut) {
    AOut.Indent(ALevel);
    AOut.Put(ASource.Head(AItem));
    const std::u16string_view tail = ASource.Tail(AItem);
    if (!tail.empty()) {
      AOut.Put(ASource.Inner(AItem));
      AOut.Put(tail);
    }
  }

  template <class TOutput>
  static void Head(const TSource& ASource, const THtmlItem& AItem, std::int32_t ALevel,
                   TOutput& AOut) {
    AOut.Indent(ALevel);
    AOut.Put(ASource.Head(AItem));
    AOut.Put(uHtmlItem::internal::kCrLf);
  }
};
