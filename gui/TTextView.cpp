/*
 * Turns keys, mouse, drags, input method events and calls from the program into changes of one
 * text model, and paints the rows that the layout makes of it. The user's edits go through Edit,
 * which keeps the text a removal event needs and then runs the model call. The model answers
 * through TextChanged and SelectionChanged, which refresh rows, scroll bars, caret and
 * accessibility. Positions are unit offsets in the model; FLayout and FMeasurer relate them to
 * pixels, and ToLayout and FromLayout add the margin and the sideways scrolling. Operations bring
 * the caret into view after the edit, when the rows are those of the new text.
 */
#include "TTextView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cmath>

#include "QtText.h"
#include "TEditKeys.h"
#include "TScopeGuard.h"
#include "TTextMimeData.h"
#include "TTextViewAccessible.h"
#include "TUnitMarks.h"
#include "TextCodec.h"

namespace {

// Blank space around the text, in pixels.
constexpr int Margin = 2;
// The input method sees this many units on either side of the caret.
constexpr std::size_t SurroundingUnits = 512;

// At most AMost units of ASnapshot from AStart on, ending on no CR or high surrogate that
// the rest of the text may pair with.
QString ExcerptOf(const TTextSnapshot& ASnapshot, std::size_t AStart, std::size_t AMost) {
  QString slice;
  std::size_t at = 0;
  const std::size_t end = std::min(ASnapshot.Length(), AStart + AMost);
  // A start at or past the end gives an empty string, and keeps the unsigned subtraction below
  // from wrapping.
  if (AStart >= end) return slice;
  slice.reserve(static_cast<qsizetype>(end - AStart));
  ASnapshot.ForEachChunk([&](std::u16string_view APiece) {
    const std::size_t pieceEnd = at + APiece.size();
    if (pieceEnd > AStart) {
      // The wanted range is cut down to indexes within this piece. With AStart 5, end 12 and
      // pieces of 4 and 10 units, the first piece is passed over and the second gives from 1 and
      // to 8: seven units.
      const std::size_t from = std::max(at, AStart) - at;
      const std::size_t to = std::min(pieceEnd, end) - at;
      slice += ToQString(APiece.substr(from, to - from));
    }
    at = pieceEnd;
    return at < end;
  });
  // At the true end of the snapshot nothing is chopped, so a lone CR or high surrogate there is
  // kept.
  if (end < ASnapshot.Length() && !slice.isEmpty() &&
      (slice.back() == u'\r' || IsHighSurrogate(slice.back().unicode())))
    slice.chop(1);
  return slice;
}

// AText with each LF that follows no CR turned into CR LF: a text from elsewhere has LF line ends.
std::u16string WithCrLf(std::u16string_view AText) {
  std::u16string text;
  // Room for a CR on every sixteenth unit; a text with more line breaks just makes the string
  // grow.
  text.reserve(AText.size() + AText.size() / 16);
  for (std::size_t i = 0; i < AText.size(); ++i) {
    // "a\nb\r\nc" becomes "a\r\nb\r\nc": the first LF gets a CR, the second already has one. A CR
    // without an LF stays as it is.
    if (AText[i] == u'\n' && (i == 0 || AText[i - 1] != u'\r')) text += u'\r';
    text += AText[i];
  }
  return text;
}

}  // namespace

char16_t TTextView::ShownUnit(char16_t AUnit) noexcept {
  return ShownUnitOf(AUnit);
}

TTextView::TTextView(QWidget* AParent) : QAbstractScrollArea(AParent) {
  InstallTextViewAccessibility();
  // What a screen reader says of the box; a form may give it a name of its own.
  setAccessibleName(tr("Text"));
  FModel.AddListener(*this);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  setAcceptDrops(true);
  verticalScrollBar()->setSingleStep(1);
  // Geometry comes first: the scroll bars are worked out from the wrap width and the view height
  // that it hands to the layout.
  UpdateGeometry();
  UpdateScrollBars();
}

TTextView::~TTextView() {
  FModel.RemoveListener(*this);
}

// ---- Programmatic changes ----

void TTextView::SetText(std::u16string&& AText) {
  Edit(TTextRange{0, FModel.Length()}, [&] { FModel.SetText(std::move(AText)); });
  EnsureCaretVisible();
}

void TTextView::ClearText() {
  Edit(TTextRange{0, FModel.Length()}, [&] { FModel.Clear(); });
}

TTextAppender TTextView::BeginAppend() {
  return FModel.BeginAppend();
}

QString TTextView::toPlainText() const {
  return PlainTextOf(FModel.Snapshot(0, FModel.Length()));
}

