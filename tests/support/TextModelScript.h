/*
 * Each step applies one operation to the TTextModel and its counterpart to TReference, whose
 * expected result is worked out from its own state alone. Run feeds the script in, Step takes a
 * fixed share of bytes, DoStep decodes and performs the operation on both sides, and Compare names
 * the first difference as text. TMirror listens to the model during the edits, so the reported
 * changes are checked along with the result. The undo lists, the coalescing flag and the goal
 * column live beside the reference and must be updated with it, or later steps report false
 * differences.
 */
#pragma once

// Runs an edit script on a TTextModel and on a plain std::u16string that does the same edits the
// obvious way, and compares the two after every step: text, lines, boundaries, caret, anchor,
// history, chunks, snapshots and the changes the listeners heard. The script is a string of
// bytes, so that seeded random tests and the fuzzer share this one interpreter.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TTextModel.h"
#include "TWordBreak.h"

namespace TextModelScript {

inline bool IsHigh(char16_t AUnit) {
  return AUnit >= 0xD800 && AUnit <= 0xDBFF;
}

inline bool IsLow(char16_t AUnit) {
  return AUnit >= 0xDC00 && AUnit <= 0xDFFF;
}

// The plain model: the whole text in one string, every query answered by scanning it.
class TReference {
 public:
  // All offsets count UTF-16 units. Between steps Anchor and Caret lie on a boundary of this text,
  // so code that changes the text must snap them again.
  std::u16string Text;
  std::size_t Anchor = 0;
  std::size_t Caret = 0;

  // Both ends of the text are boundaries and an offset beyond the end is not. In "a\r\nb" offset 2
  // is refused, because it would part CR from LF.
  bool IsBoundary(std::size_t AOffset) const {
    if (AOffset == 0 || AOffset >= Text.size()) return AOffset <= Text.size();
    const char16_t before = Text[AOffset - 1];
    const char16_t after = Text[AOffset];
    return !((before == u'\r' && after == u'\n') || (IsHigh(before) && IsLow(after)));
  }
  // Clamps first, so any offset is accepted. One step back is enough because the units that must
  // stay together come in twos: offset 2 in "a\r\nb" becomes 1.
  std::size_t Snap(std::size_t AOffset) const {
    AOffset = std::min(AOffset, Text.size());
    return IsBoundary(AOffset) ? AOffset : AOffset - 1;
  }
  // Does not clamp, so the offset must lie within the text; one beyond the end would move further
  // out.
  std::size_t SnapForward(std::size_t AOffset) const {
    return IsBoundary(AOffset) ? AOffset : AOffset + 1;
  }
  // Only CR followed by LF ends a line; a lone CR, a lone LF or U+2029 stays inside it. "a\r\nb"
  // gives {0, 3}, an empty text gives {0}, and a text ending in CR LF has an empty last line.
  std::vector<std::size_t> LineStarts() const {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i + 1 < Text.size(); ++i) {
      if (Text[i] == u'\r' && Text[i + 1] == u'\n') starts.push_back(i + 2);
    }
    return starts;
  }
  std::vector<std::u16string> Lines() const {
    const std::vector<std::size_t> starts = LineStarts();
    std::vector<std::u16string> lines;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // The next line's start less 2 leaves out the CR LF; the last line has none and runs to the
      // end of the text.
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 2 : Text.size();
      lines.push_back(Text.substr(starts[i], end - starts[i]));
    }
    return lines;
  }
  std::size_t LineOf(std::size_t AOffset) const {
    const std::vector<std::size_t> starts = LineStarts();
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), AOffset) -
                                    starts.begin()) -
           1;
  }
  std::size_t LineStart(std::size_t ALine) const { return LineStarts()[ALine]; }
  std::size_t LineEnd(std::size_t ALine) const {
    const std::vector<std::size_t> starts = LineStarts();
    return ALine + 1 < starts.size() ? starts[ALine + 1] - 2 : Text.size();
  }
};

