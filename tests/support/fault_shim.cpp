// Preloaded into tovrek by the fault tests: TOVREK_FAULT="call@target:n:errno" makes
// the n-th call of `call` on `target` fail with errno (with write, 0 stores only half
// the bytes, as on a disk that fills up, and -1 stores none and returns 0). A target
// is what the call touches: "work" (any work file), "source" (any other file opened
// by name), "directory" (the listing, or a handle on a directory) or one file's name,
// such as "B.MEC", or one work file by the order the run made it in, "work2" for the
// second (the one made for the second file converted; an open that failed made
// none). A call on a handle counts for what the handle was opened as; a call on the
// work file's name (linkat, rename and its exchange, unlink) counts for the work file
// that last took the name, so "unlink@work1" also removes the old text that the first
// work file's exchange left under it. The flushes and closes of work files sent ahead
// come in no fixed order among files, so their faults name the work file. So a fault
// names its victim by what it hits and its order there, and a new call elsewhere
// can't move it.
// A target may also name the thread the call must come from, after another "@" or
// alone: "main", "helper" (the disk helper, whose first call is always a write-back),
// "committer" (the thread that links and renames unnamed work files) or "flusher"
// (any other thread of the tool): "fdatasync@work2@flusher:1:5",
// "sync_file_range@helper:1:5". The main thread's writes at 40 MiB and later into a
// file wait until every helper fault has struck, so the helper's call always comes
// while the file is still being written; TOVREK_HOLD_WRITES=1 holds them in the same
// way with no fault. A signal, the file "release-hold" in the current directory, or
// a minute passed end the wait.
// Several faults may be given, separated by commas, each counting calls on its own.
// Each fault that strikes writes its place in the list (0 for the first) as a line to
// the file TOVREK_FAULT_RECORD, so that a test can tell one that never struck.
// Calls on the standard handles and the terminal are not counted. The tool calls
// fsync on its directory only ("fsync@directory"), and on ext4 without a journal
// syncfs after it ("syncfs@directory"); with unnamed work files a syncfs flushes a
// group of files and the directory at once (see syncfs below). A work file made without a name
// counts as "work" from its open on, and its linkat gives it its name.
// TOVREK_SWAP="call:n:kind:name" plays another writer in the directory: just before
// the n-th call of `call` (of linkat: just after it; "renamed": just after the n-th
// rename) (of open: the n-th open of `name`), the entry `name` is replaced by a
// symbolic link to "swapped-in.txt" (kind "link") or by a FIFO (kind "fifo") or by
// another file holding "[tovrek]0 swapped in" (kind "file"); opening that FIFO leaves
// the file "opened-a-fifo" behind. Kind "gone" only removes the entry, kind "append"
// adds the line "appended" to the file instead, and kind "readonly" takes away its
// write bits. Kind "interrupt" gives the tool a Ctrl-C's SIGINT there instead, kind
// "term" a SIGTERM; when the interrupt's call is a rename that succeeds, every flush
// of the directory begun after it that succeeds leaves the file `name` behind, so
// that a test sees the rename flushed. Up to three swaps separated by
// commas each strike at their own call.
// TOVREK_RAISE="signal" sends that signal to the tool just after the tool puts the
// signal's default action back, as a signal arriving at the very end of a run would.
// TOVREK_SLOW_DATA_FLUSH="ms": every fdatasync takes that many milliseconds more, as
// on a slow disk, so that files sent ahead stay on their way while later ones are
// converted.
// TOVREK_UTF8_FAULT="signal", in tovrek-utf8: the key F typed by the user makes the
// companion's own instruction raise that signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP), or abort() (SIGABRT).
// TOVREK_UTF8_START_SIGNAL="signal", in tovrek-utf8: just as its child starts the
// tool (the child's setsid, between fork and exec), that signal is sent to the
// companion, which passes it on; the child waits up to five seconds for it before it
// goes on.
#include <dirent.h>
#include <algorithm>
#include <stdio.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr off_t kHoldFrom = off_t{40} << 20;
constexpr int kHoldMostMs = 60000;

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The thread a fault waits for; calls come from the tool's main thread, its disk
// helper, its committer and its flushers.
enum class Thread { Any, Main, Helper, Committer, Flusher };

