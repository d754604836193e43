// tovrek-utf8 at a (pseudo) terminal: the dialogue and reports arrive in UTF-8, keys
// reach the tool unchanged, the tool's status comes back, and the user's terminal is
// left as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "companion/cp865.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"

namespace {

std::string Utf8(std::string_view cp865) {
  std::string out;
  AppendCp865AsUtf8(out, cp865);
  return out;
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

winsize ToolWindowSize(const ToolRun& run) {
  winsize size{};
  int terminal = OpenToolTerminal(run);
  if (terminal >= 0) {
    ioctl(terminal, TIOCGWINSZ, &size);
    close(terminal);
  }
  return size;
}

}  // namespace

TEST(Companion, ShowsTheDialogueAndTheReportsInUtf8) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek 0]Hj\x91lp\r\n[tovrek]1S\x9Bg\r\n");
  ToolRun run = RunWithAnswer({.Directory = dir.Path, .ThroughCompanion = true}, "j");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_NE(run.Screen.find("Tast J for at forts\xC3\xA6tte eller N for at stoppe: J\r\n"), std::string::npos);
  EXPECT_EQ(run.Screen, Utf8(StartupScreen()) + "J\r\nUpdating: A.MEC\r\n" +
                            "  Line:   1 \"[tovrek 1]Hj\xC3\xA6lp\"\r\n" +
                            "  Line:   2 \"[tovrek]0S\xC3\xB8g\"\r\n\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 1]Hj\x91lp\r\n[tovrek]0S\x9Bg\r\n");
}

TEST(Companion, KeysPassThroughAndTheToolsStatusComesBack) {
  struct Case {
    const char* What;
    const char* Key;
    std::function<void(const ScratchDir&)> Prepare;
    std::string ScreenEnd;
    int Status;
  };
  const std::string token = "[tovrek 0]\r\n";
  const Case cases[] = {
      {"n", "n", [&](const ScratchDir& d) { WriteFileBytes(d / "A.MEC", token); }, ": N\r\n", 0},
      {"Shift+F6 answers as Y", "\x1B[17;2~", [&](const ScratchDir& d) { WriteFileBytes(d / "A.MEC", token); },
       "Y\r\nUpdating: A.MEC\r\n  Line:   1 \"[tovrek 1]\"\r\n\r\n", 0},
      {"read-only file", "j",
       [&](const ScratchDir& d) {
         WriteFileBytes(d / "A.MEC", token);
         chmod((d / "A.MEC").c_str(), 0444);
       },
       "Updating: A.MEC\r\n  Line:   1 \"[tovrek 1]\"\r\nRuntime error 005 at 0007:0009.\r\n", 5},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    c.Prepare(dir);
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .ThroughCompanion = true}, c.Key);
    EXPECT_EQ(run.ExitStatus, c.Status) << c.What;
    EXPECT_TRUE(run.Screen.ends_with(c.ScreenEnd)) << c.What << ": " << run.Screen;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), c.Status == 0 && c.Key[0] != 'n' ? "[tovrek 1]\r\n" : token)
        << c.What;
  }
}

TEST(Companion, CtrlCDuringALongRunEndsWith255) {
  ScratchDir dir;
  std::string text;
  for (int line = 0; line < 200000; ++line) text += "[tovrek 0]\r\n";
  WriteFileBytes(dir / "A.MEC", text);
  ToolRun run = StartTool({.Directory = dir.Path, .ThroughCompanion = true});
  PressKey(run, "j");
  ASSERT_TRUE(WaitForScreen(run, "  Line:"));
  TypeText(run, "\x03");
  FinishRun(run);
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_TRUE(SameMode(run.ModeAtStart, TerminalMode(run)));
  CloseRun(run);
  std::string after = ReadFileBytes(dir / "A.MEC");
  EXPECT_TRUE(after == text || after.find("[tovrek 0]") == std::string::npos);
}

