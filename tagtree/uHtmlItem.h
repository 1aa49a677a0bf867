#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TPartedSink.h"
#include "TTextSink.h"
#include "uSimpleList.h"

class THtmlItem;
namespace uHtmlItem::detail {
struct TInternals;
struct TJoinBudget;
struct TJoinReport;
}  // namespace uHtmlItem::detail

// The characters that the parser passes over as blanks, and those that end a tag name. The
// parser's own tests of a code unit are made from these two tables.
inline constexpr std::array<char16_t, 4> BlankChars{u' ', u'\t', u'\n', u'\r'};
inline constexpr std::array<char16_t, 5> TagNameEndChars{u' ', u'\t', u'\n', u'\r', u'>'};

// The scanning rules of the tag parser, in the 1-based form that the rules are stated in:
// positions are 1-based indices of 16-bit code units into AText; 0 means "not found". The
// parser runs the same rules on 0-based indices; each routine here is a thin form of the rule
// the parser runs, so testing these tests the parser's scanning.
namespace uHtmlItem {

// The position of the first character at or after AFrom that is not one of BlankChars; AFrom
// itself when there is none (also when AFrom lies beyond the end).
std::int32_t SkipBlanks(std::u16string_view AText, std::int32_t AFrom);

// The position of the first AChar at or after AFrom; 0 when there is none.
std::int32_t PosOfChar(std::u16string_view AText, std::int32_t AFrom, char16_t AChar);

// Finds the next tag at or after AFrom: ABegin receives the position of its '<' (0 when there is
// none) and AEnd that of the first '>' after it. Answers false when there is no '<', when the
// '<' is one of the last two characters (AEnd is then left as it was) or when no '>' follows.
[[nodiscard]] bool FindNextTag(std::u16string_view AText, std::int32_t AFrom, std::int32_t& ABegin,
                               std::int32_t& AEnd);

// The name of the tag text AText, read from AFrom (2 for an opening tag, 3 for a closing tag)
// after blanks, up to the first of TagNameEndChars, as written. Answers the empty string for a
// name that the tag's final '>' follows at once when it is a single character (as in "<b>").
std::u16string GetTagName(std::u16string_view AText, std::int32_t AFrom);

}  // namespace uHtmlItem

// The list that holds an item's children. It owns its items: destroying it, or emptying it with
// ClearAndFreeAllItems, frees each item once, in index order. An item taken out with a pop
// operation is no longer freed by this list and belongs to the caller, who frees it with delete
// or hands it to another list. That holds for the lists a caller makes and fills; the lists of a
// parsed tree are shown read-only (THtmlItem::Children), because their items live in the tree's
// item store and die with the root: one popped from such a list through the tag tree's internal
// door must neither be freed by the caller nor used once the root is freed.
class THtmlItemList final : public TSimpleList<THtmlItem> {
 public:
  THtmlItemList() noexcept = default;
  ~THtmlItemList() override;

 protected:
  // Frees AItem (nothing for a null entry).
  void FreeItem(THtmlItem* AItem) override;

 private:
  friend class THtmlItem;
  friend struct uHtmlItem::detail::TInternals;

  // The index of the last item in this list (not in the items' children) that has no closing
  // tag yet and whose tag name equals ATagName; -1 when there is none.
  std::int32_t IndexOfOpenTag(const std::u16string& ATagName) const;
};

// One node of the tag tree. The root item, made by ParseHtml, holds the whole source text and
// has no tags of its own; every other item stands for one opening tag (or comment, or
// declaration) and, once the parser has matched one, its closing tag. An item owns its children;
// freeing the root frees the whole tree, without recursion, children before their parent and
// each child's subtree before its next sibling.
//
// Tag texts are not copied: they are views into the root's source text, cut by the item's
// positions, and tag names are shared by all items of a tree that carry the same name.
class THtmlItem {
 public:
  // A new unlinked item: no parent, no children, no tags, level -1, all positions 0.
  THtmlItem() noexcept = default;
  virtual ~THtmlItem();

  THtmlItem(const THtmlItem&) = delete;
  THtmlItem& operator=(const THtmlItem&) = delete;

  // Builds the tag tree of AHtml and answers its root, never null; ownership is transferred to
  // the caller. Malformed mark-up only changes the tree's shape. Raises ETextLengthError for a
  // text longer than 2^31 - 1 code units, which 32-bit positions cannot address.
  static std::unique_ptr<THtmlItem> ParseHtml(const std::u16string& AHtml);
  // As above, taking over AHtml's storage instead of copying it.
  static std::unique_ptr<THtmlItem> ParseHtml(std::u16string&& AHtml);
  // As above, on up to AThreads threads (0: every core the process may use) when AHtml holds at
  // least ParallelUnits code units and there are at least four: pieces of the text are built
  // apart and joined in order on one of the threads. The threads are never more than the cores
  // the process may use, nor more than one per ParallelUnits / 4 code units, and when the
  // pieces leave the join more work than they save, the join builds the rest of the text alone.
  // The tree is the same for every count.
  static std::unique_ptr<THtmlItem> ParseHtml(std::u16string&& AHtml, std::size_t AThreads);

