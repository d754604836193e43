// How a run ends when the system sets it limits or stops it: job control at the
// prompt, file-size, memory and descriptor limits, a non-blocking console, a disk
// that is full for the last console write-out, and a Ctrl-C on a full terminal or at
// a rename.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"
#include "tests/support/screen.h"

namespace {

// Limits on address space or descriptors that the tool meets only when it runs alone.
const char* WhyLimitsCannotBeTested() {
  if (BuiltWithAddressSanitizer()) {
    return "the address sanitizer needs far more address space and a few descriptors of its own";
  }
  if (BuiltWithThreadSanitizer()) return "the thread sanitizer needs far more address space";
  if (ToolRunsWrapped()) return "the program that wraps the tool needs memory and descriptors of its own";
  return nullptr;
}

// The word as a shell reads it back unchanged, whatever it holds (a checkout path with
// spaces, quotes or a `$`).
std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `count` lines of `width` bytes before their CR LF, each with a token of that digit.
std::string TokenLines(int count, size_t width, char digit = '0') {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string line = "[tovrek " + std::string(1, digit) + "]line " + std::to_string(i) + " ";
    line.resize(width, 'x');
    text += line + "\r\n";
  }
  return text;
}

// A file of `count` token lines of 65 bytes each, and what the tool prints for it
// after the answer J: each line is reported whole, flipped.
struct ReportedFile {
  std::string Text;
  std::string Flipped;
  std::string Output;
};

ReportedFile FileOfReports(int count) {
  ReportedFile file{"", "", StartupScreen() + "J\r\nUpdating: A.MEC\r\n"};
  for (int i = 1; i <= count; ++i) {
    std::string line = "[tovrek 0]" + std::to_string(i) + " ";
    line.resize(65, 'x');
    file.Text += line + "\r\n";
    line[8] = '1';
    file.Flipped += line + "\r\n";
    file.Output += ReportLine(static_cast<uint64_t>(i), line);
  }
  file.Output += "\r\n";
  return file;
}

}  // namespace

TEST(Ends, StopAndContinueAtThePromptTakesOneKeyWithoutEnter) {
  struct Case { const char* What; int Signal; bool ShellPutsItsModeBack; };
  const Case cases[] = {
      {"SIGTSTP", SIGTSTP, false},
      // Sent with kill, not raised by the terminal for a background job: stops like SIGTSTP.
      {"SIGTTOU", SIGTTOU, false},
      {"SIGTTIN", SIGTTIN, false},
      // Not caught: the parent's mode comes back while the tool is stopped, as with bash.
      {"SIGSTOP", SIGSTOP, true},
  };
  for (const Case& c : cases) {
    if (c.Signal != SIGSTOP && ToolRunsWrapped()) {
      std::cout << "skipping " << c.What << ": valgrind does not stop its program on it\n";
      continue;
    }
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", "[tovrek 0]a\r\n");
    ToolRun run = StartTool({.Directory = dir.Path, .AsForegroundJob = true});
    const termios& before = run.ModeAtStart;
    ASSERT_TRUE(WaitForKeyMode(run)) << c.What;
    kill(run.JobPid, c.Signal);
    ASSERT_TRUE(WaitForJobStop(run)) << c.What;
    if (c.ShellPutsItsModeBack) {
      tcsetattr(run.Slave, TCSANOW, &before);
    } else {
      EXPECT_TRUE(SameTerminalMode(before, TerminalMode(run))) << c.What << ": mode while stopped";
    }
    ContinueJob(run);
    PressKey(run, "n");
    FinishRun(run);
    EXPECT_EQ(run.ExitStatus, 0) << c.What;
    EXPECT_EQ(run.Screen, StartupScreen() + "N\r\n") << c.What;
    EXPECT_TRUE(SameTerminalMode(before, TerminalMode(run))) << c.What;
    CloseRun(run);
  }
}

// Without a shell above it the tool's group is orphaned, and the system drops a stop
// sent to it: the prompt goes on taking single keys.
TEST(Ends, StopThatTheSystemDropsLeavesThePromptInKeyMode) {
  for (int signal_number : {SIGTSTP, SIGTTOU, SIGTTIN}) {
    SCOPED_TRACE(strsignal(signal_number));
    ScratchDir dir;
    ToolRun run = StartTool({.Directory = dir.Path});
    ASSERT_TRUE(WaitForKeyMode(run));
    kill(run.Pid, signal_number);
    WaitForQuiet(run);
    PressKey(run, "n");
    FinishRun(run);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Screen, StartupScreen() + "N\r\n");
    EXPECT_TRUE(SameTerminalMode(run.ModeAtStart, TerminalMode(run)));
    CloseRun(run);
  }
}

