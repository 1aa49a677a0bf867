/*
 * Table-driven tests pin down three layers of text breaking: the class of a single UTF-16 unit,
 * the stops of word-wise caret moves, and the offsets at which a line wraps. Each table is walked
 * in a loop that puts the row into the failure trace and uses non-fatal checks, so one wrong row
 * does not hide the rest. The wrapping tests pass in their own measuring function, which makes the
 * expected breaks plain unit arithmetic, independent of fonts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TWordBreak.h"

namespace {

struct TClassRow {
  char16_t Unit;
  TCharClass Class;
};

TEST(CharClassOf, SortsUnitsIntoBlanksWordsAndPunctuation) {
  const std::vector<TClassRow> rows = {
      {u' ', TCharClass::Blank},
      {u'\t', TCharClass::Blank},
      {u'\r', TCharClass::Blank},
      {u'\n', TCharClass::Blank},
      {u'\0', TCharClass::Blank},
      {u'\u00A0', TCharClass::Blank},
      {u'\u3000', TCharClass::Blank},
      {u'\u2029', TCharClass::Blank},
      {u'a', TCharClass::Word},
      {u'Z', TCharClass::Word},
      {u'0', TCharClass::Word},
      {u'_', TCharClass::Word},
      {u'\u00E9', TCharClass::Word},
      {u'\u00B5', TCharClass::Word},
      {u'\u4E2D', TCharClass::Word},
      {u'\xD83D', TCharClass::Word},
      {u'\xDE00', TCharClass::Word},
      {u'\uFDD0', TCharClass::Word},
      {u'.', TCharClass::Punctuation},
      {u'<', TCharClass::Punctuation},
      {u'@', TCharClass::Punctuation},
      {u'`', TCharClass::Punctuation},
      {u'~', TCharClass::Punctuation},
      {u'\u00AB', TCharClass::Punctuation},
      {u'\u2014', TCharClass::Punctuation},
      {u'\u3002', TCharClass::Punctuation},
      {u'\uFF0C', TCharClass::Punctuation},
  };
  for (const TClassRow& row : rows) {
    // Traced as a number because the table holds control characters and lone surrogates that would
    // not print readably.
    SCOPED_TRACE(static_cast<int>(row.Unit));
    EXPECT_EQ(CharClassOf(row.Unit), row.Class);
  }
}

struct TStopRow {
  const char* Name;
  std::u16string Line;
  // May lie past the end: 9 in "foo" acts like 3.
  std::size_t From;
  // Going forward, the run at From is skipped and then the blanks after it: "foo bar" from 0 gives
  // 4.
  std::size_t Next;
  // Going backward, blanks are skipped first and then the run before them: "foo   bar" from 4
  // gives 0.
  std::size_t Previous;
};

TEST(WordStops, FollowCtrlArrowsOfCommonEditors) {
  const std::vector<TStopRow> rows = {
      {"WordStart", u"foo bar", 0, 4, 0},
      {"InsideAWord", u"foo bar", 5, 7, 4},
      {"OnBlanks", u"foo   bar", 4, 6, 0},
      {"PunctuationIsAWordOfItsOwn", u"a.b", 1, 2, 0},
      {"PunctuationAfterAWord", u"a.b", 2, 3, 1},
      {"AtTheEnd", u"foo", 3, 3, 0},
      {"BeyondTheEnd", u"foo", 9, 3, 0},
      {"LeadingBlanks", u"  x", 0, 2, 0},
      {"EmptyLine", u"", 0, 0, 0},
  };
  for (const TStopRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(NextWordStop(row.Line, row.From), row.Next);
    EXPECT_EQ(PreviousWordStop(row.Line, row.From), row.Previous);
  }
}

// Each unit is one unit wide, so the widths read as unit counts.
double CountUnits(std::u16string_view APiece) {
  return static_cast<double>(APiece.size());
}

struct TWrapRow {
  const char* Name;
  std::u16string Line;
  double Width;
  // 0 means no cap. A cap also cuts blanks, which may otherwise hang beyond the width.
  std::size_t MaxUnits;
  // Offsets where the second and later visual lines start, so a line that fits has none.
  std::vector<std::size_t> Breaks;
};

TEST(WrapLine, BreaksWhereTheTableSays) {
  const std::vector<TWrapRow> rows = {
      {"Fits", u"hello world", 11, 0, {}},
      {"BreaksAfterTheBlank", u"hello world", 10, 0, {6}},
      {"SeveralLines", u"aa bb cc dd", 5, 0, {6}},
      {"TrailingBlanksHang", u"abc   def", 3, 0, {6}},
      {"LongWordIsCut", u"abcdefghij", 4, 0, {4, 8}},
      {"LongWordAfterAShortOne", u"ab abcdefghij", 4, 0, {3, 7, 11}},
      {"CutNeverSplitsAPair",
       u"ab\xD83D\xDE00"
       u"cd",
       3,
       0,
       {2, 5}},
      {"ZeroWidthTakesOneCodePointALine",
       u"a\xD83D\xDE00"
       u"b",
       0,
       0,
       {1, 3}},
      {"EmptyLine", u"", 10, 0, {}},
      {"OnlyBlanks", u"      ", 2, 0, {}},
      {"MaxUnitsCapsAWord", u"aaaaaaaaaa", 100, 4, {4, 8}},
      {"MaxUnitsCapsBlanks", u"a         b", 100, 4, {4, 8}},
      {"LoneCrAndLfAreBlanks", u"ab\rcd\nef", 3, 0, {3, 6}},
  };
  for (const TWrapRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(WrapLine(row.Line, row.Width, CountUnits, row.MaxUnits), row.Breaks);
  }
}

// A word of a million units is cut into its visual lines with a few measurements each, not one
// measurement of the rest per line.
TEST(WrapLine, AHugeWordCostsAboutItsVisualLines) {
  const std::u16string line(1'000'000, u'x');
  // Counts units handed to the callback, a cost that does not vary with machine speed.
  std::size_t measured = 0;
  const auto measure = [&measured](std::u16string_view APiece) {
    measured += APiece.size();
    return static_cast<double>(APiece.size());
  };
  const std::vector<std::size_t> breaks = WrapLine(line, 100, measure);
  // Fatal on mismatch, because back() below needs a non-empty vector. 1,000,000 / 100 gives 10,000
  // lines, hence 9,999 breaks, the last at 9,999 * 100.
  ASSERT_EQ(breaks.size(), 9'999u);
  EXPECT_EQ(breaks.back(), 999'900u);
  // Measuring the whole rest for each line would add up to about 5 billion units, far above this
  // bound of 40 million.
  EXPECT_LT(measured, 40 * line.size());
}

}  // namespace