// The undo history of the plain model: whole texts before and after each step.
struct TRefStep {
  TEditKind Kind;
  std::u16string Before;
  std::size_t AnchorBefore;
  std::size_t CaretBefore;
  // Rewritten by each edit that joins this step, while the state before stays that of the first
  // edit; one undo therefore takes back the whole run.
  std::u16string After;
  std::size_t AnchorAfter;
  std::size_t CaretAfter;
  std::size_t Mark;  // typing: where the typed units end; deleting: where the removal starts
};

// Rebuilds the text the listeners were told about, to check that the changes describe the edits.
class TMirror final : public TTextModelListener {
 public:
  // Begins with an empty text of one empty line, so it must be attached while the model is still
  // empty.
  explicit TMirror(const TTextModel& AModel) : FModel(AModel) {}
  std::u16string Text;
  std::vector<std::u16string> Lines{std::u16string()};
  std::string Error;

  // The inserted text is read back from the model during the call, so the model must already hold
  // the new text when it notifies.
  void TextChanged(const TTextChange& AChange) override {
    // Checked before any slicing, since substr would throw and the iterators would run out of
    // range. A change that removes n line ends touches n + 1 old lines, hence the >= for lines.
    if (AChange.Offset + AChange.Removed > Text.size() ||
        AChange.FirstLine + AChange.LinesRemoved >= Lines.size()) {
      Error = "a change beyond the old text";
      return;
    }
    Text = Text.substr(0, AChange.Offset) +
           FModel.Text(AChange.Offset, AChange.Offset + AChange.Inserted) +
           Text.substr(AChange.Offset + AChange.Removed);
    // Keeps the lines before the change, reads LinesInserted + 1 lines from the model and skips
    // LinesRemoved + 1 old ones. Splitting "ab" with a CR LF replaces one old line by two, "a" and
    // "b".
    std::vector<std::u16string> lines(
        Lines.begin(), Lines.begin() + static_cast<std::ptrdiff_t>(AChange.FirstLine));
    for (std::size_t i = 0; i <= AChange.LinesInserted; ++i) {
      lines.push_back(FModel.LineText(AChange.FirstLine + i));
    }
    lines.insert(
        lines.end(),
        Lines.begin() + static_cast<std::ptrdiff_t>(AChange.FirstLine + AChange.LinesRemoved + 1),
        Lines.end());
    Lines = std::move(lines);
  }
  void SelectionChanged(std::size_t, std::size_t) override { ++SelectionChanges; }
  std::size_t SelectionChanges = 0;

 private:
  const TTextModel& FModel;
};

// The pieces edits insert: plain units, blanks, punctuation, every kind of line end and both
// halves of a surrogate pair, alone and together.
inline std::u16string_view Piece(std::uint8_t AByte) {
  // The lone halves matter because separate edits can join them: CR inserted before an existing LF
  // makes a line end, and D83D before DE00 makes a pair.
  static constexpr std::array<std::u16string_view, 16> pieces{
      u"a",      u"bc", u" ",      u"\r",    u"\n",       u"\r\n",    u"\xD83D\xDE00", u"\xD83D",
      u"\xDE00", u".",  u"\u00A0", u"word ", u"\r\n\r\n", u"x\ry\nz", u"\t",           u"\u2029"};
  return pieces[AByte % pieces.size()];
}

class TRunner {
 public:
  TRunner() : FMirror(FModel) { FModel.AddListener(FMirror); }
  // FMirror is declared after FModel and so is destroyed first; it must leave the listeners while
  // both are alive.
  ~TRunner() { FModel.RemoveListener(FMirror); }

