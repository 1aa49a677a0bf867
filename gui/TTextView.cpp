#include "TTextView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cmath>

#include "QtText.h"
#include "TTextMimeData.h"
#include "TTextViewAccessible.h"

namespace {

// Blank space around the text, in pixels.
constexpr int Margin = 2;
// The input method sees this many units on either side of the caret.
constexpr std::size_t SurroundingUnits = 512;

// The units [AStart, AStart + ALength) of ASnapshot.
QString SliceOf(const TTextSnapshot& ASnapshot, std::size_t AStart, std::size_t ALength) {
  QString slice;
  slice.reserve(static_cast<qsizetype>(ALength));
  std::size_t at = 0;
  const std::size_t end = AStart + ALength;
  ASnapshot.ForEachChunk([&](std::u16string_view APiece) {
    const std::size_t pieceEnd = at + APiece.size();
    if (pieceEnd > AStart) {
      const std::size_t from = std::max(at, AStart) - at;
      const std::size_t to = std::min(pieceEnd, end) - at;
      slice += ToQString(APiece.substr(from, to - from));
    }
    at = pieceEnd;
    return at < end;
  });
  return slice;
}

// AText with each LF that follows no CR turned into CR LF: a text from elsewhere has LF line ends.
std::u16string WithCrLf(std::u16string_view AText) {
  std::u16string text;
  text.reserve(AText.size() + AText.size() / 16);
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == u'\n' && (i == 0 || AText[i - 1] != u'\r')) text += u'\r';
    text += AText[i];
  }
  return text;
}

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
      // The noncharacters U+FDD0..U+FDEF, two of which mark frames in Qt's documents.
      return AUnit >= 0xFDD0 && AUnit <= 0xFDEF ? 0xFFFD : AUnit;
  }
}

TTextView::TTextView(QWidget* AParent) : QAbstractScrollArea(AParent) {
  InstallTextViewAccessibility();
  FModel.AddListener(*this);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(1);
  UpdateGeometry();
  UpdateScrollBars();
}

TTextView::~TTextView() {
  FModel.RemoveListener(*this);
}

// ---- Programmatic changes ----

void TTextView::SetText(std::u16string&& AText) {
  Edit([&] { FModel.SetText(std::move(AText)); });
  EnsureCaretVisible();
}

void TTextView::ClearText() {
  Edit([&] { FModel.Clear(); });
}

TTextAppender TTextView::BeginAppend() {
  return FModel.BeginAppend();
}

QString TTextView::toPlainText() const {
  return PlainTextOf(FModel.Snapshot(0, FModel.Length()));
}

void TTextView::setPlainText(const QString& AText) {
  SetText(WithCrLf(ViewOf(AText)));
}

void TTextView::SetWordWrap(bool AValue) {
  if (FWordWrap == AValue) return;
  FWordWrap = AValue;
  UpdateGeometry();
  UpdateScrollBars();
  viewport()->update();
}

void TTextView::setReadOnly(bool AValue) {
  FReadOnly = AValue;
  setAttribute(Qt::WA_InputMethodEnabled, !AValue);
}

// ---- Edits and what follows them ----

template <class TEdit>
void TTextView::Edit(TEdit&& AEdit) {
  // The removal event carries the removed text, which is gone once the model has changed.
  // A snapshot costs as little as the text's piece count.
  struct TGuard {
    TTextView& View;
    ~TGuard() { View.FBeforeEdit = TTextSnapshot(); }
  } guard{*this};
  if (TextViewAccessibilityWanted()) FBeforeEdit = FModel.Snapshot(0, FModel.Length());
  AEdit();
}

void TTextView::TextChanged(const TTextChange& AChange) {
  // The rows first, so that whatever follows asks about the new text.
  FLayout.TextChanged(AChange);
  UpdateScrollBars();
  viewport()->update();

  if (TextViewAccessibilityWanted()) {
    if (AChange.Removed > 0) {
      QAccessibleTextRemoveEvent event(this, ToInt(AChange.Offset),
                                       SliceOf(FBeforeEdit, AChange.Offset, AChange.Removed));
      SendTextViewAccessibilityEvent(event);
    }
    if (AChange.Inserted > 0) {
      QAccessibleTextInsertEvent event(
          this, ToInt(AChange.Offset),
          ToQString(FModel.Text(AChange.Offset, AChange.Offset + AChange.Inserted)));
      SendTextViewAccessibilityEvent(event);
    }
  }
}

