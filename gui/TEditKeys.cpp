/*
 * Decides what a key press means to the text box: an editing action from a table, or text to type.
 * FindEditKey walks the rows of Keys in order and gives the first that fits, with its action and
 * the flags that tell a move, a selecting move and a change of the text apart. TypesText and
 * IsPlainTyping judge by the event's text and modifiers without looking at the table, so a caller
 * asks FindEditKey first.
 */
#include "TEditKeys.h"

#include <QKeyEvent>

namespace {

using K = QKeySequence;
using A = TEditAction;

// A move, and a move that selects along.
constexpr TEditKey Move(K::StandardKey AKey, A AAction) {
  return {AKey, Qt::Key_unknown, {}, AAction};
}
constexpr TEditKey Select(K::StandardKey AKey, A AAction) {
  return {AKey, Qt::Key_unknown, {}, AAction, true};
}
// A key that changes the text.
constexpr TEditKey Change(K::StandardKey AKey, A AAction) {
  return {AKey, Qt::Key_unknown, {}, AAction, false, true};
}
constexpr TEditKey Change(Qt::Key AKey, Qt::KeyboardModifiers AModifiers, A AAction) {
  return {K::UnknownKey, AKey, AModifiers, AAction, false, true};
}

// Order counts, since FindEditKey stops at the first match. SelectAll and Copy are built with
// Move, which leaves Edits false, so a read-only box still runs them.
const TEditKey Keys[] = {
    Move(K::MoveToNextWord, A::WordRight),
    Select(K::SelectNextWord, A::WordRight),
    Move(K::MoveToPreviousWord, A::WordLeft),
    Select(K::SelectPreviousWord, A::WordLeft),
    Move(K::MoveToStartOfDocument, A::DocumentStart),
    Select(K::SelectStartOfDocument, A::DocumentStart),
    Move(K::MoveToEndOfDocument, A::DocumentEnd),
    Select(K::SelectEndOfDocument, A::DocumentEnd),
    Move(K::MoveToNextChar, A::CharRight),
    Select(K::SelectNextChar, A::CharRight),
    Move(K::MoveToPreviousChar, A::CharLeft),
    Select(K::SelectPreviousChar, A::CharLeft),
    Move(K::MoveToNextLine, A::RowDown),
    Select(K::SelectNextLine, A::RowDown),
    Move(K::MoveToPreviousLine, A::RowUp),
    Select(K::SelectPreviousLine, A::RowUp),
    Move(K::MoveToNextPage, A::PageDown),
    Select(K::SelectNextPage, A::PageDown),
    Move(K::MoveToPreviousPage, A::PageUp),
    Select(K::SelectPreviousPage, A::PageUp),
    Move(K::MoveToStartOfLine, A::RowStart),
    Select(K::SelectStartOfLine, A::RowStart),
    Move(K::MoveToEndOfLine, A::RowEnd),
    Select(K::SelectEndOfLine, A::RowEnd),
    Move(K::SelectAll, A::SelectAll),
    Move(K::Copy, A::Copy),
    Change(K::Cut, A::Cut),
    Change(K::Paste, A::Paste),
    Change(K::Undo, A::Undo),
    Change(K::Redo, A::Redo),
    // Ctrl+Y redoes as on Windows, also where the platform's Redo is Ctrl+Shift+Z.
    Change(Qt::Key_Y, Qt::ControlModifier, A::Redo),
    Change(K::DeleteStartOfWord, A::DeleteWordBackward),
    Change(K::DeleteEndOfWord, A::DeleteWordForward),
    Change(Qt::Key_Backspace, Qt::NoModifier, A::Backspace),
    Change(Qt::Key_Backspace, Qt::ShiftModifier, A::Backspace),
    Change(K::Delete, A::DeleteForward),
    // Tab moves the focus on, so Ctrl+Tab types a tab, as in the platform's text boxes.
    Change(Qt::Key_Tab, Qt::ControlModifier, A::TypeTab),
    Change(K::InsertParagraphSeparator, A::NewLine),
    Change(K::InsertLineSeparator, A::NewLine),
};

}  // namespace

std::span<const TEditKey> EditKeys() {
  return Keys;
}

const TEditKey* FindEditKey(const QKeyEvent& AEvent) {
  const Qt::KeyboardModifiers modifiers = AEvent.modifiers() & ~Qt::KeypadModifier;
  for (const TEditKey& key : Keys) {
    // A row with a standard key leaves the comparison to Qt, which knows the platform's bindings.
    // An explicit row needs exactly its modifiers, less the keypad flag: Ctrl+Shift+Y does not
    // match the Ctrl+Y row.
    const bool matches = key.Standard != K::UnknownKey
                             ? AEvent.matches(key.Standard)
                             : AEvent.key() == key.Key && modifiers == key.Modifiers;
    if (matches) return &key;
  }
  return nullptr;
}

bool TypesText(const QKeyEvent& AEvent) {
  const QString text = AEvent.text();
  const Qt::KeyboardModifiers modifiers = AEvent.modifiers();
  const bool command = (modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier);
  // Escape, whose text is the single unit 0x1B, is refused here.
  return !text.isEmpty() && !command &&
         !(text.size() == 1 && text[0].unicode() < 0x20 && text[0] != u'\t');
}

bool IsPlainTyping(const QKeyEvent& AEvent) {
  // Stricter than TypesText: a character typed with Ctrl+Alt passes there but fails here, because
  // Ctrl and Alt stay in others. A tab fails too.
  const Qt::KeyboardModifiers others =
      AEvent.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier);
  return others == Qt::NoModifier && TypesText(AEvent) && AEvent.text() != QStringLiteral("\t");
}
