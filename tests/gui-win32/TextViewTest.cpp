/*
 * Drives a memo box through its window and compares its text, selection, layout and pixels with
 * what is expected. The tests set the text and selection through Memo, act on the window from
 * Box() with keys, the clipboard, the input method or accessibility calls, and read the result
 * back. Expected rows and widths are taken from the box's own layout or measured in its own font,
 * so they are not tied to one set of font metrics. Pump runs where messages, paints or events have
 * to be handled before the result is read.
 */
#include <oleacc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TShownUnits.h"
#include "TTextViewAutomation.h"
#include "UiaDeclarations.h"
#include "Win32.h"
#include "Win32Fixtures.h"

namespace {

using TTextBox = TMemoFixture;

// Each word is 5 letters and a blank, so Words(2) is "worda wordb " and Words(200) has 1200 units.
// There is no line break, which leaves wrapping as the one cause of new rows.
std::u16string Words(int ACount) {
  std::u16string text;
  for (int i = 0; i < ACount; ++i)
    text += u"word" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u' ';
  return text;
}

// Keys and edits whose results are read against the rows the box laid out, so that the table
// holds for any font: Expected answers the anchor and caret from the box after the keys.
struct TKeyCase {
  const char* Name;
  std::u16string Text;
  std::size_t Caret;
  std::vector<TKey> Keys;
  std::u16string ExpectedText;  // empty: the text is unchanged
  // Called after the keys, so the rows it asks for are those of the edited text.
  std::size_t (*ExpectedAnchor)(TMemo&);
  std::size_t (*ExpectedCaret)(TMemo&);
};

std::size_t Zero(TMemo&) {
  return 0;
}
// Rows are half-open ranges without gaps, so the first row's End is also where the second begins.
std::size_t SecondRowStart(TMemo& AMemo) {
  return AMemo.RowAt(0).End;
}
// End counts the blank the row was broken after: a first row of "worda wordb " ends at 12, and the
// End key is expected to stop at 11.
std::size_t FirstRowEndBeforeBlank(TMemo& AMemo) {
  return AMemo.RowAt(0).End - 1;
}
std::size_t TextEnd(TMemo& AMemo) {
  return AMemo.Model().Length();
}

// Each row starts from its own text and an empty selection, presses its keys and compares text,
// anchor and caret. For Enter, "ab" with the caret at 1 becomes "a\r\nb" with the caret at 3,
// after both new units; for the undo row, "abc" goes to "ab", back to "abc" and again to "ab".
TEST_F(TTextBox, KeysMoveAndEditAgainstTheRows) {
  const std::u16string wrapped = Words(200);
  const std::vector<TKeyCase> cases = {
      {"Down goes to the next row of a wrapped line",
       wrapped,
       0,
       {{VK_DOWN}},
       u"",
       SecondRowStart,
       SecondRowStart},
      {"Down then Up comes back to the goal column",
       wrapped,
       0,
       {{VK_DOWN}, {VK_UP}},
       u"",
       Zero,
       Zero},
      {"End stays on the row, before its hanging blank",
       wrapped,
       0,
       {{VK_END}},
       u"",
       FirstRowEndBeforeBlank,
       FirstRowEndBeforeBlank},
      {"Shift+Down selects one row",
       wrapped,
       0,
       {{VK_DOWN, false, true}},
       u"",
       Zero,
       SecondRowStart},
      {"Ctrl+End goes to the end of the text", wrapped, 0, {{VK_END, true}}, u"", TextEnd, TextEnd},
      {"Ctrl+Right stops at the next word",
       u"alpha beta",
       0,
       {{VK_RIGHT, true}},
       u"",
       [](TMemo&) -> std::size_t { return 6; },
       [](TMemo&) -> std::size_t { return 6; }},
      {"Ctrl+Shift+Left selects the word before",
       u"alpha beta",
       10,
       {{VK_LEFT, true, true}},
       u"",
       [](TMemo&) -> std::size_t { return 10; },
       [](TMemo&) -> std::size_t { return 6; }},
      {"Backspace takes a CR LF whole",
       u"ab\r\ncd",
       4,
       {{VK_BACK}},
       u"abcd",
       [](TMemo&) -> std::size_t { return 2; },
       [](TMemo&) -> std::size_t { return 2; }},
      {"Ctrl+Backspace takes the word before",
       u"alpha beta",
       10,
       {{VK_BACK, true}},
       u"alpha ",
       [](TMemo&) -> std::size_t { return 6; },
       [](TMemo&) -> std::size_t { return 6; }},
      {"Delete takes the unit after",
       u"abc",
       1,
       {{VK_DELETE}},
       u"ac",
       [](TMemo&) -> std::size_t { return 1; },
       [](TMemo&) -> std::size_t { return 1; }},
      {"Enter types CR LF",
       u"ab",
       1,
       {{VK_RETURN}},
       u"a\r\nb",
       [](TMemo&) -> std::size_t { return 3; },
       [](TMemo&) -> std::size_t { return 3; }},
      {"Ctrl+A selects everything", u"ab\r\ncd", 1, {{'A', true}}, u"", Zero, TextEnd},
      {"Ctrl+Z undoes a Backspace and Ctrl+Y redoes it",
       u"abc",
       3,
       {{VK_BACK}, {'Z', true}, {'Y', true}},
       u"ab",
       [](TMemo&) -> std::size_t { return 2; },
       [](TMemo&) -> std::size_t { return 2; }},
      {"Shift+Home selects back to the row's start",
       u"abc",
       2,
       {{VK_HOME, false, true}},
       u"",
       [](TMemo&) -> std::size_t { return 2; },
       Zero},
  };
  for (const TKeyCase& row : cases) {
    SCOPED_TRACE(row.Name);
    Memo->SetText(std::u16string(row.Text));
    Memo->Select(row.Caret, row.Caret);
    for (const TKey& key : row.Keys)
      Press(Box(), key);
    EXPECT_EQ(Memo->Text(), row.ExpectedText.empty() ? row.Text : row.ExpectedText);
    EXPECT_EQ(Memo->Model().Anchor(), row.ExpectedAnchor(*Memo));
    EXPECT_EQ(Memo->Model().Caret(), row.ExpectedCaret(*Memo));
  }
}

// One Ctrl+Z takes all five letters back, not just the last, and leaves the "x" that SetText put
// there.
TEST_F(TTextBox, TypedTextIsOneUndoStep) {
  Memo->SetText(u"x");
  Memo->Select(1, 1);
  Type(Box(), u"hello");
  EXPECT_EQ(Memo->Text(), u"xhello");
  Press(Box(), {'Z', true});
  EXPECT_EQ(Memo->Text(), u"x");
}

TEST_F(TTextBox, WrappedRowsFollowEachOtherAndFitTheBox) {
  const std::u16string text = Words(300);
  Memo->SetText(std::u16string(text));
  RECT client{};
  GetClientRect(Box(), &client);
  std::size_t offset = 0;
  int rows = 0;
  while (offset < text.size()) {
    const TTextRange row = Memo->RowAt(offset);
    ASSERT_EQ(row.Start, offset);
    // An empty row would leave offset where it is and the loop would not end, so this must stop
    // the test.
    ASSERT_GT(row.End, row.Start);
    // Rows break after a blank, and the last unit before the hanging blank is inside the box.
    if (row.End < text.size()) {
      EXPECT_EQ(text[row.End - 1], u' ');
      Memo->Select(row.Start, row.Start);
      std::int32_t left = 0, top = 0, right = 0, bottom = 0;
      // End - 1 is the hanging blank, which may stick out, so the letter at End - 2 is measured.
      // When UnitRect gives no place, the width is not checked for that row.
      if (Memo->UnitRect(row.End - 2, left, top, right, bottom)) {
        EXPECT_LE(right, client.right);
      }
    }
    offset = row.End;
    ++rows;
  }
  // A box that did not wrap would pass the loop with a single row; this rules that out.
  EXPECT_GT(rows, 5);
}

// The text is 200000 lines of 8 units, far more than fits, so a paint that visited them all would
// exceed the limit at once.
TEST_F(TTextBox, PaintsOnlyTheRowsOnScreen) {
  std::u16string text;
  for (int i = 0; i < 200000; ++i)
    text += u"line " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u"\r\n";
  Memo->SetText(std::move(text));
  RECT client{};
  GetClientRect(Box(), &client);
  // Rounded up, as a row cut off at the bottom counts too: 100 pixels with rows of 16 give (100 +
  // 15) / 16 = 7.
  const std::size_t onScreen =
      static_cast<std::size_t>((client.bottom + Memo->RowHeight() - 1) / Memo->RowHeight());
  for (const bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "at the end" : "at the start");
    if (atEnd) Press(Box(), {VK_END, true});
    // UpdateWindow paints at once when something is invalid, so PaintedRows then speaks of this
    // paint, at the current scroll position.
    InvalidateRect(Box(), nullptr, FALSE);
    UpdateWindow(Box());
    EXPECT_GT(Memo->PaintedRows(), 0u);
    EXPECT_LE(Memo->PaintedRows(), onScreen);
  }
  EXPECT_GT(Memo->TopLine(), 199900u);
}

