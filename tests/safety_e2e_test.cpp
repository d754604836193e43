// A replaced file keeps everything but its text, another writer in the directory can't
// slip something else in, and nothing from a file or a name drives the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"
#include "tests/support/screen.h"

namespace {

constexpr const char* kWork = "_Work_.$$$";
const std::string kToken = "[tovrek 0]\r\n";
const std::string kFlipped = "[tovrek 1]\r\n";
constexpr unsigned kNobody = 65534;  // nobody, and nogroup
constexpr gid_t kTeam = 4242;        // groups nobody is not in
constexpr gid_t kOtherGroup = 4343;
constexpr uid_t kOtherUser = 4444;

std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  ssize_t size = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    ssize_t length = lgetxattr(path.c_str(), names + at, value, sizeof value);
    if (length >= 0) attributes[names + at] = std::string(value, static_cast<size_t>(length));
  }
  return attributes;
}

// An access ACL in the kernel's form: version 2, then (tag, permissions, id) entries
// in tag order: the owner rw, the named user, the owning group, the mask, others.
std::string AclWithNamedUser(uid_t user, unsigned permissions, uint16_t group = 4,
                             uint16_t mask = 6, uint16_t other = 4) {
  struct Entry { uint16_t Tag, Permissions; uint32_t Id; };
  const Entry entries[] = {{0x01, 6, ~0u}, {0x02, static_cast<uint16_t>(permissions), user},
                           {0x04, group, ~0u}, {0x10, mask, ~0u}, {0x20, other, ~0u}};
  std::string acl(4, '\0');
  uint32_t version = 2;
  std::memcpy(acl.data(), &version, 4);
  for (const Entry& entry : entries) {
    acl.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  }
  return acl;
}

ToolRun Convert(const RunSetup& setup) { return RunWithAnswer(setup, "j"); }

}  // namespace

TEST(Safety, OwnerGroupAndModeKeptOrNarrowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  struct Case {
    const char* What;
    uid_t FileOwner;
    gid_t FileGroup;
    mode_t FileMode;
    gid_t SetgidDirectoryGroup;  // 0: a plain directory
    unsigned RunAs;              // 0: root
    uid_t Owner;
    gid_t Group;
    mode_t Mode;
  };
  const Case cases[] = {
      {"root, another user's file", kNobody, kNobody, 0664, 0, 0, kNobody, kNobody, 0664},
      {"root, setuid file", kNobody, kNobody, 04754, 0, 0, kNobody, kNobody, 04754},
      {"root, setgid directory", kNobody, kNobody, 0660, kTeam, 0, kNobody, kNobody, 0660},
      {"user, own file, setgid directory", kNobody, kNobody, 0660, kTeam, kNobody, kNobody,
       kNobody, 0660},
      // The group can't be kept: group and others each get what both had.
      {"user, not in the group, setgid directory, 0664", kNobody, kOtherGroup, 0664, kTeam,
       kNobody, kNobody, kTeam, 0644},
      {"user, not in the group, setgid directory, 0604", kNobody, kOtherGroup, 0604, kTeam,
       kNobody, kNobody, kTeam, 0600},
      {"user, another user's 0666 file, setgid directory", kOtherUser, kOtherGroup, 0666, kTeam,
       kNobody, kNobody, kTeam, 0666},
      {"user, another user's file in the user's group", kOtherUser, kNobody, 02664, 0, kNobody,
       kNobody, kNobody, 0664},
      // The owner can't be kept: the old owner is in the group now, which gets no more.
      {"user, another user's 0066 file in the user's group", kOtherUser, kNobody, 0066, 0,
       kNobody, kNobody, kNobody, 0000},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ASSERT_EQ(chown(dir.Path.c_str(), 0, c.SetgidDirectoryGroup), 0) << c.What;
    chmod(dir.Path.c_str(), c.SetgidDirectoryGroup != 0 ? 02777 : 0777);
    const std::string file = dir / "A.MEC";
    WriteFileBytes(file, kToken);
    ASSERT_EQ(chown(file.c_str(), c.FileOwner, c.FileGroup), 0) << c.What;
    ASSERT_EQ(chmod(file.c_str(), c.FileMode), 0) << c.What;
    ToolRun run = Convert({.Directory = dir.Path, .RunAsUser = c.RunAs});
    EXPECT_EQ(run.ExitStatus, 0) << c.What << "\n" << run.Screen;
    EXPECT_EQ(ReadFileBytes(file), kFlipped) << c.What;
    struct stat info = Status(file);
    EXPECT_EQ(info.st_uid, c.Owner) << c.What;
    EXPECT_EQ(info.st_gid, c.Group) << c.What;
    EXPECT_EQ(info.st_mode & 07777, c.Mode) << c.What;
  }
}

