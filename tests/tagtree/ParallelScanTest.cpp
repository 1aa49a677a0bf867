#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RandomHtml.h"
#include "TagTreeInternals.h"
#include "TreeText.h"
#include "uHtmlItem.h"

namespace {

// The shapes that the start of a piece must get right: a tag that spans pieces, a '<' inside a
// tag, names cut by a piece's end, a '<' among the last two units, a '<' that nothing closes,
// tags longer than two pieces, the one-character name that is lost.
const std::vector<std::u16string>& Sources() {
  static const std::vector<std::u16string> sources = [] {
    std::vector<std::u16string> list = {
        u"",
        u"<",
        u"x<>",
        u"<>x",
        u"<b>x</b>",
        u"<div>a < b</div>",
        u"<a <b <c>>x</a>",
        u"<div class=\"long attribute value that spans pieces\">text</div><p>x</p>",
        u"<p>one</p><p>two<",
        u"<p>one</p><p>two<x",
        u"<p>one</p><p>two <no end at all and more",
        u"<ul><li>a<li>b</ul></li><x/>",
        u"<   spaced   >a</   SPACED>",
        u"<!-- a comment with <tags> in it --><p>x</p>",
        u"<a\r\nhref=x>y</a\t>",
        // A closing tag that closes an item of an earlier piece, and so moves the piece's open
        // item away, before a closing tag that the piece alone would match with that item.
        u"<li>x<ol>y</li>z</ol>w</li><p>q</p>",
        u"<div><ol><li>a<div>b</ol>c</div>d</li></div>",
        // In pieces of 5, the second piece starts inside the first tag, so the join builds it
        // again, and meets a '<' that no '>' follows.
        u"<aaaa<b>c<def",
    };
    ReferenceModel::TRandomHtml random(1122);
    for (int i = 0; i < 80; ++i)
      list.push_back(random.Next());
    return list;
  }();
  return sources;
}

// AHead, ABody ACount times, ATail.
std::u16string Times(std::u16string_view AHead, std::u16string_view ABody, std::size_t ACount,
                     std::u16string_view ATail) {
  std::u16string out(AHead);
  for (std::size_t i = 0; i < ACount; ++i)
    out += ABody;
  return out += ATail;
}

// Shapes that leave much of every piece unsettled for the join: deep nesting, closing tags that
// close nothing, one closing tag that moves everything, pairs closed late, deep nesting over and
// over, and a flat page. N sets the size.
struct THostile {
  const char* name;
  std::u16string text;
};
std::vector<THostile> HostileFamilies(std::size_t N) {
  return {
      {"deep text", Times(u"", u"<div>", N, u"x") + Times(u"", u"</div>", N, u"")},
      {"unmatched closing tags", Times(u"", u"<br>", N, u"") + Times(u"", u"</x1>", N, u"")},
      {"open list", Times(u"<ul>", u"<li><p>x", N, u"</ul>")},
      {"late pairs", Times(u"<x>", u"<b>y</b>", N, u"") + Times(u"", u"</x>", N / 8, u"")},
      {"deep repeats",
       Times(u"", Times(u"", u"<div>", N / 8, u"x") + Times(u"", u"</div>", N / 8, u""), 8, u"")},
      {"flat", Times(u"", u"<div><p>hello world</p></div>\r\n", N / 4, u"")},
      {"deep, then closing tags of another name",
       Times(u"", u"<div>", N, u"") + Times(u"", u"</p>", N, u"") + Times(u"", u"</div>", N, u"")},
  };
}

// The hostile shapes built from small pieces on several threads give the tree of one thread.
TEST(ParallelScan, HostileShapesBuildTheSameTree) {
  for (const THostile& family : HostileFamilies(400)) {
    SCOPED_TRACE(family.name);
    const std::string expected = DescribeChildren(*THtmlItem::ParseHtml(family.text));
    for (std::size_t chunk : {3u, 16u, 100u, 1000u}) {
      for (std::size_t threads : {2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << chunk << ", " << threads << " threads");
        EXPECT_EQ(DescribeChildren(*TTagTreeInternals::ParseInPieces(family.text, threads, chunk)),
                  expected);
      }
    }
  }
}

// When the join's work passes its budget, the join builds the rest of the text alone: the tree
// stays the same, wherever in the text that happens. A budget of nothing runs out after the first
// piece that leaves anything unsettled, one item per 16 units part-way, a huge one never.
TEST(ParallelScan, JoinPastItsBudgetBuildsTheRestAloneToTheSameTree) {
  struct TBudgetRow {
    const char* name;
    uHtmlItem::detail::TJoinBudget budget;
    bool guarded;
  };
  const TBudgetRow budgets[] = {
      {"spent at once", {std::size_t{1} << 40, 0}, true},
      {"spent part-way", {16, 0}, true},
      {"never spent", {1, std::size_t{1} << 40}, false},
  };
  std::vector<THostile> sources = HostileFamilies(300);
  // Flat first, so that the budget holds while the builders run, then deep.
  sources.push_back({"flat, then deep", Times(u"", u"<div><p>hello world</p></div>\r\n", 200, u"") +
                                            Times(u"", u"<div>", 3000, u"x") +
                                            Times(u"", u"</div>", 3000, u"")});
  sources.push_back({"random page", [] {
                       std::u16string page;
                       ReferenceModel::TRandomHtml random(7);
                       while (page.size() < 20000)
                         page += random.Next();
                       return page;
                     }()});
  for (const THostile& source : sources) {
    SCOPED_TRACE(source.name);
    const std::string expected = DescribeChildren(*THtmlItem::ParseHtml(source.text));
    for (const TBudgetRow& row : budgets) {
      SCOPED_TRACE(row.name);
      for (std::size_t chunk : {7u, 64u}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << chunk);
        uHtmlItem::detail::TJoinReport report;
        const std::unique_ptr<THtmlItem> root =
            TTagTreeInternals::ParseInPieces(source.text, 4, chunk, &row.budget, report);
        EXPECT_EQ(DescribeChildren(*root), expected);
        if (report.Threads > 1) {
          EXPECT_EQ(report.Guarded, row.guarded);
        }
      }
    }
  }
}

