#pragma once

#include <QPushButton>

#include "Classes.h"

// A push button. A click, by mouse or by keyboard, runs OnClick with the button as Sender; an
// error that OnClick raises goes to Application->HandleException and never reaches Qt.
// A form binds OnClick by name from the button's "OnClick" property (see TForm). A focused
// button is clicked by Space and by Enter alike, default button or not.
class TButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TButton(QWidget* AParent = nullptr);

  // Runs OnClick with this button as Sender, when one is set; errors pass to the caller.
  void Click();

  TNotifyEvent OnClick;

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
};
