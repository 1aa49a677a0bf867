/*
 * Shows a text model in a window and turns keyboard, mouse, clipboard and input method messages
 * into changes of it. TextViewProcedure passes messages to HandleMessage, which calls the editing
 * and caret methods; the model then reports back through TextChanged and SelectionChanged, which
 * repaint. Measuring and painting both go through ShowRow and TShapedRow, so wrapping, hit testing
 * and drawing agree on widths. FLayout holds the vertical scroll position and FScrollX the
 * horizontal one, in pixels. FReadOnly stops the user's edits, while SetText, ClearText and
 * BeginAppend work regardless.
 */
#include "TTextView.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "TForm.h"
#include "TScopeGuard.h"
#include "TShownUnits.h"
#include "TTextViewAccessible.h"
#include "TTextViewAutomation.h"
#include "TextCodec.h"
#include "Win32.h"

namespace {

constexpr wchar_t ClassName[] = L"QuillmarkTextView";
// Blank pixels between the client edge and the text. Drawing adds it and OffsetAt takes it off, so
// the two must stay in step.
constexpr std::int32_t Margin = 2;

// The values start at 1 because TrackPopupMenu answers 0 when the menu is closed without a choice.
enum TMenuCommand : UINT {
  CommandUndo = 1,
  CommandRedo,
  CommandCut,
  CommandCopy,
  CommandPaste,
  CommandDelete,
  CommandSelectAll
};

// Finds the view for a window through its user data. What is stored is a TControl pointer, so it
// is read back as that type before the cast down to TTextView.
LRESULT CALLBACK TextViewProcedure(HWND AWindow, UINT AMessage, WPARAM AWParam, LPARAM ALParam) {
  if (AMessage == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(ALParam);
    SetWindowLongPtrW(AWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // While CreateWindowExW runs, the control's FHandle is still null, so creation messages fail the
  // handle test below and get the default handling; the TTextView part is not constructed yet.
  auto* control = reinterpret_cast<TControl*>(GetWindowLongPtrW(AWindow, GWLP_USERDATA));
  auto* view = static_cast<TTextView*>(control);
  // The view is known only once its constructor has taken the window over.
  if (view != nullptr && view->Handle() == AWindow) {
    try {
      std::intptr_t result = 0;
      if (view->HandleMessage(AMessage, AWParam, ALParam, result)) return result;
    } catch (...) {
      HandleWindowException(view);
      return 0;
    }
  }
  return DefWindowProcW(AWindow, AMessage, AWParam, ALParam);
}

// Registers the window class on the first call and remembers the outcome. After a failure it
// answers null, with which the window cannot be created and TControl's constructor throws.
const wchar_t* RegisteredClass() {
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    // Without this style the window gets no WM_LBUTTONDBLCLK, which MouseDown needs for selecting
    // words.
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = &TextViewProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    windowClass.lpszClassName = ClassName;
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered ? ClassName : nullptr;
}

// LF and CR LF become CR LF; everything else stays.
std::u16string WithCrLf(std::u16string_view AText) {
  std::u16string result;
  result.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    // In A LF B CR LF C the first LF gains a CR, while the second has one already and is copied as
    // it is. A CR on its own gets no LF.
    if (AText[i] == u'\n' && (i == 0 || AText[i - 1] != u'\r')) result += u'\r';
    result += AText[i];
  }
  return result;
}

bool KeyIsDown(int AKey) {
  // The high bit says that the key is down, as of the message being handled rather than at this
  // very moment.
  return (GetKeyState(AKey) & 0x8000) != 0;
}

// Room between a mark's abbreviation and its box, and between the box and its neighbours, pixels.
constexpr std::int32_t MarkPadding = 2;
// It applies on both sides of a box, so the boxes of two neighbouring marks stand two pixels
// apart.
constexpr std::int32_t MarkGap = 1;

// A row as shown: each marked unit replaced by the placeholder, one unit for one, with where the
// marks are, which unit each stands for and how wide its box is.
struct TShownRow {
  // Has the same length as the row, so an index into one is good for the other.
  std::u16string Text;
  // The three vectors run in parallel, one entry for each mark, by ascending index.
  std::vector<int> MarkAt;
  std::vector<char16_t> MarkUnit;
  std::vector<int> MarkWidth;
};

// Shows ARow's marked units as placeholders, AWidthOf(unit) pixels wide; a surrogate pair stays
// as it is, one character.
template <class TWidthOf>
TShownRow ShowRow(std::u16string_view ARow, TWidthOf&& AWidthOf) {
  TShownRow row;
  row.Text.assign(ARow);
  for (std::size_t i = 0; i < row.Text.size(); ++i) {
    const char16_t unit = row.Text[i];
    // Both halves of a pair are stepped over together, so IsMarked is asked about a surrogate only
    // when it stands alone.
    if (IsHighSurrogate(unit) && i + 1 < row.Text.size() && IsLowSurrogate(row.Text[i + 1])) {
      ++i;
      continue;
    }
    if (!IsMarked(unit)) continue;
    row.MarkAt.push_back(static_cast<int>(i));
    row.MarkUnit.push_back(unit);
    row.MarkWidth.push_back(AWidthOf(unit));
    // The original unit was saved in MarkUnit above; from here on the shaping sees the
    // placeholder.
    row.Text[i] = MarkPlaceholder;
  }
  return row;
}

// One shaped row: the Uniscribe analysis of its shown units, freed with the object, and its
// marks widened to their boxes. The analysis places each placeholder as the font does; every x
// the row answers or takes is on screen, where each mark's cell is as wide as its box and what
// lies to its right moves over by the difference.
class TShapedRow {
 public:
  // A mark's cell: where the analysis put it, and how wide it is on screen.
  struct TMarkCell {
    std::int32_t Left;
    std::int32_t Right;
    std::int32_t Width;
    int At;
    char16_t Unit;
  };

  // An empty row or a failed analysis leaves FAnalysis null, which the methods below check. The
  // analysis stays tied to ADC: ScriptStringOut draws there, so a row to be painted must be shaped
  // on the device context it is painted to.
  TShapedRow(HDC ADC, const TShownRow& ARow) {
    const std::u16string& text = ARow.Text;
    if (text.empty()) return;
    // The glyph buffer is one and a half times the text plus 16, so 100 units ask for 166 glyphs.
    // The -1 marks the text as Unicode.
    const HRESULT result = ScriptStringAnalyse(ADC, text.data(), static_cast<int>(text.size()),
                                               static_cast<int>(text.size() * 3 / 2 + 16), -1,
                                               SSA_GLYPHS | SSA_FALLBACK | SSA_TAB, 0, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, &FAnalysis);
    if (FAILED(result)) FAnalysis = nullptr;
    FLength = static_cast<int>(text.size());
    if (FAnalysis == nullptr) return;
    FMarks.reserve(ARow.MarkAt.size());
    for (std::size_t i = 0; i < ARow.MarkAt.size(); ++i) {
      // In right-to-left text the leading edge lies to the right of the trailing one, hence the
      // minimum and maximum below.
      int leading = 0;
      int trailing = 0;
      ScriptStringCPtoX(FAnalysis, ARow.MarkAt[i], FALSE, &leading);
      ScriptStringCPtoX(FAnalysis, ARow.MarkAt[i], TRUE, &trailing);
      FMarks.push_back({std::min(leading, trailing), std::max(leading, trailing), ARow.MarkWidth[i],
                        ARow.MarkAt[i], ARow.MarkUnit[i]});
    }
    // In visual order, with how far each mark's cell moves right on screen.
    std::sort(FMarks.begin(), FMarks.end(),
              [](const TMarkCell& A, const TMarkCell& B) { return A.Left < B.Left; });
    // Entry k is the shift in front of mark k, and one more entry holds the shift behind the last
    // mark. A placeholder analysed from 20 to 30 with a box 24 wide gives 0 and 14, so text
    // analysed at 50 shows at 64.
    FShiftBefore.reserve(FMarks.size() + 1);
    FShiftBefore.push_back(0);
    for (const TMarkCell& mark : FMarks)
      FShiftBefore.push_back(FShiftBefore.back() + mark.Width - (mark.Right - mark.Left));
  }
  ~TShapedRow() {
    if (FAnalysis != nullptr) ScriptStringFree(&FAnalysis);
  }
  // A copy would free the same analysis a second time.
  TShapedRow(const TShapedRow&) = delete;
  TShapedRow& operator=(const TShapedRow&) = delete;

  SCRIPT_STRING_ANALYSIS Analysis() const noexcept { return FAnalysis; }
  int Length() const noexcept { return FLength; }
  std::int32_t Width() const {
    if (FAnalysis == nullptr) return 0;
    const SIZE* size = ScriptString_pSize(FAnalysis);
    return (size != nullptr ? size->cx : 0) + Shift();
  }
  // The x of the caret before unit AIndex (AIndex == Length(): after the last).
  std::int32_t X(int AIndex) const {
    if (FAnalysis == nullptr || AIndex <= 0) return 0;
    int x = 0;
    // No unit starts at the end of the row, so the trailing edge of the last one is taken.
    if (AIndex >= FLength) {
      ScriptStringCPtoX(FAnalysis, FLength - 1, TRUE, &x);
    } else {
      ScriptStringCPtoX(FAnalysis, AIndex, FALSE, &x);
    }
    return ToScreen(x);
  }
  // The index of the caret place nearest to AX.
  int IndexAt(std::int32_t AX) const {
    if (FAnalysis == nullptr || AX <= 0) return 0;
    if (AX >= Width()) return FLength;
    int index = 0;
    int trailing = 0;
    if (FAILED(ScriptStringXtoCP(FAnalysis, FromScreen(AX), &index, &trailing))) return 0;
    // A point in the right half of a left-to-right character comes back with trailing set: index 4
    // with trailing 1 gives caret place 5.
    return std::clamp(index + trailing, 0, FLength);
  }
  // The unit under AX; Length() when there is none.
  int UnitAt(std::int32_t AX) const {
    // Unlike IndexAt, this leaves trailing out of the answer: both halves of a cell belong to the
    // same unit. An x at or past the row's width is over no unit.
    if (FAnalysis == nullptr || AX < 0 || AX >= Width()) return FLength;
    int index = 0;
    int trailing = 0;
    if (FAILED(ScriptStringXtoCP(FAnalysis, FromScreen(AX), &index, &trailing))) return FLength;
    return std::clamp(index, 0, FLength);
  }
  // The advance of each unit in logical order, a mark's as wide as its box.
  std::vector<int> LogicalWidths() const {
    std::vector<int> widths(static_cast<std::size_t>(FLength), 0);
    if (FAnalysis == nullptr) return widths;
    ScriptStringGetLogicalWidths(FAnalysis, widths.data());
    // The analysis measured the placeholder, so its advance is replaced by the width of the box
    // that is drawn.
    for (const TMarkCell& mark : FMarks)
      widths[static_cast<std::size_t>(mark.At)] = mark.Width;
    return widths;
  }

  // Draws the row at (AX, AY) within AClip, selected within [ASelStart, ASelEnd): the runs
  // between the marks each moved over by the marks on their left, the marks' cells left empty.
  void Draw(std::int32_t AX, std::int32_t AY, const RECT& AClip, int ASelStart, int ASelEnd,
            bool ADisabled) const {
    if (FAnalysis == nullptr) return;
    std::int32_t from = AClip.left;
    // One pass more than there are marks: the last run reaches to the clip's right edge. With a
    // mark at 20 to 30, a box 24 wide and AX 2, the first run ends at 22; the next starts at 46
    // and is drawn from origin 16, which puts analysis x 30 at 46.
    for (std::size_t k = 0; k <= FMarks.size(); ++k) {
      const std::int32_t to =
          k < FMarks.size() ? AX + FMarks[k].Left + FShiftBefore[k] : AClip.right;
      RECT run{std::max<std::int32_t>(from, AClip.left), AClip.top,
               std::min<std::int32_t>(to, AClip.right), AClip.bottom};
      // A run scrolled out of the clip, or empty between two adjacent marks, is not drawn.
      if (run.left < run.right)
        ScriptStringOut(FAnalysis, AX + FShiftBefore[k], AY, ETO_CLIPPED, &run, ASelStart, ASelEnd,
                        ADisabled ? TRUE : FALSE);
      if (k < FMarks.size()) from = to + FMarks[k].Width;
    }
  }
  // The marks' cells on screen, left to right, as (left, right, mark).
  template <class TVisit>
  void ForEachMark(TVisit&& AVisit) const {
    for (std::size_t k = 0; k < FMarks.size(); ++k) {
      const std::int32_t left = FMarks[k].Left + FShiftBefore[k];
      AVisit(left, left + FMarks[k].Width, FMarks[k]);
    }
  }

 private:
  // The shifts are empty when the constructor returned early, for an empty row or a failed
  // analysis.
  std::int32_t Shift() const { return FShiftBefore.empty() ? 0 : FShiftBefore.back(); }
  // An x of the analysis on screen: moved over by the marks wholly on its left.
  std::int32_t ToScreen(std::int32_t AX) const {
    // Finds the first mark whose right edge lies beyond AX; the marks before it count as passed.
    // For a mark at 20 to 30 with a box 24 wide, 20 stays 20 and 30 becomes 44.
    const auto after = std::upper_bound(
        FMarks.begin(), FMarks.end(), AX,
        [](std::int32_t AValue, const TMarkCell& AMark) { return AValue < AMark.Right; });
    return FShiftBefore.empty()
               ? AX
               : AX + FShiftBefore[static_cast<std::size_t>(after - FMarks.begin())];
  }
  // An x on screen in the analysis: inside a mark's cell, at the same share of its width.
  std::int32_t FromScreen(std::int32_t AX) const {
    // The reverse of ToScreen. With the same mark, its cell covers 20 to 44 on screen: 32 is
    // halfway and gives 20 + 12 * 10 / 24 = 25, while 50 lies behind the mark and gives 36.
    for (std::size_t k = 0; k < FMarks.size(); ++k) {
      const std::int32_t left = FMarks[k].Left + FShiftBefore[k];
      if (AX < left) return AX - FShiftBefore[k];
      if (AX < left + FMarks[k].Width)
        return FMarks[k].Left +
               (AX - left) * (FMarks[k].Right - FMarks[k].Left) / std::max(1, FMarks[k].Width);
    }
    return AX - Shift();
  }

  // Owned by this object; null means that there is nothing to measure or draw.
  SCRIPT_STRING_ANALYSIS FAnalysis = nullptr;
  int FLength = 0;
  // Sorted by Left, which the searches and the left-to-right drawing depend on.
  std::vector<TMarkCell> FMarks;
  std::vector<std::int32_t> FShiftBefore;
};

// Draws the marks of AShaped, drawn at (AX, ATop) in rows AHeight high, in their cells: selected
// within [ASelStart, ASelEnd), only inside AClip.
void PaintMarks(HDC ADC, const TShapedRow& AShaped, std::int32_t AX, std::int32_t ATop,
                std::int32_t AHeight, const RECT& AClip, int ASelStart, int ASelEnd,
                bool AFocused) {
  // The clip region and text colour set below are undone by RestoreDC, so the next row is drawn
  // with the painter's own.
  const int saved = SaveDC(ADC);
  IntersectClipRect(ADC, AClip.left, AClip.top, AClip.right, AClip.bottom);
  AShaped.ForEachMark([&](std::int32_t ALeft, std::int32_t ARight,
                          const TShapedRow::TMarkCell& AMark) {
    const RECT cell{AX + ALeft, ATop, AX + ARight, ATop + AHeight};
    // Cells wholly outside the clip are skipped before anything is drawn.
    if (cell.right <= AClip.left || cell.left >= AClip.right) return;
    // The cell's background, then a thin box around the abbreviation, both in the text's
    // colours there.
    const bool selected = AMark.At >= ASelStart && AMark.At < ASelEnd;
    // A selection in a view without the focus is shown in the button colours instead of the
    // highlight.
    const int background = selected ? (AFocused ? COLOR_HIGHLIGHT : COLOR_BTNFACE) : COLOR_WINDOW;
    const int ink = selected ? (AFocused ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT) : COLOR_WINDOWTEXT;
    FillRect(ADC, &cell, GetSysColorBrush(background));
    RECT box{cell.left + MarkGap, cell.top + 1, cell.right - MarkGap, cell.bottom - 1};
    FrameRect(ADC, &box, GetSysColorBrush(ink));
    const std::u16string mark = UnitMarkText(AMark.Unit);
    SetTextColor(ADC, GetSysColor(ink));
    DrawTextW(ADC, reinterpret_cast<const wchar_t*>(mark.data()), static_cast<int>(mark.size()),
              &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
  });
  RestoreDC(ADC, saved);
}

}  // namespace

TTextView::TTextView(TForm* AParent)
    : TControl(AParent, RegisteredClass(), WS_TABSTOP | WS_VSCROLL | WS_HSCROLL, WS_EX_CLIENTEDGE) {
  // A device context in memory, so that rows can be measured at times when nothing is being
  // painted.
  FMeasureDC = CreateCompatibleDC(nullptr);
  // The layout is registered before the view, because TextChanged reads the scroll range and the
  // widest row from it.
  FModel.AddListener(FLayout);
  FModel.AddListener(*this);
  // Needs FMeasureDC from above. The stock font serves until the form sends its own by WM_SETFONT.
  FontChanged(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
}

TTextView::~TTextView() {
  FModel.RemoveListener(*this);
  FModel.RemoveListener(FLayout);
  // A clipboard owner that is destroyed is sent WM_RENDERALLFORMATS, but by then the user data is
  // cleared and the view would not see it, so the text is delivered here.
  if (GetClipboardOwner() == Handle() && OpenClipboard(Handle())) {
    // What was promised is made now, while the snapshot still exists.
    RenderClipboard();
    CloseClipboard();
  }
  // The messages that destroying the window sends find no view any more.
  SetWindowLongPtrW(Handle(), GWLP_USERDATA, 0);
  // A client may still hold a reference, so Release need not end the object; it is disconnected
  // from the view before the view's own reference is given up.
  if (FAccessible != nullptr) {
    DisconnectTextViewAccessible(FAccessible);
    FAccessible->Release();
  }
  if (FAutomation != nullptr) {
    DisconnectTextViewAutomation(FAutomation);
    FAutomation->Release();
  }
  if (FMeasureDC != nullptr) DeleteDC(FMeasureDC);
}

// ---- Programmatic changes ----

void TTextView::SetText(std::u16string&& AText) {
  FModel.SetText(std::move(AText));
  EnsureCaretVisible();
}

void TTextView::ClearText() {
  FModel.Clear();
}

TTextAppender TTextView::BeginAppend() {
  return FModel.BeginAppend();
}

void TTextView::SetWordWrap(bool AValue) {
  if (FWordWrap == AValue) return;
  FWordWrap = AValue;
  // Rows wrapped to the width leave nothing to scroll to sideways.
  FScrollX = 0;
  Relayout();
}

void TTextView::SetReadOnly(bool AValue) {
  FReadOnly = AValue;
}

void TTextView::SetScrollBars(bool AHorizontal, bool AVertical) {
  LONG_PTR style = GetWindowLongPtrW(Handle(), GWL_STYLE);
  style = AHorizontal ? style | WS_HSCROLL : style & ~static_cast<LONG_PTR>(WS_HSCROLL);
  style = AVertical ? style | WS_VSCROLL : style & ~static_cast<LONG_PTR>(WS_VSCROLL);
  SetWindowLongPtrW(Handle(), GWL_STYLE, style);
  // A changed window style shows only once the frame is recalculated, which SWP_FRAMECHANGED asks
  // for without moving or resizing.
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  UpdateScrollBars();
}

void TTextView::FontChanged(HFONT AFont) {
  // The font is borrowed: its owner, the form or the system, must keep it alive while the view
  // uses it.
  FFont = AFont;
  SelectObject(FMeasureDC, FFont);
  TEXTMETRICW metrics{};
  GetTextMetricsW(FMeasureDC, &metrics);
  // At least one pixel, even if the metrics could not be read and are still zero.
  FRowHeight = std::max<std::int32_t>(1, metrics.tmHeight);
  FAverageWidth = metrics.tmAveCharWidth;
  // The cached box widths and the layout's measurements belong to the old font; both are dropped
  // before Relayout measures again.
  FMarkWidths.clear();
  FLayout.Invalidate();
  Relayout();
  // A caret's height is fixed when it is created, so a new row height needs a new caret, which
  // starts out hidden.
  if (FHasCaret) {
    DestroyCaret();
    CreateCaret(Handle(), nullptr, std::max(1, GetSystemMetrics(SM_CXBORDER)), FRowHeight);
    ShowCaret(Handle());
    UpdateCaret();
  }
  InvalidateRect(Handle(), nullptr, FALSE);
}

// ---- Measuring ----

std::size_t TTextView::TUniscribeMeasurer::FitUnits(std::u16string_view AText, double AWidth) {
  // Answers how many units from the start fit into AWidth: advances of 7, 7 and 7 with room for 15
  // give 2. The answer is 0 when even the first unit is too wide.
  const TShownRow shown = ShowRow(AText, [this](char16_t AUnit) { return FView.MarkWidth(AUnit); });
  const TShapedRow shaped(FView.FMeasureDC, shown);
  // Without an analysis there are no widths to add up, so the whole text counts as fitting.
  if (shaped.Analysis() == nullptr) return AText.size();
  const std::vector<int> widths = shaped.LogicalWidths();
  double sum = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    sum += widths[i];
    if (sum > AWidth) return i;
  }
  return AText.size();
}

TTextRowSize TTextView::TUniscribeMeasurer::MeasureRow(std::u16string_view ARow) {
  const TShownRow shown = ShowRow(ARow, [this](char16_t AUnit) { return FView.MarkWidth(AUnit); });
  const TShapedRow shaped(FView.FMeasureDC, shown);
  // The height is the font's and the same for every row; the width includes the marks' boxes and
  // is 0 for an empty row.
  return {static_cast<double>(shaped.Width()), static_cast<double>(FView.FRowHeight)};
}

double TTextView::TUniscribeMeasurer::CaretX(std::u16string_view ARow, std::size_t AIndex) {
  const TShownRow shown = ShowRow(ARow, [this](char16_t AUnit) { return FView.MarkWidth(AUnit); });
  const TShapedRow shaped(FView.FMeasureDC, shown);
  // The x counts from the start of the row; margin and horizontal scrolling are added by the
  // callers in the view.
  return shaped.X(static_cast<int>(AIndex));
}

std::size_t TTextView::TUniscribeMeasurer::NearestCaret(std::u16string_view ARow, double AX) {
  const TShownRow shown = ShowRow(ARow, [this](char16_t AUnit) { return FView.MarkWidth(AUnit); });
  const TShapedRow shaped(FView.FMeasureDC, shown);
  // Rounds to the nearer caret place, where UnitUnder below answers the unit whose cell holds the
  // point.
  return static_cast<std::size_t>(shaped.IndexAt(static_cast<std::int32_t>(AX)));
}

std::size_t TTextView::TUniscribeMeasurer::UnitUnder(std::u16string_view ARow, double AX) {
  const TShownRow shown = ShowRow(ARow, [this](char16_t AUnit) { return FView.MarkWidth(AUnit); });
  const TShapedRow shaped(FView.FMeasureDC, shown);
  return std::min<std::size_t>(
      static_cast<std::size_t>(shaped.UnitAt(static_cast<std::int32_t>(AX))), ARow.size());
}

double TTextView::TUniscribeMeasurer::AverageUnitWidth() {
  // Kept at 1 or more, so that a caller may divide by it.
  return std::max(1, FView.FAverageWidth);
}

// ---- Edits and what follows them ----

void TTextView::TextChanged(const TTextChange& /*AChange*/) {
  // An edit can change the number of rows and the widest one, so both scroll bars are set again
  // and the whole client area is repainted.
  UpdateScrollBars();
  InvalidateRect(Handle(), nullptr, FALSE);
  NotifyAccessibility(EVENT_OBJECT_VALUECHANGE, OBJID_CLIENT);
  // The flag tells a change of text, true, from a change of the selection, false, as passed in
  // SelectionChanged.
  RaiseTextViewAutomationEvent(FAutomation, true);
}

void TTextView::SelectionChanged(std::size_t /*AOldAnchor*/, std::size_t /*AOldCaret*/) {
  InvalidateRect(Handle(), nullptr, FALSE);
  UpdateCaret();
  NotifyAccessibility(EVENT_OBJECT_TEXTSELECTIONCHANGED, OBJID_CLIENT);
  RaiseTextViewAutomationEvent(FAutomation, false);
}

void TTextView::NotifyAccessibility(std::uint32_t AEvent, std::int32_t AObject) {
  NotifyWinEvent(AEvent, Handle(), AObject, CHILDID_SELF);
}

// ---- Rows ----

std::int32_t TTextView::MarkWidth(char16_t AUnit) {
  auto found = FMarkWidths.find(AUnit);
  // Measured once for each unit and kept until FontChanged clears the cache, since a mark may be
  // asked for many times in a layout.
  if (found == FMarkWidths.end()) {
    const std::u16string mark = UnitMarkText(AUnit);
    SIZE size{};
    GetTextExtentPoint32W(FMeasureDC, reinterpret_cast<const wchar_t*>(mark.data()),
                          static_cast<int>(mark.size()), &size);
    // Padding and gap are counted on both sides: an abbreviation 14 pixels wide gets a cell of 14
    // + 2 * (2 + 1) = 20.
    found = FMarkWidths.emplace(AUnit, size.cx + 2 * (MarkPadding + MarkGap)).first;
  }
  return found->second;
}

std::int32_t TTextView::TextWidth() const {
  RECT client{};
  GetClientRect(Handle(), &client);
  // A client area 200 pixels wide leaves 196 for text. The result is at least 1, even for a window
  // that has no size yet.
  return std::max<std::int32_t>(1, client.right - 2 * Margin);
}

void TTextView::Relayout() {
  RECT client{};
  GetClientRect(Handle(), &client);
  // A wrap width of 0 turns wrapping off.
  FLayout.SetWrapWidth(FWordWrap ? TextWidth() : 0);
  FLayout.SetViewHeight(std::max<LONG>(1, client.bottom - Margin));
  Scrolled();
}

// To be called after the scroll position changes: the bars, the rows and the caret are drawn from
// it and must follow together.
void TTextView::Scrolled() {
  UpdateScrollBars();
  InvalidateRect(Handle(), nullptr, FALSE);
  UpdateCaret();
}

void TTextView::UpdateScrollBars() {
  if (Handle() == nullptr) return;
  const TTextScrollBar bar = FLayout.VerticalScrollBar();
  // SIF_DISABLENOSCROLL greys out a bar that has nothing to scroll instead of hiding it, so the
  // client width, and with it the wrapping, does not change as the text grows.
  SCROLLINFO vertical{sizeof vertical, SIF_ALL | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  if (bar.Maximum > 0) {
    // Windows lets the thumb go up to nMax - nPage + 1. With a maximum of 50 and a page of 20,
    // nMax is 69 and the thumb stops at 50.
    vertical.nMax = bar.Maximum + bar.PageStep - 1;
    vertical.nPage = static_cast<UINT>(bar.PageStep);
    vertical.nPos = bar.Value;
  }
  SetScrollInfo(Handle(), SB_VERT, &vertical, TRUE);
  const std::int32_t width = TextWidth();
  const auto widest = static_cast<std::int32_t>(FLayout.WidestRow());
  SCROLLINFO horizontal{sizeof horizontal, SIF_ALL | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  if (widest > width) {
    horizontal.nMax = widest;
    horizontal.nPage = static_cast<UINT>(width);
    horizontal.nPos = FScrollX;
  } else {
    // The widest row fits, so a leftover horizontal scroll would hide its start.
    FScrollX = 0;
  }
  SetScrollInfo(Handle(), SB_HORZ, &horizontal, TRUE);
}

void TTextView::EnsureCaretVisible() {
  EnsureVisible(FModel.Caret());
}

void TTextView::EnsureVisible(std::size_t AOffset) {
  const bool moved = FLayout.EnsureVisible(AOffset);
  bool sideways = false;
  const std::int32_t width = TextWidth();
  // Horizontal work is needed only if a row is too wide or the view is still scrolled sideways.
  if (FLayout.WidestRow() > width || FScrollX > 0) {
    const auto x = static_cast<std::int32_t>(FLayout.CaretX(AOffset));
    std::int32_t scroll = FScrollX;
    // Leaves a quarter of the width in front of the caret: with width 200 and scroll 300, a caret
    // at 280 gives scroll 230.
    if (x < scroll) scroll = std::max(0, x - width / 4);
    // Likewise on the right: a caret at 520 gives 520 - 200 + 50 = 370, which shows it 150 pixels
    // in.
    if (x >= scroll + width) scroll = x - width + width / 4;
    sideways = scroll != FScrollX;
    FScrollX = scroll;
  }
  if (moved || sideways) {
    Scrolled();
  } else {
    // Scrolled updates the caret itself; without scrolling it still has to be placed.
    UpdateCaret();
  }
}

TTextRange TTextView::RowAt(std::size_t AOffset) {
  const TTextRow row = FLayout.Row(FLayout.RowOf(AOffset));
  return {row.Start, row.End};
}

TTextRange TTextView::RowRangeAt(std::size_t AOffset) {
  return FLayout.RowRange(AOffset);
}

std::vector<TTextRange> TTextView::VisibleRowRanges() {
  std::vector<TTextRange> rows;
  FLayout.ForEachVisibleRow([&](const TTextRowPos&, const TTextRow& ARow, double) {
    rows.push_back(FLayout.RowRange(ARow.Start));
    // True asks the layout to go on to the next visible row.
    return true;
  });
  return rows;
}

bool TTextView::UnitRect(std::size_t AOffset, std::int32_t& ALeft, std::int32_t& ATop,
                         std::int32_t& ARight, std::int32_t& ABottom) {
  const TTextRect rect = FLayout.UnitRect(AOffset);
  // Here the four results are left untouched, so a caller must test the answer before using them.
  if (rect.Empty()) return false;
  ALeft = Margin - FScrollX + static_cast<std::int32_t>(rect.X);
  // A unit without a width of its own still gets one pixel, so the rectangle is not empty.
  ARight = ALeft + std::max<std::int32_t>(1, static_cast<std::int32_t>(rect.Width));
  ATop = Margin + static_cast<std::int32_t>(rect.Y);
  ABottom = ATop + static_cast<std::int32_t>(rect.Height);
  return true;
}

std::size_t TTextView::OffsetAt(std::int32_t AX, std::int32_t AY) {
  // Takes off the margin and adds the horizontal scroll, the reverse of UnitRect: x 50 with a
  // scroll of 30 is row x 78.
  return FLayout.OffsetAt(AX - Margin + FScrollX, AY - Margin);
}

void TTextView::UpdateCaret() {
  if (!FHasCaret) return;
  const std::size_t caret = FModel.Caret();
  const TTextRowPos row = FLayout.RowOf(caret);
  // Stays -1 when the caret's row is not among the visible ones.
  double top = -1;
  FLayout.ForEachVisibleRow([&](const TTextRowPos& APos, const TTextRow&, double ATop) {
    if (APos == row) top = ATop;
    // The rows come from top to bottom, so the walk can stop at the caret's row or the first one
    // after it.
    return APos < row;
  });
  if (top < 0) {
    // The caret is parked outside the window rather than hidden, which leaves the count of
    // ShowCaret and HideCaret calls alone.
    SetCaretPos(-1000, -1000);
  } else {
    SetCaretPos(Margin - FScrollX + static_cast<std::int32_t>(FLayout.CaretX(caret)),
                Margin + static_cast<std::int32_t>(top));
  }
  // Comes after SetCaretPos, because it reads the caret's position back from the system.
  PlaceComposition();
  NotifyWinEvent(EVENT_OBJECT_LOCATIONCHANGE, Handle(), OBJID_CARET, CHILDID_SELF);
}

// ---- The user's operations ----

void TTextView::Undo() {
  if (!FReadOnly && FModel.Undo()) EnsureCaretVisible();
}

void TTextView::Redo() {
  if (!FReadOnly && FModel.Redo()) EnsureCaretVisible();
}

void TTextView::Cut() {
  if (FReadOnly || !FModel.HasSelection()) return;
  // Copy has to run first, as it takes its snapshot from the selection that the next line removes.
  Copy();
  FModel.Cut();
  EnsureCaretVisible();
}

void TTextView::Copy() {
  if (!FModel.HasSelection() || !OpenClipboard(Handle())) return;
  const TScopeGuard close([] { CloseClipboard(); });
  // Emptying tells the clipboard's owner, perhaps this view, to drop what it promised.
  EmptyClipboard();
  // Has to follow EmptyClipboard: if this view was the owner, WM_DESTROYCLIPBOARD has just reset
  // FClipboard and would have wiped out a snapshot taken earlier.
  FClipboard = FModel.SelectionSnapshot();
  // A null handle only promises the text. The system asks for it by WM_RENDERFORMAT when a program
  // wants it, so a large selection is not copied until then.
  SetClipboardData(CF_UNICODETEXT, nullptr);
}

// Delivers the promised text. The clipboard must be open already: the callers see to it, except in
// WM_RENDERFORMAT, where the program that asks has opened it.
void TTextView::RenderClipboard() {
  if (FClipboard.Empty()) return;
  const std::size_t length = FClipboard.Length();
  // One unit more than the text, for the terminating null that CF_UNICODETEXT requires.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (length + 1) * sizeof(wchar_t));
  if (memory == nullptr) return;
  auto* units = static_cast<char16_t*>(GlobalLock(memory));
  if (units == nullptr) {
    GlobalFree(memory);
    return;
  }
  std::size_t at = 0;
  FClipboard.ForEachChunk([&](std::u16string_view APiece) {
    std::memcpy(units + at, APiece.data(), APiece.size() * sizeof(char16_t));
    at += APiece.size();
    return true;
  });
  units[at] = u'\0';
  GlobalUnlock(memory);
  // After a success the system owns the memory and it must not be freed here; after a failure it
  // is still ours.
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
}

void TTextView::Paste() {
  if (FReadOnly || !OpenClipboard(Handle())) return;
  // The text is copied out of the clipboard's memory, so that the clipboard is closed again before
  // the model changes and its listeners run.
  std::u16string text;
  {
    const TScopeGuard close([] { CloseClipboard(); });
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) return;
    const auto* units = static_cast<const char16_t*>(GlobalLock(data));
    if (units == nullptr) return;
    // The block may be larger than the text, and the search ends at its size, so text without a
    // terminating null is not read past the end.
    const std::size_t room = GlobalSize(data) / sizeof(char16_t);
    const std::size_t length =
        static_cast<std::size_t>(std::find(units, units + room, u'\0') - units);
    text.assign(units, length);
    GlobalUnlock(data);
  }
  InsertFromOutside(text);
}

void TTextView::InsertFromOutside(std::u16string_view AText) {
  if (FReadOnly) return;
  // Text from other programs may have bare LF line breaks, which are brought to CR LF before they
  // enter the model.
  FModel.Paste(WithCrLf(AText));
  EnsureCaretVisible();
}

void TTextView::ReplaceRange(std::size_t AStart, std::size_t AEnd, std::u16string_view AText) {
  if (FReadOnly) return;
  // The text goes in as it is given; unlike InsertFromOutside, this does not convert line breaks.
  FModel.Replace(AStart, AEnd, AText);
  EnsureCaretVisible();
}

void TTextView::DeleteSelection() {
  if (FReadOnly || !FModel.HasSelection()) return;
  FModel.Replace(FModel.Selection().Start, FModel.Selection().End, u"");
  EnsureCaretVisible();
}

void TTextView::SelectAll() {
  // The view is not scrolled to the caret here, unlike after Select, so the user keeps the place
  // they were reading.
  FModel.SelectAll();
}

void TTextView::Select(std::size_t AAnchor, std::size_t ACaret) {
  FModel.Select(AAnchor, ACaret);
  EnsureCaretVisible();
}

// ---- Caret moves ----

void TTextView::MoveByCharacter(bool AForward, bool AExtend) {
  // -1 means that no goal is set: after a sideways move, the next vertical one starts from the
  // caret's new x.
  FGoalX = -1;
  FModel.MoveCaret(AForward ? TCaretMove::CharRight : TCaretMove::CharLeft, AExtend);
  EnsureCaretVisible();
}

void TTextView::MoveVertically(std::int32_t ARows, bool AExtend) {
  // The x that vertical moves aim for. Keeping it between calls lets the caret return to its
  // column after passing a shorter row.
  double goal = FGoalX;
  const std::size_t target = FLayout.MoveByRows(FModel.Caret(), ARows, goal);
  FModel.SetCaret(target, AExtend);
  FGoalX = goal;
  EnsureCaretVisible();
}

void TTextView::MoveToRowEdge(bool AEnd, bool AExtend) {
  FGoalX = -1;
  FModel.SetCaret(FLayout.RowEdge(FModel.Caret(), AEnd), AExtend);
  EnsureCaretVisible();
}

// ---- Messages ----

bool TTextView::KeyDown(std::uintptr_t AKey) {
  const bool control = KeyIsDown(VK_CONTROL);
  const bool shift = KeyIsDown(VK_SHIFT);
  const bool alt = KeyIsDown(VK_MENU);
  // Alt with Backspace undoes; other Alt keys are left to the system for menus and window
  // commands. Ctrl with Alt goes on below, since AltGr arrives as both.
  if (alt && !control) {
    if (AKey == VK_BACK) {
      Undo();
      return true;
    }
    return false;
  }
  switch (AKey) {
    case VK_LEFT:
    case VK_RIGHT:
      if (control) {
        FGoalX = -1;
        FModel.MoveCaret(AKey == VK_RIGHT ? TCaretMove::WordRight : TCaretMove::WordLeft, shift);
        EnsureCaretVisible();
      } else {
        MoveByCharacter(AKey == VK_RIGHT, shift);
      }
      return true;
    case VK_UP:
    case VK_DOWN:
      if (control) {
        // Ctrl with an arrow scrolls by a row and leaves the caret where it is.
        if (FLayout.ScrollRows(AKey == VK_DOWN ? 1 : -1) != 0) Scrolled();
      } else {
        MoveVertically(AKey == VK_DOWN ? 1 : -1, shift);
      }
      return true;
    case VK_PRIOR:
    case VK_NEXT: {
      const std::int32_t rows = FLayout.PageRows();
      // The view scrolls first and the caret then moves by the same number of rows, so it keeps
      // its height on screen. At either end of the text the view may stop while the caret still
      // moves.
      if (FLayout.ScrollRows(AKey == VK_NEXT ? rows : -rows) != 0) Scrolled();
      MoveVertically(AKey == VK_NEXT ? rows : -rows, shift);
      return true;
    }
    case VK_HOME:
    case VK_END:
      if (control) {
        FGoalX = -1;
        FModel.MoveCaret(AKey == VK_END ? TCaretMove::DocumentEnd : TCaretMove::DocumentStart,
                         shift);
        EnsureCaretVisible();
      } else {
        MoveToRowEdge(AKey == VK_END, shift);
      }
      return true;
    case VK_DELETE:
      // Shift with Delete is the older key for Cut.
      if (shift && !control) {
        Cut();
      } else if (!FReadOnly) {
        if (control) {
          FModel.DeleteWordForward();
        } else {
          FModel.DeleteForward();
        }
        EnsureCaretVisible();
      }
      return true;
    case VK_INSERT:
      // Ctrl with Insert copies and Shift with Insert pastes; with both or neither the key does
      // nothing but still counts as handled.
      if (control && !shift) Copy();
      if (shift && !control) Paste();
      return true;
    default:
      break;
  }
  // With AltGr both Ctrl and Alt are down. Such a key must produce its character through WM_CHAR
  // instead of running a shortcut.
  if (!control || alt) return false;
  switch (AKey) {
    case 'A':
      SelectAll();
      return true;
    case 'C':
      Copy();
      return true;
    case 'X':
      Cut();
      return true;
    case 'V':
      Paste();
      return true;
    case 'Z':
      if (shift) {
        Redo();
      } else {
        Undo();
      }
      return true;
    case 'Y':
      Redo();
      return true;
    // Deletes the word before the caret. The character that Ctrl with Backspace also sends is
    // 0x7F, which Character ignores, so nothing is deleted twice.
    case VK_BACK:
      if (!FReadOnly) {
        FModel.DeleteWordBackward();
        EnsureCaretVisible();
      }
      return true;
    default:
      return false;
  }
}

void TTextView::Character(char16_t AUnit) {
  if (FReadOnly) return;
  const bool control = KeyIsDown(VK_CONTROL);
  const bool alt = KeyIsDown(VK_MENU);
  if (AUnit == u'\b') {
    // Ctrl with H arrives as the same character, so nothing is removed while Ctrl is down.
    if (!control) FModel.Backspace();
  } else if (AUnit == u'\r') {
    // Enter arrives as a CR alone, but goes into the text as a full CR LF.
    FModel.TypeText(u"\r\n");
  } else if (AUnit == u'\t') {
    // Tab moves the focus on; Ctrl+Tab, which the form leaves to the box, types one.
    if (control) FModel.TypeText(u"\t");
  } else if (AUnit < 0x20 || AUnit == 0x7F) {
    // The control characters that Ctrl with a letter makes are commands, not text; Ctrl with
    // Alt is AltGr on many keyboards, which types.
    return;
  } else if (!control || alt) {
    // WM_CHAR brings one UTF-16 unit at a time, so a character outside the basic plane comes as
    // two calls.
    const char16_t unit[1] = {AUnit};
    FModel.TypeText(std::u16string_view(unit, 1));
  } else {
    return;
  }
  EnsureCaretVisible();
}

void TTextView::MouseDown(std::int32_t AX, std::int32_t AY, bool AShift, bool ADouble) {
  // Taking the focus creates the caret through WM_SETFOCUS before the click places it.
  SetFocus();
  const std::size_t offset = OffsetAt(AX, AY);
  // Windows reports no triple click, so a plain press counts as one when it follows a double click
  // within the system's time and distance.
  const bool triple = !ADouble && FDoubleClicked &&
                      GetMessageTime() - static_cast<LONG>(FDoubleClickTime) <=
                          static_cast<LONG>(GetDoubleClickTime()) &&
                      std::abs(AX - FDoubleClickX) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
                      std::abs(AY - FDoubleClickY) <= GetSystemMetrics(SM_CYDOUBLECLK);
  // Cleared on every press, so the one after a triple click starts afresh as a single click.
  FDoubleClicked = false;
  FGoalX = -1;
  if (ADouble) {
    FDoubleClicked = true;
    FDoubleClickTime = static_cast<std::uint32_t>(GetMessageTime());
    FDoubleClickX = AX;
    FDoubleClickY = AY;
    // Kept as the fixed part of a drag by words, which MouseMove extends from.
    FDragWord = FModel.WordAt(offset);
    FWordDrag = true;
    FModel.Select(FDragWord.Start, FDragWord.End);
  } else if (triple) {
    // A third click selects the whole line with its line break.
    const std::size_t line = FModel.LineOfOffset(offset);
    // The end is the start of the next line, which takes in the line break; the last line has none
    // and ends with its text.
    const std::size_t end =
        line + 1 < FModel.LineCount() ? FModel.LineStart(line + 1) : FModel.LineEnd(line);
    FWordDrag = false;
    FModel.Select(FModel.LineStart(line), end);
  } else {
    FWordDrag = false;
    FModel.SetCaret(offset, AShift);
  }
  FDragging = true;
  // With the capture, moves and the release are reported even outside the window, so a drag can go
  // on past its edges.
  SetCapture(Handle());
  EnsureCaretVisible();
}

void TTextView::MouseMove(std::int32_t AX, std::int32_t AY) {
  if (!FDragging) return;
  RECT client{};
  GetClientRect(Handle(), &client);
  // Dragging above or below the window scrolls one row for each mouse move received.
  if (AY < 0 && FLayout.ScrollRows(-1) != 0) Scrolled();
  if (AY >= client.bottom && FLayout.ScrollRows(1) != 0) Scrolled();
  // The y is held inside the client area, after any scrolling: in a view 300 pixels high, 340
  // becomes 299 and hits the bottom edge.
  const std::size_t offset = OffsetAt(AX, std::clamp<std::int32_t>(AY, 0, client.bottom - 1));
  if (FWordDrag) {
    const TTextRange word = FModel.WordAt(offset);
    // The word first clicked stays selected both ways. With that word at 10 to 15, dragging back
    // into a word at 3 to 7 selects from 15 to 3, and forward into one at 20 to 26 from 10 to 26.
    if (offset < FDragWord.Start) {
      FModel.Select(FDragWord.End, word.Start);
    } else {
      FModel.Select(FDragWord.Start, std::max(word.End, FDragWord.End));
    }
  } else {
    FModel.SetCaret(offset, true);
  }
  EnsureCaretVisible();
}

void TTextView::ShowContextMenu(std::int32_t AX, std::int32_t AY, bool AFromKeyboard) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  // Runs when the method returns, after the chosen command has been carried out.
  const TScopeGuard destroy([menu] { DestroyMenu(menu); });
  const auto add = [menu](UINT AId, const wchar_t* AText, bool AEnabled) {
    AppendMenuW(menu, MF_STRING | (AEnabled ? MF_ENABLED : MF_GRAYED), AId, AText);
  };
  const bool selection = FModel.HasSelection();
  add(CommandUndo, L"&Undo", !FReadOnly && FModel.CanUndo());
  add(CommandRedo, L"&Redo", !FReadOnly && FModel.CanRedo());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  add(CommandCut, L"Cu&t", !FReadOnly && selection);
  add(CommandCopy, L"&Copy", selection);
  add(CommandPaste, L"&Paste", !FReadOnly && IsClipboardFormatAvailable(CF_UNICODETEXT));
  add(CommandDelete, L"&Delete", !FReadOnly && selection);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  add(CommandSelectAll, L"Select &All", !FModel.Empty());
  POINT at{AX, AY};
  if (AFromKeyboard) {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    // If the caret's unit has no rectangle, the menu opens at the client area's top left corner.
    if (!UnitRect(FModel.Caret(), left, top, right, bottom)) left = top = bottom = 0;
    at = {left, bottom};
    // A menu takes screen coordinates. Those of a mouse click are so already, while the caret's
    // are relative to the client area.
    ClientToScreen(Handle(), &at);
  }
  // TPM_RETURNCMD hands the choice back as the result instead of posting WM_COMMAND; 0, for no
  // choice, falls to the default branch.
  const UINT command = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, Handle(), nullptr));
  switch (command) {
    case CommandUndo:
      Undo();
      break;
    case CommandRedo:
      Redo();
      break;
    case CommandCut:
      Cut();
      break;
    case CommandCopy:
      Copy();
      break;
    case CommandPaste:
      Paste();
      break;
    case CommandDelete:
      DeleteSelection();
      break;
    case CommandSelectAll:
      SelectAll();
      break;
    default:
      break;
  }
}

