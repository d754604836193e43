// tovrek-utf8 at a (pseudo) terminal: the dialogue and reports arrive in UTF-8, keys
// reach the tool unchanged, the tool's status comes back, and the user's terminal is
// left as it was found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "companion/cp865.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"
#include "tests/support/screen.h"

namespace {

std::string Utf8(std::string_view cp865) {
  std::string out;
  AppendCp865AsUtf8(out, cp865);
  return out;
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

// Waits until the companion has stopped; false when it ends or does not stop in time.
bool WaitForStop(ToolRun& run) {
  for (int tries = 0; tries < WaitLimitMs(2000); ++tries) {
    int status = 0;
    pid_t waited = waitpid(run.Pid, &status, WNOHANG | WUNTRACED);
    if (waited == run.Pid && WIFSTOPPED(status)) return true;
    if (waited == run.Pid) {
      run.Ended = true;
      if (WIFEXITED(status)) run.ExitStatus = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
      return false;
    }
    Watch(run, 5);
  }
  return false;
}

// Appends `count` numbered lines with a token to flip to `text`, and the reports the
// screen shows for them to `reports`.
void AddNumberedLines(std::string& text, std::string& reports, int count, std::string_view words) {
  for (int line = 1; line <= count; ++line) {
    std::string number = std::to_string(line);
    std::string rest = std::string(words) + number;
    text += "[tovrek 0]" + rest + "\r\n";
    reports += ReportLine(static_cast<uint64_t>(line), Utf8(("[tovrek 1]" + rest).substr(0, 65)));
  }
}

// A copy of the companion's side of the tool's terminal (-1 with errno when the
// system does not give one): what is written there reaches the tool as typed.
int CompanionsSideOfTheToolsTerminal(const ToolRun& run) {
  std::string fds = "/proc/" + std::to_string(run.Pid) + "/fd/";
  for (int fd = 3; fd < 64; ++fd) {
    char target[64] = {};
    ssize_t length = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (length <= 0 || std::string_view(target).find("ptmx") == std::string_view::npos) continue;
    int process = static_cast<int>(syscall(SYS_pidfd_open, run.Pid, 0));
    if (process < 0) return -1;
    int copy = static_cast<int>(syscall(SYS_pidfd_getfd, process, fd, 0));
    int error = errno;
    close(process);
    errno = error;
    return copy;
  }
  errno = ENOENT;
  return -1;
}

}  // namespace

// The tool's terminal is a terminal: control bytes from a file come as carets there too.
TEST(Companion, ShowsTheDialogueAndTheReportsInUtf8) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek 0]Hj\x91lp til s\x9Bgning\r\n[tovrek]1S\x9Bg \x1B[2J\r\n");
  ToolRun run = RunWithAnswer({.Directory = dir.Path, .ThroughCompanion = true}, "j");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_NE(run.Screen.find("Tast J for at forts\xC3\xA6tte eller N for at stoppe: J\r\n"), std::string::npos);
  EXPECT_EQ(run.Screen, Utf8(StartupScreen()) + "J\r\nUpdating: A.MEC\r\n" +
                            "  Line:   1 \"[tovrek 1]Hj\xC3\xA6lp til s\xC3\xB8gning\"\r\n" +
                            "  Line:   2 \"[tovrek]0S\xC3\xB8g ^[[2J\"\r\n\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 1]Hj\x91lp til s\x9Bgning\r\n[tovrek]0S\x9Bg \x1B[2J\r\n");
}

// Far more output than the terminals between hold, to a user's terminal left
// non-blocking: the companion meets full terminals and writes that take part of a
// piece, and the screen still gets every byte, up to the tool's last.
TEST(Companion, EveryByteOfALongReportArrives) {
  ScratchDir dir;
  std::string reports;
  for (char file : std::string("ABCDE")) {
    std::string name = std::string(1, file) + ".MEC", text;
    reports += "Updating: " + name + "\r\n";
    AddNumberedLines(text, reports, 999, "Hj\x91lp til s\x9Bgning i teksten \x92\x9D\x86, linje ");
    reports += "\r\n";
    WriteFileBytes(dir / name, text);
  }
  ToolRun run = StartTool({.Directory = dir.Path, .ThroughCompanion = true});
  int flags = fcntl(run.Slave, F_GETFL);
  ASSERT_EQ(fcntl(run.Slave, F_SETFL, flags | O_NONBLOCK), 0);
  PressKey(run, "j");
  // Not read until the tool and the companion wait, so every terminal on the way fills up.
  ASSERT_TRUE(WaitForQuiet(run, 0, false));
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Screen, Utf8(StartupScreen()) + "J\r\n" + reports);
}