struct Fault {
  char Call[32] = {};
  char Target[64] = {};  // empty: any regular file
  Thread From = Thread::Any;
  long Nth = 0;
  int Error = 0;
  std::atomic<long> Seen{0};
  std::atomic<bool> Struck{false};
};

constexpr int kMostFaults = 4;

struct FaultList {
  Fault Faults[kMostFaults];
  int Count = 0;
};

// One word of a target after the call's name: a thread's or the file's.
void TakeTargetWord(Fault& fault, const char* word, size_t length) {
  const struct {
    const char* Word;
    Thread From;
  } threads[] = {{"main", Thread::Main}, {"helper", Thread::Helper}, {"committer", Thread::Committer}, {"flusher", Thread::Flusher}};
  for (const auto& thread : threads) {
    if (std::strlen(thread.Word) == length && std::strncmp(word, thread.Word, length) == 0) {
      fault.From = thread.From;
      return;
    }
  }
  std::snprintf(fault.Target, sizeof fault.Target, "%.*s", static_cast<int>(length), word);
}

FaultList& TheFaults() {
  static FaultList list;
  static bool parsed = [] {
    const char* text = std::getenv("TOVREK_FAULT");
    while (text != nullptr && list.Count < kMostFaults) {
      Fault& fault = list.Faults[list.Count];
      char call[96] = {};
      if (std::sscanf(text, "%95[^:]:%ld:%d", call, &fault.Nth, &fault.Error) != 3) break;
      const char* at = std::strchr(call, '@');
      std::snprintf(fault.Call, sizeof fault.Call, "%.*s", static_cast<int>(at ? at - call : std::strlen(call)), call);
      while (at != nullptr) {
        const char* next = std::strchr(at + 1, '@');
        TakeTargetWord(fault, at + 1, next != nullptr ? static_cast<size_t>(next - at - 1) : std::strlen(at + 1));
        at = next;
      }
      ++list.Count;
      text = std::strchr(text, ',');
      if (text != nullptr) ++text;
    }
    return true;
  }();
  (void)parsed;
  return list;
}

bool OnMainThread() { return gettid() == getpid(); }

// The committer is known by its name; the tool's other threads by their first counted
// call: the disk helper's is always a write-back, a flusher's never is.
Thread ThisThread(const char* call) {
  if (OnMainThread()) return Thread::Main;
  thread_local Thread known = [call] {
    char name[16] = {};
    if (prctl(PR_GET_NAME, name) == 0 && std::strcmp(name, "tovrek-commit") == 0) return Thread::Committer;
    return std::strcmp(call, "sync_file_range") == 0 ? Thread::Helper : Thread::Flusher;
  }();
  return known;
}

// Appends the fault's place in the list to the record file, as it strikes.
void RecordStruck(int place) {
  static const char* record = std::getenv("TOVREK_FAULT_RECORD");
  if (record == nullptr || *record == '\0') return;
  static auto real_open = Real<int (*)(const char*, int, ...)>("open");
  static auto real_write = Real<ssize_t (*)(int, const void*, size_t)>("write");
  static auto real_close = Real<int (*)(int)>("close");
  int saved = errno;
  int handle = real_open(record, O_WRONLY | O_APPEND | O_CLOEXEC);
  char line[16];
  int length = std::snprintf(line, sizeof line, "%d\n", place);
  if (handle >= 0) {
    if (real_write(handle, line, static_cast<size_t>(length)) != length) {}
    real_close(handle);
  }
  errno = saved;
}

constexpr const char* kWorkName = "_Work_.$$$";