TEST(Safety, AclAndAttributesKeptAndNoneInheritedFromTheDirectory) {
  ScratchDir dir;
  const std::string with = dir / "A.MEC", without = dir / "B.MEC";
  WriteFileBytes(with, kToken);
  WriteFileBytes(without, kToken);
  chmod(with.c_str(), 0640);
  chmod(without.c_str(), 0640);
  const std::string acl = AclWithNamedUser(kOtherUser, 6);
  if (setxattr(with.c_str(), "user.tovrek-note", "kept", 4, 0) != 0 ||
      setxattr(with.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs or user attributes here: " << std::strerror(errno);
  }
  // A default ACL on the directory would give every new file a named user's access;
  // the file without an ACL must not come back with one.
  const std::string default_acl = AclWithNamedUser(kOtherUser, 7);
  ASSERT_EQ(setxattr(dir.Path.c_str(), "system.posix_acl_default", default_acl.data(),
                     default_acl.size(), 0), 0);
  const auto with_before = Attributes(with), without_before = Attributes(without);
  const mode_t with_mode = Status(with).st_mode, without_mode = Status(without).st_mode;
  ASSERT_EQ(with_before.count("system.posix_acl_access"), 1u);
  ToolRun run = Convert({.Directory = dir.Path});
  EXPECT_EQ(run.ExitStatus, 0) << run.Screen;
  EXPECT_EQ(ReadFileBytes(with), kFlipped);
  EXPECT_EQ(Attributes(with), with_before);
  EXPECT_EQ(Attributes(without), without_before);
  EXPECT_EQ(Status(with).st_mode, with_mode);
  EXPECT_EQ(Status(without).st_mode, without_mode);
}

TEST(Safety, AttributesTheUserMayNotSetAreLeftOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set a trusted attribute";
  ScratchDir dir;
  chmod(dir.Path.c_str(), 0777);
  const std::string file = dir / "A.MEC";
  WriteFileBytes(file, kToken);
  ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  if (setxattr(file.c_str(), "trusted.tovrek", "root's", 6, 0) != 0) {
    GTEST_SKIP() << "no trusted attributes here: " << std::strerror(errno);
  }
  // File capabilities (version 2, then the permitted and inheritable sets), which
  // the system clears when a file is given to another owner.
  const uint32_t capability[5] = {0x02000000, 1u << 10, 0, 0, 0};
  const std::string capability_bytes(reinterpret_cast<const char*>(capability), sizeof capability);
  ASSERT_EQ(setxattr(file.c_str(), "security.capability", capability_bytes.data(),
                     capability_bytes.size(), 0), 0) << std::strerror(errno);
  ToolRun as_root = Convert({.Directory = dir.Path});
  EXPECT_EQ(as_root.ExitStatus, 0);
  EXPECT_EQ(Attributes(file).count("trusted.tovrek"), 1u);
  EXPECT_EQ(Attributes(file)["security.capability"], capability_bytes);
  ToolRun as_user = Convert({.Directory = dir.Path, .RunAsUser = kNobody});
  EXPECT_EQ(as_user.ExitStatus, 0) << as_user.Screen;
  EXPECT_EQ(ReadFileBytes(file), kToken);  // flipped twice
}

// A listed link is refused whoever made it and wherever it leads: its target's text,
// converted, would land here, readable by whoever may read this folder, and a link
// replaced by a copy would break the user's link. Nothing changes, the link included.
TEST(Safety, ListedLinksAreRefused) {
  struct Case {
    const char* What;
    uid_t DirectoryOwner;
    uid_t LinkOwner;  // 0: the test's own user
    unsigned RunAs;
    bool TwoHops;  // the link leads to another link
  };
  const Case cases[] = {
      {"the user's own link", 0, 0, 0, false},
      {"a link to a link", 0, 0, 0, true},
      {"root, the directory owner's link", kNobody, kNobody, 0, false},
      {"root, another user's link", 0, kNobody, 0, false},
      {"user, another user's link to a link", 0, kOtherUser, kNobody, true},
  };
  for (const Case& c : cases) {
    if ((c.DirectoryOwner != 0 || c.LinkOwner != 0 || c.RunAs != 0) && geteuid() != 0) {
      std::cout << "skipping " << c.What << ": needs root to make links of other users\n";
      continue;
    }
    ScratchDir dir;
    if (c.DirectoryOwner != 0) {
      ASSERT_EQ(chown(dir.Path.c_str(), c.DirectoryOwner, 0), 0) << c.What;
    }
    chmod(dir.Path.c_str(), 0777);
    WriteFileBytes(dir / "A.MEC", kToken);
    WriteFileBytes(dir / "private.txt", kToken);
    chmod((dir / "private.txt").c_str(), 0644);
    if (c.TwoHops) {
      ASSERT_EQ(symlink("private.txt", (dir / "hop.txt").c_str()), 0);
    }
    const std::string link = dir / "L.MEC";
    ASSERT_EQ(symlink(c.TwoHops ? "hop.txt" : "private.txt", link.c_str()), 0) << c.What;
    if (c.LinkOwner != 0) {
      ASSERT_EQ(lchown(link.c_str(), c.LinkOwner, c.LinkOwner), 0) << c.What;
    }
    ToolRun run = Convert({.Directory = dir.Path, .RunAsUser = c.RunAs});
    EXPECT_EQ(run.ExitStatus, 5) << c.What << "\n" << run.Screen;
    EXPECT_TRUE(run.Screen.ends_with("J\r\nRuntime error 005 at 0008:0001.\r\n")) << c.What;
    EXPECT_TRUE(S_ISLNK(Status(link).st_mode)) << c.What;
    EXPECT_EQ(ReadFileBytes(dir / "private.txt"), kToken) << c.What;
    EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kToken) << c.What;
    EXPECT_FALSE(FileExists(dir / kWork)) << c.What;
  }
}

