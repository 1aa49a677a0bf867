/*
 * Checks that AppendLine closes an unfinished last line, adds the new one and ends it with a
 * break, whichever way the writer delivers its text. Each row is run twice on a new model, once
 * through a streaming TTextSink and once through a TPartedSink filled in two parts, and both must
 * give the same text and leave nothing to undo. A last test makes the writer throw halfway.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "ReferenceModel.h"
#include "TLineAppend.h"
#include "TTextModel.h"

namespace {

// Writes AText into APartedSink in two parts, its halves, committed in order.
void WriteInTwoParts(TPartedSink& ASink, std::u16string_view AText) {
  // An odd length leaves the longer half last, and an empty text gives two empty parts. For
  // "a\r\nb" the half is 2, so the CR ends part 0 and its LF starts part 1.
  const std::size_t half = AText.size() / 2;
  ASink.Begin(2);
  ASink.Part(0).Write(AText.substr(0, half));
  ASink.Part(1).Write(AText.substr(half));
  // The parts end in reverse order but are committed in text order, so the result must not depend
  // on which part is finished first.
  ASink.EndPart(1);
  ASink.EndPart(0);
  ASink.Commit(0);
  ASink.Commit(1);
}

}  // namespace

TEST(AppendLine, AddsOneLineAndABreakBeforeItOnlyWhenTheTextNeedsOne) {
  struct TRow {
    const char* name;
    std::u16string_view before;
    std::u16string_view added;
    std::u16string_view after;
  };
  const TRow rows[] = {
      {"empty model", u"", u"a\r\nb", u"a\r\nb\r\n"},
      {"empty line into an empty model", u"", u"", u"\r\n"},
      {"after a last line without a break", u"Memo1", u"z", u"Memo1\r\nz\r\n"},
      {"after a last line with a break", u"x\r\n", u"z", u"x\r\nz\r\n"},
      {"after a lone CR, which is no break", u"x\r", u"z", u"x\r\r\nz\r\n"},
      {"after a lone LF, which is no break", u"x\n", u"z", u"x\n\r\nz\r\n"},
      {"after a single unit", u"\n", u"", u"\n\r\n\r\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TTextModel streamed;
    streamed.SetText(row.before);
    AppendLine(streamed, streamed.BeginAppend(), [&](TTextSink& ASink) { ASink.Write(row.added); });
    EXPECT_EQ(ReferenceModel::Escape(streamed.Text()), ReferenceModel::Escape(row.after));
    EXPECT_FALSE(streamed.CanUndo());

    TTextModel parted;
    parted.SetText(row.before);
    AppendLine(parted, parted.BeginAppend(),
               [&](TPartedSink& ASink) { WriteInTwoParts(ASink, row.added); });
    EXPECT_EQ(ReferenceModel::Escape(parted.Text()), ReferenceModel::Escape(row.after));
    EXPECT_FALSE(parted.CanUndo());
  }
}

TEST(AppendLine, AnErrorPassesOnAndLeavesWhatHadArrived) {
  TTextModel model;
  model.SetText(std::u16string_view(u"x"));
  // The break after "x" is written before the writer's units, so it stays when the writer throws,
  // while the break that would close the new line is not there.
  EXPECT_THROW(AppendLine(model, model.BeginAppend(),
                          [](TTextSink& ASink) {
                            ASink.Write(u"half");
                            throw std::runtime_error("stopped");
                          }),
               std::runtime_error);
  EXPECT_EQ(ReferenceModel::Escape(model.Text()), ReferenceModel::Escape(u"x\r\nhalf"));
}