// What a call touches: a class ("work", "source", "directory") and the file's own
// name (empty for a directory or what is not known).
struct Touched {
  const char* Class = "";
  char Name[256] = {};
  int Ordinal = 0;  // of a work file: 1 for the run's first, and so on; 0: none
  // An open that makes the work file of that ordinal, without a name or under it.
  enum { None, Unnamed, Named } Makes = None;
};

// Work files are made in list order, on the main thread; the work file's name belongs
// to the one that last took it.
std::atomic<int> WorkFilesMade{0};
// The run's work files are unnamed: its syncfs is a group's flush.
std::atomic<bool> UnnamedWorkFiles{false};
std::atomic<int> NameHolder{0};

// What each handle was opened as; a handle the tool got another way is unknown.
constexpr int kMostHandles = 1024;
Touched HandleTouches[kMostHandles];

Touched TouchedByName(const char* name, bool directory) {
  Touched touched;
  const char* base = std::strrchr(name, '/');
  base = base != nullptr ? base + 1 : name;
  if (directory) {
    touched.Class = "directory";
    return touched;
  }
  std::snprintf(touched.Name, sizeof touched.Name, "%s", base);
  bool work = std::strcmp(base, kWorkName) == 0;
  touched.Class = work ? "work" : "source";
  if (work) touched.Ordinal = NameHolder;
  return touched;
}

Touched WorkFileMade(bool named) {
  Touched touched = TouchedByName(kWorkName, false);
  touched.Ordinal = WorkFilesMade + 1;
  touched.Makes = named ? Touched::Named : Touched::Unnamed;
  return touched;
}

// The handle behind "/proc/self/fd/N", or -1.
int ReopenedHandle(const char* name) {
  int reopened = -1;
  if (std::sscanf(name, "/proc/self/fd/%d", &reopened) != 1 || reopened < 0 || reopened >= kMostHandles) return -1;
  return reopened;
}

// An open of "/proc/self/fd/N" reopens handle N: it touches the same file. An
// unnamed file made in the directory is a work file that has yet to take its name.
Touched TouchedByOpen(const char* name, int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE) return WorkFileMade(false);
  if ((flags & O_CREAT) && std::strcmp(name, kWorkName) == 0) return WorkFileMade(true);
  int reopened = ReopenedHandle(name);
  if (reopened >= 0) {
    Touched touched = HandleTouches[reopened];
    touched.Makes = Touched::None;
    return touched;
  }
  return TouchedByName(name, (flags & O_DIRECTORY) != 0);
}

Touched TouchedByHandle(int handle) {
  return handle >= 0 && handle < kMostHandles ? HandleTouches[handle] : Touched{};
}

void Remember(int handle, Touched touched) {
  if (handle < 0) return;
  // A work file counts as made once its open succeeded.
  if (touched.Makes != Touched::None) {
    if (touched.Makes == Touched::Unnamed) UnnamedWorkFiles = true;
    WorkFilesMade = touched.Ordinal;
    if (touched.Makes == Touched::Named) NameHolder = touched.Ordinal;
    touched.Makes = Touched::None;
  }
  if (handle < kMostHandles) HandleTouches[handle] = touched;
}

bool Matches(const Fault& fault, const Touched& touched, const char* call) {
  if (fault.From != Thread::Any && fault.From != ThisThread(call)) return false;
  if (fault.Target[0] == '\0') return true;
  char ordinal[16] = {};
  if (touched.Ordinal > 0) std::snprintf(ordinal, sizeof ordinal, "work%d", touched.Ordinal);
  return std::strcmp(fault.Target, touched.Class) == 0 || std::strcmp(fault.Target, touched.Name) == 0 ||
         std::strcmp(fault.Target, ordinal) == 0;
}

// The fault that this call meets, or none. Every fault of the call counts it.
const Fault* Strikes(const char* call, const Touched& touched = {}) {
  FaultList& list = TheFaults();
  const Fault* struck = nullptr;
  ThisThread(call);  // a thread is known by its first counted call, whatever it meets
  for (int i = 0; i < list.Count; ++i) {
    Fault& fault = list.Faults[i];
    if (std::strcmp(call, fault.Call) != 0 || !Matches(fault, touched, call)) continue;
    if (++fault.Seen == fault.Nth) {
      fault.Struck = true;
      RecordStruck(i);
      struck = &fault;
    }
  }
  return struck;
}

