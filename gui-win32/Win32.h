#pragma once

// The Windows headers as this layer uses them, and the conversions between the system's wide
// strings and the program's UTF-16 strings, which hold the same units.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <imm.h>
#include <oleacc.h>
#include <usp10.h>

#include <string>
#include <string_view>

// WM_GETOBJECT's object id for UI Automation's element of a window.
inline constexpr LONG UiaRootObjectId = -25;

// IAccessible's interface id. mingw-w64's import library answers another value for
// IID_IAccessible, which no MSAA client asks for, so the id is spelled here.
inline constexpr IID IidAccessible = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

inline const wchar_t* WidePointer(std::u16string_view AText) noexcept {
  return reinterpret_cast<const wchar_t*>(AText.data());
}

// A copy of AText that ends with a NUL, for the calls that take one.
inline std::wstring WideString(std::u16string_view AText) {
  return std::wstring(WidePointer(AText), AText.size());
}

inline std::u16string FromWide(const wchar_t* AText, std::size_t ALength) {
  return std::u16string(reinterpret_cast<const char16_t*>(AText), ALength);
}
