#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The rules of UTF-16 and UTF-8 that the reader, the writer and the error texts share.

constexpr bool IsHighSurrogate(char16_t AUnit) noexcept {
  return AUnit >= 0xD800 && AUnit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char16_t AUnit) noexcept {
  return AUnit >= 0xDC00 && AUnit <= 0xDFFF;
}
constexpr bool IsSurrogate(char32_t ACode) noexcept {
  return ACode >= 0xD800 && ACode <= 0xDFFF;
}
// The code point of a high surrogate followed by a low one.
constexpr char32_t CombineSurrogates(char16_t AHigh, char16_t ALow) noexcept {
  return 0x10000 + ((char32_t(AHigh) - 0xD800) << 10) + (char32_t(ALow) - 0xDC00);
}
// Writes ACode (a scalar value or U+FFFD) at AAt as one to four UTF-8 bytes and answers the
// position after them.
inline char* PutUtf8(char* AAt, char32_t ACode) noexcept {
  if (ACode < 0x80) {
    *AAt++ = static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    *AAt++ = static_cast<char>(0xC0 | (ACode >> 6));
    *AAt++ = static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    *AAt++ = static_cast<char>(0xE0 | (ACode >> 12));
    *AAt++ = static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    *AAt++ = static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    *AAt++ = static_cast<char>(0xF0 | (ACode >> 18));
    *AAt++ = static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
    *AAt++ = static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    *AAt++ = static_cast<char>(0x80 | (ACode & 0x3F));
  }
  return AAt;
}
// Writes ACode (at most U+10FFFF) at AAt as one code unit or as a surrogate pair and answers
// the position after it.
inline char16_t* PutUtf16(char16_t* AAt, char32_t ACode) noexcept {
  if (ACode >= 0x10000) {
    ACode -= 0x10000;
    *AAt++ = static_cast<char16_t>(0xD800 + (ACode >> 10));
    *AAt++ = static_cast<char16_t>(0xDC00 + (ACode & 0x3FF));
  } else {
    *AAt++ = static_cast<char16_t>(ACode);
  }
  return AAt;
}

// The length of the UTF-8 sequence that ALead starts and the range its second byte must lie in;
// Length is 0 for a byte that starts no valid sequence (a continuation byte, C0, C1, F5 .. FF).
// The ranges shut out overlong forms, encoded surrogates and code points above U+10FFFF.
struct TUtf8Lead {
  unsigned char Length;
  unsigned char SecondMin;
  unsigned char SecondMax;
};
inline TUtf8Lead Utf8Lead(unsigned char ALead) noexcept {
  if (ALead >= 0xC2 && ALead <= 0xDF) return {2, 0x80, 0xBF};
  if (ALead == 0xE0) return {3, 0xA0, 0xBF};
  if (ALead == 0xED) return {3, 0x80, 0x9F};
  if (ALead >= 0xE1 && ALead <= 0xEF) return {3, 0x80, 0xBF};
  if (ALead == 0xF0) return {4, 0x90, 0xBF};
  if (ALead >= 0xF1 && ALead <= 0xF3) return {4, 0x80, 0xBF};
  if (ALead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}
// Whether the ALeft bytes at AAt begin with a whole valid sequence of the form its lead gives.
inline bool IsValidUtf8Sequence(const unsigned char* AAt, std::size_t ALeft,
                                TUtf8Lead AForm) noexcept {
  if (AForm.Length == 0 || ALeft < AForm.Length) return false;
  if (AAt[1] < AForm.SecondMin || AAt[1] > AForm.SecondMax) return false;
  for (std::size_t k = 2; k < AForm.Length; ++k) {
    if ((AAt[k] & 0xC0) != 0x80) return false;
  }
  return true;
}
// The code point of a sequence that IsValidUtf8Sequence accepted.
inline char32_t DecodeUtf8Sequence(const unsigned char* AAt, TUtf8Lead AForm) noexcept {
  char32_t code = AAt[0] & (0x7F >> AForm.Length);
  for (std::size_t k = 1; k < AForm.Length; ++k)
    code = (code << 6) | (AAt[k] & 0x3F);
  return code;
}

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

// Decodes a file name's bytes for a message: valid UTF-8 as such, and every byte that does not
// start a valid sequence as "\xNN" (upper-case hex), so that the user can tell the name apart
// from others even where it is not UTF-8.
std::u16string FileNameText(std::string_view ABytes);

// The system's text for the error number AErrno as the error messages show it, without the
// trailing blanks, line breaks and full stops that some systems add. On Windows AErrno is a
// system error code (GetLastError()) and the text comes from the system's message table.
std::u16string SystemErrorText(int AErrno);
