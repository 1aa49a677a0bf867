#include "TTextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "TWordRules.h"

namespace {

using WordRules::IsBlank;
using WordRules::IsHighSurrogate;
using WordRules::IsLowSurrogate;

// How many lines the cache keeps at most before it forgets those far from the top.
constexpr std::size_t CachedLinesKept = 512;
constexpr std::size_t CachedSegmentsKept = 1024;

}  // namespace

TTextLayout::TTextLayout(const TTextModel& AModel, TTextMeasurer& AMeasurer,
                         TTextLayoutLimits ALimits)
    : FModel(AModel), FMeasurer(AMeasurer), FLimits(ALimits) {
  if (FLimits.MaxRowUnits < 2 || FLimits.SyncUnits * 2 > FLimits.SegmentUnits ||
      FLimits.MaxRowUnits * 2 > FLimits.SegmentUnits || FLimits.SyncUnits == 0) {
    throw std::invalid_argument("TTextLayout: limits out of range");
  }
  FSegmentUnits = FLimits.SegmentUnits;
  FSyncUnits = FLimits.SyncUnits;
}

TTextLayout::~TTextLayout() = default;

// ---- The box ----

void TTextLayout::SetWrapWidth(double AWidth) {
  const double width = AWidth > 0 ? AWidth : 0;
  if (width == FWrapWidth) return;
  FWrapWidth = width;
  Invalidate();
}

void TTextLayout::SetViewHeight(double AHeight) {
  const double height = std::max(0.0, AHeight);
  if (height == FViewHeight) return;
  FViewHeight = height;
  FMaxTopKnown = false;
}

void TTextLayout::Invalidate() {
  // The top stays on the unit it starts with.
  const std::size_t topStart = FLines.empty() ? FModel.LineStart(FTop.Line) : Row(FTop).Start;
  // Greedy rows laid out from two starts meet after a number of rows, not of units: the wider
  // the rows, the further back a segment's first row is looked for.
  FSyncUnits = FLimits.SyncUnits;
  if (FWrapWidth > 0 && FLimits.SyncRows > 0) {
    const double perRow = FWrapWidth / std::max(1e-6, FMeasurer.AverageUnitWidth());
    const double rows = std::min(static_cast<double>(FLimits.SyncRows) * perRow, 65536.0);
    FSyncUnits = std::max(FSyncUnits, static_cast<std::size_t>(rows));
  }
  FSegmentUnits = std::max(FLimits.SegmentUnits, 2 * FSyncUnits);
  FLines.clear();
  FWidestRow = 0;
  FLowestRow = 0;
  FMaxTopKnown = false;
  FTop = RowOf(topStart);
  FTopShift = 0;
}

// ---- Following the model ----

void TTextLayout::TextChanged(const TTextChange& AChange) {
  // Rows keep offsets from their line's start, so the lines after the change keep their rows
  // unchanged under their new numbers; the changed lines go.
  const std::size_t lastChanged = AChange.FirstLine + AChange.LinesRemoved;
  const bool withinLine = AChange.LinesRemoved == 0 && AChange.LinesInserted == 0;
  auto entry = FLines.lower_bound(AChange.FirstLine);
  while (entry != FLines.end() && entry->first <= lastChanged) {
    if (withinLine) {
      // An edit within one line leaves the rows before it.
      KeepBefore(entry->second, entry->first, AChange.Offset - FModel.LineStart(entry->first));
      ++entry;
    } else {
      entry = FLines.erase(entry);
    }
  }
  if (AChange.LinesInserted != AChange.LinesRemoved) {
    std::vector<decltype(FLines)::node_type> moved;
    while (entry != FLines.end())
      moved.push_back(FLines.extract(entry++));
    for (auto& node : moved) {
      node.key() = node.key() - AChange.LinesRemoved + AChange.LinesInserted;
      FLines.insert(FLines.end(), std::move(node));
    }
  }
  FMaxTopKnown = false;

  if (FTop.Line > lastChanged) {
    FTop.Line = FTop.Line - AChange.LinesRemoved + AChange.LinesInserted;
  } else if (FTop.Line > AChange.FirstLine + AChange.LinesInserted) {
    FTop = {AChange.FirstLine + AChange.LinesInserted, 0, 0};
  }
  FTop = Clamped(FTop);
  // The part of the top row above the area stays, if the row is still as high.
  if (FTopShift >= RowHeight(FTop)) FTopShift = 0;
}

