// The one way a file takes its source's place, tried with each kind of work file
// against the same outside events: another program's file at the work file's name,
// a process that swaps the name in a loop, a low open-file limit, a file system that
// can't exchange names, and the ends that leave or take the work file away. Both
// kinds must print and leave the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"
#include "tests/support/screen.h"

namespace {

constexpr const char* kWork = "_Work_.$$$";

// A, B and C; B's second line holds the token word in a form that is warned about, so
// detail mode pauses in B's turn.
struct PauseFixture {
  std::string AOld = "[tovrek 0]a\r\n", ANew = "[tovrek 1]a\r\n";
  std::string BOld, BNew;
  std::string COld = "[tovrek 1]c\r\n", CNew = "[tovrek 0]c\r\n";
};

PauseFixture WritePauseFixture(const ScratchDir& dir, bool b_changes) {
  PauseFixture files;
  files.BOld = std::string(b_changes ? "[tovrek 0]b\r\n" : "plain b\r\n") + "[tovrek 2]?\r\n";
  files.BNew = std::string(b_changes ? "[tovrek 1]b\r\n" : "plain b\r\n") + "[tovrek 2]?\r\n";
  WriteFileBytes(dir / "A.MEC", files.AOld);
  WriteFileBytes(dir / "B.MEC", files.BOld);
  WriteFileBytes(dir / "C.MEC", files.COld);
  return files;
}

// Starts a detail-mode run and waits for the pause in B's turn.
ToolRun RunToBsPause(const ScratchDir& dir) {
  ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/D"}});
  PressKey(run, "j");
  EXPECT_TRUE(WaitForScreen(run, "  *** WARNING ***\a"));
  EXPECT_TRUE(WaitForQuiet(run));
  return run;
}

}  // namespace

// At the pause, another program puts a file of its own at the work file's name (the
// tool's own work file there taken away first, as only then is the name free): it is
// never removed or renamed over a source, and the run stops with 5 where the tool
// finds it, whether B has a token to turn or not.
TEST(Replacement, AnotherProgramsFileAtTheWorkFileNameIsLeftAndStopsTheRun) {
  for (const std::string& root : WorkFileKindRoots()) {
    for (bool b_changes : {true, false}) {
      const std::string what = std::string(b_changes ? "B changes" : "B unchanged") + KindOf(root);
      ScratchDir dir(root);
      const PauseFixture files = WritePauseFixture(dir, b_changes);
      ToolRun run = RunToBsPause(dir);
      unlink((dir / kWork).c_str());
      WriteFileBytes(dir / kWork, "another program's\r\n");
      TypeText(run, "\r");
      FinishRun(run);
      CloseRun(run);
      EXPECT_EQ(run.ExitStatus, 5) << what;
      // The Enter typed at the pause is echoed before the message.
      EXPECT_TRUE(run.Screen.ends_with("  *** WARNING ***\a\nRuntime error 005 at 0007:0011.\r\n"))
          << what << "\n" << run.Screen;
      EXPECT_EQ(ReadFileBytes(dir / kWork), "another program's\r\n") << what;
      EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), files.ANew) << what;
      EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), files.BOld) << what;
      EXPECT_EQ(ReadFileBytes(dir / "C.MEC"), files.COld) << what;
    }
  }
}