// The way back from toPlainText: "a\r\nb" in the model reads as "a\nb" and returns as "a\r\nb". An
// LF that stood alone in the model returns as CR LF.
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
void TTextView::Edit(std::optional<TTextRange> ARemovable, TEdit&& AEdit) {
  // The removal event carries the start of the removed text, which is gone once the model has
  // changed: a snapshot of it is kept meanwhile, as cheap as its piece count. Only where the
  // edit may remove anything (an undo, a redo) is that the whole text.
  const TScopeGuard forget([this] { FBeforeEdit = TTextSnapshot(); });
  // When no accessibility client wants events, the snapshot is not taken at all.
  if (TextViewAccessibilityWanted()) {
    // Unit 0 of the snapshot is unit FBeforeEditStart of the old text; SendTextChangeEvents needs
    // this to find the removed part.
    FBeforeEditStart = ARemovable ? ARemovable->Start : 0;
    // One unit more than an event carries shows whether its excerpt would cut a pair.
    const std::size_t end =
        ARemovable ? std::min(ARemovable->End, FBeforeEditStart + EventUnits + 1) : FModel.Length();
    FBeforeEdit = FModel.Snapshot(FBeforeEditStart, end);
  }
  // TextChanged runs inside this call, while FBeforeEdit is still held. The guard lets go of it
  // afterwards, also when AEdit throws.
  AEdit();
}

void TTextView::TextChanged(const TTextChange& AChange) {
  // The rows first, so that whatever follows asks about the new text.
  FLayout.TextChanged(AChange);
  UpdateScrollBars();
  viewport()->update();

  SendTextChangeEvents(AChange);
}

void TTextView::SendTextChangeEvents(const TTextChange& AChange) {
  if (!TextViewAccessibilityWanted()) return;
  // A huge change is told with an excerpt of its text: the whole of it could pass the bus's
  // limit on a message, which would cut the program off the bus, and would cost a copy.
  if (AChange.Removed > 0) {
    // Turns the offset in the text into one in the snapshot: a snapshot from 100 and a removal at
    // 105 give 5. The min makes it 0 for a change that starts before the snapshot, where a plain
    // unsigned difference would wrap.
    const std::size_t from = AChange.Offset - std::min(AChange.Offset, FBeforeEditStart);
    QAccessibleTextRemoveEvent event(
        this, ToInt(AChange.Offset),
        ExcerptOf(FBeforeEdit, from, std::min(AChange.Removed, EventUnits)));
    SendTextViewAccessibilityEvent(event);
  }
  if (AChange.Inserted > 0) {
    const std::size_t end = AChange.Offset + AChange.Inserted;
    // An insertion of up to EventUnits is told whole. A longer one is cut where Snap allows, but
    // keeps at least its first unit, so the event's text is not empty.
    const std::size_t cut = AChange.Offset + std::min(AChange.Inserted, EventUnits);
    QAccessibleTextInsertEvent event(
        this, ToInt(AChange.Offset),
        ToQString(FModel.Text(AChange.Offset,
                              cut < end ? std::max(AChange.Offset + 1, FModel.Snap(cut)) : end)));
    SendTextViewAccessibilityEvent(event);
  }
}

void TTextView::SelectionChanged(std::size_t AOldAnchor, std::size_t AOldCaret) {
  // A new caret place ends the sideways goal of a run of row moves; MoveVertically puts its own
  // goal back after it has set the caret.
  FGoalX = -1;
  RestartBlink();
  viewport()->update();
  if (TextViewAccessibilityWanted()) {
    if (FModel.Caret() != AOldCaret) {
      QAccessibleTextCursorEvent event(this, ToInt(FModel.Caret()));
      SendTextViewAccessibilityEvent(event);
    }
    // The old ends are put in order to compare with Selection(). Anchor and caret that merely
    // change places leave the range as it was, and no selection event is sent.
    const TTextRange old = AOldAnchor < AOldCaret ? TTextRange{AOldAnchor, AOldCaret}
                                                  : TTextRange{AOldCaret, AOldAnchor};
    const TTextRange now = FModel.Selection();
    if (old != now) {
      QAccessibleTextSelectionEvent event(this, ToInt(now.Start), ToInt(now.End));
      SendTextViewAccessibilityEvent(event);
    }
  }
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
  // While the mouse drags, publishing waits for mouseReleaseEvent; otherwise every step of the
  // drag would take a snapshot and claim the primary selection anew.
  if (!FDragging && FModel.HasSelection()) PublishPrimarySelection();
}

// ---- The user's operations ----

void TTextView::Undo() {
  if (FReadOnly) return;
  Edit(std::nullopt, [&] { FModel.Undo(); });
  EnsureCaretVisible();
}

void TTextView::Redo() {
  if (FReadOnly) return;
  Edit(std::nullopt, [&] { FModel.Redo(); });
  EnsureCaretVisible();
}

void TTextView::Cut() {
  if (FReadOnly || !FModel.HasSelection()) return;
  TTextSnapshot cut;
  // The clipboard is filled only after the edit, so an edit that throws leaves its old contents in
  // place.
  Edit(FModel.Selection(), [&] { cut = FModel.Cut(); });
  QGuiApplication::clipboard()->setMimeData(new TTextMimeData(std::move(cut)));
  EnsureCaretVisible();
}

void TTextView::Copy() {
  if (!FModel.HasSelection()) return;
  // The clipboard takes ownership of the mime data, so nothing here deletes it.
  QGuiApplication::clipboard()->setMimeData(new TTextMimeData(FModel.SelectionSnapshot()));
}