// The companion held stopped while the tool takes a key, converts and ends: on
// continuing it finds the tool's end and more output than one read takes waiting
// together, shows all of that output, reaps the tool and ends with its status.
TEST(Companion, TheToolsLastOutputIsShownAfterItHasEnded) {
  // Less output than the tool's terminal holds, so the tool can end meanwhile.
  ScratchDir dir;
  std::string text, reports;
  AddNumberedLines(text, reports, 150, "S\x9Bg efter et ord i teksten og vis det i en liste, linje ");
  WriteFileBytes(dir / "A.MEC", text);
  ToolRun run = StartTool({.Directory = dir.Path, .ThroughCompanion = true});
  ASSERT_TRUE(WaitForKeyMode(run));
  pid_t tool = CompanionToolPid(run);
  kill(run.Pid, SIGSTOP);
  ASSERT_TRUE(WaitForStop(run));
  // The key goes straight into the tool's terminal, past the stopped companion.
  int keys = CompanionsSideOfTheToolsTerminal(run);
  if (keys < 0) {
    kill(run.Pid, SIGKILL);
    CloseRun(run);
    GTEST_SKIP() << "no copy of the companion's handle: " << std::strerror(errno);
  }
  ASSERT_EQ(write(keys, "j", 1), 1);
  close(keys);
  for (int tries = 0; tries < WaitLimitMs(2000) && ProcessState(tool) != 'Z'; ++tries) usleep(5000);
  ASSERT_EQ(ProcessState(tool), 'Z');
  kill(run.Pid, SIGCONT);
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Screen, Utf8(StartupScreen()) + "J\r\nUpdating: A.MEC\r\n" + reports + "\r\n");
  EXPECT_EQ(ProcessState(tool), '?');  // reaped
}

TEST(Companion, KeysPassThroughAndTheToolsStatusComesBack) {
  struct Case {
    const char* What;
    const char* Keys;
    bool ReadOnly;
    std::string ScreenEnd;
    int Status;
    bool Converted;
  };
  const std::string token = "[tovrek 0]\r\n";
  const Case cases[] = {
      {"n", "n", false, ": N\r\n", 0, false},
      // At the prompt the suspend key is a key like any other, which the tool passes over.
      {"Ctrl-Z at the prompt, then n", "\x1An", false, ": N\r\n", 0, false},
      {"Shift+F6 answers as Y", "\x1B[17;2~", false, "Y\r\nUpdating: A.MEC\r\n  Line:   1 \"[tovrek 1]\"\r\n\r\n", 0,
       true},
      {"read-only file", "j", true,
       "J\r\ntovrek: A.MEC: is read-only, with a token to turn; nothing was changed\n"
       "Runtime error 005 at 0008:0002.\r\n", 5, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", token);
    if (c.ReadOnly) chmod((dir / "A.MEC").c_str(), 0444);
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .ThroughCompanion = true}, c.Keys);
    EXPECT_EQ(run.ExitStatus, c.Status) << c.What;
    EXPECT_TRUE(run.Screen.ends_with(c.ScreenEnd)) << c.What << ": " << run.Screen;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), c.Converted ? "[tovrek 1]\r\n" : token) << c.What;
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
  EXPECT_TRUE(SameTerminalMode(run.ModeAtStart, TerminalMode(run)));
  CloseRun(run);
  std::string after = ReadFileBytes(dir / "A.MEC");
  EXPECT_TRUE(after == text || after.find("[tovrek 0]") == std::string::npos);
}

