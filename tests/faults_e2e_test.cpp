// A system call fails at each stage of a run (through the preloaded fault shim): the
// run stops with the right number, and every source holds its old text or, for the
// files finished before the fault, its whole new text.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ext4journal.h"

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"
#include "tests/support/screen.h"

namespace {

// The size of the work file the tool is writing: under its name, or, where work files
// have no name until their turn to take their source's place, the regular file with
// no name among the tool's handles.
off_t WorkFileSize(pid_t tool, const ScratchDir& dir) {
  off_t size = Status(dir / "_Work_.$$$").st_size;
  const std::string handles = "/proc/" + std::to_string(tool) + "/fd";
  DIR* listing = opendir(handles.c_str());
  if (listing == nullptr) return size;
  while (dirent* entry = readdir(listing)) {
    struct stat info {};
    if (stat((handles + "/" + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_nlink == 0 && info.st_size > size) {
      size = info.st_size;
    }
  }
  closedir(listing);
  return size;
}

struct Sample {
  const char* Name;
  std::string Old, New;
};

// A, B and D change; C has no token. Each is read in one block.
const Sample kSamples[] = {
    {"A.MEC", "[tovrek 0]a\r\n", "[tovrek 1]a\r\n"},
    {"B.MEC", "[tovrek 1]b\r\nmore\r\n", "[tovrek 0]b\r\nmore\r\n"},
    {"C.MEC", "plain c\r\n", "plain c\r\n"},
    {"D.MEC", "[tovrek]0 d\r\n", "[tovrek]1 d\r\n"},
};

// Whether the screen shows the file done: its "Updating: " line, its reports and the
// empty line that follows a changed file once it has taken its source's place.
bool ShownDone(const std::string& screen, const std::string& name) {
  size_t at = screen.find("Updating: " + name + "\r\n");
  if (at == std::string::npos) return false;
  size_t end = std::min(screen.find("Updating: ", at + 1), screen.find("Runtime error", at));
  return end != std::string::npos && end >= 4 &&
         screen.compare(end - 4, 4, "\r\n\r\n") == 0;
}

std::string FaultOf(const char* call, int nth, int error) {
  return std::string(call) + ":" + std::to_string(nth) + ":" + std::to_string(error);
}

bool KeepsNoOrder(const std::string& dir) {
  int handle = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool unordered = handle >= 0 && OnExt4WithoutJournal(handle);
  if (handle >= 0) close(handle);
  return unordered;
}

// A folder on ext4 without a journal, where the disk keeps the writes between two
// flushes in any order: the temporary folder where it is one, else, as root, a small
// one made for the test on a loop device. Empty, with the reason, where neither.
struct UnorderedRoot {
  ScratchDir Holder;
  std::string Path, WhyNot;
  bool Mounted = false;
  UnorderedRoot() {
    const std::string temporary = std::filesystem::temp_directory_path().string();
    if (KeepsNoOrder(temporary)) {
      Path = temporary;
      return;
    }
    if (geteuid() != 0) {
      WhyNot = "needs root to mount an ext4 without a journal (the temporary folder is not on one)";
      return;
    }
    const std::string image = Holder / "disk.img", mount_point = Holder / "mnt";
    const std::string make = "truncate -s 16M '" + image + "' && mkfs.ext4 -q -F -O ^has_journal '" + image +
                             "' >/dev/null 2>&1 && mkdir '" + mount_point + "' && mount -o loop '" + image + "' '" +
                             mount_point + "' 2>/dev/null";
    Mounted = std::system(make.c_str()) == 0;
    if (Mounted && KeepsNoOrder(mount_point)) {
      Path = mount_point;
    } else {
      WhyNot = "cannot mount an ext4 without a journal here (mkfs.ext4 and a loop device)";
    }
  }
  ~UnorderedRoot() {
    if (Mounted) umount2((Holder / "mnt").c_str(), MNT_DETACH);
  }
};

}  // namespace

TEST(Faults, EachStageStopsWithItsNumberAndKeepsTheSources) {
  struct Case {
    std::string Fault;
    std::string Message;  // the last line; empty: the run ends normally, with none
    size_t FailingFile;   // index in kSamples: earlier files are done, it and later ones old
    // Only where work files have no name until their rename, or only where they
    // are made under their name.
    enum { Either, Unnamed, Named } Way = Either;
    // A failure found after later files took their places (a flusher's, told when
    // its job is taken): the files listed before the last "Updating: " line are
    // done and the rest old, FailingFile at the least.
    bool AsListed = false;
    // Where set, the run's open-file limit: too low to keep a listed file's handle
    // from its check to its turn, so the check closes it and the turn opens it again.
    rlim_t OpenFileLimit = 0;
  };
  // Each fault names what it hits. A listed file's first open checks it before any
  // file changes, its second is its turn's look at its name; the handle the check
  // opened is the one the turn reads and closes, unless the limit is too low for it. The work files come in list
  // order: A's, B's, C's (nothing changes: written out once and dropped), D's; each
  // changed one is written, fchmod-ed, flushed, linked to its name, closed and renamed
  // over its source.
  // A short write is continued: only the continuation's own failure stops the run.
  const std::string short_then = FaultOf("write@work", 2, 0) + ",";
  constexpr rlim_t kFewHandles = 256;
  const std::string open_source = " at 0007:0002.", create_work = " at 0007:0003.", read_line = " at 0007:0004.",
                    write_line = " at 0007:0005.", close_source = " at 0007:0007.", listing = " at 0006:0003.",
                    check = " at 0008:0001.";
  const Case cases[] = {
      {FaultOf("open@B.MEC", 2, ENOENT), "002" + open_source, 1},
      {FaultOf("open@B.MEC", 2, EACCES), "005" + open_source, 1},
      {FaultOf("open@work", 2, EROFS), "150" + create_work, 1},
      {FaultOf("open@work", 2, ENOSPC), "101" + create_work, 1},
      {FaultOf("read@B.MEC", 1, EIO), "162" + read_line, 1},
      // A changed source is closed after its rename: the file stays switched.
      {FaultOf("close@B.MEC@flusher", 1, EIO), "162" + close_source, 2, Case::Either, true},
      {FaultOf("close@C.MEC", 1, EIO), "162" + close_source, 2},
      {FaultOf("close@C.MEC", 2, EIO), "162" + close_source, 2, Case::Either, false, kFewHandles},
      {FaultOf("write@work", 2, ENOSPC), "101" + write_line, 1},
      {FaultOf("write@work", 2, -1), "101" + write_line, 1},
      {FaultOf("write@work", 2, 0), "", std::size(kSamples)},
      {short_then + FaultOf("write@work", 3, EIO), "162" + write_line, 1},
      {short_then + FaultOf("write@work", 3, ENOSPC), "101" + write_line, 1},
      {short_then + FaultOf("write@work", 3, EFBIG), "101" + write_line, 1},
      {short_then + FaultOf("write@work", 3, -1), "101" + write_line, 1},
      {FaultOf("write@work", 2, EDQUOT), "101" + write_line, 1},
      {FaultOf("fchmod@work", 2, EPERM), "005 at 0007:000A.", 1},
      {FaultOf("fdatasync@work2@flusher", 1, EIO), "162 at 0007:000B.", 1},
      {FaultOf("fdatasync@work2@flusher", 1, ENOSPC), "101 at 0007:000B.", 1},
      {FaultOf("fdatasync@work3@flusher", 1, EIO), "162 at 0007:000B.", 3},
      // No flusher to be had: the flushes are made on the main thread, in their place.
      {FaultOf("pthread_create@main", 1, EAGAIN) + "," + FaultOf("fdatasync@work2@main", 1, EIO), "162 at 0007:000B.", 1},
      {FaultOf("close@work2", 1, EIO), "162 at 0007:000C.", 1},
      // Where work files are unnamed the committer thread closes it; with no committer
      // to be had (the fifth thread, after the four flushers), the main thread does,
      // and renames in its place.
      {FaultOf("close@work2@committer", 1, EIO), "162 at 0007:000C.", 1, Case::Unnamed},
      {FaultOf("pthread_create@main", 5, EAGAIN) + "," + FaultOf("close@work2@main", 1, EIO), "162 at 0007:000C.", 1,
       Case::Unnamed},
      {FaultOf("pthread_create@main", 5, EAGAIN) + "," + FaultOf("rename@work3@main", 1, EIO), "162 at 0007:000D.", 3,
       Case::Unnamed},
      {FaultOf("rename@work2", 1, EIO), "162 at 0007:000D.", 1},
      {FaultOf("linkat@work1", 1, EIO), "162 at 0007:0018.", 0, Case::Unnamed},
      {FaultOf("linkat@work2", 1, EACCES), "005 at 0007:0018.", 1, Case::Unnamed},
      // Where the file system has no unnamed files, work files are made under their
      // name, one file after the other.
      {FaultOf("open@work", 1, EOPNOTSUPP), "", std::size(kSamples), Case::Unnamed},
      // D's work file is the third made (the open that failed made none; C, with
      // nothing to change, has none): the old text its exchange left under the name
      // can't go, so the names go back.
      {FaultOf("open@work", 1, EOPNOTSUPP) + "," + FaultOf("unlink@work3", 1, EIO), "162 at 0007:000D.", 3, Case::Unnamed},
      // The old text that B's exchange left under the work file's name can't go: the
      // names go back and B keeps its old text, a failed replacement. (Where the disk
      // keeps no order the old text goes only after the flush: see
      // OnAnUnorderedDiskTheOldTextGoesOnlyAfterTheFlush. Unnamed work files are never
      // on such a disk.)
      {FaultOf("unlink@work2", 1, EIO), "162 at 0007:000D.", 1, Case::Unnamed},
      {FaultOf("write@work", 3, ENOSPC), "101" + write_line, 3},
      // The first directory flush: one flush covers the renames made while the one
      // before was under way, so how many there are depends on the disk.
      {FaultOf("fsync@directory@flusher", 1, EIO), "162 at 0007:0016.", 1, Case::Either, true},
      // A listed file that can't be checked stops the run before any file changes.
      {FaultOf("open@A.MEC", 1, EACCES), "005" + check, 0},
      {FaultOf("open@D.MEC", 1, ENOENT), "002" + check, 0},
      {FaultOf("close@B.MEC", 1, EIO), "162" + check, 0, Case::Either, false, kFewHandles},
      // A listing that fails, at once or part-way, stops the run before any file.
      {FaultOf("opendir@directory", 1, EACCES), "005" + listing, 0},
      {FaultOf("opendir@directory", 1, EMFILE), "004" + listing, 0},
      {FaultOf("readdir@directory", 1, EIO), "162" + listing, 0},
      {FaultOf("readdir@directory", 4, EIO), "162" + listing, 0},
  };
  // Every case where work files are made as the temporary folder has them, and
  // again where they are unnamed if that is another folder.
  const std::vector<std::string> roots = WorkFileKindRoots();
  bool unnamed_tried = false;
  for (const std::string& root : roots) {
    for (const Case& c : cases) {
      ScratchDir dir(root);
      bool unnamed = WorkFilesUnnamedIn(dir.Path);
      unnamed_tried |= unnamed;
      if (c.Way != Case::Either && (c.Way == Case::Unnamed) != unnamed) continue;
      const std::string what = c.Fault + KindOf(root);
      for (const Sample& sample : kSamples) WriteFileBytes(dir / sample.Name, sample.Old);
      RunSetup setup{.Directory = dir.Path, .Fault = c.Fault};
      if (c.OpenFileLimit != 0) setup.Limits = {{RLIMIT_NOFILE, c.OpenFileLimit}};
      ToolRun run = RunWithAnswer(setup, "j");
      EXPECT_EQ(run.ExitStatus, c.Message.empty() ? 0 : std::stoi(c.Message)) << what;
      if (c.Message.empty()) {
        EXPECT_EQ(run.Screen.find("Runtime error"), std::string::npos) << what << "\n" << run.Screen;
      } else {
        EXPECT_TRUE(run.Screen.ends_with("\r\nRuntime error " + c.Message + "\r\n")) << what << "\n" << run.Screen;
      }
      for (size_t i = 0; i < std::size(kSamples); ++i) {
        const Sample& sample = kSamples[i];
        const bool done = i < c.FailingFile || (c.AsListed && ShownDone(run.Screen, sample.Name));
        EXPECT_EQ(ReadFileBytes(dir / sample.Name), done ? sample.New : sample.Old)
            << what << " " << sample.Name;
      }
    }
  }
  if (!unnamed_tried) {
    GTEST_SKIP() << "the cases of unnamed work files need ext4 with a journal, XFS or tmpfs (such as /dev/shm)";
  }
}

// A failed replacement leaves the new text under the work file's name and nothing
// else behind: a rename that fails, or an old text that can't go after the exchange
// and takes its place back (where work files are unnamed: on a disk that keeps no
// order the old text goes only after the flush).
TEST(Faults, FailedReplacementLeavesTheNewTextInTheWorkFile) {
  struct Case {
    std::string Fault;
    bool UnnamedOnly;
  };
  const Case cases[] = {{FaultOf("rename@work1", 1, EIO), false}, {FaultOf("unlink@work1", 1, EIO), true}};
  const std::vector<std::string> names = {"A.MEC", "B.MEC", "C.MEC", "D.MEC", "_Work_.$$$"};
  for (const std::string& root : WorkFileKindRoots()) {
    for (const Case& c : cases) {
      if (c.UnnamedOnly && !WorkFilesUnnamedIn(root)) continue;
      const std::string what = c.Fault + KindOf(root);
      ScratchDir dir(root);
      for (const Sample& sample : kSamples) WriteFileBytes(dir / sample.Name, sample.Old);
      const ino_t a_before = Status(dir / "A.MEC").st_ino;
      ToolRun run = RunWithAnswer({.Directory = dir.Path, .Fault = c.Fault}, "j");
      EXPECT_EQ(run.ExitStatus, 162) << what;
      EXPECT_TRUE(run.Screen.ends_with("Runtime error 162 at 0007:000D.\r\n")) << what << "\n" << run.Screen;
      EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kSamples[0].Old) << what;
      EXPECT_EQ(Status(dir / "A.MEC").st_ino, a_before) << what;
      EXPECT_EQ(ReadFileBytes(dir / "_Work_.$$$"), kSamples[0].New) << what;
      EXPECT_EQ(NamesIn(dir.Path), names) << what;
    }
  }
}

// The flush of the directory after a replacement, and after the last file when only a
// removal came since (here an earlier run's work file), each stop the run at a site of
// their own; a replacement made stands. The file converted meanwhile is named last.
// On ext4 without a journal the flush is the directory's fsync and then the file
// system's sync, and either failing stops it.
TEST(Faults, FailedDirectoryFlushStopsAtItsOwnSite) {
  struct Case {
    const char* Call;
    std::vector<size_t> Files;  // indexes in kSamples; the first changes
    bool Leftover;              // an earlier run's work file is there
    std::string Tail;
    std::string FirstText;  // what the first file holds after the stop
  };
  const std::string a_then_b =
      "Updating: A.MEC\r\n  Line:   1 \"[tovrek 1]a\"\r\n\r\n"
      "Updating: B.MEC\r\n  Line:   1 \"[tovrek 0]b\"\r\nRuntime error 162 at 0007:0016.\r\n";
  const std::string c_alone = "Updating: C.MEC\r\nRuntime error 162 at 0007:0017.\r\n";
  const Case cases[] = {
      {"fsync@directory", {0, 1}, false, a_then_b, kSamples[0].New},
      {"fsync@directory", {2}, true, c_alone, kSamples[2].Old},
      {"syncfs@directory", {0, 1}, false, a_then_b, kSamples[0].New},
      {"syncfs@directory", {2}, true, c_alone, kSamples[2].Old},
  };
  const UnorderedRoot unordered;
  for (const std::string& root : {std::filesystem::temp_directory_path().string(), unordered.Path}) {
    if (root.empty()) continue;
    for (const Case& c : cases) {
      if (std::string(c.Call) == "syncfs@directory" && !KeepsNoOrder(root)) continue;
      ScratchDir dir(root);
      for (size_t i : c.Files) WriteFileBytes(dir / kSamples[i].Name, kSamples[i].Old);
      if (c.Leftover) WriteFileBytes(dir / "_Work_.$$$", "left");
      ToolRun run = RunWithAnswer({.Directory = dir.Path, .Fault = FaultOf(c.Call, 1, EIO)}, "j");
      const std::string what = std::string(c.Call) + " in " + root;
      EXPECT_EQ(run.ExitStatus, 162) << what;
      EXPECT_TRUE(run.Screen.ends_with(c.Tail)) << what << "\n" << run.Screen;
      EXPECT_EQ(ReadFileBytes(dir / kSamples[c.Files[0]].Name), c.FirstText) << what;
      if (c.Files.size() > 1) {
        EXPECT_EQ(ReadFileBytes(dir / kSamples[c.Files[1]].Name), kSamples[c.Files[1]].Old) << what;
      }
    }
  }
  if (unordered.Path.empty()) GTEST_SKIP() << "the flush on ext4 without a journal " << unordered.WhyNot;
}

// Where the disk keeps no order, the old text leaves the work file's name only once
// the flush after the exchange has returned: a failed flush leaves it there, and its
// own removal failing stops the run at a site of its own, the file switched. Either
// way B, converted meanwhile, is named last and keeps its text.
TEST(Faults, OnAnUnorderedDiskTheOldTextGoesOnlyAfterTheFlush) {
  const UnorderedRoot unordered;
  if (unordered.Path.empty()) GTEST_SKIP() << unordered.WhyNot;
  struct Case {
    std::string Fault;
    std::string Tail;     // empty: the run ends normally
    std::string WorkLeft;  // what _Work_.$$$ holds afterwards; empty: none is left
  };
  const std::string a_then_b =
      "Updating: A.MEC\r\n  Line:   1 \"[tovrek 1]a\"\r\n\r\nUpdating: B.MEC\r\n  Line:   1 \"[tovrek 0]b\"\r\n";
  const Case cases[] = {
      {"", "", ""},
      {FaultOf("fsync@directory", 1, EIO), a_then_b + "Runtime error 162 at 0007:0016.\r\n", kSamples[0].Old},
      {FaultOf("unlink@work", 1, EIO), a_then_b + "Runtime error 162 at 0007:001C.\r\n", kSamples[0].Old},
  };
  for (const Case& c : cases) {
    ScratchDir dir(unordered.Path);
    for (size_t i : {0, 1}) WriteFileBytes(dir / kSamples[i].Name, kSamples[i].Old);
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .Fault = c.Fault}, "j");
    EXPECT_EQ(run.ExitStatus, c.Tail.empty() ? 0 : 162) << c.Fault;
    if (!c.Tail.empty()) {
      EXPECT_TRUE(run.Screen.ends_with(c.Tail)) << c.Fault << "\n" << run.Screen;
    }
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kSamples[0].New) << c.Fault;
    EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), c.Tail.empty() ? kSamples[1].New : kSamples[1].Old) << c.Fault;
    EXPECT_EQ(FileExists(dir / "_Work_.$$$"), !c.WorkLeft.empty()) << c.Fault;
    if (!c.WorkLeft.empty()) {
      EXPECT_EQ(ReadFileBytes(dir / "_Work_.$$$"), c.WorkLeft) << c.Fault;
    }
  }
}

