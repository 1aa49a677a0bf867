#include "TTextView.h"

#include <algorithm>
#include <cstring>

#include "TForm.h"
#include "TScopeGuard.h"
#include "TTextViewAccessible.h"
#include "TWordBreak.h"
#include "Win32.h"

namespace {

constexpr wchar_t ClassName[] = L"QuillmarkTextView";
// The rows kept laid out at most; beyond that the cache starts anew from what is on screen.
constexpr std::size_t MaxCachedSegments = 4096;
constexpr std::int32_t Margin = 2;

enum TMenuCommand : UINT {
  CommandUndo = 1,
  CommandRedo,
  CommandCut,
  CommandCopy,
  CommandPaste,
  CommandDelete,
  CommandSelectAll
};

LRESULT CALLBACK TextViewProcedure(HWND AWindow, UINT AMessage, WPARAM AWParam, LPARAM ALParam) {
  if (AMessage == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(ALParam);
    SetWindowLongPtrW(AWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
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

const wchar_t* RegisteredClass() {
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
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
    if (AText[i] == u'\n' && (i == 0 || AText[i - 1] != u'\r')) result += u'\r';
    result += AText[i];
  }
  return result;
}

bool KeyIsDown(int AKey) {
  return (GetKeyState(AKey) & 0x8000) != 0;
}

// One shaped row: the Uniscribe analysis of its shown units, freed with the object.
class TShapedRow {
 public:
  TShapedRow(HDC ADC, const std::u16string& AText) {
    if (AText.empty()) return;
    const HRESULT result = ScriptStringAnalyse(ADC, AText.data(), static_cast<int>(AText.size()),
                                               static_cast<int>(AText.size() * 3 / 2 + 16), -1,
                                               SSA_GLYPHS | SSA_FALLBACK | SSA_TAB, 0, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, &FAnalysis);
    if (FAILED(result)) FAnalysis = nullptr;
    FLength = static_cast<int>(AText.size());
  }
  ~TShapedRow() {
    if (FAnalysis != nullptr) ScriptStringFree(&FAnalysis);
  }
  TShapedRow(const TShapedRow&) = delete;
  TShapedRow& operator=(const TShapedRow&) = delete;

  SCRIPT_STRING_ANALYSIS Analysis() const noexcept { return FAnalysis; }
  int Length() const noexcept { return FLength; }
  std::int32_t Width() const {
    if (FAnalysis == nullptr) return 0;
    const SIZE* size = ScriptString_pSize(FAnalysis);
    return size != nullptr ? size->cx : 0;
  }
  // The x of the caret before unit AIndex (AIndex == Length(): after the last).
  std::int32_t X(int AIndex) const {
    if (FAnalysis == nullptr || AIndex <= 0) return 0;
    int x = 0;
    if (AIndex >= FLength) {
      ScriptStringCPtoX(FAnalysis, FLength - 1, TRUE, &x);
    } else {
      ScriptStringCPtoX(FAnalysis, AIndex, FALSE, &x);
    }
    return x;
  }
  // The index of the caret place nearest to AX.
  int IndexAt(std::int32_t AX) const {
    if (FAnalysis == nullptr || AX <= 0) return 0;
    if (AX >= Width()) return FLength;
    int index = 0;
    int trailing = 0;
    if (FAILED(ScriptStringXtoCP(FAnalysis, AX, &index, &trailing))) return 0;
    return std::clamp(index + trailing, 0, FLength);
  }

 private:
  SCRIPT_STRING_ANALYSIS FAnalysis = nullptr;
  int FLength = 0;
};

}  // namespace

char16_t TTextView::ShownUnit(char16_t AUnit) noexcept {
  if (AUnit < 0x20) return AUnit == u'\t' ? AUnit : static_cast<char16_t>(0x2400 + AUnit);
  switch (AUnit) {
    case 0x7F:
      return 0x2421;  // DEL
    case 0x85:
      return 0x2424;  // next line: SYMBOL FOR NEWLINE
    case 0x2028:
      return 0x23CE;  // line separator: RETURN SYMBOL
    case 0x2029:
      return 0x00B6;  // paragraph separator: PILCROW
    case 0xFFFC:      // a layout takes it for an embedded object of no width
    case 0xFFFE:
    case 0xFFFF:
      return 0xFFFD;
    default:
      return AUnit >= 0xFDD0 && AUnit <= 0xFDEF ? 0xFFFD : AUnit;
  }
}

TTextView::TTextView(TForm* AParent)
    : TControl(AParent, RegisteredClass(), WS_TABSTOP | WS_VSCROLL | WS_HSCROLL, WS_EX_CLIENTEDGE) {
  FMeasureDC = CreateCompatibleDC(nullptr);
  FModel.AddListener(*this);
  FontChanged(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
}

TTextView::~TTextView() {
  FModel.RemoveListener(*this);
  if (GetClipboardOwner() == Handle() && OpenClipboard(Handle())) {
    // What was promised is made now, while the snapshot still exists.
    RenderClipboard();
    CloseClipboard();
  }
  // The messages that destroying the window sends find no view any more.
  SetWindowLongPtrW(Handle(), GWLP_USERDATA, 0);
  if (FAccessible != nullptr) {
    DisconnectTextViewAccessible(FAccessible);
    FAccessible->Release();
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
  FScrollX = 0;
  ClearRows();
  UpdateScrollBars();
  InvalidateRect(Handle(), nullptr, FALSE);
}

void TTextView::SetReadOnly(bool AValue) {
  FReadOnly = AValue;
}

void TTextView::SetScrollBars(bool AHorizontal, bool AVertical) {
  LONG_PTR style = GetWindowLongPtrW(Handle(), GWL_STYLE);
  style = AHorizontal ? style | WS_HSCROLL : style & ~static_cast<LONG_PTR>(WS_HSCROLL);
  style = AVertical ? style | WS_VSCROLL : style & ~static_cast<LONG_PTR>(WS_VSCROLL);
  SetWindowLongPtrW(Handle(), GWL_STYLE, style);
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  UpdateScrollBars();
}

void TTextView::FontChanged(HFONT AFont) {
  FFont = AFont;
  SelectObject(FMeasureDC, FFont);
  TEXTMETRICW metrics{};
  GetTextMetricsW(FMeasureDC, &metrics);
  FRowHeight = std::max<std::int32_t>(1, metrics.tmHeight);
  FAscent = metrics.tmAscent;
  ClearRows();
  UpdateScrollBars();
  if (FHasCaret) {
    DestroyCaret();
    CreateCaret(Handle(), nullptr, std::max(1, GetSystemMetrics(SM_CXBORDER)), FRowHeight);
    ShowCaret(Handle());
    UpdateCaret();
  }
  InvalidateRect(Handle(), nullptr, FALSE);
}

// ---- Edits and what follows them ----

void TTextView::TextChanged(const TTextChange& AChange) {
  const std::size_t lastChanged = AChange.FirstLine + AChange.LinesRemoved;
  decltype(FRows) kept;
  for (auto& [key, rows] : FRows) {
    if (key.first < AChange.FirstLine) {
      kept.emplace(key, std::move(rows));
    } else if (key.first > lastChanged) {
      TSegmentRows moved = std::move(rows);
      const std::size_t shift = AChange.Inserted - AChange.Removed;  // modulo: may wrap
      moved.End += shift;
      for (std::size_t& start : moved.Starts)
        start += shift;
      kept.emplace(std::pair(key.first - AChange.LinesRemoved + AChange.LinesInserted, key.second),
                   std::move(moved));
    }
  }
  FRows = std::move(kept);
  if (FTop.Line > lastChanged) {
    FTop.Line = FTop.Line - AChange.LinesRemoved + AChange.LinesInserted;
  } else if (FTop.Line > AChange.FirstLine + AChange.LinesInserted) {
    FTop = {AChange.FirstLine + AChange.LinesInserted, 0, 0};
  }
  FTop.Line = std::min(FTop.Line, FModel.LineCount() - 1);
  FTop.Segment = std::min(FTop.Segment, SegmentCount(FTop.Line) - 1);
  FTop.Row = std::min(FTop.Row, RowsOf(FTop.Line, FTop.Segment).Starts.size() - 1);
  UpdateScrollBars();
  InvalidateRect(Handle(), nullptr, FALSE);
  NotifyAccessibility(EVENT_OBJECT_VALUECHANGE, OBJID_CLIENT);
}

void TTextView::SelectionChanged(std::size_t /*AOldAnchor*/, std::size_t /*AOldCaret*/) {
  InvalidateRect(Handle(), nullptr, FALSE);
  UpdateCaret();
  NotifyAccessibility(EVENT_OBJECT_TEXTSELECTIONCHANGED, OBJID_CLIENT);
}

void TTextView::NotifyAccessibility(std::uint32_t AEvent, std::int32_t AObject) {
  NotifyWinEvent(AEvent, Handle(), AObject, CHILDID_SELF);
}

// ---- Segments and rows ----

std::size_t TTextView::SegmentCount(std::size_t ALine) const {
  const std::size_t length = FModel.LineEnd(ALine) - FModel.LineStart(ALine);
  return std::max<std::size_t>(1, (length + SegmentUnits - 1) / SegmentUnits);
}

std::size_t TTextView::SegmentStart(std::size_t ALine, std::size_t ASegment) const {
  const std::size_t start = FModel.LineStart(ALine);
  // A cut never falls inside a surrogate pair: it moves back to the pair's start.
  return ASegment == 0 ? start : FModel.Snap(start + ASegment * SegmentUnits);
}

std::size_t TTextView::SegmentOf(std::size_t ALine, std::size_t AOffset) const {
  const std::size_t start = FModel.LineStart(ALine);
  const std::size_t count = SegmentCount(ALine);
  std::size_t segment = std::min((AOffset - std::min(AOffset, start)) / SegmentUnits, count - 1);
  if (segment > 0 && SegmentStart(ALine, segment) > AOffset) --segment;
  if (segment + 1 < count && SegmentStart(ALine, segment + 1) <= AOffset) ++segment;
  return segment;
}

std::u16string TTextView::ShownText(std::size_t AStart, std::size_t AEnd) const {
  std::u16string text(AEnd > AStart ? AEnd - AStart : 0, u'\0');
  text.resize(FModel.CopyText(AStart, AEnd, text.data()));
  for (char16_t& unit : text)
    unit = ShownUnit(unit);
  return text;
}

std::vector<std::int32_t> TTextView::Advances(std::size_t AStart, std::size_t AEnd) {
  const std::u16string text = ShownText(AStart, AEnd);
  std::vector<std::int32_t> widths(text.size(), 0);
  const TShapedRow shaped(FMeasureDC, text);
  if (shaped.Analysis() != nullptr) {
    std::vector<int> logical(text.size(), 0);
    ScriptStringGetLogicalWidths(shaped.Analysis(), logical.data());
    std::copy(logical.begin(), logical.end(), widths.begin());
  }
  return widths;
}

std::int32_t TTextView::TextWidth() const {
  RECT client{};
  GetClientRect(Handle(), &client);
  return std::max<std::int32_t>(1, client.right - 2 * Margin);
}

void TTextView::ClearRows() {
  FRows.clear();
  FWidestRow = 0;
}

const TTextView::TSegmentRows& TTextView::RowsOf(std::size_t ALine, std::size_t ASegment) {
  const auto key = std::pair(ALine, ASegment);
  if (const auto found = FRows.find(key); found != FRows.end()) return found->second;
  if (FRows.size() >= MaxCachedSegments) FRows.clear();
  TSegmentRows rows;
  const std::size_t start = SegmentStart(ALine, ASegment);
  rows.End = ASegment + 1 < SegmentCount(ALine) ? SegmentStart(ALine, ASegment + 1)
                                                : FModel.LineEnd(ALine);
  rows.Starts.push_back(start);
  if (rows.End > start) {
    const std::vector<std::int32_t> widths = Advances(start, rows.End);
    std::vector<std::int64_t> sums(widths.size() + 1, 0);
    for (std::size_t i = 0; i < widths.size(); ++i)
      sums[i + 1] = sums[i] + widths[i];
    rows.Widest = static_cast<std::int32_t>(sums.back());
    if (FWordWrap) {
      const std::u16string text = FModel.Text(start, rows.End);
      const char16_t* base = text.data();
      const TMeasure measure = [&sums, base](std::u16string_view APiece) {
        const std::size_t from = static_cast<std::size_t>(APiece.data() - base);
        return static_cast<double>(sums[from + APiece.size()] - sums[from]);
      };
      rows.Widest = 0;
      std::size_t rowStart = 0;
      for (const std::size_t cut : WrapLine(text, TextWidth(), measure)) {
        rows.Starts.push_back(start + cut);
        rows.Widest = std::max(rows.Widest, static_cast<std::int32_t>(sums[cut] - sums[rowStart]));
        rowStart = cut;
      }
      rows.Widest = std::max(rows.Widest, static_cast<std::int32_t>(sums.back() - sums[rowStart]));
    }
  }
  FWidestRow = std::max(FWidestRow, rows.Widest);
  return FRows.emplace(key, std::move(rows)).first->second;
}

std::size_t TTextView::RowStart(const TRowPos& APos) {
  return RowsOf(APos.Line, APos.Segment).Starts[APos.Row];
}

std::size_t TTextView::RowEnd(const TRowPos& APos) {
  const TSegmentRows& rows = RowsOf(APos.Line, APos.Segment);
  return APos.Row + 1 < rows.Starts.size() ? rows.Starts[APos.Row + 1] : rows.End;
}

TTextView::TRowPos TTextView::RowOf(std::size_t AOffset) {
  AOffset = FModel.Snap(AOffset);
  TRowPos pos;
  pos.Line = FModel.LineOfOffset(AOffset);
  pos.Segment = SegmentOf(pos.Line, AOffset);
  const std::vector<std::size_t>& starts = RowsOf(pos.Line, pos.Segment).Starts;
  pos.Row = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), AOffset) -
                                     starts.begin()) -
            1;
  return pos;
}

bool TTextView::NextRow(TRowPos& APos) {
  if (APos.Row + 1 < RowsOf(APos.Line, APos.Segment).Starts.size()) {
    ++APos.Row;
  } else if (APos.Segment + 1 < SegmentCount(APos.Line)) {
    APos = {APos.Line, APos.Segment + 1, 0};
  } else if (APos.Line + 1 < FModel.LineCount()) {
    APos = {APos.Line + 1, 0, 0};
  } else {
    return false;
  }
  return true;
}

bool TTextView::PreviousRow(TRowPos& APos) {
  if (APos.Row > 0) {
    --APos.Row;
  } else if (APos.Segment > 0) {
    --APos.Segment;
    APos.Row = RowsOf(APos.Line, APos.Segment).Starts.size() - 1;
  } else if (APos.Line > 0) {
    --APos.Line;
    APos.Segment = SegmentCount(APos.Line) - 1;
    APos.Row = RowsOf(APos.Line, APos.Segment).Starts.size() - 1;
  } else {
    return false;
  }
  return true;
}

TTextView::TRowPos TTextView::LastRow() {
  TRowPos pos;
  pos.Line = FModel.LineCount() - 1;
  pos.Segment = SegmentCount(pos.Line) - 1;
  pos.Row = RowsOf(pos.Line, pos.Segment).Starts.size() - 1;
  return pos;
}

std::int32_t TTextView::VisibleRowCount() const {
  RECT client{};
  GetClientRect(Handle(), &client);
  return std::max<std::int32_t>(1, (client.bottom - Margin) / FRowHeight);
}

TTextView::TRowPos TTextView::TopShowingLast(TRowPos ALast) {
  for (std::int32_t i = 1; i < VisibleRowCount(); ++i)
    if (!PreviousRow(ALast)) break;
  return ALast;
}

std::int32_t TTextView::ScreenRowOf(const TRowPos& APos) {
  if (APos < FTop) return -1;
  TRowPos pos = FTop;
  const std::int32_t visible = VisibleRowCount() + 1;
  for (std::int32_t row = 0; row < visible; ++row) {
    if (pos == APos) return row;
    if (!NextRow(pos)) break;
  }
  return -1;
}

void TTextView::SetTop(TRowPos APos) {
  const TRowPos maxTop = TopShowingLast(LastRow());
  if (APos > maxTop) APos = maxTop;
  if (APos == FTop) return;
  FTop = APos;
  UpdateScrollBars();
  InvalidateRect(Handle(), nullptr, FALSE);
  UpdateCaret();
}

void TTextView::ScrollRows(std::int32_t ARows) {
  TRowPos pos = FTop;
  for (std::int32_t i = 0; i < ARows && NextRow(pos); ++i) {
  }
  for (std::int32_t i = 0; i > ARows && PreviousRow(pos); --i) {
  }
  SetTop(pos);
}

void TTextView::UpdateScrollBars() {
  if (Handle() == nullptr) return;
  const TRowPos maxTop = TopShowingLast(LastRow());
  const auto page = static_cast<UINT>(VisibleRowCount());
  SCROLLINFO vertical{sizeof vertical, SIF_ALL | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  vertical.nPage = maxTop.Line > 0 || maxTop.Row > 0 || maxTop.Segment > 0 ? page : 0;
  vertical.nMax = static_cast<int>(std::min<std::size_t>(maxTop.Line + page - 1, INT_MAX));
  vertical.nPos = static_cast<int>(std::min<std::size_t>(FTop.Line, INT_MAX));
  if (vertical.nPage == 0) vertical.nMax = 0;
  SetScrollInfo(Handle(), SB_VERT, &vertical, TRUE);
  const std::int32_t width = TextWidth();
  SCROLLINFO horizontal{sizeof horizontal, SIF_ALL | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  if (FWidestRow > width) {
    horizontal.nMax = FWidestRow;
    horizontal.nPage = static_cast<UINT>(width);
    horizontal.nPos = FScrollX;
  } else {
    FScrollX = 0;
  }
  SetScrollInfo(Handle(), SB_HORZ, &horizontal, TRUE);
}

std::int32_t TTextView::XInRow(const TRowPos& APos, std::size_t AOffset) {
  const std::size_t start = RowStart(APos);
  const TShapedRow shaped(FMeasureDC, ShownText(start, RowEnd(APos)));
  return shaped.X(static_cast<int>(AOffset - start));
}

std::size_t TTextView::OffsetInRow(const TRowPos& APos, std::int32_t AX) {
  const std::size_t start = RowStart(APos);
  const std::size_t end = RowEnd(APos);
  const TShapedRow shaped(FMeasureDC, ShownText(start, end));
  std::size_t offset = FModel.Snap(start + static_cast<std::size_t>(shaped.IndexAt(AX)));
  // A wrapped row's end is the next row's start: the caret stays on this row, before it.
  const bool lastOfLine = APos.Row + 1 == RowsOf(APos.Line, APos.Segment).Starts.size() &&
                          APos.Segment + 1 == SegmentCount(APos.Line);
  if (!lastOfLine && offset >= end && end > start) offset = FModel.PreviousBoundary(end);
  return offset;
}

void TTextView::EnsureCaretVisible() {
  EnsureVisible(FModel.Caret());
}

void TTextView::EnsureVisible(std::size_t AOffset) {
  const TRowPos row = RowOf(AOffset);
  if (row < FTop) {
    SetTop(row);
  } else {
    const TRowPos top = TopShowingLast(row);
    if (top > FTop) SetTop(top);
  }
  if (!FWordWrap || FWidestRow > TextWidth()) {
    const std::int32_t x = XInRow(row, AOffset);
    const std::int32_t width = TextWidth();
    std::int32_t scroll = FScrollX;
    if (x < scroll) scroll = std::max(0, x - width / 4);
    if (x >= scroll + width) scroll = x - width + width / 4;
    if (scroll != FScrollX) {
      FScrollX = scroll;
      UpdateScrollBars();
      InvalidateRect(Handle(), nullptr, FALSE);
    }
  }
  UpdateCaret();
}

TTextRange TTextView::RowAt(std::size_t AOffset) {
  const TRowPos row = RowOf(AOffset);
  return {RowStart(row), RowEnd(row)};
}

bool TTextView::UnitRect(std::size_t AOffset, std::int32_t& ALeft, std::int32_t& ATop,
                         std::int32_t& ARight, std::int32_t& ABottom) {
  const TRowPos row = RowOf(AOffset);
  const std::int32_t screenRow = ScreenRowOf(row);
  if (screenRow < 0) return false;
  const std::size_t start = RowStart(row);
  const TShapedRow shaped(FMeasureDC, ShownText(start, RowEnd(row)));
  const int index = static_cast<int>(AOffset - start);
  const std::int32_t left = shaped.X(index);
  const std::int32_t right = index < shaped.Length() ? shaped.X(index + 1) : left + 1;
  ALeft = Margin - FScrollX + std::min(left, right);
  ARight = Margin - FScrollX + std::max(left, right);
  ATop = Margin + screenRow * FRowHeight;
  ABottom = ATop + FRowHeight;
  return true;
}

std::size_t TTextView::OffsetAt(std::int32_t AX, std::int32_t AY) {
  TRowPos pos = FTop;
  if (AY < Margin) {
    for (std::int32_t y = AY; y < Margin && PreviousRow(pos); y += FRowHeight) {
    }
  } else {
    for (std::int32_t rows = (AY - Margin) / FRowHeight; rows > 0 && NextRow(pos); --rows) {
    }
  }
  return OffsetInRow(pos, AX - Margin + FScrollX);
}

void TTextView::UpdateCaret() {
  if (!FHasCaret) return;
  const TRowPos row = RowOf(FModel.Caret());
  const std::int32_t screenRow = ScreenRowOf(row);
  if (screenRow < 0) {
    SetCaretPos(-1000, -1000);
  } else {
    SetCaretPos(Margin - FScrollX + XInRow(row, FModel.Caret()), Margin + screenRow * FRowHeight);
  }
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
  Copy();
  FModel.Cut();
  EnsureCaretVisible();
}

void TTextView::Copy() {
  if (!FModel.HasSelection() || !OpenClipboard(Handle())) return;
  const TScopeGuard close([] { CloseClipboard(); });
  // Emptying tells the clipboard's owner, perhaps this view, to drop what it promised.
  EmptyClipboard();
  FClipboard = FModel.SelectionSnapshot();
  SetClipboardData(CF_UNICODETEXT, nullptr);
}

void TTextView::RenderClipboard() {
  if (FClipboard.Empty()) return;
  const std::size_t length = FClipboard.Length();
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
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
}

void TTextView::Paste() {
  if (FReadOnly || !OpenClipboard(Handle())) return;
  std::u16string text;
  {
    const TScopeGuard close([] { CloseClipboard(); });
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) return;
    const auto* units = static_cast<const char16_t*>(GlobalLock(data));
    if (units == nullptr) return;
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
  FModel.Paste(WithCrLf(AText));
  EnsureCaretVisible();
}

void TTextView::ReplaceRange(std::size_t AStart, std::size_t AEnd, std::u16string_view AText) {
  if (FReadOnly) return;
  FModel.Replace(AStart, AEnd, AText);
  EnsureCaretVisible();
}

void TTextView::DeleteSelection() {
  if (FReadOnly || !FModel.HasSelection()) return;
  FModel.Replace(FModel.Selection().Start, FModel.Selection().End, u"");
  EnsureCaretVisible();
}

void TTextView::SelectAll() {
  FModel.SelectAll();
}

void TTextView::Select(std::size_t AAnchor, std::size_t ACaret) {
  FModel.Select(AAnchor, ACaret);
  EnsureCaretVisible();
}

// ---- Caret moves ----

void TTextView::MoveByCharacter(bool AForward, bool AExtend) {
  FGoalX = -1;
  FModel.MoveCaret(AForward ? TCaretMove::CharRight : TCaretMove::CharLeft, AExtend);
  EnsureCaretVisible();
}

void TTextView::MoveVertically(std::int32_t ARows, bool AExtend) {
  const std::size_t caret = FModel.Caret();
  TRowPos row = RowOf(caret);
  if (FGoalX < 0) FGoalX = XInRow(row, caret);
  bool moved = true;
  for (std::int32_t i = 0; i < ARows && moved; ++i)
    moved = NextRow(row);
  for (std::int32_t i = 0; i > ARows && moved; --i)
    moved = PreviousRow(row);
  const std::int32_t goal = FGoalX;
  std::size_t target = OffsetInRow(row, goal);
  // Past the first or last row the caret goes to the text's start or end, as in other boxes.
  if (!moved) target = ARows > 0 ? FModel.Length() : 0;
  FModel.SetCaret(target, AExtend);
  FGoalX = goal;
  EnsureCaretVisible();
}

void TTextView::MoveToRowEdge(bool AEnd, bool AExtend) {
  FGoalX = -1;
  const TRowPos row = RowOf(FModel.Caret());
  std::size_t target = AEnd ? RowEnd(row) : RowStart(row);
  const bool lastOfLine = row.Row + 1 == RowsOf(row.Line, row.Segment).Starts.size() &&
                          row.Segment + 1 == SegmentCount(row.Line);
  if (AEnd && !lastOfLine && target > RowStart(row)) target = FModel.PreviousBoundary(target);
  FModel.SetCaret(target, AExtend);
  EnsureCaretVisible();
}

// ---- Messages ----

bool TTextView::KeyDown(std::uintptr_t AKey) {
  const bool control = KeyIsDown(VK_CONTROL);
  const bool shift = KeyIsDown(VK_SHIFT);
  const bool alt = KeyIsDown(VK_MENU);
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
        ScrollRows(AKey == VK_DOWN ? 1 : -1);
      } else {
        MoveVertically(AKey == VK_DOWN ? 1 : -1, shift);
      }
      return true;
    case VK_PRIOR:
    case VK_NEXT: {
      const std::int32_t rows = std::max(1, VisibleRowCount() - 1);
      ScrollRows(AKey == VK_NEXT ? rows : -rows);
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
      if (control && !shift) Copy();
      if (shift && !control) Paste();
      return true;
    default:
      break;
  }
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
    if (!control) FModel.Backspace();
  } else if (AUnit == u'\r') {
    FModel.TypeText(u"\r\n");
  } else if (AUnit == u'\t') {
    // Tab moves the focus on; Ctrl+Tab, which the form leaves to the box, types one.
    if (control) FModel.TypeText(u"\t");
  } else if (AUnit < 0x20 || AUnit == 0x7F) {
    // The control characters that Ctrl with a letter makes are commands, not text; Ctrl with
    // Alt is AltGr on many keyboards, which types.
    return;
  } else if (!control || alt) {
    const char16_t unit[1] = {AUnit};
    FModel.TypeText(std::u16string_view(unit, 1));
  } else {
    return;
  }
  EnsureCaretVisible();
}

void TTextView::MouseDown(std::int32_t AX, std::int32_t AY, bool AShift, bool ADouble) {
  SetFocus();
  const std::size_t offset = OffsetAt(AX, AY);
  const bool triple = !ADouble && FDoubleClicked &&
                      GetMessageTime() - static_cast<LONG>(FDoubleClickTime) <=
                          static_cast<LONG>(GetDoubleClickTime()) &&
                      std::abs(AX - FDoubleClickX) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
                      std::abs(AY - FDoubleClickY) <= GetSystemMetrics(SM_CYDOUBLECLK);
  FDoubleClicked = false;
  FGoalX = -1;
  if (ADouble) {
    FDoubleClicked = true;
    FDoubleClickTime = static_cast<std::uint32_t>(GetMessageTime());
    FDoubleClickX = AX;
    FDoubleClickY = AY;
    FDragWord = FModel.WordAt(offset);
    FWordDrag = true;
    FModel.Select(FDragWord.Start, FDragWord.End);
  } else if (triple) {
    // A third click selects the whole line with its line break.
    const std::size_t line = FModel.LineOfOffset(offset);
    const std::size_t end =
        line + 1 < FModel.LineCount() ? FModel.LineStart(line + 1) : FModel.LineEnd(line);
    FWordDrag = false;
    FModel.Select(FModel.LineStart(line), end);
  } else {
    FWordDrag = false;
    FModel.SetCaret(offset, AShift);
  }
  FDragging = true;
  SetCapture(Handle());
  EnsureCaretVisible();
}

void TTextView::MouseMove(std::int32_t AX, std::int32_t AY) {
  if (!FDragging) return;
  RECT client{};
  GetClientRect(Handle(), &client);
  if (AY < 0) ScrollRows(-1);
  if (AY >= client.bottom) ScrollRows(1);
  const std::size_t offset = OffsetAt(AX, std::clamp<std::int32_t>(AY, 0, client.bottom - 1));
  if (FWordDrag) {
    const TTextRange word = FModel.WordAt(offset);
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
    if (!UnitRect(FModel.Caret(), left, top, right, bottom)) left = top = bottom = 0;
    at = {left, bottom};
    ClientToScreen(Handle(), &at);
  }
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
  if ((AFlags & GCS_RESULTSTR) == 0) return;
  HIMC context = ImmGetContext(Handle());
  if (context == nullptr) return;
  const TScopeGuard release([this, context] { ImmReleaseContext(Handle(), context); });
  const LONG bytes = ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
  if (bytes <= 0) return;
  std::u16string text(static_cast<std::size_t>(bytes) / sizeof(wchar_t), u'\0');
  ImmGetCompositionStringW(context, GCS_RESULTSTR, text.data(), static_cast<DWORD>(bytes));
  if (!FReadOnly) {
    FModel.Paste(text);
    EnsureCaretVisible();
  }
}

void TTextView::Paint(HDC ADC, std::int32_t ATop, std::int32_t ABottom) {
  RECT client{};
  GetClientRect(Handle(), &client);
  FillRect(ADC, &client, GetSysColorBrush(COLOR_WINDOW));
  SelectObject(ADC, FFont);
  SetBkMode(ADC, TRANSPARENT);
  SetTextColor(ADC, GetSysColor(COLOR_WINDOWTEXT));
  const TTextRange selection = FModel.Selection();
  const bool focused = GetFocus() == Handle();
  FPaintedRows = 0;
  TRowPos pos = FTop;
  RECT clip{Margin, 0, client.right - Margin, client.bottom};
  for (std::int32_t y = Margin; y < client.bottom; y += FRowHeight) {
    if (y + FRowHeight > ATop && y < ABottom) {
      const std::size_t start = RowStart(pos);
      const std::size_t end = RowEnd(pos);
      const TShapedRow shaped(ADC, ShownText(start, end));
      int selStart = 0;
      int selEnd = 0;
      if (selection.Start < end && selection.End > start) {
        selStart = static_cast<int>(std::max(selection.Start, start) - start);
        selEnd = static_cast<int>(std::min(selection.End, end) - start);
      }
      // A selected line break shows as a highlighted cell after the row's text.
      const bool lastOfLine = pos.Row + 1 == RowsOf(pos.Line, pos.Segment).Starts.size() &&
                              pos.Segment + 1 == SegmentCount(pos.Line);
      if (lastOfLine && pos.Line + 1 < FModel.LineCount() && selection.Start <= end &&
          selection.End > end) {
        const std::int32_t x = Margin - FScrollX + shaped.Width();
        RECT cell{x, y, x + FRowHeight / 3 + 1, y + FRowHeight};
        FillRect(ADC, &cell, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
      }
      if (shaped.Analysis() != nullptr) {
        ScriptStringOut(shaped.Analysis(), Margin - FScrollX, y, ETO_CLIPPED, &clip, selStart,
                        selEnd, focused ? FALSE : TRUE);
      }
      ++FPaintedRows;
    }
    if (!NextRow(pos)) break;
  }
}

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
      HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max<LONG>(1, client.right),
                                              std::max<LONG>(1, client.bottom));
      HGDIOBJ old = SelectObject(buffer, bitmap);
      Paint(buffer, paint.rcPaint.top, paint.rcPaint.bottom);
      BitBlt(dc, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right - paint.rcPaint.left,
             paint.rcPaint.bottom - paint.rcPaint.top, buffer, paint.rcPaint.left,
             paint.rcPaint.top, SRCCOPY);
      SelectObject(buffer, old);
      DeleteObject(bitmap);
      DeleteDC(buffer);
      EndPaint(Handle(), &paint);
      return true;
    }
    case WM_ERASEBKGND:
      AResult = 1;
      return true;
    case WM_SIZE:
      if (FWordWrap) ClearRows();
      // The top row may be gone with the old rows: it is found anew from its offset.
      FTop = {FTop.Line, std::min(FTop.Segment, SegmentCount(FTop.Line) - 1), 0};
      UpdateScrollBars();
      InvalidateRect(Handle(), nullptr, FALSE);
      UpdateCaret();
      return true;
    case WM_SETFOCUS:
      CreateCaret(Handle(), nullptr, std::max(1, GetSystemMetrics(SM_CXBORDER)), FRowHeight);
      FHasCaret = true;
      UpdateCaret();
      ShowCaret(Handle());
      InvalidateRect(Handle(), nullptr, FALSE);
      NotifyAccessibility(EVENT_OBJECT_FOCUS, OBJID_CLIENT);
      return true;
    case WM_KILLFOCUS:
      FHasCaret = false;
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
      if (message != nullptr && message->wParam == VK_TAB && KeyIsDown(VK_CONTROL))
        code |= DLGC_WANTMESSAGE;
      AResult = code;
      return true;
    }
    case WM_KEYDOWN:
      return KeyDown(AWParam);
    case WM_SYSKEYDOWN:
      if (AWParam == VK_BACK) return KeyDown(AWParam);
      return false;
    case WM_CHAR:
      Character(static_cast<char16_t>(AWParam));
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      MouseDown(static_cast<short>(LOWORD(ALParam)), static_cast<short>(HIWORD(ALParam)),
                (AWParam & MK_SHIFT) != 0, AMessage == WM_LBUTTONDBLCLK);
      return true;
    case WM_MOUSEMOVE:
      MouseMove(static_cast<short>(LOWORD(ALParam)), static_cast<short>(HIWORD(ALParam)));
      return true;
    case WM_LBUTTONUP:
      FDragging = false;
      if (GetCapture() == Handle()) ReleaseCapture();
      return true;
    case WM_CAPTURECHANGED:
      FDragging = false;
      return true;
    case WM_MOUSEWHEEL: {
      UINT lines = 3;
      SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
      FWheelRemainder += static_cast<short>(HIWORD(AWParam));
      const std::int32_t notches = FWheelRemainder / WHEEL_DELTA;
      FWheelRemainder -= notches * WHEEL_DELTA;
      if (lines == WHEEL_PAGESCROLL) lines = static_cast<UINT>(VisibleRowCount());
      ScrollRows(-notches * static_cast<std::int32_t>(lines));
      return true;
    }
    case WM_VSCROLL: {
      SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(Handle(), SB_VERT, &info);
      switch (LOWORD(AWParam)) {
        case SB_LINEUP:
          ScrollRows(-1);
          break;
        case SB_LINEDOWN:
          ScrollRows(1);
          break;
        case SB_PAGEUP:
          ScrollRows(-std::max(1, VisibleRowCount() - 1));
          break;
        case SB_PAGEDOWN:
          ScrollRows(std::max(1, VisibleRowCount() - 1));
          break;
        case SB_TOP:
          SetTop({});
          break;
        case SB_BOTTOM:
          SetTop(LastRow());
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          SetTop({static_cast<std::size_t>(std::max(0, info.nTrackPos)), 0, 0});
          break;
        default:
          break;
      }
      return true;
    }
    case WM_HSCROLL: {
      SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(Handle(), SB_HORZ, &info);
      std::int32_t x = FScrollX;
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
      x = std::clamp(x, 0, std::max(0, FWidestRow - TextWidth()));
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
      if (AWParam == CF_UNICODETEXT) RenderClipboard();
      return true;
    case WM_RENDERALLFORMATS:
      if (OpenClipboard(Handle())) {
        if (GetClipboardOwner() == Handle()) RenderClipboard();
        CloseClipboard();
      }
      return true;
    case WM_DESTROYCLIPBOARD:
      FClipboard = TTextSnapshot();
      return true;
    case WM_IME_STARTCOMPOSITION:
      PlaceComposition();
      return false;
    case WM_IME_COMPOSITION:
      if (ALParam & GCS_RESULTSTR) {
        // Taken here, so that the system does not type the same text again as characters.
        Composition(ALParam);
        return true;
      }
      return false;
    case WM_SETFONT:
      FontChanged(AWParam != 0 ? reinterpret_cast<HFONT>(AWParam)
                               : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
      return true;
    case WM_GETFONT:
      AResult = reinterpret_cast<LRESULT>(FFont);
      return true;
    case WM_GETTEXTLENGTH:
      AResult = static_cast<LRESULT>(std::min<std::size_t>(FModel.Length(), INT_MAX));
      return true;
    case WM_GETTEXT: {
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
      SetText(text != nullptr ? std::u16string(text) : std::u16string());
      AResult = TRUE;
      return true;
    }
    case WM_GETOBJECT:
      if (static_cast<LONG>(ALParam) == OBJID_CLIENT) {
        if (FAccessible == nullptr) FAccessible = CreateTextViewAccessible(*this);
        if (FAccessible != nullptr) {
          AResult = LresultFromObject(IidAccessible, AWParam, FAccessible);
          return true;
        }
      }
      return false;
    default:
      return false;
  }
}
