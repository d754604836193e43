// Preloaded into tovrek by the fault tests: TOVREK_FAULT="call:n:errno" makes the
// n-th call of `call` on a regular file fail with errno (with write, 0 stores only
// half the bytes, as on a disk that fills up, and -1 stores none and returns 0).
// Several faults may be given, separated by commas, each counting calls on its own.
// Calls on the standard handles, the terminal and directories are not counted, but
// the directory listing's own opendir and readdir can be made to fail too.
// TOVREK_SWAP="call:n:kind:name" plays another writer in the directory: just before
// the n-th call of `call` (of open: the n-th open of `name`), the entry `name` is
// replaced by a symbolic link to "swapped-in.txt" (kind "link") or by a FIFO (kind
// "fifo"); opening that FIFO leaves the file "opened-a-fifo" behind.
// TOVREK_RAISE="signal" sends that signal to the tool just after the tool puts the
// signal's default action back, as a signal arriving at the very end of a run would.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
  char Call[32] = {};
  long Nth = 0;
  int Error = 0;
  long Seen = 0;
};

constexpr int kMostFaults = 4;

struct FaultList {
  Fault Faults[kMostFaults];
  int Count = 0;
};

FaultList& TheFaults() {
  static FaultList list = [] {
    FaultList parsed;
    const char* text = std::getenv("TOVREK_FAULT");
    while (text != nullptr && parsed.Count < kMostFaults) {
      Fault& fault = parsed.Faults[parsed.Count];
      if (std::sscanf(text, "%31[^:]:%ld:%d", fault.Call, &fault.Nth, &fault.Error) != 3) break;
      ++parsed.Count;
      text = std::strchr(text, ',');
      if (text != nullptr) ++text;
    }
    return parsed;
  }();
  return list;
}

// The fault that this call meets, or none. Every fault of the call counts it.
const Fault* Strikes(const char* call) {
  FaultList& list = TheFaults();
  const Fault* struck = nullptr;
  for (int i = 0; i < list.Count; ++i) {
    Fault& fault = list.Faults[i];
    if (std::strcmp(call, fault.Call) == 0 && ++fault.Seen == fault.Nth) struck = &fault;
  }
  return struck;
}

struct Swap {
  char Call[32] = {};
  long Nth = 0;
  char Kind[8] = {};
  char Name[256] = {};
  long Seen = 0;
};

Swap& TheSwap() {
  static Swap swap = [] {
    Swap parsed;
    const char* text = std::getenv("TOVREK_SWAP");
    if (text != nullptr) {
      std::sscanf(text, "%31[^:]:%ld:%7[^:]:%255s", parsed.Call, &parsed.Nth, parsed.Kind, parsed.Name);
    }
    return parsed;
  }();
  return swap;
}

int RealUnlink(const char* name);

// The tool's exit status when the swap itself fails; no test expects it.
constexpr int kSwapFailedStatus = 119;

// Created in the current directory when the tool opens a swapped-in FIFO.
constexpr const char* SwapWitness = "opened-a-fifo";

// `opened`: the name an open is given; only opens of the swapped name are counted.
void MaybeSwap(const char* call, const char* opened = nullptr) {
  Swap& swap = TheSwap();
  if (std::strcmp(call, swap.Call) != 0) return;
  if (opened != nullptr && std::strcmp(opened, swap.Name) != 0) return;
  if (++swap.Seen != swap.Nth) return;
  RealUnlink(swap.Name);
  int made = 0;
  if (std::strcmp(swap.Kind, "link") == 0) made = symlink("swapped-in.txt", swap.Name);
  if (std::strcmp(swap.Kind, "fifo") == 0) made = mkfifo(swap.Name, 0644);
  // A swap that did not happen would let the test pass for the wrong reason.
  if (made != 0) _exit(kSwapFailedStatus);
}