// A and B to convert, and the file a swap puts a link to.
static void WriteSwapFixture(const ScratchDir& dir) {
  WriteFileBytes(dir / "A.MEC", kToken);
  WriteFileBytes(dir / "B.MEC", kToken);
  WriteFileBytes(dir / "swapped-in.txt", "keep");
}

TEST(Safety, AnotherWritersSwapStopsTheRunAndKeepsTheSource) {
  struct Case {
    const char* What;
    std::string Swap;
    std::string ScreenEnd;
    std::string SwapWhereUnnamed = "";
    int Status = 5;
    bool ASwitched = false;  // A's turn came before the swap
  };
  const Case cases[] = {
      // Once flushed and named, the work file is replaced by a link: it must not take
      // A's place. A work file made under its name is swapped after its flush, an
      // unnamed one just after its link gives it the name.
      {"work file swapped for a link before the rename", "fdatasync:1:link:_Work_.$$$",
       "Runtime error 005 at 0007:0011.\r\n", "linkat:1:link:_Work_.$$$"},
      // B is listed as a file and a FIFO is put in its place before it is checked, or
      // after the check, before its turn opens it.
      {"FIFO swapped in before the check", "open:1:fifo:B.MEC",
       "J\r\nRuntime error 005 at 0008:0001.\r\n"},
      {"FIFO swapped in after the check", "open:2:fifo:B.MEC",
       "Updating: B.MEC\r\nRuntime error 005 at 0007:0002.\r\n", "", 5, true},
      // The work file's name is taken by a link after every check, just before the
      // names are exchanged: the exchange is undone and A keeps its text.
      {"work file swapped for a link at the rename", "rename:1:link:_Work_.$$$",
       "Runtime error 032 at 0007:0019.\r\n", "", 32},
  };
  const std::vector<std::string> roots = WorkFileKindRoots();
  for (const std::string& root : roots) {
    for (const Case& c : cases) {
      ScratchDir dir(root);
      WriteSwapFixture(dir);
      const bool unnamed = WorkFilesUnnamedIn(dir.Path);
      const std::string& swap = unnamed && !c.SwapWhereUnnamed.empty() ? c.SwapWhereUnnamed : c.Swap;
      ToolRun run = Convert({.Directory = dir.Path, .Swap = swap});
      EXPECT_EQ(run.ExitStatus, c.Status) << c.What << "\n" << run.Screen;
      EXPECT_TRUE(run.Screen.ends_with(c.ScreenEnd)) << c.What << "\n" << run.Screen;
      EXPECT_TRUE(S_ISREG(Status(dir / "A.MEC").st_mode)) << c.What;
      if (!c.ASwitched) {
        EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kToken) << c.What;
      }
      EXPECT_EQ(ReadFileBytes(dir / "swapped-in.txt"), "keep") << c.What;
      EXPECT_FALSE(FileExists(dir / "opened-a-fifo")) << c.What;
    }
  }
}

