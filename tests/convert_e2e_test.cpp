// Whole runs over small fixture directories: what the tool converts, what it leaves
// byte for byte, and what is on disk after each way a run can be stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"
#include "tests/support/screen.h"

namespace {

const std::string kConfirmed = StartupScreen() + "J\r\n";
constexpr const char* kWork = "_Work_.$$$";

ToolRun Convert(const std::string& directory, std::vector<std::string> arguments = {}) {
  return RunWithAnswer({.Directory = directory, .Arguments = std::move(arguments)}, "j");
}

void SetOldDate(const std::string& path) {
  timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

TEST(Convert, FilesWithoutTokensKeepEveryByteAndTheirDate) {
  ScratchDir dir;
  const std::string plain = "Ingen m\x91rker her\r\n[tovrek 2 er ukendt\nx\x1A" "efter";
  WriteFileBytes(dir / "PLAIN.MEC", plain);
  WriteFileBytes(dir / "EMPTY.MEC", "");
  SetOldDate(dir / "PLAIN.MEC");
  SetOldDate(dir / "EMPTY.MEC");
  ToolRun run = Convert(dir.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Screen, kConfirmed + "Updating: EMPTY.MEC\r\nUpdating: PLAIN.MEC\r\n");
  // The date, and the time of the last access, which the tool's reading (unlike the
  // test's, below) does not change.
  for (const char* name : {"PLAIN.MEC", "EMPTY.MEC"}) {
    EXPECT_EQ(Status(dir / name).st_mtime, 1000000000) << name;
    EXPECT_EQ(Status(dir / name).st_atime, 1000000000) << name;
  }
  EXPECT_EQ(ReadFileBytes(dir / "PLAIN.MEC"), plain);
  EXPECT_EQ(ReadFileBytes(dir / "EMPTY.MEC"), "");
  EXPECT_FALSE(FileExists(dir / kWork));
}

TEST(Convert, ChangedFileComesBackWithCrLfNoCtrlZAndItsPermissions) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "one\r\n[tovrek 0]x\rtwo\n[Tovrek]1 y\x1A" "after\r\n");
  chmod((dir / "A.MEC").c_str(), 0640);
  SetOldDate(dir / "A.MEC");
  ToolRun run = Convert(dir.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "one\r\n[tovrek 1]x\r\ntwo\n[Tovrek]0 y\r\n");
  EXPECT_EQ(run.Screen, kConfirmed + "Updating: A.MEC\r\n" + ReportLine(2, "[tovrek 1]x") +
                            ReportLine(3, "two^J[Tovrek]0 y") + "\r\n");
  EXPECT_EQ(Status(dir / "A.MEC").st_mode & 07777, 0640u);
  EXPECT_GT(Status(dir / "A.MEC").st_mtime, 1000000000);
  EXPECT_FALSE(FileExists(dir / kWork));
}

// A file with LF line ends and no CR is Unix text: each line is its own, and comes
// back with LF; one CR anywhere makes the whole file DOS text. The check before the
// first change reads by the same rule: a read-only Unix text with a token on its
// second line stops the run before any file changes.
TEST(Convert, UnixTextKeepsItsLinesAndLineEnds) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek 0]a\n[tovrek 0]b\n");
  WriteFileBytes(dir / "B.MEC", "x\n[tovrek]1 y");
  WriteFileBytes(dir / "C.MEC", "[tovrek 0]a\n[tovrek 0]b\r\n");
  ToolRun run = Convert(dir.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 1]a\n[tovrek 1]b\n");
  EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), "x\n[tovrek]0 y\n");
  EXPECT_EQ(ReadFileBytes(dir / "C.MEC"), "[tovrek 1]a\n[tovrek 0]b\r\n");
  EXPECT_EQ(run.Screen, kConfirmed + "Updating: A.MEC\r\n" + ReportLine(1, "[tovrek 1]a") +
                            ReportLine(2, "[tovrek 1]b") + "\r\nUpdating: B.MEC\r\n" +
                            ReportLine(2, "[tovrek]0 y") + "\r\nUpdating: C.MEC\r\n" +
                            ReportLine(1, "[tovrek 1]a^J[tovrek 0]b") + "\r\n");

  ScratchDir read_only;
  WriteFileBytes(read_only / "A.MEC", "[tovrek 0]\n");
  WriteFileBytes(read_only / "Z.MEC", "x\n[tovrek 0]\n");
  chmod((read_only / "Z.MEC").c_str(), 0444);
  run = Convert(read_only.Path);
  EXPECT_EQ(run.ExitStatus, 5);
  EXPECT_TRUE(run.Screen.ends_with("J\r\nRuntime error 005 at 0008:0002.\r\n")) << run.Screen;
  EXPECT_EQ(ReadFileBytes(read_only / "A.MEC"), "[tovrek 0]\n");
}

