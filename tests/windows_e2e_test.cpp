// tovrek.exe under wine in a pseudo terminal: the start-up text in code page 865, keys
// from the console, and the same files, output, stops and numbers as the Linux tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "companion/cp865.h"
#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"

namespace {

const std::string kPrompt = "Tast J for at forts\xC3\xA6tte eller N for at stoppe: ";

// The end of the prompt as wine's console first shows it: the space after it comes
// as a move of the cursor.
const std::string kPromptShown = "eller N for at stoppe:";

// What wine's console leaves on the screen, line by line: it draws a line again from
// its start (CR) when the console's mode changes, moves the cursor right over spaces
// and erases to the end of a line. Other sequences (the cursor shown and hidden) show
// nothing.
std::string Plain(std::string_view screen) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (size_t i = 0; i < screen.size(); ++i) {
    std::string& line = lines.back();
    char c = screen[i];
    if (c == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
      size_t start = i + 2;
      i = start;
      while (i < screen.size() && !(screen[i] >= 0x40 && screen[i] <= 0x7E)) ++i;
      if (i >= screen.size()) break;
      if (screen[i] == 'C') {
        column += static_cast<size_t>(std::max(1, std::atoi(&screen[start])));
        if (line.size() < column) line.resize(column, ' ');
      } else if (screen[i] == 'K') {
        line.resize(std::min(line.size(), column));
      }
      continue;
    }
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  std::string plain;
  for (size_t i = 0; i < lines.size(); ++i) plain += (i > 0 ? "\n" : "") + lines[i];
  return plain;
}

std::string Utf8(std::string_view cp865) {
  std::string out;
  AppendCp865AsUtf8(out, cp865);
  return out;
}

RunSetup UnderWine(const std::string& directory, std::vector<std::string> arguments = {}) {
  RunSetup setup;
  setup.Directory = directory;
  setup.Program = "wine";
  setup.Rows = 25;
  setup.Columns = 80;
  setup.Arguments = {TOVREK_WINDOWS_EXE};
  setup.Arguments.insert(setup.Arguments.end(), arguments.begin(), arguments.end());
  return setup;
}

// Starts the tool under wine and waits for its prompt; wine's console can't be seen
// to enter key mode, so a key is typed again until its echo shows.
ToolRun StartedAtPrompt(const RunSetup& setup) {
  ToolRun run = StartTool(setup);
  EXPECT_TRUE(WaitForScreen(run, kPromptShown, WaitLimitMs(60000))) << Plain(run.Screen);
  return run;
}

void AnswerUntilEchoed(ToolRun& run, std::string_view typed, std::string_view echo) {
  for (int tries = 0; tries < 20; ++tries) {
    TypeText(run, typed);
    if (WaitForScreen(run, echo, WaitLimitMs(1000)) || run.Ended) return;
  }
}

void CopyExamples(const ScratchDir& d) {
  for (const char* name : {"HELP.MEC", "HOVED.MEC", "NOTER.MEC", "beskeder.mec"}) {
    WriteFileBytes(d / name, ReadFileBytes(std::string(TOVREK_EXAMPLES) + "/" + name));
  }
}

void FillLineEndsAndNames(const ScratchDir& d) {
  WriteFileBytes(d / "unix.mec", "[tovrek 0]one\n[TOVREK]1two\nno token\n");
  WriteFileBytes(d / "lone.Mec", "[tovrek 1]cr\ralone\n[tovrek]0\r\n\x1A[tovrek 0]after end");
  WriteFileBytes(d / "empty.MEC", "");
  WriteFileBytes(d / "same.mEc", "nothing to turn\r\n");
  WriteFileBytes(d / "a.mecx", "[tovrek 0]not listed\r\n");
  WriteFileBytes(d / "long.MEC", std::string(70000, 'x') + "[tovrek 0]\r\n[tovrek]1\x91\x9B\r\n");
}

// Two files to turn, and what stops the run before it changes either.
void FillTwoFiles(const ScratchDir& d) {
  WriteFileBytes(d / "A.MEC", "[tovrek 0]\r\n");
  WriteFileBytes(d / "B.MEC", "[tovrek]1\r\n");
}

// Every entry of a folder: a file's bytes, or what else it is.
std::map<std::string, std::string> Entries(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename();
    entries[name] = entry.is_directory() ? "(a directory)" : ReadFileBytes(entry.path());
  }
  return entries;
}

}  // namespace

