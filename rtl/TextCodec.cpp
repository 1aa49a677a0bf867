#include "TextCodec.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

void AppendUtf8(std::string& AOut, std::u16string_view AText) {
  const std::size_t n = AText.size();
  char bytes[4];
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t unit = AText[i];
    if (unit < 0x80) {
      AOut.push_back(static_cast<char>(unit));
      continue;
    }
    char32_t code = unit;
    // The bound comes first, so a high surrogate at the very end falls through to U+FFFD. D83D
    // DE00 combines to U+1F600, and the extra ++i skips its second half.
    if (IsHighSurrogate(unit) && i + 1 < n && IsLowSurrogate(AText[i + 1])) {
      code = CombineSurrogates(unit, AText[i + 1]);
      ++i;
    } else if (IsSurrogate(unit)) {
      code = 0xFFFD;
    }
    AOut.append(bytes, PutUtf8(bytes, code));
  }
}

std::string Utf16ToUtf8(std::u16string_view AText) {
  std::string out;
  out.reserve(AText.size());
  AppendUtf8(out, AText);
  return out;
}

namespace {

// Decodes AText leniently; every byte that starts no valid sequence is handed to AInvalid,
// which appends what stands for it.
template <typename TInvalid>
std::u16string DecodeLenient(std::string_view AText, TInvalid&& AInvalid) {
  std::u16string out;
  out.reserve(AText.size());
  const auto* p = reinterpret_cast<const unsigned char*>(AText.data());
  const std::size_t n = AText.size();
  std::size_t i = 0;
  char16_t units[2];
  while (i < n) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    const TUtf8Lead form = Utf8Lead(lead);
    if (!IsValidUtf8Sequence(p + i, n - i, form)) {
      AInvalid(out, lead);
      ++i;
      continue;
    }
    out.append(units, PutUtf16(units, DecodeUtf8Sequence(p + i, form)));
    i += form.Length;
  }
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view AText) {
  return DecodeLenient(AText, [](std::u16string& AOut, unsigned char) { AOut.push_back(0xFFFD); });
}

std::u16string FileNameText(std::string_view ABytes) {
  return DecodeLenient(ABytes, [](std::u16string& AOut, unsigned char AByte) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    AOut += u"\\x";
    AOut += kHex[AByte >> 4];
    AOut += kHex[AByte & 0xF];
  });
}

std::size_t CompleteUtf8Length(std::string_view ABytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(ABytes.data());
  const std::size_t n = ABytes.size();
  // The last byte that is not a continuation byte starts the last sequence.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    // E2 82 at the end needs three bytes but has two, so the answer is n - 2. An invalid lead has
    // Length 0 and is left in for the decoder to replace.
    if ((p[n - back] & 0xC0) != 0x80) return Utf8Lead(p[n - back]).Length > back ? n - back : n;
  }
  return n;
}

std::u16string SystemErrorText(int AErrno) {
#ifdef _WIN32
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, static_cast<DWORD>(AErrno), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // wchar_t is 16 bits on Windows, so units copy one to one.
  std::u16string reason(text, text + length);
  LocalFree(text);
#else
  std::u16string reason = Utf8ToUtf16(std::strerror(AErrno));
#endif
  while (!reason.empty() &&
         (reason.back() == u' ' || reason.back() == u'\t' || reason.back() == u'\r' ||
          reason.back() == u'\n' || reason.back() == u'.')) {
    reason.pop_back();
  }
  return reason;
}