TEST(Ends, StopAndContinueMidRunGoesOn) {
  if (ToolRunsWrapped()) GTEST_SKIP() << "valgrind does not stop its program on SIGTSTP";
  ScratchDir dir;
  // The unknown form makes the run pause for Enter on standard input, mid-run.
  WriteFileBytes(dir / "A.MEC", "[tovrek 2]\r\n[tovrek 0]a\r\n");
  ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/D"}, .AsForegroundJob = true});
  const termios& before = run.ModeAtStart;
  PressKey(run, "j");
  ASSERT_TRUE(WaitForScreen(run, "*** WARNING ***\a"));
  kill(run.JobPid, SIGTSTP);
  ASSERT_TRUE(WaitForJobStop(run));
  ContinueJob(run);
  ASSERT_TRUE(WaitForQuiet(run));
  EXPECT_TRUE(SameTerminalMode(before, TerminalMode(run)));  // line mode, as before the stop
  TypeText(run, "\r");
  FinishRun(run);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 2]\r\n[tovrek 1]a\r\n");
  CloseRun(run);
}

// In an interactive bash with job control: a run in the background stops, as any
// program that sets its terminal's mode, and `kill %1` (which bash follows with a
// continue) ends it as that signal: 128 plus its number. Also after `bg`, and after
// a stop from outside while the prompt had key mode, brought on with `bg`. The
// terminal keeps the shell's mode.
TEST(Ends, BackgroundRunEndsAsTheSignalThatTheShellSends) {
  if (ToolRunsWrapped()) GTEST_SKIP() << "valgrind does not stop its program as the terminal asks";
  struct Case {
    const char* What;
    std::string Line;      // typed after "\"$T\" & p=$!; stopped $p; " (or the stop from outside)
    bool StopFromOutside;  // brought to the foreground, stopped in key mode with SIGSTOP
    int Status;
  };
  const Case cases[] = {
      {"kill %1", "kill %1", false, 128 + SIGTERM},
      {"kill -HUP %1", "kill -HUP %1", false, 128 + SIGHUP},
      {"bg, then kill %1", "bg; stopped $p; kill %1", false, 128 + SIGTERM},
      {"stopped in key mode, bg, then kill %1", "bg; kill %1", true, 128 + SIGTERM},
  };
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek 0]a\r\n");
  ToolRun shell = StartTool({.Directory = dir.Path, .Arguments = {"--norc", "--noprofile", "-i"},
                             .Program = "bash"});
  TypeText(shell, "unset HISTFILE; PS1='$ '; T=" + ShellQuoted(ToolBinary()) + "\r");
  // Waits (boundedly) until the job is stopped, or gone; a tool still starting up (slow
  // under a sanitizer) is running, not stopped.
  TypeText(shell, "stopped() { n=0; while s=$(cut -d' ' -f3 /proc/$1/stat 2>/dev/null) && [ \"$s\" != T ] && "
                  "[ $((n+=1)) -le 3000 ]; do sleep 0.01; done; }\r");
  TypeText(shell, "gone() { n=0; while kill -0 $1 2>/dev/null && [ $((n+=1)) -le 3000 ]; do sleep 0.01; done; }\r");
  // Reports are written so that the typed line, echoed, never shows them.
  const std::string show_mode = "printf '%s=%s;\\n' mode \"$(stty -g)\"\r";
  TypeText(shell, show_mode);
  ASSERT_TRUE(WaitForScreen(shell, "mode=")) << shell.Screen;
  ASSERT_TRUE(WaitForScreen(shell, ";")) << shell.Screen;
  std::string mode = shell.Screen.substr(shell.Screen.find("mode="));
  mode = mode.substr(0, mode.find(';') + 1);
  const std::string show_end = "printf '%s=%s;\\n' end $?\r";
  for (const Case& c : cases) {
    shell.Screen.clear();
    if (c.StopFromOutside) {
      TypeText(shell, "\"$T\" & p=$!; printf '%s=%s;\\n' job $p; fg\r");
      ASSERT_TRUE(WaitForScreen(shell, "job=")) << c.What;
      pid_t job = std::atoi(shell.Screen.c_str() + shell.Screen.find("job=") + 4);
      ASSERT_GT(job, 0) << c.What;
      ASSERT_TRUE(WaitForKeyMode(shell)) << c.What;
      kill(job, SIGSTOP);
      ASSERT_TRUE(WaitForScreen(shell, "Stopped")) << c.What;
      TypeText(shell, c.Line + "; gone $p; wait $p; " + show_end);
    } else {
      TypeText(shell, "\"$T\" & p=$!; stopped $p; " + c.Line + "; gone $p; wait $p; " + show_end);
    }
    ASSERT_TRUE(WaitForScreen(shell, "end=")) << c.What << "\n" << shell.Screen;
    ASSERT_TRUE(WaitForScreen(shell, ";")) << c.What << "\n" << shell.Screen;
    EXPECT_NE(shell.Screen.find("end=" + std::to_string(c.Status) + ";"), std::string::npos)
        << c.What << "\n" << shell.Screen;
    shell.Screen.clear();
    TypeText(shell, show_mode);
    EXPECT_TRUE(WaitForScreen(shell, mode)) << c.What << "\n" << shell.Screen;
  }
  TypeText(shell, "jobs -p | xargs -r kill -KILL; exit\r");
  FinishRun(shell);
  CloseRun(shell);
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 0]a\r\n");
}

