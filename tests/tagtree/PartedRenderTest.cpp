#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RandomHtml.h"
#include "TUtf8Parts.h"
#include "TagTreeInternals.h"
#include "uHtmlItem.h"

namespace {

// Texts whose parts are worth cutting apart: seeded soups and pages, and the shapes that a run's
// start must get right (deep nesting, closes that leave several levels, lone surrogates and
// CRs at the ends of inner texts, leaves without text).
std::vector<std::u16string> Sources() {
  std::vector<std::u16string> sources = {
      u"",
      u"plain",
      u"<a>",
      u"<p>x</p>",
      u"<a><b><c>x</c></b></a><d>y</d>",
      u"<a><b><c><d>deep</d></c></b></a>z<e>",
      u"<p>\\r</p><p>\\n</p><p>x\\r</p><p>\\ry</p>",
      u"<p>\\xD800</p><p>\\xDC00x</p><p>x\\xD83D</p><p>\\xDE00</p>",
      u"<div><p>a</p><br><p></p><p>b</p></div><p>c</div>",
  };
  for (std::u16string& source : sources) {
    // The escapes above stand for the units themselves.
    std::u16string units;
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source.compare(i, 2, u"\\r") == 0) {
        units += u'\r', ++i;
      } else if (source.compare(i, 2, u"\\n") == 0) {
        units += u'\n', ++i;
      } else if (source.compare(i, 2, u"\\x") == 0) {
        units += static_cast<char16_t>(
            std::stoi(std::string(source.begin() + i + 2, source.begin() + i + 6), nullptr, 16));
        i += 5;
      } else {
        units += source[i];
      }
    }
    source = units;
  }
  ReferenceModel::TRandomHtml random(20261222);
  for (int i = 0; i < 60; ++i)
    sources.push_back(random.Next());
  return sources;
}

std::u16string Repeat(std::u16string_view APiece, std::size_t ATimes) {
  std::u16string text;
  for (std::size_t i = 0; i < ATimes; ++i)
    text += APiece;
  return text;
}

struct TLevelsAndText {
  std::u16string Text;
  std::vector<std::int32_t> Levels;
};

std::vector<std::int32_t> Levels(const THtmlItem& ARoot) {
  std::vector<std::int32_t> levels;
  uHtmlItem::WalkPreOrder(
      ARoot, [&](const THtmlItem& AItem, std::int32_t) { levels.push_back(AItem.Level()); });
  return levels;
}

std::string Utf8Of(const std::u16string& AText, bool ACrLf) {
  std::ostringstream out;
  TUtf8Writer writer(out, ACrLf);
  writer.Write(AText);
  writer.Finish();
  return out.str();
}

// Every run length from one item up, on one to four threads, gives the text of the walk on the
// caller's thread, and the outline sets the same levels.
TEST(PartedRender, RunsCutAnywhereGiveTheSameText) {
  for (const std::u16string& source : Sources()) {
    SCOPED_TRACE(testing::Message() << "source of " << source.size() << " units");
    std::unique_ptr<THtmlItem> expectedRoot = THtmlItem::ParseHtml(source);
    const std::u16string outline = expectedRoot->GetFormatedHtmlText();
    const std::u16string text = expectedRoot->GetHtmlText();
    const std::vector<std::int32_t> levels = Levels(*expectedRoot);
    for (std::size_t run : {1u, 2u, 3u, 5u, 64u}) {
      for (std::size_t threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << "runs of " << run << ", " << threads << " threads");
        std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(source);
        EXPECT_EQ(TTagTreeInternals::RenderInParts(*root, true, threads, run), outline);
        EXPECT_EQ(Levels(*root), levels);
        EXPECT_EQ(TTagTreeInternals::RenderInParts(*root, false, threads, run), text);
      }
    }
  }
}

// The parts encoded apart as UTF-8 join into the bytes of one writer, with either line end.
TEST(PartedRender, PartsEncodedApartJoinExactly) {
  for (const std::u16string& source : Sources()) {
    SCOPED_TRACE(testing::Message() << "source of " << source.size() << " units");
    std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(source);
    for (bool outline : {true, false}) {
      const std::u16string whole = outline ? root->GetFormatedHtmlText() : root->GetHtmlText();
      for (bool crLf : {false, true}) {
        // Budgets of three units a slot cut inner texts and tags between any two units that
        // a part may end between.
        for (std::size_t run : {1u, 2u, 7u}) {
          for (std::size_t held : {0u, 9u, 40u}) {
            SCOPED_TRACE(testing::Message()
                         << (outline ? "outline" : "text") << (crLf ? ", CR LF" : "")
                         << ", runs of " << run << ", " << held << " units held");
            std::ostringstream out;
            TUtf8Writer writer(out, crLf);
            TUtf8Parts parts(writer, crLf);
            TTagTreeInternals::WriteInParts(*root, outline, 3, run, parts, held);
            writer.Finish();
            EXPECT_EQ(out.str(), Utf8Of(whole, crLf));
          }
        }
      }
    }
  }
}

