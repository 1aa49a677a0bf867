#include "THandleOutput.h"

#ifdef _WIN32

#include <algorithm>
#include <vector>

THandleOutput::THandleOutput(HANDLE AHandle) : FHandle(AHandle) {
  DWORD mode = 0;
  FConsole = GetConsoleMode(AHandle, &mode) != 0;
}

std::streamsize THandleOutput::xsputn(const char* AData, std::streamsize ACount) {
  const bool written = FConsole ? WriteConsole(AData, static_cast<std::size_t>(ACount))
                                : WriteAll(AData, static_cast<DWORD>(ACount));
  return written ? ACount : 0;
}

THandleOutput::int_type THandleOutput::overflow(int_type AChar) {
  if (traits_type::eq_int_type(AChar, traits_type::eof())) return traits_type::not_eof(AChar);
  const char byte = traits_type::to_char_type(AChar);
  return xsputn(&byte, 1) == 1 ? AChar : traits_type::eof();
}

bool THandleOutput::WriteAll(const char* AData, DWORD ACount) {
  while (ACount > 0) {
    DWORD written = 0;
    if (!WriteFile(FHandle, AData, ACount, &written, nullptr)) return false;
    AData += written;
    ACount -= written;
  }
  return true;
}

bool THandleOutput::WriteConsole(const char* AData, std::size_t ACount) {
  std::string bytes = std::move(FHeld);
  FHeld.clear();
  bytes.append(AData, ACount);
  // A sequence cut short at the end waits for the rest; a lead byte says how long it is.
  std::size_t start = bytes.size();
  while (start > 0 && bytes.size() - start < 4 &&
         (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start > 0) {
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (bytes.size() - (start - 1) < length) {
      FHeld = bytes.substr(start - 1);
      bytes.resize(start - 1);
    }
  }
  if (bytes.empty()) return true;
  std::vector<wchar_t> units(bytes.size());
  const int count = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                        units.data(), static_cast<int>(units.size()));
  for (int done = 0; done < count;) {
    DWORD written = 0;
    const DWORD step = static_cast<DWORD>(std::min(count - done, 1 << 14));
    if (!WriteConsoleW(FHandle, units.data() + done, step, &written, nullptr)) return false;
    done += static_cast<int>(written);
  }
  return true;
}

#endif
