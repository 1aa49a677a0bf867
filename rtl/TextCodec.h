#pragma once

#include <string>
#include <string_view>

// Encodes UTF-16 code units as UTF-8. A surrogate that is not part of a valid pair is written
// as U+FFFD, so the result is always valid UTF-8.
std::string Utf16ToUtf8(std::u16string_view AText);

// Appends the UTF-8 form of AText to AOut, under the same rule as Utf16ToUtf8. A high surrogate
// that ends AText is treated as lone; callers that cut a longer text into pieces keep pairs whole.
void AppendUtf8(std::string& AOut, std::u16string_view AText);

// The length of the longest start of ABytes that does not end inside a UTF-8 sequence: all of
// ABytes, unless its last bytes (at most three) start a sequence that is cut short. For texts
// that arrive in pieces.
std::size_t CompleteUtf8Length(std::string_view ABytes);

// Decodes UTF-8 leniently, for texts that come from the system (error texts, file names): every
// byte that does not start a valid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view AText);
