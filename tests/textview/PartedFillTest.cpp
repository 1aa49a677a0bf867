#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PartedText.h"
#include "RandomHtml.h"
#include "TParallel.h"
#include "TTextModel.h"
#include "uHtmlItem.h"

namespace {

// Counts the model's changes.
class TChangeCounter final : public TTextModelListener {
 public:
  std::vector<TTextChange> Changes;
  void TextChanged(const TTextChange& AChange) override { Changes.push_back(AChange); }
  void SelectionChanged(std::size_t, std::size_t) override {}
};

// Everything the model answers about its lines and boundaries, for comparing two models.
struct TLineIndex {
  std::vector<std::size_t> Starts;
  std::vector<std::size_t> Ends;
  std::vector<std::size_t> LineOf;  // of every offset, for short texts
  std::vector<bool> Boundaries;     // likewise
  friend bool operator==(const TLineIndex&, const TLineIndex&) = default;
};

TLineIndex IndexOf(const TTextModel& AModel) {
  TLineIndex index;
  for (std::size_t line = 0; line < AModel.LineCount(); ++line) {
    index.Starts.push_back(AModel.LineStart(line));
    index.Ends.push_back(AModel.LineEnd(line));
  }
  if (AModel.Length() <= 20'000) {
    for (std::size_t offset = 0; offset <= AModel.Length(); ++offset) {
      index.LineOf.push_back(AModel.LineOfOffset(offset));
      index.Boundaries.push_back(AModel.IsBoundary(offset));
    }
  }
  return index;
}

std::u16string Joined(const std::vector<std::u16string>& AParts) {
  std::u16string text;
  for (const std::u16string& part : AParts)
    text += part;
  return text;
}

// Random parts over units that make and break pairs: CR, LF, surrogate halves, and letters.
std::vector<std::u16string> RandomParts(std::uint32_t ASeed, std::size_t ACount,
                                        std::size_t AMaxUnits) {
  static constexpr char16_t Units[] = {u'\r', u'\n', u'\r', u'\n', 0xD83D, 0xDE00, u'a', u'b'};
  std::mt19937 random(ASeed);
  std::vector<std::u16string> parts(ACount);
  for (std::u16string& part : parts) {
    part.resize(random() % (AMaxUnits + 1));
    for (char16_t& unit : part)
      unit = Units[random() % std::size(Units)];
  }
  return parts;
}

struct TFillRow {
  const char* Name;
  std::vector<std::u16string> Parts;
  std::size_t Slots;
  std::size_t Threads;
  std::size_t PieceUnits;
};

// The text made in parts on several threads is the streamed one, unit for unit and line for
// line, also where a CR ends one part and its LF starts the next, where a part is empty, and
// where a part overflows a slot's buffer. The memo's own units before and after the parts
// (Write) join them too, and listeners hear of it all as one change.
TEST(PartedFill, MatchesTheStreamedTextUnitForUnitAndLineForLine) {
  std::vector<std::u16string> big(3);
  for (std::size_t i = 0; big[1].size() < 2'500'000; ++i)
    big[1] += std::u16string(i % 83, u'x') + (i % 4 == 0 ? u"\r" : u"\r\n");
  big[0] = u"head\r";
  big[1].insert(0, u"\n");
  big[1] += u"\r";
  big[2] = u"\ntail";
  std::vector<TFillRow> rows = {
      {"CrLfSplitAcrossParts", {u"ab\r", u"\ncd\r", u"\n", u"\r\n\r", u"\nx\r"}, 3, 3, 2},
      {"OneSlotGoesStraightThrough", {u"ab\r", u"\ncd\r", u"\n", u"", u"\r\n"}, 1, 1, 1},
      {"EmptyParts", {u"", u"\r", u"", u"\n", u""}, 2, 2, 4},
      {"PartsLargerThanABuffer", big, 2, 2, 100'000},
  };
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    rows.push_back({"Random", RandomParts(seed, 5 + seed % 30, seed % 3 == 0 ? 2000 : 12),
                    1 + seed % 7, 1 + seed % 4, 1 + seed % 5});
  }
  for (const TFillRow& row : rows) {
    SCOPED_TRACE(std::string(row.Name) + ", " + std::to_string(row.Parts.size()) + " parts, " +
                 std::to_string(row.Slots) + " slots");
    const std::u16string text = u"\n" + Joined(row.Parts) + u"\r";
    TTextModel streamed;
    streamed.Append(text);
    TTextModel parted;
    TChangeCounter counter;
    parted.AddListener(counter);
    {
      TTextAppender appender = parted.BeginAppend();
      appender.Write(u"\n");
      MakeInParts(appender.Parts(), row.Parts, row.Slots, row.Threads, row.PieceUnits);
      appender.Write(u"\r");
    }
    ASSERT_EQ(parted.Length(), text.size());
    EXPECT_TRUE(parted.Text() == text);
    EXPECT_TRUE(IndexOf(parted) == IndexOf(streamed));
    ASSERT_EQ(counter.Changes.size(), 1u);
    EXPECT_EQ(counter.Changes[0].Inserted, text.size());
    EXPECT_EQ(counter.Changes[0].LinesInserted, streamed.LineCount() - 1);
  }
}

// The parts' buffers become the model's own: edits, undo and snapshots work across them, and
// the room the slots had left is given back, so the model holds little more than two bytes per
// unit. Parts made after End are dropped.
TEST(PartedFill, ThePartsBuffersAreTheModelsOwn) {
  std::vector<std::u16string> parts;
  for (int i = 0; i < 400; ++i)
    parts.push_back(std::u16string(500 + i, u'p') + u"\r\n");
  std::u16string text = Joined(parts);
  TTextModel model;
  {
    TTextAppender appender = model.BeginAppend();
    MakeInParts(appender.Parts(), parts, 8, 4, 300);
    appender.End();
    MakeInParts(appender.Parts(), parts, 2, 2, 300);  // dropped, as Write after End is
  }
  ASSERT_EQ(model.Length(), text.size());
  EXPECT_LE(model.MemoryUsage(), 2 * text.size() + 128 * parts.size() + 8'192);
  const TTextSnapshot snapshot = model.Snapshot(1000, 200'000);
  model.SetCaret(150'001);
  model.TypeText(u"\r\n");
  text.insert(model.Caret() - 2, u"\r\n");
  EXPECT_TRUE(model.Text() == text);
  model.Select(10, 180'000);
  model.Backspace();
  ASSERT_TRUE(model.Undo());
  EXPECT_TRUE(model.Text() == text);
  model.Clear();
  EXPECT_TRUE(snapshot.ToString() == Joined(parts).substr(1000, 199'000));
}

// The renderings of a parsed tree, made in parts on several threads straight into a model, are
// the streamed ones, line index and all, and come in more than one piece.
TEST(PartedFill, TheRenderingsInPartsFillTheModelAsTheStreamedOnes) {
  ReferenceModel::TRandomHtml random(16);
  std::u16string source;
  while (source.size() < THtmlItem::ParallelUnits + THtmlItem::ParallelUnits / 2)
    source += random.Next();
  const std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(std::move(source), 4);
  for (const bool outline : {false, true}) {
    SCOPED_TRACE(outline ? "outline" : "text");
    TTextModel streamed;
    TTextModel parted;
    {
      TTextAppender appender = streamed.BeginAppend();
      outline ? root->WriteFormatedHtmlText(appender) : root->WriteHtmlText(appender);
    }
    {
      TTextAppender appender = parted.BeginAppend();
      outline ? root->WriteFormatedHtmlText(appender.Parts(), 4)
              : root->WriteHtmlText(appender.Parts(), 4);
    }
    EXPECT_TRUE(parted.Text() == streamed.Text());
    EXPECT_TRUE(IndexOf(parted) == IndexOf(streamed));
    EXPECT_GT(parted.PieceCount(), 1u);
  }
}

}  // namespace
