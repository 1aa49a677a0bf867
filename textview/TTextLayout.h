#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "TTextModel.h"

// The rows of a text box: where each line of a TTextModel wraps, which row is at the top, how
// the caret moves by rows, where a unit is on screen and which unit is under a point. It knows
// no toolkit: a view answers the questions of measure (TTextMeasurer) and paints the rows.
//
// Where rows break. The layout chooses the breaks itself, by the rule of TWordBreak.h, so that
// every platform wraps alike: a row may end after a run of blanks (the blanks hang at its end
// and do not count against the width); a word wider than the row is cut at the last unit
// boundary that fits, never inside a surrogate pair, with at least one code point per row. The
// measurer is asked only how much of a text fits a width and how large a row is.
//
// Long lines. A line is measured a segment of about SegmentUnits units at a time, so that a line
// of 50 M units costs what is on screen. Each segment's first row is found from the text before
// the segment alone (rows laid out from a break some rows before it), so any segment is laid
// out without the ones before it; the rows of the segment before run on until they meet that
// row. Greedy rows from two starts nearly always meet within those rows on text with blanks,
// and then no row ends early where a segment begins; where they do not (a run without blanks,
// text that repeats with the row's width), one row of the segment before ends early.
//
// Coordinates. x counts from the left edge of the rows (the view adds its margin and sideways
// scrolling), y from the top of the text area (the top row's top is -TopShift()); both in the
// measurer's units (pixels for a view).

// What a row measures.
struct TTextRowSize {
  double Width = 0;   // the width of the row's text
  double Height = 0;  // the height of the row
};

// The questions of measure the layout asks; a view implements them over its toolkit (Qt's
// QTextLayout, GDI and Uniscribe on Windows). Every text handed in is a run of units of one
// line, without its CR LF, exactly as the model holds it: the measurer shows each unit as it
// chooses (e.g. controls as visible pictures), one unit for one. A measurer answers the same for
// the same text and width until the layout is told otherwise (TTextLayout::Invalidate).
class TTextMeasurer {
 public:
  virtual ~TTextMeasurer() = default;
  // How many units at the start of AText fit within AWidth when AText starts a row: the most
  // units whose width is at most AWidth (0 .. AText.size(); AText.size() when all fit). It may
  // not shrink when AText grows by units after the ones that fit.
  virtual std::size_t FitUnits(std::u16string_view AText, double AWidth) = 0;
  // The size of a row showing ARow (which may be empty: an empty line has a height too).
  virtual TTextRowSize MeasureRow(std::u16string_view ARow) = 0;
  // The x of the caret position AIndex (0 .. ARow.size()) in a row showing ARow.
  virtual double CaretX(std::u16string_view ARow, std::size_t AIndex) = 0;
  // The caret position (0 .. ARow.size()) nearest to AX in a row showing ARow.
  virtual std::size_t NearestCaret(std::u16string_view ARow, double AX) = 0;
  // The index of the unit whose box holds AX in a row showing ARow (of a pair, its first unit);
  // ARow.size() when no unit holds AX (beyond either end of the text).
  virtual std::size_t UnitUnder(std::u16string_view ARow, double AX) = 0;
  // The width a unit takes on average, positive: how the layout estimates rows not laid out.
  virtual double AverageUnitWidth() = 0;
};

// One row: the units [Start, End) of one line (the last row of a line ends at the line's end,
// before its CR LF), and its size.
struct TTextRow {
  std::size_t Start = 0;
  std::size_t End = 0;
  double Width = 0;
  double Height = 0;
  bool LastOfLine = false;
  friend bool operator==(const TTextRow&, const TTextRow&) = default;
};

// Where a row is: row Row of segment Segment of line Line. Positions order as the rows do.
struct TTextRowPos {
  std::size_t Line = 0;
  std::size_t Segment = 0;
  std::size_t Row = 0;
  friend auto operator<=>(const TTextRowPos&, const TTextRowPos&) = default;
};

// A rectangle in the layout's coordinates; empty (Height 0) when there is none.
struct TTextRect {
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;
  bool Empty() const noexcept { return Height <= 0; }
};

// The vertical scroll bar, counted in rows: those of lines laid out exactly, the others
// estimated from their length. Value 0 .. Maximum is the top row; PageStep the rows wholly on
// screen (at least 1), so that Maximum + PageStep are all the rows.
struct TTextScrollBar {
  std::int32_t Maximum = 0;
  std::int32_t PageStep = 1;
  std::int32_t Value = 0;
};

// How a layout cuts long lines: a line is measured in segments of about SegmentUnits units,
// each segment's first row is looked for from SyncUnits units before it, or from SyncRows rows
// of the estimated width where that is further (the segments growing to twice that), and no
// row holds more than MaxRowUnits units, wrapped or not. SyncUnits and MaxRowUnits are at most
// half of SegmentUnits; MaxRowUnits is at least 2; SyncRows 0 looks back SyncUnits only.
struct TTextLayoutLimits {
  std::size_t SegmentUnits = 16384;
  std::size_t SyncUnits = 8192;
  std::size_t MaxRowUnits = 2048;
  std::size_t SyncRows = 128;
};

