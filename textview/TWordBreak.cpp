#include "TWordBreak.h"

#include <algorithm>

#include "TWordRules.h"
#include "TextCodec.h"

namespace {

// Whether AOffset in ALine falls between the two halves of a surrogate pair.
bool SplitsPair(std::u16string_view ALine, std::size_t AOffset) noexcept {
  return AOffset > 0 && AOffset < ALine.size() && IsHighSurrogate(ALine[AOffset - 1]) &&
         IsLowSurrogate(ALine[AOffset]);
}

}  // namespace

TCharClass CharClassOf(char16_t AUnit) noexcept {
  if (AUnit < 0x80) {
    if (AUnit <= 0x20 || AUnit == 0x7F) return TCharClass::Blank;
    if ((AUnit >= u'0' && AUnit <= u'9') || (AUnit >= u'A' && AUnit <= u'Z') ||
        (AUnit >= u'a' && AUnit <= u'z') || AUnit == u'_') {
      return TCharClass::Word;
    }
    return TCharClass::Punctuation;
  }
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
  if ((AUnit >= 0x2010 && AUnit <= 0x2027) || (AUnit >= 0x2030 && AUnit <= 0x205E) ||
      (AUnit >= 0x3001 && AUnit <= 0x3003) || (AUnit >= 0x3008 && AUnit <= 0x3011) ||
      (AUnit >= 0x3014 && AUnit <= 0x301F) || (AUnit >= 0xFF01 && AUnit <= 0xFF0F) ||
      (AUnit >= 0xFF1A && AUnit <= 0xFF20) ||
      (AUnit >= 0xFF3B && AUnit <= 0xFF40 && AUnit != 0xFF3F) ||
      (AUnit >= 0xFF5B && AUnit <= 0xFF65)) {
    return TCharClass::Punctuation;
  }
  return TCharClass::Word;
}

std::size_t NextWordStop(std::u16string_view ALine, std::size_t AOffset) noexcept {
  return WordRules::NextStop([ALine](std::size_t i) { return ALine[i]; }, AOffset, ALine.size());
}

std::size_t PreviousWordStop(std::u16string_view ALine, std::size_t AOffset) noexcept {
  return WordRules::PreviousStop([ALine](std::size_t i) { return ALine[i]; }, 0,
                                 std::min(AOffset, ALine.size()));
}

std::vector<std::size_t> WrapLine(std::u16string_view ALine, double AWidth,
                                  const TMeasure& AMeasure, std::size_t AMaxUnits) {
  const std::size_t n = ALine.size();
  const std::size_t maxUnits = AMaxUnits == 0 ? n : AMaxUnits;
  std::vector<std::size_t> breaks;
  std::size_t lineStart = 0;
  const auto fits = [&](std::size_t AEnd) {
    return AEnd - lineStart <= maxUnits &&
           AMeasure(ALine.substr(lineStart, AEnd - lineStart)) <= AWidth;
  };
  // The end of the longest prefix of [lineStart, AEnd) that fits, at least one code point:
  // galloping first, so that cutting a huge word costs about its visual lines, not its length.
  const auto fitEnd = [&](std::size_t AEnd) {
    std::size_t good = lineStart;
    std::size_t step = 1;
    std::size_t bad = AEnd + 1;
    while (good < AEnd) {
      const std::size_t probe = std::min(AEnd, lineStart + step);
      if (!fits(probe)) {
        bad = probe;
        break;
      }
      good = probe;
      step *= 2;
    }
    if (good == AEnd) return AEnd;
    while (bad - good > 1) {
      const std::size_t middle = good + (bad - good) / 2;
      (fits(middle) ? good : bad) = middle;
    }
    if (SplitsPair(ALine, good)) --good;
    if (good == lineStart)
      good = std::min(AEnd, lineStart + (SplitsPair(ALine, lineStart + 1) ? 2 : 1));
    return good;
  };
  std::size_t i = 0;
  while (i < n) {
    std::size_t wordEnd = i;
    while (wordEnd < n && CharClassOf(ALine[wordEnd]) != TCharClass::Blank)
      ++wordEnd;
    std::size_t blankEnd = wordEnd;
    while (blankEnd < n && CharClassOf(ALine[blankEnd]) == TCharClass::Blank)
      ++blankEnd;
    if (wordEnd > i) {
      if (i > lineStart && !fits(wordEnd)) {
        breaks.push_back(i);
        lineStart = i;
      }
      for (std::size_t cut = fitEnd(wordEnd); cut < wordEnd; cut = fitEnd(wordEnd)) {
        breaks.push_back(cut);
        lineStart = cut;
      }
    }
    // Blanks hang at the end of their line, but a line still holds at most maxUnits units.
    while (blankEnd - lineStart > maxUnits) {
      lineStart += maxUnits;
      breaks.push_back(lineStart);
    }
    i = blankEnd;
  }
  return breaks;
}