void TTextView::SelectionChanged(std::size_t AOldAnchor, std::size_t AOldCaret) {
  FGoalX = -1;
  RestartBlink();
  viewport()->update();
  if (TextViewAccessibilityWanted()) {
    if (FModel.Caret() != AOldCaret) {
      QAccessibleTextCursorEvent event(this, ToInt(FModel.Caret()));
      SendTextViewAccessibilityEvent(event);
    }
    const TTextRange old = AOldAnchor < AOldCaret ? TTextRange{AOldAnchor, AOldCaret}
                                                  : TTextRange{AOldCaret, AOldAnchor};
    const TTextRange now = FModel.Selection();
    if (old != now) {
      QAccessibleTextSelectionEvent event(this, ToInt(now.Start), ToInt(now.End));
      SendTextViewAccessibilityEvent(event);
    }
  }
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
  if (!FDragging && FModel.HasSelection()) PublishPrimarySelection();
}

// ---- The user's operations ----

void TTextView::Undo() {
  if (FReadOnly) return;
  Edit([&] { FModel.Undo(); });
  EnsureCaretVisible();
}

void TTextView::Redo() {
  if (FReadOnly) return;
  Edit([&] { FModel.Redo(); });
  EnsureCaretVisible();
}

void TTextView::Cut() {
  if (FReadOnly || !FModel.HasSelection()) return;
  TTextSnapshot cut;
  Edit([&] { cut = FModel.Cut(); });
  QGuiApplication::clipboard()->setMimeData(new TTextMimeData(std::move(cut)));
  EnsureCaretVisible();
}

void TTextView::Copy() {
  if (!FModel.HasSelection()) return;
  QGuiApplication::clipboard()->setMimeData(new TTextMimeData(FModel.SelectionSnapshot()));
}

