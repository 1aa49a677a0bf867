#pragma once

#ifdef _WIN32

#include <windows.h>

#include <streambuf>
#include <string>

// A stream buffer over a Windows handle for standard output or standard error, without a
// buffer of its own. Bytes go out with WriteFile, so that a failure leaves the system's error
// code in GetLastError() for the writer to report. To a console the bytes, which are UTF-8,
// are written as UTF-16 with WriteConsoleW instead, so that they show whatever the console's
// code page; a sequence cut between two writes is joined again.
class THandleOutput final : public std::streambuf {
 public:
  explicit THandleOutput(HANDLE AHandle);
  THandleOutput(const THandleOutput&) = delete;
  THandleOutput& operator=(const THandleOutput&) = delete;

 protected:
  std::streamsize xsputn(const char* AData, std::streamsize ACount) override;
  int_type overflow(int_type AChar) override;

 private:
  bool WriteAll(const char* AData, DWORD ACount);
  bool WriteConsole(const char* AData, std::size_t ACount);

  HANDLE FHandle;
  bool FConsole;
  std::string FHeld;  // the start of a UTF-8 sequence that the next write completes
};

#endif
