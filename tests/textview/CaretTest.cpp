/*
 * Checks how TTextModel moves its caret, snaps offsets and finds the word at an offset, with
 * tables of texts and expected results. Offsets count UTF-16 units, so a surrogate pair or a CR LF
 * takes two and the caret may not rest between them. Each row gets a model of its own. In the move
 * table the steps of a row run one after another on that model, so each step starts from the
 * caret, anchor and goal column that the one before left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TTextModel.h"

namespace {

// The largest std::size_t, far beyond any offset in these texts. In a row it starts anchor and
// caret at the same place; in a move it expects them to coincide afterwards.
constexpr std::size_t NoSelection = static_cast<std::size_t>(-1);

struct TMove {
  TCaretMove Move;
  // True keeps the anchor in place, as with Shift held; false brings the anchor to the new caret.
  bool Extend;
  std::size_t Caret;   // expected after the move
  std::size_t Anchor;  // expected after the move; NoSelection: the caret
};

struct TCaretRow {
  const char* Name;
  std::u16string Text;
  std::size_t Anchor;  // NoSelection: no selection
  std::size_t Caret;
  // Later expectations can depend on earlier moves. In "abcd\r\nx\r\nabcd" the caret starts at
  // column 3; LineDown stops at 7, the end of the short line "x", and the next LineDown reaches
  // 12, column 3 again, which works only if the model remembers the column.
  std::vector<TMove> Moves;
};

using enum TCaretMove;

// "\xD83D\xDE00" is one code point (U+1F600) as a surrogate pair.
const std::vector<TCaretRow> CaretRows = {
    {"CharRightPassesAPair",
     u"a\xD83D\xDE00z",
     NoSelection,
     1,
     {{CharRight, false, 3, NoSelection}}},
    {"CharLeftPassesAPair", u"a\xD83D\xDE00z", NoSelection, 3, {{CharLeft, false, 1, NoSelection}}},
    {"CharRightPassesACrLf", u"a\r\nb", NoSelection, 1, {{CharRight, false, 3, NoSelection}}},
    {"CharLeftPassesACrLf", u"a\r\nb", NoSelection, 3, {{CharLeft, false, 1, NoSelection}}},
    {"LoneCrAndLfAreSingleUnits",
     u"\n\r",
     NoSelection,
     0,
     {{CharRight, false, 1, NoSelection}, {CharRight, false, 2, NoSelection}}},
    {"LoneSurrogatesAreSingleUnits",
     u"\xDE00\xD83D",
     NoSelection,
     0,
     {{CharRight, false, 1, NoSelection}, {CharRight, false, 2, NoSelection}}},
    {"TheEndsStop",
     u"ab",
     NoSelection,
     0,
     {{CharLeft, false, 0, NoSelection},
      {DocumentEnd, false, 2, NoSelection},
      {CharRight, false, 2, NoSelection}}},
    {"ShiftExtendsFromTheAnchor",
     u"abc",
     NoSelection,
     1,
     {{CharRight, true, 2, 1}, {CharRight, true, 3, 1}, {CharLeft, true, 2, 1}}},
    {"ArrowsCollapseASelection",
     u"abcd",
     1,
     3,
     {{CharLeft, false, 1, NoSelection},
      {CharRight, true, 2, 1},
      {CharRight, false, 2, NoSelection}}},
    {"WordRightSkipsWordThenBlanks",
     u"foo  bar.baz",
     NoSelection,
     0,
     {{WordRight, false, 5, NoSelection},
      {WordRight, false, 8, NoSelection},
      {WordRight, false, 9, NoSelection},
      {WordRight, false, 12, NoSelection}}},
    {"WordLeftSkipsBlanksThenWord",
     u"foo  bar.baz",
     NoSelection,
     12,
     {{WordLeft, false, 9, NoSelection},
      {WordLeft, false, 8, NoSelection},
      {WordLeft, false, 5, NoSelection},
      {WordLeft, false, 0, NoSelection}}},
    {"WordMovesKeepPairsInTheirWord",
     u"a\xD83D\xDE00"
     u"b c",
     NoSelection,
     0,
     {{WordRight, false, 5, NoSelection}, {WordLeft, false, 0, NoSelection}}},
    {"WordMovesStopAtLineBreaks",
     u"ab  \r\n  cd",
     NoSelection,
     0,
     {{WordRight, false, 4, NoSelection},
      {WordRight, false, 6, NoSelection},
      {WordRight, false, 8, NoSelection},
      {WordLeft, false, 6, NoSelection},
      {WordLeft, false, 4, NoSelection},
      {WordLeft, false, 0, NoSelection}}},
    {"NoBreakSpaceIsABlank", u"a\u00A0b", NoSelection, 0, {{WordRight, false, 2, NoSelection}}},
    {"HomeAndEndStayOnTheLine",
     u"ab\r\ncd\nef\r\ngh",
     NoSelection,
     5,
     {{LineEnd, false, 9, NoSelection},
      {LineStart, false, 4, NoSelection},
      {LineStart, false, 4, NoSelection}}},
    {"CtrlHomeAndCtrlEnd",
     u"ab\r\ncd",
     NoSelection,
     4,
     {{DocumentEnd, true, 6, 4}, {DocumentStart, false, 0, NoSelection}}},
    {"LineDownKeepsItsGoalColumn",
     u"abcd\r\nx\r\nabcd",
     NoSelection,
     3,
     {{LineDown, false, 7, NoSelection},
      {LineDown, false, 12, NoSelection},
      {LineUp, false, 7, NoSelection},
      {LineUp, false, 3, NoSelection}}},
    {"LineUpOnTheFirstLineGoesToItsStart",
     u"abc\r\nd",
     NoSelection,
     2,
     {{LineUp, false, 0, NoSelection}}},
    {"LineDownOnTheLastLineGoesToItsEnd",
     u"abc\r\ndef",
     NoSelection,
     6,
     {{LineDown, false, 8, NoSelection}}},
    {"LineUpNeverLandsInsideAPair",
     u"ab\xD83D\xDE00\r\nabcd",
     NoSelection,
     9,
     {{LineUp, false, 2, NoSelection}}},
    {"LineMovesExtend", u"ab\r\ncd", NoSelection, 1, {{LineDown, true, 5, 1}}},
};

// An unextended arrow on a selection goes to its edge rather than one step from the caret: with
// anchor 1 and caret 3, CharLeft gives 1, not 2. WordRight passes a run and the blanks after it,
// so "foo  bar.baz" is left at 5, 8, 9 and 12, the dot being a run of its own. A line break is a
// stop too: "ab  \r\n  cd" gives 4, 6 and 8.
TEST(TextModelCaret, MovesFollowTheTable) {
  for (const TCaretRow& row : CaretRows) {
    SCOPED_TRACE(row.Name);
    TTextModel model;
    model.SetText(std::u16string(row.Text));
    // Without a selection both arguments are the caret, which makes the selection empty.
    model.Select(row.Anchor == NoSelection ? row.Caret : row.Anchor, row.Caret);
    for (std::size_t i = 0; i < row.Moves.size(); ++i) {
      SCOPED_TRACE("move " + std::to_string(i));
      const TMove& move = row.Moves[i];
      model.MoveCaret(move.Move, move.Extend);
      EXPECT_EQ(model.Caret(), move.Caret);
      EXPECT_EQ(model.Anchor(), move.Anchor == NoSelection ? move.Caret : move.Anchor);
    }
  }
}

struct TSnapRow {
  const char* Name;
  std::u16string Text;
  std::size_t Offset;
  std::size_t Snapped;
};

// An offset moves back only when it splits a unit pair: 2 in "a\r\nb" lies between CR and LF and
// becomes 1, while 2 in "a\rb" stays. Between two high surrogates offset 1 also stays, since a
// pair is a high one followed by a low one. An offset past the end becomes the length.
TEST(TextModelCaret, OffsetsInsideAPairOrACrLfSnapBack) {
  const std::vector<TSnapRow> rows = {
      {"InsideCrLf", u"a\r\nb", 2, 1}, {"InsidePair", u"a\xD83D\xDE00", 2, 1},
      {"AfterALoneCr", u"a\rb", 2, 2}, {"BetweenTwoHighSurrogates", u"\xD83D\xD83D\xDE00", 1, 1},
      {"BeyondTheEnd", u"ab", 7, 2},
  };
  for (const TSnapRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTextModel model;
    model.SetText(std::u16string(row.Text));
    model.SetCaret(row.Offset);
    EXPECT_EQ(model.Caret(), row.Snapped);
    // Selects backwards to 0, so the anchor is snapped apart from the caret; SetCaret alone would
    // leave the two equal.
    model.Select(row.Offset, 0);
    EXPECT_EQ(model.Anchor(), row.Snapped);
  }
}

struct TWordAtRow {
  const char* Name;
  std::u16string Text;
  std::size_t Offset;
  // Start and end offsets, the end being one past the last unit.
  TTextRange Word;
};

// The run is chosen by the unit after the offset: 3 in "foo  bar" is a blank, giving 3 to 5. At
// the end of the text or of a line there is none on that line, so the run before is taken, as 7 in
// "foo bar" gives 4 to 7. On an empty line neither side has one and the range is empty at the
// offset.
TEST(TextModelCaret, DoubleClickSelectsTheRunAroundTheOffset) {
  const std::vector<TWordAtRow> rows = {
      {"InAWord", u"foo bar", 1, {0, 3}},
      {"OnTheBlank", u"foo  bar", 3, {3, 5}},
      {"AtTheEndTakesTheWordBefore", u"foo bar", 7, {4, 7}},
      {"AtALineEndTakesTheWordBefore", u"foo\r\nbar", 3, {0, 3}},
      {"PunctuationRun", u"a-->b", 2, {1, 4}},
      {"PairInsideAWord", u"x\xD83D\xDE00y z", 1, {0, 4}},
      {"EmptyLine", u"a\r\n\r\nb", 3, {3, 3}},
  };
  for (const TWordAtRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTextModel model;
    model.SetText(std::u16string(row.Text));
    EXPECT_EQ(model.WordAt(row.Offset), row.Word);
  }
}

}  // namespace
