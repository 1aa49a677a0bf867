#pragma once

// Texts that the Windows tests expect, asked of the system at run time: Wine's message texts
// differ from those of Windows, and both differ from language to language.

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <string_view>

namespace WindowsText {

// The system's message for AError, without its trailing blanks, line breaks and full stops.
inline std::u16string Reason(DWORD AError) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, AError, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string reason(text, text + length);
  LocalFree(text);
  while (!reason.empty() &&
         (reason.back() == u' ' || reason.back() == u'\t' || reason.back() == u'\r' ||
          reason.back() == u'\n' || reason.back() == u'.')) {
    reason.pop_back();
  }
  return reason;
}

inline std::u16string FromWide(std::wstring_view AText) {
  return std::u16string(AText.begin(), AText.end());
}

inline std::wstring ToWide(std::u16string_view AText) {
  return std::wstring(AText.begin(), AText.end());
}

}  // namespace WindowsText

#endif
