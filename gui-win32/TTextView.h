#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TControl.h"
#include "TTextLayout.h"
#include "TTextModel.h"

struct HDC__;
struct HFONT__;
struct IAccessible;
struct IUnknown;

// A multi-line text box over a TTextModel, for texts of hundreds of millions of units: its rows
// are a TTextLayout's, measured and painted with Uniscribe (tabs, right-to-left and complex
// scripts, font fallback) in the font its form gives it, and only the rows on screen are laid
// out and painted.
//
// Every unit of the text is shown as one unit on screen: only CR LF breaks a line; the units
// that would show as nothing, as a break or as a box of the font's (TShownUnits.h says which)
// show as boxed abbreviations ("CR", "LF", "ZWSP", "BOM", ...) measured as wide as their box.
//
// The view owns its model and makes every change to it, so that the undo history, the
// clipboard, the accessibility events and the rows follow each edit.
class TTextView : public TControl, private TTextModelListener {
 public:
  explicit TTextView(TForm* AParent);
  ~TTextView() override;

  // The text, caret and selection. Change them through the view's operations only.
  const TTextModel& Model() const noexcept { return FModel; }

  // ---- Programmatic changes (outside the undo history, which they empty) ----
  // Replaces the whole text, taking AText over without a copy; the caret goes to the start.
  void SetText(std::u16string&& AText);
  // Empties the text.
  void ClearText();
  // Starts a streamed append at the end (see TTextAppender); the view shows the text once the
  // appender ends. Nothing else may change the view meanwhile.
  [[nodiscard]] TTextAppender BeginAppend();

