// Keeps Wine's desktop open between the test programs of a run. Run as
//   desktop-holder.exe READY_FILE
// it makes a hidden top-level window, which makes its thread a user of the desktop, writes
// READY_FILE once the window exists and then waits for messages until its server is stopped.
//
// Without it, the desktop has no user left each time a test program ends, and Wine's server
// closes it a second later: the desktop's owner (explorer.exe) is told to quit and a program
// that starts meanwhile may find no desktop to make its windows on. Every test program would
// also wait for a new desktop to be set up.
#include <windows.h>

#include <cstdio>

namespace {

LRESULT CALLBACK HolderProc(HWND AWindow, UINT AMessage, WPARAM AWParam, LPARAM ALParam) {
  // Closing is left to the server's end: a WM_CLOSE does not take the desktop's user away.
  if (AMessage == WM_CLOSE) return 0;
  return DefWindowProcW(AWindow, AMessage, AWParam, ALParam);
}

}  // namespace

int wmain(int AArgc, wchar_t** AArgv) {
  if (AArgc != 2) {
    std::fprintf(stderr, "usage: desktop-holder.exe READY_FILE\n");
    return 2;
  }
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = HolderProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"QuillmarkDesktopHolder";
  if (RegisterClassW(&windowClass) == 0) {
    std::fprintf(stderr, "desktop-holder: cannot register its window class (%lu)\n",
                 GetLastError());
    return 1;
  }
  const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"", WS_POPUP, 0,
                                      0, 1, 1, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "desktop-holder: cannot create its window (%lu)\n", GetLastError());
    return 1;
  }
  const HANDLE ready = CreateFileW(AArgv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "desktop-holder: cannot write its ready file (%lu)\n", GetLastError());
    return 1;
  }
  CloseHandle(ready);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0)
    DispatchMessageW(&message);
  return 0;
}
