#pragma once

#include <string>
#include <string_view>

#include "Classes.h"
#include "TControl.h"

// A push button, the system's own. A click, by mouse or by keyboard, runs OnClick with the
// button as Sender; an error that OnClick raises goes to Application->HandleException and never
// reaches the system. A form binds OnClick by name from its description. A focused button is
// clicked by Space and by Enter alike, default button or not.
class TButton : public TControl {
 public:
  explicit TButton(TForm* AParent);

  // Runs OnClick with this button as Sender, when one is set; errors pass to the caller.
  void Click();

  std::u16string Caption() const;
  void SetCaption(std::u16string_view AValue);

  TNotifyEvent OnClick;
};
