/*
 * Checks the way from source text to item tree, first through whole parses and then through the
 * scan routines and the open-item search on their own. The parse tests compare a tree's
 * description, written as name(head begin,head end;tail begin,tail end)[children], and then hold
 * each item against the source it was cut from. Positions are 1-based and inclusive, and 0 stands
 * for none. An opening tag adds an item beside the earlier ones; a closing tag looks for the last
 * open item of its name and moves the items after it beneath it, so nesting arises from closing
 * tags alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TagTreeInternals.h"
#include "TreeText.h"
#include "WorkedExamples.h"
#include "uHtmlItem.h"

namespace {

// Every item's tag texts are the source cut by its positions, its parent is the item whose
// list holds it, and the root holds the source and no tags.
void ExpectConsistent(const THtmlItem& ARoot, const std::u16string& ASource) {
  EXPECT_EQ(ARoot.Html(), ASource);
  EXPECT_EQ(ARoot.Parent(), nullptr);
  EXPECT_TRUE(ARoot.Head().empty());
  EXPECT_TRUE(ARoot.Tail().empty());
  EXPECT_EQ(ARoot.HeadBegin(), 0);
  EXPECT_EQ(ARoot.TailEnd(), 0);
  std::vector<const THtmlItem*> path;  // the items from the root down to the current one
  uHtmlItem::WalkPreOrder(ARoot, [&](const THtmlItem& AChild, std::int32_t ADepth) {
    // Cutting the path to ADepth entries leaves just the ancestors of the current item, and the
    // push then puts it at index ADepth. Going from depth 3 back to depth 1, for example, keeps
    // the root alone. Pre-order depth grows by one at most, so the resize never pads the path with
    // nulls.
    path.resize(static_cast<std::size_t>(ADepth));
    path.push_back(&AChild);
    // The root has no entry before it in the path, and its own state was checked above.
    if (ADepth == 0) return;
    const THtmlItem* child = &AChild;
    ASSERT_EQ(child->Parent(), path[path.size() - 2]);
    EXPECT_EQ(child->Level(), -1);
    EXPECT_TRUE(child->Html().empty());
    const std::u16string_view source(ASource);
    // Both ends are inclusive and 1-based, hence the -1 and +1: a head at (1,5) is the five units
    // from offset 0.
    EXPECT_EQ(child->Head(),
              source.substr(child->HeadBegin() - 1, child->HeadEnd() - child->HeadBegin() + 1));
    // A tail position of 0 marks an item that was not closed. Such an item must have no children,
    // because items move beneath another only when its closing tag is matched.
    if (child->TailBegin() != 0) {
      EXPECT_EQ(child->Tail(),
                source.substr(child->TailBegin() - 1, child->TailEnd() - child->TailBegin() + 1));
      EXPECT_LT(child->HeadEnd(), child->TailBegin());
    } else {
      EXPECT_TRUE(child->Tail().empty());
      EXPECT_EQ(child->TailEnd(), 0);
      EXPECT_EQ(child->Children().Count(), 0);
    }
  });
}

// Positions in Tree count UTF-16 units, not bytes of Source: an accented letter takes one and a
// surrogate pair two.
struct TParseCase {
  const char* Name;
  const char* Source;  // UTF-8
  const char* Tree;    // DescribeChildren of the root
};

// A closing tag that finds no open item of its name is dropped. In the crossing tags row, the
// closing em tag takes TT beneath EM, so the closing tt tag no longer finds it at the top level
// and TT keeps no tail. A one-character name directly before '>' reads as empty, which is why an
// opening p tag with an attribute is not closed by a plain closing p tag.
TEST(ParseHtml, BuildsTheExpectedTrees) {
  const TParseCase cases[] = {
      {"empty text", "", ""},
      {"one character", "x", ""},
      {"no tag", "abc", ""},
      {"simple element", "<div>x</div>", "DIV(1,5;7,12)"},
      {"names compare upper-cased", "<DIV>x</div>", "DIV(1,5;7,12)"},
      {"nested same name", "<div><div></div></div>", "DIV(1,5;17,22)[DIV(6,10;11,16)]"},
      {"extra closing tag dropped", "<div></div></div>", "DIV(1,5;6,11)"},
      {"crossing tags", "<em><tt></em></tt>", "EM(1,4;9,13)[TT(5,8)]"},
      {"void elements become leaves", "<div><br><img src=x></div>",
       "DIV(1,5;21,26)[BR(6,9) IMG(10,20)]"},
      {"unclosed siblings", "<ul><li>a<li>b</ul>", "UL(1,4;15,19)[LI(5,8) LI(10,13)]"},
      {"single-character names match as empty", "<b>x</b>", "(1,3;5,8)"},
      {"empty names cross", "<i><u>x</i></u>", "(1,3;12,15)[(4,6;8,11)]"},
      {"attribute keeps the name, closing tag loses it", "<p class=x>y</p>", "P(1,11)"},
      {"anchor with attribute stays open", "<a href=x>y</a>", "A(1,10)"},
      {"open empty-named item moves under its closer", "<div><p>x</div></p>",
       "DIV(1,5;10,15)[(6,8)]"},
      {"blank before the closing '>'", "<a>y</a >", "(1,3)"},
      {"blanks after '<' and '</'", "< div>x</ div>", "DIV(1,6;8,14)"},
      {"line feed ends a name", "<div\n>", "DIV(1,6)"},
      {"blank ends a closing name", "<h1>x</h1 >", "H1(1,4;6,11)"},
      {"tab and carriage return are blanks", "<\tdiv\r>x</\r\ndiv\t>", "DIV(1,7;9,17)"},
      {"blank before the slash", "< /div>", "/DIV(1,7)"},
      {"comment with blanks", "<!-- c -->", "!--(1,10)"},
      {"comment without blanks", "<!--c-->", "!--C--(1,8)"},
      {"declaration", "<!DOCTYPE html>", "!DOCTYPE(1,15)"},
      {"self-closing slash is part of the name", "<br/>", "BR/(1,5)"},
      {"self-closing slash after a blank", "<br />", "BR(1,6)"},
      {"quoted '>' ends the tag", "<a title='x>y'>z</a>", "A(1,12)"},
      {"'<' in running text swallows the next tag", "<div>a < b</div>", "DIV(1,5) B</DIV(8,16)"},
      {"'<' without '>' ends the parse", "<div>text<span", "DIV(1,5)"},
      {"'<' as the last character", "x<", ""},
      {"'<>' at the very end", "x<>", ""},
      {"'<>' alone", "<>", ""},
      {"'<>' before one more character", "<>x", "(1,2)"},
      {"'<' third from the end", "x<b>", "(2,4)"},
      {"closing tag before anything is open", "</div><div>", "DIV(7,11)"},
      {"'</>' closes an empty name", "<b>x</>", "(1,3;5,7)"},
      {"only ASCII letters are upper-cased", "<café>x</CAFé>", "CAFé(1,6;8,14)"},
      {"non-ASCII capitals do not match", "<CAFÉ>x</café>", "CAFÉ(1,6)"},
      {"neighbours of a..z stay as they are", "<a`{z@[ x>", "A`{Z@[(1,10)"},
      {"surrogate pair in a name", "<a\xF0\x9F\x98\x80>x</A\xF0\x9F\x98\x80>",
       "A\xF0\x9F\x98\x80(1,5;7,12)"},
      {"closing tag reaches only the top level", "<ab><cd></ab><ef></cd>",
       "AB(1,4;9,13)[CD(5,8)] EF(14,17)"},
      {"later items move under an earlier match", "<ol><xy><zw></ol>",
       "OL(1,4;13,17)[XY(5,8) ZW(9,12)]"},
      {"closed items move with their subtrees", "<ol><li><br></li><li></ol>",
       "OL(1,4;22,26)[LI(5,8;13,17)[BR(9,12)] LI(18,21)]"},
  };
  std::vector<TParseCase> rows(std::begin(cases), std::end(cases));
  // The row keeps a bare pointer, so an example's source must end in a null character and outlive
  // the rows.
  for (const TWorkedExample& example : WorkedExamples())
    rows.push_back({example.Name, example.Source.data(), example.Tree});
  for (const TParseCase& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::u16string source = U16(row.Source);
    const auto root = THtmlItem::ParseHtml(source);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(DescribeChildren(*root), row.Tree);
    ExpectConsistent(*root, source);
  }
}

// Only the name is upper-cased. The tail still matches although it is in lower case and has a
// blank before its '>'.
TEST(ParseHtml, KeepsTagTextsAsWritten) {
  const auto root = THtmlItem::ParseHtml(u"<DIV class=a>x</div >");
  ASSERT_EQ(root->Children().Count(), 1);
  const THtmlItem* item = root->Children().Items(0);
  EXPECT_EQ(item->Name(), u"DIV");
  EXPECT_EQ(item->Head(), u"<DIV class=a>");
  EXPECT_EQ(item->Tail(), u"</div >");
}

// A name of thousands of units matches its closing tag in any case and reads back upper-cased,
// like a short one, although the tree keeps it only as its place in the source until asked.
TEST(ParseHtml, LongNamesMatchAndReadBackUpperCased) {
  const std::u16string name(5000, u'q');
  const std::u16string upper(name.size(), u'Q');
  // The second name is the first plus one unit, so a match on the common start alone would mix the
  // two up.
  const auto root = THtmlItem::ParseHtml(u"<" + name + u" a><i></" + upper + u"><" + upper + u"x>");
  ASSERT_EQ(root->Children().Count(), 2);
  const THtmlItem* first = root->Children().Items(0);
  EXPECT_EQ(first->Tail(), u"</" + upper + u">");
  EXPECT_EQ(first->Children().Count(), 1);
  EXPECT_EQ(first->Name(), upper);
  // The addresses are compared, not the texts: both calls must refer to the same string.
  EXPECT_EQ(&first->Name(), &first->Name());
  EXPECT_EQ(root->Children().Items(1)->Name(), upper + u"X");
}

TEST(ParseHtml, TakesOverMovedText) {
  std::u16string source = u"<ab>x</ab>";
  // The large capacity forces the text out of the string's internal buffer. A short text kept
  // there would be copied by a move, and its address would change even if the parser took it over.
  source.reserve(1000);
  const char16_t* storage = source.data();
  const auto root = THtmlItem::ParseHtml(std::move(source));
  EXPECT_EQ(root->Html().data(), storage);
  EXPECT_EQ(DescribeChildren(*root), "AB(1,4;6,10)");
}

TEST(ParseHtml, ManySiblingsClosedByOneTag) {
  // The trap of a naive parser: one closing tag near the end moves every item before it.
  constexpr int kCount = 200000;
  // The a items stay open and each p item is closed at once, so all 400,000 are siblings after
  // body until its closing tag moves them beneath it in one step.
  std::u16string source = u"<body>";
  for (int i = 0; i < kCount; ++i)
    source += u"<a x><p>y</p>";
  source += u"</body>";
  const auto root = THtmlItem::ParseHtml(source);
  ASSERT_EQ(root->Children().Count(), 1);
  const THtmlItem* body = root->Children().Items(0);
  ASSERT_EQ(body->Children().Count(), 2 * kCount);
  for (std::int32_t i = 0; i < body->Children().Count(); ++i) {
    const THtmlItem* child = body->Children().Items(i);
    ASSERT_EQ(child->Parent(), body);
    // The body tag fills positions 1 to 6 and each pair takes 13 units, 5 of them for the a tag.
    // For i = 3 that gives 7 + 13 + 5 = 25.
    ASSERT_EQ(child->HeadBegin(), 7 + (i / 2) * 13 + (i % 2) * 5);
  }
}

// Both routines take and return 1-based positions and examine the starting position too. They
// differ on failure: SkipBlanks gives back AFrom, PosOfChar gives 0.
TEST(ScanRoutines, SkipBlanksAndPosOfChar) {
  using uHtmlItem::PosOfChar;
  using uHtmlItem::SkipBlanks;
  EXPECT_EQ(SkipBlanks(u"  \t\r\nx", 1), 6);
  EXPECT_EQ(SkipBlanks(u"ab", 2), 2);
  EXPECT_EQ(SkipBlanks(u"a   ", 2), 2);  // only blanks: AFrom itself
  EXPECT_EQ(SkipBlanks(u"ab", 5), 5);    // beyond the end: AFrom itself
  EXPECT_EQ(PosOfChar(u"a<b<", 1, u'<'), 2);
  EXPECT_EQ(PosOfChar(u"a<b<", 3, u'<'), 4);
  EXPECT_EQ(PosOfChar(u"a<b", 3, u'<'), 0);
  EXPECT_EQ(PosOfChar(u"abc", 9, u'a'), 0);
  // Long enough for the vectorised scan, with the match in its tail.
  std::u16string longText(100, u'x');
  // Offset 77 is position 78, so the search from 79 below starts just past the match.
  longText[77] = u'>';
  EXPECT_EQ(PosOfChar(longText, 1, u'>'), 78);
  EXPECT_EQ(PosOfChar(longText, 79, u'>'), 0);
}

TEST(ScanRoutines, FindNextTag) {
  struct TRow {
    const char16_t* Name;
    const char16_t* Text;
    std::int32_t From;
    bool Found;
    // Written even when no tag is found: it then holds the place of the '<', or 0 if there is
    // none.
    std::int32_t Begin;
    std::int32_t End;  // -7: left unwritten
  };
  // A '<' counts only with at least two units after it. Without them the search fails before End
  // is written, while a missing '>' sets End to 0.
  const TRow rows[] = {
      {u"plain tag", u"x<b>", 1, true, 2, 4},
      {u"two-character tag", u"<>x", 1, true, 1, 2},
      {u"no '<'", u"abc", 1, false, 0, -7},
      {u"'<' last", u"ab<", 1, false, 3, -7},
      {u"'<' next to last", u"a<>", 1, false, 2, -7},
      {u"no '>'", u"<abc", 1, false, 1, 0},
      {u"from after the first tag", u"<a><b>", 2, true, 4, 6},
      {u"'>' heeds no quotes", u"<a '>'>", 1, true, 1, 5},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Utf16ToUtf8(row.Name));
    // No position is negative, so a value still at -7 proves that the routine left it alone.
    std::int32_t begin = -7, end = -7;
    EXPECT_EQ(uHtmlItem::FindNextTag(row.Text, row.From, begin, end), row.Found);
    EXPECT_EQ(begin, row.Begin);
    EXPECT_EQ(end, row.End);
  }
}

TEST(ScanRoutines, GetTagName) {
  struct TRow {
    const char16_t* Tag;
    std::int32_t From;
    const char16_t* Name;
  };
  // From is the position after '<' or '</', so 2 or 3. The name comes back in its own case and
  // runs to a blank or '>', through slashes, equals signs and quotes. A one-character name
  // survives when a blank follows it.
  const TRow rows[] = {
      {u"<b>", 2, u""},          {u"</b>", 3, u""},
      {u"<>", 2, u""},           {u"</>", 3, u""},
      {u"< >", 2, u""},          {u"<br>", 2, u"br"},
      {u"<b class=x>", 2, u"b"}, {u"</ div>", 3, u"div"},
      {u"<a\tb>", 2, u"a"},      {u"<x/y=\"<\">", 2, u"x/y=\"<\""},
      {u"<  ab  >", 2, u"ab"},   {u"< b >", 2, u"b"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Utf16ToUtf8(row.Tag));
    EXPECT_EQ(uHtmlItem::GetTagName(row.Tag, row.From), row.Name);
  }
}

// The index is 0-based within the list, and -1 means no match. Closed items are passed over: with
// two ab items and one closing tag, the second is closed and the answer is 0. The name is compared
// as given, so it must already be upper-cased; an empty one finds items whose name was read as
// empty.
TEST(IndexOfOpenTag, FindsTheLastOpenItemOfTheName) {
  struct TRow {
    const char16_t* Source;
    const char16_t* Name;
    std::int32_t Index;
  };
  const TRow rows[] = {
      {u"<ab x><cd><ab y>", u"AB", 2},
      {u"<ab x><cd><ab y>", u"CD", 1},
      {u"<ab x><cd><ab y>", u"EF", -1},
      {u"<ab x><cd><ab y>", u"", -1},
      {u"<i><b>", u"", 1},
      {u"<ab></ab><ab>", u"AB", 1},
      {u"<ab><ab></ab>", u"AB", 0},
      {u"<ab></ab>", u"AB", -1},
      {u"<ab>", u"ab", -1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(Utf16ToUtf8(row.Source) + " / " + Utf16ToUtf8(row.Name));
    const auto root = THtmlItem::ParseHtml(row.Source);
    EXPECT_EQ(TTagTreeInternals::IndexOfOpenTag(root->Children(), row.Name), row.Index);
  }
}

}  // namespace
