/*
 * Answers assistive technology's questions about a text view from the view's model, and turns its
 * requests into selections, scrolling and range replacements on the view. Installing the factory
 * lets Qt create the answering object; events go the other way, to a listener if one is set and
 * otherwise to Qt. Offsets arrive as int, so they pass through ToOffset on the way in and ToInt on
 * the way out. The queries for text at, before and after an offset share one path: check the
 * offset, find the range around it, then report its ends and text.
 */
#include "TTextViewAccessible.h"

#include <QAccessible>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <utility>

#include "QtText.h"
#include "TTextView.h"

namespace {

// Negative offsets become 0, because a plain cast would turn -1 into the largest std::size_t. An
// offset past the end goes through unchanged.
std::size_t ToOffset(int AValue) {
  return static_cast<std::size_t>(std::max(0, AValue));
}

// The most units of one answer: the bus carries text as UTF-8, at most 3 bytes a unit, and a
// message beyond its limit of 128 MiB would cut the program off the bus. A reader that asks for
// more gets the start of what it asked for.
constexpr std::size_t AnswerUnits = std::size_t{1} << 25;

// The units [AStart, AEnd) of AModel, or the first AnswerUnits of them, ending on a boundary.
QString TextOf(const TTextModel& AModel, std::size_t AStart, std::size_t AEnd) {
  // The first test keeps the unsigned subtraction from wrapping when the range is reversed. With a
  // start of 10 the cut is aimed at unit 33554442, which Snap then moves to a boundary.
  if (AEnd > AStart && AEnd - AStart > AnswerUnits) AEnd = AModel.Snap(AStart + AnswerUnits);
  return ToQString(AModel.Text(AStart, AEnd));
}

// A null answer lets Qt go on looking, so other widgets keep the interfaces they have. Qt takes
// ownership of the object returned here.
QAccessibleInterface* CreateTextViewAccessible(const QString& AClassName, QObject* AObject) {
  if (AClassName != QLatin1String("TTextView")) return nullptr;
  auto* view = qobject_cast<TTextView*>(AObject);
  return view != nullptr ? new TTextViewAccessible(view) : nullptr;
}

TAccessibilityListener& Listener() {
  static TAccessibilityListener listener;
  return listener;
}

}  // namespace

void SetTextViewAccessibilityListener(TAccessibilityListener AListener) {
  Listener() = std::move(AListener);
}

bool TextViewAccessibilityWanted() {
  return Listener() != nullptr || QAccessible::isActive();
}

void SendTextViewAccessibilityEvent(QAccessibleEvent& AEvent) {
  if (Listener()) {
    Listener()(AEvent);
  } else {
    QAccessible::updateAccessibility(&AEvent);
  }
}

void InstallTextViewAccessibility() {
  // The initializer of a local static runs once, even when first calls overlap, so the factory is
  // not registered twice.
  static const bool installed = [] {
    QAccessible::installFactory(&CreateTextViewAccessible);
    return true;
  }();
  static_cast<void>(installed);
}

TTextViewAccessible::TTextViewAccessible(TTextView* AView)
    : QAccessibleWidget(AView, QAccessible::EditableText) {}

// The cast needs no check because the constructor accepts nothing but a TTextView. The reference
// is good only while the widget exists.
TTextView& TTextViewAccessible::View() const {
  return *static_cast<TTextView*>(widget());
}

// The result is a void pointer, so the cast to the exact base has to happen here: with several
// bases, each one lies at its own address within the object.
void* TTextViewAccessible::interface_cast(QAccessible::InterfaceType AType) {
  if (AType == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  if (AType == QAccessible::EditableTextInterface)
    return static_cast<QAccessibleEditableTextInterface*>(this);
  return QAccessibleWidget::interface_cast(AType);
}

QAccessible::State TTextViewAccessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  state.multiLine = true;
  state.selectableText = true;
  state.focusable = true;
  state.readOnly = View().isReadOnly();
  state.editable = !View().isReadOnly();
  return state;
}

QString TTextViewAccessible::text(QAccessible::Text AType) const {
  // The value of a text box is its whole text, as with Qt's own; only a reader that asks for
  // it pays for the copy.
  if (AType == QAccessible::Value) return TextOf(View().Model(), 0, View().Model().Length());
  return QAccessibleWidget::text(AType);
}

