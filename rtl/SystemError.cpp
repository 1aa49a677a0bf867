/*
 * Asks the system for the message of an error code, as UTF-16, and trims its end.
 */
#include "SystemError.h"

#include <cstring>

#include "TextCodec.h"

#ifdef _WIN32
#include <windows.h>
#endif

std::u16string SystemErrorReason(int ACode) {
#ifdef _WIN32
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, static_cast<DWORD>(ACode), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string reason(text, text + length);
  // FormatMessageW allocated this buffer, so it is freed once copied. If the call fails, length is
  // 0 and the reason is empty.
  LocalFree(text);
#else
  std::u16string reason = Utf8ToUtf16(std::strerror(ACode));
#endif
  while (!reason.empty() &&
         (reason.back() == u' ' || reason.back() == u'\t' || reason.back() == u'\r' ||
          reason.back() == u'\n' || reason.back() == u'.')) {
    reason.pop_back();
  }
  return reason;
}
