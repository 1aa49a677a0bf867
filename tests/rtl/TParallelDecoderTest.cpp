#include "TParallelDecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ExpectThrowMessage.h"
#include "TScopedCodePage.h"
#include "TScratchFolder.h"
#include "TStringList.h"

namespace {

const std::u16string kNoMapping =
    u"No mapping for the Unicode character exists in the target multi-byte code page";

// The sequential reader's answer for ABytes.
struct TExpected {
  bool Failed = false;  // EEncodingError
  std::u16string Text;
  std::int32_t Lines = 0;
};

// The parallel decoder reads files without a mark by the rule of systems without a code page, as
// the sequential one does with the code page 0.
TExpected Sequential(const std::string& ABytes) {
  const TScopedCodePage withoutCodePage(0);
  TExpected expected;
  TStringList list;
  try {
    list.LoadFromBytes(ABytes);
  } catch (const EEncodingError&) {
    expected.Failed = true;
    return expected;
  }
  expected.Lines = list.Count();
  expected.Text = list.TakeText();
  return expected;
}

// Decodes ABytes in pieces of every size from 1 to 9 bytes (so that a piece boundary falls on
// every byte of every pattern), and of sizes that the sixteen-byte steps meet, on 1 to 4 threads
// and expects the sequential reader's result.
void ExpectSameAsSequential(const std::string& ABytes) {
  const TExpected expected = Sequential(ABytes);
  for (std::size_t chunk : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 16u, 17u, 33u}) {
    for (std::size_t threads = 1; threads <= 4; ++threads) {
      SCOPED_TRACE("pieces of " + std::to_string(chunk) + ", " + std::to_string(threads) +
                   " threads");
      std::u16string text = u"old";
      std::int32_t lines = -1;
      if (expected.Failed) {
        ExpectThrowMessage<EEncodingError>(
            [&] {
              (void)uParallelDecoder::Decode(ABytes, TStringList::MaxTextLength, threads, chunk,
                                             text, lines);
            },
            kNoMapping);
        EXPECT_EQ(text, u"old");
        continue;
      }
      ASSERT_TRUE(uParallelDecoder::Decode(ABytes, TStringList::MaxTextLength, threads, chunk, text,
                                           lines));
      EXPECT_EQ(text, expected.Text);
      EXPECT_EQ(lines, expected.Lines);
    }
  }
}

