#include "uRender.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "Exception.h"
#include "TStringList.h"
#include "TUtf8Parts.h"
#include "TextCodec.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace uRender {

namespace {

constexpr const char* kUsage =
    "Usage: quillmark-render [--text | --outline | --tree] [--crlf] [--threads N] [FILE | -]\n"
    "\n"
    "Reads FILE (\"g2.txt\" when none is given; \"-\" for standard input) as the Quillmark\n"
    "viewer reads it, builds its tag tree and writes to standard output, as UTF-8:\n"
    "\n"
    "  --outline  the indented outline of the tags, as the viewer's \"FormatHTML\" (default)\n"
    "  --text     the inner texts of the innermost closed elements, as \"GetHTMLText\"\n"
    "  --tree     the tag tree as JSON Lines, one object per item in pre-order: depth, name,\n"
    "             head, tail, headBegin, headEnd, tailBegin, tailEnd, children\n"
    "  --crlf     end lines with CR LF, as the viewer's text box holds them (default LF)\n"
    "  --threads N\n"
    "             use at most N threads, 1 to 4096 (default: every core the program may\n"
    "             use); files under 1 MB use one; the output is the same for every N\n"
    "  -h, --help show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when the file cannot be read or the output not written,\n"
    "2 for wrong arguments.\n";

enum class TOutput { Outline, Text, Tree };

struct TOptions {
  bool ShowHelp = false;     // instead of a run
  bool ShowVersion = false;  // instead of a run
  TOutput Output = TOutput::Outline;
  bool CrLf = false;
  std::size_t Threads = 0;  // 0: every core the process may use
  std::string FileName = "g2.txt";
};

// The error line for AMessage. Lines are made whole before any of them is written, so that a
// failure to make one leaves nothing half-written.
std::string ErrorLine(std::u16string_view AMessage) {
  return std::string(ProgramName) + ": " + Utf16ToUtf8(DisplayMessage(AMessage)) + '\n';
}

void WriteError(std::ostream& AErr, std::u16string_view AMessage) {
  AErr << ErrorLine(AMessage);
  AErr.flush();
}

// Arguments and the texts of other libraries may hold any bytes: those that are not UTF-8 are
// shown as "\xNN".
void WriteError(std::ostream& AErr, std::string_view AMessage) {
  WriteError(AErr, FileNameText(AMessage));
}

// The error line for wrong arguments and the hint that follows it; answers ExitUsage.
int UsageError(std::ostream& AErr, std::string_view AMessage) {
  AErr << ErrorLine(FileNameText(AMessage)) + "Try '" + ProgramName + " --help'.\n";
  AErr.flush();
  return ExitUsage;
}

constexpr std::size_t kMaxThreads = 4096;

// The value of --threads: decimal digits only (no sign, blank or prefix), 1 to kMaxThreads.
// Answers false for anything else.
bool ReadThreads(std::string_view AText, std::size_t& AThreads) {
  if (AText.empty()) return false;
  std::size_t value = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    if (value > kMaxThreads) return false;  // before it can overflow
  }
  if (value == 0) return false;
  AThreads = value;
  return true;
}