void TTextLayout::KeepBefore(TLine& ALine, std::size_t ALineIndex, std::size_t AOffset) {
  const std::size_t oldCount = SegmentCountOf(ALine.Length);
  ALine.Length = FModel.LineEnd(ALineIndex) - FModel.LineStart(ALineIndex);
  const std::size_t count = SegmentCountOf(ALine.Length);
  // Where the number of segments changed, the segment that is or was the last one ends
  // elsewhere now.
  if (count != oldCount)
    std::erase_if(ALine.Segments, [&](const auto& AEntry) {
      return AEntry.first + 1 >= std::min(count, oldCount);
    });
  std::erase_if(ALine.SegmentStarts, [&](const auto& AEntry) {
    return AEntry.first >= count || AEntry.second.Reach > AOffset;
  });
  std::erase_if(ALine.Segments, [&](const auto& AEntry) {
    return AEntry.first >= count ||
           (AEntry.first > 0 && !ALine.SegmentStarts.contains(AEntry.first));
  });
  for (auto& [index, segment] : ALine.Segments) {
    const auto changed = std::find_if(segment.Rows.begin(), segment.Rows.end(),
                                      [&](const TCachedRow& ARow) { return ARow.Reach > AOffset; });
    if (changed != segment.Rows.end()) {
      segment.Rows.erase(changed, segment.Rows.end());
      segment.Done = false;
    }
    // A segment laid out whole ends where the next begins, or at the line's end.
    if (segment.Done) {
      const auto next = ALine.SegmentStarts.find(index + 1);
      const std::size_t end = index + 1 == count                  ? ALine.Length
                              : next != ALine.SegmentStarts.end() ? next->second.End
                                                                  : ALine.Length + 1;
      segment.Done = !segment.Rows.empty() && segment.Rows.back().End == end;
    }
  }
}

void TTextLayout::SelectionChanged(std::size_t /*AOldAnchor*/, std::size_t /*AOldCaret*/) {}

// ---- Segments and rows ----

std::size_t TTextLayout::SegmentCountOf(std::size_t ALength) const noexcept {
  // A segment k >= 1 exists while k * SegmentUnits + SegmentUnits / 2 <= ALength, so that its
  // first row, found within MaxRowUnits after its nominal start, starts before the line's end.
  const std::size_t c = FSegmentUnits;
  return std::max<std::size_t>(1, (ALength + c / 2) / c);
}

std::size_t TTextLayout::SegmentCount(std::size_t ALine) const {
  const std::size_t line = std::min(ALine, FModel.LineCount() - 1);
  return SegmentCountOf(FModel.LineEnd(line) - FModel.LineStart(line));
}

TTextLayout::TLine& TTextLayout::LineOf(std::size_t ALine) {
  const auto found = FLines.find(ALine);
  if (found != FLines.end()) return found->second;
  TLine& line = FLines[ALine];
  line.Length = FModel.LineEnd(ALine) - FModel.LineStart(ALine);
  return line;
}

TTextLayout::TRowEnd TTextLayout::RowEnd(std::size_t ALineStart, std::size_t AStart,
                                         std::size_t ALimit) {
  if (AStart >= ALimit) return {ALimit, ALimit + 1};
  const std::size_t maxEnd = std::min(ALimit, AStart + FLimits.MaxRowUnits);
  std::u16string text;
  std::size_t end = maxEnd;
  if (FWrapWidth <= 0) {
    text = FModel.Text(ALineStart + AStart, ALineStart + maxEnd);
  } else {
    // A window of about two rows is measured, and grown while all of it fits.
    std::size_t window = std::min(maxEnd - AStart, std::max<std::size_t>(64, FLastRowUnits * 2));
    for (;;) {
      text = FModel.Text(ALineStart + AStart, ALineStart + AStart + window);
      const std::size_t fit = std::min(FMeasurer.FitUnits(text, FWrapWidth), window);
      if (fit < window || AStart + window == maxEnd) {
        end = AStart + fit;
        break;
      }
      window = std::min(maxEnd - AStart, window * 2);
    }
  }
  // A row that runs to the limit depends on where the limit is.
  if (end == ALimit) return {ALimit, ALimit + 1};
  std::size_t reach = AStart + text.size();
  const auto at = [&](std::size_t AOffset) {
    const std::size_t index = AOffset - AStart;
    reach = std::max(reach, AOffset + 1);
    return index < text.size() ? text[index] : FModel.CharAt(ALineStart + AOffset);
  };
  end = WordRules::RowEnd(at, AStart, end, maxEnd, ALimit);
  return {end, std::max(reach, end + 1)};
}

