/*
 * Keeps an editable text with its caret, selection and undo history, and tells listeners about
 * changes. User edits run through TImpl::Edit, which changes the piece table, records what it did
 * as a step and then reports the selection. Undo and Redo replay a step by toggling its
 * operations, so removed units are held in the history and moved back rather than copied.
 * Whole-text replacement and streamed appends bypass the history and clear it. Around a change the
 * order matters: old line numbers are measured first, then the table changes, then caret and
 * anchor are put on valid boundaries, and then listeners hear of it.
 */
#include "TTextModel.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "TPieceTable.h"
#include "TWordRules.h"

namespace {

// One edit of the history: Length units at Offset that are either in the text (Held is empty)
// or held out of it (Held has them). Toggle swaps the two states.
struct TOp {
  std::size_t Offset = 0;
  // Needed while the units are in the text: Held is empty then and cannot tell how many units to
  // take out.
  std::size_t Length = 0;
  TPieceRun Held;
};

// Ops stand in the order they were applied, and each Offset refers to the text as it was at that
// moment. Undo must therefore walk them backwards and Redo forwards.
struct TStep {
  TEditKind Kind = TEditKind::Other;
  std::vector<TOp> Ops;
  std::size_t AnchorBefore = 0;
  std::size_t CaretBefore = 0;
  std::size_t AnchorAfter = 0;
  std::size_t CaretAfter = 0;
};

// What a change's notification needs to know of the text before the change.
struct TChangeStart {
  std::size_t Offset;
  std::size_t Removed;
  std::size_t FirstLine;
  // Counted in line breaks, not lines: removing all of a three-line text gives 2.
  std::size_t LinesRemoved;
  std::size_t OldLineCount;
};

}  // namespace

// The caret's and the history's side of the model; the text itself is the piece table's.
struct TTextModel::TImpl {
  explicit TImpl(TTextModel& AModel) : Model(AModel) {}

  // Caret and anchor live in the model itself, so the methods here read and write them through
  // this reference.
  TTextModel& Model;
  TPieceTable Table;
  // Plain addresses without ownership; a listener has to be removed before it is destroyed.
  std::vector<TTextModelListener*> Listeners;
  std::vector<TStep> UndoSteps;
  std::vector<TStep> RedoSteps;
  // True only from the end of an edit until a caret move, undo, redo, append, reset or explicit
  // break. While it is false the next edit starts a step of its own.
  bool Coalescing = false;
  // The column, in units from the line start, that a run of up and down moves aims for; empty
  // outside such a run.
  std::optional<std::size_t> GoalColumn;
  // A streamed append in progress: the units so far, which join the text at its end.
  TPieceRun Streamed;

  // ---- Changes and their notifications ----
  TChangeStart BeforeChange(std::size_t AOffset, std::size_t ARemoved) const {
    // Must run before the table changes, because the breaks inside the removed range can no longer
    // be counted afterwards.
    const std::size_t firstLine = Table.BreaksBefore(AOffset);
    // The end's line counts a pair the change cuts through as removed.
    const std::size_t lastLine = Table.BreaksBefore(Table.SnapForward(AOffset + ARemoved));
    return {AOffset, ARemoved, firstLine, lastLine - firstLine, Table.LineCount()};
  }

  void AfterChange(const TChangeStart& AStart, std::size_t AInserted) {
    // Keep the caret and anchor on boundaries of the new text.
    Model.FCaret = Table.SnapForward(Model.FCaret);
    Model.FAnchor = Table.SnapForward(Model.FAnchor);
    // Comes after the two snaps, since the positions have to be valid even when nobody listens.
    if (Listeners.empty()) return;
    TTextChange change;
    change.Offset = AStart.Offset;
    change.Removed = AStart.Removed;
    change.Inserted = AInserted;
    change.FirstLine = AStart.FirstLine;
    change.LinesRemoved = AStart.LinesRemoved;
    // The breaks inserted follow from the change in the line count: with 2 breaks removed and the
    // text going from 10 to 11 lines, 2 + 11 - 10 = 3. Adding before subtracting keeps the
    // unsigned arithmetic from passing below zero.
    change.LinesInserted = AStart.LinesRemoved + Table.LineCount() - AStart.OldLineCount;
    // Loops over a copy, so that a listener may add or remove listeners from within its call
    // without invalidating the iteration. This round still goes to the listeners of the copy.
    for (TTextModelListener* listener : std::vector<TTextModelListener*>(Listeners)) {
      listener->TextChanged(change);
    }
  }

