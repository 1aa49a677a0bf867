// Feeds arbitrary text to the tag parser and both renderings. On inputs of up to kModelLimit
// code units it compares everything with the literal model (the trees field by field, the
// scanning routines, both renderings of the root and of inner items, streamed and as strings,
// and the levels the outlines leave behind; the outlines only within kOutlineBudget), and the
// parallel scan and renderings, in pieces and runs whose sizes the input picks, with the
// sequential ones, and aborts with the difference printed when they disagree. Larger inputs are
// only parsed and rendered, for the sanitizers to watch.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ModelComparison.h"
#include "TreeText.h"
#include "uHtmlItem.h"

namespace {

// Beyond this the model, quadratic on purpose, would slow the fuzzer down for little gain.
constexpr std::size_t kModelLimit = 4096;
// Outlines of texts that nest a few hundred levels deep cost the model far more: beyond this
// many code units copied (outline length times depth), the outlines are left out.
constexpr std::uint64_t kOutlineBudget = 20'000'000;

// How bytes become code units. Each byte is one code unit, so that libFuzzer's byte-level
// mutations and the tokens it lifts from comparisons act on the text directly, ASCII seeds are
// readable files and '<', '>', '/' and the blanks are dense enough for tags to form. A byte of
// 0x00 to 0x7F is that ASCII unit. The parser treats every unit other than those characters
// and 'a' to 'z' alike, so the other 128 byte values stand for the non-ASCII units worth
// trying: letters that upper-case outside ASCII, look-alikes of the special characters, blanks
// that the parser must not skip, surrogates alone and in pairs, the extremes of the range, and
// units one of whose bytes is a special character, which catch code that reads units as bytes.
constexpr std::array<char16_t, 32> kChosenUnits{
    0x00E9, 0x00C9, 0x00DF, 0x00FF, 0x00A0, 0x0085, 0x2028, 0x3000,  // letters, blanks
    0x017F, 0x0131, 0x0130, 0x212A, 0xFF41, 0xFF1C, 0xFF1E, 0xFEFF,  // case traps, look-alikes
    0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00, 0x013C, 0x013E,  // surrogates, '<' '>' low
    0x3C00, 0x3E00, 0x2F00, 0x0161, 0x8000, 0x7FFF, 0xFFFE, 0xFFFF,  // '<' '>' '/' high, extremes
};

constexpr std::array<char16_t, 128> MakeHighUnits() {
  constexpr char16_t kLowBytes[] = {u'<', u'>', u'/', u' ', u'\t', u'\r', u'\n', u'a'};
  std::array<char16_t, 128> units{};
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = i < kChosenUnits.size() ? kChosenUnits[i]
                                       : static_cast<char16_t>((i << 8) | kLowBytes[i % 8]);
  return units;
}
constexpr std::array<char16_t, 128> kHighUnits = MakeHighUnits();

std::u16string Decode(const std::uint8_t* AData, std::size_t ASize) {
  std::u16string text(ASize, u'\0');
  for (std::size_t i = 0; i < ASize; ++i)
    text[i] = AData[i] < 0x80 ? static_cast<char16_t>(AData[i]) : kHighUnits[AData[i] - 0x80];
  return text;
}

[[noreturn]] void Fail(const std::u16string& ASource, const std::string& ADifference) {
  std::fprintf(stderr, "tag tree and model differ on the text \"%s\" (%zu code units):\n%s\n",
               ReferenceModel::Escape(ASource, 8192).c_str(), ASource.size(), ADifference.c_str());
  std::abort();
}

// The parse on three threads in pieces of 1 to 16 units and the renderings in runs of 1 to 4
// items, whole and streamed, the sizes taken from the input's last byte, against the sequential
// ones.
void CheckInParts(const std::u16string& ASource, std::uint8_t AChoice) {
  const std::unique_ptr<THtmlItem> one = THtmlItem::ParseHtml(ASource);
  const std::unique_ptr<THtmlItem> many =
      uHtmlItem::detail::TInternals::ParseInPieces(ASource, 3, std::size_t{1} + (AChoice & 15));
  if (DescribeChildren(*many) != DescribeChildren(*one))
    Fail(ASource, "the tree of the parallel scan differs");
  const std::size_t run = std::size_t{1} + (AChoice >> 6);
  if (uHtmlItem::detail::TInternals::RenderInParts(*many, true, 3, run) !=
      one->GetFormatedHtmlText())
    Fail(ASource, "the outline in runs differs");
  if (uHtmlItem::detail::TInternals::RenderInParts(*many, false, 3, run) != one->GetHtmlText())
    Fail(ASource, "the text in runs differs");
  // Streamed in parts of 3 to 6 units, so that long items are cut between any two units.
  const std::size_t held = 3 * (std::size_t{3} + ((AChoice >> 4) & 3));
  for (const bool outline : {true, false}) {
    ReferenceModel::TStringSink joined;
    TTextParts parts(joined);
    uHtmlItem::detail::TInternals::WriteInParts(*many, outline, 3, run, parts, held);
    if (joined.Text != (outline ? one->GetFormatedHtmlText() : one->GetHtmlText()))
      Fail(ASource, outline ? "the streamed outline differs" : "the streamed text differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::u16string source = Decode(AData, ASize);
  if (source.size() <= kModelLimit) {
    const std::string difference = ReferenceModel::CheckAgainstModel(source, kOutlineBudget);
    if (!difference.empty()) Fail(source, difference);
    if (ASize > 0) CheckInParts(source, AData[ASize - 1]);
    return 0;
  }
  const std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(source);
  ReferenceModel::TStringSink text, outline;
  root->WriteHtmlText(text);
  root->WriteFormatedHtmlText(outline);
  if (text.Text != root->GetHtmlText()) Fail(source, "WriteHtmlText and GetHtmlText differ");
  if (outline.Text != root->GetFormatedHtmlText())
    Fail(source, "WriteFormatedHtmlText and GetFormatedHtmlText differ");
  return 0;
}
