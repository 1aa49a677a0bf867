// The GUI tests share one application object, as the program does; each test makes its own
// windows. Listing the tests needs no window system, so Qt is started only to run them.

#include <gtest/gtest.h>

#include <cstdlib>

#include "TApplication.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // ctest sets the platform; a run by hand gets the same headless one unless it asks otherwise.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication application;
  Application->Initialize();
  return RUN_ALL_TESTS();
}
