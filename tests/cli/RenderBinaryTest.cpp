// A few end-to-end runs of the quillmark-render program through the shell: real files, standard
// input, exit statuses, a full device and a reader that stops early.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "TScratchFolder.h"

namespace {

namespace fs = std::filesystem;

class RenderBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    Write("g2.txt", "<html><body><p>One</p><p>Two<br></p></body></html>\r\n");
  }

  void Write(const std::string& AName, const std::string& ABytes) const {
    FFolder.Write(AName, ABytes);
  }
  std::string Read(const std::string& AName) const { return FFolder.Read(AName); }

  // Runs AScript with bash in the test's folder, $R naming the program; answers the exit
  // status of the script.
  int Shell(const std::string& AScript) const {
    Write("run.sh", "cd '" + FDir.string() + "' || exit 99\nR='" QUILLMARK_RENDER_PATH "'\n" +
                        AScript + "\n");
    const int status = std::system(("bash '" + (FDir / "run.sh").string() + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TScratchFolder FFolder{"quillmark-render-e2e-"};
  const fs::path& FDir = FFolder.Path();
};

const std::string kOutline1 =
    "\n<html>\n    <body>\n        <p>One</p>\n        <p>\n            <br>\n        </p>\n"
    "    </body>\n</html>\n\n";

TEST_F(RenderBinary, RunsOnFilesAndStandardInput) {
  struct TRow {
    const char* name;
    std::string command;  // its standard output goes to "out", its error to "err"
    int status;
    std::string out;
    std::string err;
  };
  std::vector<TRow> rows = {
      {"DefaultFile", "\"$R\"", 0, kOutline1, ""},
      {"Text", "\"$R\" --text g2.txt", 0, "One\n", ""},
      {"StandardInputRedirected", "\"$R\" - < g2.txt", 0, kOutline1, ""},
      {"StandardInputPiped", "cat g2.txt | \"$R\" --text -", 0, "One\n", ""},
      {"CrLf", "\"$R\" --crlf --text", 0, "One\r\n", ""},
      {"Tree", "printf '<a>x</a>' | \"$R\" --tree -", 0,
       "{\"depth\":0,\"name\":\"\",\"head\":\"\",\"tail\":\"\",\"headBegin\":0,\"headEnd\":0,"
       "\"tailBegin\":0,\"tailEnd\":0,\"children\":1}\n"
       "{\"depth\":1,\"name\":\"\",\"head\":\"<a>\",\"tail\":\"</a>\",\"headBegin\":1,"
       "\"headEnd\":3,\"tailBegin\":5,\"tailEnd\":8,\"children\":0}\n",
       ""},
      {"Version", "\"$R\" --version", 0, "quillmark-render 1.0.0.0\n", ""},
      {"Missing", "\"$R\" missing.txt", 1, "",
       "quillmark-render: Cannot open file \"" + FDir.string() +
           "/missing.txt\". No such file or directory.\n"},
      {"UsageError", "\"$R\" --outline --tree", 2, "",
       "quillmark-render: --outline excludes --tree.\nTry 'quillmark-render --help'.\n"},
      // Standard input is read past the C++ stream, so a failed read has its reason.
      {"StandardInputFails", "\"$R\" - < .", 1, "",
       "quillmark-render: Stream read error. Is a directory.\n"},
      // The text ends at the first NUL, and nothing after it can change it: reading stops.
      {"EndlessZeros", "timeout 20 \"$R\" /dev/zero", 0, "\n", ""},
      {"EndlessZerosAfterText",
       "{ printf '<a>x</a>'; cat /dev/zero; } | timeout 20 \"$R\" --text -", 0, "x\n", ""},
      {"FullDevice", "\"$R\" > /dev/full", 1, "",
       "quillmark-render: Cannot write to standard output. No space left on device.\n"},
      {"VersionToFullDevice", "\"$R\" --version > /dev/full", 1, "",
       "quillmark-render: Cannot write to standard output. No space left on device.\n"},
  };
// The sanitizers need far more address space than these limits allow.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A 5 GiB sparse file under a 3 GB limit of address space: room is reserved for no more than
  // the bytes can make, and the NUL after the tags ends reading.
  rows.push_back({"SparseFileUnderAddressLimit",
                  "printf '<a>x</a>' > sparse.txt && truncate -s 5G sparse.txt && "
                  "(ulimit -v 3000000; exec \"$R\" --text sparse.txt)",
                  0, "x\n", ""});
  // Small enough to be read in one pass, too large for room for two units a byte under the
  // limit: the reader goes on with less room.
  rows.push_back({"FileLargerThanReservableRoom",
                  "printf '<a>x</a>' > sparse.txt && truncate -s 700M sparse.txt && "
                  "(ulimit -v 2000000; exec \"$R\" --text sparse.txt)",
                  0, "x\n", ""});
  // Eight million tags that are read under the limit but whose items are not made under it:
  // the parse on several threads gives up cleanly wherever room runs out.
  rows.push_back({"TreeLargerThanTheAddressLimit",
                  "yes '<ab>' | head -c 40000000 > tags.txt && "
                  "(ulimit -v 600000; exec \"$R\" --outline tags.txt)",
                  1, "", "quillmark-render: Out of memory.\n"});
  // The same on a given number of threads, for each rendering: memory is named, not the output.
  const std::pair<const char*, const char*> onThreads[] = {
      {"OutlineOn8ThreadsLargerThanTheAddressLimit", "--threads 8"},
      {"TextOn16ThreadsLargerThanTheAddressLimit", "--threads=16 --text"},
      {"TreeOn4ThreadsLargerThanTheAddressLimit", "--threads 4 --tree"},
  };
  for (const auto& [name, options] : onThreads) {
    rows.push_back({name,
                    "yes '<ab>' | head -c 40000000 > tags.txt && (ulimit -v 600000; exec \"$R\" " +
                        std::string(options) + " tags.txt)",
                    1, "", "quillmark-render: Out of memory.\n"});
  }
#endif
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    const bool toFull = row.command.find("/dev/full") != std::string::npos;
    EXPECT_EQ(Shell(row.command + (toFull ? "" : " > out") + " 2> err"), row.status);
    if (!toFull) {
      EXPECT_EQ(Read("out"), row.out);
    }
    EXPECT_EQ(Read("err"), row.err);
  }
}

// A reader that goes away early ends the program without a message: by SIGPIPE as usual, and
// with exit status 1 when SIGPIPE is ignored.
TEST_F(RenderBinary, ClosedPipeEndsQuietly) {
  std::string big;
  for (int i = 0; i < 200000; ++i)
    big += "<p>" + std::to_string(i) + "</p>\n";
  Write("big.html", big);
  EXPECT_EQ(Shell("\"$R\" big.html 2> err | head -c 5 > out; echo ${PIPESTATUS[0]} > status"), 0);
  EXPECT_EQ(Read("out"), "\n<p>0");
  EXPECT_EQ(Read("err"), "");
  EXPECT_EQ(Read("status"), "141\n");  // 128 + SIGPIPE

  EXPECT_EQ(Shell("trap '' PIPE\n\"$R\" big.html 2> err | head -c 5 > out\n"
                  "echo ${PIPESTATUS[0]} > status"),
            0);
  EXPECT_EQ(Read("out"), "\n<p>0");
  EXPECT_EQ(Read("err"), "");
  EXPECT_EQ(Read("status"), "1\n");
}

}  // namespace
