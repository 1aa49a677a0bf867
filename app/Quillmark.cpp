// Quillmark: a viewer for the tag structure of an HTML file. It reads no arguments; its one
// window reads "g2.txt" from the working directory at every click.

#include <cstdlib>

#include "Desktop.h"
#include "TApplication.h"
#include "Unit1.h"

int main() {
  if (!HasDisplay()) return EXIT_FAILURE;
  // The application object lives for the whole of main, so that the window it owns is torn
  // down before the framework's own globals are.
  TApplication application;
  Application->Initialize();
  SetDesktopIdentity();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