TEST(Convert, EachFileCountsItsLinesFromOne) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "x\r\n[tovrek 0]\r\n");
  WriteFileBytes(dir / "B.MEC", "[tovrek]1\r\n");
  ToolRun run = Convert(dir.Path);
  EXPECT_EQ(run.Screen, kConfirmed + "Updating: A.MEC\r\n" + ReportLine(2, "[tovrek 1]") + "\r\n" +
                            "Updating: B.MEC\r\n" + ReportLine(1, "[tovrek]0") + "\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), "[tovrek]0\r\n");
}

TEST(Convert, DetailModeListsNamesFirstAndPausesUntilEnter) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek 2]\r\n[tovrek 0]\r\n");
  WriteFileBytes(dir / "B.MEC", "[tovrek 1]\r\n");
  ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/d"}});
  PressKey(run, "j");
  const std::string warning =
      "  *** WARNING ***\r\n" + ReportLine(1, "[tovrek 2]") + "  *** WARNING ***\a";
  const std::string until_pause =
      kConfirmed + "Found: A.MEC\r\nFound: B.MEC\r\nUpdating: A.MEC\r\n" + warning;
  ASSERT_TRUE(WaitForScreen(run, warning));
  EXPECT_TRUE(WaitForQuiet(run));  // it waits
  EXPECT_EQ(run.Screen, until_pause);
  TypeText(run, "ok\r");  // the terminal echoes the line; the tool drops it
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Screen, until_pause + "ok\n" + ReportLine(2, "[tovrek 1]") + "\r\n" +
                            "Updating: B.MEC\r\n" + ReportLine(1, "[tovrek 0]") + "\r\n");
}

TEST(Convert, NamesMatchInAnyCaseWholeAndInByteOrder) {
  ScratchDir dir;
  const std::string text = "[tovrek 0]\r\n";
  for (const char* name : {"b.mec", "a.Mec", ".hidden.mec", "A_name_longer_than_twelve.MEC",
                           "c.MECX", ".mec", "d.me", "e.txt", "f.mec.bak"}) {
    WriteFileBytes(dir / name, text);
  }
  ToolRun run = Convert(dir.Path, {"/D"});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_TRUE(run.Screen.starts_with(
      kConfirmed + "Found: .hidden.mec\r\nFound: A_name_longer_than_twelve.MEC\r\n"
                   "Found: a.Mec\r\nFound: b.mec\r\nUpdating: .hidden.mec\r\n"))
      << run.Screen;
  for (const char* name : {"b.mec", "a.Mec", ".hidden.mec", "A_name_longer_than_twelve.MEC"}) {
    EXPECT_EQ(ReadFileBytes(dir / name), "[tovrek 1]\r\n") << name;
  }
  for (const char* name : {"c.MECX", ".mec", "d.me", "e.txt", "f.mec.bak"}) {
    EXPECT_EQ(ReadFileBytes(dir / name), text) << name;
  }
}

