// The rows of the text box without a toolkit, over a measurer of fixed widths: where rows
// break, that long lines fill their rows, that the cache follows every edit, hit-testing, the
// moves by rows and the scroll bar.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TTextLayout.h"
#include "TWordBreak.h"

namespace {

// Every unit is 1 wide, except units from U+3000 on, which are 2 wide and make their row 2
// high instead of 1: a deterministic stand-in for a font.
class TFixedMeasurer final : public TTextMeasurer {
 public:
  // Static so that SinglePassRows can measure with the same widths without a measurer. The halves
  // of a surrogate pair lie above U+3000 too, so each counts 2 and a whole pair is 4 wide.
  static double WidthOf(char16_t AUnit) { return AUnit >= 0x3000 ? 2 : 1; }

  // Only a sum beyond the width stops the count, so units that fill it exactly still fit:
  // "abcdefghij" in 4 gives 4. The result is 0 when even the first unit is too wide, as for a pair
  // in width 1, and the layout has to put a whole code point on the row itself.
  std::size_t FitUnits(std::u16string_view AText, double AWidth) override {
    double x = 0;
    for (std::size_t i = 0; i < AText.size(); ++i) {
      x += WidthOf(AText[i]);
      if (x > AWidth) return i;
    }
    return AText.size();
  }
  TTextRowSize MeasureRow(std::u16string_view ARow) override {
    // An empty row has no tall unit and so gets height 1, which keeps empty lines visible and open
    // to hit-testing.
    const bool tall = std::any_of(ARow.begin(), ARow.end(), [](char16_t u) { return u >= 0x3000; });
    return {CaretX(ARow, ARow.size()), tall ? 2.0 : 1.0};
  }
  double CaretX(std::u16string_view ARow, std::size_t AIndex) override {
    double x = 0;
    for (std::size_t i = 0; i < AIndex && i < ARow.size(); ++i)
      x += WidthOf(ARow[i]);
    return x;
  }
  std::size_t NearestCaret(std::u16string_view ARow, double AX) override {
    std::size_t best = 0;
    double x = 0;
    for (std::size_t i = 0; i < ARow.size(); ++i) {
      x += WidthOf(ARow[i]);
      // The strict comparison leaves a tie with the caret on the left: over a unit 1 wide, x 0.5
      // stays at index 0 and 0.75 goes to index 1.
      if (std::abs(x - AX) < std::abs(CaretX(ARow, best) - AX)) best = i + 1;
    }
    return best;
  }
  std::size_t UnitUnder(std::u16string_view ARow, double AX) override {
    double x = 0;
    for (std::size_t i = 0; i < ARow.size(); ++i) {
      const double next = x + WidthOf(ARow[i]);
      // Each unit owns its left edge but not its right one, so neighbours never both claim an x.
      // An x left of the row or beyond its end falls through to the row's size, meaning no unit.
      if (AX >= x && AX < next) return i;
      x = next;
    }
    return ARow.size();
  }
  double AverageUnitWidth() override { return 1; }
};

// Small limits, so that short texts have many segments.
constexpr TTextLayoutLimits SmallLimits{128, 32, 48, 0};

using TSpans = std::vector<std::pair<std::size_t, std::size_t>>;

// The rows of every line, as [start, end) pairs.
TSpans AllRows(TTextLayout& ALayout) {
  TSpans spans;
  TTextRowPos pos;
  // The row is read before the step because even an empty text has one row, {0, 0}, which a loop
  // that tested NextRow first would miss.
  do {
    const TTextRow row = ALayout.Row(pos);
    spans.emplace_back(row.Start, row.End);
  } while (ALayout.NextRow(pos));
  return spans;
}

std::u16string Repeat(std::u16string_view APiece, std::size_t ATimes) {
  std::u16string text;
  for (std::size_t i = 0; i < ATimes; ++i)
    text += APiece;
  return text;
}

TEST(TextLayout, RowsBreakAfterBlanksAndCutLongWords) {
  struct TRow {
    const char* name;
    std::u16string text;
    double width;
    TSpans rows;
  };
  // In width 7, "aaa bbb" fills the row and both blanks after it hang beyond the edge, so the row
  // ends at 9 and not at 7. The units of a line break belong to no row: in "abcdef\r\n\r\ngh" the
  // rows go from {4, 6} to the empty {8, 8} and on to {10, 12}.
  const TRow rows[] = {
      {"fits in one row", u"ab cd", 10, {{0, 5}}},
      {"blanks hang at the row's end", u"aaa bbb  ccc", 7, {{0, 9}, {9, 12}}},
      {"a word that does not fit goes down", u"aa bbbb", 5, {{0, 3}, {3, 7}}},
      {"a word wider than the row is cut", u"abcdefghij", 4, {{0, 4}, {4, 8}, {8, 10}}},
      {"a cut never splits a pair", u"abc\U0001F600d", 4, {{0, 3}, {3, 5}, {5, 6}}},
      {"at least one code point a row", u"\U0001F600\U0001F600", 1, {{0, 2}, {2, 4}}},
      {"wide units count twice", u"\u3042\u3042\u3042", 4, {{0, 2}, {2, 3}}},
      {"tabs and no-break spaces are blanks", u"ab\tcd\u00A0ef", 3, {{0, 3}, {3, 6}, {6, 8}}},
      {"an empty line has one row", u"", 5, {{0, 0}}},
      {"every line has rows of its own",
       u"abcdef\r\n\r\ngh",
       4,
       {{0, 4}, {4, 6}, {8, 8}, {10, 12}}},
      {"without wrapping a row is a line", u"aaa bbb ccc", 0, {{0, 11}}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TTextModel model;
    model.SetText(std::u16string_view(row.text));
    TFixedMeasurer measurer;
    TTextLayout layout(model, measurer);
    layout.SetWrapWidth(row.width);
    EXPECT_EQ(AllRows(layout), row.rows);
  }
}

// The rows of one whole line wrapped in a single pass, by the word rules themselves.
TSpans SinglePassRows(std::u16string_view ALine, double AWidth) {
  const auto measure = [](std::u16string_view APiece) {
    double width = 0;
    for (const char16_t unit : APiece)
      width += TFixedMeasurer::WidthOf(unit);
    return width;
  };
  TSpans spans;
  std::size_t start = 0;
  // WrapLine gives the places where a new row starts, so each one closes the row before it. The
  // last row has no such place and is added after the loop, which also gives a line that fits its
  // single row.
  for (const std::size_t next : WrapLine(ALine, AWidth, measure)) {
    spans.emplace_back(start, next);
    start = next;
  }
  spans.emplace_back(start, ALine.size());
  return spans;
}

// Random words of 1 to 9 units, some of them wide, after one or two blanks.
std::u16string RandomWords(std::mt19937& ARandom, std::size_t ACount) {
  std::u16string text;
  for (std::size_t i = 0; i < ACount; ++i) {
    const int length = 1 + static_cast<int>(ARandom() % 9);
    for (int j = 0; j < length; ++j)
      text += static_cast<char16_t>(ARandom() % 7 == 0 ? 0x3042 : u'a' + j);
    text += ARandom() % 5 == 0 ? u"  " : u" ";
  }
  return text;
}

TEST(TextLayout, LongLinesFillTheirRowsAcrossSegments) {
  // Segments of 512 units whose first rows are looked for 192 units before them.
  constexpr TTextLayoutLimits limits{512, 192, 64, 0};
  struct TRow {
    const char* name;
    std::u16string text;
    double width;
    bool exact;  // every row as in one pass; else at most one row a segment ends early
  };
  std::mt19937 random(7);
  // The elements of a braced list are evaluated from left to right, so the two calls of
  // RandomWords draw from the generator in a fixed order and the texts are the same in every run.
  const TRow rows[] = {
      {"words of mixed widths and lengths", RandomWords(random, 4000), 17, true},
      {"more words on wider rows", RandomWords(random, 4000), 31, false},
      {"a pattern that repeats with the row", Repeat(u"word ", 3000), 20, false},
      {"no blank at all", std::u16string(20000, u'x'), 10, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TTextModel model;
    model.SetText(std::u16string_view(row.text));
    TFixedMeasurer measurer;
    TTextLayout layout(model, measurer, limits);
    layout.SetWrapWidth(row.width);
    // Guards the test itself: the joins between segments are what is tested, and a line in one
    // segment would have none. Even the shortest text, 15,000 units, makes about 29 segments of
    // 512.
    ASSERT_GT(layout.SegmentCount(0), 10u);
    const TSpans forwards = AllRows(layout);
    // Laid out from the end first, segment by segment backwards, the rows are the same.
    TTextLayout backwards(model, measurer, limits);
    backwards.SetWrapWidth(row.width);
    TSpans spans;
    TTextRowPos pos = backwards.LastRow();
    do {
      const TTextRow r = backwards.Row(pos);
      spans.emplace_back(r.Start, r.End);
    } while (backwards.PreviousRow(pos));
    // Walking up from the last row collects the spans in reverse, so they are turned round before
    // they are compared with the forward ones.
    std::reverse(spans.begin(), spans.end());
    EXPECT_EQ(spans, forwards);
    if (row.exact) {
      EXPECT_EQ(forwards, SinglePassRows(row.text, row.width));
    } else {
      // A row ends early where its end is not where one pass from its start would end it.
      std::size_t shortRows = 0;
      for (const auto& [start, end] : forwards) {
        // 200 units are enough to decide where one row ends, as the widest row here is 31 wide and
        // no unit is narrower than 1. It saves wrapping the whole rest of the line again for every
        // row.
        const std::u16string_view rest = std::u16string_view(row.text).substr(start, 200);
        shortRows += start + SinglePassRows(rest, row.width).front().second != end ? 1 : 0;
      }
      // The bound is small beside the number of rows: 20,000 units in width 10 make about 2,000
      // rows, of which only some 39, one a segment, may end early.
      EXPECT_LE(shortRows, layout.SegmentCount(0));
    }
  }
}

// A random text of lines with words, some lines long, some wide units and pairs.
std::u16string RandomText(std::mt19937& ARandom, std::size_t AUnits) {
  std::u16string text;
  // A line break or a pair adds two units at once, so the text can end one unit longer than asked.
  // With AUnits 0 it is empty.
  while (text.size() < AUnits) {
    switch (ARandom() % 12) {
      case 0:
        text += u"\r\n";
        break;
      case 1:
        text += u' ';
        break;
      case 2:
        text += u'\u3042';
        break;
      case 3:
        text += u"\U0001F600";
        break;
      case 4:
        text += u'\t';
        break;
      default:
        text += static_cast<char16_t>(u'a' + ARandom() % 26);
    }
  }
  return text;
}

// Every cached row equals the row of a fresh layout of the same text.
void ExpectCacheFresh(TTextLayout& ALayout, const TTextModel& AModel, TTextMeasurer& AMeasurer,
                      double AWidth) {
  // The fresh layout needs the same limits as the one under test, since rows are compared by
  // segment number and other limits would cut the lines elsewhere.
  TTextLayout fresh(AModel, AMeasurer, SmallLimits);
  fresh.SetWrapWidth(AWidth);
  std::size_t segments = 0;
  ALayout.ForEachCachedSegment(
      [&](std::size_t ALine, std::size_t ASegment, const std::vector<TTextRow>& ARows) {
        ++segments;
        ASSERT_LT(ALine, AModel.LineCount());
        const std::vector<TTextRow> expected = fresh.SegmentRows(ALine, ASegment);
        // A cached segment may hold only its first rows so far, so fewer rows than expected are
        // fine, but each one present must match and none may be extra.
        ASSERT_LE(ARows.size(), expected.size()) << "line " << ALine << " segment " << ASegment;
        for (std::size_t i = 0; i < ARows.size(); ++i) {
          ASSERT_EQ(ARows[i], expected[i])
              << "line " << ALine << " segment " << ASegment << " row " << i;
        }
      });
  // Without a cached segment the callback would never run and the comparison would pass without
  // having looked at a row.
  EXPECT_GT(segments, 0u);
}

// Each boundary of the rows on screen: its box leads back to it, as a caret position and as
// the unit under the box's middle.
void ExpectHitTestsRoundTrip(TTextLayout& ALayout, const TTextModel& AModel) {
  std::vector<TTextRow> shown;
  ALayout.ForEachVisibleRow([&](const TTextRowPos&, const TTextRow& ARow, double ATop) {
    if (ATop + ARow.Height <= ALayout.ViewHeight()) shown.push_back(ARow);
    return true;
  });
  for (const TTextRow& row : shown) {
    for (std::size_t offset = row.Start; offset <= row.End; ++offset) {
      // The end of a wrapped row is also the start of the next one and has its box there, so only
      // the last row of a line is asked about its end. Offsets inside a pair or a line break are
      // no caret positions and are skipped.
      if (!AModel.IsBoundary(offset) || (offset == row.End && !row.LastOfLine)) continue;
      const TTextRect rect = ALayout.UnitRect(offset);
      ASSERT_FALSE(rect.Empty()) << offset;
      // The middle of the part on screen: a top row may be partly above it.
      const double middle = (std::max(rect.Y, 0.0) + rect.Y + rect.Height) / 2;
      // A quarter to the right of the left edge is still nearest to that edge, even for the
      // narrowest unit: 0.25 away from it against 0.75 from the next caret.
      ASSERT_EQ(ALayout.OffsetAt(rect.X + 0.25, middle), offset);
      // The end of a line has a box for the caret but no unit under it, so only the caret is
      // checked there.
      if (offset < row.End) {
        ASSERT_EQ(ALayout.UnitAt(rect.X + rect.Width / 2, middle), offset);
      }
    }
  }
}

TEST(TextLayout, TheCacheFollowsEveryEdit) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TTextModel model;
    model.SetText(RandomText(random, 400 + random() % 600));
    TFixedMeasurer measurer;
    TTextLayout layout(model, measurer, SmallLimits);
    model.AddListener(layout);
    const double width = 5 + random() % 30;
    layout.SetWrapWidth(width);
    layout.SetViewHeight(12);
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      // Lay out a screen somewhere and a few rows further down, as a view would.
      layout.SetTopFromScrollBar(static_cast<std::int32_t>(
          random() % static_cast<std::uint32_t>(layout.VerticalScrollBar().Maximum + 1)));
      // Moves by 0, 0.5, 1 or 1.5, so that the top row is often cut by the upper edge when the
      // hit-tests run.
      layout.ScrollPixels(static_cast<double>(random() % 4) / 2);
      layout.ForEachVisibleRow([](const TTextRowPos&, const TTextRow&, double) { return true; });
      (void)layout.RowOf(random() % (model.Length() + 1));
      const std::size_t at = random() % (model.Length() + 1);
      model.SetCaret(at);
      switch (random() % 8) {
        case 0:
          model.TypeText(u"\r\n");
          break;
        case 1:
          model.Paste(RandomText(random, random() % 300));
          break;
        case 2:
          // The min keeps the end of the selection within the text when the random length would
          // pass it.
          model.Select(at, std::min(model.Length(), at + random() % 200));
          model.DeleteForward();
          break;
        case 3:
          model.Backspace();
          break;
        case 4:
          model.Undo();
          break;
        case 5:
          // 40 to 99 repeats of 10 units put 400 to 990 units on one line, enough for several of
          // the small segments, so edits also meet lines cached in pieces.
          model.Paste(Repeat(u"long line ", 40 + random() % 60));
          break;
        default:
          model.TypeText(random() % 2 == 0 ? u"x" : u"\u3042 ");
      }
      ExpectCacheFresh(layout, model, measurer, width);
      // On the lines on screen and on lines below them.
      ExpectHitTestsRoundTrip(layout, model);
      layout.EnsureVisible(std::min(model.Length(), model.Caret() + 300));
      ExpectHitTestsRoundTrip(layout, model);
      // A failed ASSERT inside a helper or its callback only returns from that function, so the
      // test has to ask for it here to stop before the next step.
      if (testing::Test::HasFatalFailure()) return;
    }
    // The layout is declared after the model and so destroyed before it; once removed, it leaves
    // no dead listener behind in the model.
    model.RemoveListener(layout);
  }
}

