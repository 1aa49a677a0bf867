#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "ModelComparison.h"
#include "RandomHtml.h"
#include "ReferenceModel.h"
#include "TreeText.h"
#include "WorkedExamples.h"
#include "uHtmlItem.h"

using ReferenceModel::CheckAgainstModel;
using ReferenceModel::Escape;
using ReferenceModel::TModelItem;

namespace {

// Runs the full comparison and reports the input with the first difference. Answers whether
// the library and the model agreed.
bool AgreesWithModel(const std::u16string& ASource, const std::string& ALabel) {
  const std::string difference = CheckAgainstModel(ASource);
  if (difference.empty()) return true;
  ADD_FAILURE() << ALabel << ", source \"" << Escape(ASource, 8192) << "\" (" << ASource.size()
                << " units): " << difference;
  return false;
}

struct TModelCase {
  const char* Name;
  std::u16string Source;
  const char* Tree;  // Describe of the root
  std::u16string Text;
  std::u16string Outline;
};

}  // namespace

// The model is only worth comparing with if it gets the known trees and texts right by itself.
TEST(DifferentialModel, ReproducesTheKnownExamples) {
  const TModelCase cases[] = {
      {"empty text", u"", "", u"", u""},
      {"one-character names match as empty", u"<b>x</b>", "(1,3;5,8)", u"x",
       Lines({u"", u"<b>x</b>", u""})},
      {"empty names cross", u"<i><u>x</i></u>", "(1,3;12,15)[(4,6;8,11)]", u"x",
       Lines({u"", u"<i>", u"    <u>x</i>", u"</u>", u""})},
      {"blank before the closing '>' keeps the name", u"<a>y</a >", "(1,3)", u"",
       Lines({u"", u"<a>", u""})},
      {"'<' next-to-last opens nothing", u"x<>", "", u"", u""},
      {"'<>' before a character is a tag", u"<>x", "(1,2)", u"", Lines({u"", u"<>", u""})},
      {"'<' third from the end opens a tag", u"x<b>", "(2,4)", u"", Lines({u"", u"<b>", u""})},
      {"'</>' closes an empty name", u"<b>x</>", "(1,3;5,7)", u"x", Lines({u"", u"<b>x</>", u""})},
      {"only ASCII letters are upper-cased", u"<CAF\u00C9>x</caf\u00E9>", "CAF\\u00C9(1,6)", u"",
       Lines({u"", u"<CAF\u00C9>", u""})},
      {"non-ASCII letters compare as written", u"<caf\u00E9>x</CAF\u00E9>", "CAF\\u00E9(1,6;8,14)",
       u"x", Lines({u"", u"<caf\u00E9>x</CAF\u00E9>", u""})},
      {"'<' in text swallows the next tag", u"<div>a < b</div>", "DIV(1,5) B</DIV(8,16)", u"",
       Lines({u"", u"<div>", u"< b</div>", u""})},
      {"moved open items stay open", u"<em><tt></em></tt>", "EM(1,4;9,13)[TT(5,8)]", u"",
       Lines({u"", u"<em>", u"    <tt>", u"</em>", u""})},
      {"blank before '/' makes an opening tag", u"< /div>", "/DIV(1,7)", u"",
       Lines({u"", u"< /div>", u""})},
      {"inner text with a line break", u"<ul><li>a\r\nb</li></ul>", "UL(1,4;18,22)[LI(5,8;13,17)]",
       u"a\r\nb", Lines({u"", u"<ul>", u"    <li>a", u"b</li>", u"</ul>", u""})},
      {"two leaves at the margin", u"<img src=a><hr>", "IMG(1,11) HR(12,15)", u"",
       Lines({u"", u"<img src=a>", u"<hr>", u""})},
  };
  std::vector<TModelCase> rows(std::begin(cases), std::end(cases));
  for (const TWorkedExample& example : WorkedExamples())
    rows.push_back({example.Name, U16(example.Source), example.Tree, std::u16string(example.Text),
                    example.Outline()});
  for (const TModelCase& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::unique_ptr<TModelItem> root = TModelItem::ParseHtml(row.Source);
    EXPECT_EQ(root->FHtml, row.Source);
    EXPECT_EQ(ReferenceModel::Describe(*root), row.Tree);
    EXPECT_EQ(root->GetHtmlText(), row.Text);
    EXPECT_EQ(root->GetFormatedHtmlText(), row.Outline);
    AgreesWithModel(row.Source, row.Name);
  }
  // The outline and text lengths, counted by hand, as a check on the rows above.
  for (const TWorkedExample& example : WorkedExamples()) {
    SCOPED_TRACE(example.Name);
    EXPECT_EQ(example.Outline().size(), example.OutlineLength);
    EXPECT_EQ(example.Text.size(), example.TextLength);
  }
  EXPECT_EQ(cases[14].Outline.size(), 21u);

  EXPECT_TRUE(std::equal(BlankChars.begin(), BlankChars.end(),
                         std::begin(ReferenceModel::kModelBlankChars),
                         std::end(ReferenceModel::kModelBlankChars)));
  EXPECT_TRUE(std::equal(TagNameEndChars.begin(), TagNameEndChars.end(),
                         std::begin(ReferenceModel::kModelTagNameEndChars),
                         std::end(ReferenceModel::kModelTagNameEndChars)));
}