// The work file's name is taken by a link just before the exchange, so the exchange
// puts that link in A's place and A's text under the work name, where another writer
// may take it away too, or take the keep name the text is given instead: A gets its
// text back, never a link nor another writer's file. Where A's text has another name
// the file itself comes back; where its last name was taken, or links to it are
// refused (another user's file, links protected), a copy with its mode and date. The
// other writers' entries stay.
TEST(Safety, ASourceGetsItsTextBackWhateverTakesTheWorkFilesName) {
  struct Case {
    const char* What;
    std::string Swap;
    bool HardLink;       // A has a second name, "A.too"
    bool KeepNameTaken;  // "_Keep_.$$$" is a file of the user's
    bool RootsFile;      // A is root's and the run nobody's; skipped unless root
    bool SameFile;       // A.MEC is still the file it was
    std::vector<std::string> Names;
    std::vector<std::string> Links;  // where the links swapped in end
    std::string Fault = "";          // the directory's flush after it fails: 162, a site of its own
    int Status = 32;
    int Signal = 0;  // the run ends by this signal instead
  };
  const std::string first = "rename:1:link:_Work_.$$$";
  const std::string second = first + ",renamed:1:file:_Work_.$$$";
  const std::string third = second + ",rename:2:link:_Keep_.$$$";
  const std::vector<std::string> plain = {"A.MEC", "B.MEC", "_Work_.$$$", "swapped-in.txt"};
  const std::vector<std::string> kept = {"A.MEC", "B.MEC", "_Keep_.$$$", "_Work_.$$$", "swapped-in.txt"};
  const std::vector<std::string> kept_too = {"A.MEC", "A.too", "B.MEC", "_Keep_.$$$", "_Work_.$$$", "swapped-in.txt"};
  const std::vector<std::string> two_kept = {"A.MEC", "B.MEC", "_Keep_.$$$", "_Keep_.001", "_Work_.$$$", "swapped-in.txt"};
  // The link swapped in is removed from A's place just after the exchange.
  const std::string removed = first + ",renamed:1:gone:A.MEC";
  const std::vector<std::string> no_work = {"A.MEC", "B.MEC", "swapped-in.txt"};
  const Case cases[] = {
      {"the link alone", first, false, false, false, true, plain, {"_Work_.$$$"}},
      {"A's text taken from the work name, A has another name", second, true, false, false, true, kept_too,
       {"_Keep_.$$$"}},
      {"A's last name taken", second, false, false, false, false, kept, {"_Keep_.$$$"}},
      {"A's last name taken, the keep name a file of the user's", second, false, true, false, false, two_kept,
       {"_Keep_.001"}},
      {"A's last name taken, then the keep name given to its copy", third, false, false, false, false, two_kept,
       {"_Keep_.$$$", "_Keep_.001"}},
      {"A's last name taken, then the keep name taken away", second + ",rename:2:gone:_Keep_.$$$", false, false,
       false, false, kept, {"_Keep_.$$$"}},
      {"the link removed from A's place", removed, false, false, false, true, no_work, {}, "", 2},
      {"the link alone, SIGTERM just after the exchange", first + ",renamed:1:term:-", false, false, false, true,
       plain, {"_Work_.$$$"}, "", 0, SIGTERM},
      {"the link alone, the flush after it failing", first, false, false, false, true, plain, {"_Work_.$$$"},
       "fsync@directory:1:5"},
      {"root's file, the link alone", first, false, false, true, true, plain, {"_Work_.$$$"}},
      {"root's file with another name, taken from the work name", second, true, false, true, false, kept_too,
       {"_Keep_.$$$"}},
      {"root's file, the link removed from its place", removed, false, false, true, true, no_work, {}, "", 2},
  };
  const timespec dates[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  bool skipped = false;
  for (const std::string& root : WorkFileKindRoots()) {
    for (const Case& c : cases) {
      if (c.RootsFile && geteuid() != 0) {
        skipped = true;
        continue;
      }
      const std::string what = c.What + KindOf(root);
      ScratchDir dir(root);
      WriteSwapFixture(dir);
      const std::string a = dir / "A.MEC";
      // Nobody may read root's file, not write it.
      ASSERT_EQ(chmod(a.c_str(), c.RootsFile ? 0644 : 0640), 0);
      ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), dates, 0), 0);
      if (c.HardLink) {
        ASSERT_EQ(link(a.c_str(), (dir / "A.too").c_str()), 0);
      }
      if (c.KeepNameTaken) WriteFileBytes(dir / "_Keep_.$$$", "mine");
      // A copy made by root keeps another user's owner and group.
      if (!c.RootsFile && geteuid() == 0) {
        ASSERT_EQ(chown(a.c_str(), kOtherUser, kTeam), 0);
      }
      if (c.RootsFile) {
        ASSERT_EQ(chmod(dir.Path.c_str(), 0777), 0);
      }
      const struct stat before = Status(a);
      ToolRun run =
          Convert({.Directory = dir.Path, .Fault = c.Fault, .Swap = c.Swap, .RunAsUser = c.RootsFile ? kNobody : 0});
      const int status = c.Fault.empty() ? c.Status : 162;
      if (c.Signal != 0) {
        EXPECT_EQ(run.Signal, c.Signal) << what << "\n" << run.Screen;
      } else {
        char message[40];
        // A source that can't be given its text back stops the run at a place of its own.
        std::snprintf(message, sizeof message, "Runtime error %03d at 0007:%s.\r\n", status,
                      c.Fault.empty() ? "0019" : "001D");
        EXPECT_EQ(run.ExitStatus, status) << what << "\n" << run.Screen;
        EXPECT_TRUE(run.Screen.ends_with(message)) << what << "\n" << run.Screen;
      }
      const struct stat after = Status(a);
      EXPECT_TRUE(S_ISREG(after.st_mode)) << what;
      EXPECT_EQ(ReadFileBytes(a), kToken) << what;
      EXPECT_EQ(after.st_ino == before.st_ino, c.SameFile) << what;
      EXPECT_EQ(after.st_mode, before.st_mode) << what;
      if (!c.RootsFile || c.SameFile) {
        EXPECT_EQ(after.st_uid, before.st_uid) << what;
        EXPECT_EQ(after.st_gid, before.st_gid) << what;
      }
      if (c.SameFile) {
        EXPECT_EQ(after.st_nlink, before.st_nlink) << what;
      }
      EXPECT_EQ(after.st_mtim.tv_sec, dates[1].tv_sec) << what;
      EXPECT_EQ(after.st_mtim.tv_nsec, dates[1].tv_nsec) << what;
      EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), kToken) << what;
      EXPECT_EQ(NamesIn(dir.Path), c.Names) << what;
      for (const std::string& link : c.Links) {
        EXPECT_TRUE(S_ISLNK(Status(dir / link).st_mode)) << what << ": " << link;
      }
      if (c.Swap.find("renamed:1:file") != std::string::npos) {
        EXPECT_EQ(ReadFileBytes(dir / kWork), "[tovrek]0 swapped in\r\n") << what;
      }
      if (c.KeepNameTaken) {
        EXPECT_EQ(ReadFileBytes(dir / "_Keep_.$$$"), "mine") << what;
      }
      EXPECT_EQ(ReadFileBytes(dir / "swapped-in.txt"), "keep") << what;
    }
  }
  if (skipped) GTEST_SKIP() << "the rows of root's file need root";
}