// Parses AArgs into AOptions. Answers ExitUsage after writing the error lines for arguments it
// cannot accept, and -1 when the run goes on.
int ParseArguments(const std::vector<std::string>& AArgs, std::ostream& AErr, TOptions& AOptions) {
  static constexpr std::string_view kFlags[] = {"--help",    "--version", "--text",
                                                "--outline", "--tree",    "--crlf"};
  static constexpr std::string_view kThreads = "--threads";
  // The options before "--" are read here first: a flag takes no value ("--text=0" would
  // otherwise quietly mean --text), and --threads, the one option with a value, is read in
  // words of our own and left out of what the option parser sees.
  std::vector<std::string> rest;
  rest.reserve(AArgs.size());
  bool threadsGiven = false;
  for (std::size_t i = 0; i < AArgs.size(); ++i) {
    const std::string& arg = AArgs[i];
    if (arg == "--") {
      rest.insert(rest.end(), AArgs.begin() + static_cast<std::ptrdiff_t>(i), AArgs.end());
      break;
    }
    const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
    const bool hasValue = name.size() < arg.size();
    if (hasValue && std::find(std::begin(kFlags), std::end(kFlags), name) != std::end(kFlags)) {
      return UsageError(AErr, "The option " + std::string(name) + " takes no value");
    }
    if (name != kThreads) {
      rest.push_back(arg);
      continue;
    }
    if (threadsGiven) return UsageError(AErr, "The option --threads is given more than once");
    threadsGiven = true;
    const bool hasNext = !hasValue && i + 1 < AArgs.size();
    const std::string_view value = hasValue  ? std::string_view(arg).substr(name.size() + 1)
                                   : hasNext ? std::string_view(AArgs[++i])
                                             : std::string_view();
    if (!ReadThreads(value, AOptions.Threads)) {
      return UsageError(AErr, "The option --threads takes a whole number from 1 to " +
                                  std::to_string(kMaxThreads));
    }
  }
  CLI::App app{"", ProgramName};
  app.set_help_flag();  // the usage text is our own
  // The same options on every system: on Windows, too, "/name" is a file, not an option.
  app.allow_windows_style_options(false);
  app.allow_extras();  // listed below in the order given
  bool help = false, version = false, text = false, outline = false, tree = false;
  app.add_flag("-h,--help", help)->disable_flag_override();
  app.add_flag("--version", version)->disable_flag_override();
  CLI::Option* textOption = app.add_flag("--text", text)->disable_flag_override();
  CLI::Option* outlineOption = app.add_flag("--outline", outline)->disable_flag_override();
  CLI::Option* treeOption = app.add_flag("--tree", tree)->disable_flag_override();
  textOption->excludes(outlineOption)->excludes(treeOption);
  outlineOption->excludes(treeOption);
  app.add_flag("--crlf", AOptions.CrLf)->disable_flag_override();
  app.add_option("FILE", AOptions.FileName);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(rest.rbegin(), rest.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return UsageError(AErr, e.what());
  }
  std::vector<std::string> extras = app.remaining();
  // CLI11 marks where "--" ended the options with a "--" of its own among the extras.
  if (std::find(rest.begin(), rest.end(), "--") != rest.end()) {
    if (const auto marker = std::find(extras.begin(), extras.end(), "--"); marker != extras.end())
      extras.erase(marker);
  }
  if (!extras.empty()) {
    std::string message = extras.size() == 1 ? "The following argument was not expected:"
                                             : "The following arguments were not expected:";
    for (const std::string& extra : extras)
      message += " " + extra;
    return UsageError(AErr, message);
  }
  AOptions.ShowHelp = help;
  AOptions.ShowVersion = version && !help;
  AOptions.Output = text ? TOutput::Text : tree ? TOutput::Tree : TOutput::Outline;
  return -1;
}

// The file that an argument names. On Windows the arguments come as UTF-8 (main() turns the
// wide command line into it), which the path must not read in the ANSI code page; elsewhere
// they are the system's bytes.
std::filesystem::path ArgumentPath(const std::string& AArgument) {
#ifdef _WIN32
  const std::u16string name = Utf8ToUtf16(AArgument);
  return std::filesystem::path(std::wstring(name.begin(), name.end()));
#else
  return std::filesystem::path(AArgument);
#endif
}

void AppendNumber(std::string& AOut, const char* AKey, long long AValue) {
  AOut += AKey;
  AOut += std::to_string(AValue);
}

// Appends AText to AOut as the inside of a JSON string. A surrogate that is not part of a pair
// is written as its \u escape, so the text comes back unchanged from any JSON reader.
void AppendJsonChars(std::string& AOut, std::u16string_view AText) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&](char16_t AUnit) {
    AOut += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
      AOut += kHex[(AUnit >> shift) & 0xF];
  };
  const std::size_t n = AText.size();
  std::size_t plain = 0;  // start of the run that needs no escape
  const auto flush = [&](std::size_t AEnd) { AppendUtf8(AOut, AText.substr(plain, AEnd - plain)); };
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t unit = AText[i];
    if (unit >= 0x20 && unit != u'"' && unit != u'\\' && !IsSurrogate(unit)) {
      continue;
    }
    if (IsHighSurrogate(unit) && i + 1 < n && IsLowSurrogate(AText[i + 1])) {
      ++i;  // a valid pair, written as UTF-8 with its run
      continue;
    }
    flush(i);
    plain = i + 1;
    switch (unit) {
      case u'"':
        AOut += "\\\"";
        break;
      case u'\\':
        AOut += "\\\\";
        break;
      case u'\b':
        AOut += "\\b";
        break;
      case u'\f':
        AOut += "\\f";
        break;
      case u'\n':
        AOut += "\\n";
        break;
      case u'\r':
        AOut += "\\r";
        break;
      case u'\t':
        AOut += "\\t";
        break;
      default:
        escape(unit);  // other control characters and lone surrogates
    }
  }
  flush(n);
}

}  // namespace

