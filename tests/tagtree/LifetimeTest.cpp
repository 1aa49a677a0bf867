/*
 * Checks the life of an item from its empty start, through linking and walking, to its
 * destruction. Trees come from the parser or are built by hand through TTagTreeInternals. The
 * Destruction tests set up a TDestroyRecorder before the tree and read it after the inner block,
 * whose end frees the items. Parsed items are told apart by head position, hand-built ones by
 * address, since a new item's head is at 0.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "TagTreeInternals.h"
#include "TreeText.h"
#include "uHtmlItem.h"

namespace {

TEST(HtmlItem, NewItemIsUnlinkedAndEmpty) {
  THtmlItem item;
  // Level starts at -1 because 0 is a real level, that of the root's children in an outline.
  EXPECT_EQ(item.Level(), -1);
  EXPECT_EQ(item.HeadBegin(), 0);
  EXPECT_EQ(item.HeadEnd(), 0);
  EXPECT_EQ(item.TailBegin(), 0);
  EXPECT_EQ(item.TailEnd(), 0);
  EXPECT_TRUE(item.Name().empty());
  EXPECT_TRUE(item.Head().empty());
  EXPECT_TRUE(item.Tail().empty());
  EXPECT_TRUE(item.Html().empty());
  EXPECT_EQ(item.Parent(), nullptr);
  EXPECT_EQ(item.Children().Count(), 0);
  EXPECT_EQ(item.Children().CurIndexPos(), -1);
}

TEST(HtmlItem, AddChildLinksInCallOrder) {
  THtmlItem root;
  std::vector<THtmlItem*> added;
  for (int i = 0; i < 3; ++i)
    added.push_back(TTagTreeInternals::AddChild(root));
  ASSERT_EQ(root.Children().Count(), 3);
  for (std::int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(root.Children().Items(i), added[i]);
    EXPECT_EQ(added[i]->Parent(), &root);
    EXPECT_EQ(added[i]->Level(), -1);
    EXPECT_TRUE(added[i]->Name().empty());
  }
}

// The text is held once, by the root: a grandchild answers with the root's text, and setting it on
// a child changes neither the child nor the root.
TEST(HtmlItem, SourceTextBelongsToTheRoot) {
  THtmlItem root;
  EXPECT_EQ(TTagTreeInternals::GetSourceHtml(root), u"");
  TTagTreeInternals::SetSourceHtml(root, u"<a>source</a>");
  THtmlItem* child = TTagTreeInternals::AddChild(root);
  THtmlItem* grandchild = TTagTreeInternals::AddChild(*child);
  EXPECT_EQ(TTagTreeInternals::GetSourceHtml(*grandchild), u"<a>source</a>");
  TTagTreeInternals::SetSourceHtml(*child, u"ignored");
  EXPECT_TRUE(child->Html().empty());
  EXPECT_EQ(TTagTreeInternals::GetSourceHtml(*child), u"<a>source</a>");
  EXPECT_EQ(root.Html(), u"<a>source</a>");
}

TEST(HtmlItem, SourceTextOfAnUnsetRootIsEmptyForItsChildren) {
  THtmlItem root;
  THtmlItem* child = TTagTreeInternals::AddChild(root);
  EXPECT_EQ(TTagTreeInternals::GetSourceHtml(*child), u"");
}

// The walk visits in pre-order with depths and passes over the null entries that a hand-built
// list may hold.
TEST(HtmlItem, WalkPreOrderVisitsEachItemOnceWithItsDepth) {
  THtmlItem root;
  THtmlItem* first = TTagTreeInternals::AddChild(root);
  THtmlItem* grandchild = TTagTreeInternals::AddChild(*first);
  // The null sits at index 1, between first and second, so a walk that stopped there would miss
  // second.
  TTagTreeInternals::Children(root).Add(nullptr);
  THtmlItem* second = TTagTreeInternals::AddChild(root);
  std::vector<std::pair<const THtmlItem*, std::int32_t>> seen;
  uHtmlItem::WalkPreOrder(root, [&](const THtmlItem& AItem, std::int32_t ADepth) {
    seen.emplace_back(&AItem, ADepth);
  });
  EXPECT_EQ(seen, (std::vector<std::pair<const THtmlItem*, std::int32_t>>{
                      {&root, 0}, {first, 1}, {grandchild, 2}, {second, 1}}));
}

TEST(Destruction, FreesEveryItemOnceChildrenFirst) {
  TDestroyRecorder recorder;
  {
    // root: [AB[CD], EF]
    auto root = THtmlItem::ParseHtml(u"<ab><cd></cd></ab><ef>");
    ASSERT_EQ(DescribeChildren(*root), "AB(1,4;14,18)[CD(5,8;9,13)] EF(19,22)");
  }
  EXPECT_EQ(recorder.FreedHeads(), (std::vector<std::int32_t>{5, 1, 19, 0}));
}

TEST(Destruction, FollowsListOrderAtEveryDepth) {
  TDestroyRecorder recorder;
  {
    // The closing b1 and b2 tags take C1, C2 and C3 beneath them, then the closing a1 tag takes B1
    // and B2, which gives three levels to free.
    auto root = THtmlItem::ParseHtml(u"<a1><b1><c1></b1><b2><c2><c3></b2></a1><a2>");
    ASSERT_EQ(DescribeChildren(*root),
              "A1(1,4;35,39)[B1(5,8;13,17)[C1(9,12)] B2(18,21;30,34)[C2(22,25) C3(26,29)]] "
              "A2(40,43)");
  }
  EXPECT_EQ(recorder.FreedHeads(), (std::vector<std::int32_t>{9, 5, 22, 26, 18, 1, 40, 0}));
}

TEST(Destruction, HandBuiltTreeFreesAll) {
  TDestroyRecorder recorder;
  std::vector<const THtmlItem*> made;
  {
    auto root = std::make_unique<THtmlItem>();
    THtmlItem* first = TTagTreeInternals::AddChild(*root);
    THtmlItem* grandchild = TTagTreeInternals::AddChild(*first);
    THtmlItem* second = TTagTreeInternals::AddChild(*root);
    // Children come before their parent here, unlike the order of creation. The pointers are
    // compared as addresses after the items are gone and must not be followed.
    made = {grandchild, first, second, root.get()};
  }
  EXPECT_EQ(recorder.Freed(), made);
}

TEST(Destruction, PoppedItemMovesOwnership) {
  TDestroyRecorder recorder;
  auto first = new THtmlItem;
  auto second = new THtmlItem;
  auto other = std::make_unique<THtmlItemList>();
  {
    THtmlItemList list;
    list.Add(first);
    list.Add(second);
    // PopLast hands second over without freeing it, so the block's end frees first alone and
    // second lives until the other list is reset.
    THtmlItem* popped = list.PopLast();
    ASSERT_EQ(popped, second);
    other->Insert(0, popped);
  }
  EXPECT_EQ(recorder.Freed(), (std::vector<const THtmlItem*>{first}));
  other.reset();
  EXPECT_EQ(recorder.Freed(), (std::vector<const THtmlItem*>{first, second}));
}

}  // namespace