  // Runs AScript; answers the first difference found, empty when there is none.
  std::string Run(std::string_view AScript) {
    // Only a view is kept, so the script must outlive the run. The model and the reference are not
    // reset: another Run goes on from the state the last one left.
    FBytes = AScript;
    FNext = 0;
    // Compares the starting state too, so that an error there is not blamed on the first step.
    std::string error = Compare();
    for (std::size_t step = 1; error.empty() && FNext < FBytes.size(); ++step) {
      const int op = static_cast<std::uint8_t>(FBytes[FNext]) % 20;
      Step();
      error = Compare();
      if (!error.empty())
        error += " after step " + std::to_string(step) + " (" + std::to_string(op) + ")";
    }
    // Checked after the last step, so that every edit following the copy has had its chance to
    // disturb it. Only the latest snapshot is held.
    if (error.empty() && FSnapshot && FSnapshot->ToString() != FSnapshotText) {
      error = "a snapshot changed after later edits";
    }
    return error;
  }

  TTextModel& Model() { return FModel; }
  static constexpr std::size_t BytesPerStep() { return StepBytes; }

 private:
  // Answers 0 once the script is used up, so a step cut short still runs to its end.
  std::uint8_t Byte() {
    return FNext < FBytes.size() ? static_cast<std::uint8_t>(FBytes[FNext++]) : 0;
  }
  std::size_t Offset() {
    // Two bytes reach up to 65535; the remainder leaves 0 to size + 1, and the divisor is at least
    // 2 even for an empty text.
    const std::size_t value = static_cast<std::size_t>(Byte()) << 8 | Byte();
    return value % (FRef.Text.size() + 2);  // one beyond the end tests the clamping
  }
  std::u16string Text() {
    std::u16string text;
    // One to four pieces: a count byte of 6 gives 6 % 4 + 1 = 3.
    for (std::size_t count = Byte() % 4 + 1; count > 0; --count)
      text += Piece(Byte());
    return text;
  }