TEST(Safety, WorkFileIsPrivateWhateverTheUmask) {
  ScratchDir dir;
  const std::string file = dir / "A.MEC";
  WriteFileBytes(file, kToken);
  // The source turns read-only just before its turn: each run stops with the new text
  // in the work file, and that work file must never block the next run.
  for (int round = 0; round < 2; ++round) {
    chmod(file.c_str(), 0644);
    ToolRun run = Convert({.Directory = dir.Path, .Swap = "open:2:readonly:A.MEC", .Umask = 0222});
    EXPECT_EQ(run.ExitStatus, 5) << round;
    EXPECT_TRUE(run.Screen.ends_with("Runtime error 005 at 0007:0009.\r\n")) << round;
    EXPECT_EQ(Status(dir / kWork).st_mode & 07777, 0600u) << round;
  }
  chmod(file.c_str(), 0644);
  ToolRun run = Convert({.Directory = dir.Path, .Umask = 0222});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(file), kFlipped);
  EXPECT_EQ(Status(file).st_mode & 07777, 0644u);
}

// Another writer changes the source while it is converted: its text stays, the
// converted text waits in the work file, and the run stops with 32.
TEST(Safety, SourceChangedWhileConvertedIsNotReplaced) {
  struct Case { const char* What; std::string Swap; std::string Left; bool Link; };
  const Case cases[] = {
      {"lines appended", "fdatasync:1:append:A.MEC", kToken + "appended\r\n", false},
      {"another file put under its name", "fdatasync:1:link:A.MEC", "keep", true},
  };
  const std::vector<std::string> roots = WorkFileKindRoots();
  // Where work files are made as in the temporary folder, and again where they are
  // unnamed, if that is another folder.
  for (const std::string& root : roots) {
    for (const Case& c : cases) {
      ScratchDir dir(root);
      WriteSwapFixture(dir);
      ToolRun run = Convert({.Directory = dir.Path, .Swap = c.Swap});
      EXPECT_EQ(run.ExitStatus, 32) << c.What << "\n" << run.Screen;
      EXPECT_TRUE(run.Screen.ends_with("Runtime error 032 at 0007:0014.\r\n")) << c.What;
      EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), c.Left) << c.What;
      EXPECT_EQ(S_ISLNK(Status(dir / "A.MEC").st_mode), c.Link) << c.What;
      EXPECT_EQ(ReadFileBytes(dir / kWork), kFlipped) << c.What;
      EXPECT_EQ(ReadFileBytes(dir / "B.MEC"), kToken) << c.What;
    }
  }
}