std::size_t TTextLayout::SegmentStart(TLine& ALine, std::size_t ALineIndex, std::size_t ASegment) {
  if (ASegment == 0) return 0;
  const auto known = ALine.SegmentStarts.find(ASegment);
  if (known != ALine.SegmentStarts.end()) return known->second.End;
  // The segment's first row is the first row at or after its nominal start of rows laid out
  // from a break a little before it: it depends on that stretch of text alone.
  const std::size_t lineStart = FModel.LineStart(ALineIndex);
  const std::size_t nominal = ASegment * FSegmentUnits;
  const std::size_t from = nominal - FSyncUnits;
  const std::u16string before = FModel.Text(lineStart + from, lineStart + nominal + 1);
  std::size_t start = from;
  if (before.size() > 1 && IsLowSurrogate(before[0]) && from > 0 &&
      IsHighSurrogate(FModel.CharAt(lineStart + from - 1))) {
    start = from + 1;
  }
  for (std::size_t i = 1; i < before.size(); ++i) {
    if (IsBlank(before[i - 1]) && !IsBlank(before[i])) {
      start = from + i;
      break;
    }
  }
  std::size_t reach = nominal + 1;
  while (start < nominal) {
    const TRowEnd end = RowEnd(lineStart, start, ALine.Length);
    start = end.End;
    reach = std::max(reach, end.Reach);
  }
  ALine.SegmentStarts.emplace(ASegment, TRowEnd{start, reach});
  return start;
}

TTextLayout::TSegment& TTextLayout::SegmentOf(std::size_t ALine, std::size_t ASegment) {
  TLine& line = LineOf(ALine);
  const std::size_t segment = std::min(ASegment, SegmentCountOf(line.Length) - 1);
  const auto found = line.Segments.find(segment);
  if (found != line.Segments.end()) return found->second;
  TSegment made;
  made.Index = segment;
  made.Start = SegmentStart(line, ALine, segment);
  return line.Segments.emplace(segment, std::move(made)).first->second;
}

bool TTextLayout::ExtendSegment(TSegment& ASegment, std::size_t ALine) {
  if (ASegment.Done) return false;
  TLine& line = LineOf(ALine);
  const std::size_t lineStart = FModel.LineStart(ALine);
  const std::size_t start = ASegment.Rows.empty() ? ASegment.Start : ASegment.Rows.back().End;
  // The next segment's start is worked out only once a row could reach it.
  const bool last = ASegment.Index + 1 == SegmentCountOf(line.Length);
  std::size_t limit = line.Length;
  if (!last && start + FLimits.MaxRowUnits >= (ASegment.Index + 1) * FSegmentUnits)
    limit = SegmentStart(line, ALine, ASegment.Index + 1);
  if (!ASegment.Rows.empty() && start >= limit) {
    ASegment.Done = true;
    return false;
  }
  TRowEnd end = RowEnd(lineStart, start, limit);
  // A row that ends where the next segment begins lasts as long as that beginning.
  if (end.End == limit && limit < line.Length)
    end.Reach = std::max(end.Reach, line.SegmentStarts.at(ASegment.Index + 1).Reach);
  const TTextRowSize size =
      FMeasurer.MeasureRow(FModel.Text(lineStart + start, lineStart + end.End));
  ASegment.Rows.push_back({start, end.End, end.Reach, size.Width, size.Height});
  FWidestRow = std::max(FWidestRow, size.Width);
  if (size.Height > 0 && (FLowestRow <= 0 || size.Height < FLowestRow)) FLowestRow = size.Height;
  if (end.End > start) FLastRowUnits = end.End - start;
  ASegment.Done = end.End >= limit;
  return true;
}

std::size_t TTextLayout::RowCount(std::size_t ALine, std::size_t ASegment) {
  TSegment& segment = SegmentOf(ALine, ASegment);
  while (ExtendSegment(segment, ALine)) {
  }
  return segment.Rows.size();
}