TEST(Ends, LimitsOfTheSystemStopWithTheirNumbers) {
  struct Case {
    const char* What;
    RunSetup Setup;
    std::string Text;  // of A.MEC; empty: a sparse file of zero bytes, one line
    int Status;
    std::string Tail;  // of the screen
    bool NeedsToRunAlone;
  };
  const Case cases[] = {
      // A write past the limit fails with EFBIG instead of raising SIGXFSZ.
      {"ulimit -f", {.Limits = {{RLIMIT_FSIZE, 100000}}}, TokenLines(256, 1000), 101,
       "Runtime error 101 at 0007:0005.\r\n", false},
      // A line larger than the memory left: the new-handler's stop, no abort, no core.
      {"ulimit -v", {.Limits = {{RLIMIT_AS, 96 << 20}}}, "", 203,
       "Updating: A.MEC\r\nRuntime error 203 at 0001:00FF.\r\n", true},
      // No descriptor left for the directory listing: nothing is converted.
      {"ulimit -n", {.Limits = {{RLIMIT_NOFILE, 5}}}, TokenLines(3, 20), 4,
       "J\r\nRuntime error 004 at 0006:0003.\r\n", true},
  };
  for (const Case& c : cases) {
    if (c.NeedsToRunAlone && WhyLimitsCannotBeTested() != nullptr) {
      std::cout << "skipping " << c.What << ": " << WhyLimitsCannotBeTested() << "\n";
      continue;
    }
    ScratchDir work;
    if (c.Text.empty()) {
      WriteFileBytes(work / "A.MEC", "");
      std::filesystem::resize_file(work / "A.MEC", 256 << 20);
    } else {
      WriteFileBytes(work / "A.MEC", c.Text);
    }
    RunSetup setup = c.Setup;
    setup.Directory = work.Path;
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    setup.Limits.push_back({RLIMIT_CORE, core.rlim_max});  // the tool must refuse them itself
    ToolRun run = RunWithAnswer(setup, "j");
    EXPECT_EQ(run.ExitStatus, c.Status) << c.What;
    EXPECT_EQ(run.Signal, 0) << c.What;
    EXPECT_TRUE(run.Screen.ends_with(c.Tail)) << c.What << "\n" << run.Screen.substr(run.Screen.size() - 100);
    EXPECT_TRUE(run.Errors.starts_with("tovrek: ") && run.Errors.ends_with("\n")) << c.What << ": " << run.Errors;
    if (c.Text.empty()) {
      EXPECT_EQ(std::filesystem::file_size(work / "A.MEC"), 256u << 20) << c.What;
    } else {
      EXPECT_EQ(ReadFileBytes(work / "A.MEC"), c.Text) << c.What;
    }
    for (const auto& entry : std::filesystem::directory_iterator(work.Path)) {
      std::string name = entry.path().filename();
      EXPECT_TRUE(name == "A.MEC" || name == "_Work_.$$$") << c.What << ": stray " << name;
    }
  }
}

