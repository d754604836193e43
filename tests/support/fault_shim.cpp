// Preloaded into tovrek by the fault tests: TOVREK_FAULT="call:n:errno" makes the
// n-th call of `call` on a regular file fail with errno (0 with write: the write
// stores only half its bytes, as on a disk that fills up). Calls on the standard
// handles, the terminal and directories are not counted.
// TOVREK_FAULT="call:n:errno:off-main" counts only the calls made off the main
// thread, by the disk helper. The main thread's writes at 40 MiB and later into a
// file then wait until that fault has struck, so the helper's call always comes
// while the file is still being written; a signal, the file "release-hold" in the
// current directory, or a minute passed end the wait too.
// TOVREK_SWAP="call:n:kind:name" plays another writer in the directory: just before
// the n-th call of `call` (of open: the n-th open of `name`), the entry `name` is replaced by a symbolic link to
// "swapped-in.txt" (kind "link") or by a FIFO (kind "fifo"); opening that FIFO
// leaves the file "opened-a-fifo" behind.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr off_t kHoldFrom = off_t{40} << 20;
constexpr int kHoldMostMs = 60000;

// Calls come from the tool's main thread and its disk helper.
struct Fault {
  char Call[32] = {};
  long Nth = 0;
  int Error = 0;
  bool OffMain = false;
  std::atomic<long> Seen{0};
  std::atomic<bool> Struck{false};
};

Fault& TheFault() {
  static Fault fault;
  static bool parsed = [] {
    const char* text = std::getenv("TOVREK_FAULT");
    char thread[16] = {};
    if (text != nullptr) {
      std::sscanf(text, "%31[^:]:%ld:%d:%15s", fault.Call, &fault.Nth, &fault.Error, thread);
    }
    fault.OffMain = std::strcmp(thread, "off-main") == 0;
    return true;
  }();
  (void)parsed;
  return fault;
}

bool OnMainThread() { return gettid() == getpid(); }

// True when this call is the one to fail.
bool Strikes(const char* call) {
  Fault& fault = TheFault();
  if (std::strcmp(call, fault.Call) != 0) return false;
  if (fault.OffMain && OnMainThread()) return false;
  if (++fault.Seen != fault.Nth) return false;
  fault.Struck = true;
  return true;
}

// A main-thread write into a file at kHoldFrom or later waits for the helper's fault.
void MaybeHold(int handle) {
  Fault& fault = TheFault();
  if (!fault.OffMain || fault.Struck || !OnMainThread()) return;
  if (lseek(handle, 0, SEEK_CUR) < kHoldFrom) return;
  // A sanitizer may run the tool's handler only after the sleep, which then seems
  // uninterrupted: the test's file ends the wait there.
  for (int waited = 0; waited < kHoldMostMs && !fault.Struck; ++waited) {
    timespec pause{0, 1000000};
    if (nanosleep(&pause, nullptr) != 0) return;  // a signal: the tool acts on it
    if (access("release-hold", F_OK) == 0) return;
  }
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

// Created in the current directory when the tool opens a swapped-in FIFO.
constexpr const char* SwapWitness = "opened-a-fifo";

// `opened`: the name an open is given; only opens of the swapped name are counted.
void MaybeSwap(const char* call, const char* opened = nullptr) {
  Swap& swap = TheSwap();
  if (std::strcmp(call, swap.Call) != 0) return;
  if (opened != nullptr && std::strcmp(opened, swap.Name) != 0) return;
  if (++swap.Seen != swap.Nth) return;
  RealUnlink(swap.Name);
  if (std::strcmp(swap.Kind, "link") == 0) symlink("swapped-in.txt", swap.Name);
  if (std::strcmp(swap.Kind, "fifo") == 0) mkfifo(swap.Name, 0644);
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
  if (!IsRegularFile(handle)) return real(handle, data, length);
  MaybeHold(handle);
  if (Strikes("write")) {
    if (TheFault().Error == 0) return real(handle, data, length / 2);
    return Fail(TheFault().Error);
  }
  return real(handle, data, length);
}

ssize_t read(int handle, void* data, size_t length) {
  static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  if (IsRegularFile(handle) && Strikes("read")) return Fail(TheFault().Error);
  return real(handle, data, length);
}

int close(int handle) {
  static auto real = Real<int (*)(int)>("close");
  if (IsRegularFile(handle) && Strikes("close")) {
    real(handle);  // the handle is gone either way, as with a real failing close
    return Fail(TheFault().Error);
  }
  return real(handle);
}

int fdatasync(int handle) {
  static auto real = Real<int (*)(int)>("fdatasync");
  MaybeSwap("fdatasync");
  if (Strikes("fdatasync")) return Fail(TheFault().Error);
  return real(handle);
}

int sync_file_range(int handle, off64_t offset, off64_t length, unsigned int flags) {
  static auto real = Real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  if (Strikes("sync_file_range")) return Fail(TheFault().Error);
  return real(handle, offset, length, flags);
}

// A system that refuses the tool a second thread.
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  static auto real = Real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (Strikes("pthread_create")) return TheFault().Error;
  return real(thread, attributes, start, argument);
}

int fchmod(int handle, mode_t mode) {
  static auto real = Real<int (*)(int, mode_t)>("fchmod");
  if (Strikes("fchmod")) return Fail(TheFault().Error);
  return real(handle, mode);
}

int rename(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  if (Strikes("rename")) return Fail(TheFault().Error);
  return real(from, to);
}

int unlink(const char* name) {
  if (Strikes("unlink")) return Fail(TheFault().Error);
  return RealUnlink(name);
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
  if (counted && Strikes("open")) return Fail(TheFault().Error);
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
