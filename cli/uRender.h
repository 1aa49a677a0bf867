#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "QuillmarkVersion.h"
#include "TStringList.h"
#include "TUtf8Writer.h"
#include "uHtmlItem.h"

// quillmark-render: reads an HTML file as the viewer reads "g2.txt", builds its tag tree and
// writes one of the viewer's renderings, or the tree itself, to standard output.
namespace uRender {

inline constexpr const char* ProgramName = "quillmark-render";
inline constexpr const char* Version = QUILLMARK_VERSION;

// Exit statuses.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;  // the input could not be read, or the output not written
inline constexpr int ExitUsage = 2;    // the arguments are wrong

// What main() knows about the process that Run cannot see in its streams.
struct TProcess {
  // Ends the process with ExitOk as soon as all output is written, leaving the tree to the
  // system, which takes the whole heap back far faster than millions of items are freed one by
  // one. For main() only: Run does not return then.
  bool ExitWhenDone = false;
  // Standard input as main() reads it, past the C++ stream, so that a failed read gives the
  // system's reason; not owned. When null, "-" reads the AIn that Run is given.
  TByteSource* Input = nullptr;
};

// Runs the program on AArgs (the arguments without the program's name); "-" for the file reads
// AIn. Writes the result to AOut and error lines to AErr, and answers the exit status. Raises
// nothing: every error becomes a line on AErr, except a reader that has gone away (EPIPE),
// which ends the run with ExitFailure and no line. Memory that runs out anywhere, the reading
// of the arguments included, gives "Out of memory." and ExitFailure; nothing is written to AOut
// before the tree is built, and what was written before a later failure stays written.
int Run(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut,
        std::ostream& AErr, const TProcess& AProcess = {});

// Writes the line for a run that found no memory, "Out of memory.", to AErr, allocating
// nothing, and answers ExitFailure. For main(), around what it does before Run.
int ReportOutOfMemory(std::ostream& AErr) noexcept;

// Writes the tree below and including ARoot as JSON Lines: one object per item, in pre-order,
// with the keys depth, name, head, tail, headBegin, headEnd, tailBegin, tailEnd and children.
// Strings are JSON strings; a surrogate that is not part of a pair is written as its \u escape,
// so nothing is lost. Each line ends with ALineEnd. Walks with a stack of its own, so any depth
// is handled, and writes long tag texts in slices, so no line is built whole.
void WriteTree(const THtmlItem& ARoot, TUtf8Writer& AWriter, std::string_view ALineEnd);

}  // namespace uRender