  // ---- The plain model's edits ----
  void RefEdit(std::size_t AStart, std::size_t AEnd, const std::u16string& AText, TEditKind AKind) {
    // An edit that changes nothing leaves the redo list, the coalescing and the goal column as
    // they were.
    if (AStart == AEnd && AText.empty()) return;
    bool continues =
        FCoalescing && AKind != TEditKind::Other && !FUndo.empty() && FUndo.back().Kind == AKind;
    if (continues) {
      // Typing must go on where the typed units ended. After Backspace removes [4, 5) the mark is
      // 4 and the next one removes [3, 4), so its end must match; after Delete removes [4, 5) the
      // next removal starts at 4 again.
      const std::size_t mark = FUndo.back().Mark;
      if (AKind == TEditKind::Typing) continues = AStart == AEnd && AStart == mark;
      if (AKind == TEditKind::Backspace) continues = AEnd == mark;
      if (AKind == TEditKind::Delete) continues = AStart == mark;
    }
    FRedo.clear();
    if (!continues) {
      // Must be stored before the text changes. The empty state after the edit is filled in below,
      // for new and continued steps alike.
      FUndo.push_back({AKind, FRef.Text, FRef.Anchor, FRef.Caret, {}, 0, 0, 0});
    }
    FRef.Text = FRef.Text.substr(0, AStart) + AText + FRef.Text.substr(AEnd);
    // CR typed just before an LF would leave the caret inside a line end, so it moves past the LF.
    FRef.Caret = FRef.Anchor = FRef.SnapForward(AStart + AText.size());
    TRefStep& step = FUndo.back();
    step.After = FRef.Text;
    step.AnchorAfter = FRef.Anchor;
    step.CaretAfter = FRef.Caret;
    // The mark is not snapped. With CR typed at 0 before an LF the mark is 1 but the caret 2, so
    // further typing there starts a new step.
    step.Mark = AKind == TEditKind::Typing ? AStart + AText.size() : AStart;
    FCoalescing = true;
    FGoal.reset();
  }
  // Removes the selection, or without one [AStart, AEnd) as an edit of AKind.
  void RefRemove(std::size_t AStart, std::size_t AEnd, TEditKind AKind) {
    // A selection takes precedence over the given range and goes as Other, so its removal never
    // joins a run of Backspace or Delete.
    const auto [start, end] = RefSelection();
    if (start != end) {
      RefEdit(start, end, {}, TEditKind::Other);
    } else {
      RefEdit(AStart, AEnd, {}, AKind);
    }
  }
  std::pair<std::size_t, std::size_t> RefSelection() const {
    // The pair holds copies, so a caller's start and end stay valid while an edit moves the anchor
    // and caret.
    return std::minmax(FRef.Anchor, FRef.Caret);
  }
  // Placing the caret ends the current undo run, even at the same offset. Only the vertical moves
  // keep the goal column.
  void RefSetCaret(std::size_t AAnchor, std::size_t ACaret, bool AKeepGoal = false) {
    FRef.Anchor = FRef.Snap(AAnchor);
    FRef.Caret = FRef.Snap(ACaret);
    FCoalescing = false;
    if (!AKeepGoal) FGoal.reset();
  }
  std::size_t RefNext(std::size_t AOffset) const {
    if (AOffset >= FRef.Text.size()) return FRef.Text.size();
    // If the next offset is inside a CR LF or a surrogate pair, the one after it is the boundary,
    // so both units are passed together.
    return FRef.IsBoundary(AOffset + 1) ? AOffset + 1 : AOffset + 2;
  }
  std::size_t RefPrevious(std::size_t AOffset) const {
    if (AOffset == 0) return 0;
    return FRef.IsBoundary(AOffset - 1) ? AOffset - 1 : AOffset - 2;
  }
  std::size_t RefNextWord(std::size_t AOffset) const {
    const std::size_t line = FRef.LineOf(AOffset);
    const std::size_t start = FRef.LineStart(line);
    const std::size_t end = FRef.LineEnd(line);
    // The word rule sees one line at a time, so the line end is a stop of its own: from there the
    // move goes to the next line's start, or stays at the end of the text.
    if (AOffset >= end) {
      return line + 1 < FRef.LineStarts().size() ? FRef.LineStart(line + 1) : FRef.Text.size();
    }
    const std::u16string_view text(FRef.Text);
    return start + NextWordStop(text.substr(start, end - start), AOffset - start);
  }
  std::size_t RefPreviousWord(std::size_t AOffset) const {
    const std::size_t line = FRef.LineOf(AOffset);
    const std::size_t start = FRef.LineStart(line);
    if (AOffset <= start) return line > 0 ? FRef.LineEnd(line - 1) : 0;
    const std::u16string_view text(FRef.Text);
    // Only the part of the line before the offset is handed over, so what follows the caret cannot
    // affect the stop.
    return start + PreviousWordStop(text.substr(start, AOffset - start), AOffset - start);
  }

