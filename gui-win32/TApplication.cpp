#include "TApplication.h"

#include "ProgramTitle.h"
#include "TButton.h"
#include "TForm.h"
#include "TextCodec.h"
#include "Win32.h"

TApplication* Application = nullptr;

namespace {

// The running executable's path.
std::u16string ExecutableFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return {};
    if (got < path.size()) return FromWide(path.data(), got);
    path.resize(path.size() * 2);
  }
}

// The form that owns the window AWindow, or whose window it is; null for other windows.
TForm* FormOf(const std::vector<std::unique_ptr<TForm>>& AForms, HWND AWindow) {
  if (AWindow == nullptr) return nullptr;
  const HWND root = GetAncestor(AWindow, GA_ROOT);
  for (const auto& form : AForms)
    if (form->Handle() != nullptr && form->Handle() == root) return form.get();
  return nullptr;
}

// TitleFromFileName's lower case: the system's, by the invariant locale.
std::u16string LowerCase(std::u16string_view AText) {
  std::u16string result(AText);
  auto* units = reinterpret_cast<wchar_t*>(result.data());
  const int count = static_cast<int>(result.size());
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, units, count, units, count, nullptr,
                nullptr, 0);
  return result;
}

}  // namespace

TApplication::TApplication() {
  Application = this;
}

TApplication::~TApplication() {
  // Forms go newest first; their windows go with them.
  while (!FForms.empty())
    FForms.pop_back();
  if (FComInitialized) CoUninitialize();
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  if (FInitialized) return;
  FInitialized = true;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // Assistive technology reaches the text box through COM, which the window's thread joins.
  FComInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

void TApplication::AdoptForm(std::unique_ptr<TForm> AForm) {
  if (FMainForm == nullptr) FMainForm = AForm.get();
  FForms.push_back(std::move(AForm));
}

void TApplication::Run() {
  if (FMainForm == nullptr) return;
  FMainForm->Show();
  MSG message;
  while (!FTerminated) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    Dispatch(&message);
  }
  FTerminated = true;
}

bool TApplication::ProcessMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      FTerminated = true;
      return false;
    }
    Dispatch(&message);
  }
  return !FTerminated;
}

void TApplication::Terminate() noexcept {
  PostQuitMessage(0);
}

void TApplication::Dispatch(void* AMessage) {
  MSG& message = *static_cast<MSG*>(AMessage);
  TForm* form = FormOf(FForms, message.hwnd);
  if (form != nullptr) {
    // The system's keyboard navigation clicks a focused button by Space only; Enter clicks it
    // too, as on a dialog whose focused button is the default one.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
      for (const auto& control : form->Controls()) {
        if (control->Handle() == message.hwnd && dynamic_cast<TButton*>(control.get()) != nullptr) {
          SendMessageW(message.hwnd, BM_CLICK, 0, 0);
          return;
        }
      }
    }
    if (IsDialogMessageW(form->Handle(), &message)) return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void TApplication::HandleException(TObject* Sender) noexcept {
  const auto report = [this, Sender](const Exception& AError) {
    try {
      if (OnException) {
        OnException(Sender, AError);
      } else {
        ShowException(AError);
      }
    } catch (...) {
      // An error display that fails has nowhere left to report to; the program goes on.
    }
  };
  ReportCurrentException(report);
}

void TApplication::ShowException(const Exception& E) {
  HWND owner = nullptr;
  if (TForm* active = FormOf(FForms, GetActiveWindow())) owner = active->Handle();
  if (owner == nullptr && FMainForm != nullptr) owner = FMainForm->Handle();
  const std::wstring text = WideString(DisplayMessage(E.Message()));
  const std::wstring title = WideString(Title());
  // The box disables its owner while it is open, and every other window of the thread when
  // there is no owner.
  MessageBoxW(owner, text.c_str(), title.c_str(),
              MB_OK | MB_ICONERROR | (owner == nullptr ? MB_TASKMODAL : 0));
}

std::u16string TApplication::Title() const {
  return FTitleSet ? FTitle : TitleFromFileName(ExecutableFileName());
}

void TApplication::SetTitle(std::u16string AValue) {
  FTitle = std::move(AValue);
  FTitleSet = true;
}

std::u16string TitleFromFileName(std::u16string_view AFileName) {
  return TitleFromFileName(AFileName, LowerCase);
}
