// The text codec shared by the reader, the writer and the error texts, and the writer itself.

#include "TUtf8Writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "SystemText.h"
#include "TextCodec.h"

namespace {

// Bytes from the system are decoded leniently: each byte that starts no valid sequence is one
// U+FFFD, and decoding goes on at the next byte. A file name's bytes are decoded alike for a
// message, except that such a byte shows as \xNN (upper-case hex), so that a name that is not
// UTF-8 is still told apart from others.
TEST(TextCodec, LenientDecodingReplacesEachBadByte) {
  struct TRow {
    const char* name;
    std::string bytes;
    std::u16string text;      // Utf8ToUtf16
    std::u16string fileName;  // FileNameText
  };
  const std::vector<TRow> rows = {
      {"Ascii", "ab", u"ab", u"ab"},
      {"TwoThreeFour", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600",
       u"\u00E9\u20AC\U0001F600"},
      {"Highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", u"\U0010FFFF"},
      {"Overlong", "\xC0\x80\xE0\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD",
       u"\\xC0\\x80\\xE0\\x80\\x80"},
      {"Surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD", u"\\xED\\xA0\\x80"},
      {"AboveUnicode", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD", u"\\xF4\\x90\\x80\\x80"},
      {"CutOff", "\xE2\x82", u"\xFFFD\xFFFD", u"\\xE2\\x82"},
      {"CutOffBeforeAscii", "\xE2\x82x", u"\xFFFD\xFFFDx", u"\\xE2\\x82x"},
      {"LoneContinuation", "\x80", u"\xFFFD", u"\\x80"},
      {"LeadF5", "\xF5\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD", u"\\xF5\\x80\\x80\\x80"},
      {"Latin1Name", "caf\xE9.txt", u"caf\xFFFD.txt", u"caf\\xE9.txt"},
      {"UpperCaseHex", "\xAB\xCD\xEF\xFF", u"\xFFFD\xFFFD\xFFFD\xFFFD", u"\\xAB\\xCD\\xEF\\xFF"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf8ToUtf16(row.bytes), row.text);
    EXPECT_EQ(FileNameText(row.bytes), row.fileName);
  }
}

// A piece that ends inside a sequence keeps that sequence's start for the next piece; bytes that
// start no valid sequence are not held back, since no later byte can complete them.
TEST(TextCodec, CompleteUtf8LengthHoldsBackCutSequences) {
  struct TRow {
    const char* name;
    std::string bytes;
    std::size_t complete;
  };
  const std::vector<TRow> rows = {
      {"Empty", "", 0},
      {"Ascii", "abc", 3},
      {"TwoCut", "a\xC3", 1},
      {"TwoWhole", "a\xC3\xA9", 3},
      {"ThreeCutAfterOne", "\xE2", 0},
      {"ThreeCutAfterTwo", "\xE2\x82", 0},
      {"ThreeWhole", "\xE2\x82\xAC", 3},
      {"FourCutAfterThree", "x\xF0\x9F\x98", 1},
      {"FourWhole", "\xF0\x9F\x98\x80", 4},
      {"LoneContinuation", "x\x80", 2},
      {"ManyContinuations", "\x80\x80\x80\x80", 4},
      {"InvalidLead", "a\xFF", 2},
      {"OverlongLead", "a\xC0", 2},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CompleteUtf8Length(row.bytes), row.complete);
  }
}

// The system's error text without what some systems put after it.
TEST(TextCodec, SystemErrorTextIsTrimmed) {
#ifdef _WIN32
  // The message table's text, whatever its language, up to the full stop and line break.
  for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
    SCOPED_TRACE(error);
    const std::u16string text = SystemErrorText(static_cast<int>(error));
    const std::u16string message = SystemText::Message(error);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(message.substr(0, text.size()), text);
    EXPECT_EQ(message.find_first_not_of(u" \t\r\n.", text.size()), std::u16string::npos);
    EXPECT_NE(message.size(), text.size());  // the message does end in something trimmed
  }
#else
  EXPECT_EQ(SystemErrorText(ENOENT), u"No such file or directory");
  EXPECT_EQ(SystemErrorText(ENOSPC), u"No space left on device");
#endif
}

// However a text is cut into pieces, the writer's output is that of the whole text.
TEST(TUtf8Writer, OutputDoesNotDependOnPieces) {
  struct TRow {
    const char* name;
    std::u16string text;
    bool crLf;
    std::string bytes;
  };
  const std::vector<TRow> rows = {
      {"CrLfToLf", u"a\r\nb\r\n", false, "a\nb\n"},
      {"CrLfKept", u"a\r\nb\r\n", true, "a\r\nb\r\n"},
      {"LoneCrKept", u"a\rb\r", false, "a\rb\r"},
      {"Pair", u"x\U0001F600y", false, "x\xF0\x9F\x98\x80y"},
      {"LoneHighLast", u"x\xD800", false, "x\xEF\xBF\xBD"},
      {"LoneHighBeforeCr", u"\xD800\r\n", false, "\xEF\xBF\xBD\n"},
      {"LoneLow", u"\xDC00x", false, "\xEF\xBF\xBDx"},
      {"ReversedPair", u"\xDC00\xD800", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"TwoAndThreeBytes", u"\u00E9\u07FF\u0800\uFFFF", false,
       "\xC3\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {"LongAsciiRun", u"0123456789abcdef0123456789\r\n", false, "0123456789abcdef0123456789\n"},
      {"EdgesOfAscii",
       u"0123456789abcdef\x7F\u0080\x0C\x0E"
       u"0123456789abcdef\u00FF",
       false,
       "0123456789abcdef\x7F\xC2\x80\x0C\x0E"
       "0123456789abcdef\xC3\xBF"},
      {"LongRunThenPair", u"0123456789abcdef012\U0001F600\xD800", true,
       "0123456789abcdef012\xF0\x9F\x98\x80\xEF\xBF\xBD"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (std::size_t cut = 0; cut <= row.text.size(); ++cut) {
      SCOPED_TRACE(cut);
      std::ostringstream out;
      TUtf8Writer writer(out, row.crLf);
      const std::u16string_view text(row.text);
      writer.Write(text.substr(0, cut));
      writer.Write(text.substr(cut));
      writer.Finish();
      EXPECT_EQ(out.str(), row.bytes);
    }
    // Without the line-end rule the writer and Utf16ToUtf8 are one encoder.
    if (row.crLf) {
      EXPECT_EQ(Utf16ToUtf8(row.text), row.bytes);
    }
  }
}

}  // namespace
