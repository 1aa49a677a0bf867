#include "TStringList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "ExpectThrowMessage.h"
#include "SystemText.h"
#include "TFailingStreamBuffer.h"
#include "TScopedCodePage.h"
#include "TScratchFolder.h"
#include "TextCodec.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kNoMapping =
    u"No mapping for the Unicode character exists in the target multi-byte code page";

// The system's reasons for the failed opens that the tests provoke.
const std::u16string kNoFile = SystemText::NoFile();
const std::u16string kNoFolder = SystemText::NoFolder();
const std::u16string kIsFolder = SystemText::IsFolder();

std::string Bytes(std::initializer_list<unsigned char> AList) {
  return std::string(AList.begin(), AList.end());
}

// Each test runs in a folder of its own, which is also the working directory, so that the
// files are opened by relative names as the viewer opens "g2.txt".
class TStringListFile : public ::testing::Test {
 protected:
  void WriteFile(const fs::path& AName, const std::string& ABytes) const {
    FFolder.Write(AName, ABytes);
  }

  // The message of the EFOpenError that loading AName raises; nullopt when nothing is raised.
  static std::optional<std::u16string> OpenErrorOf(const std::u16string& AName) {
    TStringList list;
    try {
      list.LoadFromFile(AName);
    } catch (const EFOpenError& e) {
      return e.Message();
    }
    return std::nullopt;
  }

  std::u16string FullPath(const fs::path& AName) const {
    return SystemText::PathText(FDir / AName);
  }

  TScratchFolder FFolder{"quillmark-tstringlist-"};
  const fs::path& FDir = FFolder.Path();
};

struct TDecodeRow {
  const char* name;
  std::string bytes;
  std::u16string text;  // ignored when error is set
  std::int32_t count;
  bool error;  // EEncodingError expected
};

