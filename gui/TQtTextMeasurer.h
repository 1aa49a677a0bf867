#pragma once

#include <QFont>
#include <QHash>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <cstddef>
#include <memory>
#include <string_view>

#include "TTextLayout.h"

// The text box's measure in Qt: each row shaped by a QTextLayout in the box's font, with its
// units shown as TUnitMarks.h shows them (a marked unit as a placeholder as wide as its mark).
// The rows shaped last are kept, keyed by their text, so that painting and hit-testing the rows on
// screen shape each row once, and no edit can leave a stale shape behind.
class TQtTextMeasurer final : public TTextMeasurer {
 public:
  TQtTextMeasurer();
  ~TQtTextMeasurer() override;
  TQtTextMeasurer(const TQtTextMeasurer&) = delete;
  TQtTextMeasurer& operator=(const TQtTextMeasurer&) = delete;

  // The font, the direction and the width of the text area (rows are aligned within it);
  // each change forgets the shaped rows.
  void SetFont(const QFont& AFont);
  void SetDirection(Qt::LayoutDirection ADirection);
  void SetAreaWidth(double AWidth);

  // The shaped row showing ARow, one QTextLine at y 0; shared with the measurer's store.
  std::shared_ptr<QTextLayout> RowLayout(std::u16string_view ARow);
  // A new layout of ARow, in which an input method's APreedit is composed at APosition.
  std::unique_ptr<QTextLayout> PreeditLayout(std::u16string_view ARow, int APosition,
                                             const QString& APreedit,
                                             const QList<QTextLayout::FormatRange>& AFormats);

  std::size_t FitUnits(std::u16string_view AText, double AWidth) override;
  TTextRowSize MeasureRow(std::u16string_view ARow) override;
  double CaretX(std::u16string_view ARow, std::size_t AIndex) override;
  std::size_t NearestCaret(std::u16string_view ARow, double AX) override;
  std::size_t UnitUnder(std::u16string_view ARow, double AX) override;
  double AverageUnitWidth() override;

 private:
  // ARow as shown, one unit for one; the formats that give its marks their width go to AMarks.
  QString ShownText(std::u16string_view ARow, QList<QTextLayout::FormatRange>& AMarks) const;
  QTextOption Option(QTextOption::WrapMode AMode) const;
  void LayOut(QTextLayout& ALayout, double AWidth) const;
  void Forget();

  QFont FFont;
  Qt::LayoutDirection FDirection = Qt::LeftToRight;
  double FAreaWidth = 1;
  double FAverageWidth = 1;
  QHash<QString, std::shared_ptr<QTextLayout>> FRows;
};
