/*
 * Ties an object to a child window: its address goes into the window's user data, where a window
 * procedure can find it, and bounds kept at 96 dots per inch are scaled by the parent form each
 * time the window is placed.
 */
#include "TControl.h"

#include "TApplication.h"
#include "TForm.h"
#include "Win32.h"

TControl::TControl(TForm* AParent, HWND AHandle) : FParent(AParent), FHandle(AHandle) {
  SetWindowLongPtrW(FHandle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TControl::TControl(TForm* AParent, const wchar_t* AClassName, std::uint32_t AStyle,
                   std::uint32_t AExStyle)
    : FParent(AParent) {
  // The window learns its owner from the creation parameter, before its first message.
  FHandle = CreateWindowExW(AExStyle, AClassName, L"", WS_CHILD | WS_VISIBLE | AStyle, 0, 0, 0, 0,
                            AParent->Handle(), nullptr, GetModuleHandleW(nullptr), this);
  if (FHandle == nullptr) throw Exception(u"Cannot create a control window");
  SetWindowLongPtrW(FHandle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TControl::~TControl() {
  // The window may already be gone, destroyed along with the form's window.
  if (FHandle != nullptr && IsWindow(FHandle)) {
    // Cleared first, so that the messages DestroyWindow sends do not reach an object that is being
    // destroyed.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
  }
}

void TControl::SetBounds(const TBounds& ABounds) {
  FBounds = ABounds;
  Place();
}

void TControl::Place() {
  SetWindowPos(FHandle, nullptr, FParent->Scale(FBounds.Left), FParent->Scale(FBounds.Top),
               FParent->Scale(FBounds.Width), FParent->Scale(FBounds.Height),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void TControl::SetFocus() {
  ::SetFocus(FHandle);
}

bool TControl::Focused() const {
  return GetFocus() == FHandle;
}

std::u16string WindowText(HWND AHandle) {
  // The buffer has one unit more than the length, for the terminating null; got does not count it.
  const int length = GetWindowTextLengthW(AHandle);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(AHandle, text.data(), length + 1);
  return FromWide(text.data(), static_cast<std::size_t>(got > 0 ? got : 0));
}

void HandleWindowException(TObject* ASender) noexcept {
  if (Application != nullptr) Application->HandleException(ASender);
}