  bool WordWrap() const noexcept { return FWordWrap; }
  void SetWordWrap(bool AValue);
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool AValue);
  // Which scroll bars the box shows; both are shown, disabled when there is nothing to scroll.
  void SetScrollBars(bool AHorizontal, bool AVertical);
  bool CanUndo() const noexcept { return FModel.CanUndo(); }
  bool CanRedo() const noexcept { return FModel.CanRedo(); }

  // ---- The user's operations, as the keys and the context menu run them ----
  void Undo();
  void Redo();
  void Cut();
  // Puts the selection on the clipboard as a promise of CF_UNICODETEXT: the text is made from a
  // snapshot of the selection only when a paster asks for it.
  void Copy();
  void Paste();
  void DeleteSelection();
  void SelectAll();
  // Selects [AAnchor, ACaret) and scrolls the caret into view.
  void Select(std::size_t AAnchor, std::size_t ACaret);
  // Inserts AText, a text from elsewhere, at the caret as one undo step, replacing the
  // selection; LF and CR LF both arrive as CR LF.
  void InsertFromOutside(std::u16string_view AText);
  // Replaces [AStart, AEnd) by AText as one undo step (for assistive technology).
  void ReplaceRange(std::size_t AStart, std::size_t AEnd, std::u16string_view AText);

  // ---- Geometry (client coordinates, pixels) ----
  // The visual row that holds AOffset, as [start, end); the last row of a line ends before its
  // CR LF.
  TTextRange RowAt(std::size_t AOffset);
  // The same row as a screen reader's line: the last row of a line ends after its CR LF.
  TTextRange RowRangeAt(std::size_t AOffset);
  // The rows on screen, from the top, as RowRangeAt gives them.
  std::vector<TTextRange> VisibleRowRanges();
  // The rectangle of the unit at AOffset; false when its row is not on screen.
  [[nodiscard]] bool UnitRect(std::size_t AOffset, std::int32_t& ALeft, std::int32_t& ATop,
                              std::int32_t& ARight, std::int32_t& ABottom);
  // The offset nearest to the point (AX, AY).
  std::size_t OffsetAt(std::int32_t AX, std::int32_t AY);
  // Scrolls so that AOffset is on screen.
  void EnsureVisible(std::size_t AOffset);
  // The logical line of the top row.
  std::size_t TopLine() const noexcept { return FLayout.Top().Line; }
  // The height of a row in pixels.
  std::int32_t RowHeight() const noexcept { return FRowHeight; }
  // How many rows the last paint drew: those on screen, never more.
  std::size_t PaintedRows() const noexcept { return FPaintedRows; }

  // The window procedure's work, for the class's procedure; answers true when AResult is the
  // answer to the message.
  bool HandleMessage(std::uint32_t AMessage, std::uintptr_t AWParam, std::intptr_t ALParam,
                     std::intptr_t& AResult);

 private:
  // Answers the layout's questions of measure with Uniscribe, in the view's font, showing each
  // marked unit as a placeholder as wide as its mark.
  class TUniscribeMeasurer final : public TTextMeasurer {
   public:
    explicit TUniscribeMeasurer(TTextView& AView) noexcept : FView(AView) {}
    std::size_t FitUnits(std::u16string_view AText, double AWidth) override;
    TTextRowSize MeasureRow(std::u16string_view ARow) override;
    double CaretX(std::u16string_view ARow, std::size_t AIndex) override;
    std::size_t NearestCaret(std::u16string_view ARow, double AX) override;
    std::size_t UnitUnder(std::u16string_view ARow, double AX) override;
    double AverageUnitWidth() override;

   private:
    TTextView& FView;
  };

  // Takes AFont (not owned; the form keeps it) for the text and measures its rows anew.
  void FontChanged(HFONT__* AFont);
  void TextChanged(const TTextChange& AChange) override;
  void SelectionChanged(std::size_t AOldAnchor, std::size_t AOldCaret) override;

  // The width in pixels of the boxed mark for AUnit, in the view's font.
  std::int32_t MarkWidth(char16_t AUnit);
  std::int32_t TextWidth() const;
  // Tells the layout the box's size and wrapping.
  void Relayout();
  void UpdateScrollBars();
  void EnsureCaretVisible();
  // Everything a scroll or an edit may have moved: the scroll bars, the rows, the caret.
  void Scrolled();

  void MoveByCharacter(bool AForward, bool AExtend);
  void MoveVertically(std::int32_t ARows, bool AExtend);
  void MoveToRowEdge(bool AEnd, bool AExtend);
  void UpdateCaret();
  void NotifyAccessibility(std::uint32_t AEvent, std::int32_t AObject);

  void Paint(HDC__* ADC, std::int32_t ATop, std::int32_t ABottom);
  bool KeyDown(std::uintptr_t AKey);
  void Character(char16_t AUnit);
  void MouseDown(std::int32_t AX, std::int32_t AY, bool AShift, bool ADouble);
  void MouseMove(std::int32_t AX, std::int32_t AY);
  void ShowContextMenu(std::int32_t AX, std::int32_t AY, bool AFromKeyboard);
  void RenderClipboard();
  void Composition(std::intptr_t AFlags);
  void PlaceComposition();

  // The layout hears of each change of the model before the view does (registered first).
  TTextModel FModel;
  TUniscribeMeasurer FMeasurer{*this};
  TTextLayout FLayout{FModel, FMeasurer};
  HFONT__* FFont = nullptr;
  HDC__* FMeasureDC = nullptr;
  std::int32_t FRowHeight = 13;
  std::int32_t FAverageWidth = 5;
  // The marks' widths in the view's font, found once per marked unit.
  std::map<char16_t, std::int32_t> FMarkWidths;
  bool FWordWrap = true;
  bool FReadOnly = false;
  bool FHasCaret = false;
  double FGoalX = -1;
  std::int32_t FScrollX = 0;
  std::size_t FPaintedRows = 0;
  bool FDragging = false;
  bool FWordDrag = false;
  TTextRange FDragWord;
  std::int32_t FWheelRemainder = 0;
  // Where and when the last double-click was, so that a third click selects the line.
  std::uint32_t FDoubleClickTime = 0;
  std::int32_t FDoubleClickX = 0;
  std::int32_t FDoubleClickY = 0;
  bool FDoubleClicked = false;
  // What the clipboard was promised by the last Copy or Cut, until another program takes it.
  TTextSnapshot FClipboard;
  IAccessible* FAccessible = nullptr;
  // The UI Automation element, made when a client first asks.
  IUnknown* FAutomation = nullptr;

  friend class TTextViewAccessible;
};
