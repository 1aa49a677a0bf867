/*
 * Sorts UTF-16 units into blank, word and punctuation classes and builds word moves and line
 * wrapping on them. The stepping rules are templates that read units through a callable, so the
 * functions here wrap a string view in a lambda and pass bounds. Wrapping first measures how much
 * fits a row, then lets the shared row rule pick the break.
 */
#include "TWordBreak.h"

#include <algorithm>

#include "TWordRules.h"

TCharClass CharClassOf(char16_t AUnit) noexcept {
  if (AUnit < 0x80) {
    if (AUnit <= 0x20 || AUnit == 0x7F) return TCharClass::Blank;
    if ((AUnit >= u'0' && AUnit <= u'9') || (AUnit >= u'A' && AUnit <= u'Z') ||
        (AUnit >= u'a' && AUnit <= u'z') || AUnit == u'_') {
      return TCharClass::Word;
    }
    return TCharClass::Punctuation;
  }
  // ASCII has already returned, so the first test catches just the C1 controls, 0x80 to 0x9F.
  if (AUnit <= 0x9F || AUnit == 0xA0 || AUnit == 0x1680 || (AUnit >= 0x2000 && AUnit <= 0x200A) ||
      AUnit == 0x2028 || AUnit == 0x2029 || AUnit == 0x202F || AUnit == 0x205F || AUnit == 0x3000 ||
      AUnit == 0xFEFF) {
    return TCharClass::Blank;
  }
  // Latin-1 punctuation and symbols, without the letter-like ª, µ, º and the superscripts.
  if ((AUnit >= 0xA1 && AUnit <= 0xBF && AUnit != 0xAA && AUnit != 0xB2 && AUnit != 0xB3 &&
       AUnit != 0xB5 && AUnit != 0xB9 && AUnit != 0xBA) ||
      AUnit == 0xD7 || AUnit == 0xF7) {
    return TCharClass::Punctuation;
  }
  // U+FF3F, the full-width low line, is left out so that it counts as a word unit, as '_' does.
  if ((AUnit >= 0x2010 && AUnit <= 0x2027) || (AUnit >= 0x2030 && AUnit <= 0x205E) ||
      (AUnit >= 0x3001 && AUnit <= 0x3003) || (AUnit >= 0x3008 && AUnit <= 0x3011) ||
      (AUnit >= 0x3014 && AUnit <= 0x301F) || (AUnit >= 0xFF01 && AUnit <= 0xFF0F) ||
      (AUnit >= 0xFF1A && AUnit <= 0xFF20) ||
      (AUnit >= 0xFF3B && AUnit <= 0xFF40 && AUnit != 0xFF3F) ||
      (AUnit >= 0xFF5B && AUnit <= 0xFF65)) {
    return TCharClass::Punctuation;
  }
  // Both surrogate halves land here, so a run of one class never ends inside a pair.
  return TCharClass::Word;
}

std::size_t NextWordStop(std::u16string_view ALine, std::size_t AOffset) noexcept {
  return WordRules::NextStop([ALine](std::size_t i) { return ALine[i]; }, AOffset, ALine.size());
}

std::size_t PreviousWordStop(std::u16string_view ALine, std::size_t AOffset) noexcept {
  // The rule reads the unit before the offset, so an offset past the end must be clamped first.
  return WordRules::PreviousStop([ALine](std::size_t i) { return ALine[i]; }, 0,
                                 std::min(AOffset, ALine.size()));
}

std::vector<std::size_t> WrapLine(std::u16string_view ALine, double AWidth,
                                  const TMeasure& AMeasure, std::size_t AMaxUnits) {
  const std::size_t n = ALine.size();
  const std::size_t maxUnits = AMaxUnits == 0 ? n : AMaxUnits;
  const auto at = [ALine](std::size_t i) { return ALine[i]; };
  std::vector<std::size_t> breaks;
  std::size_t start = 0;
  while (start < n) {
    const std::size_t maxEnd = std::min(n, start + maxUnits);
    const auto fits = [&](std::size_t AEnd) {
      return AMeasure(ALine.substr(start, AEnd - start)) <= AWidth;
    };
    // The longest prefix that fits, galloping first, so that cutting a huge word costs about
    // its visual lines, not its length.
    std::size_t good = start;
    std::size_t bad = maxEnd + 1;
    // If five of 20 units fit, probes 1, 2 and 4 pass and 8 fails; halving then tries 6 and 5 and
    // leaves good at 5.
    for (std::size_t step = 1; good < maxEnd; step *= 2) {
      const std::size_t probe = std::min(maxEnd, start + step);
      if (!fits(probe)) {
        bad = probe;
        break;
      }
      good = probe;
    }
    while (good < maxEnd && bad - good > 1) {
      const std::size_t middle = good + (bad - good) / 2;
      (fits(middle) ? good : bad) = middle;
    }
    if (good == n) break;
    const std::size_t end = WordRules::RowEnd(at, start, good, maxEnd, n);
    // Blanks hanging at the row's end can reach the line's end; stopping here avoids an empty last
    // row.
    if (end >= n) break;
    breaks.push_back(end);
    start = end;
  }
  return breaks;
}