void TTextView::Paste() {
  PasteFrom(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
}

void TTextView::PasteFrom(const QMimeData* AData) {
  if (FReadOnly || AData == nullptr) return;
  // The cast works as long as the clipboard still holds the very object that this process put
  // there. Other data comes as a string, and InsertFromOutside restores its CR LF and scrolls to
  // the caret itself.
  if (const auto* ours = qobject_cast<const TTextMimeData*>(AData)) {
    const std::u16string text = ours->Snapshot().ToString();
    Edit(FModel.Selection(), [&] { FModel.Paste(text); });
  } else if (AData->hasText()) {
    InsertFromOutside(AData->text());
    return;
  }
  EnsureCaretVisible();
}

void TTextView::InsertFromOutside(const QString& AText) {
  if (FReadOnly) return;
  const std::u16string text = WithCrLf(ViewOf(AText));
  Edit(FModel.Selection(), [&] { FModel.Paste(text); });
  EnsureCaretVisible();
}

void TTextView::ReplaceRange(std::size_t AStart, std::size_t AEnd, std::u16string_view AText) {
  if (FReadOnly) return;
  // The caller may give the ends in either order; Edit needs them sorted to place its snapshot.
  Edit(TTextRange{std::min(AStart, AEnd), std::max(AStart, AEnd)},
       [&] { FModel.Replace(AStart, AEnd, AText); });
  EnsureCaretVisible();
}

void TTextView::DeleteSelection() {
  if (FReadOnly || !FModel.HasSelection()) return;
  // With a selection, the model's DeleteForward removes just that, which is the range announced to
  // Edit.
  Edit(FModel.Selection(), [&] { FModel.DeleteForward(); });
  EnsureCaretVisible();
}

void TTextView::SelectAll() {
  // Unlike Select, this does not scroll to the caret: the view stays where the user was reading.
  FModel.SelectAll();
}

void TTextView::Select(std::size_t AAnchor, std::size_t ACaret) {
  FModel.Select(AAnchor, ACaret);
  EnsureCaretVisible();
}

void TTextView::PublishPrimarySelection() {
  QClipboard& clipboard = *QGuiApplication::clipboard();
  // An empty selection leaves the primary selection alone, so a click that merely drops the
  // selection does not take away what could be pasted with the middle button.
  if (!clipboard.supportsSelection() || !FModel.HasSelection()) return;
  clipboard.setMimeData(new TTextMimeData(FModel.SelectionSnapshot()), QClipboard::Selection);
}

// ---- Geometry ----

QRect TTextView::TextArea() const {
  return viewport()->rect().adjusted(Margin, Margin, -Margin, -Margin);
}

qreal TTextView::LayoutWidth() const {
  // A viewport 200 wide leaves 196 for the text. The floor of 1 matters when wrapping: a width of
  // 0 is what UpdateGeometry passes to switch wrapping off.
  return std::max(1, viewport()->width() - 2 * Margin);
}

void TTextView::UpdateGeometry() {
  // The measurer is set up before the layout, so that rows measured from here on have the new
  // font, direction and width.
  FMeasurer.SetFont(font());
  FMeasurer.SetDirection(layoutDirection());
  FMeasurer.SetAreaWidth(LayoutWidth());
  FLayout.SetWrapWidth(FWordWrap ? LayoutWidth() : 0);
  FLayout.SetViewHeight(std::max(1, viewport()->height() - 2 * Margin));
}

int TTextView::SidewaysRoom() const {
  if (FWordWrap) return 0;  // rows fit; only the blanks they wrapped at hang beyond
  // Rounded up, so that the last part of a pixel can be reached: a widest row of 250.2 in a width
  // of 196 gives 55.
  return std::max(0, static_cast<int>(std::ceil(FLayout.WidestRow() - LayoutWidth())));
}

QPointF TTextView::ToLayout(QPoint APoint) const {
  // With the horizontal bar at 100, x 30 in the viewport is 128 in the layout. No vertical scroll
  // value is added, since the layout's y counts from the top of the view.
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
  // Callers such as the context menu and the drop caret test for this empty rectangle before they
  // use the place.
  if (rect.Empty()) return {};
  return QRectF(FromLayout(rect.X, rect.Y), QSizeF(rect.Width, rect.Height)).toAlignedRect();
}

TTextRange TTextView::RowAt(std::size_t AOffset) {
  return FLayout.RowRange(AOffset);
}

// ---- Scrolling ----

void TTextView::UpdateScrollBars() {
  const TTextScrollBar bar = FLayout.VerticalScrollBar();
  // Setting ranges and values makes Qt call scrollContentsBy at once. The flag has it return
  // early, or the layout's own position would come back to it as if the user had moved the bar.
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
  // A sideways move needs no more than a repaint, because ToLayout and FromLayout read the
  // horizontal bar's value afresh.
  viewport()->update();
}

void TTextView::EnsureVisible(std::size_t AOffset) {
  FLayout.EnsureVisible(AOffset);
  // Sideways, for a row wider than the box.
  const double x = FLayout.CaretX(AOffset);
  QScrollBar& horizontal = *horizontalScrollBar();
  const int width = viewport()->width() - 2 * Margin;
  // The bar's range may be too small for this row. It is brought up to date first, or setValue
  // would clamp the new value short of the caret.
  if (x - width + 1 > horizontal.maximum()) UpdateScrollBars();
  FSyncingScrollBars = true;
  if (x < horizontal.value()) {
    horizontal.setValue(static_cast<int>(x));
  } else if (x > horizontal.value() + width - 1) {
    // Puts the caret on the last pixel column of the text area: with width 196 and x 300 the bar
    // goes to 105, and 300 - 105 is 195.
    horizontal.setValue(static_cast<int>(x) - width + 1);
  }
  FSyncingScrollBars = false;
  // The vertical bar follows here, in case the layout has changed its top row.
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
    // An offset where a line wraps is the end of one row and the start of the next, and the caret
    // is drawn on the next. With rows 0 to 10 and 10 to 15, caret 10 belongs to the second row;
    // caret 15 does too if that row ends its line.
    const bool caretHere =
        caret >= ARow.Start && (caret < ARow.End || (caret == ARow.End && ARow.LastOfLine));
    const int local = static_cast<int>(std::min(caret, ARow.End) - ARow.Start);
    std::shared_ptr<QTextLayout> layout;
    // Text being composed is not in the model yet, so the caret's row is shaped with it anew at
    // each paint and kept out of the measurer's store.
    if (caretHere && !FPreedit.isEmpty()) {
      layout = FMeasurer.PreeditLayout(text, local, FPreedit, FPreeditFormats);
    } else {
      layout = FMeasurer.RowLayout(text);
    }
    QList<QTextLayout::FormatRange> ranges;
    const std::size_t from = std::max(selection.Start, ARow.Start);
    const std::size_t to = std::min(selection.End, ARow.End);
    // The selection is handed to draw as extra ranges and not set as formats on the layout, which
    // is shared with the measurer's store and must stay free of it.
    if (from < to) {
      ranges.append({static_cast<int>(from - ARow.Start), static_cast<int>(to - from), selected});
    }
    const QPointF at = FromLayout(0, ATop);
    layout->draw(&painter, at, ranges, clip);
    DrawUnitMarks(painter, *layout, at, colours, group,
                  from < to ? static_cast<int>(from - ARow.Start) : 0,
                  from < to ? static_cast<int>(to - ARow.Start) : 0, clip);
    // A selected line break shows as a little selected room after its line.
    if (ARow.LastOfLine && selection.Start <= ARow.End && selection.End > ARow.End) {
      const QTextLine line = layout->lineAt(0);
      painter.fillRect(QRectF(at.x() + line.naturalTextWidth(), at.y(),
                              QFontMetricsF(font()).averageCharWidth(), line.height()),
                       selected.background());
    }
    if (caretHere && caretShown) {
      // While composing, the caret stands inside the composed text: local 5 and FPreeditCursor 2
      // draw it at 7.
      layout->drawCursor(&painter, at, FPreedit.isEmpty() ? local : local + FPreeditCursor,
                         caretWidth);
    }
    return true;
  });
  if (FDropCaret) {
    // Where a drop would go: a caret that does not blink.
    const QRect at = UnitRect(*FDropCaret);
    if (!at.isEmpty())
      painter.fillRect(QRect(at.left(), at.top(), caretWidth, at.height()),
                       colours.color(group, QPalette::Text));
  }
  // Rows laid out for the first time may be wider than any before.
  const int room = SidewaysRoom();
  // The maximum only grows here, so scrolling on to shorter rows does not shift the text sideways.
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
      // Rows broken and measured in the old font or direction no longer hold. The scroll bars
      // follow, since their ranges depend on the rows.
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
  // cursorFlashTime covers a full cycle of on and off, so 1000 ms toggles the caret every 500 ms.
  // A time of 0 asks for no blinking: the timer stops and the caret stays shown.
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
      // The mouse is back inside the box, where mouseMoveEvent extends the selection by itself.
      FDragScrollTimer.stop();
      return;
    }
    // A mouse held still sends no move events, so its last point is tested again against the
    // scrolled text.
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
  // Without the focus paintEvent draws no caret, so there is nothing to blink.
  FBlinkTimer.stop();
  viewport()->update();
}

