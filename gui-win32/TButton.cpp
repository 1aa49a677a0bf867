/*
 * Wraps the system's BUTTON window class: the caption lives in the window, and the form's
 * WM_COMMAND handling calls Click.
 */
#include "TButton.h"

#include "Win32.h"

TButton::TButton(TForm* AParent) : TControl(AParent, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0) {}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

std::u16string TButton::Caption() const {
  return WindowText(Handle());
}

void TButton::SetCaption(std::u16string_view AValue) {
  SetWindowTextW(Handle(), WideString(AValue).c_str());
}
