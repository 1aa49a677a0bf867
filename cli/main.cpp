// quillmark-render: the command-line face of Quillmark's tag tree. All the work is in uRender.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "uRender.h"

int main(int argc, char** argv) {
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
}