// A main-thread write into a file at kHoldFrom or later waits for the helper's faults,
// or is held by TOVREK_HOLD_WRITES.
void MaybeHold(int handle) {
  if (!OnMainThread()) return;
  static const bool held = [] {
    const char* text = std::getenv("TOVREK_HOLD_WRITES");
    return text != nullptr && std::strcmp(text, "1") == 0;
  }();
  FaultList& list = TheFaults();
  auto waiting = [&list] {
    if (held) return true;
    for (int i = 0; i < list.Count; ++i) {
      if (list.Faults[i].From == Thread::Helper && !list.Faults[i].Struck) return true;
    }
    return false;
  };
  if (!waiting() || lseek(handle, 0, SEEK_CUR) < kHoldFrom) return;
  // A sanitizer may run the tool's handler only after the sleep, which then seems
  // uninterrupted: the test's file ends the wait there.
  for (int waited = 0; waited < kHoldMostMs && waiting(); ++waited) {
    timespec pause{0, 1000000};
    if (nanosleep(&pause, nullptr) != 0) return;  // a signal: the tool acts on it
    if (access("release-hold", F_OK) == 0) return;
  }
}

struct Swap {
  char Call[32] = {};
  long Nth = 0;
  char Kind[16] = {};
  char Name[256] = {};
  long Seen = 0;
};

constexpr int kMostSwaps = 3;

// The swaps of TOVREK_SWAP, separated by commas.
std::array<Swap, kMostSwaps>& TheSwaps() {
  static std::array<Swap, kMostSwaps> swaps = [] {
    std::array<Swap, kMostSwaps> parsed;
    const char* text = std::getenv("TOVREK_SWAP");
    for (Swap& swap : parsed) {
      if (text == nullptr || *text == '\0') break;
      std::sscanf(text, "%31[^:]:%ld:%15[^:]:%255[^,]", swap.Call, &swap.Nth, swap.Kind, swap.Name);
      text = std::strchr(text, ',');
      if (text != nullptr) ++text;
    }
    return parsed;
  }();
  return swaps;
}

Swap& TheSwap() { return TheSwaps()[0]; }

int RealUnlink(const char* name);

// The tool's exit status when the swap itself fails; no test expects it.
constexpr int kSwapFailedStatus = 119;

// Created in the current directory when the tool opens a swapped-in FIFO.
constexpr const char* SwapWitness = "opened-a-fifo";

// Set once the rename an interrupt swap came before has succeeded; read by the
// flushers' threads too.
std::atomic<bool> RenamedAfterInterrupt{false};

// Waits until the signal sent to the main thread is no longer pending there: its
// handler has been entered. A second at most.
void WaitUntilMainTookSignal(int signal_number) {
  static auto real_open = Real<int (*)(const char*, int, ...)>("open");
  static auto real_read = Real<ssize_t (*)(int, void*, size_t)>("read");
  static auto real_close = Real<int (*)(int)>("close");
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(getpid()));
  const unsigned long long bit = 1ull << (signal_number - 1);
  for (int tries = 0; tries < 1000; ++tries) {
    char status[4096] = {};
    int handle = real_open(path, O_RDONLY | O_CLOEXEC);
    if (handle < 0) return;
    ssize_t got = real_read(handle, status, sizeof status - 1);
    real_close(handle);
    const char* pending = got > 0 ? std::strstr(status, "\nSigPnd:\t") : nullptr;
    if (pending == nullptr || (std::strtoull(pending + 9, nullptr, 16) & bit) == 0) return;
    usleep(1000);
  }
}