  // Callers save the old positions before they touch the text, because AfterChange may already
  // move the caret. Comparing with those saved values yields one report for the whole operation,
  // or none if both ended where they began.
  void NotifySelection(std::size_t AOldAnchor, std::size_t AOldCaret) {
    if (AOldAnchor == Model.FAnchor && AOldCaret == Model.FCaret) return;
    for (TTextModelListener* listener : std::vector<TTextModelListener*>(Listeners)) {
      listener->SelectionChanged(AOldAnchor, AOldCaret);
    }
  }

  void InsertNotified(std::size_t AOffset, TPieceRun&& ARun) {
    // Read before the move below, after which ARun can no longer be relied on for its length.
    const std::size_t length = ARun.Length();
    const TChangeStart start = BeforeChange(AOffset, 0);
    Table.Insert(AOffset, std::move(ARun));
    AfterChange(start, length);
  }

  TPieceRun RemoveNotified(std::size_t AStart, std::size_t AEnd) {
    const TChangeStart start = BeforeChange(AStart, AEnd - AStart);
    TPieceRun removed = Table.Remove(AStart, AEnd);
    AfterChange(start, 0);
    return removed;
  }

  // Whether Held is empty is the whole state of an operation, so calling this twice brings the
  // text back to where it was.
  void Toggle(TOp& AOp) {
    if (!AOp.Held.Empty()) {
      InsertNotified(AOp.Offset, std::move(AOp.Held));
      // Emptied explicitly rather than trusting what the move left behind: a run that still looked
      // filled would be taken for units held out of the text.
      AOp.Held = TPieceRun();
    } else {
      AOp.Held = RemoveNotified(AOp.Offset, AOp.Offset + AOp.Length);
    }
  }

  // Replaces the whole text by ABlock's units (none for null), outside the history.
  void Reset(std::shared_ptr<TTextBlock> ABlock) {
    const std::size_t oldAnchor = Model.FAnchor;
    const std::size_t oldCaret = Model.FCaret;
    // Describes the old text as entirely removed. It has to be built before the table is reset,
    // which is why it does not wait for BeforeChange.
    const TChangeStart start{0, Table.Length(), 0, Table.LineCount() - 1, Table.LineCount()};
    UndoSteps.clear();
    RedoSteps.clear();
    Table.Reset(std::move(ABlock));
    Coalescing = false;
    GoalColumn.reset();
    // Set before AfterChange, so that listeners called from there do not see positions belonging
    // to the old text.
    Model.FAnchor = Model.FCaret = 0;
    AfterChange(start, Table.Length());
    NotifySelection(oldAnchor, oldCaret);
  }

  void SetCaret(std::size_t AAnchor, std::size_t ACaret, bool AKeepGoal) {
    const std::size_t oldAnchor = Model.FAnchor;
    const std::size_t oldCaret = Model.FCaret;
    Model.FAnchor = Table.Snap(AAnchor);
    Model.FCaret = Table.Snap(ACaret);
    // Happens even if the caret lands where it already was, so any explicit placement ends the
    // current typing run.
    Coalescing = false;
    if (!AKeepGoal) GoalColumn.reset();
    NotifySelection(oldAnchor, oldCaret);
  }

  // Whether an edit of AKind on [AStart, AEnd) with AInserted units continues the last step.
  bool Continues(TEditKind AKind, std::size_t AStart, std::size_t AEnd,
                 std::size_t AInserted) const {
    if (!Coalescing || AKind == TEditKind::Other || UndoSteps.empty()) return false;
    const TStep& last = UndoSteps.back();
    if (last.Kind != AKind || last.Ops.empty()) return false;
    // The last operation alone decides, as it is the one that Edit would extend.
    const TOp& op = last.Ops.back();
    switch (AKind) {
      case TEditKind::Typing:
        // New units must start where the last insertion ends: after an insertion of 3 units at 5,
        // typing at 8 continues it and typing at 7 does not.
        return AStart == AEnd && op.Held.Empty() && op.Offset + op.Length == AStart;
      case TEditKind::Backspace:
        // Backspacing moves left, so the new range must end where the last one began: after [7, 8)
        // was removed, [6, 7) continues it.
        return AInserted == 0 && !op.Held.Empty() && AEnd == op.Offset;
      case TEditKind::Delete:
        // The text closes up after a forward delete, so the next one starts at the same offset as
        // the last.
        return AInserted == 0 && !op.Held.Empty() && AStart == op.Offset;
      case TEditKind::Other:
        break;
    }
    return false;
  }