TEST(Convert, SamplesFlipAndFlipBack) {
  ScratchDir dir;
  std::map<std::string, std::string> originals;
  for (const auto& entry : std::filesystem::directory_iterator(TOVREK_EXAMPLES)) {
    std::string name = entry.path().filename();
    originals[name] = ReadFileBytes(entry.path());
    WriteFileBytes(dir / name, originals[name]);
  }
  ASSERT_FALSE(originals.empty());
  ToolRun first = Convert(dir.Path);
  EXPECT_EQ(first.ExitStatus, 0);
  int changed = 0;
  for (const auto& [name, bytes] : originals) changed += ReadFileBytes(dir / name) != bytes;
  EXPECT_GT(changed, 0);
  ToolRun second = Convert(dir.Path);
  EXPECT_EQ(second.ExitStatus, 0);
  for (const auto& [name, bytes] : originals) EXPECT_EQ(ReadFileBytes(dir / name), bytes) << name;
}

// Each way a run is stopped, with what must be on disk afterwards. An entry that its
// turn would refuse stops the run before any file changes, wherever it is listed.
TEST(Convert, StopsLeaveEveryFileIntact) {
  const std::string token = "[tovrek 0]\r\n";
  const std::string flipped = "[tovrek 1]\r\n";
  struct Case {
    const char* What;
    std::function<void(const ScratchDir&)> Prepare;
    int Status;
    std::string ScreenEnd;
    std::string Swap;
  };
  const Case cases[] = {
      {"read-only source last",
       [&](const ScratchDir& d) {
         WriteFileBytes(d / "Z.MEC", token);
         chmod((d / "Z.MEC").c_str(), 0444);
       },
       5, "J\r\nRuntime error 005 at 0008:0002.\r\n", ""},
      {"read-only file under the work name",
       [&](const ScratchDir& d) {
         WriteFileBytes(d / kWork, "keep");
         chmod((d / kWork).c_str(), 0444);
       },
       5, "J\r\nRuntime error 005 at 0008:0003.\r\n", ""},
      {"link under the work name",
       [&](const ScratchDir& d) {
         WriteFileBytes(d / "target.txt", "keep");
         ASSERT_EQ(symlink("target.txt", (d / kWork).c_str()), 0);
       },
       5, "J\r\nRuntime error 005 at 0008:0003.\r\n", ""},
      {"directory with a matching name last",
       [&](const ScratchDir& d) { mkdir((d / "Z.MEC").c_str(), 0755); },
       5, "J\r\nRuntime error 005 at 0008:0001.\r\n", ""},
      {"FIFO with a matching name last",
       [&](const ScratchDir& d) { mkfifo((d / "Z.MEC").c_str(), 0644); },
       5, "J\r\nRuntime error 005 at 0008:0001.\r\n", ""},
      {"another run holds the directory",
       [&](const ScratchDir& d) {
         int handle = open(d.Path.c_str(), O_RDONLY | O_DIRECTORY);
         flock(handle, LOCK_EX);  // released when the test process ends
       },
       32, "J\r\nRuntime error 032 at 0001:0004.\r\n", ""},
      // Made read-only after the check, just before its turn opens it: the turn's own
      // check stops the run, with A's new text in the work file.
      {"source made read-only after the check",
       [&](const ScratchDir&) {}, 5,
       "Updating: A.MEC\r\n  Line:   1 \"[tovrek 1]\"\r\nRuntime error 005 at 0007:0009.\r\n",
       "open:2:readonly:A.MEC"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", token);
    WriteFileBytes(dir / "B.MEC", token);
    c.Prepare(dir);
    const mode_t work_type = Status(dir / kWork).st_mode & S_IFMT;  // 0: none
    const std::string work_text = work_type != 0 ? ReadFileBytes(dir / kWork) : "";
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .Swap = c.Swap}, "j");
    EXPECT_EQ(run.ExitStatus, c.Status) << c.What;
    EXPECT_TRUE(run.Screen.ends_with(c.ScreenEnd)) << c.What << "\n" << run.Screen;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), token) << c.What;
    EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), token) << c.What;
    if (!c.Swap.empty()) {
      EXPECT_EQ(ReadFileBytes(dir / kWork), flipped) << c.What;
    } else {
      // Whatever was under the work file's name is still there as it was.
      EXPECT_EQ(Status(dir / kWork).st_mode & S_IFMT, work_type) << c.What;
      if (work_type != 0) {
        EXPECT_EQ(ReadFileBytes(dir / kWork), work_text) << c.What;
      }
    }
  }
}

