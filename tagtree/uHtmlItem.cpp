#include "uHtmlItem.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Exception.h"
#include "TItemStore.h"
#include "TNameTable.h"
#include "TParallel.h"
#include "TScopeGuard.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------------------------
// Scanning

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The index of the first AUnit in AText[AFrom, ALength), or kNone.
std::size_t FindUnit(const char16_t* AText, std::size_t AFrom, std::size_t ALength,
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

// A bit per code unit below 64 for each of the header's tables; every entry lies below 64.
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

bool IsBlank(char16_t AUnit) noexcept {
  return AUnit < 64 && ((kBlankMask >> AUnit) & 1) != 0;
}

bool IsNameEnd(char16_t AUnit) noexcept {
  return AUnit < 64 && ((kNameEndMask >> AUnit) & 1) != 0;
}

// The scanning rules on 0-based indices, as the parser runs them; the 1-based routines of the
// header are thin forms of these.

// The index of the first unit at or after AFrom in AText[0, ALength) that is not a blank, or
// kNone.
std::size_t SkipBlankUnits(const char16_t* AText, std::size_t AFrom, std::size_t ALength) noexcept {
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
TTagScan ScanTag(const char16_t* AText, std::size_t AFrom, std::size_t ALength,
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
TTagScan ScanTag(const char16_t* AText, std::size_t AFrom, std::size_t ALength, std::size_t& ABegin,
                 std::size_t& AEnd) noexcept {
  return ScanTag(AText, AFrom, ALength, ALength, ALength, ABegin, AEnd);
}

// The end of the name that starts at AStart (the first unit after the blanks) in
// AText[0, ALength): the index of the first unit after AStart that ends a name. kNone when the
// name is lost: a name must leave two units before the end, so a one-character name that the
// final '>' follows at once is lost (as in "<b>"), and so is one that nothing ends.
std::size_t NameEnd(const char16_t* AText, std::size_t AStart, std::size_t ALength) noexcept {
  if (AStart + 2 >= ALength) return kNone;
  for (std::size_t i = AStart + 1; i < ALength; ++i)
    if (IsNameEnd(AText[i])) return i;
  return kNone;
}

// Four spaces per level; none for a level of 0 or less.
std::size_t IndentWidth(std::int32_t ALevel) noexcept {
  return ALevel > 0 ? static_cast<std::size_t>(ALevel) * 4 : 0;
}

// The 1-based position of the 0-based index AIndex; 0 for kNone and for indices that 32-bit
// positions cannot address.
std::int32_t Position(std::size_t AIndex) noexcept {
  if (AIndex == kNone ||
      AIndex >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return 0;
  return static_cast<std::int32_t>(AIndex + 1);
}

// The 0-based index where a scan from the 1-based AFrom starts; positions below 1 start at 1.
std::size_t IndexFrom(std::int32_t AFrom) noexcept {
  return static_cast<std::size_t>(std::max<std::int32_t>(AFrom, 1)) - 1;
}

}  // namespace

namespace uHtmlItem {

std::int32_t SkipBlanks(std::u16string_view AText, std::int32_t AFrom) {
  const std::size_t found = SkipBlankUnits(AText.data(), IndexFrom(AFrom), AText.size());
  return found == kNone ? AFrom : Position(found);
}

std::int32_t PosOfChar(std::u16string_view AText, std::int32_t AFrom, char16_t AChar) {
  const std::size_t from = IndexFrom(AFrom);
  if (from >= AText.size()) return 0;
  return Position(FindUnit(AText.data(), from, AText.size(), AChar));
}

bool FindNextTag(std::u16string_view AText, std::int32_t AFrom, std::int32_t& ABegin,
                 std::int32_t& AEnd) {
  std::size_t begin = kNone, end = kNone;
  const TTagScan scan = ScanTag(AText.data(), IndexFrom(AFrom), AText.size(), begin, end);
  ABegin = Position(begin);
  if (scan == TTagScan::NoOpening || scan == TTagScan::OpeningTooLate) return false;
  AEnd = Position(end);
  return scan == TTagScan::Found;
}

std::u16string GetTagName(std::u16string_view AText, std::int32_t AFrom) {
  const std::int32_t start = SkipBlanks(AText, AFrom);
  if (start < 1) return {};
  const std::size_t from = static_cast<std::size_t>(start) - 1;
  const std::size_t end = NameEnd(AText.data(), from, AText.size());
  if (end == kNone) return {};
  return std::u16string(AText.substr(from, end - from));
}

}  // namespace uHtmlItem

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

namespace {

std::atomic<THtmlItem::TDestroyHook> GDestroyHook{nullptr};

// The tag text from position ABegin to AEnd of ASource, both included; empty when unset or
// outside the source.
std::u16string_view CutTag(std::u16string_view ASource, std::int32_t ABegin,
                           std::int32_t AEnd) noexcept {
  if (ABegin <= 0 || AEnd < ABegin) return {};
  const std::size_t from = static_cast<std::size_t>(ABegin) - 1;
  if (from >= ASource.size()) return {};
  return ASource.substr(from, static_cast<std::size_t>(AEnd) - ABegin + 1);
}

// The copy from AHeadEnd + 1 of ATailBegin - AHeadEnd - 1 code units, clamped to the source;
// empty for a count of zero or less.
std::u16string_view CutInner(std::u16string_view ASource, std::int32_t AHeadEnd,
                             std::int32_t ATailBegin) noexcept {
  const std::int64_t count = std::int64_t{ATailBegin} - AHeadEnd - 1;
  if (count <= 0) return {};
  const std::int64_t start = std::max<std::int64_t>(std::int64_t{AHeadEnd} + 1, 1);
  if (start > static_cast<std::int64_t>(ASource.size())) return {};
  return ASource.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

const std::u16string& EmptyText() noexcept {
  static const std::u16string empty;
  return empty;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// THtmlItemList

THtmlItemList::~THtmlItemList() {
  FreeAllItems();
  // The entries refer to freed items now; drop them before the base destructor walks the list.
  Clear();
}

void THtmlItemList::FreeItem(THtmlItem* AItem) {
  TSimpleList<THtmlItem>::FreeItem(AItem);
  THtmlItem::Free(AItem);
}

std::int32_t THtmlItemList::IndexOfOpenTag(const std::u16string& ATagName) const {
  for (std::int32_t i = Count() - 1; i >= 0; --i) {
    const THtmlItem* item = Items(i);
    if (item && item->TagTail().empty() && item->Name() == ATagName) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// THtmlItem: construction, destruction, links

THtmlItem::~THtmlItem() {
  if (FChildren.Count() > 0) FreeSubtree();
  if (TDestroyHook hook = GDestroyHook.load(std::memory_order_relaxed)) hook(*this);
  TDocument* doc = Document();
  if (doc && doc->Root == this) delete doc;
}

void THtmlItem::Free(THtmlItem* AItem) noexcept {
  if (!AItem) return;
  if (AItem->FInStore) {
    AItem->~THtmlItem();  // its memory goes with the tree's item store
  } else {
    delete AItem;
  }
}

void THtmlItem::SetDestroyHook(TDestroyHook AHook) noexcept {
  GDestroyHook.store(AHook, std::memory_order_relaxed);
}

// Frees every descendant, depth first and in list order, without recursion. The walk keeps its
// place in each list in that list's cursor and climbs back through the parent links, which it
// sets itself on the way down, so it needs no memory of its own and cannot fail.
void THtmlItem::FreeSubtree() noexcept {
  THtmlItem* node = this;
  node->FChildren.CurIndexPos(0);
  for (;;) {
    THtmlItemList& list = node->FChildren;
    const std::int32_t next = list.CurIndexPos();
    if (next < list.Count()) {
      THtmlItem* child = list.Data()[next];
      list.CurIndexPos(next + 1);
      if (!child) continue;
      if (child->FChildren.Count() == 0) {
        Free(child);
        continue;
      }
      child->FParent = node;
      child->FChildren.CurIndexPos(0);
      node = child;
      continue;
    }
    list.Clear();
    list.CurIndexPos(-1);
    if (node == this) return;
    THtmlItem* up = node->FParent;
    Free(node);  // childless now, so its own destructor does not walk
    node = up;
  }
}

THtmlItem::TDocument* THtmlItem::Document() const noexcept {
  return FTagName ? FTagName->Doc : nullptr;
}

THtmlItem::TDocument& THtmlItem::EnsureDocument() {
  if (TDocument* doc = Document()) return *doc;
  auto doc = std::make_unique<TDocument>(this);
  FTagName = &doc->Names.front();
  return *doc.release();
}

THtmlItem* THtmlItem::AddChild() {
  // A child reaches the source through the document, so an unlinked root gets one first.
  TDocument* doc = FParent ? Document() : &EnsureDocument();
  if (doc) doc->HoldsWholeTree = false;
  auto child = std::make_unique<THtmlItem>();
  child->FParent = this;
  if (doc) child->FTagName = &doc->Names.front();
  FChildren.Add(child.get());
  return child.release();
}

const std::u16string& THtmlItem::GetSourceHtml() const noexcept {
  const TDocument* doc = Document();
  return doc ? doc->FHtml : EmptyText();
}

void THtmlItem::SetSourceHtml(std::u16string AText) {
  if (FParent) return;
  EnsureDocument().FHtml = std::move(AText);
}

const std::u16string& THtmlItem::Name() const {
  if (!FTagName) return EmptyText();
  const TTagName& name = *FTagName;
  if (name.Source == nullptr) return name.Text;
  // Folded once, on the first call; the lock keeps two threads that ask at once from folding
  // it twice. Building and rendering a tree never ask.
  static std::mutex folding;
  const std::lock_guard guard(folding);
  if (name.Text.size() != name.SourceLength) {
    name.Text = TNameTable<TTagName>::Fold(name.Source, name.SourceLength);
  }
  return name.Text;
}

const std::u16string& THtmlItem::Html() const noexcept {
  return FParent ? EmptyText() : GetSourceHtml();
}

std::u16string_view THtmlItem::Taghead() const noexcept {
  return CutTag(GetSourceHtml(), TagHeadBegin, TagHeadEnd);
}

std::u16string_view THtmlItem::TagTail() const noexcept {
  return CutTag(GetSourceHtml(), TagTailBegin, TagTailEnd);
}

std::u16string_view THtmlItem::InnerView() const noexcept {
  return FParent ? CutInner(GetSourceHtml(), TagHeadEnd, TagTailBegin) : std::u16string_view();
}

std::u16string THtmlItem::GetInnerText() const {
  return std::u16string(InnerView());
}

std::u16string THtmlItem::GetIndent(std::int32_t ALevel) {
  return std::u16string(IndentWidth(ALevel), u' ');
}

// ---------------------------------------------------------------------------------------------
// The parser

namespace {

// Makes room in AVector for AMore entries beyond its size, so that adding them cannot fail. It
// grows geometrically: a reserve of the exact size would copy the whole vector every time.
template <class T>
void ReserveMore(std::vector<T>& AVector, std::size_t AMore) {
  const std::size_t needed = AVector.size() + AMore;
  if (needed > AVector.capacity()) AVector.reserve(std::max(needed, AVector.capacity() * 2));
}

}  // namespace

// Builds a tree in one pass. Instead of searching the top level backwards for every closing
// tag, it keeps, for every name, the top-level index of the last open item of that name
// (TTagName::LastOpen), and for every top-level entry the index of the open item of the same
// name before it (FPrevOpen). A closing tag then finds its item at once, and the items after it
// move under it in one copy. Every item enters and leaves the top level once, so the whole
// parse is linear in the length of the text. On several threads the text is cut into pieces
// that are built apart and then joined in order (TJoin, which drives this parser through the
// hooks below); the tree is the same.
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

  // Builds the tree of the whole text.
  void Run() {
    const char16_t* text = FDoc.FHtml.data();
    const std::size_t length = FDoc.FHtml.size();
    std::size_t scan = 0;  // 0-based; the scan position of the algorithm is scan + 1
    while (scan + 1 < length) {
      std::size_t begin = 0, end = 0;
      if (ScanTag(text, scan, length, begin, end) != TTagScan::Found) break;
      scan = end + 1;
      Add(ReadTag(begin, end, false));
    }
  }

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
    const std::size_t start = SkipBlankUnits(AText, AFrom, AEnd + 1);
    const std::size_t stop = NameEnd(AText, start, AEnd + 1);
    ANameBegin = start;
    ANameEnd = stop == kNone ? start : stop;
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

  void Add(const TTag& ATag) {
    if (!IsClosing(ATag)) {
      Open(ATag);
    } else {
      Close(ATag);
    }
  }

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

  void Open(const TTag& ATag) {
    const TTagName* name = Intern(ATag, true);

    // Room first, so that nothing can fail between making the item and handing it to the root,
    // which frees what it holds should the parse end with an error.
    FPrevOpen.push_back(name->LastOpen);
    FRoot.FChildren.Reserve(FRoot.FChildren.Count() + std::int64_t{1});
    THtmlItem* item = NewItem(*FStore, name, ATag);
    item->FParent = &FRoot;
    name->LastOpen = FRoot.FChildren.Add(item);
  }

  void Close(const TTag& ATag) {
    const TTagName* name = Intern(ATag, false);
    if (!name || name->LastOpen < 0) return;  // no open item of that name: the tag is dropped
    CloseAt(*name, ATag);
  }

  // Closes the last open top-level item of AName (there must be one) with ATag: the top-level
  // items after it become its children, in their order.
  void CloseAt(const TTagName& AName, const TTag& ATag) {
    THtmlItemList& top = FRoot.FChildren;
    const std::int32_t index = AName.LastOpen;
    const std::int32_t count = top.Count();
    // The chain of a name leads to open top-level items only, each with its entry in FPrevOpen.
    assert(index >= 0 && index < count);
    assert(FPrevOpen.size() == static_cast<std::size_t>(count));
    THtmlItem* matched = top.Data()[index];
    assert(matched->TagTailBegin == 0 && matched->FChildren.Count() == 0);
    THtmlItem* const* moved = top.Data() + index + 1;
    const std::int32_t movedCount = count - 1 - index;
    FMoved += static_cast<std::size_t>(movedCount);

    // The matched item is open, so it has no children yet: its list becomes exactly the run
    // of items after it, in their order.
    if (FListRoom) {
      FListRoom->Assign(matched->FChildren, moved, movedCount);
    } else {
      matched->FChildren.AssignExact(moved, movedCount);
    }
    for (std::int32_t k = count - 1; k > index; --k) {
      if (k - 16 > index) Prefetch(top.Data()[k - 16]);
      THtmlItem* item = top.Data()[k];
      item->FParent = matched;
      if (item->TagTailBegin == 0) item->FTagName->LastOpen = FPrevOpen[k];
    }
    AName.LastOpen = FPrevOpen[index];
    SetTail(*matched, ATag);
    top.Truncate(index + 1);
    FPrevOpen.resize(static_cast<std::size_t>(index) + 1);
  }

  // The shared name for the upper-cased form of ATag's name, added when AAdd is set; null when
  // it is not there and AAdd is not set.
  const TTagName* Intern(const TTag& ATag, bool AAdd) {
    if (FNameHook) return FNameHook->Find(ATag, AAdd);
    return FNames.Find(FDoc.FHtml.data() + ATag.NameBegin, ATag.NameEnd - ATag.NameBegin, AAdd,
                       FNewName);
  }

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
// The builders keep at most a few pieces per thread ahead of the join (OrderedPipeline's
// window), so that the pieces waiting hold little memory, and what the join drops when it ends
// early is little beside the text. The first few pieces are built and joined before any other
// thread starts, so a text that spends the budget at once starts none.
namespace {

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
  static constexpr std::size_t kWindowPerThread = 4;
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
    // A few pieces per thread keep every builder busy; more would only be built in vain when
    // the join ends early (see JoinBudget).
    const std::size_t window =
        std::max<std::size_t>(std::min({kWindow, pieces, kWindowPerThread * threads}), 1);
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

// ---------------------------------------------------------------------------------------------
// The renderings
//
// Both walk the tree with an explicit stack and write their pieces straight into one output.
// A string result is walked twice, first only counting, so that it is allocated once at its
// final size: growing it would copy it and touch fresh memory several times over, which costs
// more than the counting walk. A streamed result is walked once. Joining each child's text into
// its parent's, as a recursive rendering would, copies the deep parts of the text once per level.

namespace {

constexpr std::u16string_view kCrLf = u"\r\n";

class TCountingOutput {
 public:
  void Put(std::u16string_view APiece) noexcept { FSize += APiece.size(); }
  void Spaces(std::size_t ACount) noexcept { FSize += ACount; }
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

}  // namespace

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
      return CutTag(FText, AItem.TagHeadBegin, AItem.TagHeadEnd);
    }
    std::u16string_view Tail(const THtmlItem& AItem) const noexcept {
      return CutTag(FText, AItem.TagTailBegin, AItem.TagTailEnd);
    }
    std::u16string_view Inner(const THtmlItem& AItem) const noexcept {
      return AItem.FParent ? CutInner(FText, AItem.TagHeadEnd, AItem.TagTailBegin)
                           : std::u16string_view();
    }

   private:
    std::u16string_view FText;
  };

  // GetHtmlText's result is the flat join: every closed item without children contributes its
  // inner text, the empty ones are left out, and CR LF stands between two contributions.
  template <class TOutput>
  static void Text(THtmlItem* AItem, TOutput& AOut) {
    const TSource source(*AItem);
    bool any = false;
    auto emit = [&](const THtmlItem& ALeaf) { LeafText(source, ALeaf, any, AOut); };
    if (AItem->FChildren.Count() == 0) {
      emit(*AItem);
      return;
    }
    // The root of a parsed tree: its items in pre-order are its store in order, which reads
    // memory front to back instead of hopping between child lists.
    if (const THtmlItem::TDocument* doc = AItem->Document();
        doc && doc->Root == AItem && doc->HoldsWholeTree) {
      doc->Store.ForEach([&](const THtmlItem& AStored) {
        if (AStored.FChildren.Count() == 0) emit(AStored);
      });
      return;
    }
    std::vector<TFrame> stack;
    stack.push_back({AItem, 0, false});
    while (!stack.empty()) {
      TFrame& frame = stack.back();
      const THtmlItemList& list = frame.Item->FChildren;
      if (frame.Next >= list.Count()) {
        stack.pop_back();
        continue;
      }
      THtmlItem* child = list.Data()[frame.Next++];
      if (!child) continue;
      if (child->FChildren.Count() == 0) {
        emit(*child);
      } else {
        stack.push_back({child, 0, false});
      }
    }
  }

  // One line per leaf, and "indent head", the children's outlines, "indent tail" around the
  // children of an inner item, each part joined to the next by CR LF.
  template <class TOutput>
  static void Outline(THtmlItem* AItem, TOutput& AOut) {
    const TSource source(*AItem);
    if (AItem->FChildren.Count() == 0) {
      Leaf(source, *AItem, AOut);
      return;
    }
    std::vector<TFrame> stack;
    Head(source, *AItem, AOut);
    stack.push_back({AItem, 0, false});
    while (!stack.empty()) {
      TFrame& frame = stack.back();
      THtmlItem* parent = frame.Item;
      const THtmlItemList& list = parent->FChildren;
      if (frame.Next >= list.Count()) {
        AOut.Put(kCrLf);
        AOut.Spaces(IndentWidth(parent->FLevel));
        AOut.Put(source.Tail(*parent));
        stack.pop_back();
        continue;
      }
      THtmlItem* child = list.Data()[frame.Next++];
      if (!child) continue;
      child->FLevel = parent->FLevel + 1;
      if (child->FChildren.Count() == 0) {
        // A leaf's outline is empty only without indentation and without tag texts.
        if (IndentWidth(child->FLevel) == 0 && source.Head(*child).empty() &&
            source.Tail(*child).empty())
          continue;
        if (frame.Any) AOut.Put(kCrLf);
        frame.Any = true;
        Leaf(source, *child, AOut);
      } else {
        if (frame.Any) AOut.Put(kCrLf);
        frame.Any = true;
        Head(source, *child, AOut);
        stack.push_back({child, 0, false});  // invalidates frame
      }
    }
  }

  // The contribution of a leaf to GetHtmlText, after CR LF when AAny (some text came before it);
  // sets AAny when there is one.
  template <class TOutput>
  static void LeafText(const TSource& ASource, const THtmlItem& ALeaf, bool& AAny, TOutput& AOut) {
    if (ASource.Tail(ALeaf).empty()) return;
    const std::u16string_view inner = ASource.Inner(ALeaf);
    if (inner.empty()) return;
    if (AAny) AOut.Put(kCrLf);
    AAny = true;
    AOut.Put(inner);
  }

  template <class TOutput>
  static void Leaf(const TSource& ASource, const THtmlItem& AItem, TOutput& AOut) {
    AOut.Spaces(IndentWidth(AItem.FLevel));
    AOut.Put(ASource.Head(AItem));
    const std::u16string_view tail = ASource.Tail(AItem);
    if (!tail.empty()) {
      AOut.Put(ASource.Inner(AItem));
      AOut.Put(tail);
    }
  }

  template <class TOutput>
  static void Head(const TSource& ASource, const THtmlItem& AItem, TOutput& AOut) {
    AOut.Spaces(IndentWidth(AItem.FLevel));
    AOut.Put(ASource.Head(AItem));
    AOut.Put(kCrLf);
  }
};

std::u16string THtmlItem::GetHtmlText() {
  TCountingOutput counter;
  TRenderWalk::Text(this, counter);
  std::u16string result(counter.Size(), u'\0');
  TFillingOutput out(result.data());
  TRenderWalk::Text(this, out);
  return result;
}

std::u16string THtmlItem::GetFormatedHtmlText() {
  TCountingOutput counter;
  TRenderWalk::Outline(this, counter);
  std::u16string result(counter.Size(), u'\0');
  TFillingOutput out(result.data());
  TRenderWalk::Outline(this, out);
  return result;
}

void THtmlItem::WriteHtmlText(TTextSink& ASink) {
  TSinkOutput out(ASink);
  TRenderWalk::Text(this, out);
  out.Flush();
}

void THtmlItem::WriteFormatedHtmlText(TTextSink& ASink) {
  TSinkOutput out(ASink);
  TRenderWalk::Outline(this, out);
  out.Flush();
}

// ---------------------------------------------------------------------------------------------
// The renderings on several threads
//
// The root of a parsed tree holds its items in its store in pre-order, so its renderings can be
// cut into runs of consecutive items and each run rendered on its own, once the state it starts
// in is known: for the outline the level of the item before the run (each run first works out,
// in a cheap pass of its own, how far its last item lies above or below that one, and a sum over
// the runs gives every run its start), for the text whether any text came before the run.
//
// What an item writes into the outline follows from its neighbour in pre-order: the closing
// lines of the items it leaves (the parent chain from the previous item up to its own parent),
// CR LF unless it is its parent's first child, then its own line or head line. No store item is
// ever passed over, since every one has a head. A run's text therefore ends with '>' or with an
// LF and the next starts with CR, a blank or '<', so that runs encoded apart join exactly; the
// text's runs start with the CR LF that separates them from earlier text.

class THtmlItem::TPartedRender {
 public:
  TPartedRender(THtmlItem& ARoot, bool AOutline, std::size_t AThreads, std::size_t ARunItems)
      : FRoot(ARoot),
        FStore(ARoot.Document()->Store),
        FSource(ARoot),
        FOutline(AOutline),
        FThreads(AThreads),
        FCount(FStore.Count()),
        FRunItems(std::max<std::size_t>(ARunItems, 1)),
        FRuns((FCount + FRunItems - 1) / FRunItems) {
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

  std::u16string Result() {
    std::vector<std::size_t> offsets(FRuns + 1, 0);
    ParallelFor(FThreads, FRuns, [&](std::size_t k) {
      TCountingOutput counter;
      Run(k, counter);
      offsets[k + 1] = counter.Size();
    });
    for (std::size_t k = 0; k < FRuns; ++k)
      offsets[k + 1] += offsets[k];
    std::u16string result(offsets[FRuns], u'\0');
    ParallelFor(FThreads, FRuns, [&](std::size_t k) {
      TFillingOutput out(result.data() + offsets[k]);
      Run(k, out);
    });
    return result;
  }

  // Renders the runs on FThreads threads of their own into a ring of one slot per thread, so that
  // the parts held at a time stay few, while the caller's thread commits them in order: a run
  // waits for its slot until the run before it in that slot has been committed.
  void Write(TPartedSink& ASink) {
    const std::size_t slots = std::min(FRuns, FThreads);
    ASink.Begin(slots);
    std::mutex lock;
    // One to wake the caller's thread when a run is ready, and one per slot to wake the thread
    // that waits for that slot, so that no thread is woken for nothing.
    std::condition_variable rendered;
    std::vector<std::condition_variable> freed(slots);
    std::vector<char> ready(slots, 0);
    std::size_t committed = 0;
    bool failed = false;
    const auto fail = [&] {
      {
        const std::lock_guard<std::mutex> guard(lock);
        failed = true;
      }
      rendered.notify_one();
      for (std::condition_variable& slot : freed)
        slot.notify_all();
    };
    const auto render = [&](std::size_t ARun) {
      const std::size_t slot = ARun % slots;
      {
        std::unique_lock<std::mutex> guard(lock);
        freed[slot].wait(guard, [&] { return failed || ARun < committed + slots; });
        if (failed) return;
      }
      try {
        TSinkOutput out(ASink.Part(slot));
        Run(ARun, out);
        out.Flush();
        ASink.EndPart(slot);
      } catch (...) {
        // At once, not when the other runs have ended: they wait for slots that only the
        // committing of this run would free, and the caller's thread waits for this run.
        fail();
        throw;
      }
      {
        const std::lock_guard<std::mutex> guard(lock);
        ready[slot] = 1;
      }
      rendered.notify_one();
    };
    std::exception_ptr renderFailure;
    std::thread renderers;
    try {
      renderers = std::thread([&] {
        try {
          ParallelFor(FThreads, FRuns, render);
        } catch (...) {
          renderFailure = std::current_exception();
          fail();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: each run is rendered and committed in turn on this one.
      for (std::size_t run = 0; run < FRuns; ++run) {
        render(run);
        ASink.Commit(run % slots);
        ready[run % slots] = 0;
        committed = run + 1;
      }
      return;
    }
    try {
      for (std::size_t run = 0; run < FRuns; ++run) {
        const std::size_t slot = run % slots;
        {
          std::unique_lock<std::mutex> guard(lock);
          rendered.wait(guard, [&] { return failed || ready[slot] != 0; });
          if (failed) break;
        }
        ASink.Commit(slot);
        {
          const std::lock_guard<std::mutex> guard(lock);
          ready[slot] = 0;
          committed = run + 1;
        }
        freed[slot].notify_all();
      }
    } catch (...) {
      fail();
      renderers.join();
      throw;
    }
    renderers.join();
    if (renderFailure) std::rethrow_exception(renderFailure);
  }

 private:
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

  std::size_t First(std::size_t ARun) const noexcept { return ARun * FRunItems; }
  std::size_t Last(std::size_t ARun) const noexcept {
    return std::min(First(ARun) + FRunItems, FCount);
  }
  const THtmlItem* Before(std::size_t ARun) const noexcept {
    return ARun == 0 ? &FRoot : &FStore.At(First(ARun) - 1);
  }

  void PlaceLevels() {
    std::vector<std::int32_t> change(FRuns);
    ParallelFor(FThreads, FRuns, [&](std::size_t k) {
      const THtmlItem* prev = Before(k);
      std::int32_t level = 0;
      FStore.ForEachIn(First(k), Last(k), [&](const THtmlItem& AItem) {
        level = Climb(prev, level, AItem.FParent, [](const THtmlItem&, std::int32_t) {});
        prev = &AItem;
      });
      change[k] = level;
    });
    FLevelBefore.resize(FRuns);
    std::int32_t level = FRoot.FLevel;
    for (std::size_t k = 0; k < FRuns; ++k) {
      FLevelBefore[k] = level;
      level += change[k];
    }
  }

  void PlaceTexts() {
    std::vector<char> hasText(FRuns);
    ParallelFor(FThreads, FRuns, [&](std::size_t k) {
      bool any = false;
      TCountingOutput none;
      FStore.ForEachIn(First(k), Last(k), [&](const THtmlItem& AItem) {
        if (!any && AItem.FChildren.Count() == 0) TRenderWalk::LeafText(FSource, AItem, any, none);
      });
      hasText[k] = any;
    });
    FTextBefore.resize(FRuns);
    bool any = false;
    for (std::size_t k = 0; k < FRuns; ++k) {
      FTextBefore[k] = any;
      any = any || hasText[k];
    }
  }

  template <class TOutput>
  void Run(std::size_t ARun, TOutput& AOut) const {
    if (FOutline) {
      OutlineRun(ARun, AOut);
    } else {
      bool any = FTextBefore[ARun];
      FStore.ForEachIn(First(ARun), Last(ARun), [&](const THtmlItem& AItem) {
        if (AItem.FChildren.Count() == 0) TRenderWalk::LeafText(FSource, AItem, any, AOut);
      });
    }
  }

  template <class TOutput>
  void OutlineRun(std::size_t ARun, TOutput& AOut) const {
    const auto close = [&](const THtmlItem& AItem, std::int32_t ALevel) {
      AOut.Put(kCrLf);
      AOut.Spaces(IndentWidth(ALevel));
      AOut.Put(FSource.Tail(AItem));
    };
    const THtmlItem* prev = Before(ARun);
    std::int32_t level = FLevelBefore[ARun];
    if (ARun == 0) TRenderWalk::Head(FSource, FRoot, AOut);
    FStore.ForEachIn(First(ARun), Last(ARun), [&](THtmlItem& AItem) {
      level = Climb(prev, level, AItem.FParent, close);
      if (AItem.FParent != prev) AOut.Put(kCrLf);
      AItem.FLevel = level;
      if (AItem.FChildren.Count() == 0) {
        TRenderWalk::Leaf(FSource, AItem, AOut);
      } else {
        TRenderWalk::Head(FSource, AItem, AOut);
      }
      prev = &AItem;
    });
    if (Last(ARun) == FCount) Climb(prev, level, nullptr, close);  // up to the root, included
  }

  THtmlItem& FRoot;
  const TItemStore<THtmlItem>& FStore;
  const TRenderWalk::TSource FSource;
  const bool FOutline;
  const std::size_t FThreads;
  const std::size_t FCount;
  const std::size_t FRunItems;
  const std::size_t FRuns;
  std::vector<std::int32_t> FLevelBefore;  // the outline: the level of the item before each run
  std::vector<char> FTextBefore;           // the text: whether text came before each run
};

namespace {

// Items per run: enough that a run's start costs nothing beside it, few enough that a large
// tree gives every thread many runs.
constexpr std::size_t kRunItems = 2048;

bool InParallel(const THtmlItem& AItem, std::size_t AThreads) {
  return AThreads > 1 && AItem.Html().size() >= THtmlItem::ParallelUnits;
}

// The threads worth starting for a tree of AItems items: each should get a few runs.
std::size_t RenderThreads(std::size_t AThreads, std::size_t AItems) {
  return std::max<std::size_t>(std::min(AThreads, AItems / (4 * kRunItems)), 1);
}

}  // namespace

std::u16string THtmlItem::GetHtmlText(std::size_t AThreads) {
  const std::size_t threads = ResolveThreads(AThreads);
  if (!InParallel(*this, threads) || !TPartedRender::Applies(*this)) return GetHtmlText();
  return TPartedRender(*this, false, RenderThreads(threads, Document()->Store.Count()), kRunItems)
      .Result();
}

std::u16string THtmlItem::GetFormatedHtmlText(std::size_t AThreads) {
  const std::size_t threads = ResolveThreads(AThreads);
  if (!InParallel(*this, threads) || !TPartedRender::Applies(*this)) return GetFormatedHtmlText();
  return TPartedRender(*this, true, RenderThreads(threads, Document()->Store.Count()), kRunItems)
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
  TPartedRender(*this, false, RenderThreads(threads, Document()->Store.Count()), kRunItems)
      .Write(ASink);
}

void THtmlItem::WriteFormatedHtmlText(TPartedSink& ASink, std::size_t AThreads) {
  const std::size_t threads = ResolveThreads(AThreads);
  if (!InParallel(*this, threads) || !TPartedRender::Applies(*this))
    return WriteAsOnePart(ASink, [&](TTextSink& APart) { WriteFormatedHtmlText(APart); });
  TPartedRender(*this, true, RenderThreads(threads, Document()->Store.Count()), kRunItems)
      .Write(ASink);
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
                                                 TPartedSink& ASink) {
  if (!THtmlItem::TPartedRender::Applies(AItem)) {
    return WriteAsOnePart(ASink, [&](TTextSink& APart) {
      AOutline ? AItem.WriteFormatedHtmlText(APart) : AItem.WriteHtmlText(APart);
    });
  }
  THtmlItem::TPartedRender(AItem, AOutline, AThreads, ARunItems).Write(ASink);
}
