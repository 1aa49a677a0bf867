/*
 * Checks that TMemoStrings::Add gives the same text for a whole string, a writer that streams into
 * a TTextSink and a writer that fills a TPartedSink. Each form starts from its own model holding
 * the row's text, so no result can lean on an earlier append. A last test lets the writer throw
 * and looks at what stays in the model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ReferenceModel.h"
#include "TMemoStrings.h"
#include "TTextModel.h"

namespace {

// A model with its lines, starting the appends on the model itself, as a text box does.
struct TLinesOf {
  explicit TLinesOf(std::u16string_view AText) { Model.SetText(AText); }
  std::string Text() const { return ReferenceModel::Escape(Model.Text()); }

  TTextModel Model;
  // Lines refers to Model and its lambda captures this, so Model has to be declared first, and a
  // copy of the struct would still append to the model of the original.
  TMemoStrings Lines{Model, [this] { return Model.BeginAppend(); }};
};

// Writes AText into ASink in two parts, its halves, committed in order.
void WriteInTwoParts(TPartedSink& ASink, std::u16string_view AText) {
  const std::size_t half = AText.size() / 2;
  ASink.Begin(2);
  ASink.Part(0).Write(AText.substr(0, half));
  ASink.Part(1).Write(AText.substr(half));
  // Ending part 1 before part 0 shows that the order of the text follows the commits and not the
  // order in which the parts are finished.
  ASink.EndPart(1);
  ASink.EndPart(0);
  ASink.Commit(0);
  ASink.Commit(1);
}

}  // namespace

TEST(MemoStrings, AddAppendsOneLineAndABreakBeforeItOnlyWhenTheTextNeedsOne) {
  struct TRow {
    const char* name;
    std::u16string_view before;
    std::u16string_view added;
    std::u16string_view after;
  };
  const TRow rows[] = {
      {"empty text", u"", u"a\r\nb", u"a\r\nb\r\n"},
      {"empty line into an empty text", u"", u"", u"\r\n"},
      {"after a last line without a break", u"Memo1", u"z", u"Memo1\r\nz\r\n"},
      {"after a last line with a break", u"x\r\n", u"z", u"x\r\nz\r\n"},
      {"after a lone CR, which is no break", u"x\r", u"z", u"x\r\r\nz\r\n"},
      {"after a lone LF, which is no break", u"x\n", u"z", u"x\n\r\nz\r\n"},
      {"after a single unit", u"\n", u"", u"\n\r\n\r\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string after = ReferenceModel::Escape(row.after);
    TLinesOf whole(row.before);
    whole.Lines.Add(row.added);
    EXPECT_EQ(whole.Text(), after);
    EXPECT_FALSE(whole.Model.CanUndo());

    TLinesOf streamed(row.before);
    streamed.Lines.Add([&](TTextSink& ASink) {
      ASink.Write(row.added.substr(0, 1));
      // The min keeps substr within range: on an empty text, substr(1) would throw
      // std::out_of_range, while substr(0) gives another empty write. "a\r\nb" arrives as "a" and
      // then "\r\nb".
      ASink.Write(row.added.substr(std::min<std::size_t>(1, row.added.size())));
    });
    EXPECT_EQ(streamed.Text(), after);

    TLinesOf parted(row.before);
    parted.Lines.Add([&](TPartedSink& ASink) { WriteInTwoParts(ASink, row.added); });
    EXPECT_EQ(parted.Text(), after);
    EXPECT_FALSE(parted.Model.CanUndo());
  }
}

TEST(MemoStrings, AnErrorOfTheWriterPassesOnAndLeavesWhatHadArrived) {
  TLinesOf lines(u"x");
  EXPECT_THROW(lines.Lines.Add([](TTextSink& ASink) {
    ASink.Write(u"half");
    throw std::runtime_error("stopped");
  }),
               std::runtime_error);
  // The break before the new line had arrived with "half", but the closing break is missing
  // because the writer never returned.
  EXPECT_EQ(lines.Text(), ReferenceModel::Escape(u"x\r\nhalf"));
}