TEST(Ends, NonBlockingOutputIntoASlowReaderWaitsForRoom) {
  ScratchDir dir;
  // Far more than a pipe holds, so the tool meets a full pipe many times.
  ReportedFile file = FileOfReports(4000);
  WriteFileBytes(dir / "A.MEC", file.Text);
  ToolRun run = StartTool({.Directory = dir.Path, .OutputToNonBlockingPipe = true});
  PressKey(run, "j");
  ASSERT_TRUE(WaitForQuiet(run));  // the pipe is full and the tool waits for room
  std::string received;
  for (;;) {
    pollfd wanted{run.Output, POLLIN, 0};
    ASSERT_EQ(poll(&wanted, 1, WaitLimitMs(10000)), 1);
    char chunk[4096];
    ssize_t got = read(run.Output, chunk, sizeof chunk);
    ASSERT_GE(got, 0);
    if (got == 0) break;
    received.append(chunk, static_cast<size_t>(got));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Screen, StartupScreen() + "J\r\n");  // the dialogue, on the key's terminal
  EXPECT_TRUE(received == file.Output) << received.size() << " bytes of " << file.Output.size()
                                       << "; the end:\n" << received.substr(received.size() > 200 ? received.size() - 200 : 0);
  EXPECT_TRUE(ReadFileBytes(dir / "A.MEC") == file.Flipped);
}

// Output redirected to a file goes out in blocks of 128 bytes, and what is left at the
// end is written out last. Here the blocks fill exactly 4096 bytes and that last
// write-out finds no room: the run has converted everything, yet the console output
// is short, so it ends with 101 (the message itself can't be written there).
TEST(Ends, LastConsoleWriteOutThatFailsEndsWith101) {
  constexpr size_t kRoom = 4096;
  ReportedFile file = FileOfReports(0);
  for (int count = 1; file.Output.size() <= kRoom; ++count) file = FileOfReports(count);
  ASSERT_LT(file.Output.size(), kRoom + 128);
  struct Case { const char* What; bool NeedsRoot; };
  const Case cases[] = {
      {"ulimit -f 4", false},
      {"a full tmpfs", true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ScratchDir out;
    WriteFileBytes(dir / "A.MEC", file.Text);
    RunSetup setup{.Directory = dir.Path, .OutputPath = out / "console.txt"};
    if (c.NeedsRoot) {
      if (geteuid() != 0) {
        std::cout << "skipping " << c.What << ": needs root to mount a small tmpfs\n";
        continue;
      }
      // Two pages, one taken by a filler: the console file gets exactly one page.
      if (mount("tmpfs", out.Path.c_str(), "tmpfs", 0, "size=8k") != 0) {
        std::cout << "skipping " << c.What << ": cannot mount a tmpfs here\n";
        continue;
      }
      WriteFileBytes(out / "filler", std::string(kRoom, 'f'));
    } else {
      setup.Limits = {{RLIMIT_FSIZE, kRoom}};
    }
    ToolRun run = RunWithAnswer(setup, "j");
    EXPECT_EQ(run.ExitStatus, 101) << c.What;
    EXPECT_EQ(run.Screen, StartupScreen() + "J\r\n") << c.What;
    EXPECT_EQ(ReadFileBytes(out / "console.txt"), file.Output.substr(0, kRoom)) << c.What;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), file.Flipped) << c.What;
    EXPECT_FALSE(FileExists(dir / "_Work_.$$$")) << c.What;
    if (c.NeedsRoot) umount2(out.Path.c_str(), MNT_DETACH);
  }
}

// A Ctrl-C that arrives just as the ending run removes its hooks stays unanswered: the
// run ends as it was ending, never as a death by SIGINT.
TEST(Ends, AnEndingRunStaysEnded) {
  struct Case { const char* What; const char* Key; bool Directory; int Status; };
  const Case cases[] = {
      {"answer n", "n", false, 0},
      {"converted", "j", false, 0},
      {"failed", "j", true, 5},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", "[tovrek 0]a\r\n");
    if (c.Directory) std::filesystem::create_directory(dir / "B.MEC");
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .RaiseAtReset = SIGINT}, c.Key);
    EXPECT_EQ(run.Signal, 0) << c.What;
    EXPECT_EQ(run.ExitStatus, c.Status) << c.What;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), c.Status == 0 && c.Key[0] == 'j' ? "[tovrek 1]a\r\n" : "[tovrek 0]a\r\n")
        << c.What;
  }
}