// ---- Selection and caret ----

void TTextViewAccessible::selection(int ASelectionIndex, int* AStartOffset, int* AEndOffset) const {
  const TTextModel& model = View().Model();
  // There is at most one selection, at index 0. Another index, or no selection, answers the empty
  // range 0 to 0.
  if (ASelectionIndex != 0 || !model.HasSelection()) {
    *AStartOffset = *AEndOffset = 0;
    return;
  }
  *AStartOffset = ToInt(model.Selection().Start);
  *AEndOffset = ToInt(model.Selection().End);
}

int TTextViewAccessible::selectionCount() const {
  return View().Model().HasSelection() ? 1 : 0;
}

void TTextViewAccessible::addSelection(int AStartOffset, int AEndOffset) {
  setSelection(0, AStartOffset, AEndOffset);
}

// Selecting from the caret to itself drops the selection and leaves the caret where it was.
void TTextViewAccessible::removeSelection(int ASelectionIndex) {
  if (ASelectionIndex == 0) View().Select(View().Model().Caret(), View().Model().Caret());
}

void TTextViewAccessible::setSelection(int ASelectionIndex, int AStartOffset, int AEndOffset) {
  // An index other than 0 is ignored. addSelection arrives here with index 0, so it sets the one
  // selection instead of adding a second.
  if (ASelectionIndex == 0) View().Select(ToOffset(AStartOffset), ToOffset(AEndOffset));
}

int TTextViewAccessible::cursorPosition() const {
  return ToInt(View().Model().Caret());
}

void TTextViewAccessible::setCursorPosition(int APosition) {
  View().Select(ToOffset(APosition), ToOffset(APosition));
}

// ---- Text ----

QString TTextViewAccessible::text(int AStartOffset, int AEndOffset) const {
  const std::size_t count = View().Model().Length();
  // A negative end stands for the end of the text: 5 and -1 in a text of 20 units give 5 to 20.
  // ToOffset alone would make that end 0.
  const std::size_t end = AEndOffset < 0 ? count : ToOffset(AEndOffset);
  return TextOf(View().Model(), ToOffset(AStartOffset), end);
}

int TTextViewAccessible::characterCount() const {
  return ToInt(View().Model().Length());
}

namespace {

// The range of kind ABoundary that holds AOffset (0 <= AOffset <= Length()).
TTextRange RangeAt(TTextView& AView, std::size_t AOffset, QAccessible::TextBoundaryType ABoundary) {
  const TTextModel& model = AView.Model();
  const std::size_t offset = model.Snap(AOffset);
  switch (ABoundary) {
    case QAccessible::CharBoundary:
      // At the LF of a CR LF (or a pair's second half) the character starts where asked, so
      // that a reader stepping by characters never goes back.
      return {AOffset, AOffset < model.Length() ? model.NextBoundary(AOffset) : AOffset};
    case QAccessible::WordBoundary:
      return model.WordAt(offset);
    case QAccessible::LineBoundary:
      return AView.RowAt(offset);
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary: {
      const std::size_t line = model.LineOfOffset(offset);
      const std::size_t end =
          line + 1 < model.LineCount() ? model.LineStart(line + 1) : model.Length();
      return {model.LineStart(line), end};
    }
    case QAccessible::NoBoundary:
      break;
  }
  return {0, model.Length()};
}

QString Answer(const TTextModel& AModel, TTextRange ARange, int* AStartOffset, int* AEndOffset) {
  *AStartOffset = ToInt(ARange.Start);
  *AEndOffset = ToInt(ARange.End);
  return TextOf(AModel, ARange.Start, ARange.End);
}

// Offsets of -1 mark a query whose offset lies outside the text, which keeps it apart from a valid
// query that found an empty range.
QString Nothing(int* AStartOffset, int* AEndOffset) {
  *AStartOffset = *AEndOffset = -1;
  return {};
}

}  // namespace

QString TTextViewAccessible::textAtOffset(int AOffset, QAccessible::TextBoundaryType ABoundary,
                                          int* AStartOffset, int* AEndOffset) const {
  const TTextModel& model = View().Model();
  // The sign is tested first, since ToOffset would turn a negative offset into a valid 0. An
  // offset equal to the length is accepted, because the caret can stand behind the last unit.
  if (AOffset < 0 || ToOffset(AOffset) > model.Length()) return Nothing(AStartOffset, AEndOffset);
  return Answer(model, RangeAt(View(), ToOffset(AOffset), ABoundary), AStartOffset, AEndOffset);
}

