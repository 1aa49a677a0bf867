#include <gtest/gtest.h>

#include <random>
#include <string>

#include "TextModelScript.h"

namespace {

using TextModelScript::TRunner;

// A seeded random script of ASteps steps whose operations are drawn from AOps (any when empty).
std::string RandomScript(std::uint32_t ASeed, std::size_t ASteps, std::string_view AOps = {}) {
  std::mt19937 random(ASeed);
  std::string script;
  for (std::size_t step = 0; step < ASteps; ++step) {
    script += AOps.empty() ? static_cast<char>(random() & 0xFF) : AOps[random() % AOps.size()];
    for (std::size_t i = 1; i < TRunner::BytesPerStep(); ++i) {
      script += static_cast<char>(random() & 0xFF);
    }
  }
  return script;
}

TEST(TextModelDifferential, RandomEditScriptsMatchThePlainString) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TRunner runner;
    ASSERT_EQ(runner.Run(RandomScript(seed, 150)), "");
  }
}

// Typing-heavy scripts grow longer texts with many pieces and long undo runs.
TEST(TextModelDifferential, LongScriptsMatchThePlainString) {
  for (std::uint32_t seed = 1000; seed < 1010; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Mostly typing (0, 1) and pastes (2), with clicks (5), moves (7), deletions (3, 4), undo
    // and redo (9, 11), cuts (12), appends (13) and replacements (15).
    static constexpr char ops[] = {0, 1, 2, 0, 1, 0, 1, 5, 9, 7, 3, 4, 3, 11, 12, 13, 15};
    TRunner runner;
    ASSERT_EQ(runner.Run(RandomScript(seed, 1500, std::string_view(ops, sizeof ops))), "");
  }
}

}  // namespace
