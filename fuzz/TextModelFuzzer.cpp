// Reads the input as an edit script (a fixed number of bytes a step: the operation, then its
// offsets and texts) and runs it on the text model and on a plain string side by side; aborts
// with the first difference printed, checked after every step.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "TextModelScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  TextModelScript::TRunner runner;
  const std::string difference =
      runner.Run(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  if (!difference.empty()) {
    std::fprintf(stderr, "text model differs from the plain string: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
