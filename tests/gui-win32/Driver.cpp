// Drives the real quillmark.exe from another process, the way a user and a screen reader meet
// it, and reports what it finds. Run as
//   quillmark-driver.exe QUILLMARK_EXE FOLDER OUTPUT_FOLDER
// with a g2.txt in FOLDER. It starts the program in FOLDER, waits for its window, checks the
// window's geometry, clicks both buttons (BM_CLICK) and writes what the text box then holds to
// OUTPUT_FOLDER\gethtmltext.txt and formathtml.txt (UTF-16LE); takes g2.txt away and checks the
// error box (text, owner, disabled window, dismissal); asks on standard output for a click on
// FormatHTML from outside ("click X Y", screen pixels) and writes what arrives to
// xdotool-formathtml.txt; closes the window and checks the exit code. Timings go to standard
// output as "NAME_ms VALUE". Exits with 1 on the first check that fails, saying which.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using TClock = std::chrono::steady_clock;

// The program under test, which a failed check ends, so that nothing of it is left behind.
HANDLE GProgram = nullptr;

[[noreturn]] void Fail(const std::string& AWhat) {
  std::printf("FAILED: %s\n", AWhat.c_str());
  std::fflush(stdout);
  if (GProgram != nullptr) TerminateProcess(GProgram, 1);
  std::exit(1);
}

void Check(bool ACondition, const std::string& AWhat) {
  if (!ACondition) Fail(AWhat);
}

double MillisecondsSince(TClock::time_point AStart) {
  return std::chrono::duration<double, std::milli>(TClock::now() - AStart).count();
}

// Polls APredicate until it holds, for at most ASeconds; answers whether it came to hold.
template <class TPredicate>
bool PollFor(TPredicate APredicate, double ASeconds = 20) {
  const auto start = TClock::now();
  while (!APredicate()) {
    if (MillisecondsSince(start) > ASeconds * 1000) return false;
    Sleep(1);
  }
  return true;
}

std::string WideToUtf8(const std::wstring& AText) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

std::wstring TextOf(HWND AWindow) {
  const LRESULT length = SendMessageW(AWindow, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got = SendMessageW(AWindow, WM_GETTEXT, static_cast<WPARAM>(length) + 1,
                                   reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(got));
  return text;
}

void WriteUtf16(const std::wstring& APath, const std::wstring& AText) {
  std::ofstream file(std::filesystem::path(APath), std::ios::binary);
  file.write(reinterpret_cast<const char*>(AText.data()),
             static_cast<std::streamsize>(AText.size() * sizeof(wchar_t)));
  Check(file.good(), "writing " + WideToUtf8(APath));
}

// The system's text for ACode without its trailing blanks, line breaks and full stops.
std::wstring SystemText(DWORD ACode) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, ACode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L'.'))
    text.pop_back();
  return text;
}

struct TFound {
  DWORD Process = 0;
  HWND Window = nullptr;
};

BOOL CALLBACK FindOwnedBox(HWND AWindow, LPARAM AData) {
  auto* found = reinterpret_cast<TFound*>(AData);
  wchar_t className[16] = {};
  GetClassNameW(AWindow, className, 16);
  DWORD process = 0;
  GetWindowThreadProcessId(AWindow, &process);
  if (process == found->Process && std::wstring(className) == L"#32770" &&
      IsWindowVisible(AWindow)) {
    found->Window = AWindow;
    return FALSE;
  }
  return TRUE;
}

void ExpectPlace(HWND AForm, HWND AControl, RECT AExpected, const char* AName) {
  RECT rect{};
  GetWindowRect(AControl, &rect);
  MapWindowPoints(nullptr, AForm, reinterpret_cast<POINT*>(&rect), 2);
  Check(rect.left == AExpected.left && rect.top == AExpected.top && rect.right == AExpected.right &&
            rect.bottom == AExpected.bottom,
        std::string(AName) + " is not where the form description puts it");
}

}  // namespace

