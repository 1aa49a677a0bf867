/*
 * Makes marked units visible in two steps around a text layout. Beforehand, ShowUnits swaps each
 * marked unit for a placeholder and appends a one-unit format that widens it and carries its
 * abbreviation. Once the layout is drawn, DrawUnitMarks finds those formats by their property and
 * paints a box over each placeholder. That property alone tells mark formats from others in the
 * same list, so it must survive until painting.
 */
#include "TUnitMarks.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>

#include "TextCodec.h"

namespace {

// The format property that holds a mark's abbreviation.
constexpr int MarkProperty = QTextFormat::UserProperty + 1;
// Room between the abbreviation and its box, and between the box and its neighbours, pixels.
constexpr qreal Padding = 2;
constexpr qreal Gap = 1;

}  // namespace

QString UnitMark(char16_t AUnit) {
  const std::u16string mark = UnitMarkText(AUnit);
  // The QString constructor copies the units, so the answer outlives the local string.
  return QString(reinterpret_cast<const QChar*>(mark.data()), static_cast<qsizetype>(mark.size()));
}

bool ShowUnits(char16_t* AUnits, std::size_t ALength, const QFont& AFont,
               QList<QTextLayout::FormatRange>& AFormats) {
  // The spacing that widens the placeholder to each mark's box, found once per mark.
  std::map<char16_t, qreal> spacing;
  const QFontMetricsF metrics(AFont);
  const qreal placeholder = metrics.horizontalAdvance(QChar(MarkPlaceholder));
  bool any = false;
  for (std::size_t i = 0; i < ALength; ++i) {
    const char16_t unit = AUnits[i];
    // Both halves of a pair are skipped: one step here, one by the loop. A surrogate without its
    // partner goes on to the IsMarked test.
    if (IsHighSurrogate(unit) && i + 1 < ALength && IsLowSurrogate(AUnits[i + 1])) {
      ++i;
      continue;
    }
    if (!IsMarked(unit)) continue;
    const QString mark = UnitMark(unit);
    auto found = spacing.find(unit);
    if (found == spacing.end()) {
      // Letter spacing is added to the placeholder's own advance, so that advance is subtracted.
      // An abbreviation 13.4 wide needs a box of 19.4 rounded up to 20; with a placeholder of 5
      // the spacing is 15.
      const qreal box = std::ceil(metrics.horizontalAdvance(mark) + 2 * (Padding + Gap));
      found = spacing.emplace(unit, box - placeholder).first;
    }
    QTextCharFormat format;
    format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    format.setFontLetterSpacing(found->second);
    format.setProperty(MarkProperty, mark);
    AFormats.append({static_cast<int>(i), 1, format});
    AUnits[i] = MarkPlaceholder;
    any = true;
  }
  return any;
}

// A mark exactly at AAt moves too, since the insertion goes in front of it: with AAt 4 and ABy 3,
// a start of 4 becomes 7 and a start of 3 stays. Formats without the mark property are left alone.
void ShiftUnitMarks(QList<QTextLayout::FormatRange>& AFormats, int AAt, int ABy) {
  for (QTextLayout::FormatRange& range : AFormats)
    if (range.format.hasProperty(MarkProperty) && range.start >= AAt) range.start += ABy;
}

void DrawUnitMarks(QPainter& APainter, const QTextLayout& ALayout, QPointF APosition,
                   const QPalette& APalette, QPalette::ColorGroup AGroup, int ASelectedStart,
                   int ASelectedEnd, const QRectF& AClip) {
  const QList<QTextLayout::FormatRange> formats = ALayout.formats();
  bool any = false;
  for (const QTextLayout::FormatRange& range : formats) {
    if (!range.format.hasProperty(MarkProperty)) continue;
    const QTextLine line = ALayout.lineForTextPosition(range.start);
    if (!line.isValid()) continue;
    const qreal left = line.cursorToX(range.start);
    const qreal right = line.cursorToX(range.start + 1);
    // In right-to-left text the position after the unit lies to its left, hence the minimum and
    // the absolute width: 30 and 18 give a cell from 18 that is 12 wide.
    const QRectF cell(APosition.x() + std::min(left, right), APosition.y() + line.y(),
                      std::abs(right - left), line.height());
    if (!cell.intersects(AClip) || cell.width() < 1) continue;
    // The painter's state is saved at the first mark that is really drawn, so a layout without
    // visible marks leaves the painter untouched; the flag also pairs the save with the restore at
    // the end.
    if (!any) {
      APainter.save();
      APainter.setFont(ALayout.font());
      APainter.setRenderHint(QPainter::Antialiasing);
      any = true;
    }
    const bool selected = range.start >= ASelectedStart && range.start < ASelectedEnd;
    // The cell's background first, over the placeholder the layout drew; then the box in the
    // text's colour with the abbreviation cut out of it in the background's.
    const QColor background =
        APalette.color(AGroup, selected ? QPalette::Highlight : QPalette::Base);
    const QColor ink =
        APalette.color(AGroup, selected ? QPalette::HighlightedText : QPalette::Text);
    APainter.fillRect(cell, background);
    const QRectF box = cell.adjusted(Gap, 1, -Gap, -1);
    QPainterPath path;
    path.addRoundedRect(box, 2, 2);
    APainter.fillPath(path, ink);
    APainter.setPen(background);
    APainter.drawText(box, Qt::AlignCenter, range.format.property(MarkProperty).toString());
  }
  if (any) APainter.restore();
}