void TTextView::PlaceComposition() {
  HIMC context = ImmGetContext(Handle());
  if (context == nullptr) return;
  POINT caret{};
  // The caret's position is in client coordinates, as the composition window expects, so the
  // composed text appears where it will be inserted.
  GetCaretPos(&caret);
  COMPOSITIONFORM form{};
  form.dwStyle = CFS_POINT;
  form.ptCurrentPos = caret;
  ImmSetCompositionWindow(context, &form);
  LOGFONTW font{};
  if (GetObjectW(FFont, sizeof font, &font) != 0) ImmSetCompositionFontW(context, &font);
  ImmReleaseContext(Handle(), context);
}

void TTextView::Composition(std::intptr_t AFlags) {
  // Text still being composed is ignored here; a finished result is what gets inserted.
  if ((AFlags & GCS_RESULTSTR) == 0) return;
  HIMC context = ImmGetContext(Handle());
  if (context == nullptr) return;
  const TScopeGuard release([this, context] { ImmReleaseContext(Handle(), context); });
  // Asked without a buffer, this answers the size in bytes, not units: 6 bytes make a string of 3.
  const LONG bytes = ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
  if (bytes <= 0) return;
  std::u16string text(static_cast<std::size_t>(bytes) / sizeof(wchar_t), u'\0');
  ImmGetCompositionStringW(context, GCS_RESULTSTR, text.data(), static_cast<DWORD>(bytes));
  // The result is fetched even in a read-only view, but then dropped.
  if (!FReadOnly) {
    FModel.Paste(text);
    EnsureCaretVisible();
  }
}