TEST_F(TTextBox, CopyRendersTheSnapshotOnlyWhenAsked) {
  Memo->SetText(u"alpha\r\nbeta gamma");
  // Offsets 3 to 12 take "ha", the CR LF at 5 and 6, and "beta " up to the g at 12.
  Memo->Select(3, 12);
  Press(Box(), {'C', true});
  // The text changes after the copy: the clipboard still gives what was selected then.
  Memo->SetText(u"something else");
  ASSERT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The clipboard keeps this handle, so it is not freed here, and the text is copied before
  // CloseClipboard.
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(data, nullptr);
  const std::u16string got(static_cast<const char16_t*>(GlobalLock(data)));
  GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(got, u"ha\r\nbeta ");
}

// The lone line feed after a gains a CR, while the existing CR LF after b must not turn into CR CR
// LF.
TEST_F(TTextBox, PasteTurnsLineFeedsIntoCrLf) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const std::u16string pasted = u"a\nb\r\nc";
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (pasted.size() + 1) * sizeof(char16_t));
  auto* units = static_cast<char16_t*>(GlobalLock(memory));
  std::copy(pasted.begin(), pasted.end(), units);
  units[pasted.size()] = u'\0';
  GlobalUnlock(memory);
  // Once this succeeds the system owns the memory, so the test does not free it.
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
  Memo->SetText(u"[]");
  Memo->Select(1, 1);
  Press(Box(), {'V', true});
  EXPECT_EQ(Memo->Text(), u"[a\r\nb\r\nc]");
}

