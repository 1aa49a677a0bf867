#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TPartedSink.h"
#include "TTextSink.h"

// The text box's model: the text, its line index, the caret and selection, the edits a text box
// offers and their undo. It knows no toolkit; a view paints it and feeds it the user's input.
//
// Units and offsets. The text is UTF-16; every offset and length counts 16-bit code units from
// the start of the text (0 .. Length()). Every code unit is kept exactly as it came in: nothing is
// normalised, folded or dropped.
//
// Lines. Only the pair CR LF ends a line. A lone CR, a lone LF, U+2029 and every other unit are
// ordinary units of their line (a view shows them as themselves, e.g. as control pictures). Lines
// are numbered from 0; a text of n CR LF pairs has n + 1 lines, so the empty text has one empty
// line and a text ending in CR LF ends with an empty line. A line's end is the offset of its CR
// (Length() for the last line); the next line starts two units later.
//
// Boundaries. An offset is a boundary unless it lies between the two units of a CR LF or
// between a high and a low surrogate that form a pair. The caret, the anchor and every edit the
// model makes sit on boundaries: an offset handed in that is not one is moved back to the
// boundary before it (Snap), and an edit that makes a new pair around the caret moves the caret
// past the pair. Offsets beyond Length() are taken as Length(); line numbers beyond the last line
// as the last line.
//
// Cost. The text is held as pieces of immutable buffers: SetText takes the caller's string over
// without a copy, and an edit adds pieces instead of moving the text, so an edit, an undo, a line
// or offset look-up and a caret move cost O(log pieces + log lines) whatever the text's length,
// besides copying the units an edit inserts and reading the run a word move passes. Length(),
// LineCount(), SelectAll() and moves to the ends are O(1) or O(log pieces). A text taken over
// by SetText is held as it came, 2 bytes per unit; units copied in (appends, parted appends,
// edits) take 1 byte each while they are at most U+00FF, 2 bytes each otherwise; and 4 bytes
// per line besides. A model and its snapshots are used from one thread, but for the parts of a
// parted append (TTextAppender::Parts), which are written on the threads that make them.

// One change of the text, as listeners receive it. The units [Offset, Offset + Removed) of the
// old text were replaced by Inserted units. Lines: the old lines FirstLine to FirstLine +
// LinesRemoved (both included) became the new lines FirstLine to FirstLine + LinesInserted; the
// lines before them are unchanged, the lines after them moved by LinesInserted - LinesRemoved
// and kept their text. A CR LF that the change made or cut counts among the lines it changed.
struct TTextChange {
  std::size_t Offset = 0;
  std::size_t Removed = 0;
  std::size_t Inserted = 0;
  std::size_t FirstLine = 0;
  std::size_t LinesRemoved = 0;
  std::size_t LinesInserted = 0;
};

// Receives the model's notifications, after the model has changed (queries made from inside a
// notification see the new state). A listener must not edit the model from inside a
// notification. Registered listeners are not owned by the model.
class TTextModelListener {
 public:
  virtual ~TTextModelListener() = default;
  // The text changed as AChange says. A caret or selection change that the edit caused follows
  // as a separate SelectionChanged.
  virtual void TextChanged(const TTextChange& AChange) = 0;
  // The caret or the anchor moved (or both); the old values are passed for the events that need
  // them (e.g. accessibility's caret-moved event).
  virtual void SelectionChanged(std::size_t AOldAnchor, std::size_t AOldCaret) = 0;
};

// A contiguous range of the text, Start <= End.
struct TTextRange {
  std::size_t Start = 0;
  std::size_t End = 0;
  friend bool operator==(const TTextRange&, const TTextRange&) = default;
};