TEST(Faults, ReadOnlyFileSystemStopsWith150) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a read-only tmpfs";
  ScratchDir dir;
  if (mount("tmpfs", dir.Path.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  WriteFileBytes(dir / "A.MEC", kSamples[0].Old);
  ASSERT_EQ(mount("tmpfs", dir.Path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
  ToolRun run = RunWithAnswer({.Directory = dir.Path}, "j");
  EXPECT_EQ(run.ExitStatus, 150);
  // Seen before the first change: the folder can't be written.
  EXPECT_TRUE(run.Screen.ends_with("J\r\nRuntime error 150 at 0008:0008.\r\n")) << run.Screen;
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kSamples[0].Old);
  umount2(dir.Path.c_str(), MNT_DETACH);
}

namespace {

// A changed file large enough for the disk helper: it takes over the file's write-back
// at 8 MiB and flushes it at 32 MiB. Only its first line has a token.
std::string LargeChangedText(char digit) {
  std::string text = std::string("[tovrek ") + digit + "]stor\r\n";
  const std::string line = "en linje uden sprogtegn, gentaget til filen er stor nok\r\n";
  while (text.size() < (size_t{48} << 20)) text += line;
  return text;
}

}  // namespace

// The helper's errors reach the run at its next check, with their number, before the
// file takes its source's place. A failed flush is reported by the system only once,
// so the final flush of the same file succeeds: the error must be carried to it.
TEST(Faults, DiskHelperErrorStopsTheRunBeforeTheReplacement) {
  struct Case {
    std::string Fault;
    std::string Message;  // the last line; empty: the run ends normally, every file converted
  };
  // The helper's steps have sites of their own, whichever check of the main thread
  // meets their error first.
  const Case cases[] = {
      {FaultOf("fdatasync@helper", 1, EIO), "162 at 0009:0002."},
      {FaultOf("fdatasync@helper", 1, ENOSPC), "101 at 0009:0002."},
      {FaultOf("sync_file_range@helper", 1, EIO), "162 at 0009:0001."},
      {FaultOf("sync_file_range@helper", 2, ENOSPC), "101 at 0009:0001."},
      // The main thread's own failure while the helper works on the file.
      {FaultOf("write@work1@main", 30, ENOSPC), "101 at 0007:0005."},
      // No second thread to be had: the final flush does all the work.
      {FaultOf("pthread_create@main", 1, EAGAIN), ""},
  };
  const std::string large_old = LargeChangedText('0');
  const std::string large_new = LargeChangedText('1');
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", large_old);
    WriteFileBytes(dir / "B.MEC", kSamples[0].Old);
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .Fault = c.Fault}, "j");
    EXPECT_EQ(run.ExitStatus, c.Message.empty() ? 0 : std::stoi(c.Message)) << c.Fault << "\n" << run.Screen;
    if (c.Message.empty()) {
      EXPECT_EQ(run.Screen.find("Runtime error"), std::string::npos) << c.Fault;
      EXPECT_TRUE(ReadFileBytes(dir / "A.MEC") == large_new) << c.Fault;
      EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), kSamples[0].New) << c.Fault;
      continue;
    }
    EXPECT_TRUE(run.Screen.ends_with("Updating: A.MEC\r\n  Line:   1 \"[tovrek 1]stor\"\r\nRuntime error " +
                                     c.Message + "\r\n"))
        << c.Fault << "\n" << run.Screen.substr(run.Screen.size() > 200 ? run.Screen.size() - 200 : 0);
    EXPECT_TRUE(ReadFileBytes(dir / "A.MEC") == large_old) << c.Fault;
    EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), kSamples[0].Old) << c.Fault;
  }
}

