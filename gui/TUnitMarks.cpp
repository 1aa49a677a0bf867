#include "TUnitMarks.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>

#include "TextCodec.h"

namespace {

// The unit the layout shows in a mark's place: neutral in direction, breakable like a letter
// and in every font, so that it costs no fallback font and no taller row.
constexpr char16_t Placeholder = u'*';
// The format property that holds a mark's abbreviation.
constexpr int MarkProperty = QTextFormat::UserProperty + 1;
// Room between the abbreviation and its box, and between the box and its neighbours, pixels.
constexpr qreal Padding = 2;
constexpr qreal Gap = 1;

constexpr std::array<const char*, 32> C0 = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                            "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                            "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                            "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
constexpr std::array<const char*, 32> C1 = {
    "PAD", "HOP", "BPH", "NBH",  "IND", "NEL", "SSA", "ESA", "HTS", "HTJ", "VTS",
    "PLD", "PLU", "RI",  "SS2",  "SS3", "DCS", "PU1", "PU2", "STS", "CCH", "MW",
    "SPA", "EPA", "SOS", "SGCI", "SCI", "CSI", "ST",  "OSC", "PM",  "APC"};

struct TNamed {
  char16_t Unit;
  const char* Name;
};
// The format controls and separators that a layout would draw as nothing or act upon.
constexpr TNamed Formats[] = {
    {0x00AD, "SHY"},  {0x034F, "CGJ"}, {0x061C, "ALM"},  {0x180E, "MVS"},  {0x200B, "ZWSP"},
    {0x200C, "ZWNJ"}, {0x200D, "ZWJ"}, {0x200E, "LRM"},  {0x200F, "RLM"},  {0x2028, "LS"},
    {0x2029, "PS"},   {0x202A, "LRE"}, {0x202B, "RLE"},  {0x202C, "PDF"},  {0x202D, "LRO"},
    {0x202E, "RLO"},  {0x2060, "WJ"},  {0x2061, "FA"},   {0x2062, "IT"},   {0x2063, "IS"},
    {0x2064, "IP"},   {0x2066, "LRI"}, {0x2067, "RLI"},  {0x2068, "FSI"},  {0x2069, "PDI"},
    {0x206A, "ISS"},  {0x206B, "ASS"}, {0x206C, "IAFS"}, {0x206D, "AAFS"}, {0x206E, "NADS"},
    {0x206F, "NODS"}, {0xFEFF, "BOM"}, {0xFFF9, "IAA"},  {0xFFFA, "IAS"},  {0xFFFB, "IAT"},
    {0xFFFC, "OBJ"},
};

// The named format control AUnit; null when it is none.
const TNamed* FormatControl(char16_t AUnit) noexcept {
  const auto* found =
      std::lower_bound(std::begin(Formats), std::end(Formats), AUnit,
                       [](const TNamed& ANamed, char16_t AValue) { return ANamed.Unit < AValue; });
  return found != std::end(Formats) && found->Unit == AUnit ? found : nullptr;
}

// The noncharacters, two of which mark frames in Qt's documents, and surrogates alone: shown
// by their code.
bool ShownInHex(char16_t AUnit) noexcept {
  return (AUnit >= 0xFDD0 && AUnit <= 0xFDEF) || AUnit >= 0xFFFE || IsHighSurrogate(AUnit) ||
         IsLowSurrogate(AUnit);
}

}  // namespace

bool IsMarked(char16_t AUnit) noexcept {
  if (AUnit < 0xA0) return (AUnit < 0x20 && AUnit != u'\t') || AUnit >= 0x7F;
  return FormatControl(AUnit) != nullptr || ShownInHex(AUnit);
}

char16_t ShownUnitOf(char16_t AUnit) noexcept {
  return IsMarked(AUnit) ? Placeholder : AUnit;
}

QString UnitMark(char16_t AUnit) {
  if (!IsMarked(AUnit)) return {};
  if (AUnit < 0x20) return QString::fromLatin1(C0[AUnit]);
  if (AUnit == 0x7F) return QStringLiteral("DEL");
  if (AUnit < 0xA0) return QString::fromLatin1(C1[AUnit - 0x80]);
  if (const TNamed* named = FormatControl(AUnit)) return QString::fromLatin1(named->Name);
  return QString::number(AUnit, 16).toUpper().rightJustified(4, u'0');
}

bool ShowUnits(char16_t* AUnits, std::size_t ALength, const QFont& AFont,
               QList<QTextLayout::FormatRange>& AFormats) {
  // The spacing that widens the placeholder to each mark's box, found once per mark.
  std::map<char16_t, qreal> spacing;
  const QFontMetricsF metrics(AFont);
  const qreal placeholder = metrics.horizontalAdvance(QChar(Placeholder));
  bool any = false;
  for (std::size_t i = 0; i < ALength; ++i) {
    const char16_t unit = AUnits[i];
    if (IsHighSurrogate(unit) && i + 1 < ALength && IsLowSurrogate(AUnits[i + 1])) {
      ++i;
      continue;
    }
    if (!IsMarked(unit)) continue;
    const QString mark = UnitMark(unit);
    auto found = spacing.find(unit);
    if (found == spacing.end()) {
      const qreal box = std::ceil(metrics.horizontalAdvance(mark) + 2 * (Padding + Gap));
      found = spacing.emplace(unit, box - placeholder).first;
    }
    QTextCharFormat format;
    format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    format.setFontLetterSpacing(found->second);
    format.setProperty(MarkProperty, mark);
    AFormats.append({static_cast<int>(i), 1, format});
    AUnits[i] = Placeholder;
    any = true;
  }
  return any;
}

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
    const QRectF cell(APosition.x() + std::min(left, right), APosition.y() + line.y(),
                      std::abs(right - left), line.height());
    if (!cell.intersects(AClip) || cell.width() < 1) continue;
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