// Every signal whose default action ends a process reaches the tool, which ends as it
// would without the companion; the companion then ends with the tool's status. Cores
// are allowed as far as this machine lets: the companion must refuse them itself.
TEST(Companion, TerminalModeIsPutBackAfterEveryEnd) {
  struct Case {
    std::string What;
    int Signal;
    bool ToTheTool;   // else to the companion
    const char* Key;  // typed after the signal, when the tool is still there to take it
    int Status;
  };
  std::vector<Case> cases = {
      {"answer n", 0, false, "n", 0},
      {"the tool killed", SIGKILL, true, nullptr, 128 + SIGKILL},
      // Recorded by the tool while it waits, acted on at the next check: the echo.
      {"SIGINT to the companion, then y", SIGINT, false, "y", 255},
      // The tool ignores these itself: so does the companion.
      {"SIGPIPE to the companion, then n", SIGPIPE, false, "n", 0},
      {"SIGXFSZ to the companion, then n", SIGXFSZ, false, "n", 0},
  };
  for (int signal_number : EndingSignals()) {
    if (ToolRunsWrapped() && WrapperHandlesItself(signal_number)) {
      std::cout << "skipping " << strsignal(signal_number) << ": valgrind handles it itself\n";
      continue;
    }
    cases.push_back({std::string(strsignal(signal_number)) + " to the companion", signal_number, false, nullptr,
                     128 + signal_number});
  }
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  for (const Case& c : cases) {
    ScratchDir dir;
    ToolRun run =
        StartTool({.Directory = dir.Path, .Limits = {{RLIMIT_CORE, core.rlim_max}}, .ThroughCompanion = true});
    ASSERT_TRUE(WaitForKeyMode(run)) << c.What;
    if (c.Signal != 0) {
      kill(c.ToTheTool ? CompanionToolPid(run) : run.Pid, c.Signal);
      WaitForQuiet(run);
    }
    // A companion that died of the signal has taken the tool's terminal with it.
    if (c.Key != nullptr && WaitForKeyMode(run)) PressKey(run, c.Key);
    FinishRun(run);
    EXPECT_EQ(run.ExitStatus, c.Status) << c.What;
    EXPECT_TRUE(SameTerminalMode(run.ModeAtStart, TerminalMode(run))) << c.What;
    EXPECT_FALSE(run.CoreDumped) << c.What;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path), {}), 0) << c.What;
    CloseRun(run);
  }
}

// A fault of the companion's own instruction, or its own abort(): the user's terminal
// goes back, then the companion ends as that signal, with no core. The tool's terminal
// hangs up with it.
TEST(Companion, ItsOwnFaultPutsTheTerminalBackAndEndsAsTheFault) {
  if (ToolRunsWrapped()) GTEST_SKIP() << "valgrind handles the program's faults itself";
  std::vector<int> faults = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT};
#if defined(__x86_64__) || defined(__i386__)
  faults.insert(faults.end(), {SIGILL, SIGTRAP});
#endif
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  for (int signal_number : faults) {
    std::string what = strsignal(signal_number);
    ScratchDir dir;
    ToolRun run = StartTool({.Directory = dir.Path, .CompanionFault = signal_number,
                             .Limits = {{RLIMIT_CORE, core.rlim_max}}, .ThroughCompanion = true});
    ASSERT_TRUE(WaitForKeyMode(run)) << what;
    pid_t tool = CompanionToolPid(run);
    TypeText(run, "F");
    FinishRun(run);
    // The address sanitizer reports the fault and ends the companion itself.
    bool reported = BuiltWithAddressSanitizer() && signal_number != SIGABRT && signal_number != SIGILL &&
                    signal_number != SIGTRAP;
    if (reported) {
      EXPECT_TRUE(run.Signal != 0 || run.ExitStatus > 0) << what;
    } else {
      EXPECT_EQ(run.Signal, signal_number) << what;
    }
    EXPECT_TRUE(SameTerminalMode(run.ModeAtStart, TerminalMode(run))) << what;
    EXPECT_FALSE(run.CoreDumped) << what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path), {}), 0) << what;
    // Ended: gone, or left for whoever reaps orphans.
    auto ended = [tool] { return ProcessState(tool) == '?' || ProcessState(tool) == 'Z'; };
    for (int tries = 0; tries < WaitLimitMs(2000) && !ended(); ++tries) usleep(5000);
    EXPECT_TRUE(ended()) << what << ": the tool goes on";
    CloseRun(run);
  }
}

// A signal the companion passes on while its child is still between fork and exec
// meets the default action there, as it would meet the tool: the run ends as that
// signal, before any prompt, with nothing converted.
TEST(Companion, ASignalAsTheToolStartsEndsItAsThatSignal) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    std::string what = strsignal(signal_number);
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", "[tovrek 0]\r\n");
    ToolRun run = StartTool({.Directory = dir.Path, .CompanionStartSignal = signal_number, .ThroughCompanion = true});
    // Lost on the way, the signal leaves a tool that asks and converts.
    if (WaitForKeyMode(run, 6000)) PressKey(run, "j");
    FinishRun(run);
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, 128 + signal_number) << what;
    EXPECT_EQ(run.Screen, "") << what;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 0]\r\n") << what;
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
  int terminal = OpenToolTerminal(run);
  ASSERT_GE(terminal, 0);
  termios tool_mode{};
  tcgetattr(terminal, &tool_mode);
  close(terminal);
  EXPECT_TRUE(SameTerminalMode(tool_mode, run.ModeAtStart));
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

