#include "Desktop.h"

// A Windows session always has its desktop.
bool HasDisplay() {
  return true;
}

// The icon is the executable's own resource, which the form's window class takes, and the
// Start menu's shortcut names the executable itself: nothing is left to do at run time.
void SetDesktopIdentity() {}