TTextRowPos TTextLayout::Clamped(TTextRowPos APos) {
  APos.Line = std::min(APos.Line, FModel.LineCount() - 1);
  APos.Segment = std::min(APos.Segment, SegmentCount(APos.Line) - 1);
  TSegment& segment = SegmentOf(APos.Line, APos.Segment);
  while (segment.Rows.size() <= APos.Row && ExtendSegment(segment, APos.Line)) {
  }
  APos.Row = std::min(APos.Row, segment.Rows.size() - 1);
  return APos;
}

TTextRow TTextLayout::ToRow(std::size_t ALine, std::size_t ALineStart, const TSegment& ASegment,
                            std::size_t ARow) const {
  const TCachedRow& row = ASegment.Rows[ARow];
  return {ALineStart + row.Start, ALineStart + row.End, row.Width, row.Height,
          row.End == FLines.at(ALine).Length};
}

std::size_t TTextLayout::SegmentHolding(std::size_t ALine, std::size_t ARelative) {
  TLine& line = LineOf(ALine);
  const std::size_t count = SegmentCountOf(line.Length);
  std::size_t segment = std::min(count - 1, ARelative / FSegmentUnits);
  // A segment starts at or after its nominal start, so only one at or before ARelative can.
  while (segment + 1 < count && (segment + 1) * FSegmentUnits <= ARelative &&
         SegmentStart(line, ALine, segment + 1) <= ARelative)
    ++segment;
  while (segment > 0 && SegmentStart(line, ALine, segment) > ARelative)
    --segment;
  return segment;
}

TTextRowPos TTextLayout::RowOf(std::size_t AOffset) {
  // Questions about any offset (a screen reader's, say) must not grow the cache without end.
  TrimCache();
  const std::size_t offset = std::min(AOffset, FModel.Length());
  TTextRowPos pos;
  pos.Line = FModel.LineOfOffset(offset);
  const std::size_t relative = offset - FModel.LineStart(pos.Line);
  pos.Segment = SegmentHolding(pos.Line, relative);
  TSegment& segment = SegmentOf(pos.Line, pos.Segment);
  const auto holds = [&](std::size_t ARow) { return relative < segment.Rows[ARow].End; };
  std::size_t row = 0;
  while (row < segment.Rows.size() && !holds(row))
    ++row;
  while (row == segment.Rows.size() && ExtendSegment(segment, pos.Line)) {
    if (!holds(row)) ++row;
  }
  // Past every row's end: the line's end, on its last row.
  pos.Row = std::min(row, segment.Rows.size() - 1);
  return pos;
}

TTextRow TTextLayout::Row(const TTextRowPos& APos) {
  const std::size_t line = std::min(APos.Line, FModel.LineCount() - 1);
  TSegment& segment = SegmentOf(line, APos.Segment);
  while (segment.Rows.size() <= APos.Row && ExtendSegment(segment, line)) {
  }
  return ToRow(line, FModel.LineStart(line), segment, std::min(APos.Row, segment.Rows.size() - 1));
}

bool TTextLayout::NextRow(TTextRowPos& APos) {
  TSegment& segment = SegmentOf(APos.Line, APos.Segment);
  if (APos.Row + 1 < segment.Rows.size() ||
      (APos.Row + 1 == segment.Rows.size() && ExtendSegment(segment, APos.Line))) {
    ++APos.Row;
  } else if (APos.Segment + 1 < SegmentCount(APos.Line)) {
    APos = {APos.Line, APos.Segment + 1, 0};
  } else if (APos.Line + 1 < FModel.LineCount()) {
    APos = {APos.Line + 1, 0, 0};
  } else {
    return false;
  }
  return true;
}

bool TTextLayout::PreviousRow(TTextRowPos& APos) {
  if (APos.Row > 0) {
    --APos.Row;
    return true;
  }
  if (APos.Segment > 0) {
    --APos.Segment;
  } else if (APos.Line > 0) {
    --APos.Line;
    APos.Segment = SegmentCount(APos.Line) - 1;
  } else {
    return false;
  }
  APos.Row = RowCount(APos.Line, APos.Segment) - 1;
  return true;
}

TTextRowPos TTextLayout::LastRow() {
  TTextRowPos pos;
  pos.Line = FModel.LineCount() - 1;
  pos.Segment = SegmentCount(pos.Line) - 1;
  pos.Row = RowCount(pos.Line, pos.Segment) - 1;
  return pos;
}