TEST(Windows, StartupTextIsShownInCodePage865) {
  ScratchDir d;
  ToolRun run = StartedAtPrompt(UnderWine(d.Path));
  std::string expected = Utf8(StartupScreen());
  std::erase(expected, '\r');
  EXPECT_EQ(Plain(run.Screen), expected);
  AnswerUntilEchoed(run, "n", "N\n");
  FinishRun(run, WaitLimitMs(30000));
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 0);
}

TEST(Windows, KeysFromTheConsoleAnswerThePrompt) {
  struct Case {
    const char* What;
    std::string Typed;
    std::string Echo;
    bool Converted;
  };
  const Case cases[] = {
      {"n stops", "n", "N\n", false},
      {"j goes on", "j", "J\n", true},
      {"Y goes on", "Y", "Y\n", true},
      {"a key that is no answer, then n", "xn", "N\n", false},
      // An extended key's scan code is read as the next character, as the keyboard
      // service gives it: 59h (Y) for Shift+F6, 6Ah (j) for Alt+F3, 6Eh (n) for Alt+F7,
      // 79h (y) for Alt+2.
      {"Shift+F6", "\x1b[17;2~", "Y\n", true},
      {"Alt+F3", "\x1b[1;3R", "J\n", true},
      {"Alt+F7", "\x1b[18;3~", "N\n", false},
      {"Alt+2", "\x1b" "2", "Y\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ScratchDir d;
    WriteFileBytes(d / "A.MEC", "[tovrek 0]\r\n");
    ToolRun run = StartedAtPrompt(UnderWine(d.Path));
    AnswerUntilEchoed(run, c.Typed, c.Echo);
    FinishRun(run, WaitLimitMs(30000));
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, 0) << Plain(run.Screen);
    // wine's console shows what was typed itself; the tool's echo ends the line.
    const std::string shown = Plain(run.Screen);
    const size_t prompt = shown.find(kPrompt);
    ASSERT_NE(prompt, std::string::npos) << shown;
    const size_t line_end = shown.find('\n', prompt);
    ASSERT_NE(line_end, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(line_end - 1, 2), c.Echo) << shown;
    EXPECT_EQ(ReadFileBytes(d / "A.MEC"), c.Converted ? "[tovrek 1]\r\n" : "[tovrek 0]\r\n");
  }
}

