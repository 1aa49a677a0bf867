#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// Where words begin and end, and where a line may wrap: the rules the text box's caret moves,
// double-clicks and word wrap share. They work on single code units (a surrogate counts as a
// word unit), without tables of the whole of Unicode: good enough for moving and wrapping, and
// the same on every platform.

// The classes that word moves and wrapping tell apart.
enum class TCharClass : std::uint8_t {
  Blank,        // spaces of every width, tabs, the other C0/C1 controls (a lone CR or LF too)
  Word,         // letters, digits, '_', and every other unit that is neither of the others
  Punctuation,  // ASCII punctuation and symbols, Latin-1 and general punctuation, CJK and
                // full-width punctuation
};

// The class of AUnit.
TCharClass CharClassOf(char16_t AUnit) noexcept;

// Ctrl+Right within one line of text: from AOffset, past the run of word or punctuation units
// that starts there (if any), then past the blanks after it. Answers ALine.size() at or beyond
// the end.
std::size_t NextWordStop(std::u16string_view ALine, std::size_t AOffset) noexcept;
// Ctrl+Left within one line: back over the blanks before AOffset, then back to the start of the
// run of word or punctuation units before them. Answers 0 at or before the start.
std::size_t PreviousWordStop(std::u16string_view ALine, std::size_t AOffset) noexcept;

// Measures the width of a piece of one line (in any unit the caller likes, e.g. pixels). It must
// not shrink when the piece grows.
using TMeasure = std::function<double(std::u16string_view)>;

// Greedy word wrap of one logical line (without its line break) into visual lines no wider than
// AWidth, in one pass, by the rule the text box's rows follow (WordRules::RowEnd, which
// TTextLayout applies a segment at a time): answers the offsets where the second, third, ...
// visual lines start (empty when the line fits). A line may break after a run of blanks (the
// blanks stay at the end of the line and do not count against AWidth), and a word wider than
// AWidth is cut at the last unit boundary that fits, never inside a surrogate pair, taking at
// least one code point per visual line. No visual line holds more than AMaxUnits units (0: no
// limit). Linear in ALine's length apart from the measuring.
std::vector<std::size_t> WrapLine(std::u16string_view ALine, double AWidth,
                                  const TMeasure& AMeasure, std::size_t AMaxUnits = 0);