TEST(Convert, ReadOnlyFileWithoutATokenIsLeftAlone) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek 0]\r\n");
  WriteFileBytes(dir / "Z.MEC", "[tovrek 2] kept\r\n");
  chmod((dir / "Z.MEC").c_str(), 0444);
  ToolRun run = Convert(dir.Path);
  EXPECT_EQ(run.ExitStatus, 0) << run.Screen;
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 1]\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "Z.MEC"), "[tovrek 2] kept\r\n");
}

TEST(Convert, FileGoneAfterListingStopsWith2) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek 2]\r\n");
  WriteFileBytes(dir / "B.MEC", "[tovrek 0]\r\n");
  ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/D"}});
  PressKey(run, "j");
  ASSERT_TRUE(WaitForScreen(run, "*** WARNING ***\a"));
  unlink((dir / "B.MEC").c_str());
  TypeText(run, "\r");
  FinishRun(run);
  CloseRun(run);
  EXPECT_EQ(run.ExitStatus, 2);
  EXPECT_TRUE(run.Screen.ends_with("Updating: B.MEC\r\nRuntime error 002 at 0007:0002.\r\n"));
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "[tovrek 2]\r\n");
  EXPECT_FALSE(FileExists(dir / kWork));
}

// Another file put under a listed name after the check: its turn converts what the
// name leads to then, whether the check's handle was kept for the turn or not. The
// check's handle is closed where it was kept, at the turn, and a failure of that close
// stops the run there; where it was not, at the check. A soft limit too low to keep
// any is raised where the hard one allows.
TEST(Convert, AFilePutUnderAListedNameAfterTheCheckIsConvertedAtItsTurn) {
  constexpr rlim_t kFew = 256;
  constexpr rlim_t kRoomy = 2048;
  const std::string swapped = "[tovrek]1 swapped in\r\n";
  const std::string close_of_b_fails = "close@B.MEC:1:" + std::to_string(EIO);
  struct Case {
    const char* What;
    rlim_t Soft, Hard;  // 0: the test's own
    std::string Fault;
    int Status;
    std::string ScreenEnd, B;
    bool ASwitched;
  };
  const Case cases[] = {
      {"handles kept", 0, 0, "", 0, "", swapped, true},
      {"too few handles to keep", kFew, kFew, "", 0, "", swapped, true},
      {"kept handle fails to close", 0, 0, close_of_b_fails, 162,
       "Updating: B.MEC\r\nRuntime error 162 at 0007:0002.\r\n", "[tovrek]0 swapped in\r\n", true},
      {"soft limit raised to keep the handle", kFew, kRoomy, close_of_b_fails, 162,
       "Updating: B.MEC\r\nRuntime error 162 at 0007:0002.\r\n", "[tovrek]0 swapped in\r\n", true},
      {"check's close fails", kFew, kFew, close_of_b_fails, 162,
       "J\r\nRuntime error 162 at 0008:0001.\r\n", "[tovrek]0\r\n", false},
  };
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  // With work files as the temporary folder has them, and unnamed where that is another.
  for (const std::string& root : WorkFileKindRoots()) {
    for (const Case& c : cases) {
      if (c.Hard > own.rlim_max) {
        std::cout << "skipping " << c.What << ": the hard open-file limit here is under " << c.Hard << "\n";
        continue;
      }
      // valgrind keeps the tool's open-file limits as it set them for its own handles.
      if (c.Hard != c.Soft && ToolRunsWrapped()) {
        std::cout << "skipping " << c.What << ": the program that wraps the tool holds its limits\n";
        continue;
      }
      ScratchDir dir(root);
      WriteFileBytes(dir / "A.MEC", "[tovrek]0\r\n");
      WriteFileBytes(dir / "B.MEC", "[tovrek]0\r\n");
      RunSetup setup{.Directory = dir.Path, .Fault = c.Fault, .Swap = "open:2:file:B.MEC"};
      if (c.Soft != 0) setup.Limits = {{RLIMIT_NOFILE, c.Soft}};
      if (c.Hard != c.Soft) setup.OpenFileHardLimit = c.Hard;
      ToolRun run = RunWithAnswer(setup, "j");
      EXPECT_EQ(run.ExitStatus, c.Status) << c.What << " in " << root << "\n" << run.Screen;
      EXPECT_TRUE(run.Screen.ends_with(c.ScreenEnd)) << c.What << " in " << root << "\n" << run.Screen;
      EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), c.ASwitched ? "[tovrek]1\r\n" : "[tovrek]0\r\n") << c.What << " in " << root;
      EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), c.B) << c.What << " in " << root;
      EXPECT_FALSE(FileExists(dir / kWork)) << c.What << " in " << root;
    }
  }
}

