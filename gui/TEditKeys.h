#pragma once

#include <QKeySequence>

#include <cstdint>
#include <span>

class QKeyEvent;

// What an editing key of the text box does.
enum class TEditAction : std::uint8_t {
  CharLeft,
  CharRight,
  WordLeft,
  WordRight,
  RowUp,
  RowDown,
  PageUp,
  PageDown,
  RowStart,
  RowEnd,
  DocumentStart,
  DocumentEnd,
  SelectAll,
  Copy,
  Cut,
  Paste,
  Undo,
  Redo,
  DeleteWordBackward,
  DeleteWordForward,
  Backspace,
  DeleteForward,
  TypeTab,
  NewLine,
};

// One editing key: a standard key of the platform, or (where Standard is UnknownKey) the key Key
// with exactly the modifiers Modifiers. Extend keeps the selection's anchor (the Shift of a
// move); Edits marks a key that changes the text, which a read-only box leaves alone.
struct TEditKey {
  QKeySequence::StandardKey Standard = QKeySequence::UnknownKey;
  Qt::Key Key = Qt::Key_unknown;
  Qt::KeyboardModifiers Modifiers;
  TEditAction Action = TEditAction::CharLeft;
  bool Extend = false;
  bool Edits = false;
};

// The text box's editing keys, in the order they are matched: both the shortcut override (so
// that a window's shortcut cannot take them from the box) and the key press read this table.
std::span<const TEditKey> EditKeys();

// The first row of EditKeys() that AEvent matches; null when none does.
const TEditKey* FindEditKey(const QKeyEvent& AEvent);

// Whether AEvent types its text: it has some, no Ctrl (but AltGr, which is Ctrl with Alt on many
// keyboards) and is no control other than a tab.
bool TypesText(const QKeyEvent& AEvent);
// Whether AEvent types its text with no modifier but Shift: a key that the box takes even from
// a window's shortcut, as text boxes do (Alt with a letter stays the window's mnemonic).
bool IsPlainTyping(const QKeyEvent& AEvent);