  // A user edit: [AStart, AEnd) (boundaries, ordered) becomes AText, recorded in the history.
  void Edit(std::size_t AStart, std::size_t AEnd, std::u16string_view AText, TEditKind AKind) {
    // An edit without effect leaves before the history is touched; a Backspace at the very start
    // must not discard the redo steps.
    if (AStart == AEnd && AText.empty()) return;
    const std::size_t oldAnchor = Model.FAnchor;
    const std::size_t oldCaret = Model.FCaret;
    // Has to be asked before a new step is pushed, because it examines the step at the back.
    const bool continues = Continues(AKind, AStart, AEnd, AText.size());
    RedoSteps.clear();
    if (!continues) {
      TStep step;
      step.Kind = AKind;
      step.AnchorBefore = oldAnchor;
      step.CaretBefore = oldCaret;
      UndoSteps.push_back(std::move(step));
    }
    // This points into UndoSteps, so no step may be pushed or dropped until the edit has finished
    // with it.
    TStep& step = UndoSteps.back();
    if (AEnd > AStart) {
      TPieceRun removed = RemoveNotified(AStart, AEnd);
      // A continued step with a removal is a Backspace or a Delete, since continued typing
      // requires an empty range.
      if (continues) {
        TOp& op = step.Ops.back();
        // The held units must stay in text order. Backspacing "c" and then "b" puts the new "b" in
        // front of the held "c", whereas a forward delete adds its units behind those already
        // held.
        if (AKind == TEditKind::Backspace) {
          Table.Join(removed, std::move(op.Held));
          op.Held = std::move(removed);
        } else {
          Table.Join(op.Held, std::move(removed));
        }
        // For Backspace this moves the operation left: {7, 1} followed by removing [6, 7) becomes
        // {6, 2}. For Delete the offset stays as it was.
        op.Offset = AStart;
        op.Length += AEnd - AStart;
      } else {
        step.Ops.push_back(TOp{AStart, AEnd - AStart, std::move(removed)});
      }
    }
    // A replacement records its removal first and its insertion second, both at AStart. Undone in
    // reverse, the new text comes out before the old text returns to the same place.
    if (!AText.empty()) {
      TPieceRun inserted;
      Table.AppendCopy(inserted, AText);
      InsertNotified(AStart, std::move(inserted));
      if (continues) {
        // Typing one unit at 8 after an operation {5, 3} makes it {5, 4}, so one undo removes the
        // whole run.
        step.Ops.back().Length += AText.size();
      } else {
        step.Ops.push_back(TOp{AStart, AText.size(), TPieceRun()});
      }
    }
    // If the last inserted unit forms a pair with the unit after it, the caret goes past that
    // pair. The next typed text then no longer meets the end of this operation and starts a new
    // step.
    Model.FCaret = Model.FAnchor = Table.SnapForward(AStart + AText.size());
    step.AnchorAfter = Model.FAnchor;
    step.CaretAfter = Model.FCaret;
    Coalescing = true;
    GoalColumn.reset();
    NotifySelection(oldAnchor, oldCaret);
  }

  // Removes the selection, or without one the range ARange() answers, as an edit of AKind.
  template <class TRange>
  void RemoveSelectionOr(TEditKind AKind, TRange&& ARange) {
    // ARange is called only when nothing is selected, which spares a word search whose result
    // would not be used. Removing a selection is recorded as Other, so single deletions before or
    // after it do not merge with it.
    const TTextRange selection = Model.Selection();
    if (selection.Start != selection.End) {
      Edit(selection.Start, selection.End, {}, TEditKind::Other);
    } else {
      const TTextRange range = ARange();
      Edit(range.Start, range.End, {}, AKind);
    }
  }

  // The streamed append's units so far join the text.
  void FlushStreamed() {
    // An append that received nothing causes no text notification.
    if (Streamed.Empty()) return;
    InsertNotified(Table.Length(), std::move(Streamed));
    Streamed = TPieceRun();
  }
};