// The caret moves of a text box. Word moves follow Ctrl+Left/Right of common editors (see
// TWordBreak.h); line moves go by logical lines and keep a goal column (in units) over
// consecutive LineUp/LineDown moves. A view that wraps lines does its own visual moves and places
// the caret with SetCaret.
enum class TCaretMove : std::uint8_t {
  CharLeft,       // one boundary back (a pair or a CR LF at once)
  CharRight,      // one boundary on
  WordLeft,       // to the start of this or the previous word
  WordRight,      // to the start of the next word
  LineStart,      // Home: to the start of the caret's line
  LineEnd,        // End: to the end of the caret's line (before its CR LF)
  DocumentStart,  // Ctrl+Home
  DocumentEnd,    // Ctrl+End
  LineUp,         // to the goal column of the line above, clamped to its end; line 0: its start
  LineDown,       // to the goal column of the line below; last line: its end
};

// The kind of an edit, which decides how it is kept in the undo history: consecutive typed units
// (each right after the previous one, with no move between them) form one undo step, as do runs
// of Backspace or of Delete; every other edit is a step of its own.
enum class TEditKind : std::uint8_t { Typing, Backspace, Delete, Other };

class TTextBlock;   // an immutable (append-only) buffer of units, shared with snapshots
class TPartedFill;  // the parted form of an append

// An immutable copy of a range of the text, as cheap as its piece count: it shares the model's
// buffers, which never change once written, so it stays valid and unchanged after any later edit
// of the model, after Clear and after the model's destruction. Made for a lazy clipboard: copy
// hands one over at no cost, and the text is produced only when someone reads it.
class TTextSnapshot {
 public:
  TTextSnapshot() noexcept;
  ~TTextSnapshot();
  TTextSnapshot(const TTextSnapshot&);
  TTextSnapshot& operator=(const TTextSnapshot&);
  TTextSnapshot(TTextSnapshot&&) noexcept;
  TTextSnapshot& operator=(TTextSnapshot&&) noexcept;

  std::size_t Length() const noexcept { return FLength; }
  bool Empty() const noexcept { return FLength == 0; }
  // Calls AVisit with the text's pieces in order (none for an empty snapshot); the pieces joined
  // are the text. A view is valid only during the call that gets it (units held one byte each
  // are widened into a scratch buffer, at most 16 K units at a time). AVisit answers false to stop.
  void ForEachChunk(const std::function<bool(std::u16string_view)>& AVisit) const;
  // Writes the text to ASink piece by piece; units held one byte each go to its WriteLatin1.
  void Write(TTextSink& ASink) const;
  // The whole text as one string.
  std::u16string ToString() const;

 private:
  friend class TTextModel;
  struct TChunk {
    std::shared_ptr<const TTextBlock> Block;
    std::size_t Start = 0;
    std::size_t Length = 0;
  };
  std::vector<TChunk> FChunks;
  std::size_t FLength = 0;
};

class TTextModel;

// Appends a streamed text at the end of a model, outside the undo history (which it empties),
// for a rendering written straight into the text box. The units go into the model's own buffers
// as they arrive, either streamed (Write) or made in parts on several threads (Parts); the model
// shows them, and listeners hear of them in one TextChanged, when End is called or the appender
// is destroyed. Until then the model must not be used otherwise. Got from
// TTextModel::BeginAppend; movable, not copyable.
class TTextAppender final : public TTextSink {
 public:
  TTextAppender(TTextAppender&& AOther) noexcept;
  TTextAppender& operator=(TTextAppender&&) = delete;
  TTextAppender(const TTextAppender&) = delete;
  TTextAppender& operator=(const TTextAppender&) = delete;
  ~TTextAppender() override;

  // Appends APiece to the text being streamed.
  void Write(std::u16string_view APiece) override;
  // A sink for a text made in parts on several threads (see TPartedSink), appended as its parts
  // are committed. Each part goes into buffers of its slot, which index its CR LF pairs, on the
  // thread that makes the part; a Commit makes those buffers pieces of the text, so no unit is
  // copied again. Write may follow once the parted text is complete. After End, the parts are
  // dropped, as Write drops pieces.
  TPartedSink& Parts();
  // Makes the streamed units part of the model's text and notifies the listeners; the appender
  // takes no further pieces. A second call does nothing.
  void End();

