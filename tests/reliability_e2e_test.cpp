// Runs that are killed, interrupted or started side by side: afterwards every file
// holds exactly its old or its new text, and no two runs work in one directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"
#include "tests/support/screen.h"

namespace {

// Under ThreadSanitizer a run costs many times more, and only a file large enough for
// the disk helper has a second thread to check: there the rounds go to a few files,
// one of them that large.
const bool kForTheHelper = BuiltWithThreadSanitizer();
const int kFileCount = kForTheHelper ? 4 : 300;
constexpr size_t kHelperFileSize = size_t{9} << 20;  // past the helper's 8 MiB start

// Every line of these files starts with a token, so the new text of a file is its
// old text with the digit of every line turned.
std::string FlippedText(const std::string& text) {
  std::string flipped = text;
  size_t line_start = 0;
  while (line_start < flipped.size()) {
    if (flipped.compare(line_start, 8, "[tovrek ") == 0) {
      char& digit = flipped[line_start + 8];
      digit = digit == '0' ? '1' : '0';
    }
    size_t end = flipped.find("\r\n", line_start);
    line_start = end == std::string::npos ? flipped.size() : end + 2;
  }
  return flipped;
}

std::map<std::string, std::string> MakeFiles(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  std::mt19937 random(4711);
  for (int i = 0; i < kFileCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.MEC", i);
    std::string text;
    int lines = 20 + static_cast<int>(random() % 200);
    for (int line = 0; line < lines; ++line) {
      text += "[tovrek " + std::to_string(random() % 2) + "]fil " + name + " linje " +
              std::to_string(line) + " \x91\x9B\x86 tekst\r\n";
    }
    WriteFileBytes(dir / name, text);
    files[name] = text;
  }
  if (kForTheHelper) {
    std::string text;
    while (text.size() < kHelperFileSize) {
      text += "[tovrek " + std::to_string(random() % 2) + "]stor fil, linje " + std::to_string(text.size()) + "\r\n";
    }
    WriteFileBytes(dir / "G.MEC", text);
    files["G.MEC"] = text;
  }
  return files;
}

// Each file holds its text from before the run or that text flipped; returns what
// each holds now. Only the work file may be there besides them.
std::map<std::string, std::string> CheckOldOrNew(const ScratchDir& dir,
                                                 const std::map<std::string, std::string>& before,
                                                 const std::string& what) {
  std::map<std::string, std::string> now;
  for (const auto& [name, text] : before) {
    std::string bytes = ReadFileBytes(dir / name);
    EXPECT_TRUE(bytes == text || bytes == FlippedText(text)) << what << ": " << name;
    now[name] = bytes;
  }
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path)) {
    std::string name = entry.path().filename();
    EXPECT_TRUE(before.count(name) || name == "_Work_.$$$") << what << ": stray " << name;
    ++entries;
  }
  EXPECT_GE(entries, before.size()) << what;
  return now;
}

// The names of the "Updating: " lines on the screen, in their order; the last one
// may be cut short.
std::vector<std::string> UpdatedNames(const std::string& screen) {
  std::vector<std::string> names;
  const std::string head = "Updating: ";
  for (size_t at = screen.find(head); at != std::string::npos; at = screen.find(head, at + 1)) {
    size_t from = at + head.size();
    size_t end = screen.find("\r\n", from);
    names.push_back(screen.substr(from, end == std::string::npos ? std::string::npos : end - from));
  }
  return names;
}

double SecondsOfFullRun(const ScratchDir& dir, std::map<std::string, std::string>& files) {
  auto start = std::chrono::steady_clock::now();
  ToolRun run = RunWithAnswer({.Directory = dir.Path}, "j");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.ExitStatus, 0);
  for (auto& [name, text] : files) {
    EXPECT_EQ(ReadFileBytes(dir / name), FlippedText(text)) << name;
    text = FlippedText(text);
  }
  EXPECT_FALSE(FileExists(dir / "_Work_.$$$"));
  return seconds;
}