void TTextView::Paste() {
  PasteFrom(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
}

void TTextView::PasteFrom(const QMimeData* AData) {
  if (FReadOnly || AData == nullptr) return;
  if (const auto* ours = qobject_cast<const TTextMimeData*>(AData)) {
    const std::u16string text = ours->Snapshot().ToString();
    Edit([&] { FModel.Paste(text); });
  } else if (AData->hasText()) {
    InsertFromOutside(AData->text());
    return;
  }
  EnsureCaretVisible();
}

void TTextView::InsertFromOutside(const QString& AText) {
  if (FReadOnly) return;
  const std::u16string text = WithCrLf(ViewOf(AText));
  Edit([&] { FModel.Paste(text); });
  EnsureCaretVisible();
}

void TTextView::ReplaceRange(std::size_t AStart, std::size_t AEnd, std::u16string_view AText) {
  if (FReadOnly) return;
  Edit([&] { FModel.Replace(AStart, AEnd, AText); });
  EnsureCaretVisible();
}

void TTextView::DeleteSelection() {
  if (FReadOnly || !FModel.HasSelection()) return;
  Edit([&] { FModel.DeleteForward(); });
  EnsureCaretVisible();
}

void TTextView::SelectAll() {
  FModel.SelectAll();
}

void TTextView::Select(std::size_t AAnchor, std::size_t ACaret) {
  FModel.Select(AAnchor, ACaret);
  EnsureCaretVisible();
}

void TTextView::PublishPrimarySelection() {
  QClipboard& clipboard = *QGuiApplication::clipboard();
  if (!clipboard.supportsSelection() || !FModel.HasSelection()) return;
  clipboard.setMimeData(new TTextMimeData(FModel.SelectionSnapshot()), QClipboard::Selection);
}

// ---- Geometry ----

QRect TTextView::TextArea() const {
  return viewport()->rect().adjusted(Margin, Margin, -Margin, -Margin);
}

qreal TTextView::LayoutWidth() const {
  return std::max(1, viewport()->width() - 2 * Margin);
}

void TTextView::UpdateGeometry() {
  FMeasurer.SetFont(font());
  FMeasurer.SetDirection(layoutDirection());
  FMeasurer.SetAreaWidth(LayoutWidth());
  FLayout.SetWrapWidth(FWordWrap ? LayoutWidth() : 0);
  FLayout.SetViewHeight(std::max(1, viewport()->height() - 2 * Margin));
}

int TTextView::SidewaysRoom() const {
  if (FWordWrap) return 0;  // rows fit; only the blanks they wrapped at hang beyond
  return std::max(0, static_cast<int>(std::ceil(FLayout.WidestRow() - LayoutWidth())));
}

QPointF TTextView::ToLayout(QPoint APoint) const {
  return {static_cast<qreal>(APoint.x() - Margin + horizontalScrollBar()->value()),
          static_cast<qreal>(APoint.y() - Margin)};
}

QPointF TTextView::FromLayout(double AX, double AY) const {
  return {AX + Margin - horizontalScrollBar()->value(), AY + Margin};
}

std::size_t TTextView::OffsetAt(QPoint APoint) {
  const QPointF at = ToLayout(APoint);
  return FLayout.OffsetAt(at.x(), at.y());
}

std::size_t TTextView::UnitAt(QPoint APoint) {
  const QPointF at = ToLayout(APoint);
  return FLayout.UnitAt(at.x(), at.y());
}

QRect TTextView::UnitRect(std::size_t AOffset) {
  const TTextRect rect = FLayout.UnitRect(AOffset);
  if (rect.Empty()) return {};
  return QRectF(FromLayout(rect.X, rect.Y), QSizeF(rect.Width, rect.Height)).toAlignedRect();
}

TTextRange TTextView::RowAt(std::size_t AOffset) {
  return FLayout.RowRange(AOffset);
}

// ---- Scrolling ----

void TTextView::UpdateScrollBars() {
  const TTextScrollBar bar = FLayout.VerticalScrollBar();
  FSyncingScrollBars = true;
  QScrollBar& vertical = *verticalScrollBar();
  vertical.setRange(0, bar.Maximum);
  vertical.setPageStep(std::max(1, bar.PageStep));
  vertical.setValue(bar.Value);
  QScrollBar& horizontal = *horizontalScrollBar();
  horizontal.setRange(0, SidewaysRoom());
  horizontal.setPageStep(viewport()->width());
  horizontal.setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
  FSyncingScrollBars = false;
  viewport()->update();
}

void TTextView::ScrollRows(int ARows) {
  FLayout.ScrollRows(ARows);
  UpdateScrollBars();
}

void TTextView::scrollContentsBy(int /*ADx*/, int ADy) {
  if (FSyncingScrollBars) return;
  // The scroll bar was moved; it counts rows.
  if (ADy != 0) FLayout.SetTopFromScrollBar(verticalScrollBar()->value());
  viewport()->update();
}

void TTextView::EnsureVisible(std::size_t AOffset) {
  FLayout.EnsureVisible(AOffset);
  // Sideways, for a row wider than the box.
  const double x = FLayout.CaretX(AOffset);
  QScrollBar& horizontal = *horizontalScrollBar();
  const int width = viewport()->width() - 2 * Margin;
  if (x - width + 1 > horizontal.maximum()) UpdateScrollBars();
  FSyncingScrollBars = true;
  if (x < horizontal.value()) {
    horizontal.setValue(static_cast<int>(x));
  } else if (x > horizontal.value() + width - 1) {
    horizontal.setValue(static_cast<int>(x) - width + 1);
  }
  FSyncingScrollBars = false;
  UpdateScrollBars();
}

void TTextView::EnsureCaretVisible() {
  EnsureVisible(FModel.Caret());
}

// ---- Painting ----

void TTextView::paintEvent(QPaintEvent* /*AEvent*/) {
  QPainter painter(viewport());
  // Nothing is drawn in the margin, not even a part of a row.
  const QRect area = TextArea();
  painter.setClipRect(area);
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  const QPalette& colours = palette();
  painter.setPen(colours.color(group, QPalette::Text));
  QTextCharFormat selected;
  selected.setBackground(colours.brush(group, QPalette::Highlight));
  selected.setForeground(colours.brush(group, QPalette::HighlightedText));
  const TTextRange selection = FModel.Selection();
  const std::size_t caret = FModel.Caret();
  const QRectF clip = area;
  const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
  const bool caretShown = hasFocus() && FCaretShown && !FReadOnly;
  FLayout.ForEachVisibleRow([&](const TTextRowPos&, const TTextRow& ARow, double ATop) {
    const std::u16string text = FModel.Text(ARow.Start, ARow.End);
    const bool caretHere =
        caret >= ARow.Start && (caret < ARow.End || (caret == ARow.End && ARow.LastOfLine));
    const int local = static_cast<int>(std::min(caret, ARow.End) - ARow.Start);
    std::shared_ptr<QTextLayout> layout;
    if (caretHere && !FPreedit.isEmpty()) {
      layout = FMeasurer.PreeditLayout(text, local, FPreedit, FPreeditFormats);
    } else {
      layout = FMeasurer.RowLayout(text);
    }
    QList<QTextLayout::FormatRange> ranges;
    const std::size_t from = std::max(selection.Start, ARow.Start);
    const std::size_t to = std::min(selection.End, ARow.End);
    if (from < to) {
      ranges.append({static_cast<int>(from - ARow.Start), static_cast<int>(to - from), selected});
    }
    const QPointF at = FromLayout(0, ATop);
    layout->draw(&painter, at, ranges, clip);
    // A selected line break shows as a little selected room after its line.
    if (ARow.LastOfLine && selection.Start <= ARow.End && selection.End > ARow.End) {
      const QTextLine line = layout->lineAt(0);
      painter.fillRect(QRectF(at.x() + line.naturalTextWidth(), at.y(),
                              QFontMetricsF(font()).averageCharWidth(), line.height()),
                       selected.background());
    }
    if (caretHere && caretShown) {
      layout->drawCursor(&painter, at, FPreedit.isEmpty() ? local : local + FPreeditCursor,
                         caretWidth);
    }
    return true;
  });
  // Rows laid out for the first time may be wider than any before.
  const int room = SidewaysRoom();
  if (room > horizontalScrollBar()->maximum()) {
    FSyncingScrollBars = true;
    horizontalScrollBar()->setMaximum(room);
    FSyncingScrollBars = false;
  }
}

void TTextView::resizeEvent(QResizeEvent* AEvent) {
  QAbstractScrollArea::resizeEvent(AEvent);
  UpdateGeometry();
  UpdateScrollBars();
}

void TTextView::changeEvent(QEvent* AEvent) {
  QAbstractScrollArea::changeEvent(AEvent);
  switch (AEvent->type()) {
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
      UpdateGeometry();
      FLayout.Invalidate();
      UpdateScrollBars();
      break;
    case QEvent::PaletteChange:
    case QEvent::ActivationChange:
      viewport()->update();
      break;
    default:
      break;
  }
}

// ---- Caret blink ----

void TTextView::RestartBlink() {
  FCaretShown = true;
  const int period = QGuiApplication::styleHints()->cursorFlashTime() / 2;
  if (hasFocus() && period > 0) {
    FBlinkTimer.start(period, this);
  } else {
    FBlinkTimer.stop();
  }
}

void TTextView::timerEvent(QTimerEvent* AEvent) {
  if (AEvent->timerId() == FBlinkTimer.timerId()) {
    FCaretShown = !FCaretShown;
    viewport()->update();
  } else if (AEvent->timerId() == FDragScrollTimer.timerId()) {
    // While a drag holds the mouse above or below the box, the text scrolls under it.
    const int height = viewport()->height();
    if (FDragPoint.y() < 0) {
      ScrollRows(-1);
    } else if (FDragPoint.y() >= height) {
      ScrollRows(1);
    } else {
      FDragScrollTimer.stop();
      return;
    }
    FModel.SetCaret(OffsetAt(FDragPoint), true);
  } else {
    QAbstractScrollArea::timerEvent(AEvent);
  }
}

void TTextView::focusInEvent(QFocusEvent* AEvent) {
  QAbstractScrollArea::focusInEvent(AEvent);
  RestartBlink();
  viewport()->update();
}

void TTextView::focusOutEvent(QFocusEvent* AEvent) {
  QAbstractScrollArea::focusOutEvent(AEvent);
  FBlinkTimer.stop();
  viewport()->update();
}

// ---- Keys ----

bool TTextView::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::ShortcutOverride) {
    // The editing keys belong to the text box even where a window has shortcuts on them.
    auto* key = static_cast<QKeyEvent*>(AEvent);
    static constexpr QKeySequence::StandardKey Ours[] = {QKeySequence::Undo,
                                                         QKeySequence::Redo,
                                                         QKeySequence::Cut,
                                                         QKeySequence::Copy,
                                                         QKeySequence::Paste,
                                                         QKeySequence::Delete,
                                                         QKeySequence::SelectAll,
                                                         QKeySequence::MoveToStartOfDocument,
                                                         QKeySequence::MoveToEndOfDocument,
                                                         QKeySequence::SelectStartOfDocument,
                                                         QKeySequence::SelectEndOfDocument,
                                                         QKeySequence::MoveToNextWord,
                                                         QKeySequence::MoveToPreviousWord,
                                                         QKeySequence::SelectNextWord,
                                                         QKeySequence::SelectPreviousWord,
                                                         QKeySequence::DeleteStartOfWord,
                                                         QKeySequence::DeleteEndOfWord};
    for (const QKeySequence::StandardKey standard : Ours) {
      if (key->matches(standard)) {
        AEvent->accept();
        return true;
      }
    }
    if ((key->modifiers() & Qt::ControlModifier) && key->key() == Qt::Key_Y) {
      AEvent->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(AEvent);
}

void TTextView::MoveVertically(int ARows, bool AExtend) {
  double goal = FGoalX;
  const std::size_t target = FLayout.MoveByRows(FModel.Caret(), ARows, goal);
  FModel.SetCaret(target, AExtend);
  FGoalX = goal;  // setting the caret forgot it
  EnsureCaretVisible();
}

void TTextView::MoveToRowEdge(bool AEnd, bool AExtend) {
  FModel.SetCaret(FLayout.RowEdge(FModel.Caret(), AEnd), AExtend);
  EnsureCaretVisible();
}

void TTextView::MoveByCharacter(bool AForward, bool AExtend) {
  const std::size_t caret = FModel.Caret();
  const TTextRow row = FLayout.Row(FLayout.RowOf(caret));
  const std::shared_ptr<QTextLayout> layout = FMeasurer.RowLayout(FModel.Text(row.Start, row.End));
  const int local = static_cast<int>(caret - row.Start);
  // Within a row the shaped text knows the clusters (a letter and its accents move as one);
  // across a row's edge, and to collapse a selection, the model moves.
  const int target =
      AForward ? layout->nextCursorPosition(local) : layout->previousCursorPosition(local);
  if ((FModel.HasSelection() && !AExtend) || target == local || !FPreedit.isEmpty()) {
    FModel.MoveCaret(AForward ? TCaretMove::CharRight : TCaretMove::CharLeft, AExtend);
  } else {
    FModel.SetCaret(row.Start + static_cast<std::size_t>(target), AExtend);
  }
  EnsureCaretVisible();
}

void TTextView::keyPressEvent(QKeyEvent* AEvent) {
  struct TMove {
    QKeySequence::StandardKey Move;
    QKeySequence::StandardKey Select;
    TCaretMove Caret;
  };
  static constexpr TMove ModelMoves[] = {
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, TCaretMove::WordRight},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, TCaretMove::WordLeft},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
       TCaretMove::DocumentStart},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument,
       TCaretMove::DocumentEnd},
  };
  for (const TMove& move : ModelMoves) {
    const bool extend = AEvent->matches(move.Select);
    if (extend || AEvent->matches(move.Move)) {
      FModel.MoveCaret(move.Caret, extend);
      EnsureCaretVisible();
      return;
    }
  }
  const auto either = [&](QKeySequence::StandardKey AMove, QKeySequence::StandardKey ASelect,
                          bool& AExtend) {
    AExtend = AEvent->matches(ASelect);
    return AExtend || AEvent->matches(AMove);
  };
  bool extend = false;
  if (either(QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, extend)) {
    MoveByCharacter(true, extend);
  } else if (either(QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, extend)) {
    MoveByCharacter(false, extend);
  } else if (either(QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, extend)) {
    MoveVertically(1, extend);
  } else if (either(QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, extend)) {
    MoveVertically(-1, extend);
  } else if (either(QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, extend)) {
    const int rows = FLayout.PageRows();
    ScrollRows(rows);
    MoveVertically(rows, extend);
  } else if (either(QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, extend)) {
    const int rows = FLayout.PageRows();
    ScrollRows(-rows);
    MoveVertically(-rows, extend);
  } else if (either(QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, extend)) {
    MoveToRowEdge(false, extend);
  } else if (either(QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, extend)) {
    MoveToRowEdge(true, extend);
  } else if (AEvent == QKeySequence::SelectAll) {
    SelectAll();
  } else if (AEvent == QKeySequence::Copy) {
    Copy();
  } else if (AEvent == QKeySequence::Cut) {
    Cut();
  } else if (AEvent == QKeySequence::Paste) {
    Paste();
  } else if (AEvent == QKeySequence::Undo) {
    Undo();
  } else if (AEvent == QKeySequence::Redo ||
             (AEvent->key() == Qt::Key_Y && AEvent->modifiers() == Qt::ControlModifier)) {
    Redo();
  } else if (FReadOnly) {
    AEvent->ignore();
  } else if (AEvent == QKeySequence::DeleteStartOfWord) {
    Edit([&] { FModel.DeleteWordBackward(); });
    EnsureCaretVisible();
  } else if (AEvent == QKeySequence::DeleteEndOfWord) {
    Edit([&] { FModel.DeleteWordForward(); });
    EnsureCaretVisible();
  } else if (AEvent->key() == Qt::Key_Backspace && !(AEvent->modifiers() & ~Qt::ShiftModifier)) {
    Edit([&] { FModel.Backspace(); });
    EnsureCaretVisible();
  } else if (AEvent == QKeySequence::Delete) {
    Edit([&] { FModel.DeleteForward(); });
    EnsureCaretVisible();
  } else if (AEvent->key() == Qt::Key_Tab && AEvent->modifiers() == Qt::ControlModifier) {
    // Tab moves the focus on, so Ctrl+Tab types a tab, as in the platform's text boxes.
    Edit([&] { FModel.TypeText(u"\t"); });
    EnsureCaretVisible();
  } else if (AEvent == QKeySequence::InsertParagraphSeparator ||
             AEvent == QKeySequence::InsertLineSeparator) {
    Edit([&] { FModel.TypeText(u"\r\n"); });
    EnsureCaretVisible();
  } else {
    const QString text = AEvent->text();
    // Ctrl with Alt is AltGr on many keyboards, which types.
    const Qt::KeyboardModifiers mods = AEvent->modifiers();
    const bool command = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
    if (text.isEmpty() || command ||
        (text.size() == 1 && text[0].unicode() < 0x20 && text[0] != u'\t')) {
      AEvent->ignore();
      return;
    }
    Edit([&] { FModel.TypeText(ViewOf(text)); });
    EnsureCaretVisible();
  }
}

