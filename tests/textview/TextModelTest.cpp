#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TTextModel.h"

namespace {

// Records what a model tells its listeners.
class TRecorder final : public TTextModelListener {
 public:
  std::vector<TTextChange> Changes;
  std::vector<std::pair<std::size_t, std::size_t>> Selections;  // old anchor, old caret

  void TextChanged(const TTextChange& AChange) override { Changes.push_back(AChange); }
  void SelectionChanged(std::size_t AOldAnchor, std::size_t AOldCaret) override {
    Selections.emplace_back(AOldAnchor, AOldCaret);
  }
};

// The lines of AText the plain way: only CR LF ends a line.
std::vector<std::u16string> SplitAtCrLf(const std::u16string& AText) {
  std::vector<std::u16string> lines{std::u16string()};
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == u'\r' && i + 1 < AText.size() && AText[i + 1] == u'\n') {
      lines.emplace_back();
      ++i;
    } else {
      lines.back() += AText[i];
    }
  }
  return lines;
}

std::vector<std::u16string> ModelLines(const TTextModel& AModel) {
  std::vector<std::u16string> lines;
  for (std::size_t line = 0; line < AModel.LineCount(); ++line) {
    lines.push_back(AModel.LineText(line));
  }
  return lines;
}

struct TLinesRow {
  const char* Name;
  std::u16string Text;
  std::vector<std::u16string> Lines;
};

// Every unit is kept as it came, and only CR LF ends a line: a lone CR or LF, U+2029 and the
// non-characters stay ordinary units of their line.
TEST(TextModel, OnlyCrLfEndsALineAndEveryUnitIsKept) {
  const std::vector<TLinesRow> rows = {
      {"Empty", u"", {u""}},
      {"OneLine", u"abc", {u"abc"}},
      {"CrLf", u"a\r\nb", {u"a", u"b"}},
      {"TrailingCrLfOpensAnEmptyLine", u"a\r\n", {u"a", u""}},
      {"LoneCrAndLf", u"a\rb\nc", {u"a\rb\nc"}},
      {"LfCr", u"\n\r", {u"\n\r"}},
      {"CrCrLfLf", u"\r\r\n\n", {u"\r", u"\n"}},
      {"SeparatorsAndNonCharacters",
       u"a\u2029b\uFDD0\uFDD1\u00A0\u2028",
       {u"a\u2029b\uFDD0\uFDD1\u00A0\u2028"}},
      {"NulAndLoneSurrogates",
       std::u16string(u"a\0b\xDE00\xD83D", 5),
       {std::u16string(u"a\0b\xDE00\xD83D", 5)}},
  };
  for (const TLinesRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTextModel model;
    model.SetText(std::u16string(row.Text));
    EXPECT_EQ(model.Text(), row.Text);
    EXPECT_EQ(ModelLines(model), row.Lines);
  }
}

