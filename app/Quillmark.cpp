// Quillmark: a viewer for the tag structure of an HTML file. It reads no arguments; its one
// window reads "g2.txt" from the working directory at every click.

#include <QApplication>
#include <QIcon>

#include "TApplication.h"
#include "Unit1.h"

namespace {

// Ties the windows to the menu entry "quillmark.desktop" and gives them its icon: the icon
// theme's, where the desktop finds the installed one, else the copies built into the program.
void SetDesktopIdentity() {
  QIcon builtIn;
  for (const char* size : {"48x48", "256x256"})
    builtIn.addFile(
        QStringLiteral(":/icons/hicolor/%1/apps/quillmark.png").arg(QLatin1String(size)));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quillmark"), builtIn));
  QGuiApplication::setDesktopFileName(QStringLiteral("quillmark"));
}

}  // namespace

int main() {
  // The application object lives for the whole of main, so that the window it owns is torn
  // down before Qt's own globals are.
  TApplication application;
  Application->Initialize();
  SetDesktopIdentity();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
