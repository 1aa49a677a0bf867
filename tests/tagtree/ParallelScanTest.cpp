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
    };
    ReferenceModel::TRandomHtml random(1122);
    for (int i = 0; i < 80; ++i)
      list.push_back(random.Next());
    return list;
  }();
  return sources;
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