// An item below the root renders from the level stored in it: -1 before the root's outline,
// its depth below the root's children after it.
TEST(DifferentialModel, RendersAnInnerItemFromItsStoredLevel) {
  const std::u16string source = u"<html><body><div><em>x</em></div></body></html>";
  const std::unique_ptr<TModelItem> root = TModelItem::ParseHtml(source);
  TModelItem* body = root->FChildren.Items(0)->FChildren.Items(0);
  ASSERT_EQ(body->Taghead, u"<body>");
  EXPECT_EQ(body->GetFormatedHtmlText(),
            Lines({u"<body>", u"<div>", u"    <em>x</em>", u"</div>", u"</body>"}));
  root->GetFormatedHtmlText();
  EXPECT_EQ(body->FLevel, 1);
  EXPECT_EQ(body->GetFormatedHtmlText(),
            Lines({u"    <body>", u"        <div>", u"            <em>x</em>", u"        </div>",
                   u"    </body>"}));
  AgreesWithModel(source, "inner item");
}

// Every text of up to five characters over the characters that decide the parser's steps.
TEST(Differential, EveryShortTextOverTheTagAlphabet) {
  constexpr char16_t kAlphabet[] = {u'<', u'>', u'/', u' ', u'b', u'B', u'\n'};
  constexpr std::size_t kSize = sizeof kAlphabet / sizeof kAlphabet[0];
  int failures = 0;
  for (std::size_t length = 0; length <= 5 && failures < 5; ++length) {
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < length; ++i)
      combinations *= kSize;
    for (std::size_t n = 0; n < combinations && failures < 5; ++n) {
      std::u16string source;
      for (std::size_t rest = n, i = 0; i < length; ++i, rest /= kSize)
        source += kAlphabet[rest % kSize];
      if (!AgreesWithModel(source, "short text")) ++failures;
    }
  }
}

// Seeded random mark-up from a few characters to a few thousand, mixing the edge-case
// families; the seed and the index name a failing input so that it can be made again.
TEST(Differential, SeededRandomTextsMatchTheModel) {
  constexpr std::uint64_t kSeed = 0x51C0FFEE;
  constexpr int kInputs = 3000;
  ReferenceModel::TRandomHtml random(kSeed);
  int failures = 0;
  for (int i = 0; i < kInputs && failures < 5; ++i) {
    const std::u16string source = random.Next();
    if (!AgreesWithModel(source, "random input " + std::to_string(i))) ++failures;
  }
}

// Texts far beyond the random sizes: a tag text and an inner text each longer than a streamed
// piece, nesting a few hundred levels deep, and thousands of items at the top level.
TEST(Differential, LargeTextsMatchTheModel) {
  ReferenceModel::TRandomHtml random(0x1A2B3C4D);
  const std::u16string run(40000, u'z');
  std::u16string nested;
  for (int i = 0; i < 300; ++i)
    nested += i % 7 == 0 ? u"<div>x" : u"<div>";
  nested += u"<p>x</p>";
  for (int i = 0; i < 300; ++i)
    nested += u"</div>";
  std::u16string many;
  while (many.size() < 60000)
    many += random.Next();
  const std::u16string sources[] = {
      random.Next() + u"<li>" + run + u"</li>" + random.Next(),
      random.Next() + u"<a " + run + u">" + random.Next() + u"</a " + run + u">",
      nested,
      many,
  };
  for (const std::u16string& source : sources)
    AgreesWithModel(source, "large text");
}