// ---- Keys ----

bool TTextView::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::ShortcutOverride) {
    // The editing keys and typing belong to the text box even where a window has shortcuts on
    // them.
    const auto& key = *static_cast<QKeyEvent*>(AEvent);
    const TEditKey* editKey = FindEditKey(key);
    // Accepting the override makes Qt deliver the key as a normal key press instead of running the
    // shortcut. A read-only box claims Copy and the moves but leaves Paste to the window, and it
    // claims no typing.
    if (editKey != nullptr ? !(editKey->Edits && FReadOnly) : IsPlainTyping(key) && !FReadOnly) {
      AEvent->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(AEvent);
}

void TTextView::MoveVertically(int ARows, bool AExtend) {
  // MoveByRows gets the goal by reference. Keeping it over a run of moves lets the caret pass a
  // short row and return to its old x in a longer one.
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
  // Qt gives the position back unchanged at either end of a layout, so target == local means that
  // the move would leave the row.
  if ((FModel.HasSelection() && !AExtend) || target == local || !FPreedit.isEmpty()) {
    FModel.MoveCaret(AForward ? TCaretMove::CharRight : TCaretMove::CharLeft, AExtend);
  } else {
    FModel.SetCaret(row.Start + static_cast<std::size_t>(target), AExtend);
  }
  EnsureCaretVisible();
}

void TTextView::keyPressEvent(QKeyEvent* AEvent) {
  const TEditKey* key = FindEditKey(*AEvent);
  if (key != nullptr && !(key->Edits && FReadOnly)) {
    RunEditKey(*key);
  } else if (key == nullptr && !FReadOnly && TypesText(*AEvent)) {
    const QString text = AEvent->text();
    Edit(FModel.Selection(), [&] { FModel.TypeText(ViewOf(text)); });
    EnsureCaretVisible();
  } else {
    // An ignored key goes on to the parent widget, so the window can still use it.
    AEvent->ignore();
  }
}

void TTextView::RunEditKey(const TEditKey& AKey) {
  const bool extend = AKey.Extend;
  const auto modelMove = [&](TCaretMove AMove) {
    FModel.MoveCaret(AMove, extend);
    EnsureCaretVisible();
  };
  const auto edit = [&](std::optional<TTextRange> ARemovable, auto&& AEdit) {
    Edit(ARemovable, AEdit);
    EnsureCaretVisible();
  };
  // Read before the action runs, as the range given to Edit must describe the text before the
  // change.
  const TTextRange selection = FModel.Selection();
  const std::size_t caret = FModel.Caret();
  // Without a selection, a deletion removes from the caret to the next stop.
  const auto orTo = [&](std::size_t AStop) {
    // With caret 8 and a previous stop at 3, the range is 3 to 8; with a selection from 2 to 6 it
    // is 2 to 6, whatever the stop.
    return FModel.HasSelection() ? selection
                                 : TTextRange{std::min(caret, AStop), std::max(caret, AStop)};
  };
  switch (AKey.Action) {
    case TEditAction::CharLeft:
    case TEditAction::CharRight:
      MoveByCharacter(AKey.Action == TEditAction::CharRight, extend);
      break;
    case TEditAction::WordLeft:
      modelMove(TCaretMove::WordLeft);
      break;
    case TEditAction::WordRight:
      modelMove(TCaretMove::WordRight);
      break;
    case TEditAction::RowUp:
    case TEditAction::RowDown:
      MoveVertically(AKey.Action == TEditAction::RowDown ? 1 : -1, extend);
      break;
    case TEditAction::PageUp:
    case TEditAction::PageDown: {
      const int rows = FLayout.PageRows();
      const int sign = AKey.Action == TEditAction::PageDown ? 1 : -1;
      // The view is scrolled first and the caret then moved by the same number of rows, so away
      // from the ends of the text it keeps its height in the box.
      ScrollRows(sign * rows);
      MoveVertically(sign * rows, extend);
      break;
    }
    case TEditAction::RowStart:
    case TEditAction::RowEnd:
      MoveToRowEdge(AKey.Action == TEditAction::RowEnd, extend);
      break;
    case TEditAction::DocumentStart:
      modelMove(TCaretMove::DocumentStart);
      break;
    case TEditAction::DocumentEnd:
      modelMove(TCaretMove::DocumentEnd);
      break;
    case TEditAction::SelectAll:
      SelectAll();
      break;
    case TEditAction::Copy:
      Copy();
      break;
    case TEditAction::Cut:
      Cut();
      break;
    case TEditAction::Paste:
      Paste();
      break;
    case TEditAction::Undo:
      Undo();
      break;
    case TEditAction::Redo:
      Redo();
      break;
    case TEditAction::DeleteWordBackward:
      // The stop asked for here has to be the one that the model's call deletes to. If the two
      // drift apart, the snapshot no longer covers the removed text and the removal event tells
      // the wrong text.
      edit(orTo(FModel.PreviousWordStop(caret)), [&] { FModel.DeleteWordBackward(); });
      break;
    case TEditAction::DeleteWordForward:
      edit(orTo(FModel.NextWordStop(caret)), [&] { FModel.DeleteWordForward(); });
      break;
    case TEditAction::Backspace:
      edit(orTo(FModel.PreviousBoundary(caret)), [&] { FModel.Backspace(); });
      break;
    case TEditAction::DeleteForward:
      edit(orTo(FModel.NextBoundary(caret)), [&] { FModel.DeleteForward(); });
      break;
    case TEditAction::TypeTab:
      edit(selection, [&] { FModel.TypeText(u"\t"); });
      break;
    case TEditAction::NewLine:
      // A line break goes in as CR LF, the form the model's text keeps, and replaces the selection
      // if there is one.
      edit(selection, [&] { FModel.TypeText(u"\r\n"); });
      break;
  }
}

// ---- Mouse ----

void TTextView::mousePressEvent(QMouseEvent* AEvent) {
  // A click ends the composing of an input method, which hands over what it holds.
  if (!FPreedit.isEmpty()) QGuiApplication::inputMethod()->commit();
  const QPoint at = AEvent->position().toPoint();
  if (AEvent->button() == Qt::LeftButton) {
    const std::size_t offset = OffsetAt(at);
    const bool shift = (AEvent->modifiers() & Qt::ShiftModifier) != 0;
    // A third click soon after a double-click, where it was, selects the line with its CR LF,
    // as in QPlainTextEdit.
    const bool third =
        FDragUnit == TSelectUnit::Word &&
        AEvent->timestamp() - FDoubleClickTime <
            static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) &&
        (at - FDoubleClickPoint).manhattanLength() < QApplication::startDragDistance();
    FDragging = true;
    // Reset only after the test for a third click, which reads the Word left by the double-click.
    // After a third click the unit is Line, so a fourth one starts again with characters.
    FDragUnit = TSelectUnit::Character;
    const TTextRange selection = FModel.Selection();
    if (third) {
      FDragUnit = TSelectUnit::Line;
      FDragFirst = LineRangeAt(offset);
      FModel.Select(FDragFirst.Start, FDragFirst.End);
    } else if (!shift && selection.Start < selection.End && offset >= selection.Start &&
               offset < selection.End) {
      // Pressed inside the selection: a drag carries it away; a click without one puts the
      // caret there on release.
      FDragPending = true;
      // mouseMoveEvent measures from this point, and the selection stays untouched until the mouse
      // has gone far enough for a drag.
      FDragStart = at;
    } else {
      FModel.SetCaret(offset, shift);
      EnsureCaretVisible();
    }
  } else if (AEvent->button() == Qt::MiddleButton) {
    QClipboard& clipboard = *QGuiApplication::clipboard();
    if (clipboard.supportsSelection() && !FReadOnly) {
      // The caret goes to the click first, so the paste lands there and not over the old
      // selection. As this leaves nothing selected, SelectionChanged does not overwrite the
      // primary selection that is about to be pasted.
      FModel.SetCaret(OffsetAt(at));
      PasteFrom(clipboard.mimeData(QClipboard::Selection));
    }
  }
}