  // The inner texts of the closed items without children in this item's subtree, in the order
  // of their opening tags, the empty ones left out, joined by CR LF.
  std::u16string GetHtmlText();
  // An outline of this item's subtree: one line per item without children, a head line and a
  // tail line around the children of every other item, indented by four spaces per level.
  // Sets the level of every descendant to its parent's level + 1 on the way.
  std::u16string GetFormatedHtmlText();

  // Stream what GetHtmlText and GetFormatedHtmlText answer into ASink, in pieces. Short pieces
  // are gathered into pieces of a few ten thousand code units; a single inner text at least
  // that long is written as one piece, so a piece can be as long as the source text. Errors
  // that ASink raises pass to the caller.
  void WriteHtmlText(TTextSink& ASink);
  void WriteFormatedHtmlText(TTextSink& ASink);

  // The source length from which the renderings below use more than one thread.
  static constexpr std::size_t ParallelUnits = std::size_t{1} << 20;
  // The same renderings, made on up to AThreads threads (0: every core the process may use).
  // Only the root of a parsed tree whose source holds at least ParallelUnits code units is
  // rendered on several threads, in parts of a few thousand items each; anything else is
  // rendered as above, on the caller's thread. The text is the same either way. ASink receives
  // the parts in order; a part never ends inside a CR LF or a surrogate pair, and no part but
  // the first starts with an LF or a low surrogate, so TUtf8Parts can encode them apart.
  std::u16string GetHtmlText(std::size_t AThreads);
  std::u16string GetFormatedHtmlText(std::size_t AThreads);
  void WriteHtmlText(TPartedSink& ASink, std::size_t AThreads);
  void WriteFormatedHtmlText(TPartedSink& ASink, std::size_t AThreads);

  // Read-only access to the item's data. The views stay valid as long as the tree lives.
  // The upper-cased tag name; empty for the root and for names the parser cannot read.
  const std::u16string& Name() const;
  // The opening tag's text, from '<' to '>'; empty for the root.
  std::u16string_view Head() const noexcept { return Taghead(); }
  // The matching closing tag's text; empty while the item has none.
  std::u16string_view Tail() const noexcept { return TagTail(); }
  // 1-based positions of the tags' '<' and '>' in the source text; 0 when not set.
  std::int32_t HeadBegin() const noexcept { return TagHeadBegin; }
  std::int32_t HeadEnd() const noexcept { return TagHeadEnd; }
  std::int32_t TailBegin() const noexcept { return TagTailBegin; }
  std::int32_t TailEnd() const noexcept { return TagTailEnd; }
  // The nesting level the last outline rendering gave the item; -1 before any.
  std::int32_t Level() const noexcept { return FLevel; }
  const THtmlItemList& Children() const noexcept { return FChildren; }
  // The item whose children hold this one; null for a root. Not owned.
  const THtmlItem* Parent() const noexcept { return FParent; }
  // The whole source text, held by the root; empty for every other item.
  const std::u16string& Html() const noexcept;

  // Called with every item at the end of its destruction, after all its descendants. For
  // diagnostics and tests; null (the default) turns it off.
  using TDestroyHook = void (*)(const THtmlItem& AItem);
  static void SetDestroyHook(TDestroyHook AHook) noexcept;

 private:
  friend class THtmlItemList;
  friend struct uHtmlItem::detail::TInternals;
  struct TDocument;
  struct TTagName;
  class TParser;
  class TJoin;
  struct TRenderWalk;
  class TPartedRender;

  // Creates a new child, appends it to this item's children and answers it.
  THtmlItem* AddChild();
  // The source text of the tree this item belongs to; empty when the root holds none. An item
  // reaches its tree through its shared name (FTagName leads to the tree's document), in one
  // step whatever its depth.
  const std::u16string& GetSourceHtml() const noexcept;
  // Stores the source text in a root; does nothing in any other item.
  void SetSourceHtml(std::u16string AText);
  // The text between the opening and the closing tag; empty for the root and for an item
  // without a closing tag.
  std::u16string GetInnerText() const;
  std::u16string_view InnerView() const noexcept;
  // Four spaces per level; empty for a level of 0 or less. The outline renderings indent by the
  // same rule.
  static std::u16string GetIndent(std::int32_t ALevel);

  // The tag texts, cut out of the source by the positions.
  std::u16string_view Taghead() const noexcept;
  std::u16string_view TagTail() const noexcept;

  // Frees AItem the way it was made; nothing for null.
  static void Free(THtmlItem* AItem) noexcept;
  TDocument* Document() const noexcept;
  TDocument& EnsureDocument();
  void FreeSubtree() noexcept;
  static std::unique_ptr<THtmlItem> Parse(std::u16string AHtml, std::size_t AThreads,
                                          std::size_t AChunkUnits,
                                          const uHtmlItem::detail::TJoinBudget* ABudget = nullptr,
                                          uHtmlItem::detail::TJoinReport* AReport = nullptr);