// ---- TTextSnapshot ----

TTextSnapshot::TTextSnapshot() noexcept = default;
TTextSnapshot::~TTextSnapshot() = default;
TTextSnapshot::TTextSnapshot(const TTextSnapshot&) = default;
TTextSnapshot& TTextSnapshot::operator=(const TTextSnapshot&) = default;
TTextSnapshot::TTextSnapshot(TTextSnapshot&&) noexcept = default;
TTextSnapshot& TTextSnapshot::operator=(TTextSnapshot&&) noexcept = default;

void TTextSnapshot::ForEachChunk(const std::function<bool(std::u16string_view)>& AVisit) const {
  // Lent to the blocks in turn; a visited view may lie in it, so AVisit must not keep a view after
  // it returns.
  std::u16string scratch;
  for (const TChunk& chunk : FChunks) {
    if (!chunk.Block->VisitUnits(chunk.Start, chunk.Length, scratch, AVisit)) return;
  }
}

void TTextSnapshot::Write(TTextSink& ASink) const {
  for (const TChunk& chunk : FChunks)
    chunk.Block->WriteUnits(chunk.Start, chunk.Length, ASink);
}

std::u16string TTextSnapshot::ToString() const {
  std::u16string text;
  // Sized once for all chunks, so FLength must equal the sum of their lengths; otherwise the
  // copies below would run past the end or leave a gap.
  text.resize(FLength);
  std::size_t at = 0;
  for (const TChunk& chunk : FChunks) {
    chunk.Block->CopyUnits(chunk.Start, chunk.Length, text.data() + at);
    at += chunk.Length;
  }
  return text;
}

// ---- TTextAppender ----

TTextAppender::TTextAppender(TTextModel& AModel) noexcept : FModel(&AModel) {}

// The source is left without a model, so its destructor does nothing and the append is ended once,
// by the new owner.
TTextAppender::TTextAppender(TTextAppender&& AOther) noexcept
    : FModel(std::exchange(AOther.FModel, nullptr)), FParts(std::move(AOther.FParts)) {}

TTextAppender::~TTextAppender() {
  End();
}

void TTextAppender::Write(std::u16string_view APiece) {
  if (FModel == nullptr) return;
  TTextModel::TImpl& impl = *FModel->FImpl;
  // Pieces gather in Streamed, apart from the text. Length, lines and listeners notice nothing
  // until End joins them in a single change.
  impl.Table.AppendCopy(impl.Streamed, APiece);
}

namespace {

// What an ended appender's Parts answers: a sink that drops every part, as Write drops pieces.
class TDroppedParts final : public TPartedSink, TTextSink {
 public:
  void Begin(std::size_t) override {}
  TTextSink& Part(std::size_t) override { return *this; }
  void EndPart(std::size_t) override {}
  void Commit(std::size_t) override {}
  void Write(std::u16string_view) override {}
};

}  // namespace

TPartedSink& TTextAppender::Parts() {
  if (FModel == nullptr) {
    // One shared instance is enough, as it has no state.
    static TDroppedParts dropped;
    return dropped;
  }
  if (FParts == nullptr) {
    TTextModel::TImpl& impl = *FModel->FImpl;
    // Fills the same run that Write appends to, and is created once, so later calls continue with
    // the same sink.
    FParts = std::make_unique<TPartedFill>(impl.Table, impl.Streamed);
  }
  return *FParts;
}

void TTextAppender::End() {
  if (FModel == nullptr) return;
  TTextModel::TImpl& impl = *FModel->FImpl;
  // Cleared first, so that a second End, the destructor or a late Write finds no model and does
  // nothing.
  FModel = nullptr;
  // The parts must be finished before FlushStreamed moves the run they fill into the text.
  if (FParts != nullptr) FParts->Finish();
  FParts.reset();
  const std::size_t oldAnchor = impl.Model.FAnchor;
  const std::size_t oldCaret = impl.Model.FCaret;
  // Ending an append drops the history even if nothing was written.
  impl.UndoSteps.clear();
  impl.RedoSteps.clear();
  impl.Coalescing = false;
  // A streamed text leaves no spare room behind (typing opens a small block of its own); a block
  // that a snapshot shares keeps its place, since the snapshot's views point into it.
  impl.Table.ShrinkOpenBlock();
  impl.FlushStreamed();
  // The caret does not follow the appended text. It can still move when the first appended unit
  // pairs with the last old one and the caret stood between them.
  impl.NotifySelection(oldAnchor, oldCaret);
}

