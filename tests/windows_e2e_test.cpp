// tovrek.exe under wine in a pseudo terminal: the start-up text in code page 865, keys
// from the console, and the same files, output, stops and numbers as the Linux tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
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

// The folders each test converts: the samples, and the line ends and names a folder
// may hold.
struct Folder {
  const char* What;
  std::function<void(const ScratchDir&)> Fill;
};

void CopyExamples(const ScratchDir& d) {
  for (const char* name : {"HELP.MEC", "HOVED.MEC", "NOTER.MEC", "beskeder.mec"}) {
    WriteFileBytes(d / name, ReadFileBytes(std::string(TOVREK_EXAMPLES) + "/" + name));
  }
}

const Folder kFolders[] = {
    {"the samples", CopyExamples},
    {"line ends and names",
     [](const ScratchDir& d) {
       WriteFileBytes(d / "unix.mec", "[tovrek 0]one\n[TOVREK]1two\nno token\n");
       WriteFileBytes(d / "lone.Mec", "[tovrek 1]cr\ralone\n[tovrek]0\r\n\x1A[tovrek 0]after end");
       WriteFileBytes(d / "empty.MEC", "");
       WriteFileBytes(d / "same.mEc", "nothing to turn\r\n");
       WriteFileBytes(d / "a.mecx", "[tovrek 0]not listed\r\n");
       WriteFileBytes(d / "long.MEC", std::string(70000, 'x') + "[tovrek 0]\r\n[tovrek]1\x91\x9B\r\n");
     }},
};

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

// The same folder converted by the Linux tool and by tovrek.exe, standard output to a
// file: the same bytes in every file and in the output.
TEST(Windows, ConvertsFoldersByteForByteAsTheLinuxTool) {
  for (const Folder& folder : kFolders) {
    SCOPED_TRACE(folder.What);
    ScratchDir linux_dir, windows_dir, outputs;
    folder.Fill(linux_dir);
    folder.Fill(windows_dir);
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
      EXPECT_EQ(run.ExitStatus, 0);
    }
    EXPECT_EQ(ReadFileBytes(outputs / "windows.txt"), ReadFileBytes(outputs / "linux.txt"));
    for (const char* name : {"HELP.MEC", "HOVED.MEC", "NOTER.MEC", "beskeder.mec", "unix.mec", "lone.Mec",
                             "empty.MEC", "same.mEc", "a.mecx", "long.MEC"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(FileExists(windows_dir / name), FileExists(linux_dir / name));
      if (FileExists(linux_dir / name)) {
        EXPECT_EQ(ReadFileBytes(windows_dir / name), ReadFileBytes(linux_dir / name));
      }
    }
    EXPECT_FALSE(FileExists(windows_dir / "_Work_.$$$"));
  }
}

// A stop before the first change: the same number and message as on Linux, and no file
// touched.
TEST(Windows, StopsWithTheLinuxToolsNumberBeforeAnyChange) {
  struct Case {
    const char* What;
    int Status;
    std::function<void(const ScratchDir&)> Prepare;
  };
  const Case cases[] = {
      {"a read-only file", 5, [](const ScratchDir& d) { chmod((d / "B.MEC").c_str(), 0444); }},
      {"a listed directory", 5, [](const ScratchDir& d) { mkdir((d / "C.MEC").c_str(), 0755); }},
      {"a directory under the work file's name", 5,
       [](const ScratchDir& d) { mkdir((d / "_Work_.$$$").c_str(), 0755); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ScratchDir linux_dir, windows_dir, outputs;
    for (const ScratchDir* d : {&linux_dir, &windows_dir}) {
      WriteFileBytes(*d / "A.MEC", "[tovrek 0]\r\n");
      WriteFileBytes(*d / "B.MEC", "[tovrek]1\r\n");
      c.Prepare(*d);
    }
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
    EXPECT_EQ(ReadFileBytes(windows_dir / "A.MEC"), "[tovrek 0]\r\n");
    EXPECT_EQ(ReadFileBytes(windows_dir / "B.MEC"), "[tovrek]1\r\n");
  }
}
