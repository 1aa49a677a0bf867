/*
 * Checks the program's main form as a live window: its layout, font, tab order, clicks by key and
 * by message, error text and what the buttons put in the memo. The fixture creates the form
 * through TApplication and collects exception messages in Errors, so a failed click becomes a
 * string to compare. Tests either send a message and read the result at once, or post it and run
 * ProcessMessages first. Tests that click a button make a TScratchFolder beforehand, because
 * g2.txt is named by a relative path.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>

#include "TApplication.h"
#include "TScratchFolder.h"
#include "Unit1.h"
#include "uHtmlItem.h"

namespace {

// The program's own window, made as main() makes it, with errors kept instead of shown.
class TForm1Window : public ::testing::Test {
 protected:
  void SetUp() override {
    FApplication.Initialize();
    // Set before the form exists, so that errors while it is created are kept too. Messages are
    // appended with nothing between them.
    FApplication.OnException = [this](TObject*, const Exception& E) { Errors += E.Message(); };
    FApplication.CreateForm(Form1);
    Form1->Show();
    FApplication.ProcessMessages();
  }

  // Where AControl lies in the form's client area.
  RECT BoundsOf(TControl* AControl) const {
    RECT rect{};
    GetWindowRect(AControl->Handle(), &rect);
    // A RECT is laid out as two POINTs, so both corners are converted in one call; nullptr as the
    // source means screen coordinates.
    MapWindowPoints(nullptr, Form1->Handle(), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }

  TApplication FApplication;
  std::u16string Errors;
};

// The system's text for an error code, as the error display gives it: without the trailing
// blanks, line breaks and full stops.
std::u16string SystemText(DWORD ACode) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores the address of its own buffer, hence the pointer to a
  // pointer; LocalFree must release it, after the text is copied.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, ACode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text(reinterpret_cast<const char16_t*>(buffer), length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\r' || text.back() == u'\n' ||
                           text.back() == u'.'))
    text.pop_back();
  return text;
}

TEST_F(TForm1Window, HasTheDescribedGeometryCaptionsAndFont) {
  // The pixel numbers below hold at 96 dots per inch, so another value ends the test here.
  ASSERT_EQ(Form1->Dpi(), 96);
  RECT client{};
  GetClientRect(Form1->Handle(), &client);
  EXPECT_EQ(client.right, 620);
  EXPECT_EQ(client.bottom, 431);
  const LONG style = GetWindowLongW(Form1->Handle(), GWL_STYLE);
  // WS_CAPTION is made of two bits, so the masked value is compared with the whole constant and
  // not just with zero.
  for (const LONG bit : {WS_THICKFRAME, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_CAPTION})
    EXPECT_EQ(style & bit, bit);
  EXPECT_FALSE(Form1->Caption().empty());
  struct TControlCase {
    const char* Name;
    TControl* Control;
    RECT Expected;
  };
  for (const TControlCase& row : {TControlCase{"Memo1", Form1->Memo1, {8, 16, 612, 377}},
                                  TControlCase{"Button1", Form1->Button1, {8, 392, 83, 417}},
                                  TControlCase{"Button2", Form1->Button2, {120, 392, 195, 417}}}) {
    SCOPED_TRACE(row.Name);
    const RECT got = BoundsOf(row.Control);
    EXPECT_EQ(got.left, row.Expected.left);
    EXPECT_EQ(got.top, row.Expected.top);
    EXPECT_EQ(got.right, row.Expected.right);
    EXPECT_EQ(got.bottom, row.Expected.bottom);
    // Every control shows the form's font: Tahoma with a character height of 11 pixels.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(row.Control->Handle(), WM_GETFONT, 0, 0));
    LOGFONTW logical{};
    ASSERT_NE(GetObjectW(font, sizeof logical, &logical), 0);
    EXPECT_EQ(logical.lfHeight, -11);
    EXPECT_STREQ(logical.lfFaceName, L"Tahoma");
  }
  EXPECT_EQ(Form1->Button1->Caption(), u"GetHTMLText");
  EXPECT_EQ(Form1->Button2->Caption(), u"FormatHTML");
  EXPECT_EQ(Form1->Memo1->Text(), u"Memo1");
  const LONG memoStyle = GetWindowLongW(Form1->Memo1->Handle(), GWL_STYLE);
  EXPECT_EQ(memoStyle & (WS_HSCROLL | WS_VSCROLL), WS_HSCROLL | WS_VSCROLL);
  EXPECT_TRUE(Form1->Memo1->WordWrap());
  // The font is there: the memo's text is drawn in Tahoma itself, not a stand-in.
  HDC dc = GetDC(Form1->Memo1->Handle());
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Form1->Memo1->Handle(), WM_GETFONT, 0, 0)));
  wchar_t face[LF_FACESIZE] = {};
  // lfFaceName above is just the name that was asked for; this gives the face the font mapper
  // chose.
  GetTextFaceW(dc, LF_FACESIZE, face);
  ReleaseDC(Form1->Memo1->Handle(), dc);
  EXPECT_STREQ(face, L"Tahoma");
}

TEST_F(TForm1Window, FollowsTheDpiOfItsMonitor) {
  // As the system tells a per-monitor aware window that moved to a monitor of 144 dots per inch.
  RECT suggested{100, 100, 100 + 940, 100 + 680};
  SendMessageW(Form1->Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(Form1->Dpi(), 144);
  const RECT memo = BoundsOf(Form1->Memo1);
  // The factor is 144 / 96 = 1.5: 8 becomes 12, 16 becomes 24, the width 604 becomes 906, and the
  // height 361, which gives 541.5, becomes 542.
  EXPECT_EQ(memo.left, 12);
  EXPECT_EQ(memo.top, 24);
  EXPECT_EQ(memo.right - memo.left, 906);
  EXPECT_EQ(memo.bottom - memo.top, 542);
  LOGFONTW logical{};
  ASSERT_NE(
      GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Form1->Button1->Handle(), WM_GETFONT, 0, 0)),
                 sizeof logical, &logical),
      0);
  EXPECT_EQ(logical.lfHeight, -16);
  RECT window{};
  GetWindowRect(Form1->Handle(), &window);
  EXPECT_EQ(window.left, suggested.left);
  EXPECT_EQ(window.right - window.left, suggested.right - suggested.left);
}

TEST_F(TForm1Window, TabGoesFromTheMemoToButton1ToButton2) {
  HWND memo = Form1->Memo1->Handle();
  HWND next = GetNextDlgTabItem(Form1->Handle(), memo, FALSE);
  EXPECT_EQ(next, Form1->Button1->Handle());
  EXPECT_EQ(GetNextDlgTabItem(Form1->Handle(), next, FALSE), Form1->Button2->Handle());
}

TEST_F(TForm1Window, EnterAndSpaceClickTheFocusedButton) {
  const TScratchFolder folder;
  struct TKeyCase {
    const char* Name;
    UINT Key;
  };
  for (const TKeyCase& row : {TKeyCase{"Enter", VK_RETURN}, TKeyCase{"Space", VK_SPACE}}) {
    SCOPED_TRACE(row.Name);
    // Without this the error from Enter would still be there and let the Space row pass.
    Errors.clear();
    Form1->Button1->SetFocus();
    // Posted, not sent, so that the keys go through the application's message loop as real ones
    // do. 0xC0000001 is a repeat count of 1 with the bits for a key that was down and is being
    // released.
    PostMessageW(Form1->Button1->Handle(), WM_KEYDOWN, row.Key, 1);
    PostMessageW(Form1->Button1->Handle(), WM_KEYUP, row.Key, 0xC0000001);
    FApplication.ProcessMessages();
    // There is no g2.txt here: the click reached the handler, which could not open it.
    EXPECT_NE(Errors.find(u"Cannot open file"), std::u16string::npos);
  }
}

TEST_F(TForm1Window, MissingFileErrorNamesThePathAndTheSystemsReason) {
  const TScratchFolder folder;
  // Sending runs the click handler to its end, so Errors and the memo can be read right after it.
  SendMessageW(Form1->Button2->Handle(), BM_CLICK, 0, 0);
  wchar_t path[MAX_PATH] = {};
  GetFullPathNameW(L"g2.txt", MAX_PATH, path, nullptr);
  // The kept message has no closing full stop; the box that Driver.cpp reads has one after the
  // same text.
  EXPECT_EQ(Errors, u"Cannot open file \"" + std::u16string(reinterpret_cast<char16_t*>(path)) +
                        u"\". " + SystemText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Form1->Memo1->Text(), u"");
  EXPECT_TRUE(IsWindowEnabled(Form1->Handle()));
}

TEST_F(TForm1Window, ButtonsShowTheTwoRenderings) {
  const TScratchFolder folder;
  const std::string page = "<html><body><p>one</p><div><b>two</b></div></body></html>\n";
  std::ofstream("g2.txt", std::ios::binary) << page;
  // Drops the final line feed; the CR LF added below takes its place, as the form is expected to
  // end its lines that way.
  const std::u16string source(page.begin(), page.end() - 1);
  struct TButtonCase {
    const char* Name;
    TButton* Button;
    std::u16string (*Render)(THtmlItem&);
  };
  for (const TButtonCase& row : {TButtonCase{"GetHTMLText", Form1->Button1,
                                             [](THtmlItem& ARoot) { return ARoot.GetHtmlText(); }},
                                 TButtonCase{"FormatHTML", Form1->Button2, [](THtmlItem& ARoot) {
                                               return ARoot.GetFormatedHtmlText();
                                             }}}) {
    SCOPED_TRACE(row.Name);
    SendMessageW(row.Button->Handle(), BM_CLICK, 0, 0);
    // Parsed afresh for each button, since the renderers take a non-const item. The expected text
    // comes from the same parser and renderers, so this checks what the form does around them and
    // not the markup itself.
    const auto root = THtmlItem::ParseHtml(source + u"\r\n");
    EXPECT_EQ(Form1->Memo1->Text(), row.Render(*root) + u"\r\n");
  }
  EXPECT_EQ(Errors, u"");
}

}  // namespace
