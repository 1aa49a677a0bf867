#pragma once

#include <string>

#include "TMemoStrings.h"
#include "TTextView.h"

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
  TMemoStrings FLines{Model(), [this] { return BeginAppend(); }};
};