// Writes `text` to the file `name` opened with `flags` (and O_WRONLY), past the
// counted calls, as another program would; 0 when it is all written.
int WriteUncounted(const char* name, int flags, std::string_view text) {
  static auto real_open = Real<int (*)(const char*, int, ...)>("open");
  static auto real_write = Real<ssize_t (*)(int, const void*, size_t)>("write");
  static auto real_close = Real<int (*)(int)>("close");
  int handle = real_open(name, O_WRONLY | flags, 0644);
  int failed = handle < 0 || real_write(handle, text.data(), text.size()) != static_cast<ssize_t>(text.size());
  if (handle >= 0) real_close(handle);
  return failed;
}

// `opened`: the name an open is given; only opens of the swapped name are counted.
void MaybeSwapOne(Swap& swap, const char* call, const char* opened) {
  if (std::strcmp(call, swap.Call) != 0) return;
  if (opened != nullptr && std::strcmp(opened, swap.Name) != 0) return;
  if (++swap.Seen != swap.Nth) return;
  const bool interrupt = std::strcmp(swap.Kind, "interrupt") == 0;
  if (interrupt || std::strcmp(swap.Kind, "term") == 0) {
    const int signal_number = interrupt ? SIGINT : SIGTERM;
    if (OnMainThread()) {
      raise(signal_number);
      return;
    }
    // The tool's other threads block every signal: it goes to the main thread, and
    // this call goes on once the main thread has taken it, as after a raise there.
    tgkill(getpid(), getpid(), signal_number);
    WaitUntilMainTookSignal(signal_number);
    return;
  }
  int made = 0;
  if (std::strcmp(swap.Kind, "append") == 0 || std::strcmp(swap.Kind, "readonly") == 0) {
    made = std::strcmp(swap.Kind, "readonly") == 0 ? chmod(swap.Name, 0444)
                                                   : WriteUncounted(swap.Name, O_APPEND, "appended\r\n");
    if (made != 0) _exit(kSwapFailedStatus);
    return;
  }
  RealUnlink(swap.Name);
  if (std::strcmp(swap.Kind, "gone") == 0) return;
  if (std::strcmp(swap.Kind, "link") == 0) made = symlink("swapped-in.txt", swap.Name);
  if (std::strcmp(swap.Kind, "fifo") == 0) made = mkfifo(swap.Name, 0644);
  if (std::strcmp(swap.Kind, "file") == 0) {
    made = WriteUncounted(swap.Name, O_CREAT | O_EXCL, "[tovrek]0 swapped in\r\n");
  }
  // A swap that did not happen would let the test pass for the wrong reason.
  if (made != 0) _exit(kSwapFailedStatus);
}

void MaybeSwap(const char* call, const char* opened = nullptr) {
  for (Swap& swap : TheSwaps()) MaybeSwapOne(swap, call, opened);
}

// Handles that only name a file (O_PATH) are not counted: they read and write nothing.
bool IsRegularFile(int handle) {
  struct stat info {};
  return handle > 2 && fstat(handle, &info) == 0 && S_ISREG(info.st_mode) &&
         (fcntl(handle, F_GETFL) & O_PATH) == 0;
}

int Fail(int error) {
  errno = error;
  return -1;
}

int RealUnlink(const char* name) {
  static auto real = Real<int (*)(const char*)>("unlink");
  return real(name);
}

// Raises `signal_number` the way a faulty instruction of the program would.
void FaultHere(int signal_number) {
  volatile int zero = 0;
  volatile int* volatile nowhere = nullptr;
  switch (signal_number) {
    case SIGSEGV:
      *nowhere = 1;
      break;
    case SIGBUS: {
      // A page of an empty file: touching it is past the file's end.
      int empty = memfd_create("empty", 0);
      auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, empty, 0));
      if (page != MAP_FAILED) zero = page[0];
      break;
    }
    case SIGFPE: {
      volatile int one = 1;  // a constant one over x would be turned into a comparison
      zero = one / zero;
      break;
    }
#if defined(__x86_64__) || defined(__i386__)
    case SIGILL:
      __asm__ volatile("ud2");
      break;
    case SIGTRAP:
      __asm__ volatile("int3");
      break;
