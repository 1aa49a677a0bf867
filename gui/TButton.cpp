#include "TButton.h"

#include <QKeyEvent>

#include "TApplication.h"

TButton::TButton(QWidget* AParent) : QPushButton(AParent) {
  // This is the edge where Qt calls us: nothing may unwind past it into Qt's event dispatch.
  connect(this, &QPushButton::clicked, this, [this] {
    try {
      Click();
    } catch (...) {
      Application->HandleException(this);
    }
  });
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

void TButton::keyPressEvent(QKeyEvent* AEvent) {
  // Qt lets Enter click only a default button; here the focused button takes it, as Space.
  const bool enter = AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter;
  if (enter && (AEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    click();
    return;
  }
  QPushButton::keyPressEvent(AEvent);
}