// The rows of a model's text, laid out lazily (only the rows asked for, and those before them
// in their segment) and kept per line. The layout must hear of every change of the model,
// before anything else asks it: register it as a listener of the model (before the listeners
// that use it) or pass each TextChanged on. Rows of lines after a change keep their cache (their
// offsets follow the change); the changed lines are laid out anew when asked for.
//
// Model and measurer are not owned; they must outlive the layout. Used from one thread.
class TTextLayout final : public TTextModelListener {
 public:
  // UnitAt's answer when no unit is under the point.
  static constexpr std::size_t NoUnit = static_cast<std::size_t>(-1);

  TTextLayout(const TTextModel& AModel, TTextMeasurer& AMeasurer, TTextLayoutLimits ALimits = {});
  ~TTextLayout() override;
  TTextLayout(const TTextLayout&) = delete;
  TTextLayout& operator=(const TTextLayout&) = delete;

  // ---- The box ----
  // The width rows wrap at; 0 or less: no wrapping (rows end only at MaxRowUnits). A change
  // lays every row out anew; the top stays on the row holding its first unit.
  void SetWrapWidth(double AWidth);
  double WrapWidth() const noexcept { return FWrapWidth; }
  // The height of the text area, which decides the rows on screen.
  void SetViewHeight(double AHeight);
  double ViewHeight() const noexcept { return FViewHeight; }
  // Forgets every row, for when the measurer's answers change (font, direction).
  void Invalidate();

  // ---- Following the model ----
  void TextChanged(const TTextChange& AChange) override;
  void SelectionChanged(std::size_t AOldAnchor, std::size_t AOldCaret) override;

  // ---- Rows ----
  // The number of segments of line ALine (at least 1).
  std::size_t SegmentCount(std::size_t ALine) const;
  // The row holding AOffset. An offset where a row ends and the next begins belongs to the next
  // row; the end of a line (and an offset inside its CR LF) to its last row.
  TTextRowPos RowOf(std::size_t AOffset);
  // The row at APos (clamped to the rows there are), with offsets of the text.
  TTextRow Row(const TTextRowPos& APos);
  // Moves APos to the next / previous row; answers false, and leaves it, at the last / first.
  [[nodiscard]] bool NextRow(TTextRowPos& APos);
  [[nodiscard]] bool PreviousRow(TTextRowPos& APos);
  TTextRowPos LastRow();
  // The row holding AOffset as a range of the text; the last row of a line ends after its
  // CR LF (a screen reader's "line").
  TTextRange RowRange(std::size_t AOffset);

  // ---- The top row and scrolling ----
  TTextRowPos Top() const noexcept { return FTop; }
  // The last top row: the one from which the last row is the last one wholly on screen.
  TTextRowPos MaxTop();
  // Puts APos (clamped to MaxTop) at the top.
  void SetTop(const TTextRowPos& APos);
  // Scrolls by ARows rows (down when positive) as far as the text goes; answers the rows moved.
  // The top row is then shown whole.
  std::int32_t ScrollRows(std::int32_t ARows);
  // Scrolls by ADy (down when positive) as far as the text goes, for fine wheels: the top row
  // may then be partly above the area (TopShift of it); answers how far it scrolled.
  double ScrollPixels(double ADy);
  // How much of the top row is above the area (0 .. its height); 0 after any scroll but
  // ScrollPixels, after SetTop and after a change of the text.
  double TopShift() const noexcept { return FTopShift; }
  // Calls AVisit for each row on screen from the top, with the y of its top; AVisit answers
  // false to stop.
  void ForEachVisibleRow(
      const std::function<bool(const TTextRowPos&, const TTextRow&, double ATop)>& AVisit);
  // The rows on screen (the last one perhaps in part); at least 1.
  std::int32_t VisibleRowCount();
  // Scrolls so that the row holding AOffset is wholly on screen (or at the top, when it is
  // higher than the screen); answers whether the top moved.
  bool EnsureVisible(std::size_t AOffset);

  // ---- Caret moves by rows ----
  // Where the caret at ACaret lands ARows rows down (up when negative), at the goal x AGoalX
  // (taken from the caret, and handed back, when negative). Past the first / last row: the
  // text's start / end.
  std::size_t MoveByRows(std::size_t ACaret, std::int32_t ARows, double& AGoalX);
  // Home / End of the caret's row. A wrapped row's end is before the blank it wrapped at (or
  // before its last unit where a word was cut), so that the caret stays on the row.
  std::size_t RowEdge(std::size_t ACaret, bool AEnd);
  // The rows PageUp / PageDown move: those wholly on screen less one, at least 1.
  std::int32_t PageRows();

  // ---- Geometry ----
  // The x of the caret position AOffset within its row.
  double CaretX(std::size_t AOffset);
  // The box of the unit at AOffset (a pair's box for a pair; a narrow box at a line's end);
  // empty when its row is not on screen.
  TTextRect UnitRect(std::size_t AOffset);
  // The caret position nearest to the point (AX, AY): on the row under it (the first / last
  // row on screen above / below them), the boundary nearest to AX.
  std::size_t OffsetAt(double AX, double AY);
  // The unit under the point (AX, AY) (of a pair, its first unit), for assistive technology;
  // NoUnit when no unit is there (beside the text of a row, below the last row).
  std::size_t UnitAt(double AX, double AY);
  // The width of the widest row laid out so far.
  double WidestRow() const noexcept { return FWidestRow; }