TEST_F(TTextBox, CompositionResultGoesInAtTheCaret) {
  Memo->SetText(u"[]");
  Memo->Select(1, 1);
  HIMC context = ImmGetContext(Box());
  ASSERT_NE(context, nullptr);
  const wchar_t composed[] = L"\u65E5\u672C";
  // The length is in bytes without the terminating null: 6 - 2 = 4 for two characters.
  ASSERT_TRUE(ImmSetCompositionStringW(context, SCS_SETSTR, const_cast<wchar_t*>(composed),
                                       sizeof composed - sizeof(wchar_t), nullptr, 0));
  ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
  ImmReleaseContext(Box(), context);
  Pump();
  EXPECT_EQ(Memo->Text(), u"[\u65E5\u672C]");
  EXPECT_EQ(Memo->Model().Caret(), 3u);
}

// The accessibility events that reach an out-of-context hook on this thread.
std::vector<DWORD> GEvents;
// The hook callback gets no user pointer, so it reports through the global GEvents. Out-of-context
// events arrive while this thread handles messages, which is why Pump must run before the hook is
// removed.
void CALLBACK Hear(HWINEVENTHOOK, DWORD AEvent, HWND, LONG AObject, LONG, DWORD, DWORD) {
  if (AObject == OBJID_CLIENT || AObject == OBJID_CARET) GEvents.push_back(AEvent);
}