TTextRange TTextLayout::RowRange(std::size_t AOffset) {
  const TTextRowPos pos = RowOf(AOffset);
  const TTextRow row = Row(pos);
  std::size_t end = row.End;
  if (row.LastOfLine && pos.Line + 1 < FModel.LineCount()) end = FModel.LineStart(pos.Line + 1);
  return {row.Start, end};
}

// ---- The top row and scrolling ----

double TTextLayout::RowHeight(const TTextRowPos& APos) {
  return Row(APos).Height;
}

TTextRowPos TTextLayout::TopShowingLast(TTextRowPos ALast) {
  TTextRowPos pos = ALast;
  double height = RowHeight(pos);
  for (TTextRowPos previous = pos; PreviousRow(previous); pos = previous) {
    height += RowHeight(previous);
    if (height > FViewHeight) break;
  }
  return pos;
}

TTextRowPos TTextLayout::MaxTop() {
  if (!FMaxTopKnown) {
    FMaxTop = TopShowingLast(LastRow());
    FMaxTopKnown = true;
  }
  return FMaxTop;
}

bool TTextLayout::SurelyBeforeMaxTop(const TTextRowPos& APos) {
  // The end of a long last line is laid out only when the top comes near it: whole segments
  // after APos's that hold more rows than a screen, even rows of the most units and the least
  // height, put APos before the last top.
  if (FMaxTopKnown || FLowestRow <= 0) return false;
  const std::size_t lastLine = FModel.LineCount() - 1;
  const std::size_t count = SegmentCount(lastLine);
  const std::size_t after =
      APos.Line < lastLine ? count : count - 1 - std::min(APos.Segment, count - 1);
  if (after < 2) return false;
  const double rowsAfter =
      static_cast<double>((after - 1) * FSegmentUnits) / static_cast<double>(FLimits.MaxRowUnits);
  return rowsAfter > FViewHeight / FLowestRow + 2;
}

void TTextLayout::SetTop(const TTextRowPos& APos) {
  const TTextRowPos pos = Clamped(APos);
  FTop = SurelyBeforeMaxTop(pos) ? pos : std::min(pos, MaxTop());
  FTopShift = 0;
  TrimCache();
}

std::int32_t TTextLayout::ScrollRows(std::int32_t ARows) {
  TTextRowPos pos = FTop;
  std::int32_t moved = 0;
  while (moved < ARows && (SurelyBeforeMaxTop(pos) || pos < MaxTop()) && NextRow(pos))
    ++moved;
  while (moved > ARows && PreviousRow(pos))
    --moved;
  FTop = SurelyBeforeMaxTop(pos) ? pos : std::min(pos, MaxTop());
  FTopShift = 0;
  TrimCache();
  return moved;
}

double TTextLayout::ScrollPixels(double ADy) {
  double moved = -FTopShift;  // from the top row's top
  double shift = FTopShift + ADy;
  while (shift < 0 && PreviousRow(FTop)) {
    const double height = RowHeight(FTop);
    shift += height;
    moved -= height;
  }
  while (shift > 0 && shift >= RowHeight(FTop) && (SurelyBeforeMaxTop(FTop) || FTop < MaxTop())) {
    const double height = RowHeight(FTop);
    if (!NextRow(FTop)) break;
    shift -= height;
    moved += height;
  }
  // Neither above the first row nor beyond the last top.
  if (shift < 0 || shift >= RowHeight(FTop) || (!SurelyBeforeMaxTop(FTop) && FTop >= MaxTop()))
    shift = 0;
  FTopShift = shift;
  TrimCache();
  return moved + shift;
}

void TTextLayout::ForEachVisibleRow(
    const std::function<bool(const TTextRowPos&, const TTextRow&, double)>& AVisit) {
  TTextRowPos pos = FTop;
  double y = -FTopShift;
  for (;;) {
    const TTextRow row = Row(pos);
    if (!AVisit(pos, row, y)) return;
    y += row.Height;
    if (y >= FViewHeight || !NextRow(pos)) return;
  }
}

std::int32_t TTextLayout::VisibleRowCount() {
  std::int32_t rows = 0;
  ForEachVisibleRow([&](const TTextRowPos&, const TTextRow&, double) {
    ++rows;
    return true;
  });
  return rows;
}

std::int32_t TTextLayout::PageRows() {
  std::int32_t whole = 0;
  ForEachVisibleRow([&](const TTextRowPos&, const TTextRow& ARow, double ATop) {
    if (ATop + ARow.Height <= FViewHeight) ++whole;
    return true;
  });
  return std::max(1, whole - 1);
}