void TTextView::mouseMoveEvent(QMouseEvent* AEvent) {
  if (!FDragging || !(AEvent->buttons() & Qt::LeftButton)) return;
  FDragPoint = AEvent->position().toPoint();
  if (FDragPending) {
    if ((FDragPoint - FDragStart).manhattanLength() >= QApplication::startDragDistance()) {
      // Both flags are cleared before the drag starts: it runs until the drop, and the release of
      // the button goes to it and not to mouseReleaseEvent.
      FDragPending = false;
      FDragging = false;
      DragSelectionOut();
    }
    return;
  }
  const std::size_t offset = OffsetAt(FDragPoint);
  if (FDragUnit != TSelectUnit::Character) {
    // A drag that began with a double or triple click selects whole words or lines.
    const TTextRange unit =
        FDragUnit == TSelectUnit::Word ? FModel.WordAt(offset) : LineRangeAt(offset);
    // The unit first clicked stays selected whichever way the drag goes. From a word at 10 to 14,
    // dragging back to a word at 3 to 6 selects from 14 to 3; dragging on to one at 20 to 25
    // selects from 10 to 25.
    if (offset < FDragFirst.Start) {
      FModel.Select(FDragFirst.End, unit.Start);
    } else {
      FModel.Select(FDragFirst.Start, std::max(unit.End, FDragFirst.End));
    }
  } else {
    FModel.SetCaret(offset, true);
  }
  if (FDragPoint.y() < 0 || FDragPoint.y() >= viewport()->height()) {
    // Outside the box the timer scrolls one row every 50 ms. It is not restarted while it runs, or
    // steady mouse moves would keep putting off its next tick.
    if (!FDragScrollTimer.isActive()) FDragScrollTimer.start(50, this);
  } else {
    EnsureCaretVisible();
  }
}

