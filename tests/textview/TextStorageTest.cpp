#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "PartedText.h"
#include "TTextModel.h"

// The model against a plain std::u16string where its units are stored one byte each, two bytes
// each, or both: runs that cross buffers, a wide unit first or last in a buffer, and pairs split
// between the two forms.

namespace {

// Collects what a model writes to a sink.
class TJoined final : public TTextSink {
 public:
  std::u16string Text;
  void Write(std::u16string_view APiece) override { Text += APiece; }
};

// The first thing AModel answers otherwise than the plain AText does; empty when it agrees.
// Offsets are all tried on short texts and sampled from ARandom on long ones.
std::string Differs(const TTextModel& AModel, const std::u16string& AText, std::mt19937& ARandom) {
  if (AModel.Length() != AText.size()) return "Length differs";
  if (AModel.Text() != AText) return "Text differs";
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i + 1 < AText.size(); ++i) {
    if (AText[i] == u'\r' && AText[i + 1] == u'\n') starts.push_back(i + 2);
  }
  if (AModel.LineCount() != starts.size()) return "the number of pairs differs";
  for (std::size_t line = 0; line < starts.size(); ++line) {
    if (AModel.LineStart(line) != starts[line]) return "LineStart differs";
    const std::size_t end = line + 1 < starts.size() ? starts[line + 1] - 2 : AText.size();
    if (AModel.LineEnd(line) != end) return "LineEnd differs";
  }
  std::vector<std::size_t> offsets;
  if (AText.size() <= 20'000) {
    for (std::size_t offset = 0; offset <= AText.size(); ++offset)
      offsets.push_back(offset);
  } else {
    for (int i = 0; i < 3'000; ++i)
      offsets.push_back(ARandom() % (AText.size() + 1));
  }
  for (const std::size_t offset : offsets) {
    const char16_t unit = offset < AText.size() ? AText[offset] : u'\0';
    if (AModel.CharAt(offset) != unit) return "CharAt differs at " + std::to_string(offset);
    const auto line = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
    if (AModel.LineOfOffset(offset) != line) return "LineOfOffset differs";
    const bool boundary = offset == 0 || offset >= AText.size() ||
                          !((AText[offset - 1] == u'\r' && unit == u'\n') ||
                            (AText[offset - 1] >= 0xD800 && AText[offset - 1] <= 0xDBFF &&
                             unit >= 0xDC00 && unit <= 0xDFFF));
    if (AModel.IsBoundary(offset) != boundary) return "IsBoundary differs";
  }
  const std::size_t from = AText.empty() ? 0 : ARandom() % AText.size();
  const std::size_t to = from + ARandom() % (AText.size() - from + 1);
  std::u16string chunks;
  AModel.ForEachChunk(from, to, [&chunks](std::u16string_view APiece) {
    chunks += APiece;
    return true;
  });
  if (chunks != AText.substr(from, to - from)) return "ForEachChunk differs";
  TJoined written;
  AModel.Write(written);
  if (written.Text != AText) return "Write differs";
  return {};
}

// A run of ALength units: narrow ones (at most U+00FF, CR and LF among them) with a wide one
// (surrogate halves among them) in AWideOdds on average; none for 0.
std::u16string MixedRun(std::mt19937& ARandom, std::size_t ALength, unsigned AWideOdds) {
  static constexpr char16_t Narrow[] = {u'a',  u'z', u' ', u'\r', u'\n', u'\r',
                                        u'\n', 0x00, 0x7F, 0x80,  0xFF,  u'\t'};
  static constexpr char16_t Wide[] = {0x100,  0x2019, 0x4E00, 0xD83D, 0xDE00,
                                      0xD800, 0xDFFF, 0xFFFF, 0xFEFF, 0x2029};
  std::u16string run(ALength, u'\0');
  for (char16_t& unit : run) {
    unit = AWideOdds != 0 && ARandom() % AWideOdds == 0 ? Wide[ARandom() % std::size(Wide)]
                                                        : Narrow[ARandom() % std::size(Narrow)];
  }
  return run;
}

// How a run mixes its units: all narrow, a wide unit every few thousand (quotes in an English
// page), mostly wide (a CJK page), or all wide.
unsigned WideOdds(std::mt19937& ARandom) {
  static constexpr unsigned Odds[] = {0, 0, 3'000, 2, 1};
  return Odds[ARandom() % std::size(Odds)];
}

// Seeded random edits of long and short mixed runs (appends streamed and in parts, pastes,
// replacements, undo and redo), each followed by a comparison with the plain string; the
// snapshots taken on the way still read what they read when taken.
TEST(TextStorage, RandomEditsOfNarrowAndWideUnitsMatchThePlainString) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    TTextModel model;
    std::u16string text;
    std::vector<std::u16string> undo;
    std::vector<std::u16string> redo;
    std::vector<std::pair<TTextSnapshot, std::u16string>> snapshots;
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const unsigned odds = WideOdds(random);
      switch (random() % 8) {
        case 0: {  // a long append, streamed in pieces of any size
          const std::u16string run = MixedRun(random, random() % 300'000, odds);
          TTextAppender appender = model.BeginAppend();
          for (std::size_t at = 0; at < run.size();) {
            const std::size_t piece = 1 + random() % 70'000;
            appender.Write(std::u16string_view(run).substr(at, piece));
            at += piece;
          }
          text += run;
          undo.clear();
          redo.clear();
          break;
        }
        case 1: {  // a long append made in parts on several threads
          std::vector<std::u16string> parts(1 + random() % 12);
          for (std::u16string& part : parts) {
            part = MixedRun(random, random() % 60'000, odds);
            text += part;
          }
          TTextAppender appender = model.BeginAppend();
          MakeInParts(appender.Parts(), parts, 1 + random() % 4, 1 + random() % 3,
                      1 + random() % 9'000);
          undo.clear();
          redo.clear();
          break;
        }
        case 2:
        case 3: {  // a paste, or a replacement, of a short run
          const std::size_t start = model.Snap(random() % (text.size() + 1));
          const std::size_t end = random() % 2 == 0 ? start : model.Snap(start + random() % 300);
          const std::u16string run = MixedRun(random, random() % 40, odds);
          undo.push_back(text);
          redo.clear();
          model.Replace(start, end, run);
          text.replace(start, std::min(end, text.size()) - start, run);
          break;
        }
        case 4:
          if (model.Undo()) {
            redo.push_back(text);
            text = undo.back();
            undo.pop_back();
          }
          break;
        case 5:
          if (model.Redo()) {
            undo.push_back(text);
            text = redo.back();
            redo.pop_back();
          }
          break;
        default: {  // a copy, read again at the end
          const std::size_t start = random() % (text.size() + 1);
          const std::size_t end = start + random() % (text.size() - start + 1);
          snapshots.emplace_back(model.Snapshot(start, end), text.substr(start, end - start));
          break;
        }
      }
      ASSERT_EQ(Differs(model, text, random), "");
    }
    for (std::size_t offset = 0; offset < text.size(); ++offset)
      ASSERT_EQ(model.CharAt(offset), text[offset]) << "at " << offset;
    model.Clear();
    for (const auto& [snapshot, expected] : snapshots) {
      EXPECT_TRUE(snapshot.ToString() == expected);
      std::u16string chunks;
      snapshot.ForEachChunk([&chunks](std::u16string_view APiece) {
        chunks += APiece;
        return true;
      });
      EXPECT_TRUE(chunks == expected);
    }
  }
}

// The places where the two forms meet, built on purpose: a wide unit right before, at and after
// the end of the first buffer, a wide unit first and last in a buffer, a CR at the end of narrow
// units whose LF is stored wide (copied, and made in parts), and every unit there is.
TEST(TextStorage, TheFormsMeetAnywhereWithoutLosingAUnitOrAPair) {
  struct TRow {
    std::string name;
    std::function<void(TTextModel&)> build;
    std::u16string text;
  };
  std::vector<TRow> rows;
  for (const std::size_t before : {(1u << 17) - 1, 1u << 17, (1u << 17) + 1, 1u << 18}) {
    const std::u16string text = std::u16string(before, u'a') + u"\u20AC\r\nb";
    rows.push_back({"a wide unit after " + std::to_string(before) + " narrow ones",
                    [text](TTextModel& AModel) { AModel.Append(text); }, text});
  }
  {
    const std::u16string text =
        u"\u4E00" + std::u16string((1u << 18) + 5, u'a') + u"\r\u4E00\n\u4E00";
    rows.push_back({"wide units first and last, narrow ones for long between",
                    [text](TTextModel& AModel) { AModel.Append(text); }, text});
  }
  rows.push_back({"a pair across narrow and wide units, copied",
                  [](TTextModel& AModel) {
                    AModel.Append(u"ab\r");
                    AModel.Append(u"\u4E00");
                    AModel.Replace(3, 3, u"\n");
                  },
                  u"ab\r\n\u4E00"});
  rows.push_back({"a pair across narrow and wide units, made in parts",
                  [](TTextModel& AModel) {
                    TTextAppender appender = AModel.BeginAppend();
                    MakeInParts(appender.Parts(), {u"x", u"\u4E00", u"ab\r", u"\nz"}, 2, 2, 8);
                  },
                  u"x\u4E00ab\r\nz"});
  {
    std::u16string every;
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit)
      every += static_cast<char16_t>(unit);
    std::u16string reversed(every.rbegin(), every.rend());
    rows.push_back({"every unit, up and down",
                    [every, reversed](TTextModel& AModel) {
                      AModel.Append(every);
                      TTextAppender appender = AModel.BeginAppend();
                      MakeInParts(appender.Parts(), {reversed, every}, 2, 2, 1'000);
                    },
                    every + reversed + every});
  }
  std::mt19937 random(7);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TTextModel model;
    row.build(model);
    EXPECT_EQ(Differs(model, row.text, random), "");
    const TTextSnapshot copy = model.Snapshot(0, model.Length());
    model.Clear();
    EXPECT_TRUE(copy.ToString() == row.text);
  }
}

// Text that mixes wide units in now and then, or is mostly wide, takes no more room than two
// bytes a unit plus a little, however it arrives; text of narrow units alone takes about half,
// also after a wide unit at its start.
TEST(TextStorage, MixedTextTakesNoMoreRoomThanWideUnits) {
  struct TRow {
    const char* name;
    unsigned odds;
    bool wideFirst;
    double bytesPerUnit;  // at most, besides the line index
  };
  const TRow rows[] = {
      {"narrow units only", 0, false, 1.05},
      {"one wide unit, then narrow ones", 0, true, 1.25},
      {"a wide unit every few thousand", 3'000, false, 2.05},
      {"mostly wide", 2, false, 2.05},
      {"a wide unit every few hundred thousand", 300'000, false, 2.05},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::mt19937 random(11);
    std::u16string text = MixedRun(random, 3'000'000, row.odds);
    if (row.wideFirst) text[0] = u'\u201C';
    std::vector<std::u16string> parts;
    for (std::size_t at = 0; at < text.size(); at += 200'000)
      parts.push_back(text.substr(at, 200'000));
    TTextModel streamed;
    streamed.Append(text);
    TTextModel parted;
    {
      TTextAppender appender = parted.BeginAppend();
      MakeInParts(appender.Parts(), parts, 4, 4, 65'536);
    }
    for (const TTextModel* model : {&streamed, &parted}) {
      ASSERT_TRUE(model->Text() == text);
      const double lines = static_cast<double>(model->LineCount());
      EXPECT_LE(static_cast<double>(model->MemoryUsage()),
                row.bytesPerUnit * static_cast<double>(text.size()) + 4 * lines + 65'536);
    }
  }
}

}  // namespace