TEST_F(TTextBox, AccessibilityAnswersRoleNameValueStateAndEvents) {
  Memo->SetText(u"alpha\r\nbeta");
  IAccessible* accessible = nullptr;
  ASSERT_EQ(AccessibleObjectFromWindow(Box(), OBJID_CLIENT, IidAccessible,
                                       reinterpret_cast<void**>(&accessible)),
            S_OK);
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role{};
  EXPECT_EQ(accessible->get_accRole(self, &role), S_OK);
  EXPECT_EQ(role.lVal, ROLE_SYSTEM_TEXT);
  BSTR name = nullptr;
  EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Memo1");
  SysFreeString(name);
  BSTR value = nullptr;
  EXPECT_EQ(accessible->get_accValue(self, &value), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(value), SysStringLen(value)),
            u"alpha\r\nbeta");
  SysFreeString(value);
  VARIANT state{};
  EXPECT_EQ(accessible->get_accState(self, &state), S_OK);
  EXPECT_TRUE(state.lVal & STATE_SYSTEM_FOCUSED);
  EXPECT_TRUE(state.lVal & STATE_SYSTEM_FOCUSABLE);

  GEvents.clear();
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, &Hear, GetCurrentProcessId(),
                                       0, WINEVENT_OUTOFCONTEXT);
  // Offset 7 is the start of beta, after the 5 letters and CR LF, so the caret is on the second
  // line when x is typed.
  Memo->Select(7, 7);
  Type(Box(), u"x");
  Pump();
  UnhookWinEvent(hook);
  const auto heard = [](DWORD AEvent) {
    return std::find(GEvents.begin(), GEvents.end(), AEvent) != GEvents.end();
  };
  EXPECT_TRUE(heard(EVENT_OBJECT_VALUECHANGE));
  EXPECT_TRUE(heard(EVENT_OBJECT_TEXTSELECTIONCHANGED));
  EXPECT_TRUE(heard(EVENT_OBJECT_LOCATIONCHANGE));

  // The caret is the system caret, which assistive technology finds where the box put it: on
  // the second line.
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  ASSERT_TRUE(GetGUIThreadInfo(GetCurrentThreadId(), &thread));
  EXPECT_EQ(thread.hwndCaret, Box());
  EXPECT_GE(thread.rcCaret.top, Memo->RowHeight());
  accessible->Release();
}

}  // namespace