  void Move(TCaretMove AMove, bool AExtend) {
    FModel.MoveCaret(AMove, AExtend);
    const std::size_t caret = FRef.Caret;
    const auto [selStart, selEnd] = RefSelection();
    std::size_t target = caret;
    bool keepGoal = false;
    switch (AMove) {
      case TCaretMove::CharLeft:
        // Without extending, a selection collapses to its near edge instead of moving one further.
        // The word and line moves have no such case and start from the caret.
        target = selStart != selEnd && !AExtend ? selStart : RefPrevious(caret);
        break;
      case TCaretMove::CharRight:
        target = selStart != selEnd && !AExtend ? selEnd : RefNext(caret);
        break;
      case TCaretMove::WordLeft:
        target = RefPreviousWord(caret);
        break;
      case TCaretMove::WordRight:
        target = RefNextWord(caret);
        break;
      case TCaretMove::LineStart:
        target = FRef.LineStart(FRef.LineOf(caret));
        break;
      case TCaretMove::LineEnd:
        target = FRef.LineEnd(FRef.LineOf(caret));
        break;
      case TCaretMove::DocumentStart:
        target = 0;
        break;
      case TCaretMove::DocumentEnd:
        target = FRef.Text.size();
        break;
      case TCaretMove::LineUp:
      case TCaretMove::LineDown: {
        const std::size_t line = FRef.LineOf(caret);
        const std::size_t lines = FRef.LineStarts().size();
        // The column is taken on the first vertical move and kept for those that follow. From
        // column 5 through a line of 2 units to one of 8, the caret goes to 2 and then back to 5.
        if (!FGoal) FGoal = caret - FRef.LineStart(line);
        keepGoal = true;
        // Beyond the first or last line the caret goes to that end of the text, and the goal
        // column still survives.
        if (AMove == TCaretMove::LineUp && line == 0) {
          target = 0;
        } else if (AMove == TCaretMove::LineDown && line + 1 >= lines) {
          target = FRef.Text.size();
        } else {
          const std::size_t next = AMove == TCaretMove::LineUp ? line - 1 : line + 1;
          target = std::min(FRef.LineStart(next) + *FGoal, FRef.LineEnd(next));
        }
        break;
      }
    }
    // The target may fall inside a surrogate pair, since the column is only a count of units;
    // RefSetCaret snaps it back.
    RefSetCaret(AExtend ? FRef.Anchor : target, target, keepGoal);
  }

  // Undo (ABack true) or redo: the last step of AFrom moves to ATo, and the text, anchor and
  // caret become those before or after it.
  void RefTravel(std::vector<TRefStep>& AFrom, std::vector<TRefStep>& ATo, bool ABack) {
    if (AFrom.empty()) return;
    TRefStep step = std::move(AFrom.back());
    AFrom.pop_back();
    FRef.Text = ABack ? step.Before : step.After;
    FRef.Anchor = ABack ? step.AnchorBefore : step.AnchorAfter;
    FRef.Caret = ABack ? step.CaretBefore : step.CaretAfter;
    // The step keeps both states, so it can travel back the other way. Edits made after it start a
    // new step.
    ATo.push_back(std::move(step));
    FCoalescing = false;
    FGoal.reset();
  }

  // Leaves the goal column alone: an append keeps it, while replacing the whole text resets it
  // separately.
  void ClearHistory() {
    FUndo.clear();
    FRedo.clear();
    FCoalescing = false;
  }

  // Every step reads StepBytes bytes, used or not, so that scripts can be written step by step.
  static constexpr std::size_t StepBytes = 12;

  void Step() {
    const std::size_t begin = FNext;
    DoStep();
    // Jumps to the next multiple of the step size, or to the end of a short script. The longest
    // operation, a replacement, reads at most 11 bytes: 1 code, 4 for two offsets, 1 choice, 1
    // count and 4 pieces.
    FNext = std::max(FNext, std::min(begin + StepBytes, FBytes.size()));
  }

