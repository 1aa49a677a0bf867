#pragma once

// The system's texts that the tests expect in messages. On Windows they are asked of the system
// at run time: Wine's message texts differ from those of Windows, and both differ from language
// to language.

#include <filesystem>
#include <string>
#include <string_view>

#include "TextCodec.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace SystemText {

#ifdef _WIN32

// The system's message for AError as FormatMessageW gives it, line break and all.
inline std::u16string Message(DWORD AError) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, AError, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message(text, text + length);
  LocalFree(text);
  return message;
}

// The system's message for AError, without its trailing blanks, line breaks and full stops.
inline std::u16string Reason(DWORD AError) {
  std::u16string reason = Message(AError);
  reason.erase(reason.find_last_not_of(u" \t\r\n.") + 1);
  return reason;
}

inline std::u16string FromWide(std::wstring_view AText) {
  return std::u16string(AText.begin(), AText.end());
}

inline std::u16string NoFile() {
  return Reason(ERROR_FILE_NOT_FOUND);
}
inline std::u16string NoFolder() {
  return Reason(ERROR_PATH_NOT_FOUND);
}
inline std::u16string IsFolder() {
  return Reason(ERROR_ACCESS_DENIED);
}

#else

inline std::u16string NoFile() {
  return u"No such file or directory";
}
inline std::u16string NoFolder() {
  return NoFile();
}
inline std::u16string IsFolder() {
  return u"Is a directory";
}

#endif

// APath in the form that messages name a file by: normalised, with the system's separators.
inline std::u16string PathText(const std::filesystem::path& APath) {
#ifdef _WIN32
  return FromWide(APath.lexically_normal().wstring());
#else
  return Utf8ToUtf16(APath.lexically_normal().string());
#endif
}

}  // namespace SystemText
