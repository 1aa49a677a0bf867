// The text codec shared by the reader, the writer and the error texts, and the writer itself.

#include "TUtf8Writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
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

// Units given one byte each encode as the same units given widened, however the text is cut
// and whichever way each piece comes: a CR at the end of one piece and its LF at the start of
// the next, a high surrogate before units given one byte each, every byte value, long runs.
TEST(TUtf8Writer, Latin1PiecesEncodeAsTheirUnitsWidened) {
  std::mt19937 random(5);
  static constexpr char16_t Units[] = {u'a', u'\r', u'\n', 0x7F, 0x80, 0xE9, 0xFF, 0x00, u'z'};
  for (int round = 0; round < 400; ++round) {
    std::u16string text(random() % 200, u'\0');
    for (char16_t& unit : text)
      unit = random() % 8 == 0 ? static_cast<char16_t>(random() % 256)
                               : Units[random() % std::size(Units)];
    if (round % 5 == 0) text.insert(random() % (text.size() + 1), u"\xD83D");
    if (round == 0) {
      for (char16_t unit = 0; unit < 256; ++unit)
        text += unit;
    }
    const bool crLf = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round));
    std::ostringstream whole;
    {
      TUtf8Writer writer(whole, crLf);
      writer.Write(text);
      writer.Finish();
    }
    std::ostringstream pieces;
    {
      TUtf8Writer writer(pieces, crLf);
      for (std::size_t at = 0; at < text.size();) {
        std::size_t count = 1 + random() % 40;
        count = std::min(count, text.size() - at);
        const std::u16string_view piece = std::u16string_view(text).substr(at, count);
        if (std::all_of(piece.begin(), piece.end(), [](char16_t AUnit) { return AUnit < 256; }) &&
            random() % 3 != 0) {
          std::string bytes(piece.begin(), piece.end());
          writer.WriteLatin1(bytes);
        } else {
          writer.Write(piece);
        }
        at += count;
      }
      writer.Finish();
    }
    ASSERT_EQ(pieces.str(), whole.str());
  }
}

// A sink that knows only Write receives a piece given one byte each widened.
TEST(TTextSink, Latin1PiecesReachWriteWidened) {
  struct TJoin final : TTextSink {
    std::u16string Text;
    void Write(std::u16string_view APiece) override { Text += APiece; }
  } sink;
  std::string bytes(10'000, 'x');
  bytes[0] = '\xFF';
  bytes[4'096] = '\x80';
  bytes.back() = '\r';
  sink.WriteLatin1(bytes);
  std::u16string expected(10'000, u'x');
  expected[0] = 0xFF;
  expected[4'096] = 0x80;
  expected.back() = u'\r';
  EXPECT_TRUE(sink.Text == expected);
}

}  // namespace