int wmain(int AArgc, wchar_t** AArgv) {
  if (AArgc != 4) {
    std::fputs("usage: quillmark-driver QUILLMARK_EXE FOLDER OUTPUT_FOLDER\n", stderr);
    return 2;
  }
  const std::wstring exe = AArgv[1];
  const std::wstring folder = AArgv[2];
  const std::wstring output = AArgv[3];

  // ---- Start to a window on screen ----
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring commandLine = L"\"" + exe + L"\"";
  const auto started = TClock::now();
  Check(CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       folder.c_str(), &startup, &process) != 0,
        "starting the program");
  GProgram = process.hProcess;
  TFound form{process.dwProcessId, nullptr};
  Check(PollFor([&] {
          HWND window = FindWindowW(L"TForm1", nullptr);
          DWORD owner = 0;
          if (window != nullptr) GetWindowThreadProcessId(window, &owner);
          if (window == nullptr || owner != form.Process || !IsWindowVisible(window)) return false;
          form.Window = window;
          return true;
        }),
        "the window did not appear");
  std::printf("start_ms %.1f\n", MillisecondsSince(started));

  // ---- Geometry ----
  HWND main = form.Window;
  RECT client{};
  GetClientRect(main, &client);
  Check(client.right == 620 && client.bottom == 431, "the client area is not 620 x 431");
  HWND memo = FindWindowExW(main, nullptr, L"QuillmarkTextView", nullptr);
  HWND button1 = FindWindowExW(main, nullptr, L"Button", L"GetHTMLText");
  HWND button2 = FindWindowExW(main, nullptr, L"Button", L"FormatHTML");
  Check(memo != nullptr && button1 != nullptr && button2 != nullptr, "a control is missing");
  ExpectPlace(main, memo, {8, 16, 612, 377}, "Memo1");
  ExpectPlace(main, button1, {8, 392, 83, 417}, "Button1");
  ExpectPlace(main, button2, {120, 392, 195, 417}, "Button2");
  Check(TextOf(memo) == L"Memo1", "the text box does not start with \"Memo1\"");
  std::puts("geometry ok");

  // ---- Both buttons, as a program clicks them ----
  auto clicked = TClock::now();
  SendMessageW(button1, BM_CLICK, 0, 0);
  std::printf("gethtmltext_ms %.1f\n", MillisecondsSince(clicked));
  WriteUtf16(output + L"\\gethtmltext.txt", TextOf(memo));
  clicked = TClock::now();
  SendMessageW(button2, BM_CLICK, 0, 0);
  // The text is whole once the box answers: the click runs inside the handling of one message.
  const std::wstring formatted = TextOf(memo);
  std::printf("formathtml_ms %.1f\n", MillisecondsSince(clicked));
  std::printf("formathtml_units %zu\n", formatted.size());
  WriteUtf16(output + L"\\formathtml.txt", formatted);

  // ---- The error box, with g2.txt taken away ----
  const std::wstring file = folder + L"\\g2.txt";
  const std::wstring away = folder + L"\\g2.txt.away";
  Check(MoveFileW(file.c_str(), away.c_str()) != 0, "moving g2.txt away");
  PostMessageW(button1, BM_CLICK, 0, 0);
  TFound box{process.dwProcessId, nullptr};
  Check(PollFor([&] {
          EnumWindows(&FindOwnedBox, reinterpret_cast<LPARAM>(&box));
          return box.Window != nullptr;
        }),
        "no error box appeared");
  wchar_t fullPath[MAX_PATH] = {};
  GetFullPathNameW(file.c_str(), MAX_PATH, fullPath, nullptr);
  const std::wstring expected = L"Cannot open file \"" + std::wstring(fullPath) + L"\". " +
                                SystemText(ERROR_FILE_NOT_FOUND) + L".";
  wchar_t text[1024] = {};
  GetDlgItemTextW(box.Window, 0xFFFF, text, 1024);
  Check(text == expected,
        "the error box says \"" + WideToUtf8(text) + "\", not \"" + WideToUtf8(expected) + "\"");
  wchar_t title[256] = {};
  GetWindowTextW(box.Window, title, 256);
  // The application's title: the executable's name without its extension, lower case after the
  // first character.
  Check(std::wstring(title) == L"quillmark", "the error box's title is " + WideToUtf8(title));
  Check(GetWindow(box.Window, GW_OWNER) == main, "the error box is not owned by the window");
  Check(!IsWindowEnabled(main), "the window is not disabled while the box is open");
  PostMessageW(box.Window, WM_COMMAND, IDOK, 0);
  Check(PollFor([&] { return !IsWindow(box.Window) && IsWindowEnabled(main); }),
        "the box did not go, or the window stayed disabled");
  Check(TextOf(memo).empty(), "the text box is not empty after the failed click");
  Check(MoveFileW(away.c_str(), file.c_str()) != 0, "putting g2.txt back");
  std::puts("error box ok");

  // ---- A click from the X server (xdotool), asked for on standard output ----
  RECT button{};
  GetWindowRect(button2, &button);
  std::printf("click %ld %ld\n", (button.left + button.right) / 2,
              (button.top + button.bottom) / 2);
  std::fflush(stdout);
  Check(PollFor([&] { return SendMessageW(memo, WM_GETTEXTLENGTH, 0, 0) > 0; }, 60),
        "the click from outside did not arrive");
  WriteUtf16(output + L"\\xdotool-formathtml.txt", TextOf(memo));

  // ---- Closing ----
  const auto closing = TClock::now();
  PostMessageW(main, WM_CLOSE, 0, 0);
  Check(WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0, "the program did not end");
  std::printf("close_ms %.1f\n", MillisecondsSince(closing));
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  Check(code == 0, "the exit code is " + std::to_string(code));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::puts("exit ok");
  return 0;
}
