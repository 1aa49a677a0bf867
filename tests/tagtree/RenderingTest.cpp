/*
 * Checks the two renderings of a parsed tree, its plain text and its indented outline, against
 * literal strings and the shared worked examples. Sources go through THtmlItem::ParseHtml, and the
 * results are read both as returned strings and as pieces joined in a TCollectingSink, which must
 * agree. An outline also stores levels in the items below the rendered one, so the order of calls
 * matters where levels are checked: a later outline of the same item can be indented differently.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TagTreeInternals.h"
#include "TreeText.h"
#include "WorkedExamples.h"
#include "uHtmlItem.h"

namespace {

class TCollectingSink : public TTextSink {
 public:
  void Write(std::u16string_view APiece) override {
    Text.append(APiece);
    ++Pieces;
  }
  std::u16string Text;
  // Number of Write calls, which tells a rendering streamed in pieces from one handed over whole.
  int Pieces = 0;
};

struct TRenderCase {
  const char* Name;
  std::u16string Source;
  std::u16string Text;
  std::u16string Outline;
};

TEST(Renderings, ProduceTheExpectedTexts) {
  // Rendered from the root, a tree with elements gives an outline that begins and ends with a line
  // break, while a source without tags gives an empty one. An inner text is copied unchanged, so
  // the "b" after its line break stands at the margin although its <li> is indented by four
  // spaces. Text beside a child, such as "Two" before <br>, appears in neither rendering.
  const TRenderCase cases[] = {
      {"empty source", u"", u"", u""},
      {"source without tags", u"just text\r\n", u"", u""},
      {"one element", u"<td>x</td>", u"x", u"\r\n<td>x</td>\r\n"},
      {"two open leaves at the margin", u"<img src=a><hr>", u"", u"\r\n<img src=a>\r\n<hr>\r\n"},
      {"line break inside an inner text", u"<ul><li>a\r\nb</li></ul>", u"a\r\nb",
       Lines({u"", u"<ul>", u"    <li>a", u"b</li>", u"</ul>", u""})},
      {"text beside children is not output", u"<p>Two<br></p>", u"",
       Lines({u"", u"<p>", u"    <br>", u"</p>", u""})},
  };
  std::vector<TRenderCase> rows(std::begin(cases), std::end(cases));
  for (const TWorkedExample& example : WorkedExamples())
    rows.push_back(
        {example.Name, U16(example.Source), std::u16string(example.Text), example.Outline()});
  for (const TRenderCase& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto root = THtmlItem::ParseHtml(row.Source);
    EXPECT_EQ(root->GetHtmlText(), row.Text);
    EXPECT_EQ(root->GetFormatedHtmlText(), row.Outline);
    // Repeated calls give the same strings, in either order.
    EXPECT_EQ(root->GetFormatedHtmlText(), row.Outline);
    EXPECT_EQ(root->GetHtmlText(), row.Text);

    TCollectingSink text, outline;
    root->WriteHtmlText(text);
    root->WriteFormatedHtmlText(outline);
    EXPECT_EQ(text.Text, row.Text);
    EXPECT_EQ(outline.Text, row.Outline);
  }
}

TEST(Renderings, WorkedExampleLengths) {
  for (const TWorkedExample& example : WorkedExamples()) {
    SCOPED_TRACE(example.Name);
    const auto root = THtmlItem::ParseHtml(U16(example.Source));
    EXPECT_EQ(root->GetFormatedHtmlText().size(), example.OutlineLength);
    EXPECT_EQ(root->GetHtmlText().size(), example.TextLength);
  }
}

// The rendered item keeps its level and its descendants count on from there: <body> stays at -1,
// <div> gets 0 and <em> gets 1. Levels -1 and 0 both indent by nothing, so <body> and <div> share
// the margin.
TEST(Renderings, OutlineSetsLevelsFromTheRenderedItem) {
  const auto root = THtmlItem::ParseHtml(u"<html><body><div><em>x</em></div></body></html>");
  const THtmlItem* html = root->Children().Items(0);
  THtmlItem* body = const_cast<THtmlItem*>(html->Children().Items(0));
  const THtmlItem* div = body->Children().Items(0);
  const THtmlItem* em = div->Children().Items(0);

  // Before any outline of the root the item of <body> has level -1.
  EXPECT_EQ(body->GetFormatedHtmlText(),
            Lines({u"<body>", u"<div>", u"    <em>x</em>", u"</div>", u"</body>"}));
  EXPECT_EQ(root->Level(), -1);
  EXPECT_EQ(html->Level(), -1);
  EXPECT_EQ(body->Level(), -1);
  EXPECT_EQ(div->Level(), 0);
  EXPECT_EQ(em->Level(), 1);

  // Called for its effect on the levels; the string is not needed.
  root->GetFormatedHtmlText();
  EXPECT_EQ(root->Level(), -1);
  EXPECT_EQ(html->Level(), 0);
  EXPECT_EQ(body->Level(), 1);
  EXPECT_EQ(em->Level(), 3);
  // With <body> now at level 1, the same call starts at four spaces and reaches twelve at <em>,
  // level 3.
  EXPECT_EQ(body->GetFormatedHtmlText(),
            Lines({u"    <body>", u"        <div>", u"            <em>x</em>", u"        </div>",
                   u"    </body>"}));
  EXPECT_EQ(body->GetHtmlText(), u"x");
  // A leaf renders alone: its text is its inner text, its outline one line.
  EXPECT_EQ(const_cast<THtmlItem*>(em)->GetHtmlText(), u"x");
  EXPECT_EQ(const_cast<THtmlItem*>(em)->GetFormatedHtmlText(), u"            <em>x</em>");
}

TEST(Renderings, UnlinkedItemRendersEmpty) {
  THtmlItem item;
  EXPECT_EQ(item.GetHtmlText(), u"");
  EXPECT_EQ(item.GetFormatedHtmlText(), u"");
}

TEST(Renderings, StreamedPiecesJoinToTheString) {
  // Large enough to fill several pieces, with an inner text and an indentation longer than one.
  std::u16string source;
  // The outermost <ab> has level 0, so what lies inside all 2000 is at level 2000 and is indented
  // by 8000 spaces.
  for (int i = 0; i < 2000; ++i)
    source += u"<ab>";
  source += u"<li>" + std::u16string(100000, u'z') + u"</li>";
  for (int i = 0; i < 3000; ++i)
    source += u"<cd>x</cd>";
  for (int i = 0; i < 2000; ++i)
    source += u"</ab>";
  const auto root = THtmlItem::ParseHtml(source);
  TCollectingSink text, outline;
  root->WriteHtmlText(text);
  root->WriteFormatedHtmlText(outline);
  EXPECT_EQ(text.Text, root->GetHtmlText());
  EXPECT_EQ(outline.Text, root->GetFormatedHtmlText());
  EXPECT_GT(outline.Pieces, 10);
}

TEST(Renderings, IndentAndInnerText) {
  EXPECT_EQ(TTagTreeInternals::GetIndent(-1), u"");
  EXPECT_EQ(TTagTreeInternals::GetIndent(0), u"");
  EXPECT_EQ(TTagTreeInternals::GetIndent(1), u"    ");
  EXPECT_EQ(TTagTreeInternals::GetIndent(3), std::u16string(12, u' '));

  // Three ways to have no inner text: the root, an element closed at once and one left open.
  const auto root = THtmlItem::ParseHtml(u"<em></em><ab>q r</ab><cd>");
  EXPECT_EQ(TTagTreeInternals::GetInnerText(*root), u"");
  EXPECT_EQ(TTagTreeInternals::GetInnerText(*root->Children().Items(0)), u"");
  EXPECT_EQ(TTagTreeInternals::GetInnerText(*root->Children().Items(1)), u"q r");
  EXPECT_EQ(TTagTreeInternals::GetInnerText(*root->Children().Items(2)), u"");
}

}  // namespace
