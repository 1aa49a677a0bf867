/*
 * Measures and hit-tests rows of text by shaping them with QTextLayout. The measuring methods get
 * their layout from RowLayout, which shapes a row on first request and keeps it in FRows; FitUnits
 * and PreeditLayout build a layout of their own that is not kept. Font, direction and area width
 * go into the shaping, so a change of them empties the store.
 */
#include "TQtTextMeasurer.h"

#include <QFontMetricsF>

#include <algorithm>

#include "QtText.h"
#include "TTextView.h"
#include "TUnitMarks.h"

namespace {

// The rows kept shaped: a few screens' worth.
constexpr qsizetype KeptRows = 512;

}  // namespace

TQtTextMeasurer::TQtTextMeasurer() {
  SetFont(QFont());
}

TQtTextMeasurer::~TQtTextMeasurer() = default;

void TQtTextMeasurer::SetFont(const QFont& AFont) {
  FFont = AFont;
  // The floor of 0.5 keeps the average width above zero even for a font that reports none.
  FAverageWidth = std::max(0.5, QFontMetricsF(FFont).averageCharWidth());
  Forget();
}

void TQtTextMeasurer::SetDirection(Qt::LayoutDirection ADirection) {
  if (ADirection == FDirection) return;
  FDirection = ADirection;
  Forget();
}

void TQtTextMeasurer::SetAreaWidth(double AWidth) {
  const double width = std::max(1.0, AWidth);
  if (width == FAreaWidth) return;
  FAreaWidth = width;
  Forget();
}

void TQtTextMeasurer::Forget() {
  FRows.clear();
}

QString TQtTextMeasurer::ShownText(std::u16string_view ARow,
                                   QList<QTextLayout::FormatRange>& AMarks) const {
  // ShowUnits rewrites the copy in place, unit for unit, so an index into the shown text is also
  // an index into ARow.
  QString text = ToQString(ARow);
  ShowUnits(reinterpret_cast<char16_t*>(text.data()), ARow.size(), FFont, AMarks);
  return text;
}

QTextOption TQtTextMeasurer::Option(QTextOption::WrapMode AMode) const {
  QTextOption option;
  option.setWrapMode(AMode);
  // Tab stops every eight average characters, as the platform's text boxes place them.
  option.setTabStopDistance(8 * QFontMetricsF(FFont).averageCharWidth());
  option.setTextDirection(FDirection);
  return option;
}

void TQtTextMeasurer::LayOut(QTextLayout& ALayout, double AWidth) const {
  ALayout.beginLayout();
  QTextLine line = ALayout.createLine();
  if (line.isValid()) {
    line.setLineWidth(AWidth);
    line.setPosition(QPointF(0, 0));
  }
  // A row is one line: whatever does not fit stays out of it.
  ALayout.endLayout();
}

std::shared_ptr<QTextLayout> TQtTextMeasurer::RowLayout(std::u16string_view ARow) {
  // Keyed by the units themselves: rows that show alike may hold different marks.
  const QString key = ToQString(ARow);
  const auto found = FRows.constFind(key);
  if (found != FRows.constEnd()) return *found;
  // A full store is emptied as a whole. A layout already handed out lives on through its
  // shared_ptr.
  if (FRows.size() >= KeptRows) Forget();
  QList<QTextLayout::FormatRange> marks;
  auto layout = std::make_shared<QTextLayout>(ShownText(ARow, marks), FFont);
  layout->setTextOption(Option(QTextOption::NoWrap));
  layout->setFormats(marks);
  layout->setCacheEnabled(true);
  LayOut(*layout, FAreaWidth);
  FRows.insert(key, layout);
  return layout;
}

std::unique_ptr<QTextLayout> TQtTextMeasurer::PreeditLayout(
    std::u16string_view ARow, int APosition, const QString& APreedit,
    const QList<QTextLayout::FormatRange>& AFormats) {
  QList<QTextLayout::FormatRange> marks;
  auto layout = std::make_unique<QTextLayout>(ShownText(ARow, marks), FFont);
  layout->setTextOption(Option(QTextOption::NoWrap));
  layout->setPreeditArea(APosition, APreedit);
  // The marks are shifted before the input method's ranges join the list, or those would be
  // shifted too. The ranges count from the start of APreedit: with APosition 5, a range at 2 lands
  // at 7.
  ShiftUnitMarks(marks, APosition, static_cast<int>(APreedit.size()));
  for (QTextLayout::FormatRange range : AFormats) {
    range.start += APosition;
    marks.append(range);
  }
  layout->setFormats(marks);
  LayOut(*layout, FAreaWidth);
  return layout;
}

std::size_t TQtTextMeasurer::FitUnits(std::u16string_view AText, double AWidth) {
  // Qt's own breaking, allowed anywhere, finds how much fits; where the row really breaks is
  // the layout's choice.
  QList<QTextLayout::FormatRange> marks;
  QTextLayout layout(ShownText(AText, marks), FFont);
  layout.setTextOption(Option(QTextOption::WrapAnywhere));
  layout.setFormats(marks);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(AWidth);
  // The length of the first line is the answer; nothing after it is laid out.
  const auto fit = static_cast<std::size_t>(std::max(0, line.textLength()));
  layout.endLayout();
  return std::min(fit, AText.size());
}

TTextRowSize TQtTextMeasurer::MeasureRow(std::u16string_view ARow) {
  const std::shared_ptr<QTextLayout> layout = RowLayout(ARow);
  const QTextLine line = layout->lineAt(0);
  return {line.naturalTextWidth(), line.height()};
}

double TQtTextMeasurer::CaretX(std::u16string_view ARow, std::size_t AIndex) {
  // An index past the row is taken as the row's end.
  return RowLayout(ARow)->lineAt(0).cursorToX(static_cast<int>(std::min(AIndex, ARow.size())));
}

std::size_t TQtTextMeasurer::NearestCaret(std::u16string_view ARow, double AX) {
  const int index = RowLayout(ARow)->lineAt(0).xToCursor(AX, QTextLine::CursorBetweenCharacters);
  return std::min(ARow.size(), static_cast<std::size_t>(std::max(0, index)));
}

std::size_t TQtTextMeasurer::UnitUnder(std::u16string_view ARow, double AX) {
  const std::shared_ptr<QTextLayout> layout = RowLayout(ARow);
  const QTextLine line = layout->lineAt(0);
  const double left = line.cursorToX(0);
  const double right = line.cursorToX(static_cast<int>(ARow.size()));
  // In a right-to-left row the start lies to the right, hence min and max. Outside the text, and
  // in an empty row, where both ends meet, the row's size stands for no unit. The right edge
  // itself counts as outside.
  if (AX < std::min(left, right) || AX >= std::max(left, right)) return ARow.size();
  const int index = line.xToCursor(AX, QTextLine::CursorOnCharacter);
  return std::min(ARow.size(), static_cast<std::size_t>(std::max(0, index)));
}

double TQtTextMeasurer::AverageUnitWidth() {
  return FAverageWidth;
}
