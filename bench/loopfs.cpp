#include "bench/loopfs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench/runners.h"

namespace {

// What is made now, in fixed buffers, so a signal handler can take it away.
struct Made {
  char Image[4096] = {};
  char Directory[4096] = {};
  volatile sig_atomic_t HasImage = 0;
  volatile sig_atomic_t MadeDirectory = 0;
  volatile sig_atomic_t Mounted = 0;
};
Made made;

// Every signal is held back while `made` changes, so the handler sees it whole.
sigset_t HoldSignals() {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  return before;
}
void ReleaseSignals(const sigset_t& before) { sigprocmask(SIG_SETMASK, &before, nullptr); }

bool Keep(char (&buffer)[4096], const std::string& text) {
  if (text.size() >= sizeof buffer) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// A child that was killed may still hold files there for a moment; a file system
// that stays busy is detached, and freed once its last file closes.
const char* Unmount(const char* directory) {
  for (int tries = 0; tries < 200; ++tries) {
    if (umount2(directory, 0) == 0) return "";
    if (errno == EINVAL || errno == ENOENT) return "";  // nothing mounted there
    if (errno != EBUSY) return "unmount failed";
    timespec pause{0, 25'000'000};
    nanosleep(&pause, nullptr);
  }
  return umount2(directory, MNT_DETACH) == 0 ? "busy for 5 s, detached" : "busy, not unmounted";
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "no message" : line;
}

void EndBySignal(int signal_number) {
  KillRunningChild();
  RemoveLoopImage();
  std::signal(signal_number, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal_number);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

}  // namespace

std::string MountLoopImage(const std::string& kind, size_t mebibytes, const std::string& directory) {
  if (made.HasImage || made.Mounted || made.MadeDirectory) return "another loop image is still mounted";
  std::string image = "/dev/shm/tovrek-bench-" + std::to_string(getpid()) + "-" + kind + ".img";
  if (!Keep(made.Image, image) || !Keep(made.Directory, directory)) return "path too long";
  auto failed = [](const std::string& why) {
    RemoveLoopImage();
    return why;
  };

  sigset_t before = HoldSignals();
  int handle = open(made.Image, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int open_error = errno;
  if (handle >= 0) made.HasImage = 1;
  ReleaseSignals(before);
  if (handle < 0) return failed(image + ": " + std::strerror(open_error));
  bool sized = ftruncate(handle, static_cast<off_t>(mebibytes) << 20) == 0;
  int size_error = errno;
  close(handle);
  if (!sized) return failed(image + ": " + std::strerror(size_error));

  std::vector<std::string> mkfs = kind == "xfs" ? std::vector<std::string>{"mkfs.xfs", "-q", "-f", image}
                                                : std::vector<std::string>{"mkfs.ext4", "-q", "-F", "-j", image};
  std::string output;
  if (RunCapturing(mkfs, output) != 0) return failed(mkfs[0] + ": " + FirstLine(output));

  before = HoldSignals();
  int made_error = mkdir(made.Directory, 0755) == 0 ? 0 : errno;
  if (made_error == 0 || made_error == EEXIST) made.MadeDirectory = 1;
  ReleaseSignals(before);
  if (!made.MadeDirectory) return failed(directory + ": " + std::strerror(made_error));
  made.Mounted = 1;  // from here a signal unmounts, whether or not mount got that far
  if (RunCapturing({"mount", "-o", "loop", image, directory}, output) != 0) {
    return failed("mount -o loop: " + FirstLine(output));
  }
  before = HoldSignals();
  if (unlink(made.Image) == 0) made.HasImage = 0;
  ReleaseSignals(before);
  return "";
}

const char* RemoveLoopImage() {
  sigset_t before = HoldSignals();
  const char* problem = "";
  if (made.Mounted) {
    problem = Unmount(made.Directory);
    made.Mounted = 0;
  }
  if (made.MadeDirectory) {
    rmdir(made.Directory);
    made.MadeDirectory = 0;
  }
  if (made.HasImage) {
    unlink(made.Image);
    made.HasImage = 0;
  }
  ReleaseSignals(before);
  return problem;
}

bool UnmountLeftOver(const std::string& directory) {
  struct stat here{}, above{};
  if (stat(directory.c_str(), &here) != 0 || stat((directory + "/..").c_str(), &above) != 0) return false;
  if (here.st_dev == above.st_dev) {
    rmdir(directory.c_str());  // an empty folder left: made afresh when wanted
    return false;
  }
  Unmount(directory.c_str());
  rmdir(directory.c_str());
  return true;
}

void RemoveLoopImageOnEveryEnd() {
  struct sigaction action{};
  action.sa_handler = EndBySignal;
  sigfillset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    sigaction(signal_number, &action, nullptr);
  }
  std::atexit([] {
    KillRunningChild();
    RemoveLoopImage();
  });
}
