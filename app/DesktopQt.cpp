#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

#include "Desktop.h"

// Qt ends the process with SIGABRT when its platform plug-in finds no display; this says so
// first. A chosen platform (QT_QPA_PLATFORM=offscreen, say) is left to Qt.
bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  std::fputs(
      "quillmark: there is no display to open the window on: neither DISPLAY nor "
      "WAYLAND_DISPLAY is set.\n",
      stderr);
  return false;
}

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