TEST(TextLayout, TheCacheStaysBoundedWhateverIsAsked) {
  TTextModel model;
  std::u16string text;
  for (int i = 0; i < 100'000; ++i)
    text += u"a line\r\n";
  model.SetText(std::move(text));
  TFixedMeasurer measurer;
  TTextLayout layout(model, measurer);
  layout.SetWrapWidth(20);
  layout.SetViewHeight(10);
  std::mt19937 random(3);
  // 20,000 random lookups over 100,000 lines reach far more than 1,024 different lines, so the
  // limit below holds only if the cache drops older segments.
  for (int i = 0; i < 20'000; ++i)
    (void)layout.RowRange(random() % model.Length());
  std::size_t segments = 0;
  layout.ForEachCachedSegment(
      [&](std::size_t, std::size_t, const std::vector<TTextRow>&) { ++segments; });
  EXPECT_LE(segments, 1024u);
}

TEST(TextLayout, RowsOfLaterLinesFollowAnEditAbove) {
  TTextModel model;
  model.SetText(std::u16string_view(u"<html lang=\"en\">\r\n<body>\r\n<h1>Field here</h1>"));
  TFixedMeasurer measurer;
  TTextLayout layout(model, measurer);
  model.AddListener(layout);
  layout.SetWrapWidth(40);
  layout.SetViewHeight(10);
  (void)AllRows(layout);
  model.SetCaret(model.LineEnd(0));
  model.TypeText(u"abcdefghij");
  const TTextRow row = layout.Row(layout.RowOf(model.LineStart(2) + 4));
  EXPECT_EQ(row.Start, model.LineStart(2));
  EXPECT_EQ(row.End, model.Length());
  EXPECT_EQ(layout.OffsetAt(4.25, 2.5), model.LineStart(2) + 4) << "the F of Field";
  model.RemoveListener(layout);
}

TEST(TextLayout, MovesByRowsKeepTheGoalX) {
  // Rows of width 10: "aaaa bbbb " / "cc " / "dddddddddd" / "ee".
  TTextModel model;
  model.SetText(std::u16string_view(u"aaaa bbbb cc\r\ndddddddddd ee"));
  TFixedMeasurer measurer;
  TTextLayout layout(model, measurer);
  layout.SetWrapWidth(10);
  layout.SetViewHeight(3);
  struct TRow {
    const char* name;
    std::size_t caret;
    std::int32_t rows;
    std::size_t after;
  };
  const TRow rows[] = {
      {"down to a shorter row ends before its line break", 7, 1, 12},
      {"down twice keeps x 7", 7, 2, 21},
      {"up from the last row", 26, -1, 15},
      {"down from the last row goes to the end", 25, 1, 27},
      {"up from the first row goes to the start", 3, -1, 0},
      {"down by a page", 1, 3, 26},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // With -1 there is no goal yet, so the move takes x from the caret. From 7 two rows down, that
    // x of 7 leads to 14 + 7 = 21.
    double goal = -1;
    EXPECT_EQ(layout.MoveByRows(row.caret, row.rows, goal), row.after);
  }
  double goal = -1;
  const std::size_t down = layout.MoveByRows(7, 1, goal);
  // The first move ends at 12, where x is only 2. Taking x from that caret would lead to 16, while
  // the goal kept from the first move gives 21.
  EXPECT_EQ(layout.MoveByRows(down, 1, goal), 21u) << "the goal x outlives a short row";

  struct TEdge {
    const char* name;
    std::size_t caret;
    bool end;
    std::size_t after;
  };
  // The first row covers 0 to 10, but a caret at 10 would show at the start of the second row, so
  // End stops at 9, before the hanging blank. The last row of a line has no such neighbour, and
  // End goes to its very end, 12.
  const TEdge edges[] = {
      {"end of a wrapped row stops before its blank", 2, true, 9},
      {"home of the second row", 11, false, 10},
      {"end of a line's last row", 10, true, 12},
      {"end of a row wrapped at a blank run", 15, true, 24},
  };
  for (const TEdge& edge : edges) {
    SCOPED_TRACE(edge.name);
    EXPECT_EQ(layout.RowEdge(edge.caret, edge.end), edge.after);
  }
}

TEST(TextLayout, TheScrollBarCountsRowsOnALongLine) {
  // One line of 5 M units, 500 000 rows of 10.
  TTextModel model;
  model.SetText(Repeat(u"word word ", 500'000));
  TFixedMeasurer measurer;
  TTextLayout layout(model, measurer);
  layout.SetWrapWidth(10);
  layout.SetViewHeight(20);
  const TTextScrollBar bar = layout.VerticalScrollBar();
  // The greatest value is the count of rows less the 20 on screen, about 499,980. The tolerance of
  // 500 rows lets the count be an estimate.
  EXPECT_NEAR(bar.Maximum, 500'000 - 20, 500) << "a range by rows";
  EXPECT_EQ(bar.PageStep, 20);
  layout.SetTopFromScrollBar(bar.Maximum / 2);
  const TTextRow top = layout.Row(layout.Top());
  EXPECT_NEAR(static_cast<double>(top.Start), 2.5e6, 2.5e4) << "the middle of the line";
  // Each "word word " fills one row of 10 units with its blank, so true rows start at multiples of
  // 10. A jump into the middle of the line must land on one of them and not on any offset.
  EXPECT_EQ(top.Start % 10, 0u) << "on a row of its own";
  EXPECT_NEAR(layout.VerticalScrollBar().Value, bar.Maximum / 2, 2);
  EXPECT_EQ(layout.ScrollRows(3), 3);
  EXPECT_EQ(layout.Row(layout.Top()).Start, top.Start + 30);
  layout.SetTopFromScrollBar(bar.Maximum);
  EXPECT_EQ(layout.Top(), layout.MaxTop());
  EXPECT_EQ(layout.Row(layout.LastRow()).End, model.Length());
}

TEST(TextLayout, ScrollingByPixelsShowsPartOfTheTopRow) {
  // 20 rows of height 1 ("aaaa" lines), 5 on screen.
  std::u16string text = u"aaaa";
  for (int i = 1; i < 20; ++i)
    text += u"\r\naaaa";
  TTextModel model;
  model.SetText(std::u16string_view(text));
  TFixedMeasurer measurer;
  TTextLayout layout(model, measurer);
  layout.SetWrapWidth(10);
  layout.SetViewHeight(5);
  struct TRow {
    const char* name;
    double dy;
    double moved;
    std::size_t topLine;
    double shift;
  };
  // The rows share one layout and build on each other: the top goes to 0.5, 2.75, 1.25, 0 and then
  // 15, the last top with 5 of the 20 rows on screen. They cannot be reordered.
  const TRow rows[] = {
      {"half a row down", 0.5, 0.5, 0, 0.5},
      {"on into the next rows", 2.25, 2.25, 2, 0.75},
      {"back up past the top row's top", -1.5, -1.5, 1, 0.25},
      {"not above the first row", -5, -1.25, 0, 0},
      {"not beyond the last top", 100, 15, 15, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The result is the distance really moved, which is less than asked at either end: -5 from
    // 1.25 gives -1.25.
    EXPECT_DOUBLE_EQ(layout.ScrollPixels(row.dy), row.moved);
    EXPECT_EQ(layout.Top().Line, row.topLine);
    EXPECT_DOUBLE_EQ(layout.TopShift(), row.shift);
  }
  layout.ScrollRows(-10);
  layout.ScrollPixels(0.5);
  const TTextRect top = layout.UnitRect(model.LineStart(5) + 1);
  EXPECT_DOUBLE_EQ(top.Y, -0.5) << "the top row, half above the area";
  EXPECT_EQ(layout.OffsetAt(1.25, 0.25), model.LineStart(5) + 1);
  EXPECT_TRUE(layout.EnsureVisible(model.LineStart(5) + 2)) << "shown whole";
  EXPECT_DOUBLE_EQ(layout.TopShift(), 0);
}

TEST(TextLayout, TheScrollBarIsExactWhereLinesAreLaidOut) {
  // 60 lines of 2 rows each, 20 rows on screen: the thumb shows a sixth of the text.
  std::u16string text;
  for (int i = 0; i < 60; ++i)
    text += i == 0 ? u"aaaa bbbb" : u"\r\naaaa bbbb";
  TTextModel model;
  model.SetText(std::u16string_view(text));
  TFixedMeasurer measurer;
  TTextLayout layout(model, measurer);
  layout.SetWrapWidth(5);
  layout.SetViewHeight(20);
  (void)AllRows(layout);
  const TTextScrollBar bar = layout.VerticalScrollBar();
  // Laying out all rows first makes the count exact: 60 lines of two rows, "aaaa " and "bbbb", are
  // 120 rows, less the 20 on screen.
  EXPECT_EQ(bar.Maximum, 120 - 20);
  EXPECT_EQ(bar.PageStep, 20);
  layout.SetTopFromScrollBar(51);
  EXPECT_EQ(layout.Top(), (TTextRowPos{25, 0, 1}));
  EXPECT_EQ(layout.VerticalScrollBar().Value, 51);
}

}  // namespace
