// quillmark-render: the command-line face of Quillmark's tag tree. All the work is in uRender.

#include <iostream>
#include <string>
#include <vector>

#include "uRender.h"

int main(int argc, char** argv) {
  // Large blocks go to the descriptors directly; the C streams are not used next to these.
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return uRender::Run(args, std::cin, std::cout, std::cerr, uRender::TEnding::ExitProcess);
}
