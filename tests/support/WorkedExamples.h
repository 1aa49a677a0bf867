#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TextCodec.h"

// The worked examples of the parser and the renderings, shared by the parser, rendering,
// differential and CLI tests: each source with its tree, both renderings and their lengths,
// counted by hand. The sources are ASCII, so each test takes them in the encoding it needs.
struct TWorkedExample {
  const char* Name;
  std::string_view Source;
  const char* Tree;  // DescribeChildren of the root
  std::u16string_view Text;
  std::vector<std::u16string_view> OutlineLines;  // joined by CR LF
  std::size_t TextLength;
  std::size_t OutlineLength;

  std::u16string Outline() const {
    std::u16string out;
    for (std::size_t i = 0; i < OutlineLines.size(); ++i) {
      if (i > 0) out += u"\r\n";
      out += OutlineLines[i];
    }
    return out;
  }
};

inline const std::vector<TWorkedExample>& WorkedExamples() {
  static const std::vector<TWorkedExample> examples = {
      {"list example",
       "<ul><li>One</li><li>Two<br></li></ul>",
       "UL(1,4;33,37)[LI(5,8;12,16) LI(17,20;28,32)[BR(24,27)]]",
       u"One",
       {u"", u"<ul>", u"    <li>One</li>", u"    <li>", u"        <br>", u"    </li>", u"</ul>",
        u""},
       3,
       68},
      {"nested document",
       "<html><body><p>One</p><p>Two<br></p></body></html>\r\n",
       "HTML(1,6;44,50)[BODY(7,12;37,43)[(13,15;19,22) (23,25;33,36)[BR(29,32)]]]",
       u"One",
       {u"", u"<html>", u"    <body>", u"        <p>One</p>", u"        <p>", u"            <br>",
        u"        </p>", u"    </body>", u"</html>", u""},
       3,
       109},
      {"unclosed items and a comment",
       "<ul><!-- list --><li>One</li><li>Two<li>Three</ul>\r\n",
       "UL(1,4;46,50)[!--(5,17) LI(18,21;25,29) LI(30,33) LI(37,40)]",
       u"One",
       {u"", u"<ul>", u"    <!-- list -->", u"    <li>One</li>", u"    <li>", u"    <li>", u"</ul>",
        u""},
       3,
       72},
      {"empty and blank inner texts",
       "<DIV><em>a</b>c</EM><em></em> <em> </em></div>",
       "DIV(1,5;41,46)[EM(6,9;16,20) EM(21,24;25,29) EM(31,34;36,40)]",
       u"a</b>c\r\n ",
       {u"", u"<DIV>", u"    <em>a</b>c</EM>", u"    <em></em>", u"    <em> </em>", u"</div>", u""},
       9,
       69},
  };
  return examples;
}

// A worked example's outline as quillmark-render writes it: LF line ends and a final line end.
inline std::string ProgramOutline(const TWorkedExample& AExample) {
  std::string out;
  for (std::size_t i = 0; i < AExample.OutlineLines.size(); ++i) {
    if (i > 0) out += '\n';
    out += Utf16ToUtf8(AExample.OutlineLines[i]);
  }
  return out + '\n';
}

// The worked example of that name; the names are the table's own, so a wrong one is a typing
// error in a test and fails at once.
inline const TWorkedExample& WorkedExample(std::string_view AName) {
  for (const TWorkedExample& example : WorkedExamples())
    if (AName == example.Name) return example;
  throw std::out_of_range("no worked example named " + std::string(AName));
}
