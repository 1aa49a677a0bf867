#pragma once

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "QtText.h"
#include "TButton.h"
#include "TForm.h"
#include "TextCodec.h"

// A fresh folder under the system's temporary one, made the working directory for the life of
// the object; the previous working directory comes back and the folder goes when it ends.
class TScratchDir {
 public:
  explicit TScratchDir(const std::string& APrefix = "quillmark-gui-") {
    std::string pattern = (std::filesystem::temp_directory_path() / (APrefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    FPath = pattern;
    FPrevious = std::filesystem::current_path();
    std::filesystem::current_path(FPath);
  }
  ~TScratchDir() {
    std::filesystem::current_path(FPrevious);
    std::error_code ignored;
    std::filesystem::permissions(FPath / "g2.txt", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(FPath, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::filesystem::path& Path() const noexcept { return FPath; }

  // Writes ABytes, as they are, to AName in this folder, replacing what was there.
  void Write(const std::string& AName, std::string_view ABytes) const {
    std::ofstream file(FPath / AName, std::ios::binary | std::ios::trunc);
    file.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
    if (!file) ADD_FAILURE() << "cannot write " << (FPath / AName);
  }

 private:
  std::filesystem::path FPath;
  std::filesystem::path FPrevious;
};

// Shows AForm and waits until the window system has put it on screen.
inline void ShowAndWait(QWidget& AForm) {
  AForm.show();
  if (!QTest::qWaitForWindowExposed(&AForm)) ADD_FAILURE() << "the window was never exposed";
}

// Clicks AButton with the left mouse button through its window's window-system handle, the way
// a real click arrives: a window that a modal box blocks never sees it.
inline void ClickThroughWindow(QWidget& AButton) {
  QWidget& window = *AButton.window();
  const QPoint at = AButton.mapTo(&window, AButton.rect().center());
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::KeyboardModifiers(), at);
}

// What an error box looked like while it was open.
struct TSeenBox {
  bool Found = false;
  QString Title;
  QString Text;
  QString LabelText;
  Qt::TextFormat LabelFormat = Qt::AutoText;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  Qt::WindowModality Modality = Qt::NonModal;
  QMessageBox::StandardButtons Buttons;
  qsizetype ButtonCount = 0;
};

// Runs AAction, which should open a message box, records the box while it is open, runs
// AWhileOpen (if any) with the box still open, and then presses its OK button. Found stays
// false when no box came up.
inline TSeenBox RunExpectingBox(const std::function<void()>& AAction,
                                const std::function<void()>& AWhileOpen = {}) {
  TSeenBox seen;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    poll.stop();
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      ADD_FAILURE() << "a modal window that is no message box came up";
      modal->close();
      return;
    }
    seen.Found = true;
    seen.Title = box->windowTitle();
    seen.Text = box->text();
    if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      seen.LabelText = label->text();
      seen.LabelFormat = label->textFormat();
    }
    seen.Icon = box->icon();
    seen.Modality = box->windowModality();
    seen.Buttons = box->standardButtons();
    seen.ButtonCount = box->buttons().size();
    if (AWhileOpen) AWhileOpen();
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      box->close();
    }
  });
  poll.start();
  AAction();
  poll.stop();
  return seen;
}

// Lets gtest print UTF-16 strings readably in failures.
inline std::string Printable(std::u16string_view AText) {
  return Utf16ToUtf8(AText);
}
