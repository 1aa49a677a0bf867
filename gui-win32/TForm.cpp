/*
 * Makes a top-level window on demand and routes its messages to the form object. CreateHandle
 * registers the window class and creates the window, whose procedure stores the handle in the form
 * at WM_NCCREATE and clears it at WM_NCDESTROY, so a null FHandle means that there is no window.
 * Sizes are kept at 96 dots per inch and go through Scale; a change of FDpi makes the font anew
 * and places the controls again. FControls owns the controls and its order is the tab order.
 */
#include "TForm.h"

#include <algorithm>
#include <set>

#include "Exception.h"
#include "TApplication.h"
#include "TButton.h"
#include "Win32.h"

namespace {

constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// Lets the dialog keyboard navigation that TApplication::Dispatch asks for step into the form's
// child windows.
constexpr DWORD FormExStyle = WS_EX_CONTROLPARENT;

}  // namespace

// The window procedure of every form, as a friend of TForm.
struct TFormWindow {
  static LRESULT CALLBACK Procedure(HWND AWindow, UINT AMessage, WPARAM AWParam, LPARAM ALParam) {
    // This message carries the creation parameter, the form. Messages that come before it find no
    // user data and get the default handling.
    if (AMessage == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(ALParam);
      auto* form = static_cast<TForm*>(create->lpCreateParams);
      form->FHandle = AWindow;
      SetWindowLongPtrW(AWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(AWindow, GWLP_USERDATA));
    if (form != nullptr) {
      try {
        std::intptr_t result = 0;
        // False means that the form leaves the message to DefWindowProcW below.
        if (form->HandleMessage(AMessage, AWParam, ALParam, result)) return result;
      } catch (...) {
        HandleWindowException(form);
        return 0;
      }
    }
    return DefWindowProcW(AWindow, AMessage, AWParam, ALParam);
  }
};

namespace {

void RegisterFormClass(const std::wstring& AName) {
  // Names already registered by this process, so that a second form of the same class skips the
  // registration.
  static std::set<std::wstring> registered;
  if (registered.count(AName) != 0) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &TFormWindow::Procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour used as a class brush is given as its index plus one.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = AName.c_str();
  // The program's icon, from its resources; the system's when it has none.
  windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(1));
  if (windowClass.hIcon == nullptr) windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(windowClass.hInstance, MAKEINTRESOURCEW(1),
                                                      IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), 0));
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw Exception(u"Cannot register the window class of a form");
  registered.insert(AName);
}

}  // namespace

TForm::TForm() = default;

TForm::~TForm() {
  // The controls go while the form's window still exists, so each destroys its own child window.
  FControls.clear();
  if (FHandle != nullptr) {
    // With the user data cleared, WM_DESTROY and WM_NCDESTROY no longer reach HandleMessage, so
    // destroying a form object does not post a quit message.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
  }
  // Deleted last, when no window uses the font any more.
  if (FFont != nullptr) DeleteObject(FFont);
}

HWND TForm::Handle() {
  if (FHandle == nullptr) CreateHandle(u"TForm");
  return FHandle;
}

