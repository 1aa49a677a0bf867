#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "TPartedSink.h"
#include "TTextSink.h"
#include "TTextView.h"

class TMemo;

// The lines of a TMemo, as a view onto its text: nothing is stored twice.
class TMemoStrings {
 public:
  explicit TMemoStrings(TMemo& AMemo) noexcept : FMemo(AMemo) {}

  // Appends AText as one piece, followed by CR LF, as the memo's new last line (after a CR LF
  // when the memo holds text that does not end with one); each CR LF inside AText shows as a
  // line break. Into an empty memo this is one operation, however long AText is. The insertion
  // is not offered to the user's undo.
  void Add(std::u16string_view AText);
  // As Add, for a text that AWrite streams into the sink it is given: the pieces go straight
  // into the memo's storage, never joined into one string first. Errors that AWrite raises pass
  // to the caller; the memo then shows what had arrived.
  void Add(const std::function<void(TTextSink&)>& AWrite);
  // As Add, for a text that AWrite makes in parts on several threads into the sink it is given
  // (see TPartedSink), such as a parted rendering: each part is written straight into the
  // memo's storage on the thread that makes it, and joins the text without a copy.
  void Add(const std::function<void(TPartedSink&)>& AWrite);

 private:
  TMemo& FMemo;
};

// A multi-line text box that the user can edit, on Quillmark's own text view. Its text keeps
// line breaks as CR LF, the way Lines and Text() exchange it. Tab moves the focus on instead of
// typing a tab; the form description chooses the scroll bars and the wrapping.
class TMemo : public TTextView {
  Q_OBJECT

 public:
  explicit TMemo(QWidget* AParent = nullptr);

  // Empties the text box, and with it the undo history.
  void Clear();
  // The whole text, each line break as CR LF; empty for an empty memo.
  std::u16string Text() const;

  TMemoStrings& Lines() noexcept { return FLines; }

 private:
  TMemoStrings FLines{*this};
};