// An interrupt recorded while the key is awaited (`kill -INT` at the prompt, where
// Ctrl-C is a key) ends the run at the check after the echo: the echo goes out
// whole, with its line end, so the shell's prompt starts a line of its own.
TEST(Ends, InterruptAtThePromptEndsAfterTheWholeEcho) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek 0]a\r\n");
  ToolRun run = StartTool({.Directory = dir.Path});
  ASSERT_TRUE(WaitForKeyMode(run));
  kill(run.Pid, SIGINT);
  ASSERT_TRUE(WaitForQuiet(run));
  PressKey(run, "y");
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_EQ(run.Screen, StartupScreen() + "Y\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 0]a\r\n");
}

// Ctrl-C while the tool waits for room on a full terminal (held with Ctrl-S, say)
// cuts its write short: the run ends as interrupted, with each file old or new and
// the terminal as it was, whether the statement written was said at once or held
// while files were on their way to their names. Many small files, a few changed lines each, so that most
// writes are of statements that were held.
TEST(Ends, InterruptWhileTheTerminalIsFullEndsAsInterrupted) {
  for (const std::string& root : WorkFileKindRoots()) {
    ScratchDir dir(root);
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 600; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.MEC", i);
      std::string text = TokenLines(4, 60);
      WriteFileBytes(dir / name, text);
      files.emplace_back(name, text);
    }
    // Slow data flushes keep files on their way, so the statements are held.
    ToolRun run = StartTool({.Directory = dir.Path, .SlowDataFlushMs = 3});
    const termios before = run.ModeAtStart;
    PressKey(run, "j");
    ASSERT_TRUE(WaitForFullTerminal(run)) << root;
    // One Ctrl-C does, whether the write it cuts had some bytes taken or none.
    kill(run.Pid, SIGINT);
    EXPECT_FALSE(WaitForFullTerminal(run)) << root << ": the run waits for room with the interrupt recorded";
    FinishRun(run);
    termios after = TerminalMode(run);
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, 255) << root << ": " << run.Screen.substr(run.Screen.size() > 300 ? run.Screen.size() - 300 : 0);
    EXPECT_EQ(run.Screen.find("Runtime error"), std::string::npos) << root;
    EXPECT_TRUE(SameTerminalMode(before, after)) << root;
    const std::string flipped = TokenLines(4, 60, '1');
    int switched = 0;
    for (const auto& [name, text] : files) {
      std::string now = ReadFileBytes(dir / name);
      EXPECT_TRUE(now == text || now == flipped) << root << ": " << name;
      switched += now == flipped;
    }
    EXPECT_LT(switched, 600) << root << ": the run was never cut short";
  }
}

// A single Ctrl-C that finds the write to a full terminal with part of its bytes
// taken ends the run there, without waiting for room for the rest: the statements of
// B, held while A is on its way to its name, go out in one write larger than the
// terminal holds, to a screen read up to that write and no further.
TEST(Ends, InterruptWhileAFullTerminalHoldsPartOfAWriteEndsAtOnce) {
  const std::string root = UnnamedWorkFilesRoot();
  if (root.empty()) GTEST_SKIP() << "no folder here where work files are unnamed, so none is sent ahead";
  ScratchDir dir(root);
  WriteFileBytes(dir / "A.MEC", "[tovrek 0]a\r\n");
  const std::string b_text = TokenLines(380, 65);
  WriteFileBytes(dir / "B.MEC", b_text);
  ToolRun run = StartTool({.Directory = dir.Path, .SlowDataFlushMs = 200});
  const termios before = run.ModeAtStart;
  PressKey(run, "j");
  ASSERT_TRUE(WaitForScreen(run, ReportLine(1, "[tovrek 1]a")));
  if (!WaitForFullTerminal(run)) {
    FinishRun(run);
    CloseRun(run);
    GTEST_SKIP() << "this system's terminal holds the whole write";
  }
  kill(run.Pid, SIGINT);
  EXPECT_FALSE(WaitForFullTerminal(run)) << "the run waits for room with the interrupt recorded";
  FinishRun(run);
  termios after = TerminalMode(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 255);
  EXPECT_EQ(run.Screen.find("Runtime error"), std::string::npos);
  EXPECT_TRUE(SameTerminalMode(before, after));
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 1]a\r\n");
  // B, named in the write that was cut, may have taken its place while A's directory
  // flush was under way.
  const std::string b_now = ReadFileBytes(dir / "B.MEC");
  EXPECT_TRUE(b_now == b_text || b_now == TokenLines(380, 65, '1'));
  EXPECT_FALSE(FileExists(dir / "_Work_.$$$"));
}

