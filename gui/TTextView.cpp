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
// How far back from a segment's nominal end a blank is looked for to cut it at.
constexpr std::size_t SegmentLookBack = 128;
// The input method sees this many units on either side of the caret.
constexpr std::size_t SurroundingUnits = 512;

// At most AMost units of ASnapshot from AStart on, ending on no CR or high surrogate that
// the rest of the text may pair with.
QString ExcerptOf(const TTextSnapshot& ASnapshot, std::size_t AStart, std::size_t AMost) {
  QString slice;
  std::size_t at = 0;
  const std::size_t end = std::min(ASnapshot.Length(), AStart + AMost);
  if (AStart >= end) return slice;
  slice.reserve(static_cast<qsizetype>(end - AStart));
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
  if (end < ASnapshot.Length() && !slice.isEmpty() &&
      (slice.back() == u'\r' || IsHighSurrogate(slice.back().unicode())))
    slice.chop(1);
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

void TTextView::setPlainText(const QString& AText) {
  SetText(WithCrLf(ViewOf(AText)));
}

void TTextView::SetWordWrap(bool AValue) {
  if (FWordWrap == AValue) return;
  FWordWrap = AValue;
  ClearLayouts();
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
  if (TextViewAccessibilityWanted()) {
    FBeforeEditStart = ARemovable ? ARemovable->Start : 0;
    // One unit more than an event carries shows whether its excerpt would cut a pair.
    const std::size_t end =
        ARemovable ? std::min(ARemovable->End, FBeforeEditStart + EventUnits + 1) : FModel.Length();
    FBeforeEdit = FModel.Snapshot(FBeforeEditStart, end);
  }
  AEdit();
}

void TTextView::TextChanged(const TTextChange& AChange) {
  // Layouts of the lines that changed go; those after them move by the difference in lines.
  const std::size_t lastChanged = AChange.FirstLine + AChange.LinesRemoved;
  decltype(FLayouts) kept;
  for (auto& [key, layout] : FLayouts) {
    if (key.first < AChange.FirstLine) {
      kept.emplace(key, std::move(layout));
    } else if (key.first > lastChanged) {
      kept.emplace(std::pair(key.first - AChange.LinesRemoved + AChange.LinesInserted, key.second),
                   std::move(layout));
    }
  }
  FLayouts = std::move(kept);
  if (FTop.Line > lastChanged) {
    FTop.Line = FTop.Line - AChange.LinesRemoved + AChange.LinesInserted;
  } else if (FTop.Line > AChange.FirstLine + AChange.LinesInserted) {
    FTop = {AChange.FirstLine + AChange.LinesInserted, 0, 0};
  }
  FTop.Line = std::min(FTop.Line, FModel.LineCount() - 1);
  FTop.Segment = std::min(FTop.Segment, SegmentCount(FTop.Line) - 1);
  FTop.Row = std::min(FTop.Row, LayoutOf(FTop.Line, FTop.Segment).Layout.lineCount() - 1);
  UpdateScrollBars();
  viewport()->update();

  SendTextChangeEvents(AChange);
}

void TTextView::SendTextChangeEvents(const TTextChange& AChange) {
  if (!TextViewAccessibilityWanted()) return;
  // A huge change is told with an excerpt of its text: the whole of it could pass the bus's
  // limit on a message, which would cut the program off the bus, and would cost a copy.
  if (AChange.Removed > 0) {
    const std::size_t from = AChange.Offset - std::min(AChange.Offset, FBeforeEditStart);
    QAccessibleTextRemoveEvent event(
        this, ToInt(AChange.Offset),
        ExcerptOf(FBeforeEdit, from, std::min(AChange.Removed, EventUnits)));
    SendTextViewAccessibilityEvent(event);
  }
  if (AChange.Inserted > 0) {
    const std::size_t end = AChange.Offset + AChange.Inserted;
    const std::size_t cut = AChange.Offset + std::min(AChange.Inserted, EventUnits);
    QAccessibleTextInsertEvent event(
        this, ToInt(AChange.Offset),
        ToQString(FModel.Text(AChange.Offset,
                              cut < end ? std::max(AChange.Offset + 1, FModel.Snap(cut)) : end)));
    SendTextViewAccessibilityEvent(event);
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
  Edit(FModel.Selection(), [&] { cut = FModel.Cut(); });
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
  Edit(TTextRange{std::min(AStart, AEnd), std::max(AStart, AEnd)},
       [&] { FModel.Replace(AStart, AEnd, AText); });
  EnsureCaretVisible();
}

void TTextView::DeleteSelection() {
  if (FReadOnly || !FModel.HasSelection()) return;
  Edit(FModel.Selection(), [&] { FModel.DeleteForward(); });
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

// ---- Segments and their layouts ----

std::size_t TTextView::SegmentCount(std::size_t ALine) const {
  const std::size_t length = FModel.LineEnd(ALine) - FModel.LineStart(ALine);
  return std::max<std::size_t>(1, (length + SegmentUnits - 1) / SegmentUnits);
}

std::size_t TTextView::SegmentStart(std::size_t ALine, std::size_t ASegment) const {
  const std::size_t start = FModel.LineStart(ALine);
  if (ASegment == 0) return start;
  const std::size_t end = FModel.LineEnd(ALine);
  const std::size_t nominal = start + ASegment * SegmentUnits;
  if (nominal >= end) return end;
  // Each cut depends only on the units just before it, so any segment is found without
  // looking at the ones before it. A cut after a blank reads as an ordinary wrap.
  char16_t before[SegmentLookBack];
  const std::size_t from = nominal - SegmentLookBack;
  const std::size_t count = FModel.CopyText(from, nominal, before);
  for (std::size_t i = count; i-- > 0;) {
    if (before[i] == u' ' || before[i] == u'\t') return from + i + 1;
  }
  return FModel.Snap(nominal);
}

std::size_t TTextView::SegmentOf(std::size_t ALine, std::size_t AOffset) const {
  const std::size_t count = SegmentCount(ALine);
  std::size_t segment =
      std::min((AOffset - std::min(AOffset, FModel.LineStart(ALine))) / SegmentUnits, count - 1);
  while (segment + 1 < count && SegmentStart(ALine, segment + 1) <= AOffset)
    ++segment;
  while (segment > 0 && SegmentStart(ALine, segment) > AOffset)
    --segment;
  return segment;
}

QTextOption TTextView::LayoutOption() const {
  QTextOption option;
  option.setWrapMode(FWordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  // Tab stops every eight average characters, as the platform's text boxes place them.
  option.setTabStopDistance(8 * QFontMetricsF(font()).averageCharWidth());
  option.setTextDirection(layoutDirection());
  return option;
}

qreal TTextView::LayoutWidth() const {
  return std::max(1, viewport()->width() - 2 * Margin);
}

void TTextView::BuildLayout(TSegmentLayout& ALayout, std::size_t ALine,
                            std::size_t ASegment) const {
  const std::size_t count = SegmentCount(ALine);
  ALayout.Start = SegmentStart(ALine, ASegment);
  ALayout.LastOfLine = ASegment + 1 == count;
  ALayout.End = ALayout.LastOfLine ? FModel.LineEnd(ALine) : SegmentStart(ALine, ASegment + 1);
  QString text(static_cast<qsizetype>(ALayout.End - ALayout.Start), Qt::Uninitialized);
  char16_t* units = reinterpret_cast<char16_t*>(text.data());
  FModel.CopyText(ALayout.Start, ALayout.End, units);
  QList<QTextLayout::FormatRange> marks;
  ShowUnits(units, ALayout.End - ALayout.Start, font(), marks);
  QTextLayout& layout = ALayout.Layout;
  layout.setText(text);
  layout.setFont(font());
  layout.setTextOption(LayoutOption());
  layout.setCacheEnabled(true);
  const std::size_t caret = FModel.Caret();
  if (!FPreedit.isEmpty() && caret >= ALayout.Start && caret <= ALayout.End) {
    const int at = static_cast<int>(caret - ALayout.Start);
    layout.setPreeditArea(at, FPreedit);
    QList<QTextLayout::FormatRange> formats = FPreeditFormats;
    for (QTextLayout::FormatRange& range : formats)
      range.start += at;
    ShiftUnitMarks(marks, at, static_cast<int>(FPreedit.size()));
    marks += formats;
  }
  layout.setFormats(marks);
  const qreal width = LayoutWidth();
  qreal y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  ALayout.Height = y;
}

TTextView::TSegmentLayout& TTextView::LayoutOf(std::size_t ALine, std::size_t ASegment) {
  std::unique_ptr<TSegmentLayout>& entry = FLayouts[{ALine, ASegment}];
  if (!entry) {
    entry = std::make_unique<TSegmentLayout>();
    BuildLayout(*entry, ALine, ASegment);
    for (int i = 0; i < entry->Layout.lineCount(); ++i)
      FWidestRow = std::max(FWidestRow, entry->Layout.lineAt(i).naturalTextWidth());
  }
  return *entry;
}

int TTextView::SidewaysRoom() const {
  return std::max(0, static_cast<int>(std::ceil(FWidestRow - LayoutWidth())));
}

void TTextView::ClearLayouts() {
  FLayouts.clear();
  FWidestRow = 0;
}

// ---- Rows ----

TTextView::TRowPos TTextView::RowOf(std::size_t AOffset) {
  TRowPos pos;
  pos.Line = FModel.LineOfOffset(AOffset);
  pos.Segment = SegmentOf(pos.Line, AOffset);
  const TSegmentLayout& layout = LayoutOf(pos.Line, pos.Segment);
  const int local = static_cast<int>(std::min(AOffset, layout.End) - layout.Start);
  pos.Row = std::max(0, layout.Layout.lineForTextPosition(local).lineNumber());
  return pos;
}

bool TTextView::NextRow(TRowPos& APos) {
  if (APos.Row + 1 < LayoutOf(APos.Line, APos.Segment).Layout.lineCount()) {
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
    return true;
  }
  if (APos.Segment > 0) {
    --APos.Segment;
  } else if (APos.Line > 0) {
    --APos.Line;
    APos.Segment = SegmentCount(APos.Line) - 1;
  } else {
    return false;
  }
  APos.Row = LayoutOf(APos.Line, APos.Segment).Layout.lineCount() - 1;
  return true;
}

TTextView::TRowPos TTextView::LastRow() {
  TRowPos pos;
  pos.Line = FModel.LineCount() - 1;
  pos.Segment = SegmentCount(pos.Line) - 1;
  pos.Row = LayoutOf(pos.Line, pos.Segment).Layout.lineCount() - 1;
  return pos;
}

template <class TVisit>
void TTextView::ForEachVisibleRow(TVisit&& AVisit) {
  TRowPos pos = FTop;
  qreal y = Margin;
  const qreal bottom = viewport()->height();
  for (;;) {
    TSegmentLayout& layout = LayoutOf(pos.Line, pos.Segment);
    const QTextLine line = layout.Layout.lineAt(pos.Row);
    if (!AVisit(pos, layout, y - line.y())) return;
    y += line.height();
    if (y >= bottom || !NextRow(pos)) return;
  }
}

int TTextView::VisibleRowCount() {
  int rows = 0;
  ForEachVisibleRow([&](const TRowPos&, TSegmentLayout&, qreal) {
    ++rows;
    return true;
  });
  return rows;
}

// ---- Scrolling ----

qreal TTextView::RowHeight(const TRowPos& APos) {
  return LayoutOf(APos.Line, APos.Segment).Layout.lineAt(APos.Row).height();
}

TTextView::TRowPos TTextView::TopShowingLast(TRowPos ALast) {
  const qreal room = viewport()->height() - Margin;
  TRowPos pos = ALast;
  qreal height = RowHeight(pos);
  for (TRowPos previous = pos; PreviousRow(previous); pos = previous) {
    height += RowHeight(previous);
    if (height > room) break;
  }
  return pos;
}

void TTextView::UpdateScrollBars() {
  // The last top row is the one from which the text's end just fits on screen.
  FMaxTop = TopShowingLast(LastRow());
  if (FTop > FMaxTop) FTop = FMaxTop;
  FSyncingScrollBars = true;
  QScrollBar& vertical = *verticalScrollBar();
  vertical.setRange(0, ToInt(FMaxTop.Line));
  vertical.setPageStep(std::max(1, VisibleRowCount()));
  vertical.setValue(ToInt(FTop.Line));
  QScrollBar& horizontal = *horizontalScrollBar();
  horizontal.setRange(0, SidewaysRoom());
  horizontal.setPageStep(viewport()->width());
  horizontal.setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
  FSyncingScrollBars = false;
}

void TTextView::SetTop(TRowPos APos) {
  FTop = std::min(APos, FMaxTop);
  FSyncingScrollBars = true;
  verticalScrollBar()->setValue(ToInt(FTop.Line));
  FSyncingScrollBars = false;
  viewport()->update();
}

void TTextView::ScrollRows(int ARows) {
  TRowPos pos = FTop;
  for (; ARows > 0 && pos < FMaxTop && NextRow(pos); --ARows) {
  }
  for (; ARows < 0 && PreviousRow(pos); ++ARows) {
  }
  SetTop(pos);
}

void TTextView::scrollContentsBy(int /*ADx*/, int ADy) {
  if (FSyncingScrollBars) return;
  // The scroll bar was moved: it counts logical lines.
  if (ADy != 0)
    FTop = std::min(TRowPos{static_cast<std::size_t>(verticalScrollBar()->value()), 0, 0}, FMaxTop);
  viewport()->update();
}

void TTextView::EnsureVisible(std::size_t AOffset) {
  const TRowPos target = RowOf(AOffset);
  if (target < FTop) {
    SetTop(target);
  } else {
    bool shown = false;
    const qreal bottom = viewport()->height();
    ForEachVisibleRow([&](const TRowPos& APos, TSegmentLayout& ALayout, qreal ATop) {
      if (APos != target) return true;
      const QTextLine line = ALayout.Layout.lineAt(APos.Row);
      shown = ATop + line.y() + line.height() <= bottom || APos == FTop;
      return false;
    });
    if (!shown) {
      SetTop(TopShowingLast(target));
    }
  }
  // Sideways, for a row wider than the box.
  const TSegmentLayout& layout = LayoutOf(target.Line, target.Segment);
  const QTextLine line = layout.Layout.lineAt(target.Row);
  const qreal x = line.cursorToX(static_cast<int>(std::min(AOffset, layout.End) - layout.Start));
  QScrollBar& horizontal = *horizontalScrollBar();
  const int width = viewport()->width() - 2 * Margin;
  if (x < horizontal.value()) {
    horizontal.setValue(static_cast<int>(x));
  } else if (x > horizontal.value() + width - 1) {
    if (x - width + 1 > horizontal.maximum()) UpdateScrollBars();
    horizontal.setValue(static_cast<int>(x) - width + 1);
  }
}

void TTextView::EnsureCaretVisible() {
  EnsureVisible(FModel.Caret());
}

// ---- Geometry ----

std::size_t TTextView::OffsetAt(QPoint APoint) {
  const qreal x = APoint.x() - Margin + horizontalScrollBar()->value();
  std::size_t offset = 0;
  bool found = false;
  ForEachVisibleRow([&](const TRowPos& APos, TSegmentLayout& ALayout, qreal ATop) {
    const QTextLine line = ALayout.Layout.lineAt(APos.Row);
    offset = ALayout.Start + static_cast<std::size_t>(std::max(0, line.xToCursor(x)));
    found = APoint.y() < ATop + line.y() + line.height();
    return !found;
  });
  return FModel.Snap(offset);
}

QRect TTextView::UnitRect(std::size_t AOffset) {
  QRect rect;
  const TRowPos target = RowOf(AOffset);
  ForEachVisibleRow([&](const TRowPos& APos, TSegmentLayout& ALayout, qreal ATop) {
    if (APos != target) return true;
    const QTextLine line = ALayout.Layout.lineAt(APos.Row);
    const int local = static_cast<int>(std::min(AOffset, ALayout.End) - ALayout.Start);
    const int next =
        static_cast<int>(std::min(FModel.NextBoundary(AOffset), ALayout.End) - ALayout.Start);
    const qreal left = line.cursorToX(local);
    const qreal right = next > local ? line.cursorToX(next) : left + 1;
    const qreal shift = Margin - horizontalScrollBar()->value();
    rect = QRectF(std::min(left, right) + shift, ATop + line.y(),
                  std::max(1.0, std::abs(right - left)), line.height())
               .toAlignedRect();
    return false;
  });
  return rect;
}

std::size_t TTextView::UnitAt(QPoint APoint) {
  const qreal x = APoint.x() - Margin + horizontalScrollBar()->value();
  std::size_t unit = NoUnit;
  ForEachVisibleRow([&](const TRowPos& APos, TSegmentLayout& ALayout, qreal ATop) {
    const QTextLine line = ALayout.Layout.lineAt(APos.Row);
    if (APoint.y() >= ATop + line.y() + line.height()) return true;
    const QRectF text = line.naturalTextRect();
    const int end = line.textStart() + line.textLength();
    if (APoint.y() >= ATop + line.y() && x >= text.left() && x < text.right()) {
      const int local = line.xToCursor(x, QTextLine::CursorOnCharacter);
      if (local >= line.textStart() && local < end)
        unit = FModel.Snap(ALayout.Start + static_cast<std::size_t>(local));
    }
    return false;
  });
  return unit;
}

TTextRange TTextView::RowAt(std::size_t AOffset) {
  const TRowPos pos = RowOf(AOffset);
  const TSegmentLayout& layout = LayoutOf(pos.Line, pos.Segment);
  const QTextLine line = layout.Layout.lineAt(pos.Row);
  const std::size_t start = layout.Start + static_cast<std::size_t>(line.textStart());
  const bool lastRow = pos.Row + 1 == layout.Layout.lineCount();
  std::size_t end = layout.Start + static_cast<std::size_t>(line.textStart() + line.textLength());
  if (lastRow) {
    end = layout.End;
    if (layout.LastOfLine && pos.Line + 1 < FModel.LineCount())
      end = FModel.LineStart(pos.Line + 1);
  }
  return {start, end};
}

// ---- Painting ----

void TTextView::paintEvent(QPaintEvent* /*AEvent*/) {
  // A long session of scrolling would otherwise keep every layout it ever made.
  if (FLayouts.size() > 4096) ClearLayouts();
  QPainter painter(viewport());
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  const QPalette& colours = palette();
  painter.setPen(colours.color(group, QPalette::Text));
  QTextCharFormat selected;
  selected.setBackground(colours.brush(group, QPalette::Highlight));
  selected.setForeground(colours.brush(group, QPalette::HighlightedText));
  const TTextRange selection = FModel.Selection();
  const std::size_t caret = FModel.Caret();
  const qreal left = Margin - horizontalScrollBar()->value();
  const QRectF clip = viewport()->rect();
  const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
  const TSegmentLayout* drawn = nullptr;
  ForEachVisibleRow([&](const TRowPos&, TSegmentLayout& ALayout, qreal ATop) {
    if (&ALayout == drawn) return true;  // one draw for all of a segment's rows
    drawn = &ALayout;
    QList<QTextLayout::FormatRange> ranges;
    const std::size_t from = std::max(selection.Start, ALayout.Start);
    const std::size_t to = std::min(selection.End, ALayout.End);
    if (from < to) {
      ranges.append(
          {static_cast<int>(from - ALayout.Start), static_cast<int>(to - from), selected});
    }
    const QPointF at(left, ATop);
    ALayout.Layout.draw(&painter, at, ranges, clip);
    DrawUnitMarks(painter, ALayout.Layout, at, colours, group,
                  from < to ? static_cast<int>(from - ALayout.Start) : 0,
                  from < to ? static_cast<int>(to - ALayout.Start) : 0, clip);
    // A selected line break shows as a little selected room after its line.
    if (ALayout.LastOfLine && selection.Start <= ALayout.End && selection.End > ALayout.End) {
      const QTextLine last = ALayout.Layout.lineAt(ALayout.Layout.lineCount() - 1);
      painter.fillRect(QRectF(left + last.naturalTextWidth(), ATop + last.y(),
                              QFontMetricsF(font()).averageCharWidth(), last.height()),
                       selected.background());
    }
    const bool caretHere = caret >= ALayout.Start &&
                           (caret < ALayout.End || (caret == ALayout.End && ALayout.LastOfLine));
    if (caretHere && hasFocus() && FCaretShown && !FReadOnly) {
      const int local = static_cast<int>(caret - ALayout.Start);
      ALayout.Layout.drawCursor(&painter, at, FPreedit.isEmpty() ? local : local + FPreeditCursor,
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
  if (room > horizontalScrollBar()->maximum()) {
    FSyncingScrollBars = true;
    horizontalScrollBar()->setMaximum(room);
    FSyncingScrollBars = false;
  }
}

void TTextView::resizeEvent(QResizeEvent* AEvent) {
  QAbstractScrollArea::resizeEvent(AEvent);
  if (FWordWrap) ClearLayouts();
  UpdateScrollBars();
}

void TTextView::changeEvent(QEvent* AEvent) {
  QAbstractScrollArea::changeEvent(AEvent);
  switch (AEvent->type()) {
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
      ClearLayouts();
      UpdateScrollBars();
      viewport()->update();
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
    // The editing keys and typing belong to the text box even where a window has shortcuts on
    // them.
    const auto& key = *static_cast<QKeyEvent*>(AEvent);
    const TEditKey* editKey = FindEditKey(key);
    if (editKey != nullptr ? !(editKey->Edits && FReadOnly) : IsPlainTyping(key) && !FReadOnly) {
      AEvent->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(AEvent);
}

void TTextView::MoveVertically(int ARows, bool AExtend) {
  const std::size_t caret = FModel.Caret();
  TRowPos pos = RowOf(caret);
  const TSegmentLayout& from = LayoutOf(pos.Line, pos.Segment);
  const qreal x = FGoalX >= 0
                      ? FGoalX
                      : from.Layout.lineAt(pos.Row).cursorToX(static_cast<int>(caret - from.Start));
  int moved = 0;
  for (; moved < std::abs(ARows); ++moved) {
    if (!(ARows > 0 ? NextRow(pos) : PreviousRow(pos))) break;
  }
  std::size_t target = 0;
  if (moved == 0) {
    target = ARows > 0 ? FModel.Length() : 0;
  } else {
    const TSegmentLayout& to = LayoutOf(pos.Line, pos.Segment);
    target =
        to.Start + static_cast<std::size_t>(std::max(0, to.Layout.lineAt(pos.Row).xToCursor(x)));
  }
  FModel.SetCaret(target, AExtend);
  FGoalX = x;
  EnsureCaretVisible();
}

void TTextView::MoveToRowEdge(bool AEnd, bool AExtend) {
  const TRowPos pos = RowOf(FModel.Caret());
  const TSegmentLayout& layout = LayoutOf(pos.Line, pos.Segment);
  const QTextLine line = layout.Layout.lineAt(pos.Row);
  std::size_t target = layout.Start + static_cast<std::size_t>(line.textStart());
  if (AEnd) {
    target += static_cast<std::size_t>(line.textLength());
    // A wrapped row ends before the blank it was wrapped at, so that the caret stays on it.
    const bool lastRow = pos.Row + 1 == layout.Layout.lineCount();
    if (!lastRow && line.textLength() > 0) {
      const char16_t unit = FModel.CharAt(target - 1);
      if (unit == u' ' || unit == u'\t') --target;
    }
  }
  FModel.SetCaret(target, AExtend);
  EnsureCaretVisible();
}

void TTextView::MoveByCharacter(bool AForward, bool AExtend) {
  const std::size_t caret = FModel.Caret();
  const TRowPos pos = RowOf(caret);
  const TSegmentLayout& layout = LayoutOf(pos.Line, pos.Segment);
  const int local = static_cast<int>(caret - layout.Start);
  // Within a segment the layout knows the clusters (a letter and its accents move as one);
  // across a line break or a segment's edge, and to collapse a selection, the model moves.
  const int target = AForward ? layout.Layout.nextCursorPosition(local)
                              : layout.Layout.previousCursorPosition(local);
  if ((FModel.HasSelection() && !AExtend) || target == local || !FPreedit.isEmpty()) {
    FModel.MoveCaret(AForward ? TCaretMove::CharRight : TCaretMove::CharLeft, AExtend);
  } else {
    FModel.SetCaret(layout.Start + static_cast<std::size_t>(target), AExtend);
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
  const TTextRange selection = FModel.Selection();
  const std::size_t caret = FModel.Caret();
  // Without a selection, a deletion removes from the caret to the next stop.
  const auto orTo = [&](std::size_t AStop) {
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
      const int rows = std::max(1, VisibleRowCount() - 1);
      const int sign = AKey.Action == TEditAction::PageDown ? 1 : -1;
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
      FDragStart = at;
    } else {
      FModel.SetCaret(offset, shift);
      EnsureCaretVisible();
    }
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
  if (FDragPending) {
    if ((FDragPoint - FDragStart).manhattanLength() >= QApplication::startDragDistance()) {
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
    if (offset < FDragFirst.Start) {
      FModel.Select(FDragFirst.End, unit.Start);
    } else {
      FModel.Select(FDragFirst.Start, std::max(unit.End, FDragFirst.End));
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
  FDragging = true;
  FDragUnit = TSelectUnit::Word;
  FDoubleClickTime = AEvent->timestamp();
  FDoubleClickPoint = AEvent->position().toPoint();
  FModel.Select(FDragFirst.Start, FDragFirst.End);
}

TTextRange TTextView::LineRangeAt(std::size_t AOffset) const {
  const std::size_t line = FModel.LineOfOffset(AOffset);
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

void SetTextViewDragRunner(TDragRunner ARunner) {
  DragRunner() = std::move(ARunner);
}

void TTextView::DragSelectionOut() {
  const TTextRange dragged = FModel.Selection();
  auto* data = new TTextMimeData(FModel.SelectionSnapshot());
  const QPointer<QDrag> drag = new QDrag(this);
  drag->setMimeData(data);  // the drag owns it
  FOwnDrag = data;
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
  AEvent->setDropAction(action);
  AEvent->accept();
  FDropCaret = OffsetAt(AEvent->position().toPoint());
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
    if (to < selection.Start || to > selection.End) MoveText(selection, to);
  } else {
    const auto* ours = qobject_cast<const TTextMimeData*>(data);
    const std::u16string text =
        ours != nullptr ? ours->Snapshot().ToString() : WithCrLf(ViewOf(data->text()));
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
    const std::u16string span = FModel.Text(AText.End, ATo) + moved;
    Edit(TTextRange{AText.Start, ATo}, [&] {
      FModel.Replace(AText.Start, ATo, span);
      FModel.Select(ATo - length, ATo);
    });
  } else {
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
    Edit(TTextRange{start, end},
         [&] { FModel.Replace(start, end, ViewOf(AEvent->commitString()), TEditKind::Typing); });
  } else if (!AEvent->preeditString().isEmpty() && FModel.HasSelection()) {
    Edit(FModel.Selection(), [&] { FModel.DeleteForward(); });  // composing replaces the selection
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
  // The caret's segment is laid out anew, with the text being composed in it.
  const std::size_t line = FModel.LineOfOffset(FModel.Caret());
  FLayouts.erase({line, SegmentOf(line, FModel.Caret())});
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