// What a stop in the middle of a file leaves: a failure leaves the work file as
// written so far under its name, for the user to see; the console interrupt and a
// signal that ends the run take it away. The same with each kind of work file.
TEST(Replacement, AStopInAFileLeavesTheSameWorkFileWithEitherKind) {
  struct Case {
    const char* What;
    int Signal;  // sent at B's pause; 0: the fault strikes instead
    std::string Fault;
    bool WorkFileLeft;
  };
  const Case cases[] = {
      {"Ctrl-C", SIGINT, "", false},
      {"SIGTERM", SIGTERM, "", false},
      {"SIGHUP", SIGHUP, "", false},
      // B's text goes to its work file only at its end, after the pause.
      {"a full disk", 0, "write@work2:1:28", true},
  };
  for (const std::string& root : WorkFileKindRoots()) {
    for (const Case& c : cases) {
      const std::string what = c.What + KindOf(root);
      ScratchDir dir(root);
      const PauseFixture files = WritePauseFixture(dir, true);
      ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/D"}, .Fault = c.Fault});
      PressKey(run, "j");
      ASSERT_TRUE(WaitForScreen(run, "  *** WARNING ***\a")) << what;
      ASSERT_TRUE(WaitForQuiet(run)) << what;
      if (c.Signal != 0) {
        kill(run.Pid, c.Signal);
      } else {
        TypeText(run, "\r");
      }
      FinishRun(run);
      CloseRun(run);
      if (c.Signal == SIGINT) {
        EXPECT_EQ(run.ExitStatus, 255) << what;
      } else if (c.Signal != 0) {
        EXPECT_EQ(run.Signal, c.Signal) << what;
      } else {
        EXPECT_TRUE(run.Screen.ends_with("Runtime error 101 at 0007:0005.\r\n")) << what << "\n" << run.Screen;
      }
      EXPECT_EQ(FileExists(dir / kWork), c.WorkFileLeft) << what;
      EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), files.ANew) << what;
      EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), files.BOld) << what;
    }
  }
}

// Another process swaps the work file's name in a loop, with a file of its own or a
// link, while a run replaces many files: whatever it wins, no source ever holds its
// file or becomes a link, every file the console reported is switched and every
// other one keeps its text.
TEST(Replacement, AProcessSwappingTheWorkFileNameInALoopNeverTakesASourcesPlace) {
  constexpr int kFiles = 2000;
  for (const std::string& root : WorkFileKindRoots()) {
    for (bool with_link : {false, true}) {
      const std::string what = std::string(with_link ? "link" : "own file") + KindOf(root);
      ScratchDir dir(root);
      std::vector<std::string> names;
      char name[16];
      for (int i = 0; i < kFiles; ++i) {
        std::snprintf(name, sizeof name, "F%04d.MEC", i);
        names.push_back(name);
        WriteFileBytes(dir / name, "[tovrek 0]" + std::string(name) + "\r\n");
      }
      WriteFileBytes(dir / "secret.txt", "secret\r\n");
      ToolRun run = StartTool({.Directory = dir.Path});
      PressKey(run, "j");
      pid_t racer = fork();
      ASSERT_GE(racer, 0);
      if (racer == 0) {
        if (chdir(dir.Path.c_str()) != 0) _exit(1);
        for (;;) {
          if (with_link) {
            if (symlink("secret.txt", "racer.tmp") != 0 && errno != EEXIST) _exit(1);
          } else {
            int handle = open("racer.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (handle < 0 || write(handle, "RACER\r\n", 7) != 7) _exit(1);
            close(handle);
          }
          rename("racer.tmp", kWork);
        }
      }
      FinishRun(run);
      kill(racer, SIGKILL);
      waitpid(racer, nullptr, 0);
      CloseRun(run);
      EXPECT_TRUE(run.ExitStatus == 0 || run.ExitStatus == 5 || run.ExitStatus == 32)
          << what << ": " << run.ExitStatus << "\n" << run.Screen.substr(run.Screen.size() - 200);
      // A stop has switched exactly the files listed before the last "Updating:" line.
      size_t listed = 0;
      for (size_t at = 0; (at = run.Screen.find("Updating: ", at)) != std::string::npos; ++at) ++listed;
      const size_t switched = run.ExitStatus == 0 || listed == 0 ? listed : listed - 1;
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = dir / names[i];
        ASSERT_TRUE(S_ISREG(Status(path).st_mode)) << what << ": " << names[i];
        const std::string digit = i < switched ? "1" : "0";
        ASSERT_EQ(ReadFileBytes(path), "[tovrek " + digit + "]" + names[i] + "\r\n")
            << what << ": " << names[i] << ", status " << run.ExitStatus << "\n"
            << run.Screen.substr(run.Screen.size() > 400 ? run.Screen.size() - 400 : 0);
      }
      EXPECT_EQ(ReadFileBytes(dir / "secret.txt"), "secret\r\n") << what;
      std::cout << what << ": " << switched << " of " << kFiles << " switched, status " << run.ExitStatus << "\n";
    }
  }
}