// The companion's own help and version need no terminal and start no tool; like the
// tool's, they end in LF alone.
TEST(Companion, HelpAndVersionAreItsOwnAndNeedNoTerminal) {
  struct Case { const char* Argument; const char* Begins; };
  const Case cases[] = {
      {"--help", "Usage: tovrek-utf8 [/D]\n"}, {"-h", "Usage: tovrek-utf8 [/D]\n"},
      {"/?", "Usage: tovrek-utf8 [/D]\n"},     {"--version", "tovrek-utf8 1.0\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", "[tovrek 0]\r\n");
    ToolRun run = StartTool(
        {.Directory = dir.Path, .Arguments = {c.Argument}, .NoTerminal = true, .ThroughCompanion = true});
    FinishRun(run);
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, 0) << c.Argument;
    EXPECT_TRUE(run.Screen.starts_with(c.Begins)) << c.Argument << ": " << run.Screen;
    EXPECT_TRUE(run.Screen.ends_with("\n")) << c.Argument;
    EXPECT_EQ(run.Screen.find('\r'), std::string::npos) << c.Argument;
    EXPECT_EQ(run.Screen.find("Usage: tovrek "), std::string::npos) << c.Argument;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 0]\r\n") << c.Argument;
  }
}

// While the user's terminal takes no output, keys and signals still reach the tool:
// a Ctrl-C typed then ends the run with 255, a SIGTERM sent to the companion ends
// it as that signal, before anything more is read from the screen; what was held
// comes afterwards.
TEST(Companion, AFullUsersTerminalHoldsUpNeitherKeysNorSignals) {
  struct Case { const char* What; int Signal; int Status; };
  const Case cases[] = {{"Ctrl-C", 0, 255}, {"SIGTERM", SIGTERM, 128 + SIGTERM}};
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string text, reports;
    AddNumberedLines(text, reports, 9999, "Hj\x91lp til s\x9Bgning i teksten, linje ");
    WriteFileBytes(dir / "A.MEC", text);
    ToolRun run = StartTool({.Directory = dir.Path, .ThroughCompanion = true});
    ASSERT_TRUE(WaitForKeyMode(run)) << c.What;
    pid_t tool = CompanionToolPid(run);
    // Typed, and from here on the screen is left unread.
    TypeText(run, "j");
    ASSERT_TRUE(WaitForFullTerminal(run)) << c.What;
    if (c.Signal == 0) {
      TypeText(run, "\x03");
    } else {
      kill(run.Pid, c.Signal);
    }
    bool ended = false;
    for (int tries = 0; tries < WaitLimitMs(5000) && !ended; ++tries) {
      ended = ProcessState(tool) == 'Z' || ProcessState(tool) == '?';
      if (!ended) usleep(1000);
    }
    EXPECT_TRUE(ended) << c.What << ": the tool runs on while the screen is unread";
    FinishRun(run);
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, c.Status) << c.What;
    EXPECT_TRUE(run.Screen.starts_with(Utf8(StartupScreen()) + "J\r\n")) << c.What;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), text) << c.What;
  }
}