// TTextParts hands the parts on in order, on the caller's thread: joined, they are the text.
TEST(PartedRender, TextPartsJoinInOrder) {
  struct TJoin final : TTextSink {
    void Write(std::u16string_view APiece) override {
      EXPECT_EQ(std::this_thread::get_id(), Caller);
      Text.append(APiece);
    }
    std::u16string Text;
    std::thread::id Caller = std::this_thread::get_id();
  };
  std::unique_ptr<THtmlItem> root =
      THtmlItem::ParseHtml(u"<a><b>one</b><c>two</c></a><d><e>three</e></d><f>four</f>");
  const std::u16string outline = root->GetFormatedHtmlText();
  TJoin join;
  TTextParts parts(join);
  TTagTreeInternals::WriteInParts(*root, true, 2, 1, parts);
  EXPECT_EQ(join.Text, outline);
}

// Below the size that pays for threads, and for items that are not the root of a parsed tree,
// the public entries render on the caller's thread and answer the same.
TEST(PartedRender, PublicEntriesAnswerAsTheWalk) {
  std::u16string page;
  while (page.size() < THtmlItem::ParallelUnits + 100)
    page += u"<div class=\"x\"><p>para\r\n</p><br><span>a</span></div>\r\n";
  for (const std::u16string& source : {std::u16string(u"<a><b>x</b></a>"), page}) {
    SCOPED_TRACE(testing::Message() << "source of " << source.size() << " units");
    std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(source);
    const std::u16string outline = root->GetFormatedHtmlText();
    const std::u16string text = root->GetHtmlText();
    EXPECT_TRUE(root->GetFormatedHtmlText(4) == outline);
    EXPECT_TRUE(root->GetHtmlText(4) == text);
    EXPECT_TRUE(root->GetHtmlText(0) == text);
    const THtmlItem* first = root->Children().Items(0);
    EXPECT_EQ(const_cast<THtmlItem*>(first)->GetFormatedHtmlText(4),
              const_cast<THtmlItem*>(first)->GetFormatedHtmlText());
    std::ostringstream out;
    TUtf8Writer writer(out, false);
    TUtf8Parts parts(writer, false);
    root->WriteFormatedHtmlText(parts, 4);
    writer.Finish();
    EXPECT_TRUE(out.str() == Utf8Of(outline, false));
  }
}

}  // namespace

namespace {

// A sink that refuses its third part: the error reaches the caller, and no thread is left
// waiting for a commit that will not come.
TEST(PartedRender, ErrorOfTheSinkReachesTheCaller) {
  struct TRefusing final : TPartedSink {
    struct TDrop final : TTextSink {
      void Write(std::u16string_view) override {}
    };
    void Begin(std::size_t ASlots) override { Parts.resize(ASlots); }
    TTextSink& Part(std::size_t ASlot) override { return Parts[ASlot]; }
    void EndPart(std::size_t) override {}
    void Commit(std::size_t) override {
      if (++Commits == 3) throw std::runtime_error("refused");
    }
    std::vector<TDrop> Parts;
    int Commits = 0;
  };
  std::u16string source;
  for (int i = 0; i < 200; ++i)
    source += u"<p>x</p>";
  std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(source);
  for (bool outline : {true, false}) {
    TRefusing sink;
    EXPECT_THROW(TTagTreeInternals::WriteInParts(*root, outline, 4, 1, sink), std::runtime_error);
    EXPECT_EQ(sink.Commits, 3);
  }
}

// Memory that runs out while a part is made, on a helping thread or on the committing one (the
// long items of a deep outline), reaches the caller as what it is, not as another error.
TEST(PartedRender, MemoryFailureInAPartReachesTheCaller) {
  struct TFailing final : TPartedSink {
    struct TPart final : TTextSink {
      explicit TPart(TFailing& AOwner) : Owner(AOwner) {}
      void Write(std::u16string_view) override {
        if (++Owner.Writes == Owner.FailAt) throw std::bad_alloc();
      }
      TFailing& Owner;
    };
    void Begin(std::size_t ASlots) override {
      for (std::size_t i = 0; i < ASlots; ++i)
        Parts.push_back(std::make_unique<TPart>(*this));
    }
    TTextSink& Part(std::size_t ASlot) override { return *Parts[ASlot]; }
    void EndPart(std::size_t) override {}
    void Commit(std::size_t) override {}
    std::vector<std::unique_ptr<TPart>> Parts;
    std::atomic<int> Writes{0};
    int FailAt = 0;
  };
  // Deep lines for the outline; inner texts longer than a part for the text.
  const std::u16string deep = Repeat(u"<div>", 200) + u"x" + Repeat(u"</div>", 200);
  const std::u16string texts = Repeat(u"<p>" + std::u16string(60, u'y') + u"</p>", 300);
  std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(deep + texts + deep);
  for (bool outline : {true, false}) {
    for (int failAt : {1, 7, 40, 300}) {
      SCOPED_TRACE(testing::Message() << (outline ? "outline" : "text") << ", write " << failAt);
      TFailing sink;
      sink.FailAt = failAt;
      EXPECT_THROW(TTagTreeInternals::WriteInParts(*root, outline, 4, 8, sink, 200),
                   std::bad_alloc);
    }
  }
}

}  // namespace

