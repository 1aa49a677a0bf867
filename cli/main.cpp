// quillmark-render: the command-line face of Quillmark's tag tree. All the work is in uRender.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "uRender.h"

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cwchar>

#include "THandleOutput.h"
#include "TextCodec.h"

// On Windows the arguments are read in UTF-16, so that every file name can be given, and handed
// on as UTF-8. The standard streams are binary: no byte is changed on the way in or out, and
// 0x1A does not end the input. Output goes through the handles themselves, so that a failed
// write leaves the system's error code behind and a console is written to in UTF-16.
int wmain(int argc, wchar_t** argv) try {
  for (int fd = 0; fd <= 2; ++fd)
    _setmode(fd, _O_BINARY);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(Utf16ToUtf8(std::u16string(argv[i], argv[i] + std::wcslen(argv[i]))));
  THandleOutput outBuffer(GetStdHandle(STD_OUTPUT_HANDLE));
  THandleOutput errBuffer(GetStdHandle(STD_ERROR_HANDLE));
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);
  uRender::TProcess process;
  process.ExitWhenDone = true;
  // Standard input read through its handle, whose errors keep the system's reason; a file
  // redirected to it has a size, which lets a change while it is read be seen.
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  LARGE_INTEGER size{};
  if (GetFileType(in) != FILE_TYPE_DISK || !GetFileSizeEx(in, &size)) size.QuadPart = 0;
  THandleSource input(in, static_cast<std::uintmax_t>(size.QuadPart));
  process.Input = &input;
  return uRender::Run(args, std::cin, out, err, process);
} catch (const std::bad_alloc&) {
  return uRender::ReportOutOfMemory(std::cerr);
}

#else

// Memory can run out before Run, whose handlers say so for what it does itself.
int main(int argc, char** argv) try {
  // The standard streams stop keeping step with C stdio and buffer on their own, instead of
  // handing every read and write through to it. That is safe because nothing in this program
  // reads or writes the standard streams through C stdio.
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  uRender::TProcess process;
  process.ExitWhenDone = true;
  // Standard input redirected from a file has a size, which saves growing the text step by step
  // and lets a change while it is read be seen.
  std::error_code ec;
  std::uintmax_t inputSize = 0;
  if (std::filesystem::is_regular_file("/dev/stdin", ec)) {
    inputSize = std::filesystem::file_size("/dev/stdin", ec);
    if (ec) inputSize = 0;
  }
  // Read through C stdio, whose errors keep the system's reason; std::cin is never read then.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  TStdioSource input(stdin, inputSize);
  process.Input = &input;
  return uRender::Run(args, std::cin, std::cout, std::cerr, process);
} catch (const std::bad_alloc&) {
  return uRender::ReportOutOfMemory(std::cerr);
}

#endif
