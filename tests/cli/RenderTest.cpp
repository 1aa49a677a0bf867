// uRender::Run in-process, with string streams for standard input, output and error.

#include "uRender.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

#include "Exception.h"
#include "SystemText.h"
#include "TFailingStreamBuffer.h"
#include "TScopedCodePage.h"
#include "TScratchFolder.h"
#include "TStringList.h"
#include "TextCodec.h"
#include "uHtmlItem.h"
// The worked examples are shared with the tag tree's tests.
#include "../support/WorkedExamples.h"

namespace {

namespace fs = std::filesystem;

// What one in-process run leaves behind: the value Run returned and all it wrote to each of the
// two output streams. Nothing here touches the real standard streams of the test program.
struct TResult {
  int status;
  std::string out;
  std::string err;
};

// AArgs holds the arguments alone, without a program name in front: the first element is already
// an option or a file. AStdin matters only to runs that read "-"; a std::string is used so that it
// can carry NUL bytes.
TResult RunWith(const std::vector<std::string>& AArgs, const std::string& AStdin = "") {
  std::istringstream in(AStdin);
  std::ostringstream out;
  std::ostringstream err;
  // Run has to finish before the strings are taken from out and err, so its status is kept in a
  // local first.
  const int status = uRender::Run(AArgs, in, out, err);
  return {status, out.str(), err.str()};
}

// The sources are copied into std::string objects while the namespace's variables are initialised,
// before main runs any test, so the tables below can use them freely.
const std::string kExample1(WorkedExample("nested document").Source);
const std::string kExample2(WorkedExample("unclosed items and a comment").Source);
const std::string kExample3(WorkedExample("empty and blank inner texts").Source);

// The expected outlines come from the same worked examples as the inputs, so a changed example
// moves input and expectation together. They have LF line ends; rows for --crlf pass them through
// WithCrLf.
const std::string kOutline1 = ProgramOutline(WorkedExample("nested document"));
const std::string kOutline2 = ProgramOutline(WorkedExample("unclosed items and a comment"));
const std::string kOutline3 = ProgramOutline(WorkedExample("empty and blank inner texts"));

// Puts a CR before every LF, so "a\nb\n" becomes "a\r\nb\r\n". The text must have bare LFs only:
// an existing CR LF would come out as CR CR LF.
std::string WithCrLf(const std::string& AText) {
  std::string out;
  for (const char c : AText) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The renderings as the program writes them: what the viewer's text box holds, as UTF-8.
TEST(Run, WritesRenderings) {
  const TScopedCodePage standIn(0);  // rows without a mark follow the portable rule, on Windows too
  struct TRow {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
  };
  // Each output is the rendering followed by one line end, which is why an empty input still gives
  // "\n", or "\r\n" with --crlf. A CR inside an inner text comes out as the chosen line end.
  // Inputs with NUL bytes need an explicit length, since a plain literal would stop at the first
  // NUL: the surrogate row is 2 bytes of mark plus 8 units of 2 bytes, 18 in all, and the
  // NulEndsInput row is 8 + 1 + 8 = 17.
  const std::vector<TRow> rows = {
      {"Example1Outline", {"-"}, kExample1, kOutline1},
      {"Example1OutlineByName", {"--outline", "-"}, kExample1, kOutline1},
      {"Example1Text", {"--text", "-"}, kExample1, "One\n"},
      {"Example1CrLf", {"--crlf", "-"}, kExample1, WithCrLf(kOutline1)},
      {"Example2Outline", {"-"}, kExample2, kOutline2},
      {"Example2Text", {"--text", "-"}, kExample2, "One\n"},
      {"Example3Outline", {"-"}, kExample3, kOutline3},
      {"Example3Text", {"--text", "-"}, kExample3, "a</b>c\n \n"},
      {"Example3TextCrLf", {"--text", "--crlf", "-"}, kExample3, "a</b>c\r\n \r\n"},
      {"EmptyInputOutline", {"-"}, "", "\n"},
      {"EmptyInputText", {"--text", "-"}, "", "\n"},
      {"EmptyInputCrLf", {"--crlf", "-"}, "", "\r\n"},
      {"NoTags", {"-"}, "just text\n", "\n"},
      {"LineBreakInInnerText",
       {"-"},
       "<ul><li>a\rb</li></ul>",
       "\n<ul>\n    <li>a\nb</li>\n</ul>\n\n"},
      {"LineBreakInInnerTextText", {"--text", "-"}, "<ul><li>a\nb</li></ul>", "a\nb\n"},
      {"VoidTags", {"-"}, "<img src=a><hr>", "\n<img src=a>\n<hr>\n\n"},
      {"NonAscii",
       {"--text", "-"},
       "<b>\xC3\xA9\xF0\x9F\x98\x80</b>",
       "\xC3\xA9\xF0\x9F\x98\x80\n"},
      {"Windows1252Input", {"--text", "-"}, "<b>\xE9t\xE9</b>", "\xC3\xA9t\xC3\xA9\n"},
      {"LoneSurrogateAsReplacement",
       {"--text", "-"},
       std::string("\xFF\xFE<\0b\0>\0\0\xD8<\0/\0b\0>\0", 18),
       "\xEF\xBF\xBD\n"},
      {"NulEndsInput", {"--text", "-"}, std::string("<b>x</b>\0<i>y</i>", 17), "x\n"},
  };
  for (const TRow& row : rows) {
    // The trace adds the row's name to a failure message. The checks are EXPECT and not ASSERT, so
    // one wrong row does not hide those after it.
    SCOPED_TRACE(row.name);
    const TResult result = RunWith(row.args, row.input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, "");
  }
}

// With --tree each item becomes one JSON object on a line of its own, parents before their
// children. The rows compare whole lines, so the order of the keys is fixed here too.
TEST(Run, WritesTreeAsJsonLines) {
  struct TRow {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
  };
  // Positions start at 1 and include both ends: "<html>" is 1 to 6 and "<body>" 7 to 12. Zeros
  // stand for a tag that is not there, as with the tail of "<br>" and both tags of the root. They
  // count UTF-16 units, not bytes: the Escapes head is 14 units, a surrogate pair being two of
  // them, and its line break counts one more, so it ends at 15. A bare "<p>" has an empty name,
  // while "<i" followed by a line break is named "I".
  const std::vector<TRow> rows = {
      {"Example1",
       {"--tree", "-"},
       kExample1,
       "{\"depth\":0,\"name\":\"\",\"head\":\"\",\"tail\":\"\",\"headBegin\":0,\"headEnd\":0,"
       "\"tailBegin\":0,\"tailEnd\":0,\"children\":1}\n"
       "{\"depth\":1,\"name\":\"HTML\",\"head\":\"<html>\",\"tail\":\"</html>\",\"headBegin\":1,"
       "\"headEnd\":6,\"tailBegin\":44,\"tailEnd\":50,\"children\":1}\n"
       "{\"depth\":2,\"name\":\"BODY\",\"head\":\"<body>\",\"tail\":\"</body>\",\"headBegin\":7,"
       "\"headEnd\":12,\"tailBegin\":37,\"tailEnd\":43,\"children\":2}\n"
       "{\"depth\":3,\"name\":\"\",\"head\":\"<p>\",\"tail\":\"</p>\",\"headBegin\":13,"
       "\"headEnd\":15,\"tailBegin\":19,\"tailEnd\":22,\"children\":0}\n"
       "{\"depth\":3,\"name\":\"\",\"head\":\"<p>\",\"tail\":\"</p>\",\"headBegin\":23,"
       "\"headEnd\":25,\"tailBegin\":33,\"tailEnd\":36,\"children\":1}\n"
       "{\"depth\":4,\"name\":\"BR\",\"head\":\"<br>\",\"tail\":\"\",\"headBegin\":29,"
       "\"headEnd\":32,\"tailBegin\":0,\"tailEnd\":0,\"children\":0}\n"},
      {"EmptyInputIsRootOnly",
       {"--tree", "--crlf", "-"},
       "",
       "{\"depth\":0,\"name\":\"\",\"head\":\"\",\"tail\":\"\",\"headBegin\":0,\"headEnd\":0,"
       "\"tailBegin\":0,\"tailEnd\":0,\"children\":0}\r\n"},
      // A line break inside a tag, counted as CR LF; every kind of escape; a lone surrogate as
      // its escape, a valid pair as UTF-8.
      {"Escapes",
       {"--tree", "-"},
       std::string("\xFF\xFE"
                   "<\0i\0\n\0\"\0\\\0\t\0\x01\0\x08\0\x0C\0\xE9\0=\xD8\0\xDE\0\xDC>\0",
                   30),
       "{\"depth\":0,\"name\":\"\",\"head\":\"\",\"tail\":\"\",\"headBegin\":0,\"headEnd\":0,"
       "\"tailBegin\":0,\"tailEnd\":0,\"children\":1}\n"
       "{\"depth\":1,\"name\":\"I\",\"head\":\"<i\\r\\n\\\"\\\\\\t\\u0001\\b\\f\xC3\xA9"
       "\xF0\x9F\x98\x80\\udc00>\",\"tail\":\"\",\"headBegin\":1,\"headEnd\":15,\"tailBegin\":0,"
       "\"tailEnd\":0,\"children\":0}\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TResult result = RunWith(row.args, row.input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST(Run, ArgumentsAndErrors) {
  // Closes each usage error, the rows with status 2. Errors in the input itself, with status 1,
  // come without this hint.
  const std::string kTry = "Try 'quillmark-render --help'.\n";
  // One message serves a missing, empty, malformed or out-of-range value alike, so the rows below
  // differ only in how the value is wrong.
  const std::string kThreadsValue =
      "quillmark-render: The option --threads takes a whole number from 1 to 4096.\n" + kTry;
  struct TRow {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    // 0 for success, 2 for wrong arguments, 1 for input that cannot be decoded.
    int status;
    std::string out;  // exact; for help, a prefix
    std::string err;  // exact
  };
  // Rows with status 2 expect no output even where "<a>" could have been rendered: arguments are
  // judged before anything is written. The pair in an "excludes" message has a fixed order, so
  // "--tree --text" still reports --text first. In UnknownBeforeDashDash "a" is taken as the file,
  // which leaves "--bogus" and "b" as the unexpected ones. A UTF-8 mark binds the input to UTF-8,
  // so bad bytes after it are an error, whereas the unmarked "\xE9t\xE9" in WritesRenderings is
  // still accepted.
  const std::vector<TRow> rows = {
      {"Version", {"--version"}, "", 0, "quillmark-render 1.0.0.0\n", ""},
      {"Help",
       {"--help"},
       "",
       0,
       "Usage: quillmark-render [--text | --outline | --tree] [--crlf] [--threads N] [FILE | -]\n",
       ""},
      {"ShortHelp",
       {"-h"},
       "",
       0,
       "Usage: quillmark-render [--text | --outline | --tree] [--crlf] [--threads N] [FILE | -]\n",
       ""},
      {"UnknownOption",
       {"--bogus", "-"},
       "<a>",
       2,
       "",
       "quillmark-render: The following argument was not expected: --bogus.\n" + kTry},
      {"TwoRenderings",
       {"--text", "--outline", "-"},
       "<a>",
       2,
       "",
       "quillmark-render: --text excludes --outline.\n" + kTry},
      {"TextAndTree",
       {"--tree", "--text", "-"},
       "<a>",
       2,
       "",
       "quillmark-render: --text excludes --tree.\n" + kTry},
      // --threads takes decimal digits only, 1 to 4096, and once.
      {"ThreadsZero", {"--threads", "0", "-"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsAboveMost", {"--threads", "4097", "-"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsFarAboveMost", {"--threads=99999999999999999999999", "-"}, "", 2, "", kThreadsValue},
      {"ThreadsHex", {"--threads", "0x10", "-"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsPlus", {"--threads", "+4", "-"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsMinus", {"--threads=-4", "-"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsBlankBefore", {"--threads", " 4", "-"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsBlankAfter", {"--threads", "4 ", "-"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsWord", {"--threads", "abc", "-"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsFraction", {"--threads", "2.0", "-"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsMissing", {"-", "--threads"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsEmpty", {"--threads=", "-"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsOptionAsValue", {"--threads", "--text", "-"}, "<a>", 2, "", kThreadsValue},
      {"ThreadsTwice",
       {"--threads", "4", "--threads=4", "-"},
       "<a>",
       2,
       "",
       "quillmark-render: The option --threads is given more than once.\n" + kTry},
      // The first wrong argument is the one reported.
      {"ThreadsAfterFlagValue",
       {"--crlf=1", "--threads", "x"},
       "",
       2,
       "",
       "quillmark-render: The option --crlf takes no value.\n" + kTry},
      {"ThreadsBeforeUnknown", {"--threads", "x", "--bogus"}, "", 2, "", kThreadsValue},
      {"ThreadsLeadingZeros", {"--text", "--threads", "0004", "-"}, "<b>x</b>", 0, "x\n", ""},
      {"ThreadsMost", {"--text", "--threads=4096", "-"}, "<b>x</b>", 0, "x\n", ""},
      {"TwoFiles",
       {"-", "other"},
       "<a>",
       2,
       "",
       "quillmark-render: The following argument was not expected: other.\n" + kTry},
      // In the order given; after "--" the first argument is the file, even "--".
      {"ThreeFiles",
       {"a", "b", "c"},
       "",
       2,
       "",
       "quillmark-render: The following arguments were not expected: b c.\n" + kTry},
      {"DashDashTwice",
       {"--", "--", "s.txt"},
       "",
       2,
       "",
       "quillmark-render: The following argument was not expected: s.txt.\n" + kTry},
      {"UnknownBeforeDashDash",
       {"--bogus", "--", "a", "b"},
       "",
       2,
       "",
       "quillmark-render: The following arguments were not expected: --bogus b.\n" + kTry},
      // A flag takes no value, not even one that agrees with it.
      {"TextZero",
       {"--text=0", "-"},
       "<b>x</b>",
       2,
       "",
       "quillmark-render: The option --text takes no value.\n" + kTry},
      {"HelpZero",
       {"--help=0"},
       "",
       2,
       "",
       "quillmark-render: The option --help takes no value.\n" + kTry},
      {"VersionOne",
       {"--version=1"},
       "",
       2,
       "",
       "quillmark-render: The option --version takes no value.\n" + kTry},
      {"CrLfValue",
       {"--crlf=yes", "-"},
       "",
       2,
       "",
       "quillmark-render: The option --crlf takes no value.\n" + kTry},
      {"NotUtf8Argument",
       {"-", "\xFF\xC3x"},
       "",
       2,
       "",
       "quillmark-render: The following argument was not expected: \\xFF\\xC3x.\n" + kTry},
      {"InvalidUtf8AfterMark",
       {"-"},
       "\xEF\xBB\xBF<a>\xC0\x80",
       1,
       "",
       "quillmark-render: No mapping for the Unicode character exists in the target multi-byte "
       "code page.\n"},
      {"Utf16MarkAndOneByte",
       {"--tree", "-"},
       "\xFE\xFF<",
       1,
       "",
       "quillmark-render: No mapping for the Unicode character exists in the target multi-byte "
       "code page.\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TResult result = RunWith(row.args, row.input);
    EXPECT_EQ(result.status, row.status);
    // row.name is a plain char pointer, so one side is made a std::string to compare the
    // characters and not the addresses.
    if (row.name == std::string("Help") || row.name == std::string("ShortHelp")) {
      // Only the usage line is pinned, so the rest of the help may change freely. Output shorter
      // than the prefix fails as well, because substr then returns just what there is.
      EXPECT_EQ(result.out.substr(0, row.out.size()), row.out);
    } else {
      EXPECT_EQ(result.out, row.out);
    }
    EXPECT_EQ(result.err, row.err);
  }
}

// Files are opened by their name relative to the working directory; "g2.txt" by default.
class RunInFolder : public ::testing::Test {
 protected:
  // Writes the bytes as given into the folder of the running test; GoogleTest builds a new
  // fixture, and so a new folder, for each test.
  void WriteFile(const std::string& AName, const std::string& ABytes) const {
    FFolder.Write(AName, ABytes);
  }
  // Must stay declared before FDir: members are initialised in the order of declaration, and FDir
  // is bound to what this object's Path() returns.
  TScratchFolder FFolder{"quillmark-render-test-"};
  const fs::path& FDir = FFolder.Path();
};

TEST_F(RunInFolder, ReadsFiles) {
  WriteFile("g2.txt", kExample1);
  WriteFile("two.html", kExample2);
#ifndef _WIN32
  WriteFile("caf\xE9.html", kExample1);  // a name that is not UTF-8
#endif
  // A relative name, though openError below expects the folder under FDir: the tests rely on the
  // scratch folder being the working directory while they run.
  fs::create_directory("folder");
  // Builds the whole error line for a name in the scratch folder. The message shows the full path
  // although the argument was relative, and the reason is asked of SystemText because its wording
  // belongs to the system. The closing full stop is left to DisplayMessage; the row
  // NotUtf8NameMissing spells it out by hand.
  const auto openError = [&](const char* AName, const std::u16string& AReason) {
    return "quillmark-render: " +
           Utf16ToUtf8(DisplayMessage(u"Cannot open file \"" + SystemText::PathText(FDir / AName) +
                                      u"\". " + AReason)) +
           "\n";
  };
  struct TRow {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The first two rows name no file and so read g2.txt. After "--" a name that begins with a dash
  // is a file: "-x" and "--threads" are looked up in the folder and reported as missing, with
  // status 1 and not the 2 of a usage error.
  const std::vector<TRow> rows = {
      {"DefaultFile", {}, 0, kOutline1, ""},
      {"DefaultFileText", {"--text"}, 0, "One\n", ""},
      {"NamedFile", {"two.html"}, 0, kOutline2, ""},
      {"Missing", {"missing.html"}, 1, "", openError("missing.html", SystemText::NoFile())},
      {"Directory", {"--tree", "folder"}, 1, "", openError("folder", SystemText::IsFolder())},
      {"DashDashBeforeName", {"--", "-x"}, 1, "", openError("-x", SystemText::NoFile())},
      {"ThreadsAfterDashDashIsFile",
       {"--", "--threads"},
       1,
       "",
       openError("--threads", SystemText::NoFile())},
#ifndef _WIN32
      // A name that is not UTF-8 opens by its bytes and is shown with "\xNN" for them.
      {"NotUtf8Name", {"--text", "caf\xE9.html"}, 0, "One\n", ""},
      {"NotUtf8NameMissing",
       {"caf\xE9\xC3.txt"},
       1,
       "",
       "quillmark-render: Cannot open file \"" + FDir.string() + "/caf\\xE9\\xC3.txt\". " +
           Utf16ToUtf8(SystemText::NoFile()) + ".\n"},
#endif
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TResult result = RunWith(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
  }
  // Done last, since the rows above need the default file. With it gone, a run without arguments
  // has to name g2.txt in its error.
  fs::remove("g2.txt");
  EXPECT_EQ(RunWith({}).err, openError("g2.txt", SystemText::NoFile()));
}

TEST(Run, ReportsWriteErrors) {
  // Large enough that the output goes out in several blocks.
  std::string big;
  // Makes 1,288,890 bytes: 8 for the tags and the line break in each of the 100,000 lines, plus
  // 488,890 digits. The 300000 used in the rows below thus lies well inside the output.
  for (int i = 0; i < 100000; ++i)
    big += "<p>" + std::to_string(i) + "</p>\n";
  struct TRow {
    const char* name;
    std::size_t good;
    // The system's error number, an errno value or a Windows error code. With 0 there is no reason
    // to show, and the message ends after its first sentence.
    int error;
    std::string err;
  };
#ifdef _WIN32
  // Asks the system for the reason at run time, since Windows words it in the user's language.
  const auto reported = [](DWORD AError) {
    return "quillmark-render: " +
           Utf16ToUtf8(
               DisplayMessage(u"Cannot write to standard output. " + SystemText::Reason(AError))) +
           "\n";
  };
  // The codes for a reader that has gone away expect an empty error text: such a run ends quietly,
  // though still with status 1.
  const std::vector<TRow> rows = {
      {"NoRoom", 0, ERROR_DISK_FULL, reported(ERROR_DISK_FULL)},
      {"FailsLater", 300000, ERROR_WRITE_FAULT, reported(ERROR_WRITE_FAULT)},
      {"NoReason", 0, 0, "quillmark-render: Cannot write to standard output.\n"},
      {"ReaderGone", 300000, ERROR_NO_DATA, ""},
      {"PipeBroken", 300000, ERROR_BROKEN_PIPE, ""},
      {"PipeNotConnected", 0, ERROR_PIPE_NOT_CONNECTED, ""},
      // A write that failed for want of memory is reported as memory.
      {"NoMemory", 300000, ERROR_NOT_ENOUGH_MEMORY, "quillmark-render: Out of memory.\n"},
      {"NoMemoryLeft", 0, ERROR_OUTOFMEMORY, "quillmark-render: Out of memory.\n"},
  };
#else
  // EPIPE is the one error that is passed over in silence. ENOMEM replaces the whole message about
  // standard output instead of being added to it as a reason.
  const std::vector<TRow> rows = {
      {"NoRoom", 0, ENOSPC,
       "quillmark-render: Cannot write to standard output. No space left on device.\n"},
      {"FailsLater", 300000, EIO,
       "quillmark-render: Cannot write to standard output. Input/output error.\n"},
      {"NoReason", 0, 0, "quillmark-render: Cannot write to standard output.\n"},
      {"ReaderGone", 300000, EPIPE, ""},
      // A write that failed for want of memory is reported as memory.
      {"NoMemory", 300000, ENOMEM, "quillmark-render: Out of memory.\n"},
  };
#endif
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row, so no row starts with a buffer that has already failed.
    TFailingStreamBuffer buffer(row.good, row.error);
    std::ostream out(&buffer);
    std::istringstream in(big);
    std::ostringstream err;
    // The status is 1 for every row, including those that report nothing, so a caller can still
    // tell that the output is incomplete.
    EXPECT_EQ(uRender::Run({"-"}, in, out, err), 1);
    EXPECT_EQ(err.str(), row.err);
  }
}

// Counts the lines written to it and keeps the last one.
class TLineCounter : public std::streambuf {
 public:
  // Counts finished lines only: text after the last line break is not included, and LastLine()
  // does not show it either.
  std::size_t Lines() const { return FLines; }
  const std::string& LastLine() const { return FLast; }

 protected:
  // Takes whole blocks. It returns the full count, as a smaller one would make the stream report a
  // failed write.
  std::streamsize xsputn(const char* AData, std::streamsize ACount) override {
    for (std::streamsize i = 0; i < ACount; ++i)
      Put(AData[i]);
    return ACount;
  }
  // This buffer never sets up a put area, so every character written singly arrives here. An
  // end-of-file argument carries no character and must not be stored; not_eof turns it into
  // another value, because returning end-of-file would signal failure.
  int_type overflow(int_type AChar) override {
    if (!traits_type::eq_int_type(AChar, traits_type::eof())) Put(traits_type::to_char_type(AChar));
    return traits_type::not_eof(AChar);
  }

 private:
  void Put(char AChar) {
    if (AChar == '\n') {
      ++FLines;
      // The swap hands over the finished line without copying it and gives FCurrent the older
      // line's storage to use again. The clear has to follow, or the next line would be appended
      // to that older text. However long the output, only two lines are held at a time.
      FLast.swap(FCurrent);
      FCurrent.clear();
    } else {
      FCurrent += AChar;
    }
  }
  std::size_t FLines = 0;
  // The line still being collected; it survives from one write to the next, as a write may end in
  // the middle of a line.
  std::string FCurrent;
  std::string FLast;
};

// A tree far deeper than any call stack: one line per item, in pre-order.
TEST(Run, TreeOfAnyDepth) {
  // Gives 3,000,000 bytes of opening tags followed by 4,000,000 of closing ones. Code that calls
  // itself once per level would be likely to run out of stack here.
  constexpr int kDepth = 1'000'000;
  std::string input;
  for (int i = 0; i < kDepth; ++i)
    input += "<a>";
  for (int i = 0; i < kDepth; ++i)
    input += "</a>";
  TLineCounter counter;
  std::ostream out(&counter);
  std::istringstream in(input);
  std::ostringstream err;
  // An ASSERT, because the counts below mean nothing if the run failed.
  ASSERT_EQ(uRender::Run({"--tree", "-"}, in, out, err), 0);
  // One line for each tag and one for the root, which has depth 0.
  EXPECT_EQ(counter.Lines(), std::size_t{kDepth} + 1);
  // In pre-order the last line is the innermost item. Its head follows 999,999 tags of 3
  // characters, so it begins at 2,999,998 and ends at 3,000,000; its closing tag comes right
  // after, at 3,000,001 to 3,000,004.
  EXPECT_EQ(counter.LastLine(),
            "{\"depth\":1000000,\"name\":\"\",\"head\":\"<a>\",\"tail\":\"</a>\","
            "\"headBegin\":2999998,\"headEnd\":3000000,\"tailBegin\":3000001,"
            "\"tailEnd\":3000004,\"children\":0}");
}

// A tag text and a name longer than the slices they are written in: a pair that straddles a
// slice's end stays a pair, the escapes around it come out whole, and the name is upper-cased.
TEST(Run, TreeWritesLongTagTexts) {
  // The pair begins at index at of the head, counted from 0, and at index at - 1 of the name,
  // which lacks the "<". The loop therefore moves it across 8192 in both: with 8191 it straddles
  // that point in the head, with 8192 in the name.
  for (std::size_t at = 8188; at <= 8196; ++at) {
    SCOPED_TRACE(at);
    // After the pair come a low surrogate on its own, a quote and a line break, so that each kind
    // of escape also lands near the end of a slice.
    std::u16string head = u"<a" + std::u16string(at - 2, u'x') + u"\U0001F600\xDC00\"\n>";
    head += std::u16string(20000, u'y') + u">";
    // The input is UTF-16 with its mark, low byte first, because a lone surrogate has no valid
    // form in UTF-8.
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : head) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    const TResult result = RunWith({"--tree", "-"}, bytes);
    const std::string expected = "\"head\":\"<a" + std::string(at - 2, 'x') +
                                 "\xF0\x9F\x98\x80\\udc00\\\"\\r\\n>\",\"tail\"";
    EXPECT_NE(result.out.find(expected), std::string::npos);
    // The name ends before the line break but takes in the quote, which is not a separator here.
    // Only the letters change in upper-casing; the pair and the lone surrogate stay as they are.
    const std::string name =
        "\"name\":\"A" + std::string(at - 2, 'X') + "\xF0\x9F\x98\x80\\udc00\\\"\",";
    EXPECT_NE(result.out.find(name), std::string::npos);
  }
}

// The streamed output is byte for byte the rendering string, on an input large enough to be cut
// into many pieces, with pairs, lone surrogates and line breaks all over it.
TEST(Run, StreamedOutputEqualsRenderingString) {
  // A fixed seed makes the source the same on every run, so a failure can be repeated. The
  // standard fixes the numbers of mt19937, and taking the remainder keeps them free of
  // library-specific distributions.
  std::mt19937 random(7);
  // Some pieces are broken on purpose: stray angle brackets, closing tags without an opening one,
  // and half pairs. A high half drawn just before a low one joins it to form a valid pair.
  const std::u16string units[] = {u"<p>",    u"</p>",   u"<b x=\"1\">", u"</b>",
                                  u"text ",  u"\r\n",   u"\U0001F600",  u"\xD800",
                                  u"\xDC00", u"\u00E9", u"<",           u">"};
  std::u16string source;
  while (source.size() < 400000)
    source += units[random() % std::size(units)];
  // As UTF-16 LE with its mark, so that every unit reaches the tree unchanged.
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : source) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  // The reference goes through the same decoding as the program's input, so both sides begin with
  // the same text and only the way of writing it differs.
  TStringList list;
  list.LoadFromBytes(bytes);
  auto root = THtmlItem::ParseHtml(list.Text());
  struct TRow {
    const char* name;
    std::vector<std::string> args;
    std::u16string rendering;
  };
  // The rendering strings hold CR LF line breaks, so --crlf lets them be compared as they are; the
  // program adds just the last line end.
  const std::vector<TRow> rows = {
      {"Outline", {"--crlf", "-"}, root->GetFormatedHtmlText()},
      {"Text", {"--crlf", "--text", "-"}, root->GetHtmlText()},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TResult result = RunWith(row.args, bytes);
    EXPECT_EQ(result.status, 0);
    // A plain comparison inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both
    // texts, each hundreds of thousands of bytes long.
    EXPECT_TRUE(result.out == Utf16ToUtf8(row.rendering) + "\r\n");
  }
}

}  // namespace

// A file large enough for several threads renders to the same bytes on any number of them.
TEST_F(RunInFolder, ThreadCountDoesNotChangeTheOutput) {
  std::string page;
  // Stops at 3 << 19 = 1,572,864 bytes or just above. Each line has characters of two and four
  // bytes and a CR LF, so a cut between threads may fall next to or inside any of these.
  for (int i = 0; page.size() < (std::size_t{3} << 19); ++i)
    page += "<div id=" + std::to_string(i) + "><p>caf\xC3\xA9\r\n</p><br>\xF0\x9F\x98\x80</div>\n";
  WriteFile("g2.txt", page);
  for (const char* rendering : {"--outline", "--text", "--tree"}) {
    for (const char* lineEnd : {"", "--crlf"}) {
      SCOPED_TRACE(std::string(rendering) + " " + lineEnd);
      // The run on one thread is the reference for the others. The thread count must stay at index
      // 2, where the loop below replaces it; no file is named, so g2.txt is read.
      std::vector<std::string> args = {rendering, "--threads", "1"};
      // The empty string stands for no option and is left out, as it would otherwise be passed on
      // as an argument of its own.
      if (*lineEnd) args.push_back(lineEnd);
      const TResult one = RunWith(args, "");
      ASSERT_EQ(one.status, 0);
      for (const char* threads : {"2", "7"}) {
        args[2] = threads;
        const TResult many = RunWith(args, "");
        EXPECT_EQ(many.status, 0);
        EXPECT_TRUE(many.out == one.out) << threads << " threads";
      }
    }
  }
}
