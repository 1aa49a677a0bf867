#include "uHtmlItem.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "uHtmlItemInternal.h"

using namespace uHtmlItem::internal;

namespace {

std::atomic<THtmlItem::TDestroyHook> GDestroyHook{nullptr};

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

std::u16string_view THtmlItem::NameToFold() const noexcept {
  if (!FTagName) return {};
  const TTagName& name = *FTagName;
  if (name.Source == nullptr) return name.Text;
  return {name.Source, name.SourceLength};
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
