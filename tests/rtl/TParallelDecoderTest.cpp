#include "TParallelDecoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ExpectThrowMessage.h"
#include "TScopedCodePage.h"
#include "TScratchFolder.h"
#include "TStringList.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32
// A file of a scratch folder, open for reading.
class TOpenFile {
 public:
  TOpenFile(const TScratchFolder& AFolder, const std::string& ABytes) {
    AFolder.Write("bytes.txt", ABytes);
    FDescriptor = open((AFolder.Path() / "bytes.txt").c_str(), O_RDONLY);
    EXPECT_GE(FDescriptor, 0);
  }
  ~TOpenFile() { close(FDescriptor); }
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;
  int Descriptor() const noexcept { return FDescriptor; }

 private:
  int FDescriptor = -1;
};
#endif

// Decodes ABytes in pieces of every size from 1 to 9 bytes (so that a piece boundary falls on
// every byte of every pattern), and of sizes that the sixteen-byte steps meet, on 1 to 4 threads
// and expects the sequential reader's result; from memory, and from a file with pieces of at
// least four bytes (the least the file reader cuts).
void ExpectSameAsSequential(const std::string& ABytes) {
  const TExpected expected = Sequential(ABytes);
#ifndef _WIN32
  const TScratchFolder folder("quillmark-parallel-decoder-");
  const TOpenFile file(folder, ABytes);
#endif
  for (std::size_t chunk : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 16u, 17u, 33u}) {
    for (std::size_t threads = 1; threads <= 4; ++threads) {
      SCOPED_TRACE("pieces of " + std::to_string(chunk) + ", " + std::to_string(threads) +
                   " threads");
      struct TWay {
        const char* name;
        std::function<bool(std::u16string&, std::int32_t&)> decode;
      };
      std::vector<TWay> ways = {{"memory", [&](std::u16string& AText, std::int32_t& ALines) {
                                   return uParallelDecoder::Decode(ABytes,
                                                                   TStringList::MaxTextLength,
                                                                   threads, chunk, AText, ALines);
                                 }}};
#ifndef _WIN32
      if (chunk >= 4) {
        ways.push_back({"file", [&](std::u16string& AText, std::int32_t& ALines) {
                          return uParallelDecoder::DecodeFile(file.Descriptor(), ABytes.size(),
                                                              TStringList::MaxTextLength, threads,
                                                              chunk, AText, ALines);
                        }});
      }
#endif
      for (const TWay& way : ways) {
        SCOPED_TRACE(way.name);
        std::u16string text = u"old";
        std::int32_t lines = -1;
        if (expected.Failed) {
          ExpectThrowMessage<EEncodingError>([&] { (void)way.decode(text, lines); }, kNoMapping);
          EXPECT_EQ(text, u"old");
          continue;
        }
        ASSERT_TRUE(way.decode(text, lines));
        EXPECT_EQ(text, expected.Text);
        EXPECT_EQ(lines, expected.Lines);
      }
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
#ifndef _WIN32
    const TScratchFolder folder("quillmark-parallel-decoder-");
    const TOpenFile file(folder, bytes);
    EXPECT_FALSE(uParallelDecoder::DecodeFile(file.Descriptor(), bytes.size(),
                                              TStringList::MaxTextLength, 2, 4, text, lines));
#endif
    EXPECT_EQ(text, u"old");
    EXPECT_EQ(lines, -1);
  }
}

#ifndef _WIN32
// A file that changes between the two passes is left to the sequential reader, which reads it
// again and reports a change of size: a change that leaves the line ends and the length of the
// text as they were included.
TEST(ParallelDecoder, FileChangedBetweenPassesIsLeftToTheSequentialReader) {
  std::string bytes;
  for (int i = 0; i < 8; ++i)
    bytes += "<p>one</p>\r\n<p>two \xC3\xA9</p>\n";
  const auto overwrite = [](std::size_t AAt, const std::string& AWith) {
    return [AAt, AWith](const std::filesystem::path& APath) {
      std::fstream file(APath, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(static_cast<std::streamoff>(AAt));
      file.write(AWith.data(), static_cast<std::streamsize>(AWith.size()));
    };
  };
  struct TRow {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    bool kept;
  };
  const std::vector<TRow> rows = {
      {"Unchanged", [](const std::filesystem::path&) {}, true},
      {"LineEndMore", overwrite(81, "\n"), false},
      {"OtherLetter", overwrite(81, "q"), false},
      {"NulInserted", overwrite(40, std::string(1, '\0')), false},
      {"InvalidByte", overwrite(40, "\xFF"), false},
      {"Grown",
       [](const std::filesystem::path& APath) {
         std::ofstream(APath, std::ios::binary | std::ios::app) << "x";
       },
       false},
      {"Shrunk",
       [&](const std::filesystem::path& APath) {
         std::filesystem::resize_file(APath, bytes.size() - 1);
       },
       false},
  };
  ASSERT_EQ(bytes.substr(81, 3), "one");
  const TScratchFolder folder("quillmark-parallel-decoder-");
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TOpenFile file(folder, bytes);
    std::u16string text = u"old";
    std::int32_t lines = -1;
    EXPECT_EQ(uParallelDecoder::DecodeFile(file.Descriptor(), bytes.size(),
                                           TStringList::MaxTextLength, 3, 8, text, lines,
                                           [&] { row.change(folder.Path() / "bytes.txt"); }),
              row.kept);
    if (row.kept) {
      EXPECT_EQ(text, Sequential(bytes).Text);
    } else {
      EXPECT_EQ(text, u"old");
      EXPECT_EQ(lines, -1);
    }
  }
}
#endif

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
