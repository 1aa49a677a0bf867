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
    const bool rare = seed % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Mostly typing (0, 1), pastes (2) and appends (13), with clicks (5), moves (7),
    // deletions (3, 4), undo and redo (9, 11) and now and then a cut (12) or a replacement (15).
    static constexpr char ops[] = {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 13, 13, 5, 7, 3, 4, 9, 11};
    TRunner runner;
    std::string mix(ops, sizeof ops);
    if (rare) mix += "\x0C\x0F";
    ASSERT_EQ(runner.Run(RandomScript(seed, 1500, mix)), "");
  }
}

}  // namespace