// ---- Mouse ----

void TTextView::mousePressEvent(QMouseEvent* AEvent) {
  // A click ends the composing of an input method, which hands over what it holds.
  if (!FPreedit.isEmpty()) QGuiApplication::inputMethod()->commit();
  const QPoint at = AEvent->position().toPoint();
  if (AEvent->button() == Qt::LeftButton) {
    FDragging = true;
    FWordDrag = false;
    FModel.SetCaret(OffsetAt(at), (AEvent->modifiers() & Qt::ShiftModifier) != 0);
    EnsureCaretVisible();
  } else if (AEvent->button() == Qt::MiddleButton) {
    QClipboard& clipboard = *QGuiApplication::clipboard();
    if (clipboard.supportsSelection() && !FReadOnly) {
      FModel.SetCaret(OffsetAt(at));
      PasteFrom(clipboard.mimeData(QClipboard::Selection));
    }
  }
}

void TTextView::mouseMoveEvent(QMouseEvent* AEvent) {
  if (!FDragging || !(AEvent->buttons() & Qt::LeftButton)) return;
  FDragPoint = AEvent->position().toPoint();
  const std::size_t offset = OffsetAt(FDragPoint);
  if (FWordDrag) {
    // A drag that began with a double-click selects whole words.
    const TTextRange word = FModel.WordAt(offset);
    if (offset < FDragWord.Start) {
      FModel.Select(FDragWord.End, word.Start);
    } else {
      FModel.Select(FDragWord.Start, std::max(word.End, FDragWord.End));
    }
  } else {
    FModel.SetCaret(offset, true);
  }
  if (FDragPoint.y() < 0 || FDragPoint.y() >= viewport()->height()) {
    if (!FDragScrollTimer.isActive()) FDragScrollTimer.start(50, this);
  } else {
    EnsureCaretVisible();
  }
}