  void DoStep() {
    const std::uint8_t op = Byte();
    switch (op % 20) {
      case 0:
      case 1: {  // type
        const std::u16string text(Piece(Byte()));
        const auto [start, end] = RefSelection();
        FModel.TypeText(text);
        // Typing over a selection counts as Other, so it stands as its own undo step and the
        // typing after it begins another.
        RefEdit(start, end, text, start == end ? TEditKind::Typing : TEditKind::Other);
        break;
      }
      case 2: {  // paste
        const std::u16string text = Text();
        const auto [start, end] = RefSelection();
        FModel.Paste(text);
        RefEdit(start, end, text, TEditKind::Other);
        break;
      }
      case 3:
        FModel.Backspace();
        // The range is worked out from the reference, which still holds the state before the edit;
        // it is ignored when there is a selection.
        RefRemove(RefPrevious(FRef.Caret), FRef.Caret, TEditKind::Backspace);
        break;
      case 4:  // Del
        FModel.DeleteForward();
        RefRemove(FRef.Caret, RefNext(FRef.Caret), TEditKind::Delete);
        break;
      case 5: {  // click, Shift+click
        const std::size_t offset = Offset();
        const bool extend = Byte() % 2 == 1;
        FModel.SetCaret(offset, extend);
        RefSetCaret(extend ? FRef.Anchor : offset, offset);
        break;
      }
      case 6: {  // drag
        const std::size_t anchor = Offset();
        const std::size_t caret = Offset();
        FModel.Select(anchor, caret);
        RefSetCaret(anchor, caret);
        break;
      }
      case 7:
      case 8: {
        const std::uint8_t move = Byte();
        // The units digit picks the move and an odd tens digit extends the selection: 13 is move
        // 3, extended.
        Move(static_cast<TCaretMove>(move % 10), move / 10 % 2 == 1);
        break;
      }
      case 9:
      case 10:
        // The answer is checked before RefTravel, which changes the very list that tells whether a
        // step was there.
        if (FModel.Undo() != !FUndo.empty()) FStepError = "Undo answered wrongly";
        RefTravel(FUndo, FRedo, true);
        break;
      case 11:
        if (FModel.Redo() != !FRedo.empty()) FStepError = "Redo answered wrongly";
        RefTravel(FRedo, FUndo, false);
        break;
      case 12: {  // cut
        const auto [start, end] = RefSelection();
        const TTextSnapshot cut = FModel.Cut();
        // Compared before RefEdit removes the selection from the reference. With no selection the
        // cut text must be empty and the history unchanged.
        if (cut.ToString() != FRef.Text.substr(start, end - start)) {
          FStepError = "Cut answered another text";
        }
        RefEdit(start, end, {}, TEditKind::Other);
        break;
      }
      case 13: {  // Lines.Add-like append, outside the history
        const std::u16string text = Text();
        if (Byte() % 2 == 0) {
          FModel.Append(text);
        } else {
          TTextAppender appender = FModel.BeginAppend();
          // Writes two units at a time, so a line end or pair may arrive in two parts: "a\r\n"
          // comes as "a\r" and "\n".
          for (std::size_t i = 0; i < text.size(); i += 2) {
            appender.Write(std::u16string_view(text).substr(i, 2));
          }
        }
        FRef.Text += text;
        // An append can complete a pair at the old end. After "\r" with the caret at 1, appending
        // "\n" moves it to 2.
        FRef.Anchor = FRef.SnapForward(FRef.Anchor);
        FRef.Caret = FRef.SnapForward(FRef.Caret);
        ClearHistory();
        break;
      }
      case 14: {  // programmatic replacement of everything
        std::u16string text = Text();
        // Copied before the text is moved into the model.
        FRef.Text = text;
        if (Byte() % 2 == 0) {
          FModel.SetText(std::move(text));
        } else {
          FModel.Clear();
          FRef.Text.clear();
        }
        FRef.Anchor = FRef.Caret = 0;
        ClearHistory();
        FGoal.reset();
        break;
      }
      case 15: {  // an input method or accessibility replacing a range
        // Both ends are snapped and put in order first, so Replace gets a proper range; one choice
        // byte in three makes it a pure removal.
        std::size_t start = FRef.Snap(Offset());
        std::size_t end = FRef.Snap(Offset());
        if (end < start) std::swap(start, end);
        const std::u16string text = Byte() % 3 == 0 ? std::u16string() : Text();
        FModel.Replace(start, end, text);
        RefEdit(start, end, text, TEditKind::Other);
        break;
      }
      case 16:  // Ctrl+Del, Ctrl+Backspace
        if (Byte() % 2 == 0) {
          FModel.DeleteWordForward();
          RefRemove(FRef.Caret, RefNextWord(FRef.Caret), TEditKind::Other);
        } else {
          FModel.DeleteWordBackward();
          RefRemove(RefPreviousWord(FRef.Caret), FRef.Caret, TEditKind::Other);
        }
        break;
      case 17:
        FModel.SelectAll();
        RefSetCaret(0, FRef.Text.size());
        break;
      case 18: {  // a copy, kept to be read at the end
        const std::size_t start = Offset();
        const std::size_t end = Offset();
        FSnapshot = FModel.Snapshot(start, end);
        // The offsets are passed unsnapped, so a copy may begin or end inside a pair. In "abc" 1
        // to 4 gives "bc", and a reversed or empty range gives an empty text.
        FSnapshotText = start < end && start < FRef.Text.size()
                            ? FRef.Text.substr(start, std::min(end, FRef.Text.size()) - start)
                            : std::u16string();
        break;
      }
      case 19:
        FModel.BreakUndoCoalescing();
        FCoalescing = false;
        break;
    }
  }