// Every way the tool can be stopped stops the companion too, as a shell's job, which
// gives the user's terminal back meanwhile and takes it again on continuing.
TEST(Companion, StopAndContinueGiveTheTerminalBackMeanwhile) {
  // The companion stops itself with the stop signal's default action.
  if (ToolRunsWrapped()) GTEST_SKIP() << "valgrind does not stop its program on SIGTSTP, SIGTTIN or SIGTTOU";
  enum class Stop { CompanionSignalled, SuspendKeyAtThePause, ToolStoppedByAnother };
  struct Case {
    std::string What;
    Stop How;
    int Signal;
  };
  std::vector<Case> cases = {{"Ctrl-Z at the pause", Stop::SuspendKeyAtThePause, 0},
                             {"SIGSTOP to the tool at the prompt", Stop::ToolStoppedByAnother, SIGSTOP}};
  for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    cases.push_back({std::string(strsignal(signal_number)) + " to the companion at the prompt",
                     Stop::CompanionSignalled, signal_number});
  }
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", "[tovrek 2]\r\n");
    ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/D"}, .AsForegroundJob = true,
                             .ThroughCompanion = true});
    ASSERT_TRUE(WaitForKeyMode(run)) << c.What;
    if (c.How == Stop::CompanionSignalled) kill(run.JobPid, c.Signal);
    if (c.How == Stop::ToolStoppedByAnother) kill(CompanionToolPid(run), SIGSTOP);
    if (c.How == Stop::SuspendKeyAtThePause) {
      PressKey(run, "j");
      ASSERT_TRUE(WaitForScreen(run, "*** WARNING ***\a")) << c.What;
      TypeText(run, "\x1A");
    }
    ASSERT_TRUE(WaitForJobStop(run)) << c.What;
    EXPECT_TRUE(SameTerminalMode(run.ModeAtStart, TerminalMode(run))) << c.What;
    ContinueJob(run);
    // A key typed before the companion has taken the terminal again would be echoed.
    for (int tries = 0; tries < WaitLimitMs(1000) && (TerminalMode(run).c_lflag & ECHO); ++tries) Watch(run, 5);
    if (c.How == Stop::SuspendKeyAtThePause) {
      TypeText(run, "\r");  // echoed as LF: the test terminal does no output processing
    } else {
      PressKey(run, "n");
    }
    FinishRun(run);
    EXPECT_TRUE(SameTerminalMode(run.ModeAtStart, TerminalMode(run))) << c.What;
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, 0) << c.What;
    EXPECT_TRUE(run.Screen.ends_with(c.How == Stop::SuspendKeyAtThePause ? "WARNING ***\a\n" : "stoppe: N\r\n"))
        << c.What << ": " << run.Screen;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 2]\r\n") << c.What;
  }
}

// Started straight from a program without job control (as by `xterm -e` or `tmux
// new-session`), the companion's group is orphaned: nobody could continue a stop, so
// the system drops it, and the companion does not stop either, as tovrek does not.
// Mid-run, at the pause, neither Ctrl-Z nor a stop signal from outside keeps the run
// from its end.
TEST(Companion, StopThatNobodyCouldContinueIsIgnoredMidRun) {
  if (ToolRunsWrapped()) {
    GTEST_SKIP() << "valgrind does not carry out a stop signal's default action, which the system must drop here";
  }
  struct Case {
    std::string What;
    int Signal;  // 0: the suspend key
  };
  std::vector<Case> cases = {{"Ctrl-Z", 0}};
  for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) cases.push_back({strsignal(signal_number), signal_number});
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", "[tovrek 2]\r\n[tovrek 0]a\r\n");
    ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/D"}, .ThroughCompanion = true});
    PressKey(run, "j");
    ASSERT_TRUE(WaitForScreen(run, "*** WARNING ***\a")) << c.What;
    if (c.Signal == 0) {
      TypeText(run, "\x1A");
    } else {
      kill(run.Pid, c.Signal);
    }
    WaitForQuiet(run);
    // Raw again, or never left: the Enter is not echoed by the user's terminal.
    for (int tries = 0; tries < WaitLimitMs(1000) && (TerminalMode(run).c_lflag & ECHO); ++tries) Watch(run, 5);
    TypeText(run, "\r");
    FinishRun(run, 10000);
    EXPECT_TRUE(SameTerminalMode(run.ModeAtStart, TerminalMode(run))) << c.What;
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, 0) << c.What;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 2]\r\n[tovrek 1]a\r\n") << c.What;
    EXPECT_TRUE(run.Screen.ends_with("  Line:   2 \"[tovrek 1]a\"\r\n\r\n")) << c.What << ": " << run.Screen;
  }
}

// The user's side gone, the tool's own terminal hangs up with it and the tool stops
// as at a terminal that hung up: under nohup (the hangup signal ignored) with 162 once
// its key wait sees it, else by the hangup signal.
TEST(Companion, TheUsersSideGoneHangsUpTheToolsTerminal) {
  struct Case {
    const char* What;
    RunSetup Setup;
    bool HangUpTheUsersTerminal;
    int Status;
  };
  const Case cases[] = {
      {"the user's terminal hangs up", {.IgnoreHangup = true}, true, 162},
      {"the output can't be written", {.OutputPath = "/dev/full"}, false, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    RunSetup setup = c.Setup;
    setup.Directory = dir.Path;
    setup.ThroughCompanion = true;
    ToolRun run = StartTool(setup);
    if (c.HangUpTheUsersTerminal) {
      ASSERT_TRUE(WaitForKeyMode(run)) << c.What;
      HangUp(run);
    }
    FinishRun(run);
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, c.Status) << c.What;
  }
}
