// A replacement the system would refuse partway through a run is seen before the first
// change: file flags, the sticky folder's rule, a mount on a listed name, a folder the
// user may not change. The run stops before its first "Updating:" line, every file as
// it was; a file with no token to turn is never refused for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"

namespace {

constexpr const char* kWork = "_Work_.$$$";
const std::string kToken = "[tovrek 0]\r\n";
const std::string kFlipped = "[tovrek 1]\r\n";
const std::string kNoToken = "ingen m\x91rker\r\n";
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 4444;

// Sets (or clears) the immutable and append-only flags that `flags` names; the error
// of trying, 0 when done.
int SetFixingFlags(const std::string& path, int flags) {
  int handle = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (handle < 0) return errno;
  int now = 0;
  int error = 0;
  if (ioctl(handle, FS_IOC_GETFLAGS, &now) != 0) {
    error = errno;
  } else {
    now = (now & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
    if (ioctl(handle, FS_IOC_SETFLAGS, &now) != 0) error = errno;
  }
  close(handle);
  return error;
}

// Takes back what a case set up that would outlast it, also when the case fails
// part-way: no flagged file or mount is left behind. Made after the scratch folder,
// so it goes first.
struct Undo {
  std::string Folder;  // made removable again
  std::vector<std::string> Flagged{}, Mounted{};
  ~Undo() {
    for (const std::string& path : Mounted) umount2(path.c_str(), MNT_DETACH);
    for (const std::string& path : Flagged) SetFixingFlags(path, 0);
    chmod(Folder.c_str(), 0700);
  }
  // Empty when set; otherwise why the case can't be made here.
  std::string Flag(const std::string& path, int flags) {
    Flagged.push_back(path);
    int error = SetFixingFlags(path, flags);
    return error == 0 ? "" : std::string("no file flags here: ") + std::strerror(error);
  }
  std::string BindMount(const std::string& from, const std::string& on) {
    if (mount(from.c_str(), on.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string("cannot bind-mount here: ") + std::strerror(errno);
    }
    Mounted.push_back(on);
    return "";
  }
};

void GiveTo(const std::string& path, uid_t owner, mode_t mode) {
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The folder and 1.MEC, 3.MEC become the user's, for a run as that user.
void GiveFolderTo(const ScratchDir& dir, uid_t user, mode_t folder_mode) {
  GiveTo(dir / "1.MEC", user, 0644);
  GiveTo(dir / "3.MEC", user, 0644);
  GiveTo(dir.Path, user, folder_mode);
}

}  // namespace

TEST(Refusals, ARefusedReplacementStopsTheRunBeforeAnyChange) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* What;
    bool NeedsRoot;
    bool AsUser;  // run as an ordinary user: nobody when the test is root
    std::string Text2;  // 2.MEC's text
    // Sets the case up; returns why it can't be made here, or nothing.
    std::function<std::string(const ScratchDir&, Undo&)> Prepare;
    std::string Site;  // where the run stops with 5; empty: it ends with 0, tokens turned
  };
  const Case cases[] = {
      {"immutable file", true, false, kToken,
       [](const ScratchDir& d, Undo& undo) { return undo.Flag(d / "2.MEC", FS_IMMUTABLE_FL); },
       "0008:0004"},
      {"append-only file", true, false, kToken,
       [](const ScratchDir& d, Undo& undo) { return undo.Flag(d / "2.MEC", FS_APPEND_FL); },
       "0008:0004"},
      {"immutable file with no token to turn", true, false, kNoToken,
       [](const ScratchDir& d, Undo& undo) { return undo.Flag(d / "2.MEC", FS_IMMUTABLE_FL); },
       ""},
      {"another user's file in a sticky folder", true, true, kToken,
       [](const ScratchDir& d, Undo&) {
         GiveFolderTo(d, kNobody, 0755);
         GiveTo(d.Path, 0, 01777);
         GiveTo(d / "2.MEC", kOtherUser, 0666);
         return std::string();
       },
       "0008:0005"},
      {"another user's file in the user's own sticky folder", true, true, kToken,
       [](const ScratchDir& d, Undo&) {
         GiveFolderTo(d, kNobody, 01777);
         GiveTo(d / "2.MEC", kOtherUser, 0666);
         return std::string();
       },
       ""},
      {"root, another user's file in a sticky folder", true, false, kToken,
       [](const ScratchDir& d, Undo&) {
         GiveTo(d.Path, 0, 01777);
         GiveTo(d / "2.MEC", kOtherUser, 0666);
         return std::string();
       },
       ""},
      {"a file bind-mounted on a listed name", true, false, kToken,
       [](const ScratchDir& d, Undo& undo) {
         WriteFileBytes(d / "other.txt", kToken);
         return undo.BindMount(d / "other.txt", d / "2.MEC");
       },
       "0008:0006"},
      {"append-only folder", true, false, kToken,
       [](const ScratchDir& d, Undo& undo) { return undo.Flag(d.Path, FS_APPEND_FL); },
       "0008:0007"},
      {"immutable folder", true, false, kToken,
       [](const ScratchDir& d, Undo& undo) { return undo.Flag(d.Path, FS_IMMUTABLE_FL); },
       "0008:0007"},
      {"folder not writable", false, true, kToken,
       [root](const ScratchDir& d, Undo&) {
         if (root) GiveTo(d / "2.MEC", kNobody, 0644);
         if (root) GiveFolderTo(d, kNobody, 0555);
         if (!root) chmod(d.Path.c_str(), 0555);
         return std::string();
       },
       "0008:0008"},
      {"immutable file under the work file's name", true, false, kToken,
       [](const ScratchDir& d, Undo& undo) {
         WriteFileBytes(d / kWork, "keep");
         return undo.Flag(d / kWork, FS_IMMUTABLE_FL);
       },
       "0008:0009"},
  };
  // Without root only the cases an ordinary user can make run.
  std::string skipped = root ? "" : "needs root to set file flags, mount or give files away";
  for (const Case& c : cases) {
    if (c.NeedsRoot && !root) continue;
    ScratchDir dir;
    Undo undo{dir.Path};
    WriteFileBytes(dir / "1.MEC", kToken);
    WriteFileBytes(dir / "2.MEC", c.Text2);
    WriteFileBytes(dir / "3.MEC", kToken);
    const std::string unmade = c.Prepare(dir, undo);
    if (::testing::Test::HasFatalFailure()) return;
    if (!unmade.empty()) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.What + ": " + unmade;
      continue;
    }
    const bool work_file_there = FileExists(dir / kWork);
    const unsigned run_as = c.AsUser && root ? kNobody : 0;
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .RunAsUser = run_as}, "j");
    if (c.Site.empty()) {
      EXPECT_EQ(run.ExitStatus, 0) << c.What << "\n" << run.Screen;
      EXPECT_EQ(ReadFileBytes(dir / "1.MEC"), kFlipped) << c.What;
      EXPECT_EQ(ReadFileBytes(dir / "3.MEC"), kFlipped) << c.What;
      EXPECT_EQ(ReadFileBytes(dir / "2.MEC"), c.Text2 == kToken ? kFlipped : c.Text2) << c.What;
    } else {
      EXPECT_EQ(run.ExitStatus, 5) << c.What << "\n" << run.Screen;
      EXPECT_TRUE(run.Screen.ends_with("J\r\nRuntime error 005 at " + c.Site + ".\r\n"))
          << c.What << "\n" << run.Screen;
      EXPECT_EQ(ReadFileBytes(dir / "1.MEC"), kToken) << c.What;
      EXPECT_EQ(ReadFileBytes(dir / "2.MEC"), c.Text2) << c.What;
      EXPECT_EQ(ReadFileBytes(dir / "3.MEC"), kToken) << c.What;
    }
    if (work_file_there) {
      EXPECT_EQ(ReadFileBytes(dir / kWork), "keep") << c.What;
    } else {
      EXPECT_FALSE(FileExists(dir / kWork)) << c.What;
    }
    if (FileExists(dir / "other.txt")) {
      EXPECT_EQ(ReadFileBytes(dir / "other.txt"), kToken) << c.What;
    }
  }
  // The cases that ran have been checked; the summary names the ones that could not.
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}