// ---- TTextModel ----

TTextModel::TTextModel() : FImpl(std::make_unique<TImpl>(*this)) {}

TTextModel::~TTextModel() = default;

void TTextModel::AddListener(TTextModelListener& AListener) {
  auto& listeners = FImpl->Listeners;
  // A listener added twice is stored once, so it is not called twice for one change.
  if (std::find(listeners.begin(), listeners.end(), &AListener) == listeners.end()) {
    listeners.push_back(&AListener);
  }
}

void TTextModel::RemoveListener(TTextModelListener& AListener) noexcept {
  auto& listeners = FImpl->Listeners;
  listeners.erase(std::remove(listeners.begin(), listeners.end(), &AListener), listeners.end());
}

void TTextModel::SetText(std::u16string&& AText) {
  if (AText.size() > TTextBlock::MaxLength) {
    // Too long for one block's 32-bit line index: copied into blocks instead.
    SetText(std::u16string_view(AText));
    return;
  }
  FImpl->Reset(std::make_shared<TTextBlock>(std::move(AText)));
}

// The two overloads call each other but cannot loop, since both test the same limit: a text of
// exactly MaxLength units is copied and passed on as a string, one unit more is appended here. In
// the long case listeners hear two changes, the clearing and the append.
void TTextModel::SetText(std::u16string_view AText) {
  if (AText.size() <= TTextBlock::MaxLength) {
    SetText(std::u16string(AText));
    return;
  }
  Clear();
  Append(AText);
}

void TTextModel::Clear() {
  FImpl->Reset(nullptr);
}

void TTextModel::Append(std::u16string_view AText) {
  TTextAppender appender = BeginAppend();
  appender.Write(AText);
  appender.End();
}

TTextAppender TTextModel::BeginAppend() {
  return TTextAppender(*this);
}

std::size_t TTextModel::Length() const noexcept {
  return FImpl->Table.Length();
}

char16_t TTextModel::CharAt(std::size_t AOffset) const {
  return FImpl->Table.At(AOffset);
}

std::u16string TTextModel::Text(std::size_t AStart, std::size_t AEnd) const {
  AEnd = std::min(AEnd, Length());
  std::u16string text;
  // Also keeps the subtraction below from wrapping when AStart lies beyond the clamped end.
  if (AStart >= AEnd) return text;
  text.resize(AEnd - AStart);
  CopyText(AStart, AEnd, text.data());
  return text;
}

std::u16string TTextModel::Text() const {
  return Text(0, Length());
}

// ADest needs room for the range after AEnd is clamped to the text's length. The result can thus
// be smaller than AEnd - AStart, and TWindowReader relies on it to know how much it holds.
std::size_t TTextModel::CopyText(std::size_t AStart, std::size_t AEnd, char16_t* ADest) const {
  std::size_t copied = 0;
  FImpl->Table.VisitPieces(AStart, std::min(AEnd, Length()),
                           [&](std::size_t ABlock, std::size_t APieceStart, std::size_t ALength) {
                             FImpl->Table.Block(ABlock).CopyUnits(APieceStart, ALength,
                                                                  ADest + copied);
                             copied += ALength;
                             return true;
                           });
  return copied;
}

void TTextModel::ForEachChunk(std::size_t AStart, std::size_t AEnd,
                              const std::function<bool(std::u16string_view)>& AVisit) const {
  std::u16string scratch;
  FImpl->Table.VisitPieces(AStart, std::min(AEnd, Length()),
                           [&](std::size_t ABlock, std::size_t APieceStart, std::size_t ALength) {
                             return FImpl->Table.Block(ABlock).VisitUnits(APieceStart, ALength,
                                                                          scratch, AVisit);
                           });
}

void TTextModel::Write(TTextSink& ASink) const {
  FImpl->Table.VisitPieces(0, Length(),
                           [&](std::size_t ABlock, std::size_t APieceStart, std::size_t ALength) {
                             FImpl->Table.Block(ABlock).WriteUnits(APieceStart, ALength, ASink);
                             return true;
                           });
}