// A text that turns hostile late spends the budget while the builders run: the join ends the
// pipeline there, drops the pieces built ahead and builds the rest alone, to the same tree.
TEST(ParallelScan, JoinSpendingItsBudgetLateStopsTheBuilders) {
  const std::u16string text =
      Times(u"", u"<p>a paragraph of plain text, with few tags in it at all</p>\r\n", 200, u"") +
      Times(u"", u"<div>", 3000, u"x") + Times(u"", u"</div>", 3000, u"");
  const std::string expected = DescribeChildren(*THtmlItem::ParseHtml(text));
  const uHtmlItem::detail::TJoinBudget budget{16, 1024};
  for (std::size_t chunk : {7u, 64u}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << chunk);
    uHtmlItem::detail::TJoinReport report;
    const std::unique_ptr<THtmlItem> root =
        TTagTreeInternals::ParseInPieces(text, 4, chunk, &budget, report);
    EXPECT_EQ(DescribeChildren(*root), expected);
    if (report.Threads > 1) {
      EXPECT_TRUE(report.Guarded);
      EXPECT_GT(report.GuardedAt, 100u);  // far past the pieces joined before the builders start
    }
  }
}

// Without the budget, the join's work stays within a small multiple of the text on every shape,
// however many pieces: it does not grow with the depth carried into each piece.
TEST(ParallelScan, JoinWorkIsLinearInTheText) {
  const uHtmlItem::detail::TJoinBudget unlimited{1, std::size_t{1} << 40};
  for (const THostile& family : HostileFamilies(20000)) {
    SCOPED_TRACE(family.name);
    for (std::size_t chunk : {16u, 256u}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << chunk);
      uHtmlItem::detail::TJoinReport report;
      TTagTreeInternals::ParseInPieces(family.text, 4, chunk, &unlimited, report);
      EXPECT_FALSE(report.Guarded);
      EXPECT_LE(report.Work, family.text.size());
    }
  }
}

// The tree built from pieces of every small size, scanned on two to four threads, is the tree
// of the scan on one thread: same items, same positions, same names.
TEST(ParallelScan, PiecesCutAnywhereBuildTheSameTree) {
  for (const std::u16string& source : Sources()) {
    SCOPED_TRACE(testing::Message() << "source of " << source.size() << " units");
    const std::string expected = DescribeChildren(*THtmlItem::ParseHtml(source));
    // Every small piece size on the short sources; the long ones meet every shape anyway.
    std::vector<std::size_t> chunks = {3, 16, 100};
    if (source.size() <= 300) chunks = {1, 2, 3, 4, 5, 7, 16, 100};
    for (std::size_t chunk : chunks) {
      for (std::size_t threads : {2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << chunk << ", " << threads << " threads");
        const std::unique_ptr<THtmlItem> root =
            TTagTreeInternals::ParseInPieces(source, threads, chunk);
        EXPECT_EQ(DescribeChildren(*root), expected);
        EXPECT_EQ(root->Html(), source);
      }
    }
  }
}

// A large text goes through the public entry on several threads and gives the same tree and
// renderings as on one.
TEST(ParallelScan, LargeTextParsesTheSameOnEveryThreadCount) {
  std::u16string page;
  ReferenceModel::TRandomHtml random(99);
  while (page.size() < THtmlItem::ParallelUnits + 5000)
    page += random.Next();
  const std::unique_ptr<THtmlItem> one = THtmlItem::ParseHtml(page);
  const std::string tree = DescribeChildren(*one);
  const std::u16string outline = one->GetFormatedHtmlText();
  for (std::size_t threads : {2u, 5u, 0u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const std::unique_ptr<THtmlItem> many = THtmlItem::ParseHtml(std::u16string(page), threads);
    EXPECT_TRUE(DescribeChildren(*many) == tree);
    EXPECT_TRUE(many->GetFormatedHtmlText(threads) == outline);
  }
}

}  // namespace
