#pragma once

// The word rules of TWordBreak.h over any source of units, so that one line held as a string and
// the model's pieces are read by the same code, and word moves, double-clicks and the rows of
// the text box (TTextLayout) share them. AAt(i) answers the unit at offset i.

#include <cstddef>

#include "TWordBreak.h"
#include "TextCodec.h"

namespace WordRules {

template <class TAt>
std::size_t NextStop(TAt&& AAt, std::size_t AOffset, std::size_t AEnd) {
  if (AOffset >= AEnd) return AEnd;
  const TCharClass start = CharClassOf(AAt(AOffset));
  if (start != TCharClass::Blank) {
    while (AOffset < AEnd && CharClassOf(AAt(AOffset)) == start)
      ++AOffset;
  }
  while (AOffset < AEnd && CharClassOf(AAt(AOffset)) == TCharClass::Blank)
    ++AOffset;
  return AOffset;
}

template <class TAt>
std::size_t PreviousStop(TAt&& AAt, std::size_t ABegin, std::size_t AOffset) {
  while (AOffset > ABegin && CharClassOf(AAt(AOffset - 1)) == TCharClass::Blank)
    --AOffset;
  if (AOffset == ABegin) return ABegin;
  const TCharClass run = CharClassOf(AAt(AOffset - 1));
  while (AOffset > ABegin && CharClassOf(AAt(AOffset - 1)) == run)
    --AOffset;
  return AOffset;
}

// The run of units of one class in [ABegin, AEnd) that holds the unit at AOffset, or the one
// before it when AOffset is AEnd; empty at AOffset when the range is empty.
template <class TAt>
void RunAt(TAt&& AAt, std::size_t ABegin, std::size_t AEnd, std::size_t AOffset,
           std::size_t& AStart, std::size_t& AStop) {
  if (ABegin >= AEnd) {
    AStart = AStop = AOffset;
    return;
  }
  const std::size_t at = AOffset < AEnd ? AOffset : AEnd - 1;
  const TCharClass run = CharClassOf(AAt(at));
  AStart = at;
  while (AStart > ABegin && CharClassOf(AAt(AStart - 1)) == run)
    --AStart;
  AStop = at + 1;
  while (AStop < AEnd && CharClassOf(AAt(AStop)) == run)
    ++AStop;
}

inline bool IsBlank(char16_t AUnit) noexcept {
  return CharClassOf(AUnit) == TCharClass::Blank;
}
using ::IsHighSurrogate;
using ::IsLowSurrogate;

// Where a wrapped row that starts at AStart ends, when the units [AStart, AFit) are the most
// that fit its width, the row may hold no units after AMaxEnd and the line goes on after AFit
// (AStart <= AFit <= AMaxEnd, AFit < ALimit, the line's end): after the blanks at AFit, which
// hang at the row's end (up to AMaxEnd); else after the last blank before AFit; else, a word
// wider than the row, at AFit, never inside a surrogate pair and at least one code point on.
template <class TAt>
std::size_t RowEnd(TAt&& AAt, std::size_t AStart, std::size_t AFit, std::size_t AMaxEnd,
                   std::size_t ALimit) {
  std::size_t end = AFit;
  if (IsBlank(AAt(end))) {
    while (end < AMaxEnd && IsBlank(AAt(end)))
      ++end;
    return end;
  }
  for (std::size_t after = end; after > AStart; --after) {
    if (IsBlank(AAt(after - 1))) return after;
  }
  if (end == AStart) end = AStart + 1;
  if (end < ALimit && IsLowSurrogate(AAt(end)) && IsHighSurrogate(AAt(end - 1)))
    end = end - 1 > AStart ? end - 1 : end + 1;
  return end;
}

}  // namespace WordRules