TTextSnapshot TTextModel::Snapshot(std::size_t AStart, std::size_t AEnd) const {
  TTextSnapshot snapshot;
  FImpl->Table.VisitPieces(
      AStart, std::min(AEnd, Length()),
      [&](std::size_t ABlock, std::size_t APieceStart, std::size_t ALength) {
        // Shares the block instead of copying units, so the cost grows with the number of pieces,
        // and the snapshot keeps its content when the model's text changes later.
        snapshot.FChunks.push_back({FImpl->Table.ShareBlock(ABlock), APieceStart, ALength});
        snapshot.FLength += ALength;
        return true;
      });
  return snapshot;
}

std::size_t TTextModel::LineCount() const noexcept {
  return FImpl->Table.LineCount();
}

std::size_t TTextModel::LineStart(std::size_t ALine) const {
  return FImpl->Table.LineStart(ALine);
}

std::size_t TTextModel::LineEnd(std::size_t ALine) const {
  return FImpl->Table.LineEnd(ALine);
}

std::size_t TTextModel::LineOfOffset(std::size_t AOffset) const {
  return FImpl->Table.BreaksBefore(std::min(AOffset, Length()));
}

std::u16string TTextModel::LineText(std::size_t ALine) const {
  // A line past the end gives the last line. This needs LineCount to be at least 1, for an empty
  // text as well.
  ALine = std::min(ALine, LineCount() - 1);
  return Text(LineStart(ALine), LineEnd(ALine));
}

bool TTextModel::IsBoundary(std::size_t AOffset) const {
  return FImpl->Table.IsBoundary(AOffset);
}

std::size_t TTextModel::Snap(std::size_t AOffset) const {
  return FImpl->Table.Snap(AOffset);
}

std::size_t TTextModel::NextBoundary(std::size_t AOffset) const {
  AOffset = Snap(AOffset);
  if (AOffset >= Length()) return Length();
  // A pair is stepped over whole: from 4, if 5 falls inside a pair, the answer is 6.
  return IsBoundary(AOffset + 1) ? AOffset + 1 : AOffset + 2;
}

std::size_t TTextModel::PreviousBoundary(std::size_t AOffset) const {
  AOffset = Snap(AOffset);
  if (AOffset == 0) return 0;
  return IsBoundary(AOffset - 1) ? AOffset - 1 : AOffset - 2;
}

namespace {

// Reads the model's units through a window, so that a word rule that walks a long run unit by
// unit costs a copy per few thousand units rather than a descent per unit.
class TWindowReader {
 public:
  explicit TWindowReader(const TTextModel& AModel) noexcept : FModel(AModel) {}
  char16_t operator()(std::size_t AOffset) {
    if (AOffset < FStart || AOffset >= FStart + FLength) {
      // Centres the window on the offset, so a walk in either direction gets a good stretch before
      // the next copy. A read at 10000 loads from 7952 up to 12047. AOffset must lie inside the
      // text, or it would index past the units loaded.
      FStart = AOffset >= Size / 2 ? AOffset - Size / 2 : 0;
      FLength = FModel.CopyText(FStart, FStart + Size, FUnits);
    }
    return FUnits[AOffset - FStart];
  }

 private:
  static constexpr std::size_t Size = 4096;
  const TTextModel& FModel;
  std::size_t FStart = 0;
  // Zero makes the first read load the window, so FUnits needs no initial value.
  std::size_t FLength = 0;
  char16_t FUnits[Size];
};

}  // namespace

std::size_t TTextModel::NextWordStop(std::size_t AOffset) const {
  AOffset = Snap(AOffset);
  const std::size_t line = LineOfOffset(AOffset);
  const std::size_t end = LineEnd(line);
  // The word rules see one line at a time. From a line's end the stop is the start of the next
  // line, so the break is crossed as a step of its own.
  if (AOffset >= end) return line + 1 < LineCount() ? LineStart(line + 1) : Length();
  TWindowReader reader(*this);
  return WordRules::NextStop(reader, AOffset, end);
}

std::size_t TTextModel::PreviousWordStop(std::size_t AOffset) const {
  AOffset = Snap(AOffset);
  const std::size_t line = LineOfOffset(AOffset);
  const std::size_t start = LineStart(line);
  // The mirror case: from a line's start the stop is the end of the line before, and 0 on the
  // first line.
  if (AOffset <= start) return line > 0 ? LineEnd(line - 1) : 0;
  TWindowReader reader(*this);
  return WordRules::PreviousStop(reader, start, AOffset);
}

