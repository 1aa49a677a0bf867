#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "TApplication.h"
#include "TForm.h"
#include "TMemo.h"

// A key as the box receives it, with the modifiers held down for it.
struct TKey {
  UINT Key = 0;
  bool Control = false;
  bool Shift = false;
};

// Holds AKey's modifiers in the thread's keyboard state (which GetKeyState reads) and sends
// the key down to AWindow, then a WM_CHAR for the keys that type one; the state is cleared after.
inline void Press(HWND AWindow, const TKey& AKey) {
  BYTE state[256] = {};
  state[VK_CONTROL] = AKey.Control ? 0x80 : 0;
  state[VK_SHIFT] = AKey.Shift ? 0x80 : 0;
  SetKeyboardState(state);
  SendMessageW(AWindow, WM_KEYDOWN, AKey.Key, 1);
  if (AKey.Key == VK_BACK || AKey.Key == VK_RETURN)
    SendMessageW(AWindow, WM_CHAR, AKey.Key == VK_BACK ? 8 : 13, 1);
  const BYTE none[256] = {};
  SetKeyboardState(const_cast<BYTE*>(none));
}

// Types AText into AWindow unit by unit, as WM_CHAR messages.
inline void Type(HWND AWindow, std::u16string_view AText) {
  for (const char16_t unit : AText)
    SendMessageW(AWindow, WM_CHAR, unit, 1);
}

// A shown form with one memo in the bounds and font of the program's window, and the focus in
// the memo. Errors that handlers raise are kept in Errors instead of being shown.
class TMemoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FApplication.Initialize();
    FApplication.OnException = [this](TObject*, const Exception& E) { Errors += E.Message(); };
    FForm.SetClientSize(620, 431);
    FForm.SetFont(u"Tahoma", 8);
    Memo = FForm.AddControl<TMemo>(u"Memo1", TBounds{8, 16, 604, 361});
    FForm.Show();
    Memo->SetFocus();
    Pump();
  }

  // Handles every message waiting, paints included.
  void Pump() {
    FApplication.ProcessMessages();
    UpdateWindow(Memo->Handle());
  }

  HWND Box() const { return Memo->Handle(); }

  TApplication FApplication;
  TForm FForm;
  TMemo* Memo = nullptr;
  std::u16string Errors;
};