// Stops runs with `signal_number` at random moments, checking the files after each.
void StopAtRandomMoments(int signal_number, int rounds, const std::string& root) {
  ScratchDir dir(root);
  std::map<std::string, std::string> files = MakeFiles(dir);
  double full_run = SecondsOfFullRun(dir, files);
  std::mt19937 random(static_cast<unsigned>(signal_number) * 1000 + 17);
  std::uniform_int_distribution<int> delay_ms(0, static_cast<int>(full_run * 1100));
  int stopped_midway = 0;
  for (int round = 0; round < rounds; ++round) {
    ToolRun run = StartTool({.Directory = dir.Path});
    const termios& before = run.ModeAtStart;
    PressKey(run, "j");
    Watch(run, delay_ms(random));
    kill(run.Pid, signal_number);
    FinishRun(run);
    std::string what = "round " + std::to_string(round);
    // The run may have ended on its own just before the signal: then it converted
    // everything. An ending run holds the signals off, so a SIGINT at its very end
    // never turns it into a death by that signal.
    bool completed = run.ExitStatus == 0;
    if (signal_number == SIGKILL) {
      EXPECT_TRUE(completed || run.Signal == SIGKILL) << what;
    } else {
      EXPECT_TRUE(completed || run.ExitStatus == 255) << what << ": status " << run.ExitStatus;
      size_t error_at = run.Screen.find("Runtime error");
      EXPECT_EQ(error_at, std::string::npos)
          << what << ": " << (error_at == std::string::npos ? "" : run.Screen.substr(error_at, 200));
      termios after = TerminalMode(run);
      EXPECT_TRUE(SameTerminalMode(before, after)) << what;
    }
    if (completed) {
      for (const auto& [name, text] : files) {
        EXPECT_EQ(ReadFileBytes(dir / name), FlippedText(text)) << what << ": " << name;
      }
    }
    stopped_midway += !completed;
    CloseRun(run);
    // The console names a file only once every file before it is switched and on
    // disk, also while later files are on their way: a stop at any moment has switched
    // every file listed before the last "Updating: " line. Files take their places in
    // list order, a few perhaps while the directory's flush before them is under way,
    // so the files switched besides are that one and those right after it: after the
    // first one left old, none is switched.
    std::vector<std::string> updated = UpdatedNames(run.Screen);
    for (size_t i = 0; i + 1 < updated.size(); ++i) {
      ASSERT_TRUE(files.count(updated[i])) << what << ": " << updated[i];
      EXPECT_EQ(ReadFileBytes(dir / updated[i]), FlippedText(files[updated[i]]))
          << what << ": " << updated[i] << " listed before the last Updating: line";
    }
    const std::string last_listed = updated.empty() ? std::string() : updated.back();
    bool one_left_old = false;
    for (const auto& [name, text] : files) {
      if (name < last_listed) continue;
      const bool switched = ReadFileBytes(dir / name) != text;
      EXPECT_FALSE(switched && one_left_old) << what << ": " << name << " switched after a file left old";
      one_left_old = one_left_old || !switched;
    }
    files = CheckOldOrNew(dir, files, what);
  }
  EXPECT_GT(stopped_midway, 0);
}

}  // namespace

// With each kind of work file to be had, each kind a test of its own so that both
// run side by side.
TEST(Reliability, KilledAtRandomMomentsEveryFileIsOldOrNew) {
  StopAtRandomMoments(SIGKILL, kForTheHelper ? 8 : 25, WorkFileKindRoots().front());
}

TEST(Reliability, KilledAtRandomMomentsWithUnnamedWorkFilesEveryFileIsOldOrNew) {
  const std::vector<std::string> roots = WorkFileKindRoots();
  if (roots.size() < 2) GTEST_SKIP() << "the temporary folder's kind of work file is the only one here";
  StopAtRandomMoments(SIGKILL, kForTheHelper ? 8 : 25, roots.back());
}

// Where the work files are unnamed, if there is such a folder.
TEST(Reliability, InterruptedAtRandomMomentsEndsWith255AndKeepsFilesWhole) {
  StopAtRandomMoments(SIGINT, kForTheHelper ? 6 : 15, WorkFileKindRoots().back());
}

TEST(Reliability, OfEightRunsStartedTogetherExactlyOneConverts) {
  ScratchDir dir;
  // The unknown form makes the run that holds the lock pause, so all eight overlap.
  WriteFileBytes(dir / "A.MEC", "[tovrek 2]\r\n[tovrek 0]a\r\n");
  WriteFileBytes(dir / "B.MEC", "[tovrek]1b\r\n");
  std::vector<ToolRun> runs;
  for (int i = 0; i < 8; ++i) runs.push_back(StartTool({.Directory = dir.Path, .Arguments = {"/D"}}));
  for (ToolRun& run : runs) PressKey(run, "j");
  ToolRun* converting = nullptr;
  int refused = 0;
  for (ToolRun& run : runs) {
    if (WaitForScreen(run, "*** WARNING ***\a") && !run.Ended) {
      EXPECT_EQ(converting, nullptr) << "two runs convert at once";
      converting = &run;
      continue;
    }
    FinishRun(run);
    EXPECT_EQ(run.ExitStatus, 32);
    EXPECT_TRUE(run.Screen.ends_with("J\r\nRuntime error 032 at 0001:0004.\r\n"));
    ++refused;
  }
  ASSERT_NE(converting, nullptr);
  EXPECT_EQ(refused, 7);
  TypeText(*converting, "\r");
  FinishRun(*converting);
  EXPECT_EQ(converting->ExitStatus, 0);
  for (ToolRun& run : runs) CloseRun(run);
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 2]\r\n[tovrek 1]a\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), "[tovrek]0b\r\n");
}

TEST(Reliability, UnreadableFileStopsWith5) {
  ScratchDir dir;
  chmod(dir.Path.c_str(), 0777);
  WriteFileBytes(dir / "A.MEC", "[tovrek 0]a\r\n");
  WriteFileBytes(dir / "B.MEC", "[tovrek 0]b\r\n");
  WriteFileBytes(dir / "C.MEC", "[tovrek 0]c\r\n");
  chmod((dir / "A.MEC").c_str(), 0666);
  chmod((dir / "B.MEC").c_str(), 0);
  // Root reads every file: run the tool as an ordinary user then.
  ToolRun run = RunWithAnswer({.Directory = dir.Path, .RunAsUser = 65534}, "j");
  EXPECT_EQ(run.ExitStatus, 5);
  // Found before any file changes: A stays as it was too.
  EXPECT_TRUE(run.Screen.ends_with("J\r\nRuntime error 005 at 0008:0001.\r\n"));
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 0]a\r\n");
  chmod((dir / "B.MEC").c_str(), 0644);  // for the test to look at it
  EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), "[tovrek 0]b\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "C.MEC"), "[tovrek 0]c\r\n");
}