// Handles that only name a file (O_PATH) are not counted: they read and write nothing.
bool IsRegularFile(int handle) {
  struct stat info {};
  return handle > 2 && fstat(handle, &info) == 0 && S_ISREG(info.st_mode) &&
         (fcntl(handle, F_GETFL) & O_PATH) == 0;
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int Fail(int error) {
  errno = error;
  return -1;
}

int RealUnlink(const char* name) {
  static auto real = Real<int (*)(const char*)>("unlink");
  return real(name);
}

}  // namespace

extern "C" {

ssize_t write(int handle, const void* data, size_t length) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (const Fault* fault = IsRegularFile(handle) ? Strikes("write") : nullptr) {
    if (fault->Error == 0) return real(handle, data, length / 2);
    if (fault->Error < 0) return 0;
    return Fail(fault->Error);
  }
  return real(handle, data, length);
}

ssize_t read(int handle, void* data, size_t length) {
  static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  if (const Fault* fault = IsRegularFile(handle) ? Strikes("read") : nullptr) return Fail(fault->Error);
  return real(handle, data, length);
}

int close(int handle) {
  static auto real = Real<int (*)(int)>("close");
  if (const Fault* fault = IsRegularFile(handle) ? Strikes("close") : nullptr) {
    real(handle);  // the handle is gone either way, as with a real failing close
    return Fail(fault->Error);
  }
  return real(handle);
}

int fdatasync(int handle) {
  static auto real = Real<int (*)(int)>("fdatasync");
  MaybeSwap("fdatasync");
  if (const Fault* fault = Strikes("fdatasync")) return Fail(fault->Error);
  return real(handle);
}

int fchmod(int handle, mode_t mode) {
  static auto real = Real<int (*)(int, mode_t)>("fchmod");
  if (const Fault* fault = Strikes("fchmod")) return Fail(fault->Error);
  return real(handle, mode);
}

int rename(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  if (const Fault* fault = Strikes("rename")) return Fail(fault->Error);
  return real(from, to);
}

int unlink(const char* name) {
  if (const Fault* fault = Strikes("unlink")) return Fail(fault->Error);
  return RealUnlink(name);
}

int sigaction(int signal_number, const struct sigaction* action, struct sigaction* previous) {
  static auto real = Real<int (*)(int, const struct sigaction*, struct sigaction*)>("sigaction");
  int result = real(signal_number, action, previous);
  static const int raised = [] {
    const char* text = std::getenv("TOVREK_RAISE");
    return text != nullptr ? std::atoi(text) : 0;
  }();
  if (result == 0 && signal_number == raised && action != nullptr &&
      !(action->sa_flags & SA_SIGINFO) && action->sa_handler == SIG_DFL) {
    raise(signal_number);
  }
  return result;
}

DIR* opendir(const char* name) {
  static auto real = Real<DIR* (*)(const char*)>("opendir");
  if (const Fault* fault = Strikes("opendir")) {
    errno = fault->Error;
    return nullptr;
  }
  return real(name);
}

dirent* readdir(DIR* directory) {
  static auto real = Real<dirent* (*)(DIR*)>("readdir");
  if (const Fault* fault = Strikes("readdir")) {
    errno = fault->Error;
    return nullptr;
  }
  return real(directory);
}

int open(const char* name, int flags, ...) {
  static auto real = Real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  // Opening a handle again through /proc is part of one open of a listed file.
  bool counted = std::strncmp(name, "/dev/", 5) != 0 && std::strncmp(name, "/proc/", 6) != 0 &&
                 !(flags & O_DIRECTORY);
  if (counted) MaybeSwap("open", name);
  if (const Fault* fault = counted ? Strikes("open") : nullptr) return Fail(fault->Error);
  int handle = real(name, flags, mode);
  // A swap test must see whether the tool opened what was swapped in.
  struct stat info {};
  if (TheSwap().Seen > 0 && handle >= 0 && !(flags & O_PATH) && fstat(handle, &info) == 0 &&
      S_ISFIFO(info.st_mode)) {
    close(real(SwapWitness, O_WRONLY | O_CREAT, 0644));
  }
  return handle;
}

}  // extern "C"