namespace {

// Counts the units that the parts not yet committed hold, at every write, and joins the parts
// in the order of their commits.
class THeldCounter final : public TPartedSink {
 public:
  void Begin(std::size_t ASlots) override {
    FSlots.clear();
    for (std::size_t i = 0; i < ASlots; ++i)
      FSlots.push_back(std::make_unique<TSlot>(*this));
  }
  TTextSink& Part(std::size_t ASlot) override { return *FSlots[ASlot]; }
  void EndPart(std::size_t) override {}
  void Commit(std::size_t ASlot) override {
    const std::lock_guard<std::mutex> guard(FLock);
    Text += FSlots[ASlot]->Text;
    FHeld -= FSlots[ASlot]->Text.size();
    FSlots[ASlot]->Text.clear();
  }

  std::u16string Text;
  std::size_t MostHeld = 0;

 private:
  struct TSlot final : TTextSink {
    explicit TSlot(THeldCounter& AOwner) : Owner(AOwner) {}
    void Write(std::u16string_view APiece) override {
      const std::lock_guard<std::mutex> guard(Owner.FLock);
      Text.append(APiece);
      Owner.FHeld += APiece.size();
      Owner.MostHeld = std::max(Owner.MostHeld, Owner.FHeld);
    }
    THeldCounter& Owner;
    std::u16string Text;
  };
  std::mutex FLock;
  std::size_t FHeld = 0;
  std::vector<std::unique_ptr<TSlot>> FSlots;
};

// Deep outlines write far more than their source (every level indents a line by four more
// spaces), and one item can write more than any part may hold: its head line, a long inner text,
// or the closing lines of every level it leaves. However the runs fall, the parts not yet
// committed never hold more than the budget, and the text is the one of the walk.
TEST(PartedRender, HoldsNoMoreThanItsBudget) {
  struct TRow {
    const char* Name;
    std::u16string Source;
  };
  const std::u16string deep = Repeat(u"<div>", 300) + u"x" + Repeat(u"</div>", 300);
  const std::vector<TRow> rows = {
      {"deep outlines in a row", Repeat(deep, 4)},
      {"a deep outline never closed", Repeat(u"<div>", 400) + u"x"},
      {"a long inner text with line ends and pairs",
       u"<p>a</p><pre>" + Repeat(u"ab\r\n\xD83D\xDE00", 2000) + u"</pre><p>b</p>"},
      {"a flat page", Repeat(u"<p>one</p><br><span>two</span>", 500)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(row.Source);
    for (bool outline : {true, false}) {
      const std::u16string whole = outline ? root->GetFormatedHtmlText() : root->GetHtmlText();
      for (std::size_t threads : {2u, 4u}) {
        for (std::size_t held : {12u, 1000u}) {
          SCOPED_TRACE(testing::Message() << (outline ? "outline, " : "text, ") << threads
                                          << " threads, " << held << " units held");
          THeldCounter sink;
          TTagTreeInternals::WriteInParts(*root, outline, threads, 16, sink, held);
          EXPECT_TRUE(sink.Text == whole);
          EXPECT_LE(sink.MostHeld, held);
        }
      }
    }
  }
}

}  // namespace
