// A system call fails at each stage of a run (through the preloaded fault shim): the
// run stops with the right number, and every source holds its old text or, for the
// files finished before the fault, its whole new text.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/pty_run.h"
#include "tests/support/scratch.h"

namespace {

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

std::string FaultOf(const char* call, int nth, int error) {
  return std::string(call) + ":" + std::to_string(nth) + ":" + std::to_string(error);
}

}  // namespace

TEST(Faults, EachStageStopsWithItsNumberAndKeepsTheSources) {
  struct Case {
    std::string Fault;
    int Status;
    size_t FailingFile;  // index in kSamples: earlier files are done, it and later ones old
  };
  // Per changed file: open source, open work; read, read (end); close source; write;
  // fchmod; fdatasync; close work; rename. The unchanged C closes and deletes its work file.
  // A short write is continued: only the continuation's own failure stops the run.
  const std::string short_then = FaultOf("write", 2, 0) + ",";
  const Case cases[] = {
      {FaultOf("open", 3, ENOENT), 2, 1},     {FaultOf("open", 3, EACCES), 5, 1},
      {FaultOf("open", 4, EROFS), 150, 1},    {FaultOf("open", 4, ENOSPC), 101, 1},
      {FaultOf("read", 3, EIO), 162, 1},      {FaultOf("close", 3, EIO), 162, 1},
      {FaultOf("write", 2, ENOSPC), 101, 1},  {FaultOf("write", 2, -1), 101, 1},
      {FaultOf("write", 2, 0), 0, std::size(kSamples)},
      {short_then + FaultOf("write", 3, EIO), 162, 1},
      {short_then + FaultOf("write", 3, ENOSPC), 101, 1},
      {short_then + FaultOf("write", 3, EFBIG), 101, 1},
      {short_then + FaultOf("write", 3, -1), 101, 1},
      {FaultOf("write", 2, EDQUOT), 101, 1},  {FaultOf("fchmod", 2, EPERM), 5, 1},
      {FaultOf("fdatasync", 2, EIO), 162, 1}, {FaultOf("fdatasync", 2, ENOSPC), 101, 1},
      {FaultOf("close", 4, EIO), 162, 1},     {FaultOf("rename", 2, EIO), 162, 1},
      {FaultOf("unlink", 1, EIO), 162, 2},    {FaultOf("write", 4, ENOSPC), 101, 3},
      // A listing that fails, at once or part-way, stops the run before any file.
      {FaultOf("opendir", 1, EACCES), 5, 0},  {FaultOf("opendir", 1, EMFILE), 4, 0},
      {FaultOf("readdir", 1, EIO), 162, 0},   {FaultOf("readdir", 4, EIO), 162, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    for (const Sample& sample : kSamples) WriteFileBytes(dir / sample.Name, sample.Old);
    ToolRun run = RunWithAnswer({.Directory = dir.Path, .Fault = c.Fault}, "j");
    EXPECT_EQ(run.ExitStatus, c.Status) << c.Fault;
    std::string message = "Runtime error " + std::string(c.Status < 100 ? "0" : "") +
                          (c.Status < 10 ? "0" : "") + std::to_string(c.Status) + " at ";
    if (c.Status == 0) message = "Runtime error";
    EXPECT_EQ(run.Screen.find(message) != std::string::npos, c.Status != 0) << c.Fault << "\n" << run.Screen;
    for (size_t i = 0; i < std::size(kSamples); ++i) {
      const Sample& sample = kSamples[i];
      EXPECT_EQ(ReadFileBytes(dir / sample.Name), i < c.FailingFile ? sample.New : sample.Old)
          << c.Fault << " " << sample.Name;
    }
  }
}

TEST(Faults, FailedReplacementLeavesTheNewTextInTheWorkFile) {
  ScratchDir dir;
  for (const Sample& sample : kSamples) WriteFileBytes(dir / sample.Name, sample.Old);
  ToolRun run = RunWithAnswer({.Directory = dir.Path, .Fault = FaultOf("rename", 1, EIO)}, "j");
  EXPECT_EQ(run.ExitStatus, 162);
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kSamples[0].Old);
  EXPECT_EQ(ReadFileBytes(dir / "_Work_.$$$"), kSamples[0].New);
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
  EXPECT_TRUE(run.Screen.ends_with("Updating: A.MEC\r\nRuntime error 150 at 0007:0003.\r\n"));
  EXPECT_EQ(ReadFileBytes(dir / "A.MEC"), kSamples[0].Old);
  umount2(dir.Path.c_str(), MNT_DETACH);
}