// Small files sent ahead before a large one whose helper fails: they take their
// places and show as a serial run shows them; the large file keeps its old text.
TEST(Faults, DiskHelperErrorAfterFilesSentAheadFinishesThemFirst) {
  const std::string root = UnnamedWorkFilesRoot();
  if (root.empty()) GTEST_SKIP() << "files are sent ahead only on ext4 with a journal, XFS and tmpfs (such as /dev/shm)";
  const std::string large_old = LargeChangedText('0');
  ScratchDir dir(root);
  const char* small[] = {"S1.MEC", "S2.MEC", "S3.MEC", "S4.MEC", "S5.MEC", "S6.MEC"};
  for (const char* name : small) WriteFileBytes(dir / name, kSamples[0].Old);
  WriteFileBytes(dir / "Z.MEC", large_old);
  ToolRun run = RunWithAnswer({.Directory = dir.Path, .Fault = FaultOf("sync_file_range@helper", 1, EIO)}, "j");
  EXPECT_EQ(run.ExitStatus, 162) << run.Screen;
  EXPECT_TRUE(run.Screen.ends_with("Updating: Z.MEC\r\n  Line:   1 \"[tovrek 1]stor\"\r\nRuntime error 162 at 0009:0001.\r\n"))
      << run.Screen.substr(run.Screen.size() > 300 ? run.Screen.size() - 300 : 0);
  EXPECT_TRUE(ReadFileBytes(dir / "Z.MEC") == large_old);
  const size_t large_listed = run.Screen.find("Updating: Z.MEC");
  int before = 0;
  for (const char* name : small) {
    size_t listed = run.Screen.find(std::string("Updating: ") + name + "\r\n");
    bool listed_before = listed < large_listed;
    before += listed_before;
    if (listed_before) {
      // As a serial run: its line, its report, the empty line after it.
      const std::string serial = std::string("Updating: ") + name + "\r\n" + ReportLine(1, "[tovrek 1]a") + "\r\n";
      EXPECT_EQ(run.Screen.compare(listed, serial.size(), serial), 0) << name;
    }
    EXPECT_EQ(ReadFileBytes(dir / name), listed_before ? kSamples[0].New : kSamples[0].Old) << name;
  }
  if (before == 0) GTEST_SKIP() << "this folder lists the large file before every small one";
}