TEST(Companion, TerminalModeIsPutBackAfterEveryEnd) {
  struct Case {
    const char* What;
    int Signal;
    bool ToTheTool;  // else to the companion
    int Status;
  };
  const Case cases[] = {
      {"answer n", 0, false, 0},
      {"SIGTERM to the companion", SIGTERM, false, 128 + SIGTERM},
      {"SIGHUP to the companion", SIGHUP, false, 128 + SIGHUP},
      {"the tool killed", SIGKILL, true, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ToolRun run = StartTool({.Directory = dir.Path, .ThroughCompanion = true});
    ASSERT_TRUE(WaitForKeyMode(run)) << c.What;
    if (c.Signal == 0) {
      PressKey(run, "n");
    } else {
      kill(c.ToTheTool ? CompanionToolPid(run) : run.Pid, c.Signal);
    }
    FinishRun(run);
    EXPECT_EQ(run.ExitStatus, c.Status) << c.What;
    EXPECT_TRUE(SameMode(run.ModeAtStart, TerminalMode(run))) << c.What;
    CloseRun(run);
  }
}

TEST(Companion, ToolsTerminalStartsInTheUsersModeAndFollowsTheWindowSize) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek 2]\r\n");
  ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/D"}, .ThroughCompanion = true,
                           .Rows = 30, .Columns = 100});
  ASSERT_TRUE(WaitForKeyMode(run));
  winsize size = ToolWindowSize(run);
  EXPECT_EQ(size.ws_row, 30);
  EXPECT_EQ(size.ws_col, 100);
  // A new size on the user's terminal signals the companion, which passes it on.
  winsize larger{50, 132, 0, 0};
  ASSERT_EQ(ioctl(run.Master, TIOCSWINSZ, &larger), 0);
  for (int tries = 0; tries < WaitLimitMs(200) && ToolWindowSize(run).ws_col != 132; ++tries) Watch(run, 10);
  size = ToolWindowSize(run);
  EXPECT_EQ(size.ws_row, 50);
  EXPECT_EQ(size.ws_col, 132);

  PressKey(run, "j");
  // At the pause the tool has its terminal back in the mode it started with: the user's.
  ASSERT_TRUE(WaitForScreen(run, "*** WARNING ***\a"));
  Watch(run, 50);
  int terminal = OpenToolTerminal(run);
  ASSERT_GE(terminal, 0);
  termios tool_mode{};
  tcgetattr(terminal, &tool_mode);
  close(terminal);
  EXPECT_TRUE(SameMode(tool_mode, run.ModeAtStart));
  TypeText(run, "\r");
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 0);
}

TEST(Companion, WithoutATerminalStopsWith162BeforeStartingTheTool) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek 0]\r\n");
  ToolRun run = StartTool({.Directory = dir.Path, .NoTerminal = true, .ThroughCompanion = true});
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 162);
  EXPECT_EQ(run.Screen, "tovrek-utf8: standard input is not a terminal\n");
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 0]\r\n");
}

TEST(Companion, StopAndContinueGiveTheTerminalBackMeanwhile) {
  ScratchDir dir;
  ToolRun run = StartTool({.Directory = dir.Path, .ThroughCompanion = true});
  ASSERT_TRUE(WaitForKeyMode(run));
  kill(run.Pid, SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(run.Pid, &status, WUNTRACED), run.Pid);
  EXPECT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(SameMode(run.ModeAtStart, TerminalMode(run)));
  kill(run.Pid, SIGCONT);
  // A key typed before the companion has taken the terminal again would be echoed.
  for (int tries = 0; tries < WaitLimitMs(1000) && (TerminalMode(run).c_lflag & ECHO); ++tries) Watch(run, 5);
  PressKey(run, "n");
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_TRUE(run.Screen.ends_with("stoppe: N\r\n"));
}

// Under nohup the hangup signal stays ignored; the tool's own terminal hangs up with
// the user's, and the tool stops as it would at a terminal that hung up.
TEST(Companion, TheUsersTerminalHangingUpHangsUpTheTools) {
  ScratchDir dir;
  ToolRun run = StartTool({.Directory = dir.Path, .IgnoreHangup = true, .ThroughCompanion = true});
  ASSERT_TRUE(WaitForKeyMode(run));
  HangUp(run);
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 162);
}