namespace {

// The text of a range, as a client reads it.
std::u16string TextOf(Uia::ITextRangeProviderDeclared* ARange) {
  // A limit of -1 asks for the whole text. The BSTR belongs to the caller. EXPECT is used because
  // ASSERT returns without a value and cannot stand in a function with a result.
  BSTR text = nullptr;
  EXPECT_EQ(ARange->GetText(-1, &text), S_OK);
  std::u16string result(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
  SysFreeString(text);
  return result;
}

TEST_F(TTextBox, AutomationAnswersValueAndTextPatterns) {
  Memo->SetText(u"alpha beta\r\ngamma");
  Memo->Select(6, 10);
  IUnknown* element = CreateTextViewAutomation(*Memo);
  ASSERT_NE(element, nullptr);
  auto* simple = static_cast<IRawElementProviderSimple*>(element);
  VARIANT value{};
  EXPECT_EQ(simple->GetPropertyValue(Uia::ControlTypePropertyId, &value), S_OK);
  EXPECT_EQ(value.lVal, Uia::EditControlTypeId);

  IUnknown* pattern = nullptr;
  ASSERT_EQ(simple->GetPatternProvider(Uia::ValuePatternId, &pattern), S_OK);
  Uia::IValueProviderDeclared* valuePattern = nullptr;
  ASSERT_EQ(pattern->QueryInterface(Uia::IidValueProvider, reinterpret_cast<void**>(&valuePattern)),
            S_OK);
  // QueryInterface took its own reference, so the first one is given back; pattern is then used
  // again for the text pattern.
  pattern->Release();
  BSTR whole = nullptr;
  EXPECT_EQ(valuePattern->get_Value(&whole), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(whole), SysStringLen(whole)),
            u"alpha beta\r\ngamma");
  SysFreeString(whole);

  ASSERT_EQ(simple->GetPatternProvider(Uia::TextPatternId, &pattern), S_OK);
  Uia::ITextProviderDeclared* textPattern = nullptr;
  ASSERT_EQ(pattern->QueryInterface(Uia::IidTextProvider, reinterpret_cast<void**>(&textPattern)),
            S_OK);
  pattern->Release();
  Uia::ITextRangeProviderDeclared* document = nullptr;
  ASSERT_EQ(textPattern->get_DocumentRange(&document), S_OK);
  EXPECT_EQ(TextOf(document), u"alpha beta\r\ngamma");
  SAFEARRAY* selection = nullptr;
  ASSERT_EQ(textPattern->GetSelection(&selection), S_OK);
  IUnknown* first = nullptr;
  LONG index = 0;
  // SafeArrayGetElement adds a reference to the element it hands out, so first is released apart
  // from the array.
  ASSERT_EQ(SafeArrayGetElement(selection, &index, &first), S_OK);
  EXPECT_EQ(TextOf(static_cast<Uia::ITextRangeProviderDeclared*>(first)), u"beta");
  first->Release();
  SafeArrayDestroy(selection);

  // Ranges that move and grow by the units a screen reader reads by.
  struct TUnitCase {
    const char* Name;
    int Unit;
    std::u16string Expected;
  };
  for (const TUnitCase& row : {TUnitCase{"character", Uia::UnitCharacter, u"a"},
                               TUnitCase{"word", Uia::UnitWord, u"alpha "},
                               TUnitCase{"line", Uia::UnitParagraph, u"alpha beta\r\n"},
                               TUnitCase{"document", Uia::UnitDocument, u"alpha beta\r\ngamma"}}) {
    SCOPED_TRACE(row.Name);
    Uia::ITextRangeProviderDeclared* range = nullptr;
    ASSERT_EQ(document->Clone(&range), S_OK);
    int moved = 0;
    // Moving the end to the range's own start empties the clone at offset 0, so the unit alone
    // decides what it grows to.
    EXPECT_EQ(range->MoveEndpointByRange(Uia::EndpointEnd, range, Uia::EndpointStart), S_OK);
    EXPECT_EQ(range->ExpandToEnclosingUnit(row.Unit), S_OK);
    EXPECT_EQ(TextOf(range), row.Expected);
    if (row.Unit == Uia::UnitParagraph) {
      EXPECT_EQ(range->Move(Uia::UnitParagraph, 1, &moved), S_OK);
      EXPECT_EQ(moved, 1);
      EXPECT_EQ(TextOf(range), u"gamma");
      EXPECT_EQ(range->Select(), S_OK);
      EXPECT_EQ(Memo->Model().Selection(), (TTextRange{12, 17}));
    }
    range->Release();
  }

  EXPECT_EQ(valuePattern->SetValue(L"new"), S_OK);
  EXPECT_EQ(Memo->Text(), u"new");
  Press(Box(), {'Z', true});
  EXPECT_EQ(Memo->Text(), u"alpha beta\r\ngamma");

  // Once the box is gone, its element and ranges say so instead of reaching it.
  DisconnectTextViewAutomation(element);
  BSTR gone = nullptr;
  EXPECT_EQ(document->GetText(-1, &gone), static_cast<HRESULT>(0x80040201));
  document->Release();
  textPattern->Release();
  valuePattern->Release();
  element->Release();
}

}  // namespace

