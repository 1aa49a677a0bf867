#include "TButton.h"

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