TTextRange TTextModel::WordAt(std::size_t AOffset) const {
  AOffset = Snap(AOffset);
  const std::size_t line = LineOfOffset(AOffset);
  TWindowReader reader(*this);
  TTextRange range;
  WordRules::RunAt(reader, LineStart(line), LineEnd(line), AOffset, range.Start, range.End);
  return range;
}

TTextRange TTextModel::Selection() const noexcept {
  return FCaret < FAnchor ? TTextRange{FCaret, FAnchor} : TTextRange{FAnchor, FCaret};
}

void TTextModel::SetCaret(std::size_t AOffset, bool AExtend) {
  FImpl->SetCaret(AExtend ? FAnchor : AOffset, AOffset, false);
}

void TTextModel::Select(std::size_t AAnchor, std::size_t ACaret) {
  FImpl->SetCaret(AAnchor, ACaret, false);
}

void TTextModel::SelectAll() {
  FImpl->SetCaret(0, Length(), false);
}

void TTextModel::MoveCaret(TCaretMove AMove, bool AExtend) {
  std::size_t target = FCaret;
  bool keepGoal = false;
  switch (AMove) {
    case TCaretMove::CharLeft:
      // Without extending, a selection collapses to its near edge instead of moving one unit on
      // from the caret.
      target = HasSelection() && !AExtend ? Selection().Start : PreviousBoundary(FCaret);
      break;
    case TCaretMove::CharRight:
      target = HasSelection() && !AExtend ? Selection().End : NextBoundary(FCaret);
      break;
    case TCaretMove::WordLeft:
      target = PreviousWordStop(FCaret);
      break;
    case TCaretMove::WordRight:
      target = NextWordStop(FCaret);
      break;
    case TCaretMove::LineStart:
      target = LineStart(LineOfOffset(FCaret));
      break;
    case TCaretMove::LineEnd:
      target = LineEnd(LineOfOffset(FCaret));
      break;
    case TCaretMove::DocumentStart:
      target = 0;
      break;
    case TCaretMove::DocumentEnd:
      target = Length();
      break;
    case TCaretMove::LineUp:
    case TCaretMove::LineDown: {
      const std::size_t line = LineOfOffset(FCaret);
      // Taken only at the first vertical move. From column 10 through a line of 4 units into a
      // line of 20, the caret stands at 10, then 4, then 10 again.
      if (!FImpl->GoalColumn) FImpl->GoalColumn = FCaret - LineStart(line);
      keepGoal = true;
      if (AMove == TCaretMove::LineUp && line == 0) {
        // The goal survives this jump to the start, so a following LineDown returns to the old
        // column.
        target = 0;
      } else if (AMove == TCaretMove::LineDown && line + 1 >= LineCount()) {
        target = Length();
      } else {
        const std::size_t next = AMove == TCaretMove::LineUp ? line - 1 : line + 1;
        // May fall inside a pair; SetCaret snaps it to a boundary.
        target = std::min(LineStart(next) + *FImpl->GoalColumn, LineEnd(next));
      }
      break;
    }
  }
  FImpl->SetCaret(AExtend ? FAnchor : target, target, keepGoal);
}

void TTextModel::TypeText(std::u16string_view AText) {
  const TTextRange selection = Selection();
  // Typing over a selection is recorded as Other, so the units typed next begin a step of their
  // own.
  FImpl->Edit(selection.Start, selection.End, AText,
              selection.Start == selection.End ? TEditKind::Typing : TEditKind::Other);
}

void TTextModel::Paste(std::u16string_view AText) {
  const TTextRange selection = Selection();
  FImpl->Edit(selection.Start, selection.End, AText, TEditKind::Other);
}

void TTextModel::Replace(std::size_t AStart, std::size_t AEnd, std::u16string_view AText,
                         TEditKind AKind) {
  // Both ends are snapped and then ordered, since Edit expects ordered boundaries and subtracts
  // one from the other.
  AStart = Snap(AStart);
  AEnd = Snap(AEnd);
  if (AEnd < AStart) std::swap(AStart, AEnd);
  FImpl->Edit(AStart, AEnd, AText, AKind);
}

