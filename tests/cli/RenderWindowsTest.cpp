// End-to-end runs of quillmark-render.exe on Windows: the program is started with CreateProcessW
// and talks through pipes, as it does when a shell runs it. What it shows of the system (paths,
// reasons) is asked of the system at run time, so the expectations hold on Windows and under
// Wine alike.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "SystemText.h"
#include "THandleOutput.h"
#include "TScratchFolder.h"
#include "TextCodec.h"
#include "WorkedExamples.h"

namespace {

namespace fs = std::filesystem;

const std::string kExample1(WorkedExample("nested document").Source);
const std::string kOutline1 = ProgramOutline(WorkedExample("nested document"));

struct TResult {
  DWORD status;
  std::string out;
  std::string err;
};

class RenderExe : public ::testing::Test {
 protected:
  RenderExe() { Write(L"g2.txt", kExample1); }

  void Write(const std::wstring& AName, const std::string& ABytes) const {
    FFolder.Write(AName, ABytes);
  }

  // The program lies in the build tree at a fixed place relative to this test program.
  static std::wstring ProgramPath() {
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return (fs::path(self).parent_path() / QUILLMARK_RENDER_RELATIVE).lexically_normal().wstring();
  }

  // Runs the program in the test's folder with AArgs, AInput on its standard input and its
  // standard output on a pipe, or on AOut when given. With AReadOnly set, the output pipe is
  // closed after that many bytes, as a reader that has seen enough does.
  TResult Run(const std::vector<std::wstring>& AArgs, const std::string& AInput = "",
              HANDLE AOut = nullptr, std::size_t AReadOnly = std::string::npos) const {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead = nullptr, outWrite = AOut, errRead, errWrite;
    EXPECT_TRUE(CreatePipe(&inRead, &inWrite, &inherit, 0));
    EXPECT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
    if (AOut == nullptr) {
      EXPECT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
    }
    for (HANDLE own : {inWrite, errRead, outRead}) {
      if (own != nullptr) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    }
    std::wstring command = L"\"" + ProgramPath() + L"\"";
    for (const std::wstring& arg : AArgs)
      command += L" \"" + arg + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const std::wstring folder = FDir.wstring();
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.c_str(), &startup, &process);
    EXPECT_TRUE(started) << GetLastError();
    CloseHandle(inRead);
    CloseHandle(errWrite);
    if (AOut == nullptr) CloseHandle(outWrite);

    TResult result{};
    std::thread feeder([&] {
      DWORD written = 0;
      if (!AInput.empty()) {
        WriteFile(inWrite, AInput.data(), static_cast<DWORD>(AInput.size()), &written, nullptr);
      }
      CloseHandle(inWrite);
    });
    std::thread errReader([&] { result.err = ReadAll(errRead, std::string::npos); });
    if (outRead != nullptr) {
      result.out = ReadAll(outRead, AReadOnly);
      CloseHandle(outRead);
    }
    errReader.join();
    feeder.join();
    CloseHandle(errRead);
    if (started) {
      WaitForSingleObject(process.hProcess, INFINITE);
      GetExitCodeProcess(process.hProcess, &result.status);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
    return result;
  }

  // Reads from APipe until it ends or AMost bytes have come.
  static std::string ReadAll(HANDLE APipe, std::size_t AMost) {
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (bytes.size() < AMost && ReadFile(APipe, buffer, sizeof buffer, &got, nullptr) && got)
      bytes.append(buffer, got);
    if (bytes.size() > AMost) bytes.resize(AMost);
    return bytes;
  }

  // The error line for a file that cannot be opened, with its full path and the system's reason.
  std::string OpenError(const std::wstring& AName, DWORD AError) const {
    return "quillmark-render: " +
           Utf16ToUtf8(DisplayMessage(u"Cannot open file \"" + SystemText::PathText(FDir / AName) +
                                      u"\". " + SystemText::Reason(AError))) +
           "\n";
  }

