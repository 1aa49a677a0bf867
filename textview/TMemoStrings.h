#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "TPartedSink.h"
#include "TTextModel.h"
#include "TTextSink.h"

// The lines of a text box, as a view onto its model's text: nothing is stored twice.
class TMemoStrings {
 public:
  // Lines of the text in AModel (not owned; it must outlive the lines), which ABegin starts
  // appends to: the text box that owns the model starts them, so that it follows each one.
  TMemoStrings(const TTextModel& AModel, std::function<TTextAppender()> ABegin)
      : FModel(AModel), FBegin(std::move(ABegin)) {}

  // Appends AText as one piece, followed by CR LF, as the new last line (after a CR LF when the
  // text is not empty and does not end with one); each CR LF inside AText shows as a line
  // break. Into an empty text this is one operation, however long AText is. The insertion is
  // not offered to the user's undo.
  void Add(std::u16string_view AText);
  // As Add, for a text that AWrite streams into the sink it is given: the pieces go straight
  // into the model's storage, never joined into one string first. Errors that AWrite raises
  // pass to the caller; the text then shows what had arrived.
  void Add(const std::function<void(TTextSink&)>& AWrite);
  // As Add, for a text that AWrite makes in parts on several threads into the sink it is given
  // (see TPartedSink), such as a parted rendering: each part is written straight into the
  // model's storage on the thread that makes it, and joins the text without a copy.
  void Add(const std::function<void(TPartedSink&)>& AWrite);

 private:
  // Whether the text is not empty and does not end with CR LF, so that a new line needs one
  // first.
  bool NeedsBreakBefore() const;

  const TTextModel& FModel;
  std::function<TTextAppender()> FBegin;
};