  std::string Compare() {
    // Errors noted during the step come first, as they tell more than the differences they lead
    // to. Neither is ever cleared, so a runner that has failed keeps failing.
    if (!FStepError.empty()) return FStepError;
    if (!FMirror.Error.empty()) return FMirror.Error;
    const std::u16string& text = FRef.Text;
    if (FModel.Length() != text.size()) return "Length differs";
    if (FModel.Text() != text) return "Text differs";
    if (FMirror.Text != text) return "the changes heard do not rebuild the text";
    const std::vector<std::size_t> starts = FRef.LineStarts();
    if (FModel.LineCount() != starts.size()) return "LineCount differs";
    for (std::size_t line = 0; line < starts.size(); ++line) {
      if (FModel.LineStart(line) != starts[line]) return "LineStart differs";
      const std::size_t end = line + 1 < starts.size() ? starts[line + 1] - 2 : text.size();
      if (FModel.LineEnd(line) != end) return "LineEnd differs";
    }
    if (FMirror.Lines != FRef.Lines()) return "the changes heard do not rebuild the lines";
    std::size_t line = 0;
    // Goes one beyond the end on purpose: there the model must answer the last line, no boundary
    // and a zero unit. The line index only moves forward with the offset, which spares a search
    // each time.
    for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
      while (line + 1 < starts.size() && starts[line + 1] <= offset)
        ++line;
      if (FModel.LineOfOffset(offset) != line) return "LineOfOffset differs";
      if (FModel.IsBoundary(offset) != FRef.IsBoundary(offset)) return "IsBoundary differs";
      if (FModel.CharAt(offset) != (offset < text.size() ? text[offset] : u'\0')) {
        return "CharAt differs";
      }
    }
    if (FModel.Caret() != FRef.Caret) return "Caret differs";
    if (FModel.Anchor() != FRef.Anchor) return "Anchor differs";
    if (FModel.CanUndo() != !FUndo.empty()) return "CanUndo differs";
    if (FModel.CanRedo() != !FRedo.empty()) return "CanRedo differs";
    // Chunks of a range read without copying.
    const std::size_t from = text.size() / 3;
    const std::size_t to = text.size() - text.size() / 4;
    std::u16string chunks;
    FModel.ForEachChunk(from, to, [&chunks](std::u16string_view APiece) {
      chunks += APiece;
      return !APiece.empty();
    });
    if (chunks != text.substr(from, to - from)) return "ForEachChunk differs";
    return {};
  }

  TTextModel FModel;
  TMirror FMirror;
  TReference FRef;
  std::vector<TRefStep> FUndo;
  std::vector<TRefStep> FRedo;
  // Whether the next edit may join the last undo step; the kind and the mark must match as well.
  bool FCoalescing = false;
  // The column, in units from the line start, that vertical moves aim for; empty until the first
  // of them.
  std::optional<std::size_t> FGoal;
  std::optional<TTextSnapshot> FSnapshot;
  std::u16string FSnapshotText;
  std::string FStepError;
  std::string_view FBytes;
  std::size_t FNext = 0;
};

}  // namespace TextModelScript
