// The renderings
//
// Both walk the tree with an explicit stack and write their pieces straight into one output.
// A string result is walked twice, first only counting, so that it is allocated once at its
// final size: growing it would copy it and touch fresh memory several times over, which costs
// more than the counting walk. A streamed result is walked once. Joining each child's text into
// its parent's, as a recursive rendering would, copies the deep parts of the text once per level.

#include <cstdint>
#include <string>
#include <vector>

#include "uHtmlItemInternal.h"

using namespace uHtmlItem::internal;

// GetHtmlText's result is the flat join: every closed item without children contributes its
// inner text, the empty ones are left out, and CR LF stands between two contributions.
template <class TOutput>
void THtmlItem::TRenderWalk::Text(THtmlItem* AItem, TOutput& AOut) {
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
void THtmlItem::TRenderWalk::Outline(THtmlItem* AItem, TOutput& AOut) {
  const TSource source(*AItem);
  if (AItem->FChildren.Count() == 0) {
    Leaf(source, *AItem, AItem->FLevel, AOut);
    return;
  }
  std::vector<TFrame> stack;
  Head(source, *AItem, AItem->FLevel, AOut);
  stack.push_back({AItem, 0, false});
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    THtmlItem* parent = frame.Item;
    const THtmlItemList& list = parent->FChildren;
    if (frame.Next >= list.Count()) {
      AOut.Put(kCrLf);
      AOut.Indent(parent->FLevel);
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
      Leaf(source, *child, child->FLevel, AOut);
    } else {
      if (frame.Any) AOut.Put(kCrLf);
      frame.Any = true;
      Head(source, *child, child->FLevel, AOut);
      stack.push_back({child, 0, false});  // invalidates frame
    }
  }
}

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
