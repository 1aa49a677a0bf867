#pragma once

#include <string>

// Which units of a text the text box shows as marks of their own rather than as themselves:
// the units that a layout would show as nothing, as a break or as a box of the font's. The
// toolkits draw the marks; the rule for which units are marks, and what each mark reads, is
// this one.

// The unit a layout is given in a mark's place: neutral in direction, breakable like a letter
// and in every font, so that it costs no fallback font and no taller row.
inline constexpr char16_t MarkPlaceholder = u'*';

// Whether AUnit, a unit outside a surrogate pair, shows as a mark: the C0 controls but the tab,
// DEL and the C1 controls, the format controls and separators (ZWSP, SHY, BOM, LS, PS, the bidi
// controls, ...), the noncharacters, and a surrogate (which, outside a pair, stands alone).
bool IsMarked(char16_t AUnit) noexcept;

// The abbreviation a mark for AUnit reads ("CR", "LF", "NUL", "DEL", "NEL", "ZWSP", "SHY",
// "BOM", ...; the code in four upper-case hex digits for a noncharacter or a lone surrogate);
// empty for a unit that shows as itself.
std::u16string UnitMarkText(char16_t AUnit);

// The unit a layout shows for AUnit, a unit outside a surrogate pair: MarkPlaceholder for a
// marked unit, AUnit itself otherwise. One unit for one, so that offsets on screen and in the
// text agree.
char16_t ShownUnitOf(char16_t AUnit) noexcept;