// Ends that come while the helper works on a large file, the writes held at 40 MiB:
// the helper is stopped first (or dies with the process),
// so the run ends as it would without one: its status or signal, no message, no
// crash, the terminal as it was, and the source untouched.
TEST(Faults, EndsWhileTheDiskHelperWorksKeepTheSourceAndTheTerminal) {
  struct Case {
    int Signal;
    int Status;       // when it exits
    int EndSignal;    // when a signal ends it
  };
  const Case cases[] = {{SIGINT, 255, 0}, {SIGTERM, -1, SIGTERM}, {SIGHUP, -1, SIGHUP}, {SIGKILL, -1, SIGKILL}};
  const std::string large_old = LargeChangedText('0');
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFileBytes(dir / "A.MEC", large_old);
    ToolRun run = StartTool({.Directory = dir.Path, .HoldLargeWrites = true});
    termios before = TerminalMode(run);
    PressKey(run, "j");
    off_t written = 0;
    for (int waited = 0; waited < WaitLimitMs(20000) / 5; ++waited) {
      written = WorkFileSize(run.Pid, dir);
      if (written >= (off_t{40} << 20)) break;
      if (Watch(run, 5)) break;
    }
    ASSERT_GE(written, off_t{40} << 20) << strsignal(c.Signal) << "\n" << run.Screen;
    kill(run.Pid, c.Signal);
    WaitForQuiet(run);
    WriteFileBytes(dir / "release-hold", "");
    FinishRun(run);
    EXPECT_EQ(run.ExitStatus, c.Status) << strsignal(c.Signal);
    EXPECT_EQ(run.Signal, c.EndSignal) << strsignal(c.Signal);
    EXPECT_EQ(run.Screen.find("Runtime error"), std::string::npos) << strsignal(c.Signal);
    if (c.Signal != SIGKILL) {
      termios after = TerminalMode(run);
      EXPECT_TRUE(SameTerminalMode(before, after)) << strsignal(c.Signal);
    }
    CloseRun(run);
    EXPECT_TRUE(ReadFileBytes(dir / "A.MEC") == large_old) << strsignal(c.Signal);
  }
}