void TForm::CreateHandle(std::u16string_view AClassName) {
  if (FHandle != nullptr) return;
  const std::wstring className = WideString(AClassName);
  RegisterFormClass(className);
  CreateWindowExW(FormExStyle, className.c_str(), L"", FormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  // The window procedure has set FHandle during the call, so it is tested in place of the call's
  // result.
  if (FHandle == nullptr) throw Exception(u"Cannot create the window of a form");
  FDpi = static_cast<std::int32_t>(GetDpiForWindow(FHandle));
  if (FDpi <= 0) FDpi = 96;
  MakeFont();
}

void TForm::Show() {
  ShowWindow(Handle(), SW_SHOW);
  SetForegroundWindow(FHandle);
  // The focus is left alone when it is already inside this form; otherwise the first control in
  // tab order with WS_TABSTOP gets it.
  if (GetFocus() == nullptr || GetAncestor(GetFocus(), GA_ROOT) != FHandle) {
    for (const auto& control : FControls) {
      if (GetWindowLongW(control->Handle(), GWL_STYLE) & WS_TABSTOP) {
        control->SetFocus();
        break;
      }
    }
  }
}

void TForm::Close() {
  // Posted rather than sent, so an event handler that closes its own form finishes before the
  // window is destroyed.
  if (FHandle != nullptr) PostMessageW(FHandle, WM_CLOSE, 0, 0);
}

bool TForm::Visible() const {
  return FHandle != nullptr && IsWindowVisible(FHandle);
}

std::u16string TForm::Caption() const {
  return FHandle != nullptr ? WindowText(FHandle) : std::u16string();
}

void TForm::SetCaption(std::u16string_view AValue) {
  SetWindowTextW(Handle(), WideString(AValue).c_str());
}

std::int32_t TForm::Scale(std::int32_t AValue) const noexcept {
  // MulDiv rounds to the nearest: 100 at 144 dots per inch gives 150, and 5 at 120 gives 6.
  return MulDiv(AValue, FDpi, 96);
}

void TForm::SetClientSize(std::int32_t AWidth, std::int32_t AHeight) {
  FClientWidth = AWidth;
  FClientHeight = AHeight;
  RECT rect{0, 0, Scale(AWidth), Scale(AHeight)};
  // Grows the client rectangle by border and title bar at this resolution; left and top turn
  // negative, hence the differences below.
  AdjustWindowRectExForDpi(&rect, FormStyle, FALSE, FormExStyle, static_cast<UINT>(FDpi));
  SetWindowPos(Handle(), nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetFont(std::u16string_view AName, std::int32_t APointSize) {
  FFontName = std::u16string(AName);
  FFontPoints = APointSize;
  MakeFont();
}

void TForm::MakeFont() {
  // Without a window only the name and size are remembered; CreateHandle calls this again once the
  // resolution is known.
  if (FHandle == nullptr) return;
  LOGFONTW font{};
  // The character height for the points at the window's dots per inch: -11 for 8 points at 96.
  font.lfHeight = -MulDiv(FFontPoints, FDpi, 72);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = DEFAULT_QUALITY;
  const std::wstring name = WideString(FFontName);
  // Copies at most LF_FACESIZE - 1 units; the structure starts zeroed, so a longer name still ends
  // in a null.
  wcsncpy(font.lfFaceName, name.c_str(), LF_FACESIZE - 1);
  HFONT made = CreateFontIndirectW(&font);
  // On failure the old font stays in use.
  if (made == nullptr) return;
  HFONT old = FFont;
  FFont = made;
  for (const auto& control : FControls) {
    SendMessageW(control->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(FFont), TRUE);
  }
  // Deleted after the controls have been given the new font, since they keep using the handle they
  // were last sent.
  if (old != nullptr) DeleteObject(old);
}

void TForm::AdoptControl(std::unique_ptr<TControl> AControl, std::u16string_view AName,
                         const TBounds& ABounds) {
  AControl->FName = std::u16string(AName);
  if (FFont != nullptr) {
    SendMessageW(AControl->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
  }
  FControls.push_back(std::move(AControl));
  FControls.back()->SetBounds(ABounds);
}

void TForm::SetTabOrder(std::initializer_list<TControl*> AOrder) {
  // The Tab key follows the windows' order among their siblings, so the windows are put in the
  // given order, each after the one before; the list of controls keeps the same order.
  HWND after = HWND_TOP;
  std::vector<std::unique_ptr<TControl>> ordered;
  for (TControl* control : AOrder) {
    const auto found =
        std::find_if(FControls.begin(), FControls.end(),
                     [control](const auto& AOwned) { return AOwned.get() == control; });
    // Skips a control that is not on this form, and one listed twice, which the first pass has
    // already moved out of FControls.
    if (found == FControls.end()) continue;
    SetWindowPos(control->Handle(), after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = control->Handle();
    ordered.push_back(std::move(*found));
    FControls.erase(found);
  }
  // Controls left out follow the listed ones, in their former relative order.
  for (auto& rest : FControls)
    ordered.push_back(std::move(rest));
  FControls = std::move(ordered);
}

TControl* TForm::FindControl(std::u16string_view AName) const noexcept {
  for (const auto& control : FControls)
    if (control->Name() == AName) return control.get();
  return nullptr;
}

void TForm::ApplyDpi(std::int32_t ADpi) {
  // Set first, because both MakeFont and Place scale by FDpi.
  FDpi = ADpi;
  MakeFont();
  for (const auto& control : FControls)
    control->Place();
}

bool TForm::HandleMessage(std::uint32_t AMessage, std::uintptr_t AWParam, std::intptr_t ALParam,
                          std::intptr_t& AResult) {
  switch (AMessage) {
    case WM_COMMAND:
      // ALParam is the control's window; it is 0 for menu and accelerator commands, which are left
      // to the default handling.
      if (HIWORD(AWParam) == BN_CLICKED && ALParam != 0) {
        const HWND from = reinterpret_cast<HWND>(ALParam);
        for (const auto& control : FControls) {
          if (control->Handle() != from) continue;
          if (auto* button = dynamic_cast<TButton*>(control.get())) {
            // This is the edge where the system calls us: an error goes to the application
            // object here, and the click's message returns normally.
            try {
              button->Click();
            } catch (...) {
              HandleWindowException(button);
            }
          }
          break;
        }
        AResult = 0;
        return true;
      }
      return false;
    case WM_ACTIVATE:
      // The focus leaves with the form and comes back to the control that had it.
      if (LOWORD(AWParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        // Remembered only if it is one of this form's children, so a focus elsewhere does not
        // replace the last good one.
        if (focus != nullptr && IsChild(FHandle, focus)) FLastFocus = focus;
      } else if (FLastFocus != nullptr && IsWindow(FLastFocus)) {
        ::SetFocus(FLastFocus);
        AResult = 0;
        return true;
      }
      return false;
    case WM_DPICHANGED: {
      // The horizontal and vertical resolution are the same here. Fonts and controls are adapted
      // before the window takes the rectangle the system suggests.
      ApplyDpi(HIWORD(AWParam));
      const auto* suggested = reinterpret_cast<const RECT*>(ALParam);
      SetWindowPos(FHandle, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      AResult = 0;
      return true;
    }
    case WM_CLOSE:
      // WM_DESTROY and WM_NCDESTROY are handled inside this call, so FHandle is null when it
      // returns; the form object itself lives on.
      DestroyWindow(FHandle);
      AResult = 0;
      return true;
    case WM_DESTROY:
      // Closing the main form ends the message loop; closing another form leaves the program
      // running.
      if (Application != nullptr && Application->MainForm() == this) PostQuitMessage(0);
      return false;
    case WM_NCDESTROY:
      // The window's last message: from here on the handle is invalid, and the destructor must not
      // destroy it again.
      FHandle = nullptr;
      FLastFocus = nullptr;
      return false;
    default:
      return false;
  }
}
