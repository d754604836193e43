// The start-up dialogue at a real (pseudo) terminal: texts, keys, exit statuses, the
// failure stop's message, and the terminal's mode after every kind of end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"
#include "tests/support/screen.h"

namespace {

const std::string kTokenText = "[tovrek 0]Hej\r\n";

}  // namespace

TEST(Startup, PrintsTheTextsAndStopsOnN) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", kTokenText);
  ToolRun run = RunWithAnswer({.Directory = dir.Path}, "n");
  EXPECT_EQ(run.Screen, StartupScreen() + "N\r\n");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kTokenText);
}

TEST(Startup, YAndJGoOnWithTheUpperCaseEcho) {
  for (auto [key, echo] : {std::pair{"y", "Y"}, {"j", "J"}, {"Y", "Y"}, {"J", "J"}}) {
    ScratchDir dir;
    ToolRun run = RunWithAnswer({.Directory = dir.Path}, key);
    EXPECT_EQ(run.Screen, StartupScreen() + echo + "\r\n") << key;
    EXPECT_EQ(run.ExitStatus, 0) << key;
  }
}

TEST(Startup, OtherKeysAreIgnoredWithoutOutput) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", kTokenText);
  ToolRun run = StartTool({.Directory = dir.Path});
  const char* ignored[] = {"x", "\r", "\x1B", "\x03", " ", "\x1BOP", "\x1B[99~",
                           "\x1B[A", ("\x1B" "5"), "\x91", "\x1B[?1;2c"};
  for (const char* key : ignored) PressKey(run, key);
  EXPECT_FALSE(run.Ended);
  EXPECT_EQ(run.Screen, StartupScreen());
  PressKey(run, "n");
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.Screen, StartupScreen() + "N\r\n");
  EXPECT_EQ(run.ExitStatus, 0);
}

TEST(Startup, ExtendedKeysWhoseScanCodeIsALetterAnswer) {
  struct Case { const char* Key; const char* Echo; };
  const Case cases[] = {
      {"\x1B[17;2~", "Y"},  // Shift+F6, scan code 59h
      {"\x1B" "2", "Y"},    // Alt+2, 79h
      {"\x1B[1;3R", "J"},   // Alt+F3, 6Ah
      {"\x1B[18;3~", "N"},  // Alt+F7, 6Eh
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ToolRun run = RunWithAnswer({.Directory = dir.Path}, c.Key);
    EXPECT_EQ(run.Screen, StartupScreen() + c.Echo + "\r\n") << c.Key + 1;
    EXPECT_EQ(run.ExitStatus, 0) << c.Key + 1;
  }
}

TEST(Startup, FailingConsoleStopsWithItsNumber) {
  struct Case { const char* What; RunSetup Setup; int Status; };
  ScratchDir dir;
  const Case cases[] = {
      {"/dev/full", {.Directory = dir.Path, .OutputPath = "/dev/full"}, 101},
      {"closed pipe", {.Directory = dir.Path, .OutputToClosedPipe = true}, 160},
      {"not open", {.Directory = dir.Path, .OutputClosed = true}, 6},
  };
  for (const Case& c : cases) {
    ToolRun run = StartTool(c.Setup);
    FinishRun(run);
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, c.Status) << c.What;
    // What of the dialogue the output took before it failed is on the terminal.
    EXPECT_TRUE(StartupScreen().starts_with(run.Screen)) << c.What << "\n" << run.Screen;
  }
}

// With standard output elsewhere, the question is asked on the terminal the key is
// read from: the start-up text, the prompt, the echo and each warning with its pause,
// as a screen shows them (a file's control bytes as carets), while the output keeps
// every byte.
TEST(Startup, DialogueShowsOnTheKeysTerminalWhenOutputGoesElsewhere) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek 2]\x1B[2J\r\n[tovrek 0]\r\n");
  ScratchDir out;
  ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/D"}, .OutputPath = out / "log"});
  PressKey(run, "j");
  const std::string warning_head = "  *** WARNING ***\r\n";
  const std::string warning_tail = "  *** WARNING ***\a";
  const std::string on_screen =
      StartupScreen() + "J\r\n" + warning_head + ReportLine(1, "[tovrek 2]^[[2J") + warning_tail;
  ASSERT_TRUE(WaitForScreen(run, on_screen)) << run.Screen;
  EXPECT_TRUE(WaitForQuiet(run));  // the pause waits for its line
  TypeText(run, "\r");
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Screen, on_screen + "\n");  // the terminal's echo of the Enter
  EXPECT_EQ(ReadFileBytes(out / "log"),
            StartupScreen() + "J\r\nFound: A.MEC\r\nUpdating: A.MEC\r\n" + warning_head +
                ReportLine(1, "[tovrek 2]\x1B[2J") + warning_tail + ReportLine(2, "[tovrek 1]") + "\r\n");
}

