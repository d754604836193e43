// Preloaded into tovrek by the fault tests: TOVREK_FAULT="call:n:errno" makes the
// n-th call of `call` on a regular file fail with errno (0 with write: the write
// stores only half its bytes, as on a disk that fills up). Calls on the standard
// handles, the terminal and directories are not counted.
// TOVREK_SWAP="call:n:kind:name" plays another writer in the directory: just before
// the n-th call of `call` (of open: the n-th open of `name`), the entry `name` is replaced by a symbolic link to
// "swapped-in.txt" (kind "link") or by a FIFO (kind "fifo"); opening that FIFO
// leaves the file "opened-a-fifo" behind.
#include <dlfcn.h>
#include <fcntl.h>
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

Fault& TheFault() {
  static Fault fault = [] {
    Fault parsed;
    const char* text = std::getenv("TOVREK_FAULT");
    if (text != nullptr) std::sscanf(text, "%31[^:]:%ld:%d", parsed.Call, &parsed.Nth, &parsed.Error);
    return parsed;
  }();
  return fault;
}

// True when this call is the one to fail.
bool Strikes(const char* call) {
  Fault& fault = TheFault();
  if (std::strcmp(call, fault.Call) != 0) return false;
  return ++fault.Seen == fault.Nth;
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
  if (IsRegularFile(handle) && Strikes("write")) {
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
