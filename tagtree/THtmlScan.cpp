// The 1-based scanning routines of uHtmlItem.h, as thin forms of the rules on 0-based indices in
// uHtmlItemInternal.h, which the parser, the pieces' scan and the join's rescan run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "uHtmlItem.h"
#include "uHtmlItemInternal.h"

using namespace uHtmlItem::internal;

namespace {

// The 1-based position of the 0-based index AIndex; 0 for kNone and for indices that 32-bit
// positions cannot address.
std::int32_t Position(std::size_t AIndex) noexcept {
  if (AIndex == kNone ||
      AIndex >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return 0;
  return static_cast<std::int32_t>(AIndex + 1);
}

// The 0-based index where a scan from the 1-based AFrom starts; positions below 1 start at 1.
std::size_t IndexFrom(std::int32_t AFrom) noexcept {
  return static_cast<std::size_t>(std::max<std::int32_t>(AFrom, 1)) - 1;
}

}  // namespace

namespace uHtmlItem {

std::int32_t SkipBlanks(std::u16string_view AText, std::int32_t AFrom) {
  const std::size_t found = SkipBlankUnits(AText.data(), IndexFrom(AFrom), AText.size());
  return found == kNone ? AFrom : Position(found);
}

std::int32_t PosOfChar(std::u16string_view AText, std::int32_t AFrom, char16_t AChar) {
  const std::size_t from = IndexFrom(AFrom);
  if (from >= AText.size()) return 0;
  return Position(FindUnit(AText.data(), from, AText.size(), AChar));
}

bool FindNextTag(std::u16string_view AText, std::int32_t AFrom, std::int32_t& ABegin,
                 std::int32_t& AEnd) {
  std::size_t begin = kNone, end = kNone;
  const TTagScan scan = ScanTag(AText.data(), IndexFrom(AFrom), AText.size(), begin, end);
  ABegin = Position(begin);
  if (scan == TTagScan::NoOpening || scan == TTagScan::OpeningTooLate) return false;
  AEnd = Position(end);
  return scan == TTagScan::Found;
}

std::u16string GetTagName(std::u16string_view AText, std::int32_t AFrom) {
  const std::int32_t start = SkipBlanks(AText, AFrom);
  if (start < 1) return {};
  const std::size_t from = static_cast<std::size_t>(start) - 1;
  const std::size_t end = NameEnd(AText.data(), from, AText.size());
  if (end == kNone) return {};
  return std::u16string(AText.substr(from, end - from));
}

}  // namespace uHtmlItem
