#include "TWordBreak.h"

TCharClass CharClassOf(char16_t AUnit) noexcept {
  (void)AUnit;
  return TCharClass::Word;
}

std::size_t NextWordStop(std::u16string_view ALine, std::size_t AOffset) noexcept {
  (void)AOffset;
  return ALine.size();
}

std::size_t PreviousWordStop(std::u16string_view ALine, std::size_t AOffset) noexcept {
  (void)ALine;
  (void)AOffset;
  return 0;
}

std::vector<std::size_t> WrapLine(std::u16string_view ALine, double AWidth,
                                  const TMeasure& AMeasure, std::size_t AMaxUnits) {
  (void)ALine;
  (void)AWidth;
  (void)AMeasure;
  (void)AMaxUnits;
  return {};
}
