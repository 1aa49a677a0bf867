#include "TQtTextMeasurer.h"

#include <QFontMetricsF>

#include <algorithm>

#include "QtText.h"
#include "TTextView.h"

namespace {

// The rows kept shaped: a few screens' worth.
constexpr qsizetype KeptRows = 512;

bool IsHighSurrogate(char16_t AUnit) {
  return AUnit >= 0xD800 && AUnit < 0xDC00;
}
bool IsLowSurrogate(char16_t AUnit) {
  return AUnit >= 0xDC00 && AUnit < 0xE000;
}

}  // namespace

TQtTextMeasurer::TQtTextMeasurer() {
  SetFont(QFont());
}

TQtTextMeasurer::~TQtTextMeasurer() = default;

void TQtTextMeasurer::SetFont(const QFont& AFont) {
  FFont = AFont;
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

QString TQtTextMeasurer::ShownText(std::u16string_view ARow) {
  QString text(static_cast<qsizetype>(ARow.size()), Qt::Uninitialized);
  auto* units = reinterpret_cast<char16_t*>(text.data());
  const std::size_t length = ARow.size();
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t unit = ARow[i];
    if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(ARow[i + 1])) {
      units[i] = unit;
      units[i + 1] = ARow[i + 1];
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      units[i] = 0xFFFD;  // a lone surrogate
    } else {
      units[i] = TTextView::ShownUnit(unit);
    }
  }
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
  const QString text = ShownText(ARow);
  const auto found = FRows.constFind(text);
  if (found != FRows.constEnd()) return *found;
  if (FRows.size() >= KeptRows) Forget();
  auto layout = std::make_shared<QTextLayout>(text, FFont);
  layout->setTextOption(Option(QTextOption::NoWrap));
  layout->setCacheEnabled(true);
  LayOut(*layout, FAreaWidth);
  FRows.insert(text, layout);
  return layout;
}

std::unique_ptr<QTextLayout> TQtTextMeasurer::PreeditLayout(
    std::u16string_view ARow, int APosition, const QString& APreedit,
    const QList<QTextLayout::FormatRange>& AFormats) {
  auto layout = std::make_unique<QTextLayout>(ShownText(ARow), FFont);
  layout->setTextOption(Option(QTextOption::NoWrap));
  layout->setPreeditArea(APosition, APreedit);
  QList<QTextLayout::FormatRange> formats = AFormats;
  for (QTextLayout::FormatRange& range : formats)
    range.start += APosition;
  layout->setFormats(formats);
  LayOut(*layout, FAreaWidth);
  return layout;
}

std::size_t TQtTextMeasurer::FitUnits(std::u16string_view AText, double AWidth) {
  // Qt's own breaking, allowed anywhere, finds how much fits; where the row really breaks is
  // the layout's choice.
  QTextLayout layout(ShownText(AText), FFont);
  layout.setTextOption(Option(QTextOption::WrapAnywhere));
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(AWidth);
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
  if (AX < std::min(left, right) || AX >= std::max(left, right)) return ARow.size();
  const int index = line.xToCursor(AX, QTextLine::CursorOnCharacter);
  return std::min(ARow.size(), static_cast<std::size_t>(std::max(0, index)));
}

double TQtTextMeasurer::AverageUnitWidth() {
  return FAverageWidth;
}