  // The tag name, shared; it also leads to the tree's document (source text and names).
  // Null only in an item that belongs to no parsed or linked tree.
  const TTagName* FTagName = nullptr;
  // Placed before the positions so that they fill the list's tail padding.
  [[no_unique_address]] THtmlItemList FChildren;
  // Set for the items the parser makes: they live in their tree's item store and are released
  // with it, so freeing one runs its destructor only.
  bool FInStore = false;
  std::int32_t TagHeadBegin = 0;
  std::int32_t TagHeadEnd = 0;
  std::int32_t TagTailBegin = 0;
  std::int32_t TagTailEnd = 0;
  std::int32_t FLevel = -1;
  THtmlItem* FParent = nullptr;
};

namespace uHtmlItem {

// Visits AItem and every item below it in pre-order (an item before its children, the children
// in list order), calling AVisit(const THtmlItem& AItem, std::int32_t ADepth) with the depth
// below AItem (AItem itself: 0). Walks with a stack of its own, so any depth is safe; the tree
// must not change during the walk. Null entries of hand-built lists are passed over.
template <class TVisit>
void WalkPreOrder(const THtmlItem& AItem, TVisit&& AVisit) {
  struct TFrame {
    const THtmlItem* Item;
    std::int32_t Next;
  };
  AVisit(AItem, std::int32_t{0});
  if (AItem.Children().Count() == 0) return;
  std::vector<TFrame> stack{{&AItem, 0}};
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    const THtmlItemList& list = frame.Item->Children();
    if (frame.Next >= list.Count()) {
      stack.pop_back();
      continue;
    }
    const THtmlItem* child = list.Items(frame.Next++);
    if (!child) continue;
    AVisit(*child, static_cast<std::int32_t>(stack.size()));
    if (child->Children().Count() > 0) stack.push_back({child, 0});  // invalidates frame
  }
}

}  // namespace uHtmlItem

// The tag tree's internal door: the operations below the interface, for the tag tree's own
// tests and its fuzzer (through tests/support) and for nothing else. As with the detail
// namespace of a formatting library, none of it is part of the interface and any of it may
// change; the program never calls it.
namespace uHtmlItem::detail {

// The budget of the join of a parse on several threads: past one item or tag touched per Ratio
// units of text joined, and Slack units' worth at the start, the join builds the rest alone.
struct TJoinBudget {
  std::size_t Ratio;
  std::size_t Slack;
};

// What a parse on several threads did: the threads it ran on, the join's work (items and tags it
// touched), whether it built the rest of the text alone, the budget spent, and from which piece
// on (counted from 0; the first few are joined before any other thread starts).
struct TJoinReport {
  std::size_t Threads = 0;
  std::size_t Work = 0;
  bool Guarded = false;
  std::size_t GuardedAt = 0;
};

struct TInternals {
  static THtmlItem* AddChild(THtmlItem& AItem) { return AItem.AddChild(); }
  static const std::u16string& GetSourceHtml(const THtmlItem& AItem) {
    return AItem.GetSourceHtml();
  }
  static void SetSourceHtml(THtmlItem& AItem, std::u16string AText) {
    AItem.SetSourceHtml(std::move(AText));
  }
  static std::u16string GetInnerText(const THtmlItem& AItem) { return AItem.GetInnerText(); }
  static std::u16string GetIndent(std::int32_t ALevel) { return THtmlItem::GetIndent(ALevel); }
  static std::int32_t IndexOfOpenTag(const THtmlItemList& AList, const std::u16string& AName) {
    return AList.IndexOfOpenTag(AName);
  }
  // The parser on AThreads threads, scanning pieces of AChunkUnits units, from any length.
  static std::unique_ptr<THtmlItem> ParseInPieces(std::u16string AHtml, std::size_t AThreads,
                                                  std::size_t AChunkUnits);
  // As above, with the join's budget ABudget (null: the usual one), reporting in AReport.
  static std::unique_ptr<THtmlItem> ParseInPieces(std::u16string AHtml, std::size_t AThreads,
                                                  std::size_t AChunkUnits,
                                                  const TJoinBudget* ABudget, TJoinReport& AReport);
  // The renderings on AThreads threads in parts of ARunItems items, from any source length, so
  // that a test can put the part boundaries anywhere in a small tree.
  static std::u16string RenderInParts(THtmlItem& AItem, bool AOutline, std::size_t AThreads,
                                      std::size_t ARunItems);
  static void WriteInParts(THtmlItem& AItem, bool AOutline, std::size_t AThreads,
                           std::size_t ARunItems, TPartedSink& ASink);
  // The item's own list, writable: the lists of a parsed tree are read-only everywhere else.
  static THtmlItemList& Children(THtmlItem& AItem) { return AItem.FChildren; }
};

}  // namespace uHtmlItem::detail
