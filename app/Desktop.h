#pragma once

// What the program does at start-up on its desktop besides the framework's own start.

// Whether there is a display to open the window on; says why not on standard error and answers
// false when there is none.
bool HasDisplay();

// Gives the program's windows their icon and ties them to the desktop's entry for the program,
// where the desktop needs that at run time; call it after Application->Initialize().
void SetDesktopIdentity();
