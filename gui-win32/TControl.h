#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Classes.h"

struct HWND__;

class TForm;

// A rectangle given as its left and top edges and its size, in pixels at 96 dots per inch.
struct TBounds {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  friend bool operator==(const TBounds&, const TBounds&) = default;
};

// A child window of a form: a named control with bounds at 96 dots per inch, which the form
// scales to its window's dots per inch. The control owns its window and destroys it with
// itself; the form owns its controls.
class TControl : public TObject {
 public:
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  HWND__* Handle() const noexcept { return FHandle; }
  const std::u16string& Name() const noexcept { return FName; }
  TForm* Parent() const noexcept { return FParent; }

  // The bounds at 96 dots per inch, relative to the form's client area.
  TBounds Bounds() const noexcept { return FBounds; }
  void SetBounds(const TBounds& ABounds);
  // Gives this control the keyboard focus.
  void SetFocus();
  bool Focused() const;

 protected:
  // Takes over AHandle, a child window of AParent's window made by the derived class, and
  // places it at the form's scale.
  TControl(TForm* AParent, HWND__* AHandle);
  TControl(TForm* AParent, const wchar_t* AClassName, std::uint32_t AStyle, std::uint32_t AExStyle);

 private:
  friend class TForm;
  void Place();

  TForm* FParent;
  HWND__* FHandle = nullptr;
  TBounds FBounds;
  std::u16string FName;
};

// A window's text, as UTF-16.
std::u16string WindowText(HWND__* AHandle);
// Runs inside a catch block of a window procedure: hands the error on to the application
// object, so that nothing unwinds into the system's message dispatch.
void HandleWindowException(TObject* ASender) noexcept;
