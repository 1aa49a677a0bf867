// The Windows viewer's timings under Wine (bench/win32/run.sh runs it), each the median of
// Runs runs, printed as "NAME_ms VALUE":
//   quillmark-bench.exe set FOLDER    FormatHTML's text of FOLDER\g2.txt set into a shown memo
//                                     and painted first (set_ms, paint_ms, units)
//   quillmark-bench.exe click FOLDER [RUNS]
//                                     a FormatHTML click of the real window in FOLDER, to the
//                                     whole text in the box and painted (click_ms), the median
//                                     of RUNS clicks (Runs when not given)
//   quillmark-bench.exe key FOLDER    keys from the X server: prints "ready" and then, for each
//                                     Down key, "painted QPC" when the repaint after it ended
//                                     (the script holds the time the key was sent), and
//                                     key_ms for the time from WM_KEYDOWN to the end of the paint
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "TApplication.h"
#include "TStringList.h"
#include "Unit1.h"
#include "uHtmlItem.h"

namespace {

constexpr int Runs = 5;
using TClock = std::chrono::steady_clock;

double Since(TClock::time_point AStart) {
  return std::chrono::duration<double, std::milli>(TClock::now() - AStart).count();
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

void Paint(HWND AWindow) {
  InvalidateRect(AWindow, nullptr, FALSE);
  UpdateWindow(AWindow);
}

}  // namespace

int wmain(int AArgc, wchar_t** AArgv) {
  if (AArgc != 3 && AArgc != 4) return 2;
  const int runs = AArgc == 4 ? std::max(1, _wtoi(AArgv[3])) : Runs;
  const std::wstring mode = AArgv[1];
  SetCurrentDirectoryW(AArgv[2]);
  TApplication application;
  application.Initialize();
  application.CreateForm(Form1);
  Form1->Show();
  application.ProcessMessages();
  TMemo& memo = *Form1->Memo1;

  if (mode == L"set") {
    TStringList list;
    list.LoadFromFile(u"g2.txt");
    const auto root = THtmlItem::ParseHtml(list.TakeText());
    const std::u16string text = root->GetFormatedHtmlText() + u"\r\n";
    std::vector<double> set, painted;
    for (int run = 0; run < Runs; ++run) {
      memo.Clear();
      std::u16string copy = text;
      const auto start = TClock::now();
      memo.SetText(std::move(copy));
      set.push_back(Since(start));
      Paint(memo.Handle());
      painted.push_back(Since(start));
    }
    std::printf("units %zu\nset_ms %.1f\nset_and_paint_ms %.1f\n", text.size(), Median(set),
                Median(painted));
  } else if (mode == L"click") {
    std::vector<double> clicks;
    for (int run = 0; run < runs; ++run) {
      const auto start = TClock::now();
      SendMessageW(Form1->Button2->Handle(), BM_CLICK, 0, 0);
      UpdateWindow(memo.Handle());
      clicks.push_back(Since(start));
    }
    std::printf("units %zu\nclick_ms %.1f\n", memo.Model().Length(), Median(clicks));
  } else if (mode == L"key") {
    SendMessageW(Form1->Button2->Handle(), BM_CLICK, 0, 0);
    memo.SetFocus();
    Paint(memo.Handle());
    application.ProcessMessages();
    std::printf("ready %zu\n", memo.Model().Length());
    std::fflush(stdout);
    std::vector<double> keys;
    MSG message;
    while (keys.size() < 20 && GetMessageW(&message, nullptr, 0, 0) > 0) {
      const bool key = message.message == WM_KEYDOWN && message.hwnd == memo.Handle();
      const auto start = TClock::now();
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (!key) continue;
      UpdateWindow(memo.Handle());
      LARGE_INTEGER counter;
      QueryPerformanceCounter(&counter);
      keys.push_back(Since(start));
      std::printf("painted %lld\n", static_cast<long long>(counter.QuadPart));
      std::fflush(stdout);
    }
    std::printf("key_ms %.2f\n", Median(keys));
  }
  return 0;
}