void TTextView::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton || !FDragging) return;
  FDragging = false;
  FDragScrollTimer.stop();
  if (FDragPending) {
    FDragPending = false;
    FModel.SetCaret(OffsetAt(AEvent->position().toPoint()));
    EnsureCaretVisible();
  }
  PublishPrimarySelection();
}

void TTextView::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return;
  FDragPending = false;
  FDragFirst = FModel.WordAt(OffsetAt(AEvent->position().toPoint()));
  // Qt sends the double-click in place of the second press, so the drag state is set here, and
  // moving on with the button held selects by words.
  FDragging = true;
  FDragUnit = TSelectUnit::Word;
  FDoubleClickTime = AEvent->timestamp();
  FDoubleClickPoint = AEvent->position().toPoint();
  FModel.Select(FDragFirst.Start, FDragFirst.End);
}

TTextRange TTextView::LineRangeAt(std::size_t AOffset) const {
  const std::size_t line = FModel.LineOfOffset(AOffset);
  // The line runs to the start of the next one and so includes its break: in "ab\r\ncd" the first
  // line is 0 to 4 and the last, which has no break, 4 to 6.
  const std::size_t end =
      line + 1 < FModel.LineCount() ? FModel.LineStart(line + 1) : FModel.Length();
  return {FModel.LineStart(line), end};
}

