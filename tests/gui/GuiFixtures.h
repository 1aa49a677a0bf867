#pragma once

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "QtText.h"
#include "TButton.h"
#include "TForm.h"
#include "TScratchFolder.h"
#include "TextCodec.h"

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