namespace {

// The pixels of the box as it is on screen.
class TBoxPixels {
 public:
  explicit TBoxPixels(HWND ABox) {
    GetClientRect(ABox, &FClient);
    HDC screen = GetDC(ABox);
    FDC = CreateCompatibleDC(screen);
    // Made from the window's DC, since a new memory DC holds a one-pixel monochrome bitmap and
    // would give a monochrome copy.
    FBitmap = CreateCompatibleBitmap(screen, FClient.right, FClient.bottom);
    FOld = SelectObject(FDC, FBitmap);
    BitBlt(FDC, 0, 0, FClient.right, FClient.bottom, screen, 0, 0, SRCCOPY);
    ReleaseDC(ABox, screen);
  }
  ~TBoxPixels() {
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(FDC, FOld);
    DeleteObject(FBitmap);
    DeleteDC(FDC);
  }
  TBoxPixels(const TBoxPixels&) = delete;
  TBoxPixels& operator=(const TBoxPixels&) = delete;

  // How many pixels of [ALeft, ARight) x [ATop, ABottom) are not the box's background.
  int Inked(int ALeft, int ATop, int ARight, int ABottom) const {
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    int count = 0;
    // The area must lie inside the copy: GetPixel gives CLR_INVALID outside it, which would count
    // as ink.
    for (int y = ATop; y < ABottom; ++y)
      for (int x = ALeft; x < ARight; ++x)
        if (GetPixel(FDC, x, y) != background) ++count;
    return count;
  }

 private:
  RECT FClient{};
  HDC FDC = nullptr;
  HBITMAP FBitmap = nullptr;
  HGDIOBJ FOld = nullptr;
};

// The width of AText alone in the box's font: Uniscribe's with fallback fonts (AShaped), or
// the font's own.
int TextWidthIn(HWND ABox, std::u16string_view AText, bool AShaped) {
  HDC dc = GetDC(ABox);
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(ABox, WM_GETFONT, 0, 0)));
  int width = 0;
  if (AShaped) {
    SCRIPT_STRING_ANALYSIS analysis = nullptr;
    // The glyph buffer is sized at 1.5 per unit plus 16, which is 19 for a surrogate pair. If the
    // analysis fails, the width stays 0.
    if (SUCCEEDED(ScriptStringAnalyse(dc, AText.data(), static_cast<int>(AText.size()),
                                      static_cast<int>(AText.size() * 3 / 2 + 16), -1,
                                      SSA_GLYPHS | SSA_FALLBACK, 0, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, &analysis))) {
      width = ScriptString_pSize(analysis)->cx;
      ScriptStringFree(&analysis);
    }
  } else {
    SIZE size{};
    GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(AText.data()),
                          static_cast<int>(AText.size()), &size);
    width = size.cx;
  }
  SelectObject(dc, old);
  ReleaseDC(ABox, dc);
  return width;
}

// The width of the boxed mark for AUnit: its abbreviation and the room around it.
int MarkBoxWidth(HWND ABox, char16_t AUnit) {
  // The 6 pixels are for both sides together: an abbreviation 14 pixels wide gives a box of 20.
  return TextWidthIn(ABox, UnitMarkText(AUnit), false) + 6;
}