// Each pattern stands between plain text, so that the piece boundaries fall inside it, around it
// and on the line ends next to it.
TEST(ParallelDecoder, PiecesCutAnywhereDecodeAsOne) {
  struct TRow {
    const char* name;
    std::string bytes;
  };
  const std::vector<TRow> rows = {
      {"CrLf", "ab\r\ncd\r\n"},
      {"LoneCr", "ab\rcd\r"},
      {"LoneLf", "ab\ncd\n"},
      {"CrCrLfLf", "a\r\r\n\nb"},
      {"TwoByte", "a\xC3\xA9z\xC3\xA9"},
      {"ThreeByte", "a\xE2\x82\xAC\xE2\x82\xAC\r\n"},
      {"FourByte", "a\xF0\x9F\x98\x80z\xF0\x9F\x98\x80"},
      {"Nul", "abc\r\ndef\0ghi\r\n"},
      {"NulAfterCr", "abc\r\0\nghi"},
      {"NulFirst", std::string("\0abc", 4)},
      {"InvalidTurnsAnsi", "\xC3\xA9 abc \xFF def\r\n\x81\x8D"},
      {"InvalidAfterNul", std::string("\xC3\xA9 ab\0c \xFF", 9)},
      {"CutOffSequence", "abc\xE2\x82"},
      {"FiveContinuations", "a\x80\x80\x80\x80\x80z"},
      {"Overlong", "a\xC0\xAFz"},
      {"EncodedSurrogate", "a\xED\xA0\x80z"},
      {"UTF8Mark",
       "\xEF\xBB\xBF"
       "a\xC3\xA9\r\nb"},
      {"UTF8MarkThenInvalid",
       "\xEF\xBB\xBF"
       "abc\xFF"},
      {"UTF8MarkThenInvalidAfterNul", std::string("\xEF\xBB\xBF"
                                                  "a\0bc\xFF",
                                                  8)},
      {"UTF8MarkOnly", "\xEF\xBB\xBF"},
      {"Empty", ""},
      {"OneByte", "a"},
      {"ControlBytes", "\x01\x0C\x0D\x0E\x7F\x0A"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectSameAsSequential(row.bytes);
    const std::string plain = "0123456789abcdef0123456789";
    ExpectSameAsSequential(plain + row.bytes + plain + row.bytes + plain);
  }
}

// Seeded mixtures of the bytes that matter, many of them invalid, a few valid UTF-8.
TEST(ParallelDecoder, RandomBytesDecodeAsSequentially) {
  static const std::vector<std::string> kPieces = {"a",
                                                   "bcdefghijklmnopqrstuvwxyz0123",
                                                   "\r",
                                                   "\n",
                                                   "\r\n",
                                                   "\xC3\xA9",
                                                   "\xE2\x82\xAC",
                                                   "\xF0\x9F\x98\x80",
                                                   std::string(1, '\0'),
                                                   "\xFF",
                                                   "\x80",
                                                   "\xE2\x82",
                                                   "<tag attr>"};
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string bytes = round % 3 == 0 ? "\xEF\xBB\xBF" : "";
    const bool valid = round % 2 == 0;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      const std::string& piece = kPieces[random() % kPieces.size()];
      if (valid && (piece == "\xFF" || piece == "\x80" || piece == "\xE2\x82")) continue;
      if (round % 4 == 0 && piece[0] == '\0') continue;
      bytes += piece;
    }
    ExpectSameAsSequential(bytes);
  }
}

TEST(ParallelDecoder, LeavesUtf16ToTheSequentialReader) {
  for (const std::string& bytes : {std::string("\xFF\xFE"
                                               "a\0",
                                               4),
                                   std::string("\xFE\xFF")}) {
    std::u16string text = u"old";
    std::int32_t lines = -1;
    EXPECT_FALSE(uParallelDecoder::Decode(bytes, TStringList::MaxTextLength, 2, 1, text, lines));
    EXPECT_EQ(text, u"old");
    EXPECT_EQ(lines, -1);
  }
}

// The limit counts the final text, the line end added to the last line included.
TEST(ParallelDecoder, TextLongerThanLimitIsRefused) {
  std::u16string text;
  std::int32_t lines = 0;
  EXPECT_TRUE(uParallelDecoder::Decode("abc\ndef", 10, 3, 2, text, lines));
  EXPECT_EQ(text, u"abc\r\ndef\r\n");
  EXPECT_THROW((void)uParallelDecoder::Decode("abc\ndefg", 10, 3, 2, text, lines),
               ETextLengthError);
  EXPECT_THROW((void)uParallelDecoder::Decode("abc\n\ndef", 10, 3, 2, text, lines),
               ETextLengthError);
}

// A large file goes through the parallel reader and reads as the sequential one reads it.
TEST(ParallelDecoder, LargeFileReadsTheSameOnEveryThreadCount) {
  std::string bytes;
  std::mt19937 random(11);
  while (bytes.size() < TStringList::ParallelBytes + 12345) {
    static const char* const kParts[] = {"<p class=x>", "text ",        "\xC3\xA9",         "\r\n",
                                         "\n",          "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\r"};
    bytes += kParts[random() % 8];
  }
  const TScopedCodePage withoutCodePage(0);
  TScratchFolder folder("quillmark-parallel-reader-");
  folder.Write("big.txt", bytes);
  const TExpected expected = Sequential(bytes);
  for (std::size_t threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TStringList list;
    list.SetThreads(threads);
    list.LoadFromPath(folder.Path() / "big.txt");
    EXPECT_EQ(list.Count(), expected.Lines);
    EXPECT_TRUE(list.Text() == expected.Text);
  }
}

}  // namespace