// B's rename fails, and the stop names B with what a run of one file after the other
// shows up to it, A switched and shown so. The failure may be found while C is
// converted, or (C's read failing while A and B are still on their way) while they
// are finished before the stop. (Where work files are named, B's rename comes before
// C is read.)
TEST(Faults, AFailureMetWhileTheFilesBeforeAStopAreFinishedIsToldAfterThem) {
  struct Case {
    const char* What;
    std::string Faults;
    int SlowDataFlushMs;
  };
  const Case cases[] = {
      {"B's rename", FaultOf("rename@work2", 1, EACCES), 0},
      {"C's read, then B's rename", FaultOf("read@C.MEC", 1, EIO) + "," + FaultOf("rename@work2", 1, EACCES), 100},
  };
  const std::string tail = "Updating: A.MEC\r\n" + ReportLine(1, "[tovrek 1]a") + "\r\n" +
                           "Updating: B.MEC\r\n" + ReportLine(1, "[tovrek 0]b") +
                           "Runtime error 005 at 0007:000D.\r\n";
  for (const std::string& root : WorkFileKindRoots()) {
    for (const Case& c : cases) {
      const std::string what = c.What + KindOf(root);
      ScratchDir dir(root);
      for (size_t i = 0; i < 3; ++i) WriteFileBytes(dir / kSamples[i].Name, kSamples[i].Old);
      ToolRun run = RunWithAnswer({.Directory = dir.Path, .Fault = c.Faults, .SlowDataFlushMs = c.SlowDataFlushMs}, "j");
      EXPECT_EQ(run.ExitStatus, 5) << what;
      EXPECT_TRUE(run.Screen.ends_with(tail)) << what << "\n" << run.Screen;
      EXPECT_EQ(run.Errors, "tovrek: B.MEC: cannot be replaced by its converted text: " +
                                std::string(std::strerror(EACCES)) +
                                "; it keeps its text, the converted text is in _Work_.$$$\n")
          << what;
      EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kSamples[0].New) << what;
      EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), kSamples[1].Old) << what;
      EXPECT_EQ(ReadFileBytes(dir / "_Work_.$$$"), kSamples[1].New) << what;
    }
  }
}