bool TTextLayout::EnsureVisible(std::size_t AOffset) {
  const TTextRowPos target = RowOf(AOffset);
  const TTextRowPos before = FTop;
  const double shiftBefore = FTopShift;
  if (target <= FTop) {
    FTop = target;
    FTopShift = 0;
  } else {
    bool shown = false;
    ForEachVisibleRow([&](const TTextRowPos& APos, const TTextRow& ARow, double ATop) {
      if (APos != target) return true;
      shown = ATop + ARow.Height <= FViewHeight || APos == FTop;
      return false;
    });
    if (!shown) {
      FTop = TopShowingLast(target);
      FTopShift = 0;
    }
  }
  TrimCache();
  return FTop != before || FTopShift != shiftBefore;
}

// ---- Caret moves by rows ----

std::size_t TTextLayout::KeepOnRow(const TTextRow& ARow, std::size_t AOffset) const {
  // A wrapped row's end is the next row's start; the caret stays before the blank it wrapped at.
  if (!ARow.LastOfLine && AOffset >= ARow.End && ARow.End > ARow.Start &&
      IsBlank(FModel.CharAt(ARow.End - 1))) {
    return ARow.End - 1;
  }
  return std::min(AOffset, ARow.End);
}

std::size_t TTextLayout::MoveByRows(std::size_t ACaret, std::int32_t ARows, double& AGoalX) {
  TTextRowPos pos = RowOf(ACaret);
  if (AGoalX < 0) AGoalX = CaretX(ACaret);
  std::int32_t moved = 0;
  while (moved < ARows && NextRow(pos))
    ++moved;
  while (moved > ARows && PreviousRow(pos))
    --moved;
  if (moved == 0 && ARows != 0) return ARows > 0 ? FModel.Length() : 0;
  const TTextRow row = Row(pos);
  const std::size_t index =
      FMeasurer.NearestCaret(FModel.Text(row.Start, row.End), std::max(0.0, AGoalX));
  return FModel.Snap(KeepOnRow(row, row.Start + index));
}

std::size_t TTextLayout::RowEdge(std::size_t ACaret, bool AEnd) {
  const TTextRow row = Row(RowOf(ACaret));
  return AEnd ? KeepOnRow(row, row.End) : row.Start;
}

// ---- Geometry ----

double TTextLayout::CaretX(std::size_t AOffset) {
  const TTextRow row = Row(RowOf(AOffset));
  const std::size_t offset = std::clamp(AOffset, row.Start, row.End);
  return FMeasurer.CaretX(FModel.Text(row.Start, row.End), offset - row.Start);
}

TTextRect TTextLayout::UnitRect(std::size_t AOffset) {
  const std::size_t offset = FModel.Snap(AOffset);
  const TTextRowPos target = RowOf(offset);
  TTextRect rect;
  ForEachVisibleRow([&](const TTextRowPos& APos, const TTextRow& ARow, double ATop) {
    if (APos != target) return true;
    const std::u16string text = FModel.Text(ARow.Start, ARow.End);
    const std::size_t index = std::min(offset, ARow.End) - ARow.Start;
    const std::size_t next = std::min(FModel.NextBoundary(offset), ARow.End) - ARow.Start;
    const double left = FMeasurer.CaretX(text, index);
    const double right = next > index ? FMeasurer.CaretX(text, next) : left + 1;
    rect = {std::min(left, right), ATop, std::max(1.0, std::abs(right - left)), ARow.Height};
    return false;
  });
  return rect;
}

std::size_t TTextLayout::OffsetAt(double AX, double AY) {
  TTextRow found;
  ForEachVisibleRow([&](const TTextRowPos&, const TTextRow& ARow, double ATop) {
    found = ARow;
    return AY >= ATop + ARow.Height;
  });
  const std::size_t index = FMeasurer.NearestCaret(FModel.Text(found.Start, found.End), AX);
  return FModel.Snap(KeepOnRow(found, found.Start + index));
}

std::size_t TTextLayout::UnitAt(double AX, double AY) {
  if (AY < 0) return NoUnit;
  std::size_t unit = NoUnit;
  ForEachVisibleRow([&](const TTextRowPos&, const TTextRow& ARow, double ATop) {
    if (AY >= ATop + ARow.Height) return true;
    const std::u16string text = FModel.Text(ARow.Start, ARow.End);
    const std::size_t index = FMeasurer.UnitUnder(text, AX);
    if (index < text.size()) unit = FModel.Snap(ARow.Start + index);
    return false;
  });
  return unit;
}