// Where the work file refuses the source's ACL, the bare mode may not grant what the
// ACL held back: not to the owning group, nor to a named user through the other bits.
TEST(Safety, AclThatCannotBeKeptNarrowsTheMode) {
  struct Case { const char* What; std::string Acl; mode_t Mode; };
  const Case cases[] = {
      {"owning group denied, mask rw", AclWithNamedUser(kOtherUser, 6, 0, 6, 0), 0600},
      {"named user denied, others r", AclWithNamedUser(kOtherUser, 0, 4, 4, 4), 0600},
      {"group r, named user rw, others r", AclWithNamedUser(kOtherUser, 6, 4, 6, 4), 0644},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string file = dir / "A.MEC";
    WriteFileBytes(file, kToken);
    if (setxattr(file.c_str(), "system.posix_acl_access", c.Acl.data(), c.Acl.size(), 0) != 0) {
      GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    }
    // The ACL is the file's only attribute: the first fsetxattr is the one refused.
    ToolRun run = Convert({.Directory = dir.Path, .Fault = "fsetxattr@work1:1:95"});
    EXPECT_EQ(run.ExitStatus, 0) << c.What << "\n" << run.Screen;
    EXPECT_EQ(ReadFileBytes(file), kFlipped) << c.What;
    EXPECT_EQ(Attributes(file).count("system.posix_acl_access"), 0u) << c.What;
    EXPECT_EQ(Status(file).st_mode & 07777, c.Mode) << c.What;
  }
}

