/*
 * Runs TitleFromFileName over a table of paths, with a lowering function that brackets its input
 * so that each expected title also shows which part was lowered.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ProgramTitle.h"

namespace {

// Lower case for ASCII letters only, marking where it was called, so that a row shows which
// units reached it.
std::u16string MarkedLowerCase(std::u16string_view AText) {
  // Empty input would still give "[]", so the row expecting a bare "Q" also proves that the
  // function wasn't called.
  std::u16string result = u"[";
  for (char16_t unit : AText)
    result.push_back(unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit);
  return result + u"]";
}

}  // namespace

TEST(TitleFromFileName, KeepsTheFirstCharacterAndLowersTheRest) {
  struct TRow {
    const char* name;
    std::u16string_view file;
    std::u16string_view title;
  };
  // "C:\Apps\Quill.Mark.exe" loses its folders, is cut to "Quill", keeps "Q" and has "uill"
  // lowered. The last literal is split because \x would otherwise take "AB" as further hex digits.
  const TRow rows[] = {
      {"plain name", u"/usr/bin/quillmark", u"q[uillmark]"},
      {"upper case after the first", u"/opt/QUILLMARK", u"Q[uillmark]"},
      {"cut at the first dot, backslash folders", u"C:\\Apps\\Quill.Mark.exe", u"Q[uill]"},
      {"folders of both kinds, the last one counts", u"a\\b/c\\Viewer", u"V[iewer]"},
      {"no folder", u"Viewer.bin", u"V[iewer]"},
      {"one character: nothing to lower", u"/x/Q.exe", u"Q"},
      {"leading dot", u"/tmp/.hidden", u""},
      {"ends with a folder", u"/tmp/", u""},
      {"empty", u"", u""},
      {"a pair first counts as one character", u"/x/\U0001D400AB", u"\U0001D400[ab]"},
      {"a pair alone", u"/x/\U0001D400", u"\U0001D400"},
      {"a lone high surrogate first is one character",
       u"/x/\xD835"
       u"AB",
       u"\xD835[ab]"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TitleFromFileName(row.file, MarkedLowerCase), row.title);
  }
}