void TTextModel::DeleteForward() {
  FImpl->RemoveSelectionOr(TEditKind::Delete, [this] {
    return TTextRange{FCaret, NextBoundary(FCaret)};
  });
}

void TTextModel::Backspace() {
  FImpl->RemoveSelectionOr(TEditKind::Backspace, [this] {
    return TTextRange{PreviousBoundary(FCaret), FCaret};
  });
}

void TTextModel::DeleteWordForward() {
  FImpl->RemoveSelectionOr(TEditKind::Other, [this] {
    return TTextRange{FCaret, NextWordStop(FCaret)};
  });
}

void TTextModel::DeleteWordBackward() {
  FImpl->RemoveSelectionOr(TEditKind::Other, [this] {
    return TTextRange{PreviousWordStop(FCaret), FCaret};
  });
}

TTextSnapshot TTextModel::Cut() {
  const TTextRange selection = Selection();
  // Taken before the edit, while the selected units are still in the text.
  TTextSnapshot snapshot = Snapshot(selection.Start, selection.End);
  FImpl->Edit(selection.Start, selection.End, {}, TEditKind::Other);
  return snapshot;
}

bool TTextModel::CanUndo() const noexcept {
  return !FImpl->UndoSteps.empty();
}

bool TTextModel::CanRedo() const noexcept {
  return !FImpl->RedoSteps.empty();
}

bool TTextModel::Undo() {
  if (FImpl->UndoSteps.empty()) return false;
  TStep step = std::move(FImpl->UndoSteps.back());
  FImpl->UndoSteps.pop_back();
  const std::size_t oldAnchor = FAnchor;
  const std::size_t oldCaret = FCaret;
  // With "abc" at 5 replaced by "x", the step is {5, 3} with "abc" held and {5, 1} in the text.
  // Going backwards takes "x" out and then puts "abc" back at 5.
  for (auto it = step.Ops.rbegin(); it != step.Ops.rend(); ++it)
    FImpl->Toggle(*it);
  // Set after the toggles, because each of them may snap the caret against an intermediate text.
  FAnchor = step.AnchorBefore;
  FCaret = step.CaretBefore;
  // The toggled operations now hold the opposite units, which is just what Redo needs to apply the
  // step again.
  FImpl->RedoSteps.push_back(std::move(step));
  FImpl->Coalescing = false;
  FImpl->GoalColumn.reset();
  FImpl->NotifySelection(oldAnchor, oldCaret);
  return true;
}

bool TTextModel::Redo() {
  if (FImpl->RedoSteps.empty()) return false;
  TStep step = std::move(FImpl->RedoSteps.back());
  FImpl->RedoSteps.pop_back();
  const std::size_t oldAnchor = FAnchor;
  const std::size_t oldCaret = FCaret;
  // Forwards this time, so that each offset again meets the text it was recorded against.
  for (TOp& op : step.Ops)
    FImpl->Toggle(op);
  FAnchor = step.AnchorAfter;
  FCaret = step.CaretAfter;
  FImpl->UndoSteps.push_back(std::move(step));
  FImpl->Coalescing = false;
  FImpl->GoalColumn.reset();
  FImpl->NotifySelection(oldAnchor, oldCaret);
  return true;
}

void TTextModel::ClearUndo() noexcept {
  FImpl->UndoSteps.clear();
  FImpl->RedoSteps.clear();
  FImpl->Coalescing = false;
}

void TTextModel::BreakUndoCoalescing() noexcept {
  // The steps stay; only the next edit is kept from joining the last one.
  FImpl->Coalescing = false;
}

std::size_t TTextModel::MemoryUsage() const noexcept {
  std::size_t bytes = sizeof(*this) + sizeof(TImpl) + FImpl->Table.Memory();
  for (const auto* steps : {&FImpl->UndoSteps, &FImpl->RedoSteps}) {
    for (const TStep& step : *steps) {
      bytes += sizeof(TStep) + step.Ops.capacity() * sizeof(TOp);
      // Removed units have left the table's pieces but live on in the history, so their runs are
      // added here.
      for (const TOp& op : step.Ops)
        bytes += op.Held.Memory();
    }
  }
  return bytes;
}

std::size_t TTextModel::PieceCount() const noexcept {
  return FImpl->Table.PieceCount();
}