#endif
    case SIGABRT:
      std::abort();
  }
}

// In the companion only, whose program name it is.
void MaybeFaultOnKey(int handle, const void* data, ssize_t got) {
  static const int fault = [] {
    const char* text = std::getenv("TOVREK_UTF8_FAULT");
    return text != nullptr && std::strcmp(program_invocation_short_name, "tovrek-utf8") == 0 ? std::atoi(text) : 0;
  }();
  if (fault != 0 && handle == STDIN_FILENO && got > 0 && std::memchr(data, 'F', static_cast<size_t>(got))) {
    FaultHere(fault);
  }
}

// In the companion's child only, which still bears the companion's name.
void MaybeSignalAtToolStart() {
  static const int start_signal = [] {
    const char* text = std::getenv("TOVREK_UTF8_START_SIGNAL");
    return text != nullptr && std::strcmp(program_invocation_short_name, "tovrek-utf8") == 0 ? std::atoi(text) : 0;
  }();
  if (start_signal == 0) return;
  kill(getppid(), start_signal);
  // A handler cuts the sleep short; the signal's default action ends the child in it.
  timespec most{5, 0};
  nanosleep(&most, nullptr);
}

}  // namespace

extern "C" {

pid_t setsid() {
  static auto real = Real<pid_t (*)()>("setsid");
  MaybeSignalAtToolStart();
  return real();
}

ssize_t write(int handle, const void* data, size_t length) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (!IsRegularFile(handle)) return real(handle, data, length);
  MaybeHold(handle);
  if (const Fault* fault = Strikes("write", TouchedByHandle(handle))) {
    if (fault->Error == 0) return real(handle, data, length / 2);
    if (fault->Error < 0) return 0;
    return Fail(fault->Error);
  }
  return real(handle, data, length);
}

ssize_t read(int handle, void* data, size_t length) {
  static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  if (const Fault* fault = IsRegularFile(handle) ? Strikes("read", TouchedByHandle(handle)) : nullptr) {
    return Fail(fault->Error);
  }
  ssize_t got = real(handle, data, length);
  MaybeFaultOnKey(handle, data, got);
  return got;
}

int close(int handle) {
  static auto real = Real<int (*)(int)>("close");
  const Touched touched = TouchedByHandle(handle);
  Remember(handle, {});
  if (const Fault* fault = IsRegularFile(handle) ? Strikes("close", touched) : nullptr) {
    real(handle);  // the handle is gone either way, as with a real failing close
    return Fail(fault->Error);
  }
  return real(handle);
}

// TOVREK_SLOW_DATA_FLUSH or TOVREK_SLOW_DIRECTORY_FLUSH, read once.
long SlowFlushMs(const char* variable) {
  const char* text = std::getenv(variable);
  return text != nullptr ? std::atol(text) : 0L;
}

void Pause(long ms) {
  if (ms <= 0) return;
  timespec pause{ms / 1000, ms % 1000 * 1000000};
  nanosleep(&pause, nullptr);
}