// Few handles: the files sent ahead are as many as the open-file limit leaves room
// for, so a low limit converts the whole folder as one file after the other would.
// Under a larger one the first files keep the handle their check opened until their
// turn, and the rest are opened again there.
TEST(Replacement, ALowOpenFileLimitStillConvertsEveryFile) {
  if (BuiltWithAddressSanitizer() || BuiltWithThreadSanitizer() || ToolRunsWrapped()) {
    GTEST_SKIP() << "a sanitizer or the program that wraps the tool needs descriptors of its own";
  }
  for (const std::string& root : WorkFileKindRoots()) {
    for (rlim_t limit : {7, 10, 16, 420}) {
      const std::string what = "ulimit -n " + std::to_string(limit) + KindOf(root);
      ScratchDir dir(root);
      char name[16];
      for (int i = 0; i < 60; ++i) {
        std::snprintf(name, sizeof name, "F%02d.MEC", i);
        WriteFileBytes(dir / name, "[tovrek 0]" + std::string(name) + "\r\n");
      }
      ToolRun run = RunWithAnswer({.Directory = dir.Path, .Limits = {{RLIMIT_NOFILE, limit}}}, "j");
      EXPECT_EQ(run.ExitStatus, 0) << what << "\n" << run.Screen.substr(run.Screen.size() - 200);
      for (int i = 0; i < 60; ++i) {
        std::snprintf(name, sizeof name, "F%02d.MEC", i);
        EXPECT_EQ(ReadFileBytes(dir / name), "[tovrek 1]" + std::string(name) + "\r\n") << what;
      }
      EXPECT_FALSE(FileExists(dir / kWork)) << what;
    }
  }
}

// A file system that can't exchange two names gets the plain rename, after the same
// checks.
TEST(Replacement, WithoutTheExchangeOfNamesFilesAreRenamedInPlace) {
  for (const std::string& root : WorkFileKindRoots()) {
    ScratchDir dir(root);
    WriteFileBytes(dir / "A.MEC", "[tovrek 0]a\r\n");
    WriteFileBytes(dir / "B.MEC", "[tovrek]1 b\r\n");
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .Fault = "exchange@work1:1:22,exchange@work2:1:22"}, "j");
    EXPECT_EQ(run.ExitStatus, 0) << KindOf(root) << "\n" << run.Screen;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 1]a\r\n") << KindOf(root);
    EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), "[tovrek]0 b\r\n") << KindOf(root);
    EXPECT_FALSE(FileExists(dir / kWork)) << KindOf(root);
  }
}

// One directory flush covers every rename made before it began: while a slow flush is
// under way the next files take their places, and the flush after it covers them all,
// so a run of many files makes far fewer flushes than it has files, and every file is
// switched and reported all the same. Where work files are unnamed (a disk that keeps
// order; on ext4 without a journal each file waits for its own flush instead).
TEST(Replacement, OneDirectoryFlushCoversTheRenamesMadeWhileTheOneBeforeWasUnderWay) {
  const std::string root = UnnamedWorkFilesRoot();
  if (root.empty()) GTEST_SKIP() << "no folder here where work files are unnamed";
  ScratchDir dir(root);
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.MEC", i);
    WriteFileBytes(dir / name, "[tovrek 0]" + std::string(name) + "\r\n");
  }
  ScratchDir tally_dir;
  const std::string tally = tally_dir / "flushes";
  // A flush long against the tool's own work for a file, also where a wrapper such as
  // valgrind slows the tool down.
  ToolRun run = RunWithAnswer(
      {.Directory = dir.Path, .SlowDirectoryFlushMs = WaitLimitMs(40), .DirectoryFlushTally = tally}, "j");
  EXPECT_EQ(run.ExitStatus, 0);
  size_t reported = 0;
  for (size_t at = run.Screen.find("Updating: "); at != std::string::npos; at = run.Screen.find("Updating: ", at + 1)) {
    ++reported;
  }
  EXPECT_EQ(reported, static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.MEC", i);
    EXPECT_EQ(ReadFileBytes(dir / name), "[tovrek 1]" + std::string(name) + "\r\n") << name;
  }
  const size_t flushes = FileExists(tally) ? ReadFileBytes(tally).size() : 0;
  EXPECT_GE(flushes, 1u);
  EXPECT_LE(flushes, static_cast<size_t>(kFiles / 4)) << "the renames were not grouped";
}