  // ---- The vertical scroll bar ----
  TTextScrollBar VerticalScrollBar();
  // Puts the row that scroll bar value AValue stands for at the top; the last top for the
  // maximum VerticalScrollBar reported last.
  void SetTopFromScrollBar(std::int32_t AValue);

  // ---- Diagnostics (for tests) ----
  // Calls AVisit for each segment with rows in the cache, in order, with its rows so far (the
  // first rows of the segment, perhaps not all).
  void ForEachCachedSegment(
      const std::function<void(std::size_t ALine, std::size_t ASegment,
                               const std::vector<TTextRow>& ARows)>& AVisit) const;
  // All rows of segment ASegment of line ALine, laid out now if need be.
  std::vector<TTextRow> SegmentRows(std::size_t ALine, std::size_t ASegment);

 private:
  // A row as the cache keeps it: offsets from the start of its line, so that the rows of lines
  // after a change stay valid wherever their line moved.
  struct TCachedRow {
    std::size_t Start = 0;
    std::size_t End = 0;
    std::size_t Reach = 0;  // after the last unit its breaking read: an edit there undoes it
    double Width = 0;
    double Height = 0;
  };
  struct TSegment {
    std::size_t Index = 0;
    std::size_t Start = 0;  // from the line's start
    bool Done = false;      // every row laid out
    std::vector<TCachedRow> Rows;
  };
  struct TRowEnd {
    std::size_t End = 0;
    std::size_t Reach = 0;
  };
  struct TLine {
    std::size_t Length = 0;
    std::map<std::size_t, TSegment> Segments;
    // segment -> its start from the line's, and after the last unit its finding read
    std::map<std::size_t, TRowEnd> SegmentStarts;
  };
  // How scroll bar values and rows correspond, for one question.
  struct TScrollMap {
    double UnitsPerRow = 1;
    double Ratio = 1;  // rows laid out / their estimate, over the lines laid out whole
    std::vector<std::pair<std::size_t, double>> Corrections;  // line -> exact - estimate so far
  };

  std::size_t SegmentCountOf(std::size_t ALength) const noexcept;
  TLine& LineOf(std::size_t ALine);
  // The end of the row that starts at AStart (offsets from the line's start at ALineStart),
  // which ends at ALimit at the latest.
  TRowEnd RowEnd(std::size_t ALineStart, std::size_t AStart, std::size_t ALimit);
  // Keeps of line ALine, edited from AOffset (from its start) on, what the edit left valid.
  void KeepBefore(TLine& ALine, std::size_t ALineIndex, std::size_t AOffset);
  std::size_t SegmentStart(TLine& ALine, std::size_t ALineIndex, std::size_t ASegment);
  TSegment& SegmentOf(std::size_t ALine, std::size_t ASegment);
  std::size_t SegmentHolding(std::size_t ALine, std::size_t ARelative);
  // Lays out one more row of ASegment; answers false when it was done already.
  bool ExtendSegment(TSegment& ASegment, std::size_t ALine);
  std::size_t RowCount(std::size_t ALine, std::size_t ASegment);
  TTextRow ToRow(std::size_t ALine, std::size_t ALineStart, const TSegment& ASegment,
                 std::size_t ARow) const;
  TTextRowPos Clamped(TTextRowPos APos);
  std::size_t KeepOnRow(const TTextRow& ARow, std::size_t AOffset) const;
  TTextRowPos TopShowingLast(TTextRowPos ALast);
  // Whether APos is certainly before MaxTop, found without laying out the text's end.
  bool SurelyBeforeMaxTop(const TTextRowPos& APos);
  double RowHeight(const TTextRowPos& APos);
  bool LineComplete(const TLine& ALine) const;
  std::size_t CompleteRowCount(const TLine& ALine) const;
  TScrollMap MakeScrollMap();
  double RowsBefore(const TScrollMap& AMap, std::size_t ALine) const;
  double ScrollValueOf(const TScrollMap& AMap, const TTextRowPos& APos);
  void TrimCache();

  const TTextModel& FModel;
  TTextMeasurer& FMeasurer;
  TTextLayoutLimits FLimits;
  std::size_t FSegmentUnits = 0;  // as the limits and the wrap width have it
  std::size_t FSyncUnits = 0;
  double FWrapWidth = 0;
  double FViewHeight = 0;
  double FWidestRow = 0;
  double FLowestRow = 0;           // the height of the lowest row laid out so far
  std::size_t FLastRowUnits = 64;  // the units of the row laid out last: the next one's guess
  TTextRowPos FTop;
  double FTopShift = 0;
  TTextRowPos FMaxTop;
  bool FMaxTopKnown = false;
  std::int32_t FScrollMaximum = 0;  // the scroll bar's maximum as last reported
  std::map<std::size_t, TLine> FLines;
};