TEST(TextModel, SetTextTakesTheStringOverWithoutACopy) {
  std::u16string text(100'000, u'x');
  const char16_t* storage = text.data();
  TTextModel model;
  model.SetText(std::move(text));
  std::vector<const char16_t*> chunks;
  model.ForEachChunk(0, model.Length(), [&chunks](std::u16string_view APiece) {
    chunks.push_back(APiece.data());
    return true;
  });
  EXPECT_EQ(chunks, std::vector<const char16_t*>{storage});
  EXPECT_EQ(model.PieceCount(), 1u);
}

// Collects what a writer streams, piece by piece.
class TCollector final : public TTextSink {
 public:
  std::u16string Text;
  std::size_t Pieces = 0;
  void Write(std::u16string_view APiece) override {
    Text += APiece;
    ++Pieces;
  }
};

// The ways of reading the text out agree, over pieces from several buffers.
TEST(TextModel, TheTextReadsOutAlikeEveryWay) {
  TTextModel model;
  const std::u16string start = u"first\r\nsecond";
  model.SetText(std::u16string_view(start));  // a copy: the caller's string stays
  EXPECT_EQ(start, u"first\r\nsecond");
  model.SetCaret(5);
  model.Paste(u" pasted");
  model.Append(u"\r\nthird");
  const std::u16string expected = u"first pasted\r\nsecond\r\nthird";
  TCollector written;
  model.Write(written);
  EXPECT_EQ(written.Text, expected);
  EXPECT_EQ(written.Pieces, model.PieceCount());
  TCollector snapshot;
  model.Snapshot(3, 20).Write(snapshot);
  EXPECT_EQ(snapshot.Text, expected.substr(3, 17));
  EXPECT_EQ(model.Snapshot(3, 20).ToString(), expected.substr(3, 17));
  std::u16string copied(10, u'?');
  EXPECT_EQ(model.CopyText(8, 18, copied.data()), 10u);
  EXPECT_EQ(copied, expected.substr(8, 10));
  EXPECT_EQ(model.Text(20, 99), expected.substr(20));
  EXPECT_EQ(model.Text(9, 4), u"");
  EXPECT_EQ(model.LineText(1), u"second");
  EXPECT_EQ(model.LineText(7), u"third");  // beyond the last line: the last line
}

TEST(TextModel, UnitsOfAPairOrACrLfGoTogether) {
  TTextModel model;
  model.SetText(std::u16string(u"a\r\nb\xD83D\xDE00"));
  model.SetCaret(3);
  model.Backspace();  // both units of the CR LF
  EXPECT_EQ(model.Text(), u"ab\xD83D\xDE00");
  EXPECT_EQ(model.Caret(), 1u);
  model.SetCaret(2);
  model.DeleteForward();  // both halves of the pair
  EXPECT_EQ(model.Text(), u"ab");
  // A CR typed before a lone LF makes a pair: the caret moves past it, not into it.
  model.SetText(std::u16string(u"a\nb"));
  model.SetCaret(1);
  model.TypeText(u"\r");
  EXPECT_EQ(model.Text(), u"a\r\nb");
  EXPECT_EQ(model.Caret(), 3u);
  EXPECT_EQ(model.LineCount(), 2u);
  // Removing what stood between a CR and an LF joins them into a line break.
  model.SetText(std::u16string(u"a\rx\nb"));
  model.SetCaret(3);
  model.Backspace();
  EXPECT_EQ(model.Text(), u"a\r\nb");
  EXPECT_EQ(model.Caret(), 3u);
  EXPECT_EQ(model.LineCount(), 2u);
}

TEST(TextModel, TypingCoalescesIntoOneUndoStepAndOtherEditsDoNot) {
  TTextModel model;
  model.SetText(std::u16string(u"ab"));
  model.SetCaret(1);
  for (const char16_t* unit : {u"x", u"y", u"z"})
    model.TypeText(unit);
  EXPECT_EQ(model.Text(), u"axyzb");
  model.Paste(u"PASTE");
  model.Backspace();
  model.Backspace();
  EXPECT_EQ(model.Text(), u"axyzPASb");
  ASSERT_TRUE(model.Undo());  // both Backspaces
  EXPECT_EQ(model.Text(), u"axyzPASTEb");
  ASSERT_TRUE(model.Undo());  // the paste
  EXPECT_EQ(model.Text(), u"axyzb");
  EXPECT_EQ(model.Caret(), 4u);
  ASSERT_TRUE(model.Undo());  // the typing
  EXPECT_EQ(model.Text(), u"ab");
  EXPECT_EQ(model.Caret(), 1u);
  EXPECT_FALSE(model.Undo());
  ASSERT_TRUE(model.Redo());
  EXPECT_EQ(model.Text(), u"axyzb");
  EXPECT_EQ(model.Caret(), 4u);
  // A move ends the run: the next unit is a step of its own.
  model.SetCaret(0);
  model.TypeText(u"1");
  model.TypeText(u"2");
  model.SetCaret(5);
  model.TypeText(u"3");
  EXPECT_EQ(model.Text(), u"12axy3zb");
  ASSERT_TRUE(model.Undo());
  EXPECT_EQ(model.Text(), u"12axyzb");
  // A new edit drops what could be redone.
  EXPECT_TRUE(model.CanRedo());
  model.TypeText(u"!");
  EXPECT_FALSE(model.CanRedo());
}

TEST(TextModel, UndoRestoresTheSelectionAndCutIsOneStep) {
  TTextModel model;
  model.SetText(std::u16string(u"hello world"));
  model.Select(6, 11);
  const TTextSnapshot cut = model.Cut();
  EXPECT_EQ(cut.ToString(), u"world");
  EXPECT_EQ(model.Text(), u"hello ");
  model.Select(0, 5);
  model.TypeText(u"J");  // typing over a selection
  EXPECT_EQ(model.Text(), u"J ");
  ASSERT_TRUE(model.Undo());
  EXPECT_EQ(model.Text(), u"hello ");
  EXPECT_EQ(model.Selection(), (TTextRange{0, 5}));
  ASSERT_TRUE(model.Undo());
  EXPECT_EQ(model.Text(), u"hello world");
  EXPECT_EQ(model.Anchor(), 6u);
  EXPECT_EQ(model.Caret(), 11u);
}

TEST(TextModel, ProgrammaticChangesStayOutOfTheHistory) {
  TTextModel model;
  model.TypeText(u"typed");
  ASSERT_TRUE(model.CanUndo());
  model.Append(u"\r\nadded");
  EXPECT_FALSE(model.CanUndo());
  EXPECT_EQ(model.Text(), u"typed\r\nadded");
  EXPECT_EQ(model.Caret(), 5u);  // an append leaves the caret where it was
  model.TypeText(u"!");
  model.Clear();
  EXPECT_FALSE(model.CanUndo());
  EXPECT_EQ(model.Text(), u"");
  EXPECT_EQ(model.Caret(), 0u);
  model.TypeText(u"x");
  model.SetText(std::u16string(u"new"));
  EXPECT_FALSE(model.CanUndo());
  EXPECT_FALSE(model.Undo());
}

TEST(TextModel, SnapshotsOutliveEditsClearAndTheModel) {
  auto model = std::make_unique<TTextModel>();
  model->SetText(std::u16string(u"one two three"));
  model->SetCaret(3);
  model->TypeText(u"!");
  model->Select(0, 8);
  const TTextSnapshot copy = model->SelectionSnapshot();
  model->TypeText(u"X");
  model->SelectAll();
  model->Backspace();
  EXPECT_EQ(copy.ToString(), u"one! two");
  model->Clear();
  model.reset();
  std::u16string chunks;
  copy.ForEachChunk([&chunks](std::u16string_view APiece) {
    chunks += APiece;
    return true;
  });
  EXPECT_EQ(chunks, u"one! two");
  EXPECT_EQ(copy.Length(), 8u);
}

// The units a snapshot shares stay where they are, even when an append ends in the buffer the
// snapshot shares, or a wide unit typed later ends it early. Views of wide units point into the
// shared buffer; those of narrow units are widened afresh for each call, so only their text can
// be compared.
TEST(TextModel, ASnapshotsViewsDoNotMove) {
  struct TRow {
    const char* name;
    std::u16string_view typed;
    bool wide;
  };
  const TRow rows[] = {
      {"narrow units", u"typed", false},
      {"wide units", u"\u201Ctype", true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TTextModel model;
    model.TypeText(row.typed);
    const TTextSnapshot copy = model.Snapshot(0, 5);
    const auto firstChunk = [&copy] {
      const char16_t* data = nullptr;
      copy.ForEachChunk([&data](std::u16string_view APiece) {
        data = APiece.data();
        return false;
      });
      return data;
    };
    const char16_t* before = firstChunk();
    model.Append(u" and appended");
    const char16_t* const afterAppend = firstChunk();
    model.SetCaret(model.Length());
    model.TypeText(u"\u20AC");
    const char16_t* const afterTyping = firstChunk();
    if (row.wide) {
      EXPECT_EQ(afterAppend, before);
      EXPECT_EQ(afterTyping, before);
    }
    EXPECT_EQ(copy.ToString(), row.typed);
    EXPECT_EQ(model.Text(), std::u16string(row.typed) + u" and appended\u20AC");
  }
}

TEST(TextModel, ListenersHearEachChangeAndTheOldSelection) {
  TTextModel model;
  TRecorder recorder;
  model.AddListener(recorder);
  model.SetText(std::u16string(u"ab\r\ncd"));
  model.SetCaret(6);
  model.Select(1, 5);
  model.TypeText(u"X\r\nY\r\nZ");  // replaces "b\r\nc": one removal, one insertion
  ASSERT_EQ(recorder.Changes.size(), 3u);
  const TTextChange& removal = recorder.Changes[1];
  EXPECT_EQ(removal.Offset, 1u);
  EXPECT_EQ(removal.Removed, 4u);
  EXPECT_EQ(removal.Inserted, 0u);
  EXPECT_EQ(removal.FirstLine, 0u);
  EXPECT_EQ(removal.LinesRemoved, 1u);
  EXPECT_EQ(removal.LinesInserted, 0u);
  const TTextChange& insertion = recorder.Changes[2];
  EXPECT_EQ(insertion.Offset, 1u);
  EXPECT_EQ(insertion.Inserted, 7u);
  EXPECT_EQ(insertion.LinesRemoved, 0u);
  EXPECT_EQ(insertion.LinesInserted, 2u);
  const std::vector<std::pair<std::size_t, std::size_t>> selections = {{0, 0}, {6, 6}, {1, 5}};
  EXPECT_EQ(recorder.Selections, selections);
  model.RemoveListener(recorder);
  model.TypeText(u"more");
  EXPECT_EQ(recorder.Changes.size(), 3u);
}

// A streamed rendering of several megabytes crosses the model's buffers, some CR LF pairs
// straddling two of them: the line index still finds every line, and edits across the buffers
// keep it right.
TEST(TextModel, AStreamedTextAcrossBuffersKeepsItsLines) {
  std::u16string text;
  for (std::size_t i = 0; text.size() < 3'000'000; ++i) {
    text += std::u16string(i % 97 + 1, static_cast<char16_t>(u'a' + i % 26));
    text += i % 5 == 0 ? u"\r" : u"\r\n";
  }
  TTextModel model;
  TRecorder recorder;
  model.AddListener(recorder);
  {
    TTextAppender appender = model.BeginAppend();
    // Pieces of odd sizes, so that pairs fall across pieces and across buffers.
    for (std::size_t i = 0; i < text.size(); i += 4'093) {
      appender.Write(std::u16string_view(text).substr(i, 4'093));
    }
    EXPECT_EQ(model.Length(), 0u);  // shown at the end, in one change
  }
  ASSERT_EQ(recorder.Changes.size(), 1u);
  EXPECT_EQ(recorder.Changes[0].Inserted, text.size());
  EXPECT_EQ(model.Text(), text);
  EXPECT_EQ(ModelLines(model), SplitAtCrLf(text));
  EXPECT_GT(model.PieceCount(), 2u);
  // Edits at a few places, with the plain string alongside.
  for (std::size_t offset : {std::size_t{65'535}, std::size_t{1'048'575}, std::size_t{2'000'001}}) {
    model.SetCaret(offset);
    offset = model.Caret();
    model.Paste(u"\n\r\nnew\r");
    text.insert(offset, u"\n\r\nnew\r");
  }
  EXPECT_EQ(model.Text(), text);
  EXPECT_EQ(ModelLines(model), SplitAtCrLf(text));
  // Removing nearly all of it and undoing that is as cheap as any edit, and exact.
  model.SetCaret(10);  // inside a CR LF: snapped to 9
  model.MoveCaret(TCaretMove::DocumentEnd, true);
  model.Backspace();
  EXPECT_EQ(model.Text(), text.substr(0, 9));
  ASSERT_TRUE(model.Undo());
  EXPECT_EQ(model.Text(), text);
  EXPECT_EQ(model.LineCount(), SplitAtCrLf(text).size());
}

// A text of tens of millions of units is indexed in ranges side by side; pairs across the
// ranges' seams (here one in the very middle, at odd and even offsets) are each found once.
TEST(TextModel, ALargeTextTakenOverFindsEveryLine) {
  std::u16string text;
  for (std::size_t i = 0; text.size() < (std::size_t{1} << 24); ++i) {
    text += std::u16string(i % 61, u'x');
    text += i % 7 == 0 ? u"\n" : u"\r\n";
  }
  for (const std::size_t middle : {text.size() / 2, text.size() / 2 + 1}) {
    SCOPED_TRACE(middle);
    std::u16string copy = text;
    copy[middle - 1] = u'\r';
    copy[middle] = u'\n';
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i + 1 < copy.size(); ++i) {
      if (copy[i] == u'\r' && copy[i + 1] == u'\n') starts.push_back(i + 2);
    }
    TTextModel model;
    model.SetText(std::move(copy));
    ASSERT_EQ(model.LineCount(), starts.size());
    std::vector<std::size_t> modelStarts;
    for (std::size_t line = 0; line < model.LineCount(); ++line) {
      modelStarts.push_back(model.LineStart(line));
    }
    EXPECT_EQ(modelStarts, starts);
  }
}

// While unedited the model holds two bytes per unit and a few per line, whether the text was
// taken over or streamed in.
TEST(TextModel, MemoryOfAnUneditedTextIsTwoBytesAUnitAndAFewALine) {
  std::u16string text;
  for (int i = 0; i < 100'000; ++i)
    text += u"some text on a line\r\n";
  const std::size_t units = text.size();
  const std::size_t lines = 100'001;
  TTextModel streamed;
  {
    TTextAppender appender = streamed.BeginAppend();
    for (std::size_t i = 0; i < text.size(); i += 30'000) {
      appender.Write(std::u16string_view(text).substr(i, 30'000));
    }
  }
  TTextModel taken;
  taken.SetText(std::move(text));
  for (const TTextModel* model : {&taken, &streamed}) {
    EXPECT_EQ(model->Length(), units);
    EXPECT_LE(model->MemoryUsage(), 2 * units + 4 * lines + 4'096);
  }
}

}  // namespace
