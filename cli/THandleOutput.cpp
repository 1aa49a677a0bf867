/*
 * Passes a stream's bytes straight to a Windows handle. Both single characters and blocks go
 * through xsputn, which picks the console or the byte path by a flag set once at construction.
 * Only the console path keeps state between calls.
 */
#include "THandleOutput.h"

#ifdef _WIN32

#include <algorithm>
#include <vector>

#include "TextCodec.h"

THandleOutput::THandleOutput(HANDLE AHandle) : FHandle(AHandle) {
  DWORD mode = 0;
  // The call fails for a file or pipe, which therefore gets the bytes unchanged.
  FConsole = GetConsoleMode(AHandle, &mode) != 0;
}

std::streamsize THandleOutput::xsputn(const char* AData, std::streamsize ACount) {
  const bool written = FConsole ? WriteConsole(AData, static_cast<std::size_t>(ACount))
                                : WriteAll(AData, static_cast<DWORD>(ACount));
  // After a failure the answer is 0, even if part went out.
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
  // A sequence cut short at the end waits for the rest.
  const std::size_t complete = CompleteUtf8Length(bytes);
  FHeld = bytes.substr(complete);
  bytes.resize(complete);
  if (bytes.empty()) return true;
  // Enough room, since UTF-8 never decodes to more units than bytes: four bytes give two.
  std::vector<wchar_t> units(bytes.size());
  const int count = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                        units.data(), static_cast<int>(units.size()));
  for (int done = 0; done < count;) {
    DWORD written = 0;
    // 40000 units go out as 16384, 16384 and 7232 when each call writes its full step.
    const DWORD step = static_cast<DWORD>(std::min(count - done, 1 << 14));
    if (!WriteConsoleW(FHandle, units.data() + done, step, &written, nullptr)) return false;
    done += static_cast<int>(written);
  }
  return true;
}

#endif
