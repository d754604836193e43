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
    EXPECT_EQ(run.Screen, "") << c.What;
  }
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