// `--yes` (or `-y`) answers J: the log reads as a typed run's, no key is awaited and
// no terminal is needed; `/D` may follow it. Anything but the exact forms asks.
TEST(Startup, AnswerOnTheCommandLineNeedsNoKeyNorTerminal) {
  struct Case { const char* What; RunSetup Setup; std::string Shown; };
  ScratchDir dir;
  const std::string done = "J\r\nUpdating: A.MEC\r\n" + ReportLine(1, "[tovrek 1]Hej") + "\r\n";
  const Case cases[] = {
      {"--yes, no terminal", {.Arguments = {"--yes"}, .NoTerminal = true}, StartupScreen() + done},
      {"-y /d, no terminal", {.Arguments = {"-y", "/d"}, .NoTerminal = true},
       StartupScreen() + "J\r\nFound: A.MEC\r\n" + done.substr(3)},
      {"--yes at a terminal", {.Arguments = {"--yes"}}, StartupScreen() + done},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / "A.MEC", kTokenText);
    RunSetup setup = c.Setup;
    setup.Directory = dir.Path;
    ToolRun run = StartTool(setup);
    FinishRun(run);
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, 0) << c.What;
    EXPECT_EQ(run.Screen, c.Shown) << c.What;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 1]Hej\r\n") << c.What;
  }
  // Another form is no answer: without a terminal, the key can't be read.
  WriteFileBytes(dir / "A.MEC", kTokenText);
  ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/D", "--yes"}, .NoTerminal = true});
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 162);
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kTokenText);
}

TEST(Startup, NoTerminalStopsWith162AfterTheTexts) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", kTokenText);
  ToolRun run = StartTool({.Directory = dir.Path, .NoTerminal = true});
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 162);
  EXPECT_EQ(run.Screen, StartupScreen() + "Runtime error 162 at 0002:0001.\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kTokenText);
}

TEST(Startup, TerminalHangingUpAtThePromptStopsWith162) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", kTokenText);
  ToolRun run = StartTool({.Directory = dir.Path, .IgnoreHangup = true});
  ASSERT_TRUE(WaitForKeyMode(run));
  HangUp(run);
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 162);
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kTokenText);
}

TEST(Startup, TerminalModeIsPutBackAfterEveryEnd) {
  struct Case { std::string What; int Signal; const char* Key; };
  std::vector<Case> cases = {
      {"answer n", 0, "n"},
      {"answer y", 0, "y"},
      {"SIGINT at the prompt, then y", SIGINT, "y"},
  };
  // Every signal whose default action ends the process ends it so, the terminal put back.
  for (int signal_number : EndingSignals()) {
    if (ToolRunsWrapped() && WrapperHandlesItself(signal_number)) {
      std::cout << "skipping " << strsignal(signal_number) << ": valgrind handles it itself\n";
      continue;
    }
    cases.push_back({std::string(strsignal(signal_number)) + " at the prompt", signal_number, nullptr});
  }
  // Core files allowed as far as this machine lets: the tool itself must refuse them.
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  for (const Case& c : cases) {
    ScratchDir dir;
    ToolRun run = StartTool({.Directory = dir.Path, .Limits = {{RLIMIT_CORE, core.rlim_max}}});
    const termios& before = run.ModeAtStart;
    ASSERT_TRUE(WaitForKeyMode(run)) << c.What;
    if (c.Signal != 0) {
      kill(run.Pid, c.Signal);
      WaitForQuiet(run);
    }
    if (c.Key != nullptr) PressKey(run, c.Key);
    FinishRun(run);
    EXPECT_TRUE(SameTerminalMode(before, TerminalMode(run))) << c.What;
    if (c.Signal == SIGINT) {
      // Recorded while waiting, acted on at the next check: the echo.
      EXPECT_EQ(run.ExitStatus, 255) << c.What;
    } else if (c.Signal != 0) {
      EXPECT_EQ(run.Signal, c.Signal) << c.What;
    }
    EXPECT_FALSE(run.CoreDumped) << c.What;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path), {}), 0) << c.What;
    CloseRun(run);
  }
}
