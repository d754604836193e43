// What a stop says on standard error before its message: one English line that
// names the file and the cause, with the system's own words where an errno lies
// behind the number; standard output keeps the message alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"

namespace {

const std::string kToken = "[tovrek 0]\r\n";
const std::string kKeepsText = "; it keeps its text, the converted text is in _Work_.$$$\n";

std::string Words(int error) { return std::strerror(error); }

}  // namespace

TEST(Stops, EachStopSaysWhatFailedAndWhereOnStandardError) {
  struct Case {
    const char* What;
    int Status;
    std::string Errors;  // the line on standard error
    std::function<void(const ScratchDir&, RunSetup&)> Prepare;
  };
  const Case cases[] = {
      {"a listed link", 5, "tovrek: 2.MEC: is a symbolic link; nothing was changed\n",
       [](const ScratchDir& d, RunSetup&) { ASSERT_EQ(symlink("A.MEC", (d / "2.MEC").c_str()), 0); }},
      {"a listed directory", 5, "tovrek: Z.MEC: is a directory; nothing was changed\n",
       [](const ScratchDir& d, RunSetup&) { mkdir((d / "Z.MEC").c_str(), 0755); }},
      {"a listed FIFO", 5, "tovrek: Z.MEC: is a FIFO; nothing was changed\n",
       [](const ScratchDir& d, RunSetup&) { mkfifo((d / "Z.MEC").c_str(), 0644); }},
      {"a read-only file with a token", 5, "tovrek: B.MEC: is read-only, with a token to turn; nothing was changed\n",
       [](const ScratchDir& d, RunSetup&) { chmod((d / "B.MEC").c_str(), 0444); }},
      {"a listed file that can't be opened", 5,
       "tovrek: B.MEC: cannot be opened: " + Words(EACCES) + "; nothing was changed\n",
       [](const ScratchDir&, RunSetup& s) { s.Fault = "open@B.MEC:1:" + std::to_string(EACCES); }},
      {"a read-only work file", 5, "tovrek: _Work_.$$$: is not a file the run may replace; nothing was changed\n",
       [](const ScratchDir& d, RunSetup&) {
         WriteFileBytes(d / "_Work_.$$$", "keep");
         chmod((d / "_Work_.$$$").c_str(), 0444);
       }},
      {"another run", 32, "tovrek: another run of tovrek is working in this directory; nothing was changed\n",
       [](const ScratchDir& d, RunSetup&) { flock(open(d.Path.c_str(), O_RDONLY | O_DIRECTORY), LOCK_EX); }},
      {"a listing that fails", 162, "tovrek: cannot list the current directory: " + Words(EIO) + "; nothing was changed\n",
       [](const ScratchDir&, RunSetup& s) { s.Fault = "readdir@directory:1:" + std::to_string(EIO); }},
      {"no terminal", 162, "tovrek: no terminal to read the answer from, or it hung up; nothing was changed\n",
       [](const ScratchDir&, RunSetup& s) { s.NoTerminal = true; }},
      {"a source gone at its turn", 2, "tovrek: B.MEC: cannot be opened: " + Words(ENOENT) + "\n",
       [](const ScratchDir&, RunSetup& s) { s.Fault = "open@B.MEC:2:" + std::to_string(ENOENT); }},
      {"a read that fails", 162, "tovrek: B.MEC: cannot be read: " + Words(EIO) + "\n",
       [](const ScratchDir&, RunSetup& s) { s.Fault = "read@B.MEC:1:" + std::to_string(EIO); }},
      {"a full disk", 101, "tovrek: _Work_.$$$: cannot be written: " + Words(ENOSPC) + "\n",
       [](const ScratchDir&, RunSetup& s) { s.Fault = "write@work:2:" + std::to_string(ENOSPC); }},
      {"a source changed while converted", 32,
       "tovrek: A.MEC: changed by another program while converted; it keeps that text, the converted text is in "
       "_Work_.$$$\n",
       [](const ScratchDir&, RunSetup& s) { s.Swap = "fdatasync:1:append:A.MEC"; }},
      {"a replacement that fails", 162,
       "tovrek: B.MEC: cannot be replaced by its converted text: " + Words(EIO) + kKeepsText,
       [](const ScratchDir&, RunSetup& s) { s.Fault = "rename@work:2:" + std::to_string(EIO); }},
      {"a source made read-only at its turn", 5, "tovrek: A.MEC: is read-only" + kKeepsText,
       [](const ScratchDir&, RunSetup& s) { s.Swap = "open:2:readonly:A.MEC"; }},
      {"a name the system can't take", 3, "tovrek: B.MEC: cannot be opened: " + Words(ENAMETOOLONG) + "\n",
       [](const ScratchDir&, RunSetup& s) { s.Fault = "open@B.MEC:2:" + std::to_string(ENAMETOOLONG); }},
      // At the first file: a later one would first finish the file on its way and try again.
      {"too many open files", 4, "tovrek: A.MEC: cannot be opened: " + Words(EMFILE) + "\n",
       [](const ScratchDir&, RunSetup& s) { s.Fault = "open@A.MEC:2:" + std::to_string(EMFILE); }},
      {"a read-only file system", 150, "tovrek: _Work_.$$$: cannot be made: " + Words(EROFS) + "\n",
       [](const ScratchDir&, RunSetup& s) { s.Fault = "open@work:2:" + std::to_string(EROFS); }},
      {"output not open", 6, "tovrek: cannot write the output: " + Words(EBADF) + "\n",
       [](const ScratchDir&, RunSetup& s) { s.OutputClosed = true; }},
      {"output into a closed pipe", 160, "tovrek: cannot write the output: " + Words(EPIPE) + "\n",
       [](const ScratchDir&, RunSetup& s) { s.OutputToClosedPipe = true; }},
      {"output to a full device", 101, "tovrek: cannot write the output: " + Words(ENOSPC) + "\n",
       [](const ScratchDir&, RunSetup& s) { s.OutputPath = "/dev/full"; }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", kToken);
    WriteFileBytes(dir / "B.MEC", kToken);
    RunSetup setup{.Directory = dir.Path};
    c.Prepare(dir, setup);
    ToolRun run = StartTool(setup);
    if (WaitForKeyMode(run, 3000)) PressKey(run, "j");
    FinishRun(run);
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, c.Status) << c.What;
    EXPECT_EQ(run.Errors, c.Errors) << c.What;
  }
}

// On the terminal the line comes before the message, which stays byte for byte, and
// a name's control bytes show as carets there.
TEST(Stops, TheLineComesBeforeTheMessageAndShowsNamesAsOnTheScreen) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", kToken);
  ASSERT_EQ(symlink("A.MEC", (dir / "\x1B[2J.MEC").c_str()), 0);
  ToolRun run = RunWithAnswer({.Directory = dir.Path, .ErrorsOnTerminal = true}, "j");
  EXPECT_EQ(run.ExitStatus, 5);
  EXPECT_TRUE(run.Screen.ends_with("J\r\ntovrek: ^[[2J.MEC: is a symbolic link; nothing was changed\n"
                                   "Runtime error 005 at 0008:0001.\r\n"))
      << run.Screen;
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kToken);
}