// ---- The vertical scroll bar ----
//
// Rows before line L: those of the lines laid out whole, and for the others an estimate from
// their length, 1 + units / UnitsPerRow each, scaled by how the lines laid out compare with
// their estimate. The estimate of the lines before L needs only LineStart(L), so the scroll bar
// costs a look-up and a walk over the cache, never a walk over the text.

bool TTextLayout::LineComplete(const TLine& ALine) const {
  const std::size_t count = SegmentCountOf(ALine.Length);
  if (ALine.Segments.size() != count) return false;
  for (const auto& [index, segment] : ALine.Segments)
    if (!segment.Done) return false;
  return true;
}

std::size_t TTextLayout::CompleteRowCount(const TLine& ALine) const {
  std::size_t rows = 0;
  for (const auto& [index, segment] : ALine.Segments)
    rows += segment.Rows.size();
  return rows;
}

TTextLayout::TScrollMap TTextLayout::MakeScrollMap() {
  TScrollMap map;
  map.UnitsPerRow = FWrapWidth > 0
                        ? std::max(1.0, FWrapWidth / std::max(1e-6, FMeasurer.AverageUnitWidth()))
                        : static_cast<double>(FLimits.MaxRowUnits);
  double exact = 0;
  double estimated = 0;
  for (const auto& [line, entry] : FLines) {
    if (!LineComplete(entry)) continue;
    exact += static_cast<double>(CompleteRowCount(entry));
    estimated += 1 + static_cast<double>(entry.Length) / map.UnitsPerRow;
  }
  if (estimated > 0) map.Ratio = exact / estimated;
  double correction = 0;
  for (const auto& [line, entry] : FLines) {
    if (!LineComplete(entry)) continue;
    correction += static_cast<double>(CompleteRowCount(entry)) -
                  map.Ratio * (1 + static_cast<double>(entry.Length) / map.UnitsPerRow);
    map.Corrections.emplace_back(line, correction);
  }
  return map;
}

double TTextLayout::RowsBefore(const TScrollMap& AMap, std::size_t ALine) const {
  const double lines = static_cast<double>(ALine);
  const double units = static_cast<double>(FModel.LineStart(ALine)) - 2 * lines;
  double rows = AMap.Ratio * (lines + units / AMap.UnitsPerRow);
  const auto after = std::lower_bound(AMap.Corrections.begin(), AMap.Corrections.end(),
                                      std::pair(ALine, -std::numeric_limits<double>::infinity()));
  if (after != AMap.Corrections.begin()) rows += std::prev(after)->second;
  return rows;
}

double TTextLayout::ScrollValueOf(const TScrollMap& AMap, const TTextRowPos& APos) {
  double value = RowsBefore(AMap, APos.Line);
  const TLine& line = LineOf(APos.Line);
  if (LineComplete(line)) {
    for (const auto& [index, segment] : line.Segments) {
      if (index >= APos.Segment) break;
      value += static_cast<double>(segment.Rows.size());
    }
    return value + static_cast<double>(APos.Row);
  }
  const double relative = static_cast<double>(Row(APos).Start - FModel.LineStart(APos.Line));
  return value + AMap.Ratio * relative / AMap.UnitsPerRow;
}