// ---- Drag and drop ----

namespace {

TDragRunner& DragRunner() {
  static TDragRunner runner;
  return runner;
}

}  // namespace

// Replaces the way drags are run for all text views of the process; an empty runner brings
// QDrag::exec back.
void SetTextViewDragRunner(TDragRunner ARunner) {
  DragRunner() = std::move(ARunner);
}

void TTextView::DragSelectionOut() {
  const TTextRange dragged = FModel.Selection();
  auto* data = new TTextMimeData(FModel.SelectionSnapshot());
  // The drag may be deleted while its event loop runs. The QPointer turns null then, and the
  // deleteLater below is skipped.
  const QPointer<QDrag> drag = new QDrag(this);
  drag->setMimeData(data);  // the drag owns it
  // Kept to be compared with the data of incoming drops, which tells a drop of this box's own text
  // from others. The guard clears it when the drag is over, so that no later data is taken for it.
  FOwnDrag = data;
  // A move within the box also ends as MoveAction. Without this flag the code below would delete
  // at the old offsets once more, after MoveText has already moved the text.
  FDroppedInside = false;
  const TScopeGuard forget([this] { FOwnDrag = nullptr; });
  const Qt::DropActions actions = FReadOnly ? Qt::CopyAction : Qt::CopyAction | Qt::MoveAction;
  const Qt::DropAction done =
      DragRunner() ? DragRunner()(*drag) : drag->exec(actions, Qt::CopyAction);
  if (drag) drag->deleteLater();
  // Moved to another program: the text leaves the box. A move within the box was the drop's.
  if (done == Qt::MoveAction && !FDroppedInside && !FReadOnly) {
    Edit(dragged, [&] { FModel.Replace(dragged.Start, dragged.End, u""); });
    EnsureCaretVisible();
  }
}

bool TTextView::TakesDrop(const QDropEvent& AEvent, Qt::DropAction& AAction) const {
  const QMimeData* data = AEvent.mimeData();
  if (FReadOnly || data == nullptr || !data->hasText()) return false;
  const bool ours = data == FOwnDrag;
  // The box's own text is moved unless Ctrl asks for a copy; text from elsewhere is copied, so its
  // source keeps it.
  AAction = ours && !(AEvent.modifiers() & Qt::ControlModifier) ? Qt::MoveAction : Qt::CopyAction;
  return true;
}

void TTextView::dragEnterEvent(QDragEnterEvent* AEvent) {
  dragMoveEvent(AEvent);
}

void TTextView::dragMoveEvent(QDragMoveEvent* AEvent) {
  Qt::DropAction action = Qt::IgnoreAction;
  if (!TakesDrop(*AEvent, action)) {
    AEvent->ignore();
    return;
  }
  // Set before accept, which then answers with this action and not with the one Qt proposed.
  AEvent->setDropAction(action);
  AEvent->accept();
  // Near the top or the bottom the text scrolls under the drag, so that a drop reaches any
  // place.
  const QPoint at = AEvent->position().toPoint();
  const int edge = fontMetrics().height();
  if (at.y() < edge) {
    ScrollRows(-1);
  } else if (at.y() >= viewport()->height() - edge) {
    ScrollRows(1);
  }
  // Worked out after the scrolling, so that the offset belongs to the row now under the mouse.
  FDropCaret = OffsetAt(at);
  viewport()->update();
}

void TTextView::dragLeaveEvent(QDragLeaveEvent* /*AEvent*/) {
  FDropCaret.reset();
  viewport()->update();
}

void TTextView::dropEvent(QDropEvent* AEvent) {
  FDropCaret.reset();
  viewport()->update();
  Qt::DropAction action = Qt::IgnoreAction;
  if (!TakesDrop(*AEvent, action)) {
    AEvent->ignore();
    return;
  }
  const std::size_t to = OffsetAt(AEvent->position().toPoint());
  const QMimeData* data = AEvent->mimeData();
  const TTextRange selection = FModel.Selection();
  if (data == FOwnDrag && action == Qt::MoveAction) {
    FDroppedInside = true;
    // Dropped within the dragged text or at its edges, the text would end up where it is, so
    // nothing is done and no undo step is made.
    if (to < selection.Start || to > selection.End) MoveText(selection, to);
  } else {
    const auto* ours = qobject_cast<const TTextMimeData*>(data);
    const std::u16string text =
        ours != nullptr ? ours->Snapshot().ToString() : WithCrLf(ViewOf(data->text()));
    // The range is empty: a drop inserts and does not replace the selection. The inserted text is
    // selected afterwards, so three units dropped at 5 select 5 to 8.
    Edit(TTextRange{to, to}, [&] {
      FModel.Replace(to, to, text);
      FModel.Select(to, to + text.size());
    });
    EnsureCaretVisible();
  }
  AEvent->setDropAction(action);
  AEvent->accept();
  activateWindow();
  setFocus();
}