// The same folder run by the Linux tool and by tovrek.exe, standard output to a file:
// the same status, the same bytes in the output and in every entry of the folder. A
// stop comes before the first change: every file as it was.
TEST(Windows, RunsEachFolderAsTheLinuxTool) {
  struct Case {
    const char* What;
    std::function<void(const ScratchDir&)> Fill;
    int Status;
  };
  const Case cases[] = {
      {"the samples", CopyExamples, 0},
      {"line ends and names", FillLineEndsAndNames, 0},
      {"a read-only file", [](const ScratchDir& d) { FillTwoFiles(d); chmod((d / "B.MEC").c_str(), 0444); }, 5},
      {"a listed directory", [](const ScratchDir& d) { FillTwoFiles(d); mkdir((d / "C.MEC").c_str(), 0755); }, 5},
      {"a directory under the work file's name",
       [](const ScratchDir& d) { FillTwoFiles(d); mkdir((d / "_Work_.$$$").c_str(), 0755); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ScratchDir linux_dir, windows_dir, outputs;
    c.Fill(linux_dir);
    c.Fill(windows_dir);
    const std::map<std::string, std::string> before = Entries(windows_dir.Path);
    RunSetup on_linux;
    on_linux.Directory = linux_dir.Path;
    on_linux.Arguments = {"--yes"};
    on_linux.OutputPath = outputs / "linux.txt";
    RunSetup on_windows = UnderWine(windows_dir.Path, {"--yes"});
    on_windows.OutputPath = outputs / "windows.txt";
    for (RunSetup* setup : {&on_linux, &on_windows}) {
      ToolRun run = StartTool(*setup);
      FinishRun(run, WaitLimitMs(60000));
      CloseRun(run);
      EXPECT_EQ(run.ExitStatus, c.Status);
    }
    EXPECT_EQ(ReadFileBytes(outputs / "windows.txt"), ReadFileBytes(outputs / "linux.txt"));
    const std::map<std::string, std::string> after = Entries(windows_dir.Path);
    EXPECT_EQ(after, Entries(linux_dir.Path));
    if (c.Status == 0) {
      EXPECT_NE(after, before);
      EXPECT_FALSE(after.contains("_Work_.$$$"));
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

namespace {

// A folder whose first file holds an unknown form of the token: with /D the run that
// converts it waits at the warning's pause, the folder's lock held, until Enter.
void FillPausingFolder(const ScratchDir& d) {
  WriteFileBytes(d / "A.MEC", "[tovrek 2]\r\n[tovrek 0]a\r\n");
  WriteFileBytes(d / "B.MEC", "[tovrek]1b\r\n");
}

ToolRun StartedAtThePause(const RunSetup& setup) {
  ToolRun run = StartTool(setup);
  EXPECT_TRUE(WaitForScreen(run, kPromptShown, WaitLimitMs(60000))) << Plain(run.Screen);
  for (int tries = 0; tries < 20 && !run.Ended; ++tries) {
    TypeText(run, "j");
    if (WaitForScreen(run, "Found: ", WaitLimitMs(1000))) break;
  }
  EXPECT_TRUE(WaitForScreen(run, "*** WARNING ***", WaitLimitMs(30000))) << Plain(run.Screen);
  return run;
}

// A command run by the shell in folder `directory`: its standard output, and whether it
// exited with 0.
bool RunCommand(const std::string& directory, const std::string& command, std::string& output) {
  std::string line = "cd '" + directory + "' && " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return false;
  char block[4096];
  output.clear();
  while (size_t got = fread(block, 1, sizeof block, pipe)) output.append(block, got);
  return pclose(pipe) == 0;
}

// The DOS attribute letters that wine's attrib shows for a file ("AHS", say).
std::string AttributesOf(const std::string& directory, const std::string& name) {
  std::string shown;
  if (!RunCommand(directory, "wine attrib '" + name + "'", shown)) return "?";
  const size_t path = shown.find(":\\");
  if (path == std::string::npos || path < 1) return "?";
  std::string letters = shown.substr(0, path - 1);
  std::erase(letters, ' ');
  return letters;
}

}  // namespace

// One run per folder: a second run while the first waits at its pause stops with 32
// before it touches any file; the first then goes on to its end.
TEST(Windows, SecondRunInTheSameFolderStopsWith32) {
  ScratchDir d, outputs;
  FillPausingFolder(d);
  ToolRun first = StartedAtThePause(UnderWine(d.Path, {"/D"}));
  RunSetup second_setup = UnderWine(d.Path, {"--yes"});
  second_setup.OutputPath = outputs / "second.txt";
  ToolRun second = StartTool(second_setup);
  FinishRun(second, WaitLimitMs(60000));
  CloseRun(second);
  EXPECT_EQ(second.ExitStatus, 32);
  EXPECT_TRUE(ReadFileBytes(outputs / "second.txt").ends_with("J\r\nRuntime error 032 at 0001:0004.\r\n"))
      << ReadFileBytes(outputs / "second.txt");
  EXPECT_EQ(ReadFileBytes(d / "B.MEC"), "[tovrek]1b\r\n");

  TypeText(first, "\r");
  FinishRun(first, WaitLimitMs(30000));
  CloseRun(first);
  EXPECT_EQ(first.ExitStatus, 0) << Plain(first.Screen);
  EXPECT_EQ(ReadFileBytes(d / "A.MEC"), "[tovrek 2]\r\n[tovrek 1]a\r\n");
  EXPECT_EQ(ReadFileBytes(d / "B.MEC"), "[tovrek]0b\r\n");
}

// Hidden and system files are listed and converted as any other, byte for byte as the
// Linux tool converts the same folder, and keep their attributes. wine shows a name
// that begins with a dot as hidden.
TEST(Windows, HiddenAndSystemFilesAreListedAndConverted) {
  struct Case {
    const char* Name;
    const char* Attrib;  // what wine's attrib is given; empty: nothing
  };
  const Case cases[] = {
      {"H.MEC", "+h"}, {"S.MEC", "+s"}, {"HS.mec", "+h +s"}, {".dot.mec", ""}, {"PLAIN.MEC", ""},
  };
  ScratchDir linux_dir, windows_dir, outputs;
  for (const ScratchDir* d : {&linux_dir, &windows_dir}) {
    for (const Case& c : cases) WriteFileBytes(*d / c.Name, std::string("[tovrek 0]") + c.Name + "\r\n");
  }
  std::map<std::string, std::string> attributes;
  for (const Case& c : cases) {
    std::string shown;
    if (*c.Attrib != '\0') {
      ASSERT_TRUE(RunCommand(windows_dir.Path, std::string("wine attrib ") + c.Attrib + " '" + c.Name + "'", shown))
          << shown;
    }
    attributes[c.Name] = AttributesOf(windows_dir.Path, c.Name);
  }
  if (attributes["H.MEC"].find('H') == std::string::npos || attributes["S.MEC"].find('S') == std::string::npos) {
    GTEST_SKIP() << "wine keeps no DOS attributes here (it stores them as user extended attributes, which "
                 << windows_dir.Path << "'s file system lacks)";
  }
  RunSetup on_linux;
  on_linux.Directory = linux_dir.Path;
  on_linux.Arguments = {"--yes", "/D"};
  on_linux.OutputPath = outputs / "linux.txt";
  RunSetup on_windows = UnderWine(windows_dir.Path, {"--yes", "/D"});
  on_windows.OutputPath = outputs / "windows.txt";
  for (RunSetup* setup : {&on_linux, &on_windows}) {
    ToolRun run = StartTool(*setup);
    FinishRun(run, WaitLimitMs(60000));
    CloseRun(run);
    EXPECT_EQ(run.ExitStatus, 0);
  }
  const std::string output = ReadFileBytes(outputs / "windows.txt");
  EXPECT_EQ(output, ReadFileBytes(outputs / "linux.txt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_NE(output.find(std::string("Found: ") + c.Name + "\r\n"), std::string::npos) << output;
    EXPECT_EQ(ReadFileBytes(windows_dir / c.Name), std::string("[tovrek 1]") + c.Name + "\r\n");
    EXPECT_EQ(AttributesOf(windows_dir.Path, c.Name), attributes[c.Name]);
  }
}

// Ctrl-C, and Ctrl-Break sent to the tool's process group, at the warning's pause end
// the run with 255, the file untouched, and the console's output code page as it was
// before the run (865 only while it lasts). A helper in the same console shows the
// code page before and after, and sends the Ctrl-Break when the test makes its file.
TEST(Windows, CtrlCAndCtrlBreakMidRunEndWith255AndPutTheCodePageBack) {
  struct Case {
    const char* What;
    bool Break;  // otherwise Ctrl-C is typed
  };
  const Case cases[] = {{"Ctrl-C", false}, {"Ctrl-Break", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ScratchDir d;
    FillPausingFolder(d);
    RunSetup setup = UnderWine(d.Path, {TOVREK_WINDOWS_EXE, "/D"});
    setup.Arguments.front() = TOVREK_WINDOWS_PROBE;
    if (c.Break) setup.Arguments.insert(setup.Arguments.begin() + 1, {"--break-on", "break.now"});
    ToolRun run = StartedAtThePause(setup);
    if (c.Break) {
      WriteFileBytes(d / "break.now", "");
    } else {
      // wine's console may take a Ctrl-C typed before the tool's read as no interrupt:
      // typed again until the run has ended.
      bool ended = false;
      for (int tries = 0; tries < 20 && !ended; ++tries) {
        TypeText(run, "\x03");
        ended = WaitForScreen(run, "probe: exit status ", WaitLimitMs(1000)) || run.Ended;
      }
      // Some runs of wine's console keep the read at the pause waiting past every
      // Ctrl-C (the interrupt is recorded, the read never returns): nothing the tool
      // can be seen doing there.
      if (!ended) {
        kill(run.Pid, SIGKILL);
        FinishRun(run, WaitLimitMs(30000));
        CloseRun(run);
        GTEST_SKIP() << "wine's console kept the read at the pause waiting past 20 Ctrl-C";
      }
    }
    FinishRun(run, WaitLimitMs(30000));
    CloseRun(run);
    const std::string shown = Plain(run.Screen);
    if (const size_t none = shown.find("probe: no Ctrl-Break"); c.Break && none != std::string::npos) {
      GTEST_SKIP() << "wine's GenerateConsoleCtrlEvent sends no Ctrl-Break (" << shown.substr(none) << ")";
    }
    EXPECT_EQ(run.ExitStatus, 0) << shown;
    unsigned before = 0, status = 0, after = 0;
    const size_t first = shown.find("probe: code page before ");
    const size_t last = shown.find("probe: exit status ");
    ASSERT_NE(first, std::string::npos) << shown;
    ASSERT_NE(last, std::string::npos) << shown;
    ASSERT_EQ(std::sscanf(shown.c_str() + first, "probe: code page before %u", &before), 1) << shown;
    ASSERT_EQ(std::sscanf(shown.c_str() + last, "probe: exit status %u, code page after %u", &status, &after), 2)
        << shown;
    EXPECT_EQ(status, 255u) << shown;
    EXPECT_EQ(ReadFileBytes(d / "A.MEC"), "[tovrek 2]\r\n[tovrek 0]a\r\n");
    EXPECT_EQ(ReadFileBytes(d / "B.MEC"), "[tovrek]1b\r\n");
    EXPECT_FALSE(FileExists(d / "_Work_.$$$"));
    if (before == 0) GTEST_SKIP() << "wine's console gives no output code page (GetConsoleOutputCP is 0)";
    if (before == 865) GTEST_SKIP() << "wine's console is in code page 865 already: its return can't be seen";
    EXPECT_EQ(after, before) << shown;
  }
}

// No call closes a console on demand, and under wine a program has a console only
// on a terminal: the unit test that hands the console's closing to the tool's
// handler as the system would runs here on one, where the console's input mode and
// code page can be seen put back after the closing has ended the process.
TEST(Windows, ClosingTheConsoleEndsAsAHangUpWithTheConsolePutBack) {
  const std::string test = "ConsoleEvents.ClosingTheConsoleEndsAsAHangUpWithTheConsolePutBack";
  ScratchDir d;
  RunSetup setup = UnderWine(d.Path, {"--gtest_filter=" + test, "--gtest_color=no"});
  setup.Arguments.front() = TOVREK_WINDOWS_UNIT_TESTS;
  setup.Columns = 200;  // googletest's lines unbroken
  ToolRun run = StartTool(setup);
  FinishRun(run, WaitLimitMs(120000));
  CloseRun(run);
  const std::string shown = Plain(run.Screen);
  EXPECT_EQ(run.ExitStatus, 0) << shown;
  EXPECT_NE(shown.find("[       OK ] " + test), std::string::npos) << shown;
  EXPECT_EQ(shown.find("[  SKIPPED ]"), std::string::npos) << shown;
}

namespace {

// The screen as wine's console draws it, with its own sequences taken out: the cursor
// hidden and shown, erase to the line's end, moves right. What is left must hold no
// control a terminal would act on: none of 00h-1Fh but CR and LF, no DEL, no C1
// control (U+0080-U+009F, C2h 80h-9Fh in UTF-8).
bool CarriesRawControls(std::string_view screen, std::string& found) {
  std::string rest;
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen.substr(i).starts_with("\x1b[?25l") || screen.substr(i).starts_with("\x1b[?25h")) {
      i += 5;
      continue;
    }
    if (screen.substr(i).starts_with("\x1b[")) {
      size_t end = i + 2;
      while (end < screen.size() && screen[end] >= '0' && screen[end] <= '9') ++end;
      if (end < screen.size() && (screen[end] == 'C' || (screen[end] == 'K' && end == i + 2))) {
        i = end;
        continue;
      }
    }
    rest += screen[i];
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(rest[i]);
    const bool c1 = byte == 0xC2 && i + 1 < rest.size() && static_cast<unsigned char>(rest[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(rest[i + 1]) <= 0x9F;
    if ((byte < 0x20 && byte != '\r' && byte != '\n') || byte == 0x7F || c1) {
      found = rest.substr(i >= 10 ? i - 10 : 0, 20);
      return true;
    }
  }
  return false;
}

// A terminal's text with each TAB drawn as the spaces to the next multiple of 8
// columns, as wine's console draws it.
std::string TabsAsSpaces(std::string_view text) {
  std::string drawn;
  size_t column = 0;
  for (char c : text) {
    if (c == '\t') {
      do drawn += ' ';
      while (++column % 8 != 0);
      continue;
    }
    drawn += c;
    // A UTF-8 character takes one column, at its first byte.
    if (c == '\n') {
      column = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return drawn;
}

}  // namespace

// Control bytes of a name and of the lines reported show on the console as the Linux
// tool shows them on its terminal: 00h-1Fh and DEL in caret notation, 80h-FFh as the
// code page 865 letters they are there (9Bh, a CSI in Latin-1, is an o with a stroke).
// A Windows name can't hold 01h-1Fh: such a file is found but can't be opened, and the
// stop names it with carets too.
TEST(Windows, ControlBytesOfNamesAndLinesShowAsOnALinuxTerminal) {
  const std::string text =
      "[tovrek 0]\x1b[1A\x1b[2K\a\x7f\t\x9b" "2J\x91" "end\r\n"
      "[tovrek]1\x1b]0;title\a\x9b" "10;10H\r\n";
  struct Case {
    const char* What;
    std::string Name;  // in code page 865
    int Status;
    std::string Shown;  // for a run that stops: its name in the stop line
  };
  const Case cases[] = {
      {"DEL and a CSI-like 9Bh in the name", "d\x7f\x9b" "2J\x91.MEC", 0, {}},
      {"ESC and BEL in the name", "e\x1b]0;t\a\x1b[2J.MEC", 3, "tovrek: e^[]0;t^G^[[2J.MEC: cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ScratchDir linux_dir, windows_dir;
    WriteFileBytes(linux_dir / c.Name, text);
    // wine gives a name's characters to the system in UTF-8.
    WriteFileBytes(windows_dir / Utf8(c.Name), text);
    RunSetup on_windows = UnderWine(windows_dir.Path, {"--yes"});
    on_windows.ErrorsOnTerminal = true;
    ToolRun windows_run = StartTool(on_windows);
    FinishRun(windows_run, WaitLimitMs(60000));
    CloseRun(windows_run);
    EXPECT_EQ(windows_run.ExitStatus, c.Status) << Plain(windows_run.Screen);
    std::string found;
    EXPECT_FALSE(CarriesRawControls(windows_run.Screen, found)) << "raw control near \"" << found << "\"";
    const std::string shown = Plain(windows_run.Screen);
    if (c.Status != 0) {
      EXPECT_NE(shown.find(c.Shown), std::string::npos) << shown;
      EXPECT_EQ(ReadFileBytes(windows_dir / Utf8(c.Name)), text);
      continue;
    }
    // The Linux tool on a terminal in code page 865 or UTF-8 shows 80h-FFh as they are:
    // in code page 865 they are the letters the console shows.
    RunSetup on_linux;
    on_linux.Directory = linux_dir.Path;
    on_linux.Arguments = {"--yes"};
    ToolRun linux_run = StartTool(on_linux);
    FinishRun(linux_run, WaitLimitMs(60000));
    CloseRun(linux_run);
    EXPECT_EQ(linux_run.ExitStatus, 0);
    std::string expected = Utf8(linux_run.Screen);
    std::erase(expected, '\r');
    EXPECT_EQ(shown, TabsAsSpaces(expected));
    EXPECT_NE(shown.find("Updating: d^?\xC3\xB8" "2J\xC3\xA6.MEC\n"), std::string::npos) << shown;
    EXPECT_EQ(ReadFileBytes(windows_dir / Utf8(c.Name)), ReadFileBytes(linux_dir / c.Name));
  }
}
