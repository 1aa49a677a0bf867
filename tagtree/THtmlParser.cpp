// Builds a tree in one pass. Instead of searching the top level backwards for every closing
// tag, it keeps, for every name, the top-level index of the last open item of that name
// (TTagName::LastOpen), and for every top-level entry the index of the open item of the same
// name before it (FPrevOpen). A closing tag then finds its item at once, and the items after it
// move under it in one copy. Every item enters and leaves the top level once, so the whole
// parse is linear in the length of the text. On several threads the text is cut into pieces
// that are built apart and then joined in order (TJoin, which drives this parser through the
// hooks in uHtmlItemInternal.h); the tree is the same.

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "uHtmlItemInternal.h"

using namespace uHtmlItem::internal;

// Builds the tree of the whole text.
void THtmlItem::TParser::Run() {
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

void THtmlItem::TParser::Add(const TTag& ATag) {
  if (!IsClosing(ATag)) {
    Open(ATag);
  } else {
    Close(ATag);
  }
}

void THtmlItem::TParser::Open(const TTag& ATag) {
  const TTagName* name = Intern(ATag, true);

  // Room first, so that nothing can fail between making the item and handing it to the root,
  // which frees what it holds should the parse end with an error.
  FPrevOpen.push_back(name->LastOpen);
  FRoot.FChildren.Reserve(FRoot.FChildren.Count() + std::int64_t{1});
  THtmlItem* item = NewItem(*FStore, name, ATag);
  item->FParent = &FRoot;
  name->LastOpen = FRoot.FChildren.Add(item);
}

void THtmlItem::TParser::Close(const TTag& ATag) {
  const TTagName* name = Intern(ATag, false);
  if (!name || name->LastOpen < 0) return;  // no open item of that name: the tag is dropped
  CloseAt(*name, ATag);
}

// Closes the last open top-level item of AName (there must be one) with ATag: the top-level
// items after it become its children, in their order.
void THtmlItem::TParser::CloseAt(const TTagName& AName, const TTag& ATag) {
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
const THtmlItem::TTagName* THtmlItem::TParser::Intern(const TTag& ATag, bool AAdd) {
  if (FNameHook) return FNameHook->Find(ATag, AAdd);
  return FNames.Find(FDoc.FHtml.data() + ATag.NameBegin, ATag.NameEnd - ATag.NameBegin, AAdd,
                     FNewName);
}