void TTextView::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton || !FDragging) return;
  FDragging = false;
  FDragScrollTimer.stop();
  PublishPrimarySelection();
}

void TTextView::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return;
  FDragWord = FModel.WordAt(OffsetAt(AEvent->position().toPoint()));
  FDragging = true;
  FWordDrag = true;
  FModel.Select(FDragWord.Start, FDragWord.End);
}

void TTextView::wheelEvent(QWheelEvent* AEvent) {
  const QPoint delta = AEvent->angleDelta();
  const QPoint pixels = AEvent->pixelDelta();
  if (pixels.y() != 0 && !(AEvent->modifiers() & Qt::ShiftModifier)) {
    // A touchpad or a fine wheel: by its pixels, the top row perhaps in part.
    FLayout.ScrollPixels(-pixels.y());
    UpdateScrollBars();
    AEvent->accept();
    return;
  }
  if (delta.y() != 0 && !(AEvent->modifiers() & Qt::ShiftModifier)) {
    // Rows, as many per notch as the platform says, carrying the remainder of fine wheels.
    FWheelRemainder += delta.y() * QApplication::wheelScrollLines();
    const int rows = FWheelRemainder / 120;
    FWheelRemainder -= rows * 120;
    ScrollRows(-rows);
    AEvent->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(AEvent);
}

// ---- Context menu ----

QMenu* TTextView::CreateStandardContextMenu() {
  auto* menu = new QMenu(this);
  const auto add = [&](const QString& AText, QKeySequence::StandardKey AKey, bool AEnabled,
                       void (TTextView::*AOperation)()) {
    QAction* action = menu->addAction(AText);
    action->setShortcut(AKey);
    action->setEnabled(AEnabled);
    connect(action, &QAction::triggered, this, AOperation);
    return action;
  };
  const bool editable = !FReadOnly;
  const bool selection = FModel.HasSelection();
  add(tr("&Undo"), QKeySequence::Undo, editable && FModel.CanUndo(), &TTextView::Undo);
  add(tr("&Redo"), QKeySequence::Redo, editable && FModel.CanRedo(), &TTextView::Redo);
  menu->addSeparator();
  add(tr("Cu&t"), QKeySequence::Cut, editable && selection, &TTextView::Cut);
  add(tr("&Copy"), QKeySequence::Copy, selection, &TTextView::Copy);
  const QMimeData* pasted = QGuiApplication::clipboard()->mimeData();
  add(tr("&Paste"), QKeySequence::Paste, editable && pasted != nullptr && pasted->hasText(),
      &TTextView::Paste);
  add(tr("Delete"), QKeySequence::Delete, editable && selection, &TTextView::DeleteSelection);
  menu->addSeparator();
  add(tr("Select All"), QKeySequence::SelectAll, !FModel.Empty(), &TTextView::SelectAll);
  return menu;
}

void TTextView::contextMenuEvent(QContextMenuEvent* AEvent) {
  QMenu* menu = CreateStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // From the keyboard (the menu key, Shift+F10) the menu opens at the caret.
  QPoint at = AEvent->globalPos();
  if (AEvent->reason() == QContextMenuEvent::Keyboard) {
    const QRect caret = UnitRect(FModel.Caret());
    if (!caret.isEmpty()) at = viewport()->mapToGlobal(caret.bottomLeft());
  }
  menu->popup(at);
}

// ---- Input methods ----

void TTextView::inputMethodEvent(QInputMethodEvent* AEvent) {
  if (FReadOnly) {
    AEvent->ignore();
    return;
  }
  const std::size_t caret = FModel.Caret();
  const bool replaces = AEvent->replacementLength() > 0 || AEvent->replacementStart() != 0;
  if (!AEvent->commitString().isEmpty() || replaces) {
    const TTextRange selection = FModel.Selection();
    std::size_t start = selection.Start;
    std::size_t end = selection.End;
    if (replaces) {
      const qint64 from = static_cast<qint64>(caret) + AEvent->replacementStart();
      start = static_cast<std::size_t>(std::max<qint64>(0, from));
      end = std::min(FModel.Length(),
                     start + static_cast<std::size_t>(std::max(0, AEvent->replacementLength())));
    }
    Edit([&] { FModel.Replace(start, end, ViewOf(AEvent->commitString()), TEditKind::Typing); });
  } else if (!AEvent->preeditString().isEmpty() && FModel.HasSelection()) {
    Edit([&] { FModel.DeleteForward(); });  // composing replaces the selection
  }
  FPreedit = AEvent->preeditString();
  FPreeditCursor = FPreedit.size();
  FPreeditFormats.clear();
  for (const QInputMethodEvent::Attribute& attribute : AEvent->attributes()) {
    if (attribute.type == QInputMethodEvent::Cursor) {
      FPreeditCursor = attribute.start;
    } else if (attribute.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
      if (format.isValid()) FPreeditFormats.append({attribute.start, attribute.length, format});
    }
  }
  // The caret's row is painted with the text being composed in it.
  EnsureCaretVisible();
  viewport()->update();
}

QVariant TTextView::inputMethodQuery(Qt::InputMethodQuery AQuery) const {
  auto& self = const_cast<TTextView&>(*this);
  const std::size_t caret = FModel.Caret();
  const std::size_t line = FModel.LineOfOffset(caret);
  // The input method sees the caret's line, or a window of it around the caret.
  const std::size_t from =
      std::max(FModel.LineStart(line), caret - std::min(caret, SurroundingUnits));
  const std::size_t to = std::min(FModel.LineEnd(line), caret + SurroundingUnits);
  const std::size_t start = FModel.Snap(from);
  const auto local = [&](std::size_t AOffset) {
    return static_cast<int>(std::clamp(AOffset, start, to) - start);
  };
  switch (AQuery) {
    case Qt::ImEnabled:
      return !FReadOnly;
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImFont:
      return font();
    case Qt::ImCursorRectangle: {
      QRect rect = self.UnitRect(caret);
      rect.setWidth(1);
      return QRect(rect.topLeft() + viewport()->pos(), rect.size());
    }
    case Qt::ImInputItemClipRectangle:
      return viewport()->geometry();
    case Qt::ImCursorPosition:
      return local(caret);
    case Qt::ImAnchorPosition:
      return local(FModel.Anchor());
    case Qt::ImSurroundingText:
      return ToQString(FModel.Text(start, to));
    case Qt::ImCurrentSelection: {
      const TTextRange selection = FModel.Selection();
      return ToQString(FModel.Text(std::max(selection.Start, start), std::min(selection.End, to)));
    }
    case Qt::ImTextBeforeCursor:
      return ToQString(FModel.Text(start, caret));
    case Qt::ImTextAfterCursor:
      return ToQString(FModel.Text(caret, to));
    case Qt::ImAbsolutePosition:
      return ToInt(caret);
    case Qt::ImMaximumTextLength:
      return QVariant();
    default:
      return QAbstractScrollArea::inputMethodQuery(AQuery);
  }
}