// A directory's flush, counted in TOVREK_DIRECTORY_FLUSH_TALLY.
void TallyDirectoryFlush() {
  const char* tally = std::getenv("TOVREK_DIRECTORY_FLUSH_TALLY");
  if (tally == nullptr || *tally == '\0') return;
  static auto real_open = Real<int (*)(const char*, int, ...)>("open");
  static auto real_close = Real<int (*)(int)>("close");
  static auto real_write = Real<ssize_t (*)(int, const void*, size_t)>("write");
  int counted = real_open(tally, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (counted >= 0) {
    (void)real_write(counted, ".", 1);
    real_close(counted);
  }
}

// A directory's flush that succeeded after a rename cut short by the swap's interrupt
// leaves the swap's file behind.
void NoteDirectoryFlushed(bool after_interrupted_rename) {
  if (!after_interrupted_rename) return;
  static auto real_open = Real<int (*)(const char*, int, ...)>("open");
  static auto real_close = Real<int (*)(int)>("close");
  real_close(real_open(TheSwap().Name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
}

// A fault on a file's or the directory's flush that has yet to strike: the disk fails
// that file's writes, so a flush of the whole file system fails as well.
const Fault* FlushFaultToCome() {
  FaultList& list = TheFaults();
  for (int i = 0; i < list.Count; ++i) {
    const Fault& fault = list.Faults[i];
    if ((std::strcmp(fault.Call, "fdatasync") == 0 || std::strcmp(fault.Call, "fsync") == 0) &&
        !fault.Struck) {
      return &fault;
    }
  }
  return nullptr;
}

int fdatasync(int handle) {
  static auto real = Real<int (*)(int)>("fdatasync");
  static const long slow_ms = SlowFlushMs("TOVREK_SLOW_DATA_FLUSH");
  Pause(slow_ms);
  MaybeSwap("fdatasync");
  if (const Fault* fault = Strikes("fdatasync", TouchedByHandle(handle))) return Fail(fault->Error);
  return real(handle);
}

// With unnamed work files, syncfs is the flush of a group of files and of the
// directory: as slow as either, counted as a directory's flush, where a swap named
// for fdatasync is made, and failing while a
// fault on either has yet to strike (the tool then makes each flush on its own, where
// the fault strikes). Otherwise it follows a directory's fsync on ext4 without a
// journal.
int syncfs(int handle) {
  static auto real = Real<int (*)(int)>("syncfs");
  static const long slow_ms =
      std::max(SlowFlushMs("TOVREK_SLOW_DATA_FLUSH"), SlowFlushMs("TOVREK_SLOW_DIRECTORY_FLUSH"));
  const bool group = UnnamedWorkFiles;
  if (group) {
    Pause(slow_ms);
    TallyDirectoryFlush();
    MaybeSwap("fdatasync");
  }
  if (const Fault* fault = Strikes("syncfs", TouchedByHandle(handle))) return Fail(fault->Error);
  if (group) {
    if (const Fault* fault = FlushFaultToCome()) return Fail(fault->Error);
  }
  bool after_interrupted_rename = RenamedAfterInterrupt;
  int result = real(handle);
  if (result == 0 && group) NoteDirectoryFlushed(after_interrupted_rename);
  return result;
}

int fsync(int handle) {
  static auto real = Real<int (*)(int)>("fsync");
  // The tool's fsync is a directory's flush: it may be made slower, and counted.
  static const long slow_ms = SlowFlushMs("TOVREK_SLOW_DIRECTORY_FLUSH");
  Pause(slow_ms);
  TallyDirectoryFlush();
  if (const Fault* fault = Strikes("fsync", TouchedByHandle(handle))) return Fail(fault->Error);
  bool after_interrupted_rename = RenamedAfterInterrupt;
  int result = real(handle);
  if (result == 0) NoteDirectoryFlushed(after_interrupted_rename);
  return result;
}

int sync_file_range(int handle, off64_t offset, off64_t length, unsigned int flags) {
  static auto real = Real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  if (const Fault* fault = Strikes("sync_file_range", TouchedByHandle(handle))) return Fail(fault->Error);
  return real(handle, offset, length, flags);
}

// A system that refuses the tool a second thread.
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  static auto real = Real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (const Fault* fault = Strikes("pthread_create")) return fault->Error;
  return real(thread, attributes, start, argument);
}

int fchmod(int handle, mode_t mode) {
  static auto real = Real<int (*)(int, mode_t)>("fchmod");
  if (const Fault* fault = Strikes("fchmod", TouchedByHandle(handle))) return Fail(fault->Error);
  return real(handle, mode);
}

int fsetxattr(int handle, const char* name, const void* value, size_t size, int flags) {
  static auto real = Real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  if (const Fault* fault = Strikes("fsetxattr", TouchedByHandle(handle))) return Fail(fault->Error);
  return real(handle, name, value, size, flags);
}

// A rename moves the file named first: the work file over its source. An exchange of
// two names is the tool's rename too, and counts as one; "exchange" faults strike it
// alone, before it counts as a rename (EINVAL: a file system without it).
int Renamed(int result) {
  const Swap& swap = TheSwap();
  if (result == 0 && std::strcmp(swap.Call, "rename") == 0 && std::strcmp(swap.Kind, "interrupt") == 0 &&
      swap.Seen == swap.Nth) {
    RenamedAfterInterrupt = true;
  }
  return result;
}

int rename(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  if (const Fault* fault = Strikes("rename", TouchedByName(from, false))) return Fail(fault->Error);
  MaybeSwap("rename");
  int result = Renamed(real(from, to));
  MaybeSwap("renamed");
  return result;
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned int flags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (flags & RENAME_EXCHANGE) {
    if (const Fault* fault = Strikes("exchange", TouchedByName(from, false))) return Fail(fault->Error);
  }
  if (const Fault* fault = Strikes("rename", TouchedByName(from, false))) return Fail(fault->Error);
  MaybeSwap("rename");
  int result = Renamed(real(from_directory, from, to_directory, to, flags));
  MaybeSwap("renamed");
  return result;
}

// Linking an unnamed file gives it its name: it touches the file named. A swap on
// linkat plays a writer that replaces the name just after it was given.
int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  Touched touched = TouchedByName(to, false);
  int linked = ReopenedHandle(from);
  if (linked >= 0) touched.Ordinal = HandleTouches[linked].Ordinal;
  if (const Fault* fault = Strikes("linkat", touched)) return Fail(fault->Error);
  int result = real(from_directory, from, to_directory, to, flags);
  if (result == 0 && touched.Ordinal > 0 && std::strcmp(touched.Class, "work") == 0) NameHolder = touched.Ordinal;
  if (result == 0) MaybeSwap("linkat");
  return result;
}

int unlink(const char* name) {
  if (const Fault* fault = Strikes("unlink", TouchedByName(name, false))) return Fail(fault->Error);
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

// What the system shows under /proc is no directory of the run: its listing, while
// open, is not counted.
std::atomic<DIR*> SystemListing{nullptr};

DIR* opendir(const char* name) {
  static auto real = Real<DIR* (*)(const char*)>("opendir");
  bool system = std::strncmp(name, "/proc/", 6) == 0;
  if (const Fault* fault = system ? nullptr : Strikes("opendir", TouchedByName(name, true))) {
    errno = fault->Error;
    return nullptr;
  }
  DIR* listing = real(name);
  if (system) SystemListing = listing;
  return listing;
}

dirent* readdir(DIR* directory) {
  static auto real = Real<dirent* (*)(DIR*)>("readdir");
  bool system = directory == SystemListing;
  if (const Fault* fault = system ? nullptr : Strikes("readdir", TouchedByName(".", true))) {
    errno = fault->Error;
    return nullptr;
  }
  return real(directory);
}

int closedir(DIR* directory) {
  static auto real = Real<int (*)(DIR*)>("closedir");
  DIR* expected = directory;
  SystemListing.compare_exchange_strong(expected, nullptr);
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
                 (!(flags & O_DIRECTORY) || (flags & O_TMPFILE) == O_TMPFILE);
  if (counted) MaybeSwap("open", name);
  const Touched touched = TouchedByOpen(name, flags);
  if (const Fault* fault = counted ? Strikes("open", touched) : nullptr) return Fail(fault->Error);
  int handle = real(name, flags, mode);
  Remember(handle, touched);
  // A swap test must see whether the tool opened what was swapped in.
  struct stat info {};
  if (TheSwap().Seen > 0 && handle >= 0 && !(flags & O_PATH) && fstat(handle, &info) == 0 &&
      S_ISFIFO(info.st_mode)) {
    close(real(SwapWitness, O_WRONLY | O_CREAT, 0644));
  }
  return handle;
}

}  // extern "C"