  TScratchFolder FFolder{"quillmark-render-exe-"};
  const fs::path& FDir = FFolder.Path();
};

TEST_F(RenderExe, RunsOnFilesAndStandardInput) {
  fs::create_directory(FDir / "folder");
  Write(L"\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430.html", "<p>Cyrillic</p>");
  Write(L"\u6f22\u5b57.html", "<p>CJK</p>");
  Write(L"\U0001D11E.html", "<p>Clef</p>");
  struct TRow {
    const char* name;
    std::vector<std::wstring> args;
    std::string input;
    DWORD status;
    std::string out;
    std::string err;
  };
  const std::vector<TRow> rows = {
      {"DefaultFile", {}, "", 0, kOutline1, ""},
      {"Text", {L"--text", L"g2.txt"}, "", 0, "One\n", ""},
      // The standard streams are binary: no LF becomes CR LF, no CR LF becomes CR CR LF.
      {"CrLf", {L"--crlf", L"--text"}, "", 0, "One\r\n", ""},
      {"StandardInput", {L"-"}, kExample1, 0, kOutline1, ""},
      {"SubstituteByteOnInput", {L"--text", L"-"}, "<p>a\x1A\x62</p>", 0, "a\x1A\x62\n", ""},
      {"CrLfOnInput",
       {L"--crlf", L"--text", L"-"},
       "<p>a\r\nb\rc\nd</p>",
       0,
       "a\r\nb\r\nc\r\nd\r\n",
       ""},
      {"Utf16OnInput",
       {L"--text", L"-"},
       std::string("\xFF\xFE<\0p\0>\0\xE9\0\x2D\x4E\x0D\0\x0A\0x\0<\0/\0p\0>\0", 26),
       0,
       "\xC3\xA9\xE4\xB8\xAD\nx\n",
       ""},
      {"Cyrillic",
       {L"--text", L"\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430.html"},
       "",
       0,
       "Cyrillic\n",
       ""},
      {"Cjk", {L"--text", L"\u6f22\u5b57.html"}, "", 0, "CJK\n", ""},
      {"OutsideBmp", {L"--text", L"\U0001D11E.html"}, "", 0, "Clef\n", ""},
      {"Version", {L"--version"}, "", 0, "quillmark-render 1.0.0.0\n", ""},
      {"UsageError",
       {L"--outline", L"--tree"},
       "",
       2,
       "",
       "quillmark-render: --outline excludes --tree.\nTry 'quillmark-render --help'.\n"},
      {"Missing", {L"missing.txt"}, "", 1, "", OpenError(L"missing.txt", ERROR_FILE_NOT_FOUND)},
      {"MissingFolder",
       {L"nowhere\\g2.txt"},
       "",
       1,
       "",
       OpenError(L"nowhere\\g2.txt", ERROR_PATH_NOT_FOUND)},
      {"MissingNonAscii",
       {L"\u0444\u0430\u0439\u043b-\U0001D11E.txt"},
       "",
       1,
       "",
       OpenError(L"\u0444\u0430\u0439\u043b-\U0001D11E.txt", ERROR_FILE_NOT_FOUND)},
      {"Folder", {L"folder"}, "", 1, "", OpenError(L"folder", ERROR_ACCESS_DENIED)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TResult result = Run(row.args, row.input);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
  }
  // "/name" is a file as on other systems, not a Windows-style option. (Where it lies depends on
  // the system: Wine takes it for a Unix path.)
  const TResult slash = Run({L"/quillmark-missing.txt"});
  EXPECT_EQ(slash.status, 1u);
  EXPECT_EQ(slash.err.rfind("quillmark-render: Cannot open file \"", 0), 0u) << slash.err;
}

// A reader that goes away early ends the program quietly with status 1; any other failure to
// write is reported with the system's reason.
TEST_F(RenderExe, WriteErrors) {
  std::string big;
  for (int i = 0; i < 200000; ++i)
    big += "<p>" + std::to_string(i) + "</p>\n";
  Write(L"big.html", big);
  const TResult closed = Run({L"big.html"}, "", nullptr, 5);
  EXPECT_EQ(closed.status, 1u);
  EXPECT_EQ(closed.out, "\n<p>0");
  EXPECT_EQ(closed.err, "");

  // A handle that may only be read from refuses every write.
  Write(L"out.txt", "");
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readOnly = CreateFileW((FDir / L"out.txt").wstring().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  for (const wchar_t* option : {L"--outline", L"--version"}) {
    SCOPED_TRACE(Utf16ToUtf8(SystemText::FromWide(option)));
    const TResult refused = Run({option}, "", readOnly);
    EXPECT_EQ(refused.status, 1u);
    EXPECT_EQ(refused.err,
              "quillmark-render: " +
                  Utf16ToUtf8(DisplayMessage(u"Cannot write to standard output. " +
                                             SystemText::Reason(ERROR_ACCESS_DENIED))) +
                  "\n");
  }
  CloseHandle(readOnly);
}

// To a console the UTF-8 bytes go out as UTF-16, whatever the console's code page, however they
// are cut into writes. Wine without a display gives no usable console, so this runs on Windows.
TEST(THandleOutput, WritesToConsoleInUtf16) {
  FreeConsole();
  AllocConsole();
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
    FreeConsole();
    GTEST_SKIP() << "no console to write to";
  }
  const std::string bytes = "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80x";
  const std::wstring expected = L"\u00E9\u4E2D\U0001F600x";
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    SetConsoleCursorPosition(console, COORD{0, 0});
    THandleOutput buffer(console);
    std::ostream out(&buffer);
    out.write(bytes.data(), static_cast<std::streamsize>(cut));
    out.write(bytes.data() + cut, static_cast<std::streamsize>(bytes.size() - cut));
    EXPECT_TRUE(out.good());
    std::wstring shown(expected.size(), L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()),
                                COORD{0, 0}, &read);
    EXPECT_EQ(shown, expected);
  }
  CloseHandle(console);
  FreeConsole();
}

}  // namespace
