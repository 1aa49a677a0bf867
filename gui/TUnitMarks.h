#pragma once

#include <QList>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <cstddef>

#include "TShownUnits.h"

class QFont;
class QPainter;

// How the text box shows the units that would otherwise show as nothing, as a break or as a
// box of the font's: each is drawn as a mark of its own, a boxed abbreviation ("CR", "LF",
// "NUL", "ZWSP", "SHY", "BOM", ...; the code in hex for a noncharacter or a lone surrogate),
// as editors draw them, in the box's font so that it reads as well as the text. A mark is one
// unit wide in the text and as wide on screen as its box: the layout gets a placeholder unit
// with the width of the box, so measuring, hit-testing and painting agree and offsets on
// screen stay those of the text.

// The abbreviation drawn for AUnit, a unit outside a surrogate pair (UnitMarkText, see
// TShownUnits.h, which also says which units are marked: IsMarked, and what a layout is given in
// their place: ShownUnitOf); empty for a unit that shows as its own glyph.
QString UnitMark(char16_t AUnit);

// Prepares ALength units of a row, a copy of the text at AUnits, for a QTextLayout in AFont:
// each marked unit becomes the placeholder, and a format range that gives it the mark's width
// is appended to AFormats. Every other unit stays as it is. Answers whether any unit is marked.
bool ShowUnits(char16_t* AUnits, std::size_t ALength, const QFont& AFont,
               QList<QTextLayout::FormatRange>& AFormats);

// Shifts the mark ranges of AFormats that start at or after AAt by ABy units (for a preedit
// area inserted at AAt).
void ShiftUnitMarks(QList<QTextLayout::FormatRange>& AFormats, int AAt, int ABy);

// Draws the marks of ALayout, which was drawn at APosition, over their placeholders: in the
// colours of APalette's group AGroup, selected where they lie within [ASelectedStart,
// ASelectedEnd) (positions of ALayout's text); only those that meet AClip.
void DrawUnitMarks(QPainter& APainter, const QTextLayout& ALayout, QPointF APosition,
                   const QPalette& APalette, QPalette::ColorGroup AGroup, int ASelectedStart,
                   int ASelectedEnd, const QRectF& AClip);
