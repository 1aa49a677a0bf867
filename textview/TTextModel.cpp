#include "TTextModel.h"

// Interface only for now: the pieces, the line index and the history follow.

class TTextBlock {};

struct TTextModel::TImpl {
  std::u16string Text;
};

TTextSnapshot::TTextSnapshot() noexcept = default;
TTextSnapshot::~TTextSnapshot() = default;
TTextSnapshot::TTextSnapshot(const TTextSnapshot&) = default;
TTextSnapshot& TTextSnapshot::operator=(const TTextSnapshot&) = default;
TTextSnapshot::TTextSnapshot(TTextSnapshot&&) noexcept = default;
TTextSnapshot& TTextSnapshot::operator=(TTextSnapshot&&) noexcept = default;
void TTextSnapshot::ForEachChunk(const std::function<bool(std::u16string_view)>&) const {}
void TTextSnapshot::Write(TTextSink&) const {}
std::u16string TTextSnapshot::ToString() const {
  return {};
}

TTextAppender::TTextAppender(TTextAppender&& AOther) noexcept : FModel(AOther.FModel) {
  AOther.FModel = nullptr;
}
TTextAppender::~TTextAppender() {
  End();
}
void TTextAppender::Write(std::u16string_view APiece) {
  if (FModel != nullptr) FModel->FImpl->Text += APiece;
}
void TTextAppender::End() {
  FModel = nullptr;
}

TTextModel::TTextModel() : FImpl(std::make_unique<TImpl>()) {}
TTextModel::~TTextModel() = default;
void TTextModel::AddListener(TTextModelListener&) {}
void TTextModel::RemoveListener(TTextModelListener&) noexcept {}
void TTextModel::SetText(std::u16string&& AText) {
  FImpl->Text = std::move(AText);
}
void TTextModel::SetText(std::u16string_view AText) {
  FImpl->Text = AText;
}
void TTextModel::Clear() {
  FImpl->Text.clear();
}
void TTextModel::Append(std::u16string_view AText) {
  FImpl->Text += AText;
}
TTextAppender TTextModel::BeginAppend() {
  return TTextAppender(*this);
}
std::size_t TTextModel::Length() const noexcept {
  return FImpl->Text.size();
}
char16_t TTextModel::CharAt(std::size_t AOffset) const {
  return AOffset < Length() ? FImpl->Text[AOffset] : u'\0';
}
std::u16string TTextModel::Text(std::size_t, std::size_t) const {
  return {};
}
std::u16string TTextModel::Text() const {
  return FImpl->Text;
}
std::size_t TTextModel::CopyText(std::size_t, std::size_t, char16_t*) const {
  return 0;
}
void TTextModel::ForEachChunk(std::size_t, std::size_t,
                              const std::function<bool(std::u16string_view)>&) const {}
void TTextModel::Write(TTextSink&) const {}
TTextSnapshot TTextModel::Snapshot(std::size_t, std::size_t) const {
  return {};
}
std::size_t TTextModel::LineCount() const noexcept {
  return 1;
}
std::size_t TTextModel::LineStart(std::size_t) const {
  return 0;
}
std::size_t TTextModel::LineEnd(std::size_t) const {
  return Length();
}
std::size_t TTextModel::LineOfOffset(std::size_t) const {
  return 0;
}
std::u16string TTextModel::LineText(std::size_t) const {
  return {};
}
bool TTextModel::IsBoundary(std::size_t) const {
  return true;
}
std::size_t TTextModel::Snap(std::size_t AOffset) const {
  return AOffset;
}
std::size_t TTextModel::NextBoundary(std::size_t AOffset) const {
  return AOffset;
}
std::size_t TTextModel::PreviousBoundary(std::size_t AOffset) const {
  return AOffset;
}
std::size_t TTextModel::NextWordStop(std::size_t AOffset) const {
  return AOffset;
}
std::size_t TTextModel::PreviousWordStop(std::size_t AOffset) const {
  return AOffset;
}
TTextRange TTextModel::WordAt(std::size_t AOffset) const {
  return {AOffset, AOffset};
}
TTextRange TTextModel::Selection() const noexcept {
  return FCaret < FAnchor ? TTextRange{FCaret, FAnchor} : TTextRange{FAnchor, FCaret};
}
void TTextModel::SetCaret(std::size_t AOffset, bool AExtend) {
  FCaret = AOffset;
  if (!AExtend) FAnchor = AOffset;
}
void TTextModel::Select(std::size_t AAnchor, std::size_t ACaret) {
  FAnchor = AAnchor;
  FCaret = ACaret;
}
void TTextModel::SelectAll() {
  Select(0, Length());
}
void TTextModel::MoveCaret(TCaretMove, bool) {}
void TTextModel::TypeText(std::u16string_view) {}
void TTextModel::Paste(std::u16string_view) {}
void TTextModel::Replace(std::size_t, std::size_t, std::u16string_view, TEditKind) {}
void TTextModel::DeleteForward() {}
void TTextModel::Backspace() {}
void TTextModel::DeleteWordForward() {}
void TTextModel::DeleteWordBackward() {}
TTextSnapshot TTextModel::Cut() {
  return {};
}
bool TTextModel::CanUndo() const noexcept {
  return false;
}
bool TTextModel::CanRedo() const noexcept {
  return false;
}
bool TTextModel::Undo() {
  return false;
}
bool TTextModel::Redo() {
  return false;
}
void TTextModel::ClearUndo() noexcept {}
void TTextModel::BreakUndoCoalescing() noexcept {}
std::size_t TTextModel::MemoryUsage() const noexcept {
  return FImpl->Text.capacity() * 2;
}
std::size_t TTextModel::PieceCount() const noexcept {
  return Length() != 0 ? 1 : 0;
}