// A Ctrl-C while the files before are still waiting for their data's flush (a slow
// one, in a group) ends the run once that flush is over, not later: the files are
// each old or new, switched only up to some point in list order, and no work file is
// left. A long file between them keeps the flushes under way as the interrupt comes.
TEST(Ends, InterruptWhileFilesWaitForTheirFlushEndsAndKeepsThemWhole) {
  const std::string small = "[tovrek 0]a\r\nmore\r\n";
  const std::string flipped_small = "[tovrek 1]a\r\nmore\r\n";
  std::string large = "[tovrek 0]c\r\n";
  for (int i = 0; i < 100000; ++i) large += "filler filler filler filler\r\n";
  std::string flipped_large = large;
  flipped_large[8] = '1';
  for (const std::string& root : WorkFileKindRoots()) {
    ScratchDir dir(root);
    WriteFileBytes(dir / "A.MEC", small);
    WriteFileBytes(dir / "B.MEC", small);
    WriteFileBytes(dir / "C.MEC", large);
    WriteFileBytes(dir / "D.MEC", small);
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .Swap = "open:2:interrupt:D.MEC", .SlowDataFlushMs = 1500}, "j");
    EXPECT_EQ(run.ExitStatus, 255) << root;
    bool later_switched = false;
    for (const char* name : {"D.MEC", "C.MEC", "B.MEC", "A.MEC"}) {
      const std::string now = ReadFileBytes(dir / name);
      const bool is_large = std::string(name) == "C.MEC";
      const bool switched = now == (is_large ? flipped_large : flipped_small);
      EXPECT_TRUE(switched || now == (is_large ? large : small)) << root << ": " << name << " is neither";
      EXPECT_TRUE(switched || !later_switched) << root << ": " << name << " old after a later file switched";
      later_switched = later_switched || switched;
    }
    EXPECT_EQ(ReadFileBytes(dir / "D.MEC"), small) << root << ": D's turn was interrupted";
    EXPECT_FALSE(FileExists(dir / "_Work_.$$$")) << root;
  }
}

// A Ctrl-C that comes just as a file takes its source's place ends the run only once
// the directory is flushed after that rename, so the file switched stays switched
// after a power cut; the files after it are left as they were. With each kind of work
// file; where files are sent ahead, the flushers are busy with the later files' data
// as the first one is renamed, so its directory's flush is still to begin as the run ends.
TEST(Ends, InterruptAtARenameEndsOnceTheRenameIsOnDisk) {
  const std::string text = TokenLines(2000, 60);
  const std::string flipped = TokenLines(2000, 60, '1');
  for (const std::string& root : WorkFileKindRoots()) {
    ScratchDir dir(root);
    std::vector<std::string> names;
    for (char name = 'A'; name <= 'H'; ++name) {
      names.push_back(std::string(1, name) + ".MEC");
      WriteFileBytes(dir / names.back(), text);
    }
    ToolRun run = RunWithAnswer(
        {.Directory = dir.Path, .Swap = "rename:1:interrupt:flushed", .SlowDataFlushMs = 100}, "j");
    EXPECT_EQ(run.ExitStatus, 255) << root;
    EXPECT_TRUE(FileExists(dir / "flushed")) << root << ": the rename was never flushed";
    for (const std::string& name : names) {
      EXPECT_TRUE(ReadFileBytes(dir / name) == (name == "A.MEC" ? flipped : text)) << root << ": " << name;
    }
    EXPECT_FALSE(FileExists(dir / "_Work_.$$$")) << root;
  }
}