QString TTextViewAccessible::textBeforeOffset(int AOffset, QAccessible::TextBoundaryType ABoundary,
                                              int* AStartOffset, int* AEndOffset) const {
  const TTextModel& model = View().Model();
  if (AOffset < 0 || ToOffset(AOffset) > model.Length()) return Nothing(AStartOffset, AEndOffset);
  // The range before is found by stepping one boundary back from the start of the current one.
  // With paragraphs 0 to 3 and 3 to 5, offset 4 starts at 3, the step back lands below 3, and the
  // answer is 0 to 3.
  const TTextRange here = RangeAt(View(), ToOffset(AOffset), ABoundary);
  // Nothing precedes a range that starts the text, and stepping back from 0 is avoided; the answer
  // is an empty range at 0.
  if (here.Start == 0) return Answer(model, {0, 0}, AStartOffset, AEndOffset);
  return Answer(model, RangeAt(View(), model.PreviousBoundary(here.Start), ABoundary), AStartOffset,
                AEndOffset);
}

QString TTextViewAccessible::textAfterOffset(int AOffset, QAccessible::TextBoundaryType ABoundary,
                                             int* AStartOffset, int* AEndOffset) const {
  const TTextModel& model = View().Model();
  if (AOffset < 0 || ToOffset(AOffset) > model.Length()) return Nothing(AStartOffset, AEndOffset);
  // The end of a range is exclusive, so it is the first offset behind it and can be looked up
  // directly. With paragraphs 0 to 3 and 3 to 5, offset 1 ends at 3 and answers 3 to 5.
  const TTextRange here = RangeAt(View(), ToOffset(AOffset), ABoundary);
  if (here.End >= model.Length()) {
    return Answer(model, {model.Length(), model.Length()}, AStartOffset, AEndOffset);
  }
  return Answer(model, RangeAt(View(), here.End, ABoundary), AStartOffset, AEndOffset);
}

// ---- Geometry ----

QRect TTextViewAccessible::characterRect(int AOffset) const {
  // Without this test ToOffset would answer a negative offset with the rectangle of unit 0.
  if (AOffset < 0) return {};
  const QRect rect = View().UnitRect(ToOffset(AOffset));
  if (rect.isEmpty()) return {};
  // The view measures within its viewport, while accessibility clients expect screen coordinates;
  // only the corner needs mapping, as the size stays the same.
  return QRect(View().viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int TTextViewAccessible::offsetAtPoint(const QPoint& APoint) const {
  const QPoint at = View().viewport()->mapFromGlobal(APoint);
  // A point outside the viewport is refused before the view is asked for a unit, so that text is
  // reported only where the viewport shows it.
  if (!View().viewport()->rect().contains(at)) return -1;
  const std::size_t unit = View().UnitAt(at);
  return unit == TTextLayout::NoUnit ? -1 : ToInt(unit);
}

void TTextViewAccessible::scrollToSubstring(int AStartIndex, int /*AEndIndex*/) {
  // Only the start is brought into view; the end of the substring plays no part.
  View().EnsureVisible(ToOffset(AStartIndex));
}

QString TTextViewAccessible::attributes(int AOffset, int* AStartOffset, int* AEndOffset) const {
  // One run without attributes of its own: the whole text shares the box's font.
  static_cast<void>(AOffset);
  *AStartOffset = 0;
  *AEndOffset = characterCount();
  return {};
}

// ---- Editing ----

void TTextViewAccessible::deleteText(int AStartOffset, int AEndOffset) {
  // Deleting is replacing with empty text, and inserting is replacing an empty range, so the three
  // editing calls share ReplaceRange.
  View().ReplaceRange(ToOffset(AStartOffset), ToOffset(AEndOffset), u"");
}

void TTextViewAccessible::insertText(int AOffset, const QString& AText) {
  View().ReplaceRange(ToOffset(AOffset), ToOffset(AOffset), ViewOf(AText));
}

void TTextViewAccessible::replaceText(int AStartOffset, int AEndOffset, const QString& AText) {
  View().ReplaceRange(ToOffset(AStartOffset), ToOffset(AEndOffset), ViewOf(AText));
}