 private:
  friend class TTextModel;
  explicit TTextAppender(TTextModel& AModel) noexcept;
  TTextModel* FModel;  // not owned; null once ended
  std::unique_ptr<TPartedFill> FParts;
};

class TTextModel {
 public:
  // An empty model: no text, caret and anchor at 0, no history.
  TTextModel();
  ~TTextModel();
  TTextModel(const TTextModel&) = delete;
  TTextModel& operator=(const TTextModel&) = delete;

  // ---- Listeners ----
  // Registers AListener (not owned; it must outlive its registration). Registering twice does
  // nothing.
  void AddListener(TTextModelListener& AListener);
  // Unregisters AListener; nothing when it is not registered.
  void RemoveListener(TTextModelListener& AListener) noexcept;

  // ---- Programmatic changes (outside the undo history; each one empties the history) ----
  // Replaces the whole text by AText, taking over its storage without a copy. Caret and anchor
  // go to 0.
  void SetText(std::u16string&& AText);
  // Replaces the whole text by a copy of AText.
  void SetText(std::u16string_view AText);
  // Empties the text; caret and anchor go to 0.
  void Clear();
  // Appends a copy of AText at the end. Caret and anchor stay where they are (a caret between a
  // CR at the end and an LF that AText starts with moves past the pair).
  void Append(std::u16string_view AText);
  // Starts a streamed append at the end (see TTextAppender). Caret and anchor stay.
  [[nodiscard]] TTextAppender BeginAppend();

  // ---- The text ----
  std::size_t Length() const noexcept;
  bool Empty() const noexcept { return Length() == 0; }
  // The unit at AOffset; 0 when AOffset >= Length().
  char16_t CharAt(std::size_t AOffset) const;
  // The units [AStart, AEnd) (clamped; empty when AStart >= AEnd).
  std::u16string Text(std::size_t AStart, std::size_t AEnd) const;
  // The whole text.
  std::u16string Text() const;
  // Copies the units [AStart, AEnd) (clamped) to ADest, which has room for them, and answers
  // how many it copied.
  std::size_t CopyText(std::size_t AStart, std::size_t AEnd, char16_t* ADest) const;
  // Calls AVisit with the pieces of [AStart, AEnd) (clamped) in order; the pieces joined are
  // that range. Units held two bytes each are handed over where they lie, units held one byte
  // each widened into a scratch buffer at most 16 K units at a time, so a view is valid only
  // during the call that gets it. A piece may end between a CR and its LF. AVisit answers false to
  // stop.
  void ForEachChunk(std::size_t AStart, std::size_t AEnd,
                    const std::function<bool(std::u16string_view)>& AVisit) const;
  // Writes the whole text to ASink piece by piece; units held one byte each go to its
  // WriteLatin1.
  void Write(TTextSink& ASink) const;
  // An immutable copy of [AStart, AEnd) (clamped) that shares the model's buffers; see
  // TTextSnapshot.
  TTextSnapshot Snapshot(std::size_t AStart, std::size_t AEnd) const;

  // ---- Lines ----
  // The number of lines: the number of CR LF pairs + 1 (so never 0).
  std::size_t LineCount() const noexcept;
  // The offset where line ALine starts.
  std::size_t LineStart(std::size_t ALine) const;
  // The offset where line ALine ends: that of its CR LF's CR, Length() for the last line.
  std::size_t LineEnd(std::size_t ALine) const;
  // The line holding AOffset; an offset between a CR and its LF belongs to the CR's line.
  std::size_t LineOfOffset(std::size_t AOffset) const;
  // The text of line ALine without its CR LF.
  std::u16string LineText(std::size_t ALine) const;