TEST(Convert, RedirectedOutputHoldsEveryLineBeforeTheMessage) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "[tovrek]0\r\n");
  WriteFileBytes(dir / "B.MEC", "[tovrek]0\r\n");
  ScratchDir out;
  // B becomes a FIFO after the check, just before its turn opens it.
  ToolRun run = RunWithAnswer(
      {.Directory = dir.Path, .OutputPath = out / "console.txt", .Swap = "open:2:fifo:B.MEC"}, "y");
  EXPECT_EQ(run.ExitStatus, 5);
  EXPECT_EQ(run.Screen, StartupScreen() + "Y\r\n");  // the dialogue, asked where it is answered
  EXPECT_EQ(ReadFileBytes(out / "console.txt"),
            StartupScreen() + "Y\r\nUpdating: A.MEC\r\n" + ReportLine(1, "[tovrek]1") +
                "\r\nUpdating: B.MEC\r\nRuntime error 005 at 0007:0002.\r\n");
}

TEST(Convert, FullDiskStopsWith101AndKeepsTheSource) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  ScratchDir dir;
  if (mount("tmpfs", dir.Path.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  std::string text;
  while (text.size() < 40 * 1024) text += "[tovrek 0] en linje tekst\r\n";
  WriteFileBytes(dir / "A.MEC", text);
  ToolRun run = Convert(dir.Path);
  EXPECT_EQ(run.ExitStatus, 101);
  EXPECT_TRUE(run.Screen.ends_with("Runtime error 101 at 0007:0005.\r\n"));
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), text);
  umount2(dir.Path.c_str(), MNT_DETACH);
}

namespace {

// The text split where each "Updating: " line begins, the pieces sorted: the same
// pieces whatever order the folder lists its files in.
std::vector<std::string> SortedFileBlocks(const std::string& text) {
  std::vector<std::string> blocks;
  size_t from = 0;
  for (size_t at = text.find("Updating: ", 1); at != std::string::npos; at = text.find("Updating: ", at + 1)) {
    blocks.push_back(text.substr(from, at - from));
    from = at;
  }
  blocks.push_back(text.substr(from));
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

// Many small files, most changed, one with more reports than the console holds back,
// written the same into each of two folders.
std::vector<std::pair<std::string, std::string>> ManySmallFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 120; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%03d.MEC", i);
    std::string text;
    int lines = i == 60 ? 3000 : 1 + i % 7;
    for (int line = 0; line < lines; ++line) {
      text += i % 4 == 3 ? "plain line\r\n" : "[tovrek " + std::to_string((i + line) % 2) + "]linje\x1B\r\n";
    }
    files.emplace_back(name, text);
  }
  return files;
}

}  // namespace