void WriteTree(const THtmlItem& ARoot, TUtf8Writer& AWriter, std::string_view ALineEnd) {
  constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
  constexpr std::size_t kSliceUnits = std::size_t{1} << 13;
  std::string block;
  const auto handOver = [&] {
    if (block.size() >= kBlockBytes) {
      AWriter.WriteBytes(block);
      block.clear();
    }
  };
  // A tag text or name can be as long as the file; it goes out in slices, so that no line is
  // ever built whole. A slice never ends between the two halves of a pair. With AFold set, 'a'
  // to 'z' are upper-cased slice by slice, so that a long name is never copied whole.
  std::u16string folded;
  const auto putString = [&](std::u16string_view AText, bool AFold) {
    block += '"';
    while (!AText.empty()) {
      std::size_t take = std::min(AText.size(), kSliceUnits);
      if (take < AText.size() && IsHighSurrogate(AText[take - 1]) && IsLowSurrogate(AText[take])) {
        ++take;
      }
      std::u16string_view slice = AText.substr(0, take);
      if (AFold) {
        folded.assign(slice);
        for (char16_t& unit : folded)
          if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
        slice = folded;
      }
      AppendJsonChars(block, slice);
      AText.remove_prefix(take);
      handOver();
    }
    block += '"';
  };
  uHtmlItem::WalkPreOrder(ARoot, [&](const THtmlItem& AItem, std::int32_t ADepth) {
    const THtmlItemList& children = AItem.Children();
    AppendNumber(block, "{\"depth\":", ADepth);
    block += ",\"name\":";
    putString(AItem.NameToFold(), true);
    block += ",\"head\":";
    putString(AItem.Head(), false);
    block += ",\"tail\":";
    putString(AItem.Tail(), false);
    AppendNumber(block, ",\"headBegin\":", AItem.HeadBegin());
    AppendNumber(block, ",\"headEnd\":", AItem.HeadEnd());
    AppendNumber(block, ",\"tailBegin\":", AItem.TailBegin());
    AppendNumber(block, ",\"tailEnd\":", AItem.TailEnd());
    AppendNumber(block, ",\"children\":", children.Count());
    block += '}';
    block += ALineEnd;
    handOver();
  });
  AWriter.WriteBytes(block);
}

int ReportOutOfMemory(std::ostream& AErr) noexcept {
  try {
    AErr << ProgramName << ": Out of memory.\n";
    AErr.flush();
  } catch (...) {
    // Nothing more can be said.
  }
  return ExitFailure;
}

namespace {

// Whether a failed write failed for want of memory: the system's error code of EWriteError.
bool IsMemoryError(int AErrorCode) noexcept {
#ifdef _WIN32
  return AErrorCode == ERROR_NOT_ENOUGH_MEMORY || AErrorCode == ERROR_OUTOFMEMORY;
#else
  return AErrorCode == ENOMEM;
#endif
}

// Run without its handlers.
int Execute(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut,
            std::ostream& AErr, const TProcess& AProcess) {
  TOptions options;
  if (const int status = ParseArguments(AArgs, AErr, options); status >= 0) return status;
  if (options.ShowHelp || options.ShowVersion) {
    TUtf8Writer writer(AOut, false);
    writer.WriteBytes(options.ShowHelp ? std::string(kUsage)
                                       : std::string(ProgramName) + " " + Version + "\n");
    writer.Finish();
    return ExitOk;
  }
  TStringList list;
  list.SetThreads(options.Threads);
  if (options.FileName == "-") {
    if (AProcess.Input) {
      list.LoadFromSource(*AProcess.Input);
    } else {
      list.LoadFromStream(AIn);
    }
  } else {
    list.LoadFromPath(ArgumentPath(options.FileName));
  }
  std::unique_ptr<THtmlItem> root = THtmlItem::ParseHtml(list.TakeText(), options.Threads);
  TUtf8Writer writer(AOut, options.CrLf);
  TUtf8Parts parts(writer, options.CrLf);
  const std::string_view lineEnd = options.CrLf ? "\r\n" : "\n";
  switch (options.Output) {
    case TOutput::Outline:
      root->WriteFormatedHtmlText(parts, options.Threads);
      writer.WriteBytes(lineEnd);
      break;
    case TOutput::Text:
      root->WriteHtmlText(parts, options.Threads);
      writer.WriteBytes(lineEnd);
      break;
    case TOutput::Tree:
      WriteTree(*root, writer, lineEnd);
      break;
  }
  writer.Finish();
  if (AProcess.ExitWhenDone) {
    AErr.flush();
    std::_Exit(ExitOk);
  }
  return ExitOk;
}

}  // namespace

int Run(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut,
        std::ostream& AErr, const TProcess& AProcess) {
  // The outer handler also takes a std::bad_alloc raised while an error line is made.
  try {
    try {
      return Execute(AArgs, AIn, AOut, AErr, AProcess);
    } catch (const std::bad_alloc&) {
      return ReportOutOfMemory(AErr);
    } catch (const EWriteError& e) {
      if (IsMemoryError(e.ErrorCode())) return ReportOutOfMemory(AErr);
      if (!e.ReaderGone()) WriteError(AErr, e.Message());
      return ExitFailure;
    } catch (const Exception& e) {
      WriteError(AErr, e.Message());
      return ExitFailure;
    } catch (const std::exception& e) {
      WriteError(AErr, std::string_view(e.what()));
      return ExitFailure;
    }
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory(AErr);
  }
}

}  // namespace uRender