std::vector<TDecodeRow> DecodeRows() {
  const std::string bom8 = Bytes({0xEF, 0xBB, 0xBF});
  const std::string le = Bytes({0xFF, 0xFE});
  const std::string be = Bytes({0xFE, 0xFF});
  return {
      // Empty texts.
      {"Empty", "", u"", 0, false},
      {"Utf8MarkOnly", bom8, u"", 0, false},
      {"Utf16LeMarkOnly", le, u"", 0, false},
      {"Utf16BeMarkOnly", be, u"", 0, false},
      {"NulFirst", std::string("\0abc\r\n", 6), u"", 0, false},
      // Line ends and their mixes.
      {"NoLineEnd", "abc", u"abc\r\n", 1, false},
      {"CrLf", "a\r\nb\r\n", u"a\r\nb\r\n", 2, false},
      {"LoneLf", "a\nb", u"a\r\nb\r\n", 2, false},
      {"LoneCr", "a\rb\r", u"a\r\nb\r\n", 2, false},
      {"LfCrIsTwoLineEnds", "a\n\rb", u"a\r\n\r\nb\r\n", 3, false},
      {"CrCrLfIsTwoLineEnds", "a\r\r\nb", u"a\r\n\r\nb\r\n", 3, false},
      {"OnlyLf", "\n", u"\r\n", 1, false},
      {"OnlyCr", "\r", u"\r\n", 1, false},
      {"EmptyLinesKept", "\n\n\r\n\r", u"\r\n\r\n\r\n\r\n", 4, false},
      {"AllMixed", "a\r\nb\rc\nd\n\re", u"a\r\nb\r\nc\r\nd\r\n\r\ne\r\n", 6, false},
      // NUL ends the text wherever it stands.
      {"NulInLine", std::string("ab\0cd\n", 6), u"ab\r\n", 1, false},
      {"NulAfterLineEnd", std::string("ab\n\0cd", 6), u"ab\r\n", 1, false},
      {"NulBetweenCrAndLf", std::string("ab\r\0\n", 5), u"ab\r\n", 1, false},
      {"NulLast", std::string("ab\0", 3), u"ab\r\n", 1, false},
      // UTF-8 after its mark.
      {"Utf8MarkDropped", bom8 + "a\nb", u"a\r\nb\r\n", 2, false},
      {"Utf8AllLengths", bom8 + "\x41\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       u"A\u00E9\u20AC\U0001F600\r\n", 1, false},
      {"Utf8Limits", bom8 + "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
       u"\u0080\u07FF\u0800\uD7FF\uE000\U0010FFFF\r\n", 1, false},
      {"Utf8SecondMarkIsText", bom8 + bom8 + "x", u"\uFEFFx\r\n", 1, false},
      {"Utf8OverlongTwo", bom8 + "a\xC0\x80", u"", 0, true},
      {"Utf8OverlongC1", bom8 + "\xC1\xBF", u"", 0, true},
      {"Utf8OverlongThree", bom8 + "\xE0\x9F\xBF", u"", 0, true},
      {"Utf8OverlongFour", bom8 + "\xF0\x8F\xBF\xBF", u"", 0, true},
      {"Utf8HighSurrogate", bom8 + "\xED\xA0\x80", u"", 0, true},
      {"Utf8LowSurrogate", bom8 + "\xED\xBF\xBF", u"", 0, true},
      {"Utf8AboveMax", bom8 + "\xF4\x90\x80\x80", u"", 0, true},
      {"Utf8LeadF5", bom8 + "\xF5\x80\x80\x80", u"", 0, true},
      {"Utf8ByteFF", bom8 + "\xFF", u"", 0, true},
      {"Utf8LoneContinuation", bom8 + "a\x80", u"", 0, true},
      {"Utf8BadContinuation", bom8 + "\xE2\x28\xA1", u"", 0, true},
      {"Utf8BadThirdByte", bom8 + "\xF0\x9F\x28\x80", u"", 0, true},
      {"Utf8TruncatedAtEnd", bom8 + "ab\xE2\x82", u"", 0, true},
      {"Utf8TruncatedBeforeAscii", bom8 + "\xC3" + "a", u"", 0, true},
      // The same families inside longer text, where most sequences are decoded.
      {"Utf8MixedScripts", bom8 + "\xD0\x9F\xD1\x80\xD0\xB8 \xE4\xB8\x96\xE7\x95\x8C!\n",
       u"\u041F\u0440\u0438 \u4E16\u754C!\r\n", 1, false},
      {"Utf8OverlongTwoInText", bom8 + "ab\xC1\xBFzz", u"", 0, true},
      {"Utf8BadSecondOfTwoInText", bom8 + "ab\xC3(zz", u"", 0, true},
      {"Utf8OverlongThreeInText", bom8 + "ab\xE0\x9F\xBFzz", u"", 0, true},
      {"Utf8SurrogateInText", bom8 + "ab\xED\xA0\x80zz", u"", 0, true},
      {"Utf8BadThirdOfThreeInText", bom8 + "ab\xE2\x82(zz", u"", 0, true},
      {"Utf8InvalidAfterNul", bom8 + std::string("a\0", 2) + "\xFF", u"", 0, true},
      // No mark: valid UTF-8 is taken as UTF-8, anything else as Windows-1252.
      {"NoMarkUtf8", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9\r\n", 1, false},
      {"NoMarkLatin", "\xE9t\xE9", u"\u00E9t\u00E9\r\n", 1, false},
      {"NoMarkCp1252Range", "\x80\x82\x8A\x9F\xA0\xFF", u"\u20AC\u201A\u0160\u0178\u00A0\u00FF\r\n",
       1, false},
      {"NoMarkUndefinedBytes", "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D\r\n", 1,
       false},
      {"NoMarkValidPrefixRedecoded", "\xC3\xA9\n\xE2\x82\xAC\xF0\x9F\x98\x80\xFF",
       u"\u00C3\u00A9\r\n\u00E2\u201A\u00AC\u00F0\u0178\u02DC\u20AC\u00FF\r\n", 2, false},
      {"NoMarkTruncatedAtEnd", "a\xC3", u"a\u00C3\r\n", 1, false},
      {"NoMarkInvalidAfterNul", std::string("\xC3\xA9\0\xFF", 4), u"\u00C3\u00A9\r\n", 1, false},
      {"NoMarkValidAfterNul", std::string("\xC3\xA9\0\xC3\xA9", 5), u"\u00E9\r\n", 1, false},
      {"NoMarkShortOfUtf8Mark", "\xEF\xBB", u"\u00EF\u00BB\r\n", 1, false},
      {"NoMarkUtf16Le", std::string("a\0b\0\r\0\n\0", 8), u"a\r\n", 1, false},
      {"NoMarkUtf16Be", std::string("\0a\0b\0\r\0\n", 8), u"", 0, false},
      // UTF-16 after its mark.
      {"Utf16Le", le + std::string("a\0\n\0\xAC\x20=\xD8\0\xDE", 10), u"a\r\n\u20AC\U0001F600\r\n",
       2, false},
      {"Utf16Be", be + std::string("\0a\0\r\x20\xAC\xD8=\xDE\0", 10), u"a\r\n\u20AC\U0001F600\r\n",
       2, false},
      {"Utf16LoneSurrogateKept",
       le + std::string("\0\xD8"
                        "a\0",
                        4),
       u"\xD800"
       u"a\r\n",
       1, false},
      {"Utf16OddLastByteIgnored", le + std::string("a\0b", 3), u"a\r\n", 1, false},
      {"Utf16BeOddLastByteIgnored", be + std::string("\0ab", 3), u"a\r\n", 1, false},
      {"Utf16LeMarkAndOneByte", le + "a", u"", 0, true},
      {"Utf16BeMarkAndOneByte", be + std::string("\0", 1), u"", 0, true},
      {"Utf16Nul", le + std::string("a\0\0\0b\0", 6), u"a\r\n", 1, false},
      {"Utf16LeBeforeUtf8Check", Bytes({0xFF, 0xFE, 0xEF, 0xBB}), u"\uBBEF\r\n", 1, false},
  };
}

// Every row read from a file, from a stream and from memory; all three must agree.
TEST_F(TStringListFile, DecodesBytes) {
  const TScopedCodePage standIn(0);  // rows without a mark follow the portable rule, on Windows too
  for (const TDecodeRow& row : DecodeRows()) {
    SCOPED_TRACE(row.name);
    WriteFile("g2.txt", row.bytes);
    std::vector<std::function<void(TStringList&)>> loaders = {
        [](TStringList& AList) { AList.LoadFromFile(u"g2.txt"); },
        [&](TStringList& AList) {
          std::istringstream in(row.bytes);
          AList.LoadFromStream(in);
        },
        [&](TStringList& AList) { AList.LoadFromBytes(row.bytes); },
    };
    for (std::size_t i = 0; i < loaders.size(); ++i) {
      SCOPED_TRACE(i == 0 ? "file" : i == 1 ? "stream" : "bytes");
      TStringList list;
      if (row.error) {
        ExpectThrowMessage<EEncodingError>([&] { loaders[i](list); }, kNoMapping);
        EXPECT_EQ(list.Count(), 0);
      } else {
        loaders[i](list);
        EXPECT_EQ(list.Text(), row.text);
        EXPECT_EQ(list.Count(), row.count);
      }
    }
  }
}

// A sequence, a line end or a mark split between two reads decodes as if read in one piece.
TEST_F(TStringListFile, ChunkBoundaries) {
  const TScopedCodePage standIn(0);  // rows without a mark follow the portable rule, on Windows too
  constexpr std::size_t kChunk = TStringList::ChunkBytes;
  struct TRow {
    const char* name;
    std::string mark;
    std::string piece;    // placed so that it straddles the end of the first read
    std::u16string text;  // what the piece decodes to
    bool ansi;            // the piece turns the whole file into Windows-1252
  };
  const std::vector<TRow> rows = {
      {"CrLf", "", "\r\n", u"\r\n", false},
      {"TwoByte", "", "\xC3\xA9", u"\u00E9", false},
      {"ThreeByte", "", "\xE2\x82\xAC", u"\u20AC", false},
      {"FourByte", "", "\xF0\x9F\x98\x80", u"\U0001F600", false},
      {"FourByteAfterMark", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80", u"\U0001F600", false},
      {"InvalidTurnsAnsi", "", "\xC3\xA9\xFF", u"\u00C3\u00A9\u00FF", true},
  };
  for (const TRow& row : rows) {
    for (std::size_t shift = 0; shift <= row.piece.size(); ++shift) {
      SCOPED_TRACE(std::string(row.name) + " shift " + std::to_string(shift));
      // An early non-ASCII character, which a later switch to Windows-1252 must re-decode.
      std::string bytes = row.mark + "\xC3\xA9";
      bytes.append(kChunk - bytes.size() - shift, 'a');
      bytes += row.piece + "z";
      std::u16string expected = row.ansi ? u"\u00C3\u00A9" : u"\u00E9";
      expected.append(kChunk - row.mark.size() - 2 - shift, u'a');
      expected += row.text + u"z\r\n";
      WriteFile("g2.txt", bytes);
      TStringList list;
      list.LoadFromFile(u"g2.txt");
      EXPECT_EQ(list.Text(), expected);
    }
  }
}

// Plain ASCII is copied in blocks; a byte that needs a closer look must be found at any offset
// inside a block, and the bytes on either side of the plain range must not be mistaken.
TEST(TStringList, SpecialBytesAtEveryOffset) {
  const TScopedCodePage standIn(0);  // rows without a mark follow the portable rule, on Windows too
  struct TRow {
    const char* name;
    std::string piece;
    std::u16string text;
    bool ansi;  // the piece makes the whole file Windows-1252
  };
  const std::vector<TRow> rows = {
      {"Lf", "\n", u"\r\n", false},
      {"Cr", "\r", u"\r\n", false},
      {"CrLf", "\r\n", u"\r\n", false},
      {"Tab", "\t", u"\t", false},
      {"ByteBelowCr", "\x0C", u"\x0C", false},
      {"ByteAboveCr", "\x0E", u"\x0E", false},
      {"Del", "\x7F", u"\x7F", false},
      {"TwoByte", "\xC3\xA9", u"\u00E9", false},
      {"ThreeByte", "\xE2\x82\xAC", u"\u20AC", false},
      {"FourByte", "\xF0\x9F\x98\x80", u"\U0001F600", false},
      {"Byte80", "\x80", u"\u20AC", true},
      {"ByteFF", "\xFF", u"\u00FF", true},
  };
  for (const TRow& row : rows) {
    for (std::size_t at = 0; at < 40; ++at) {
      SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(at));
      const std::string before(at, 'a');
      const std::string after(40 - at, 'z');
      TStringList list;
      list.LoadFromBytes(before + row.piece + after);
      const std::u16string line =
          std::u16string(at, u'a') + row.text + std::u16string(40 - at, u'z') + u"\r\n";
      EXPECT_EQ(list.Text(), line);
    }
  }
  for (std::size_t at = 0; at < 40; ++at) {
    SCOPED_TRACE("Nul at " + std::to_string(at));
    TStringList list;
    list.LoadFromBytes(std::string(at, 'a') + std::string(1, '\0') + std::string(40, 'z'));
    EXPECT_EQ(list.Text(), at == 0 ? u"" : std::u16string(at, u'a') + u"\r\n");
  }
}

TEST_F(TStringListFile, OpenErrors) {
  fs::create_directory("folder");
  fs::create_directory("sub");
  struct TRow {
    const char* name;
    std::u16string fileName;
    std::u16string message;
  };
  const std::vector<TRow> rows = {
      {"Missing", u"g2.txt", u"Cannot open file \"" + FullPath("g2.txt") + u"\". " + kNoFile},
      {"PathExpanded", u"sub/./../g2.txt",
       u"Cannot open file \"" + FullPath("g2.txt") + u"\". " + kNoFile},
      {"MissingFolder", u"nowhere/g2.txt",
       u"Cannot open file \"" + FullPath("nowhere/g2.txt") + u"\". " + kNoFolder},
      {"Directory", u"folder", u"Cannot open file \"" + FullPath("folder") + u"\". " + kIsFolder},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(OpenErrorOf(row.fileName), row.message);
  }
  EXPECT_FALSE(fs::exists("g2.txt"));  // never created
}

TEST_F(TStringListFile, UnreadableFile) {
  WriteFile("locked.txt", "<p>x</p>");
  fs::permissions("locked.txt", fs::perms::none);
  if (std::FILE* probe = std::fopen("locked.txt", "rb")) {
    std::fclose(probe);
    GTEST_SKIP() << "running with rights that ignore file permissions";
  }
  EXPECT_EQ(OpenErrorOf(u"locked.txt"),
            u"Cannot open file \"" + FullPath("locked.txt") + u"\". Permission denied");
}

TEST_F(TStringListFile, FailedLoadKeepsList) {
  WriteFile("g2.txt", "<p>x</p>");
  TStringList list;
  list.LoadFromFile(u"g2.txt");
  EXPECT_THROW(list.LoadFromFile(u"missing.txt"), EFOpenError);
  WriteFile("bad.txt", "\xEF\xBB\xBF\xFF");
  EXPECT_THROW(list.LoadFromFile(u"bad.txt"), EEncodingError);
  EXPECT_EQ(list.Text(), u"<p>x</p>\r\n");
  EXPECT_EQ(list.Count(), 1);
}

TEST(TStringList, TakeTextLeavesListEmpty) {
  TStringList list;
  list.LoadFromBytes("a\nb");
  EXPECT_EQ(list.TakeText(), u"a\r\nb\r\n");
  EXPECT_EQ(list.Text(), u"");
  EXPECT_EQ(list.Count(), 0);
}

// The length limit counts the text as it is handed on: line ends as two units, bytes that
// Windows-1252 widens as one unit each.
TEST(TStringList, TextLongerThanLimitIsRefused) {
  struct TRow {
    const char* name;
    std::string bytes;
    std::size_t max;
    bool refused;
  };
  const std::vector<TRow> rows = {
      {"FitsExactly", "ab", 4, false},
      {"FinalLineEndOverflows", "abc", 4, true},
      {"LoneLfCountsTwo", "a\n\n", 5, false},
      {"LoneCrCountsTwo", "a\r\r", 5, false},
      {"LineEndsOverflow", "a\r\r\n\n", 5, true},
      {"AnsiWideningFits", "\xC3\xA9\xFF", 5, false},
      {"AnsiWideningOverflows", "\xC3\xA9\xFF", 4, true},
      {"Utf16Fits", std::string("\xFF\xFEx\0y\0", 6), 4, false},
      {"LongInput", std::string(3 * TStringList::ChunkBytes, 'x'), 1000, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TStringList list(row.max);
    if (row.refused) {
      ExpectThrowMessage<ETextLengthError>(
          [&] { list.LoadFromBytes(row.bytes); },
          u"The text is longer than 2147483647 characters and cannot be addressed");
    } else {
      EXPECT_NO_THROW(list.LoadFromBytes(row.bytes));
      EXPECT_LE(list.Text().size(), row.max);
    }
  }
}

// The device fails after handing out a few bytes.
TEST(TStringList, StreamFailureIsReported) {
  TFailingStreamBuffer buffer(3, EIO);
  std::istream in(&buffer);
  TStringList list;
  ExpectThrowMessage<EReadError>([&] { list.LoadFromStream(in); }, u"Stream read error");
}

// A source of known bytes that can pretend to hold another number of them, and that counts
// what is asked of it.
class TTestSource : public TByteSource {
 public:
  // The bytes of ABytes, then AZeros zero bytes; Size() answers ASize.
  TTestSource(std::string ABytes, std::uintmax_t AZeros, std::uintmax_t ASize, bool ACanRewind)
      : FBytes(std::move(ABytes)), FZeros(AZeros), FSize(ASize), FCanRewind(ACanRewind) {}

  std::size_t Read(unsigned char* AInto, std::size_t ACount) override {
    const std::uintmax_t total = FBytes.size() + FZeros;
    const std::size_t got = static_cast<std::size_t>(std::min<std::uintmax_t>(ACount, total - FAt));
    for (std::size_t i = 0; i < got; ++i, ++FAt)
      AInto[i] = FAt < FBytes.size() ? static_cast<unsigned char>(FBytes[FAt]) : 0;
    FDelivered += got;
    return got;
  }
  std::uintmax_t Size() const override { return FSize; }
  bool Rewind() override {
    ++FRewinds;
    if (FCanRewind) FAt = 0;
    return FCanRewind;
  }
  [[noreturn]] void RaiseChanged() const override {
    throw EFileChangedError::ForFile(u"/folder/g2.txt");
  }

  std::uintmax_t Delivered() const noexcept { return FDelivered; }
  int Rewinds() const noexcept { return FRewinds; }

 private:
  std::string FBytes;
  std::uintmax_t FZeros;
  std::uintmax_t FSize;
  bool FCanRewind;
  std::uintmax_t FAt = 0;
  std::uintmax_t FDelivered = 0;
  int FRewinds = 0;
};

// The text ends at the first NUL. Reading stops there once nothing after it can change the
// text; it goes on only while a later byte could still fail a UTF-8 file or make an unmarked
// one Windows-1252, and then it stores nothing more.
TEST(TStringList, NulEndsReadingWhenNothingAfterItCounts) {
  const TScopedCodePage standIn(0);  // rows without a mark follow the portable rule, on Windows too
  constexpr std::uintmax_t kZeros = 64 * TStringList::ChunkBytes;
  struct TRow {
    const char* name;
    std::string bytes;  // followed by kZeros zero bytes
    std::u16string text;
    bool stops;  // reads no more than the first two chunks
  };
  const std::vector<TRow> rows = {
      {"AsciiBeforeNul", "<a>x</a>", u"<a>x</a>\r\n", true},
      {"NothingBeforeNul", "", u"", true},
      {"Utf16LeMark", std::string("\xFF\xFEx\0", 4), u"x\r\n", true},
      {"Utf16BeMark", std::string("\xFE\xFF\0x", 4), u"x\r\n", true},
      {"AlreadyWindows1252", "\xE9\n", u"\u00E9\r\n", true},
      {"Utf8MarkStillChecked",
       "\xEF\xBB\xBF"
       "x",
       u"x\r\n", false},
      {"NonAsciiStillJudged", "\xC3\xA9", u"\u00E9\r\n", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool known : {true, false}) {
      SCOPED_TRACE(known ? "size known" : "size not known");
      const std::uintmax_t total = row.bytes.size() + kZeros;
      TTestSource source(row.bytes, kZeros, known ? total : 0, known);
      TStringList list;
      list.LoadFromSource(source);
      EXPECT_EQ(list.Text(), row.text);
      if (row.stops) {
        EXPECT_LE(source.Delivered(), 2 * TStringList::ChunkBytes);
      } else {
        EXPECT_EQ(source.Delivered(), total);
      }
    }
  }
}

#ifdef _WIN32

// Windows: a file is shared with readers but not with writers, and names are UTF-16 throughout.
TEST_F(TStringListFile, WindowsSharingAndNames) {
  WriteFile("g2.txt", "<p>x</p>");
  const std::wstring full = (FDir / "g2.txt").wstring();
  struct TRow {
    const char* name;
    DWORD access;
    DWORD share;
    std::optional<std::u16string> message;
  };
  const std::vector<TRow> rows = {
      {"HeldForReading", GENERIC_READ, FILE_SHARE_READ, std::nullopt},
      {"HeldForReadingSharedWithWriters", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
       std::nullopt},
      {"HeldForWriting", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
       u"Cannot open file \"" + FullPath("g2.txt") + u"\". " +
           SystemText::Reason(ERROR_SHARING_VIOLATION)},
      {"HeldWithoutSharing", GENERIC_READ, 0,
       u"Cannot open file \"" + FullPath("g2.txt") + u"\". " +
           SystemText::Reason(ERROR_SHARING_VIOLATION)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    HANDLE held =
        CreateFileW(full.c_str(), row.access, row.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenErrorOf(u"g2.txt"), row.message);
    CloseHandle(held);
  }
  // Names outside the ANSI code page, by both entry points; the message names the file in full.
  const std::vector<std::wstring> names = {
      L"\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430.txt", L"\u6f22\u5b57.txt",
      L"\U0001D11E.txt"};
  for (const std::wstring& name : names) {
    const std::u16string name16 = SystemText::FromWide(name);
    SCOPED_TRACE(Utf16ToUtf8(name16));
    EXPECT_EQ(OpenErrorOf(name16), u"Cannot open file \"" + FullPath(name) + u"\". " + kNoFile);
    WriteFile(name, "<p>\xC3\xA9</p>");
    TStringList list;
    list.LoadFromFile(name16);
    EXPECT_EQ(list.Count(), 1);
    list.LoadFromPath(FDir / name);
    EXPECT_EQ(list.Count(), 1);
  }
}

// Bytes without a mark in a code page, and the text they give.
struct TCodePageRow {
  const char* name;
  unsigned codePage;
  std::string bytes;
  std::u16string text;
};

// Bytes without a mark in the code pages of western Europe, of Cyrillic and of Japanese, a
// double-byte one; the line and NUL rules hold as for every encoding.
TEST(TStringList, CodePages) {
  const std::vector<TCodePageRow> rows = {
      {"Cp1252", 1252, "\x80\x81\xE9t\xE9\xFF", u"\u20AC\u0081\u00E9t\u00E9\u00FF\r\n"},
      {"Cp1252Utf8BytesAreTwoCharacters", 1252, "\xC3\xA9", u"\u00C3\u00A9\r\n"},
      {"Cp1251", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2 \xB8\xA8",
       u"\u041F\u0440\u0438\u0432\u0435\u0442 \u0451\u0401\r\n"},
      {"Cp932", 932, "\x82\xA0\x93\xFA\x96\x7B\x8C\xEA", u"\u3042\u65E5\u672C\u8A9E\r\n"},
      {"Cp932TrailByteInAsciiRange", 932, "\x83\x5C\x83\x41", u"\u30BD\u30A2\r\n"},
      {"Cp932SingleByteKatakana", 932, "\xB1\xB2", u"\uFF71\uFF72\r\n"},
      {"Cp932LineEnds", 932, "\x82\xA0\r\n\x82\xA2\r\x82\xA4\n", u"\u3042\r\n\u3044\r\n\u3046\r\n"},
      {"Cp932Nul", 932, std::string("\x82\xA0\0\x82\xA2", 5), u"\u3042\r\n"},
      {"Cp1251Nul", 1251, std::string("\xC0\0\xC1", 3), u"\u0410\r\n"},
  };
  for (const TCodePageRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TScopedCodePage codePage(row.codePage);
    TStringList list;
    list.LoadFromBytes(row.bytes);
    EXPECT_EQ(list.Text(), row.text);
  }
}

// A character that one read ends in the middle of is decoded whole. In code page 932 the lead
// byte is told from the start of the text, since the second byte of 0x88 0x9F is itself in the
// range of lead bytes; Windows may also use UTF-8 as its ANSI code page.
TEST(TStringList, CodePageCharacterAcrossChunks) {
  constexpr std::size_t kChunk = TStringList::ChunkBytes;
  const std::vector<TCodePageRow> rows = {
      {"Cp932", 932, "\x88\x9F", u"\u4E9C"},
      {"Utf8ThreeBytes", CP_UTF8, "\xE2\x82\xAC", u"\u20AC"},
      {"Utf8FourBytes", CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const TCodePageRow& row : rows) {
    const TScopedCodePage codePage(row.codePage);
    for (std::size_t shift = 0; shift < 4; ++shift) {
      SCOPED_TRACE(std::string(row.name) + " shift " + std::to_string(shift));
      std::string bytes(shift, 'a');
      std::u16string expected(shift, u'a');
      while (bytes.size() < kChunk + 8) {
        bytes += row.bytes;
        expected += row.text;
      }
      expected += u"\r\n";
      TStringList list;
      list.LoadFromBytes(bytes);
      EXPECT_EQ(list.Text(), expected);
    }
  }
}

// A file without a mark is read in the system's ANSI code page. The code-page tests run this
// under several locales, naming the code page that Wine should derive from each.
TEST(TStringList, ReadsInSystemCodePage) {
  if (const char* expected = std::getenv("QUILLMARK_EXPECTED_ACP")) {
    EXPECT_EQ(GetACP(), static_cast<UINT>(std::stoul(expected)));
  }
  EXPECT_EQ(DefaultSystemCodePage(), GetACP());
  const std::vector<TCodePageRow> rows = {
      {"Cp1252", 1252, "\xC0\xE9", u"\u00C0\u00E9\r\n"},
      {"Cp1251", 1251, "\xC0\xE9", u"\u0410\u0439\r\n"},
      {"Cp932", 932, "\x82\xA0", u"\u3042\r\n"},
  };
  for (const TCodePageRow& row : rows) {
    if (row.codePage != GetACP()) continue;
    SCOPED_TRACE(row.name);
    const TScratchFolder folder;
    folder.Write("g2.txt", row.bytes);
    TStringList list;
    list.LoadFromFile(u"g2.txt");
    EXPECT_EQ(list.Text(), row.text);
    return;
  }
  GTEST_SKIP() << "no row for code page " << GetACP();
}

#endif

// A file that holds more or fewer bytes by the end than it did at open was changed while it
// was read; the same bytes with the size they have are read as usual.
TEST(TStringList, FileChangedWhileReadIsReported) {
  const std::string bytes = "<p>x</p>" + std::string(3 * TStringList::ChunkBytes, 'y');
  struct TRow {
    const char* name;
    std::uintmax_t size;
    bool changed;
  };
  const std::vector<TRow> rows = {
      {"Shrank", bytes.size() + 1, true}, {"ShrankToHalf", 2 * bytes.size(), true},
      {"Grew", bytes.size() - 1, true},   {"GrewFromOneByte", 1, true},
      {"Same", bytes.size(), false},      {"SizeNotKnown", 0, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TTestSource source(bytes, 0, row.size, true);
    TStringList list;
    if (row.changed) {
      ExpectThrowMessage<EFileChangedError>([&] { list.LoadFromSource(source); },
                                            u"File \"/folder/g2.txt\" changed while it was read");
      EXPECT_EQ(list.Count(), 0);
    } else {
      list.LoadFromSource(source);
      EXPECT_EQ(list.Count(), 1);
    }
  }
  // Reading that stops at a NUL has nothing to compare.
  const std::uintmax_t zeros = 10 * TStringList::ChunkBytes;
  for (const std::uintmax_t size : {std::uintmax_t{5}, 2 * zeros}) {
    SCOPED_TRACE(size);
    TTestSource cut(std::string("<p>x</p>\0", 9), zeros, size, true);
    TStringList list;
    list.LoadFromSource(cut);
    EXPECT_EQ(list.Text(), u"<p>x</p>\r\n");
  }
}

// A text too long for the limit is refused before it is built: a source of known size whose
// worst case passes the limit is counted first and not read a second time; a stream that
// cannot go back keeps its bytes beyond a sixteenth of the limit in a temporary file until
// their length is known. Either way the result is that of reading the bytes in one piece.
TEST(TStringList, TooLongTextIsRefusedBeforeItIsBuilt) {
  constexpr std::size_t kMax = 4000;
  const std::string lines(kMax / 2, '\n');  // 2 units a byte
  struct TRow {
    const char* name;
    std::string bytes;
    bool refused;
  };
  const std::vector<TRow> rows = {
      {"AsciiFits", std::string(kMax - 2, 'x'), false},
      {"AsciiOneTooMany", std::string(kMax - 1, 'x'), true},
      {"LineEndsFit", lines.substr(1), false},
      {"LineEndsPassLimit", lines + "x", true},
      {"CrLfAcrossEverything", std::string(kMax / 2 - 1, '\r') + "\n", false},
      {"Windows1252LateFits", "\xC3\xA9" + std::string(kMax - 5, 'x') + "\xFF", false},
      {"Windows1252LatePassesLimit", "\xC3\xA9" + std::string(kMax - 4, 'x') + "\xFF", true},
      {"NulLate", std::string(kMax - 2, 'x') + std::string("\0", 1) + lines, false},
      {"Utf8MarkInvalidLate", "\xEF\xBB\xBF" + std::string(kMax / 2, 'x') + "\xFF", false},
      {"Utf16", "\xFF\xFE" + std::string(kMax * 2 - 4, 'x'), false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TStringList whole;
    std::optional<std::u16string> expected;
    try {
      whole.LoadFromBytes(row.bytes);
      expected = whole.Text();
    } catch (const EEncodingError&) {
    }
    for (const bool known : {true, false}) {
      SCOPED_TRACE(known ? "known size" : "stream");
      TTestSource source(row.bytes, 0, known ? row.bytes.size() : 0, known);
      TStringList list(kMax);
      if (row.refused) {
        EXPECT_THROW(list.LoadFromSource(source), ETextLengthError);
        // Rewound only to learn that it could be: a refused file is never read again.
        if (known) {
          EXPECT_EQ(source.Rewinds(), 1);
        }
      } else if (expected) {
        list.LoadFromSource(source);
        EXPECT_EQ(list.Text(), expected);
      } else {
        EXPECT_THROW(list.LoadFromSource(source), EEncodingError);
      }
    }
  }
}

// Standard input and other C files: a failed read gives the system's reason.
TEST(TStdioSource, FailedReadGivesReason) {
  std::FILE* file = std::fopen(".", "rb");
  if (file == nullptr) GTEST_SKIP() << "the system does not open folders for reading";
  TStdioSource source(file, 0);
  TStringList list;
  ExpectThrowMessage<EReadError>([&] { list.LoadFromSource(source); },
                                 u"Stream read error. Is a directory");
  std::fclose(file);
}

}  // namespace