// Files sent ahead while later ones are converted change nothing the user sees: the
// screen, or the output in a file, and every file are byte for byte those of
// a run that makes each work file under its name, one file after the other.
TEST(Convert, ManyFilesSentAheadShowAndLeaveWhatAStrictlySerialRunDoes) {
  const auto files = ManySmallFiles();
  const std::string root = UnnamedWorkFilesRoot();
  if (root.empty()) GTEST_SKIP() << "files are sent ahead only on ext4 with a journal, XFS and tmpfs (such as /dev/shm)";
  for (bool terminal : {true, false}) {
    ScratchDir ahead(root), serial(root), outputs;
    const std::string ahead_out = terminal ? "" : outputs / "ahead.txt";
    const std::string serial_out = terminal ? "" : outputs / "serial.txt";
    for (const auto& [name, text] : files) {
      WriteFileBytes(ahead / name, text);
      WriteFileBytes(serial / name, text);
    }
    // Two folders may list the same files in different orders: then each file's
    // part of the output is compared.
    ToolRun sent_ahead = RunWithAnswer({.Directory = ahead.Path, .OutputPath = ahead_out}, "j");
    // No unnamed files: the run falls back to work files under their name.
    ToolRun one_by_one =
        RunWithAnswer({.Directory = serial.Path, .OutputPath = serial_out, .Fault = "open@work:1:95"}, "j");
    EXPECT_EQ(sent_ahead.ExitStatus, 0);
    EXPECT_EQ(one_by_one.ExitStatus, 0);
    std::vector<std::string> ahead_order, serial_order;
    for (const auto& entry : std::filesystem::directory_iterator(ahead.Path)) ahead_order.push_back(entry.path().filename());
    for (const auto& entry : std::filesystem::directory_iterator(serial.Path)) serial_order.push_back(entry.path().filename());
    const std::string ahead_shown = terminal ? sent_ahead.Screen : ReadFileBytes(ahead_out);
    const std::string serial_shown = terminal ? one_by_one.Screen : ReadFileBytes(serial_out);
    if (ahead_order == serial_order) {
      EXPECT_TRUE(ahead_shown == serial_shown) << (terminal ? "terminal" : "file");
    } else {
      EXPECT_TRUE(SortedFileBlocks(ahead_shown) == SortedFileBlocks(serial_shown)) << (terminal ? "terminal" : "file");
    }
    EXPECT_NE(ahead_shown.find("Updating: S119.MEC\r\n"), std::string::npos);
    for (const auto& [name, text] : files) {
      EXPECT_EQ(ReadFileBytes(ahead / name), ReadFileBytes(serial / name)) << name;
    }
    EXPECT_FALSE(FileExists(ahead / kWork));
    EXPECT_FALSE(FileExists(serial / kWork));
  }
}

// A warning's pause comes while earlier files may still be on their way: the warning
// and all before it show before the wait, and every file listed before the warning's
// file is switched by then.
TEST(Convert, WarningShowsBeforeThePauseWithEarlierFilesSwitched) {
  ScratchDir dir(WorkFileKindRoots().back());  // unnamed work files where there are any
  const auto files = ManySmallFiles();
  for (const auto& [name, text] : files) WriteFileBytes(dir / name, text);
  WriteFileBytes(dir / "W.MEC", "[tovrek 0]w\r\n[tovrek 5]\r\n");
  ToolRun run = StartTool({.Directory = dir.Path, .Arguments = {"/D"}});
  PressKey(run, "j");
  ASSERT_TRUE(WaitForScreen(run, "*** WARNING ***\a"));
  size_t current = run.Screen.rfind("Updating: ");
  ASSERT_NE(current, std::string::npos);
  EXPECT_EQ(run.Screen.compare(current, 19, "Updating: W.MEC\r\n  "), 0);
  for (const auto& [name, text] : files) {
    bool listed_before = run.Screen.find("Updating: " + name + "\r\n") < current;
    if (listed_before && text.starts_with("[tovrek")) {
      EXPECT_NE(ReadFileBytes(dir / name), text) << name;
    }
  }
  TypeText(run, "\r");
  FinishRun(run);
  EXPECT_EQ(run.ExitStatus, 0);
  CloseRun(run);
  EXPECT_EQ(ReadFileBytes(dir / "W.MEC"), "[tovrek 1]w\r\n[tovrek 5]\r\n");
}

// A work file an earlier, stopped run left behind is gone after an end with 0, also
// when no file changes and so none takes the work file's name.
TEST(Convert, LeftoverWorkFileIsGoneAfterARunWithNothingToChange) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", "plain\r\n");
  WriteFileBytes(dir / kWork, "[tovrek 1]left by a stopped run\r\n");
  ToolRun run = Convert(dir.Path);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_FALSE(FileExists(dir / kWork));
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), "plain\r\n");
}