void TTextView::Paint(HDC ADC, std::int32_t ATop, std::int32_t ABottom) {
  RECT client{};
  GetClientRect(Handle(), &client);
  // The whole area is filled, since the bitmap drawn on starts with undefined contents.
  FillRect(ADC, &client, GetSysColorBrush(COLOR_WINDOW));
  SelectObject(ADC, FFont);
  SetBkMode(ADC, TRANSPARENT);
  SetTextColor(ADC, GetSysColor(COLOR_WINDOWTEXT));
  const TTextRange selection = FModel.Selection();
  const bool focused = GetFocus() == Handle();
  // Counts the rows drawn by the latest paint, not over the view's lifetime.
  FPaintedRows = 0;
  RECT clip{Margin, 0, client.right - Margin, client.bottom};
  FLayout.ForEachVisibleRow([&](const TTextRowPos& APos, const TTextRow& ARow, double ARowTop) {
    const std::int32_t y = Margin + static_cast<std::int32_t>(ARowTop);
    // Rows come from top to bottom, so the first one below the area to repaint ends the walk;
    // those above it are skipped.
    if (y >= ABottom) return false;
    if (y + FRowHeight <= ATop) return true;
    std::u16string units(ARow.End - ARow.Start, u'\0');
    // Cut to what was actually copied, so that no filler units are shaped.
    units.resize(FModel.CopyText(ARow.Start, ARow.End, units.data()));
    const TShownRow shown = ShowRow(units, [this](char16_t AUnit) { return MarkWidth(AUnit); });
    // Shaped on the device context being painted rather than FMeasureDC, because the analysis
    // draws to the one it was made with.
    const TShapedRow shaped(ADC, shown);
    int selStart = 0;
    int selEnd = 0;
    // Turns the overlap into indices within the row: for a row from 100 to 140 and a selection
    // from 120 to 200 they are 20 and 40. Without an overlap both stay 0.
    if (selection.Start < ARow.End && selection.End > ARow.Start) {
      selStart = static_cast<int>(std::max(selection.Start, ARow.Start) - ARow.Start);
      selEnd = static_cast<int>(std::min(selection.End, ARow.End) - ARow.Start);
    }
    // A selected line break shows as a highlighted cell after the row's text.
    if (ARow.LastOfLine && APos.Line + 1 < FModel.LineCount() && selection.Start <= ARow.End &&
        selection.End > ARow.End) {
      // The cell starts where the text ends, including the widened marks; an empty row shows it at
      // the left edge.
      const std::int32_t x = Margin - FScrollX + shaped.Width();
      RECT cell{x, y, x + FRowHeight / 3 + 1, y + FRowHeight};
      FillRect(ADC, &cell, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
    }
    if (shaped.Analysis() != nullptr) {
      shaped.Draw(Margin - FScrollX, y, clip, selStart, selEnd, !focused);
      // Drawn after the text, into the cells that Draw left empty.
      PaintMarks(ADC, shaped, Margin - FScrollX, y, FRowHeight, clip, selStart, selEnd, focused);
    }
    ++FPaintedRows;
    return true;
  });
}

// Answers true when AResult is the reply to the message; false passes the message on to
// DefWindowProcW. AResult starts at 0, the usual reply to a handled message.
bool TTextView::HandleMessage(std::uint32_t AMessage, std::uintptr_t AWParam, std::intptr_t ALParam,
                              std::intptr_t& AResult) {
  AResult = 0;
  switch (AMessage) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(Handle(), &paint);
      RECT client{};
      GetClientRect(Handle(), &client);
      // Drawn off screen first, so that the rows never flicker.
      HDC buffer = CreateCompatibleDC(dc);
      // At least one pixel each way, so the bitmap has a valid size even when the client area is
      // empty.
      HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max<LONG>(1, client.right),
                                              std::max<LONG>(1, client.bottom));
      HGDIOBJ old = SelectObject(buffer, bitmap);
      Paint(buffer, paint.rcPaint.top, paint.rcPaint.bottom);
      // Only the part that needs repainting is copied to the window.
      BitBlt(dc, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right - paint.rcPaint.left,
             paint.rcPaint.bottom - paint.rcPaint.top, buffer, paint.rcPaint.left,
             paint.rcPaint.top, SRCCOPY);
      // A bitmap cannot be deleted while it is selected, so the old one is put back first.
      SelectObject(buffer, old);
      DeleteObject(bitmap);
      DeleteDC(buffer);
      EndPaint(Handle(), &paint);
      return true;
    }
    case WM_ERASEBKGND:
      // Claims the background as erased; Paint fills it in the buffer, and erasing here would make
      // the window flash.
      AResult = 1;
      return true;
    case WM_SIZE:
      Relayout();
      return true;
    case WM_SETFOCUS:
      CreateCaret(Handle(), nullptr, std::max(1, GetSystemMetrics(SM_CXBORDER)), FRowHeight);
      // Has to be set before UpdateCaret, which does nothing while it is false.
      FHasCaret = true;
      UpdateCaret();
      ShowCaret(Handle());
      // The selection's colours depend on the focus, so the rows are drawn again here and when the
      // focus leaves.
      InvalidateRect(Handle(), nullptr, FALSE);
      NotifyAccessibility(EVENT_OBJECT_FOCUS, OBJID_CLIENT);
      return true;
    case WM_KILLFOCUS:
      FHasCaret = false;
      // The system has one caret for a thread's windows, so it is given up along with the focus.
      DestroyCaret();
      InvalidateRect(Handle(), nullptr, FALSE);
      return true;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS;
      const auto* message = reinterpret_cast<const MSG*>(ALParam);
      // Tab and Esc go to the form (the focus moves on); every other key is the box's.
      if (message != nullptr && message->message == WM_KEYDOWN && message->wParam != VK_TAB &&
          message->wParam != VK_ESCAPE)
        code |= DLGC_WANTMESSAGE;
      if (message != nullptr && message->message == WM_CHAR && message->wParam != u'\t' &&
          message->wParam != 0x1B)
        code |= DLGC_WANTMESSAGE;
      // Keeps Ctrl with Tab from moving the focus, so that it reaches Character and types a tab.
      if (message != nullptr && message->wParam == VK_TAB && KeyIsDown(VK_CONTROL))
        code |= DLGC_WANTMESSAGE;
      AResult = code;
      return true;
    }
    case WM_KEYDOWN:
      return KeyDown(AWParam);
    case WM_SYSKEYDOWN:
      // Alt with another key goes to the default handling, which keeps keys such as Alt with F4
      // working.
      if (AWParam == VK_BACK) return KeyDown(AWParam);
      return false;
    case WM_CHAR:
      Character(static_cast<char16_t>(AWParam));
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // The halves are signed: with the mouse captured, a point left of or above the window is
      // negative, and 0xFFFB has to be read as -5.
      MouseDown(static_cast<short>(LOWORD(ALParam)), static_cast<short>(HIWORD(ALParam)),
                (AWParam & MK_SHIFT) != 0, AMessage == WM_LBUTTONDBLCLK);
      return true;
    case WM_MOUSEMOVE:
      MouseMove(static_cast<short>(LOWORD(ALParam)), static_cast<short>(HIWORD(ALParam)));
      return true;
    case WM_LBUTTONUP:
      FDragging = false;
      // Releasing sends WM_CAPTURECHANGED, which also ends a drag when something else takes the
      // capture away.
      if (GetCapture() == Handle()) ReleaseCapture();
      return true;
    case WM_CAPTURECHANGED:
      FDragging = false;
      return true;
    case WM_MOUSEWHEEL: {
      UINT lines = 3;
      SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
      // Fine wheels send parts of a notch, which add up here. Three turns of 50 make 150: one
      // notch of 120 is scrolled and 30 stay for the next message.
      FWheelRemainder += static_cast<short>(HIWORD(AWParam));
      const std::int32_t notches = FWheelRemainder / WHEEL_DELTA;
      FWheelRemainder -= notches * WHEEL_DELTA;
      if (lines == WHEEL_PAGESCROLL) lines = static_cast<UINT>(FLayout.PageRows());
      // Turning the wheel away from the user is positive and scrolls up, hence the minus sign.
      if (FLayout.ScrollRows(-notches * static_cast<std::int32_t>(lines)) != 0) Scrolled();
      return true;
    }
    case WM_VSCROLL: {
      SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(Handle(), SB_VERT, &info);
      switch (LOWORD(AWParam)) {
        case SB_LINEUP:
          FLayout.ScrollRows(-1);
          break;
        case SB_LINEDOWN:
          FLayout.ScrollRows(1);
          break;
        case SB_PAGEUP:
          FLayout.ScrollRows(-FLayout.PageRows());
          break;
        case SB_PAGEDOWN:
          FLayout.ScrollRows(FLayout.PageRows());
          break;
        case SB_TOP:
          FLayout.SetTop({});
          break;
        case SB_BOTTOM:
          FLayout.SetTop(FLayout.MaxTop());
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          // The position comes from GetScrollInfo because the message itself carries just 16 bits
          // of it, too few for a long text.
          FLayout.SetTopFromScrollBar(info.nTrackPos);
          break;
        default:
          break;
      }
      Scrolled();
      return true;
    }
    case WM_HSCROLL: {
      SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(Handle(), SB_HORZ, &info);
      std::int32_t x = FScrollX;
      // One step sideways is as wide as a row is high.
      const std::int32_t step = std::max(1, FRowHeight);
      switch (LOWORD(AWParam)) {
        case SB_LINELEFT:
          x -= step;
          break;
        case SB_LINERIGHT:
          x += step;
          break;
        case SB_PAGELEFT:
          x -= static_cast<std::int32_t>(info.nPage);
          break;
        case SB_PAGERIGHT:
          x += static_cast<std::int32_t>(info.nPage);
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          x = info.nTrackPos;
          break;
        default:
          break;
      }
      // Holds every kind of step to the range: a widest row of 500 in a width of 200 allows 0 to
      // 300. If the rows fit, the upper limit is 0.
      x = std::clamp(x, 0,
                     std::max(0, static_cast<std::int32_t>(FLayout.WidestRow()) - TextWidth()));
      if (x != FScrollX) {
        FScrollX = x;
        UpdateScrollBars();
        InvalidateRect(Handle(), nullptr, FALSE);
        UpdateCaret();
      }
      return true;
    }
    case WM_CONTEXTMENU:
      ShowContextMenu(static_cast<short>(LOWORD(ALParam)), static_cast<short>(HIWORD(ALParam)),
                      ALParam == -1);
      return true;
    case WM_RENDERFORMAT:
      // The clipboard is not opened here, because the program that asked for the text has it open.
      if (AWParam == CF_UNICODETEXT) RenderClipboard();
      return true;
    case WM_RENDERALLFORMATS:
      if (OpenClipboard(Handle())) {
        // Checked again once the clipboard is open, since another program may have taken it over
        // in the meantime.
        if (GetClipboardOwner() == Handle()) RenderClipboard();
        CloseClipboard();
      }
      return true;
    case WM_DESTROYCLIPBOARD:
      // The promise no longer holds, so the snapshot is let go.
      FClipboard = TTextSnapshot();
      return true;
    case WM_IME_STARTCOMPOSITION:
      PlaceComposition();
      // False lets the default handling open the composition window, now that it has been placed.
      return false;
    case WM_IME_COMPOSITION:
      if (ALParam & GCS_RESULTSTR) {
        // Taken here, so that the system does not type the same text again as characters.
        Composition(ALParam);
        return true;
      }
      return false;
    case WM_DESTROY:
      // UI Automation lets go of the element of a window that goes.
      if (FAutomation != nullptr) ReturnTextViewAutomation(Handle(), 0, 0, nullptr);
      return false;
    case WM_SETFONT:
      // A zero font asks for the default one, which is the same stock font the constructor starts
      // with.
      FontChanged(AWParam != 0 ? reinterpret_cast<HFONT>(AWParam)
                               : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
      return true;
    case WM_GETFONT:
      AResult = reinterpret_cast<LRESULT>(FFont);
      return true;
    case WM_GETTEXTLENGTH:
      // Held to INT_MAX, so that callers that keep the length in an int do not see it turn
      // negative.
      AResult = static_cast<LRESULT>(std::min<std::size_t>(FModel.Length(), INT_MAX));
      return true;
    case WM_GETTEXT: {
      // The size given includes the terminating null: 10 units take at most 9 of text. Leaving
      // early at 0 also keeps the subtraction below from wrapping around.
      if (AWParam == 0) return true;
      const std::size_t count = std::min<std::size_t>(FModel.Length(), AWParam - 1);
      auto* buffer = reinterpret_cast<char16_t*>(ALParam);
      const std::size_t copied = FModel.CopyText(0, count, buffer);
      buffer[copied] = u'\0';
      AResult = static_cast<LRESULT>(copied);
      return true;
    }
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const char16_t*>(ALParam);
      // A null pointer sets an empty text. This goes by SetText and so works in a read-only view
      // too.
      SetText(text != nullptr ? std::u16string(text) : std::u16string());
      AResult = TRUE;
      return true;
    }
    case WM_GETOBJECT:
      // The identifier is a negative 32-bit number, so ALParam is cut to LONG before comparing.
      // The automation object is made on the first request and kept for later ones.
      if (static_cast<LONG>(ALParam) == UiaRootObjectId) {
        if (FAutomation == nullptr) FAutomation = CreateTextViewAutomation(*this);
        if (FAutomation != nullptr) {
          AResult = ReturnTextViewAutomation(Handle(), AWParam, ALParam, FAutomation);
          // A zero result leaves the request to the default handling.
          return AResult != 0;
        }
      }
      if (static_cast<LONG>(ALParam) == OBJID_CLIENT) {
        if (FAccessible == nullptr) FAccessible = CreateTextViewAccessible(*this);
        if (FAccessible != nullptr) {
          // The view keeps its own reference to the object until its destructor releases it.
          AResult = LresultFromObject(IidAccessible, AWParam, FAccessible);
          return true;
        }
      }
      return false;
    default:
      return false;
  }
}
