#include <gtest/gtest.h>

#include <string>

#include "TagTreeInternals.h"
#include "uHtmlItem.h"

namespace {

// Far deeper than any call stack allows one frame per level: parsing, the text rendering and
// destruction must all walk without recursion.
constexpr std::int32_t kDeep = 10'000'000;

std::u16string Nested(std::int32_t ADepth, std::u16string_view AMiddle) {
  std::u16string source;
  source.reserve(static_cast<std::size_t>(ADepth) * 11 + AMiddle.size());
  for (std::int32_t i = 0; i < ADepth; ++i)
    source += u"<div>";
  source += AMiddle;
  for (std::int32_t i = 0; i < ADepth; ++i)
    source += u"</div>";
  return source;
}

TEST(DeepTree, TenMillionLevels) {
  TDestroyRecorder recorder;
  {
    auto root = THtmlItem::ParseHtml(Nested(kDeep, u"x"));
    const THtmlItem* item = root.get();
    std::int32_t depth = 0;
    while (item->Children().Count() > 0) {
      ASSERT_EQ(item->Children().Count(), 1);
      item = item->Children().Items(0);
      ++depth;
    }
    EXPECT_EQ(depth, kDeep);
    // The innermost item holds the text; the first closing tag after it is its own.
    EXPECT_EQ(item->HeadBegin(), 5 * (kDeep - 1) + 1);
    EXPECT_EQ(item->TailBegin(), 5 * kDeep + 2);
    EXPECT_EQ(root->GetHtmlText(), u"x");
    EXPECT_EQ(root->Children().Items(0)->TailEnd(), 11 * kDeep + 1);
    // The pre-order walk meets the items in source order, each one level below the last.
    std::int32_t visited = 0;
    bool inOrder = true;
    uHtmlItem::WalkPreOrder(*root, [&](const THtmlItem& AItem, std::int32_t ADepth) {
      inOrder =
          inOrder && ADepth == visited && AItem.HeadBegin() == (ADepth == 0 ? 0 : 5 * ADepth - 4);
      ++visited;
    });
    EXPECT_EQ(visited, kDeep + 1);
    EXPECT_TRUE(inOrder);
  }
  EXPECT_EQ(recorder.Count(), static_cast<std::size_t>(kDeep) + 1);
  EXPECT_EQ(recorder.FreedHeads().front(), 5 * (kDeep - 1) + 1);
  EXPECT_EQ(recorder.FreedHeads().back(), 0);
}

TEST(DeepTree, OutlineOfFiveThousandLevels) {
  constexpr std::int32_t kDepth = 5000;
  auto root = THtmlItem::ParseHtml(Nested(kDepth, u""));
  const std::u16string outline = root->GetFormatedHtmlText();
  // Item at level L (0-based) writes 4L spaces before its head and before its tail; the
  // innermost one, a leaf, writes one line. Lines: 2 per item but the innermost, plus the
  // root's empty head and tail lines.
  std::size_t expected = 0;
  for (std::int32_t level = 0; level < kDepth; ++level) {
    const std::size_t indent = 4u * static_cast<std::size_t>(level);
    expected += level + 1 < kDepth ? 2 * indent + 5 + 6 : indent + 11;
  }
  const std::size_t lines = 2 * (kDepth - 1) + 1 + 2;
  expected += 2 * (lines - 1);
  EXPECT_EQ(outline.size(), expected);
  const std::u16string innermost =
      u"\r\n" + std::u16string(4 * (kDepth - 1), u' ') + u"<div></div>\r\n";
  EXPECT_NE(outline.find(innermost), std::u16string::npos);
  const THtmlItem* item = root.get();
  for (std::int32_t level = 0; level < kDepth; ++level) {
    item = item->Children().Items(0);
    ASSERT_EQ(item->Level(), level);
  }
}

TEST(DeepTree, WideAndDeepMix) {
  // Every closing tag closes the item before a long run of open siblings.
  std::u16string source;
  for (int i = 0; i < 1000; ++i) {
    source += u"<sec>";
    for (int k = 0; k < 100; ++k)
      source += u"<br>";
  }
  for (int i = 0; i < 1000; ++i)
    source += u"</sec>";
  auto root = THtmlItem::ParseHtml(source);
  const THtmlItem* item = root.get();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(item->Children().Count(), i == 0 ? 1 : 101);
    item = item->Children().Items(i == 0 ? 0 : 100);
  }
  EXPECT_EQ(item->Children().Count(), 100);
  EXPECT_EQ(root->GetHtmlText(), u"");
}

}  // namespace
