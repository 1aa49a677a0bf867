/*
 * Decides which UTF-16 units are drawn as marks and spells what each mark reads. UnitMarkText and
 * ShownUnitOf both ask IsMarked first, so label and placeholder agree on which units are marked.
 * Labels come from two tables indexed by unit value, from a sorted table that is searched, or from
 * the unit's own hex digits.
 */
#include "TShownUnits.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "TextCodec.h"

namespace {

// Indexed by the unit itself, so HT keeps its place although the tab is never marked: dropping it
// would shift every later name.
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
// The format controls and separators that a layout would draw as nothing or act upon, in the
// order of their units.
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
  // The search relies on Formats staying in ascending order. It finds the first entry not below
  // AUnit, so 0x200A lands on 0x200B and the equality test then rejects it.
  const auto* found =
      std::lower_bound(std::begin(Formats), std::end(Formats), AUnit,
                       [](const TNamed& ANamed, char16_t AValue) { return ANamed.Unit < AValue; });
  return found != std::end(Formats) && found->Unit == AUnit ? found : nullptr;
}

// The noncharacters, two of which mark frames in some toolkits' documents, and surrogates alone:
// shown by their code.
bool ShownInHex(char16_t AUnit) noexcept {
  return (AUnit >= 0xFDD0 && AUnit <= 0xFDEF) || AUnit >= 0xFFFE || IsHighSurrogate(AUnit) ||
         IsLowSurrogate(AUnit);
}

std::u16string Latin1(const char* AText) {
  std::u16string result;
  for (; *AText != '\0'; ++AText)
    result.push_back(static_cast<char16_t>(static_cast<unsigned char>(*AText)));
  return result;
}

}  // namespace

bool IsMarked(char16_t AUnit) noexcept {
  // Units below 0xA0 are settled without a search: 0x20 to 0x7E and the tab show as themselves,
  // 0x7F to 0x9F are marked.
  if (AUnit < 0xA0) return (AUnit < 0x20 && AUnit != u'\t') || AUnit >= 0x7F;
  return FormatControl(AUnit) != nullptr || ShownInHex(AUnit);
}

std::u16string UnitMarkText(char16_t AUnit) {
  // Without this exit the tab would read HT and an ordinary letter its hex code.
  if (!IsMarked(AUnit)) return {};
  if (AUnit < 0x20) return Latin1(C0[AUnit]);
  if (AUnit == 0x7F) return u"DEL";
  // AUnit is at least 0x80 here, as lower units have returned; 0x85 gives index 5, NEL.
  if (AUnit < 0xA0) return Latin1(C1[AUnit - 0x80]);
  if (const TNamed* named = FormatControl(AUnit)) return Latin1(named->Name);
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  std::u16string code(4, u'0');
  // Shifts of 12, 8, 4 and 0 take the highest digit first: 0xFDD0 reads FDD0.
  for (std::size_t i = 0; i < 4; ++i)
    code[i] = Hex[(AUnit >> (12 - 4 * i)) & 0xF];
  return code;
}

char16_t ShownUnitOf(char16_t AUnit) noexcept {
  return IsMarked(AUnit) ? MarkPlaceholder : AUnit;
}