void TTextView::MoveText(TTextRange AText, std::size_t ATo) {
  // One replacement of the span from the text to its new place, so that one undo step
  // takes the move back.
  const std::u16string moved = FModel.Text(AText.Start, AText.End);
  const std::size_t length = moved.size();
  if (ATo > AText.End) {
    // Moving "bc" (1 to 3) in "abcdef" to 5 writes "de" and then "bc" over 1 to 5, which gives
    // "adebcf" with 3 to 5 selected.
    const std::u16string span = FModel.Text(AText.End, ATo) + moved;
    Edit(TTextRange{AText.Start, ATo}, [&] {
      FModel.Replace(AText.Start, ATo, span);
      FModel.Select(ATo - length, ATo);
    });
  } else {
    // The other way round, "de" (3 to 5) moved to 1 writes "de" and then "bc" over 1 to 5, and 1
    // to 3 is selected.
    const std::u16string span = moved + FModel.Text(ATo, AText.Start);
    Edit(TTextRange{ATo, AText.End}, [&] {
      FModel.Replace(ATo, AText.End, span);
      FModel.Select(ATo, ATo + length);
    });
  }
  EnsureCaretVisible();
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
    // At 3 lines a notch, a wheel that sends steps of 30 adds 90 each time: the first gives no
    // row, the second makes 180, which is one row with 60 left over. Division rounds toward zero,
    // so it works alike in both directions.
    const int rows = FWheelRemainder / 120;
    FWheelRemainder -= rows * 120;
    ScrollRows(-rows);
    AEvent->accept();
    return;
  }
  // Shift with the wheel, and sideways wheels, are left to the base class.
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
  // Asking hasText looks at the formats only, so a huge text copied from a box is not produced
  // just to open the menu.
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
  // popup returns at once, so the menu has to delete itself; otherwise each opening would leave
  // another menu behind as a child of the box.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // From the keyboard (the menu key, Shift+F10) the menu opens at the caret.
  QPoint at = AEvent->globalPos();
  if (AEvent->reason() == QContextMenuEvent::Keyboard) {
    const QRect caret = UnitRect(FModel.Caret());
    // Without a rectangle for the caret, the position that came with the event stays.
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
  // One event may both commit text and start composing more. The commit goes into the model first,
  // so that the new composed text stands at the caret after it.
  if (!AEvent->commitString().isEmpty() || replaces) {
    const TTextRange selection = FModel.Selection();
    std::size_t start = selection.Start;
    std::size_t end = selection.End;
    if (replaces) {
      // The start counts from the caret: caret 10 with start -3 and length 3 replaces 7 to 10. The
      // sum is signed, so a start before the text becomes 0 and does not wrap.
      const qint64 from = static_cast<qint64>(caret) + AEvent->replacementStart();
      start = static_cast<std::size_t>(std::max<qint64>(0, from));
      end = std::min(FModel.Length(),
                     start + static_cast<std::size_t>(std::max(0, AEvent->replacementLength())));
    }
    Edit(TTextRange{start, end},
         [&] { FModel.Replace(start, end, ViewOf(AEvent->commitString()), TEditKind::Typing); });
  } else if (!AEvent->preeditString().isEmpty() && FModel.HasSelection()) {
    Edit(FModel.Selection(), [&] { FModel.DeleteForward(); });  // composing replaces the selection
  }
  // The event carries the whole state of the composing, so the old state is replaced. An empty
  // string ends it, and without a Cursor attribute the caret stands after the composed text.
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
  // Qt declares the query const while UnitRect is not; self is used for the cursor rectangle
  // alone.
  auto& self = const_cast<TTextView&>(*this);
  const std::size_t caret = FModel.Caret();
  const std::size_t line = FModel.LineOfOffset(caret);
  // The input method sees the caret's line, or a window of it around the caret.
  const std::size_t from =
      std::max(FModel.LineStart(line), caret - std::min(caret, SurroundingUnits));
  // With caret 2000 in a line from 0 to 5000, the window is 1488 to 2512, and the cursor position
  // is answered as 512.
  const std::size_t to = std::min(FModel.LineEnd(line), caret + SurroundingUnits);
  const std::size_t start = FModel.Snap(from);
  const auto local = [&](std::size_t AOffset) {
    // Positions count from the start of the text given for ImSurroundingText, so the two must use
    // the same window. An anchor outside it is answered as the nearer edge.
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
      // The rectangle is in the viewport's coordinates, and Qt expects the widget's, so the
      // viewport's place is added.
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
      // Counted from the start of the whole text, unlike the positions above.
      return ToInt(caret);
    case Qt::ImMaximumTextLength:
      return QVariant();
    default:
      return QAbstractScrollArea::inputMethodQuery(AQuery);
  }
}