TEST_F(TTextBox, MarkedUnitsAreMeasuredHitAndPaintedAsTheirBoxedMarks) {
  struct TCase {
    const char* Name;
    char16_t Unit;
    bool RightToLeft = false;  // between two Hebrew letters, the next unit on the mark's left
  };
  const TCase cases[] = {
      {"C0 control", 0x01},
      {"lone CR", u'\r'},
      {"lone LF", u'\n'},
      {"DEL", 0x7F},
      {"C1 control NEL", 0x85},
      {"C1 control APC", 0x9F},
      {"soft hyphen", 0xAD},
      {"zero-width space", 0x200B},
      {"bidi override", 0x202E},
      {"bidi isolate", 0x2066},
      {"line separator", 0x2028},
      {"byte order mark", 0xFEFF},
      {"interlinear annotation", 0xFFF9},
      {"noncharacter FDD0", 0xFDD0},
      {"noncharacter FFFF", 0xFFFF},
      {"lone high surrogate", 0xD800},
      {"lone low surrogate", 0xDFFF},
      {"zero-width space in Hebrew", 0x200B, true},
      {"byte order mark in Hebrew", 0xFEFF, true},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    ASSERT_TRUE(IsMarked(row.Unit));
    const std::u16string around = row.RightToLeft ? u"\u05D0\u05D1" : u"ab";
    // The unit goes between two letters and so has offset 1, with the next letter at 2. A
    // surrogate put there stays unpaired.
    Memo->SetText(around.substr(0, 1) + std::u16string(1, row.Unit) + around.substr(1));
    Pump();
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_TRUE(Memo->UnitRect(1, left, top, right, bottom));
    std::int32_t nextLeft = 0, nextTop = 0, nextRight = 0, nextBottom = 0;
    ASSERT_TRUE(Memo->UnitRect(2, nextLeft, nextTop, nextRight, nextBottom));
    // One row, the mark as wide as its box and the next unit right beside it.
    EXPECT_EQ(nextTop, top);
    EXPECT_EQ(right - left, MarkBoxWidth(Box(), row.Unit));
    // From left to right the next letter starts at the mark's right edge; in Hebrew it ends at the
    // left edge.
    EXPECT_EQ(row.RightToLeft ? nextRight : nextLeft, row.RightToLeft ? left : right);
    const std::int32_t middle = (top + bottom) / 2;
    // A point near an edge answers the offset on that side of the mark. In Hebrew the text runs
    // leftwards, so the left edge is the later offset, 2, and the right edge is 1.
    EXPECT_EQ(Memo->OffsetAt(left + 2, middle), row.RightToLeft ? 2u : 1u);
    EXPECT_EQ(Memo->OffsetAt(right - 2, middle), row.RightToLeft ? 1u : 2u);
    // Taken after Pump, so that the new text has been painted. In a row 20 pixels high, 16 pixels
    // of the side's column are looked at and more than 10 must be inked.
    const TBoxPixels pixels(Box());
    // The box's left side, where a placeholder would leave the background, and the
    // abbreviation inside it.
    EXPECT_GT(pixels.Inked(left + 1, top + 2, left + 2, bottom - 2), (bottom - top) / 2);
    EXPECT_GT(pixels.Inked(left + 3, top + 3, right - 3, bottom - 3), 0);
  }
}

TEST_F(TTextBox, SurrogatePairStaysOneCharacter) {
  const std::u16string pair = u"\xD83D\xDE00";
  Memo->SetText(u"a" + pair + u"b");
  Pump();
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  // The pair takes offsets 1 and 2, so b is at 3 and the distance between the two left edges is
  // the width of the whole pair.
  ASSERT_TRUE(Memo->UnitRect(1, left, top, right, bottom));
  std::int32_t nextLeft = 0, nextTop = 0, nextRight = 0, nextBottom = 0;
  ASSERT_TRUE(Memo->UnitRect(3, nextLeft, nextTop, nextRight, nextBottom));
  EXPECT_EQ(nextLeft - left, TextWidthIn(Box(), pair, true));
  // Each half alone would be drawn as a boxed mark, so this width would show that the pair had
  // been split.
  EXPECT_NE(nextLeft - left, MarkBoxWidth(Box(), pair[0]) + MarkBoxWidth(Box(), pair[1]));
}

}  // namespace