TTextScrollBar TTextLayout::VerticalScrollBar() {
  const auto clamp = [](double AValue) {
    return static_cast<std::int32_t>(std::clamp(
        std::round(AValue), 0.0, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
  };
  TTextScrollBar bar;
  // The rows on screen and at the end first, so that the estimate counts them as laid out and
  // does not waver between an edit and the next paint.
  // Rows wholly on screen, so that the maximum and a page make all the rows.
  bar.PageStep = 0;
  ForEachVisibleRow([&](const TTextRowPos&, const TTextRow& ARow, double ATop) {
    if (ATop + ARow.Height <= FViewHeight) ++bar.PageStep;
    return true;
  });
  bar.PageStep = std::max(1, bar.PageStep);
  const bool estimated = SurelyBeforeMaxTop(FTop);
  if (!estimated) (void)MaxTop();
  const TScrollMap map = MakeScrollMap();
  if (estimated) {
    // The end of a long last line not laid out yet: its rows estimated.
    const std::size_t lastLine = FModel.LineCount() - 1;
    const double length =
        static_cast<double>(FModel.LineEnd(lastLine) - FModel.LineStart(lastLine));
    bar.Maximum = clamp(RowsBefore(map, lastLine) + map.Ratio * (1 + length / map.UnitsPerRow) -
                        bar.PageStep);
  } else {
    bar.Maximum = clamp(ScrollValueOf(map, MaxTop()));
  }
  bar.Value = std::min(bar.Maximum, clamp(ScrollValueOf(map, FTop)));
  FScrollMaximum = bar.Maximum;
  return bar;
}

void TTextLayout::SetTopFromScrollBar(std::int32_t AValue) {
  // The end of the track is the end of the text, however well the rows there were estimated.
  if (FScrollMaximum > 0 && AValue >= FScrollMaximum) {
    SetTop(MaxTop());
    return;
  }
  const TScrollMap map = MakeScrollMap();
  const double value = std::max<double>(0, AValue);
  // The last line that starts at or before the value.
  std::size_t low = 0;
  std::size_t high = FModel.LineCount() - 1;
  while (low < high) {
    const std::size_t middle = low + (high - low + 1) / 2;
    if (RowsBefore(map, middle) <= value + 1e-6) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  const std::size_t line = low;
  const double within = value - RowsBefore(map, line);
  TTextRowPos pos{line, 0, 0};
  if (LineComplete(LineOf(line))) {
    auto rows = static_cast<std::size_t>(std::max(0.0, within + 1e-6));
    for (TTextRowPos next = pos; rows > 0 && NextRow(next) && next.Line == line; --rows)
      pos = next;
  } else {
    const TLine& entry = LineOf(line);
    const double units = within * map.UnitsPerRow / std::max(1e-9, map.Ratio);
    const auto relative =
        static_cast<std::size_t>(std::clamp(units, 0.0, static_cast<double>(entry.Length)));
    pos = RowOf(FModel.LineStart(line) + relative);
  }
  SetTop(pos);
}

// ---- The cache ----

void TTextLayout::TrimCache() {
  std::size_t segments = 0;
  for (const auto& [line, entry] : FLines)
    segments += entry.Segments.size() + entry.SegmentStarts.size();
  if (FLines.size() <= CachedLinesKept && segments <= CachedSegmentsKept) return;
  // Keep the lines around the top, and of the top's line the segments around it.
  const std::size_t keep = CachedLinesKept / 4;
  const std::size_t from = FTop.Line - std::min(FTop.Line, keep);
  std::erase_if(FLines, [&](const auto& AEntry) {
    return AEntry.first < from || AEntry.first > FTop.Line + keep;
  });
  const std::size_t near = CachedSegmentsKept / 8;
  const auto far = [&](std::size_t ASegment) {
    return ASegment + near < FTop.Segment || ASegment > FTop.Segment + near;
  };
  for (auto& [line, entry] : FLines) {
    if (line == FTop.Line) {
      std::erase_if(entry.Segments, [&](const auto& AEntry) { return far(AEntry.first); });
      std::erase_if(entry.SegmentStarts, [&](const auto& AEntry) { return far(AEntry.first); });
    } else if (entry.Segments.size() > 4) {
      entry.Segments.clear();
      entry.SegmentStarts.clear();
    }
  }
}

// ---- Diagnostics ----

void TTextLayout::ForEachCachedSegment(
    const std::function<void(std::size_t, std::size_t, const std::vector<TTextRow>&)>& AVisit)
    const {
  std::vector<TTextRow> rows;
  for (const auto& [line, entry] : FLines) {
    const std::size_t lineStart = FModel.LineStart(line);
    for (const auto& [index, segment] : entry.Segments) {
      rows.clear();
      for (std::size_t i = 0; i < segment.Rows.size(); ++i)
        rows.push_back(ToRow(line, lineStart, segment, i));
      AVisit(line, index, rows);
    }
  }
}

std::vector<TTextRow> TTextLayout::SegmentRows(std::size_t ALine, std::size_t ASegment) {
  const std::size_t count = RowCount(ALine, ASegment);
  const TSegment& segment = SegmentOf(ALine, ASegment);
  std::vector<TTextRow> rows;
  for (std::size_t i = 0; i < count; ++i)
    rows.push_back(ToRow(ALine, FModel.LineStart(ALine), segment, i));
  return rows;
}
