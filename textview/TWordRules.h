#pragma once

// The word rules of TWordBreak.h over any source of units, so that one line held as a string and
// the model's pieces are read by the same code. AAt(i) answers the unit at offset i.

#include <cstddef>

#include "TWordBreak.h"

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

}  // namespace WordRules