TEST(Safety, FileFlagsAUserMaySetAreKept) {
  ScratchDir dir;
  const std::string file = dir / "A.MEC";
  WriteFileBytes(file, kToken);
  int flags = FS_NODUMP_FL | FS_NOATIME_FL;
  {
    int handle = open(file.c_str(), O_RDONLY);
    bool set = ioctl(handle, FS_IOC_SETFLAGS, &flags) == 0;
    int error = errno;
    close(handle);
    if (!set) GTEST_SKIP() << "no file flags here: " << std::strerror(error);
  }
  ToolRun run = Convert({.Directory = dir.Path});
  EXPECT_EQ(run.ExitStatus, 0) << run.Screen;
  EXPECT_EQ(ReadFileBytes(file), kFlipped);
  int handle = open(file.c_str(), O_RDONLY);
  int kept = 0;
  ASSERT_EQ(ioctl(handle, FS_IOC_GETFLAGS, &kept), 0);
  close(handle);
  EXPECT_EQ(kept & flags, flags);
}

TEST(Safety, HardLinksOtherNameKeepsTheOldText) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.MEC", kToken);
  ASSERT_EQ(link((dir / "A.MEC").c_str(), (dir / "other.txt").c_str()), 0);
  ToolRun run = Convert({.Directory = dir.Path});
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kFlipped);
  EXPECT_EQ(ReadFileBytes(dir / "other.txt"), kToken);
}

TEST(Safety, ControlBytesOfNamesAndLinesShowAsCaretsOnlyOnATerminal) {
  const std::string name = "a\x1B]0;title\a\x1B[2J.MEC";
  // The report's 65-byte cut falls right after the ESC of the first line.
  const std::string first = "[tovrek 0]" + std::string(54, 'x') + "\x1B[2J";
  constexpr char kSecond[] = "[tovrek 1]\x1B[1A\x1B[2K\x7F\t\x91\x9B\0end";
  const std::string second(kSecond, sizeof kSecond - 1);
  const std::string third = "[tovrek 2]\x1B[H";
  const std::string text = first + "\r\n" + second + "\r\n" + third + "\r\n";
  const std::string shown_name = "a^[]0;title^G^[[2J.MEC";
  auto screen_after_key = [](const std::string& name_shown, const std::string& first_shown,
                             const std::string& second_shown, const std::string& third_shown) {
    return "Found: " + name_shown + "\r\nUpdating: " + name_shown + "\r\n" + ReportLine(1, first_shown) +
           ReportLine(2, second_shown) + "  *** WARNING ***\r\n" + ReportLine(3, third_shown) +
           "  *** WARNING ***\a";
  };
  ScratchDir input;
  WriteFileBytes(input / "enter", "\r");
  {
    ScratchDir dir;
    WriteFileBytes(dir / name, text);
    ToolRun run = RunWithAnswer(
        {.Directory = dir.Path, .Arguments = {"/D"}, .InputPath = input / "enter"}, "j");
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Screen,
              StartupScreen() + "J\r\n" +
                  screen_after_key(shown_name, "[tovrek 1]" + std::string(54, 'x') + "^[",
                                   std::string("[tovrek 0]^[[1A^[[2K^?\t\x91\x9B^@end"),
                                   "[tovrek 2]^[[H") +
                  "\r\n");
  }
  {
    ScratchDir dir, out;
    WriteFileBytes(dir / name, text);
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .Arguments = {"/D"},
                                 .InputPath = input / "enter", .OutputPath = out / "console"},
                                "j");
    EXPECT_EQ(run.ExitStatus, 0);
    std::string flipped_second = second;
    flipped_second[8] = '0';
    EXPECT_EQ(ReadFileBytes(out / "console"),
              StartupScreen() + "J\r\n" +
                  screen_after_key(name, "[tovrek 1]" + first.substr(10, 55), flipped_second,
                                   third) +
                  "\r\n");
  }
}