  // ---- Boundaries and words ----
  // Whether AOffset is a boundary (see above); false beyond Length().
  bool IsBoundary(std::size_t AOffset) const;
  // AOffset (clamped) if it is a boundary, else the boundary before it.
  std::size_t Snap(std::size_t AOffset) const;
  // The boundary after / before AOffset (Length() / 0 when there is none).
  std::size_t NextBoundary(std::size_t AOffset) const;
  std::size_t PreviousBoundary(std::size_t AOffset) const;
  // Where Ctrl+Right / Ctrl+Left from AOffset lands (see TWordBreak.h for the rule).
  std::size_t NextWordStop(std::size_t AOffset) const;
  std::size_t PreviousWordStop(std::size_t AOffset) const;
  // The word, run of blanks or run of punctuation around AOffset, for a double-click: the run of
  // units of one class that holds the unit at AOffset (or the unit before it at a line's end).
  // Never crosses a CR LF; an empty range at AOffset on an empty line.
  TTextRange WordAt(std::size_t AOffset) const;

  // ---- Caret and selection ----
  // The caret (where typing goes) and the anchor (the selection's other end); the selection is
  // the range between them, empty when they are equal.
  std::size_t Caret() const noexcept { return FCaret; }
  std::size_t Anchor() const noexcept { return FAnchor; }
  bool HasSelection() const noexcept { return FCaret != FAnchor; }
  TTextRange Selection() const noexcept;
  // Puts the caret at AOffset (snapped); AExtend keeps the anchor (Shift+click, Shift+arrows),
  // otherwise the anchor follows. Ends the current undo coalescing and forgets the goal column.
  void SetCaret(std::size_t AOffset, bool AExtend = false);
  // Sets anchor and caret (both snapped).
  void Select(std::size_t AAnchor, std::size_t ACaret);
  // Selects the whole text, the caret at its end. O(1).
  void SelectAll();
  // Moves the caret as AMove says. Without AExtend and with a selection, CharLeft / CharRight
  // only collapse the selection to its start / end.
  void MoveCaret(TCaretMove AMove, bool AExtend = false);
  // A snapshot of the selection (empty without one), for Copy.
  TTextSnapshot SelectionSnapshot() const { return Snapshot(Selection().Start, Selection().End); }

  // ---- User edits (in the undo history) ----
  // Types AText at the caret, replacing the selection; consecutive typing coalesces into one
  // undo step. The caret ends after the inserted text, the selection is empty.
  void TypeText(std::u16string_view AText);
  // Inserts AText at the caret, replacing the selection, as one undo step (a paste, a drop, an
  // input method's commit).
  void Paste(std::u16string_view AText);
  // Replaces the (snapped, ordered) range [AStart, AEnd) by AText as one undo step of kind
  // AKind; the caret ends after the inserted text. For accessibility and input methods.
  void Replace(std::size_t AStart, std::size_t AEnd, std::u16string_view AText,
               TEditKind AKind = TEditKind::Other);
  // Del: removes the selection, or without one the unit (pair, CR LF) after the caret. Nothing
  // at the end of the text.
  void DeleteForward();
  // Backspace: removes the selection, or without one the unit (pair, CR LF) before the caret.
  // Nothing at the start of the text.
  void Backspace();
  // Ctrl+Del / Ctrl+Backspace: removes the selection, or from the caret to NextWordStop /
  // PreviousWordStop.
  void DeleteWordForward();
  void DeleteWordBackward();
  // Removes the selection as one undo step and answers it (empty, and nothing changes, without
  // a selection).
  TTextSnapshot Cut();

  // ---- Undo ----
  bool CanUndo() const noexcept;
  bool CanRedo() const noexcept;
  // Reverts the last step and restores the selection it started from; answers false when there
  // is nothing to undo.
  bool Undo();
  // Repeats the last undone step and puts the caret where the step left it; answers false when
  // there is nothing to redo. A new edit drops what could be redone.
  bool Redo();
  // Forgets the history.
  void ClearUndo() noexcept;
  // Ends the coalescing of typed units, so that the next typed unit starts a new step.
  void BreakUndoCoalescing() noexcept;

  // ---- Diagnostics ----
  // The bytes the model holds: buffers, line index, pieces and history.
  std::size_t MemoryUsage() const noexcept;
  // The number of pieces the text is made of (1 for a text set and unedited, 0 when empty).
  std::size_t PieceCount() const noexcept;

 private:
  friend class TTextAppender;
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::size_t FCaret = 0;
  std::size_t FAnchor = 0;
};
