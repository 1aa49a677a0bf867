#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "TQtTextMeasurer.h"
#include "TTextLayout.h"
#include "TTextModel.h"

class QDrag;
class QDropEvent;
class QMenu;
class QMimeData;
struct TEditKey;

// A multi-line text box over a TTextModel, for texts of hundreds of millions of units. Its rows
// come from a TTextLayout, which lays out only the rows on screen (long lines too); the box
// shapes and paints each row with QTextLayout (tabs, right-to-left and complex scripts), in the
// widget's font and palette, inside a margin where nothing is drawn. The vertical scroll bar
// counts rows.
//
// Every unit of the text is shown as itself: only CR LF breaks a line; other controls, a lone
// CR or LF, the zero-width and format units, U+2028, U+2029, the noncharacters and lone
// surrogates show as boxed marks (TShownUnits.h says which, TUnitMarks.h draws them).
//
// The view owns its model and makes every change to it, so that the undo history, the
// clipboard, the accessibility events and the layout follow each edit.
class TTextView : public QAbstractScrollArea, private TTextModelListener {
  Q_OBJECT
  Q_PROPERTY(bool wordWrap READ WordWrap WRITE SetWordWrap)
  Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)
  Q_PROPERTY(QString plainText READ toPlainText WRITE setPlainText)

 public:
  // The most units of inserted or removed text that an accessibility event carries.
  static constexpr std::size_t EventUnits = 4096;

  explicit TTextView(QWidget* AParent = nullptr);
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

  // The properties keep Qt's names, which the form description and Qt's tools use.
  // The whole text with LF line breaks, as Qt's text boxes exchange it; setPlainText takes LF
  // and CR LF alike as line breaks.
  QString toPlainText() const;
  void setPlainText(const QString& AText);

  bool WordWrap() const noexcept { return FWordWrap; }
  void SetWordWrap(bool AValue);
  bool isReadOnly() const noexcept { return FReadOnly; }
  void setReadOnly(bool AValue);
  bool CanUndo() const noexcept { return FModel.CanUndo(); }
  bool CanRedo() const noexcept { return FModel.CanRedo(); }

  // ---- The user's operations, as the keys and the context menu run them ----
  void Undo();
  void Redo();
  void Cut();
  // Puts the selection on the clipboard as a TTextMimeData: nothing is copied until a paster
  // asks for the text.
  void Copy();
  void Paste();
  void DeleteSelection();
  void SelectAll();
  // Selects [AAnchor, ACaret) and scrolls the caret into view.
  void Select(std::size_t AAnchor, std::size_t ACaret);
  // Inserts AText, a text from elsewhere, at the caret as one undo step, replacing the
  // selection; LF and CR LF both arrive as CR LF.
  void InsertFromOutside(const QString& AText);
  // Replaces [AStart, AEnd) by AText as one undo step (for assistive technology).
  void ReplaceRange(std::size_t AStart, std::size_t AEnd, std::u16string_view AText);

  // ---- Geometry, for accessibility and input methods (viewport coordinates) ----
  // The visual row that holds AOffset, as [start, end); the last row of a line ends after its
  // CR LF.
  TTextRange RowAt(std::size_t AOffset);
  // The rectangle of the unit at AOffset in viewport coordinates; empty when it is not on
  // screen.
  QRect UnitRect(std::size_t AOffset);
  // The caret position nearest to APoint (viewport coordinates), where a click puts the caret.
  std::size_t OffsetAt(QPoint APoint);
  // The unit under APoint (viewport coordinates), of a pair its first unit, for assistive
  // technology; TTextLayout::NoUnit when there is none.
  std::size_t UnitAt(QPoint APoint);
  // Scrolls so that AOffset is on screen.
  void EnsureVisible(std::size_t AOffset);

  QVariant inputMethodQuery(Qt::InputMethodQuery AQuery) const override;

  // The unit that stands for AUnit (outside a surrogate pair) in a layout: a mark's placeholder
  // for every unit that a layout would take as a break, a control or nothing (see TShownUnits.h);
  // AUnit itself otherwise. One unit for one, so that offsets on screen and in the text agree.
  static char16_t ShownUnit(char16_t AUnit) noexcept;

 protected:
  bool event(QEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void dragEnterEvent(QDragEnterEvent* AEvent) override;
  void dragMoveEvent(QDragMoveEvent* AEvent) override;
  void dragLeaveEvent(QDragLeaveEvent* AEvent) override;
  void dropEvent(QDropEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void contextMenuEvent(QContextMenuEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  void inputMethodEvent(QInputMethodEvent* AEvent) override;
  void timerEvent(QTimerEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  void scrollContentsBy(int ADx, int ADy) override;

  // The standard context menu (Undo, Redo, Cut, Copy, Paste, Delete, Select All); the caller
  // owns it.
  QMenu* CreateStandardContextMenu();

 private:
  void TextChanged(const TTextChange& AChange) override;
  void SelectionChanged(std::size_t AOldAnchor, std::size_t AOldCaret) override;

  // Runs AEdit, one change of the model, with what the accessibility events need around it.
  // ARemovable holds all that the edit may remove (nullopt: it may remove anything).
  template <class TEdit>
  void Edit(std::optional<TTextRange> ARemovable, TEdit&& AEdit);
  // Tells accessibility of AChange.
  void SendTextChangeEvents(const TTextChange& AChange);

  // The text area: the viewport less the margin.
  QRect TextArea() const;
  qreal LayoutWidth() const;
  // Tells the measurer and the layout the font, direction and size of the box.
  void UpdateGeometry();
  // How far the widest row laid out so far reaches beyond the box, in pixels.
  int SidewaysRoom() const;
  // The point of the layout's coordinates at APoint of the viewport's, and back.
  QPointF ToLayout(QPoint APoint) const;
  QPointF FromLayout(double AX, double AY) const;
  void ScrollRows(int ARows);
  void UpdateScrollBars();
  void EnsureCaretVisible();

  // Does what the editing key AKey stands for.
  void RunEditKey(const TEditKey& AKey);
  void MoveByCharacter(bool AForward, bool AExtend);
  void MoveVertically(int ARows, bool AExtend);
  void MoveToRowEdge(bool AEnd, bool AExtend);
  // The logical line holding AOffset with its CR LF (none at the last line).
  TTextRange LineRangeAt(std::size_t AOffset) const;
  // Drags the selection out, as a TTextMimeData that produces the text only for a taker.
  void DragSelectionOut();
  // Whether the box takes what AEvent brings, and how (AAction): a move of its own drag
  // unless Ctrl is held, a copy of anything else with text.
  bool TakesDrop(const QDropEvent& AEvent, Qt::DropAction& AAction) const;
  // Moves the units AText to offset ATo (outside them) as one undo step and selects them there.
  void MoveText(TTextRange AText, std::size_t ATo);
  void PublishPrimarySelection();
  void PasteFrom(const QMimeData* AData);
  void RestartBlink();

  TTextModel FModel;
  TQtTextMeasurer FMeasurer;
  TTextLayout FLayout{FModel, FMeasurer};
  bool FSyncingScrollBars = false;
  bool FWordWrap = true;
  bool FReadOnly = false;
  bool FCaretShown = true;
  double FGoalX = -1;  // in the layout's coordinates
  QBasicTimer FBlinkTimer;
  QBasicTimer FDragScrollTimer;
  QPoint FDragPoint;
  bool FDragging = false;
  // What a drag of the mouse selects: characters, or whole words or lines from FDragFirst on
  // after a double or triple click.
  enum class TSelectUnit : std::uint8_t { Character, Word, Line };
  TSelectUnit FDragUnit = TSelectUnit::Character;
  TTextRange FDragFirst;
  quint64 FDoubleClickTime = 0;
  QPoint FDoubleClickPoint;
  // Pressed inside the selection at FDragStart: a drag of it may begin.
  bool FDragPending = false;
  QPoint FDragStart;
  // The data of the box's own drag while it runs, and whether it was dropped in the box.
  const QMimeData* FOwnDrag = nullptr;
  bool FDroppedInside = false;
  // Where a drop would go, while something is dragged over the box.
  std::optional<std::size_t> FDropCaret;
  int FWheelRemainder = 0;
  QString FPreedit;
  int FPreeditCursor = 0;
  QList<QTextLayout::FormatRange> FPreeditFormats;
  // The start of what the edit in progress may remove, from FBeforeEditStart on, while
  // accessibility needs the removed text (every edit that removes text runs through Edit).
  TTextSnapshot FBeforeEdit;
  std::size_t FBeforeEditStart = 0;
};

// Runs a drag that a text view starts and answers what the taker did; by default QDrag::exec.
// Tests set one that drops where they choose; an empty runner gives back QDrag::exec.
using TDragRunner = std::function<Qt::DropAction(QDrag& ADrag)>;
void SetTextViewDragRunner(TDragRunner ARunner);
