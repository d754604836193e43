#include "tests/support/pty_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/terminal_child.h"

#include "platform/signalbasics.h"

namespace {

using Clock = std::chrono::steady_clock;


void CheckEnded(ToolRun& run) {
  if (run.Ended) return;
  int status = 0;
  if (waitpid(run.Pid, &status, WNOHANG) != run.Pid) return;
  run.Ended = true;
  if (WIFEXITED(status)) run.ExitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    run.Signal = WTERMSIG(status);
    run.CoreDumped = WCOREDUMP(status);
  }
}

// Reads what the screen has within `wait_ms`; false when the screen is closed.
bool Pump(ToolRun& run, int wait_ms) {
  if (run.Master < 0) return false;
  pollfd wanted{run.Master, POLLIN, 0};
  if (poll(&wanted, 1, wait_ms) <= 0) return true;
  char chunk[4096];
  ssize_t got = read(run.Master, chunk, sizeof chunk);
  if (got < 0 && errno != EIO) return true;
  if (got <= 0) {
    // The far side is gone (a pipe at its end); nothing more will come.
    if (run.Slave < 0) {
      close(run.Master);
      run.Master = -1;
    }
    return false;
  }
  run.Screen.append(chunk, static_cast<size_t>(got));
  return true;
}

void DrainErrors(ToolRun& run) {
  char chunk[4096];
  for (ssize_t got; run.ErrorsPipe >= 0 && (got = read(run.ErrorsPipe, chunk, sizeof chunk)) > 0;) {
    run.Errors.append(chunk, static_cast<size_t>(got));
  }
}

void Drain(ToolRun& run) {
  DrainErrors(run);
  while (run.Master >= 0) {
    pollfd wanted{run.Master, POLLIN, 0};
    if (poll(&wanted, 1, 0) <= 0 || !Pump(run, 0)) break;
  }
}

// Where the tool and the fault library are started from.
struct ToolFiles {
  std::string Binary;
  std::string FaultShim;
  std::string FaultRecord{};  // this run's: where the shim notes the faults that struck
};

// Removed when the test program ends; never freed, so that it outlives every other
// object that an exit handler could still need.
const std::string* ReachableFolder = nullptr;

void RemoveReachableFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(*ReachableFolder, ignored);
}

// A scratch folder that everyone may enter, made once per program and removed at its
// end. Its path holds neither a space nor a colon, at which the loader splits
// LD_PRELOAD, wherever the checkout lies.
const std::string& ToolFolder() {
  static const std::string folder = [] {
    std::string root = std::filesystem::temp_directory_path().string();
    if (root.find_first_of(" :") != std::string::npos) root = "/tmp";
    std::string made = root + "/tovrek-tool-XXXXXX";
    if (mkdtemp(made.data()) == nullptr || chmod(made.c_str(), 0755) != 0) {
      throw std::runtime_error("cannot make a folder for the tool's copy");
    }
    ReachableFolder = new std::string(made);
    std::atexit(RemoveReachableFolder);
    return made;
  }();
  return folder;
}

// The fault library as LD_PRELOAD can name it: through a link in the tool folder.
const std::string& PreloadableFaultShim() {
  static const std::string link = [] {
    std::string path = ToolFolder() + "/fault_shim_link.so";
    std::filesystem::create_symlink(TOVREK_FAULT_SHIM, path);
    return path;
  }();
  return link;
}

// Another user may be unable to reach the build folder (a checkout in a private home
// or any 0700 folder), so a run as another user starts copies of the tool and the
// fault library from the tool folder.
const ToolFiles& ReachableCopies() {
  static const ToolFiles copies = [] {
    const std::string& folder = ToolFolder();
    ToolFiles files{folder + "/tovrek", folder + "/fault_shim.so"};
    namespace fs = std::filesystem;
    fs::copy_file(ToolBinary(), files.Binary);
    fs::copy_file(TOVREK_FAULT_SHIM, files.FaultShim);
    for (const std::string& path : {files.Binary, files.FaultShim}) {
      fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    }
    return files;
  }();
  return copies;
}

ToolFiles FilesFor(const RunSetup& setup) {
  if (setup.RunAsUser != 0 && geteuid() == 0) return ReachableCopies();
  return {ToolBinary(), PreloadableFaultShim()};
}

[[noreturn]] void ExecTool(const RunSetup& setup, const ToolFiles& files) {
  if (!setup.InputPath.empty()) {
    int input = open(setup.InputPath.c_str(), O_RDONLY);
    if (input < 0 || dup2(input, 0) < 0) _exit(120);
  }
  if (!setup.OutputPath.empty()) {
    int output = open(setup.OutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0 || dup2(output, 1) < 0) _exit(121);
  }
  if (setup.OutputToClosedPipe) {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], 1) < 0) _exit(122);
    close(ends[0]);
  }
  if (setup.OutputClosed) close(1);
  // Every signal as a foreground job of an interactive shell has it, whatever the
  // tests were started from (a script's background job ignores SIGINT and SIGQUIT).
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setup.IgnoreHangup) signal(SIGHUP, SIG_IGN);
  for (auto [resource, value] : setup.Limits) {
    rlimit limit{};
    getrlimit(resource, &limit);
    limit.rlim_cur = value;
    if (resource == RLIMIT_NOFILE) limit.rlim_max = setup.OpenFileHardLimit ? setup.OpenFileHardLimit : value;
    if (setrlimit(resource, &limit) != 0) _exit(127);
  }
  if (setup.Umask >= 0) umask(static_cast<mode_t>(setup.Umask));
  if (setup.Term != nullptr) {
    setenv("TERM", setup.Term, 1);
  } else {
    unsetenv("TERM");
  }
  setenv("LC_ALL", setup.Locale, 1);
  if (setup.LocalePath.empty()) {
    unsetenv("LOCPATH");
  } else {
    setenv("LOCPATH", setup.LocalePath.c_str(), 1);
  }
  if (!setup.Fault.empty() || !setup.Swap.empty() || setup.RaiseAtReset != 0 || setup.CompanionFault != 0 ||
      setup.CompanionStartSignal != 0 || setup.SlowDataFlushMs != 0 || setup.HoldLargeWrites ||
      setup.SlowDirectoryFlushMs != 0) {
    setenv("TOVREK_FAULT", setup.Fault.c_str(), 1);
    setenv("TOVREK_FAULT_RECORD", files.FaultRecord.c_str(), 1);
    setenv("TOVREK_HOLD_WRITES", setup.HoldLargeWrites ? "1" : "0", 1);
    setenv("TOVREK_UTF8_FAULT", std::to_string(setup.CompanionFault).c_str(), 1);
    setenv("TOVREK_UTF8_START_SIGNAL", std::to_string(setup.CompanionStartSignal).c_str(), 1);
    setenv("TOVREK_SWAP", setup.Swap.c_str(), 1);
    setenv("TOVREK_RAISE", std::to_string(setup.RaiseAtReset).c_str(), 1);
    setenv("TOVREK_SLOW_DATA_FLUSH", std::to_string(setup.SlowDataFlushMs).c_str(), 1);
    setenv("TOVREK_SLOW_DIRECTORY_FLUSH", std::to_string(setup.SlowDirectoryFlushMs).c_str(), 1);
    setenv("TOVREK_DIRECTORY_FLUSH_TALLY", setup.DirectoryFlushTally.c_str(), 1);
    setenv("LD_PRELOAD", files.FaultShim.c_str(), 1);
    // A sanitized tool would refuse a library loaded ahead of its runtime.
    std::string options = "verify_asan_link_order=0";
    if (const char* more = std::getenv("ASAN_OPTIONS")) options += std::string(":") + more;
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }
  if (setup.RunAsUser != 0 && geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(setup.RunAsUser) != 0 || setuid(setup.RunAsUser) != 0) {
      _exit(125);
    }
  }
  if (chdir(setup.Directory.c_str()) != 0) _exit(123);
  // TOVREK_TEST_WRAPPER runs the tool under another program, such as valgrind.
  std::vector<std::string> words;
  const char* wrapper = setup.Program.empty() ? std::getenv("TOVREK_TEST_WRAPPER") : nullptr;
  if (wrapper != nullptr) {
    std::string word;
    for (const char* c = wrapper;; ++c) {
      if (*c == ' ' || *c == '\0') {
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (*c == '\0') break;
      } else {
        word += *c;
      }
    }
  }
  if (!setup.Program.empty()) {
    words.push_back(setup.Program);
  } else {
    words.push_back(setup.ThroughCompanion ? TOVREK_UTF8_BINARY : files.Binary);
  }
  words.insert(words.end(), setup.Arguments.begin(), setup.Arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The tool starts with the standard handles only, as from a shell.
  for (int handle = 3; handle < 1024; ++handle) fcntl(handle, F_SETFD, FD_CLOEXEC);
  execvp(argv[0], argv.data());
  _exit(124);
}

// The shell-like parent of a job: starts the tool in a process group of its own with
// the terminal, takes the terminal back whenever it stops and hands it over again
// when told to, and ends as the tool ended.
[[noreturn]] void RunAsJobParent(const RunSetup& setup, const ToolFiles& files, int reports,
                                 int commands) {
  signal(SIGTTOU, SIG_IGN);  // a shell moves the terminal between groups freely
  pid_t tool = fork();
  if (tool == 0) {
    setpgid(0, 0);
    tcsetpgrp(0, getpid());
    signal(SIGTTOU, SIG_DFL);
    ExecTool(setup, files);
  }
  setpgid(tool, tool);
  tcsetpgrp(0, tool);
  if (write(reports, &tool, sizeof tool) != sizeof tool) _exit(126);
  for (;;) {
    int status = 0;
    if (waitpid(tool, &status, WUNTRACED) != tool) _exit(126);
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
    tcsetpgrp(0, getpgrp());
    char byte = 'S';
    if (write(reports, &byte, 1) != 1 || read(commands, &byte, 1) != 1) _exit(126);
    tcsetpgrp(0, tool);
    kill(-tool, SIGCONT);
  }
}

}  // namespace

std::string ToolBinary() {
  const char* configured = std::getenv("TOVREK_BINARY");
  return configured != nullptr ? configured : TOVREK_BINARY;
}

bool ToolRunsWrapped() { return std::getenv("TOVREK_TEST_WRAPPER") != nullptr; }

std::vector<int> EndingSignals() {
  std::span<const int> fixed = FixedEndingSignals();
  std::vector<int> signals(fixed.begin(), fixed.end());
  signals.insert(signals.end(), {SIGRTMIN, SIGRTMAX});
  return signals;
}

bool BuiltWithAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

bool BuiltWithThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

bool WrapperHandlesItself(int signal_number) {
  for (int kept : {SIGSTKFLT, SIGRTMAX, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    if (signal_number == kept) return true;
  }
  return false;
}

int WaitLimitMs(int base_ms) {
  const char* scale = std::getenv("TOVREK_TEST_TIME_SCALE");
  int factor = scale != nullptr ? std::atoi(scale) : 1;
  return base_ms * (factor > 0 ? factor : 1);
}

// The terminal's mode where the tool waits for keys: its own through the companion.
bool ReadKeyTerminalMode(const ToolRun& run, termios& mode) {
  if (!run.ThroughCompanion) return tcgetattr(run.Slave, &mode) == 0;
  int terminal = OpenToolTerminal(run);
  if (terminal < 0) return false;
  bool read = tcgetattr(terminal, &mode) == 0;
  close(terminal);
  return read;
}

int KeyTerminalWaiting(const ToolRun& run) {
  int waiting = 0;
  ioctl(run.Slave, FIONREAD, &waiting);
  if (!run.ThroughCompanion || waiting != 0) return waiting;
  int terminal = OpenToolTerminal(run);
  if (terminal < 0) return 0;
  ioctl(terminal, FIONREAD, &waiting);
  close(terminal);
  return waiting;
}

// The faults of a run, one by one.
static std::vector<std::string> FaultsOf(const std::string& faults) {
  std::vector<std::string> each;
  for (size_t from = 0; from < faults.size();) {
    size_t end = std::min(faults.find(',', from), faults.size());
    each.push_back(faults.substr(from, end - from));
    from = end + 1;
  }
  return each;
}

// A file everyone may write, for the shim to note the faults that struck.
static std::string MakeFaultRecord() {
  std::string path = ToolFolder() + "/struck-XXXXXX";
  int handle = mkstemp(path.data());
  if (handle < 0 || fchmod(handle, 0666) != 0) throw std::runtime_error("cannot make a fault record");
  close(handle);
  return path;
}

ToolRun StartTool(const RunSetup& setup) {
  ToolRun run;
  ToolFiles files = FilesFor(setup);
  for (const std::string& fault : FaultsOf(setup.Fault)) {
    // A fault without a target would count calls anywhere, and a new call elsewhere
    // would move it.
    if (fault.find('@') == std::string::npos || fault.find('@') > fault.find(':')) {
      throw std::runtime_error("a fault without a target: " + fault);
    }
  }
  if (!setup.Fault.empty()) {
    run.Faults = setup.Fault;
    run.FaultRecord = files.FaultRecord = MakeFaultRecord();
  }
  run.ThroughCompanion = setup.ThroughCompanion;
  int errors[2] = {-1, -1};
  if (!setup.ErrorsOnTerminal && !setup.ThroughCompanion && setup.Program.empty()) {
    if (pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    fcntl(errors[0], F_SETFL, O_NONBLOCK);
    run.ErrorsPipe = errors[0];
  }
  if (setup.NoTerminal) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    run.Pid = fork();
    if (run.Pid == 0) {
      setsid();
      int nothing = open("/dev/null", O_RDONLY);
      dup2(nothing, 0);
      dup2(ends[1], 1);
      dup2(errors[1] >= 0 ? errors[1] : ends[1], 2);
      close(ends[0]);
      ExecTool(setup, files);
    }
    close(ends[1]);
    if (errors[1] >= 0) close(errors[1]);
    run.Master = ends[0];
    return run;
  }
  int master = -1, slave = -1;
  winsize size{setup.Rows, setup.Columns, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, setup.Rows != 0 ? &size : nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  int output[2] = {-1, -1};
  if (setup.OutputToNonBlockingPipe && pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int reports[2] = {-1, -1}, commands[2] = {-1, -1};
  if (setup.AsForegroundJob && (pipe2(reports, O_CLOEXEC) != 0 || pipe2(commands, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  // The screen shows the tool's bytes as they are: no LF to CR LF on output.
  termios mode{};
  tcgetattr(slave, &mode);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &mode);
  tcgetattr(slave, &run.ModeAtStart);
  if (!setup.TypedAhead.empty() &&
      write(master, setup.TypedAhead.data(), setup.TypedAhead.size()) !=
          static_cast<ssize_t>(setup.TypedAhead.size())) {
    throw std::runtime_error("typing ahead failed");
  }
  // The terminal takes typed bytes in on its own time, after the write has returned:
  // their echo says they are in its input, before the tool starts and clears it.
  if (!setup.TypedAhead.empty() && (mode.c_lflag & ECHO) != 0) {
    pollfd echoed{master, POLLIN, 0};
    if (poll(&echoed, 1, 5000) == 1) {
      char bytes[256];
      ssize_t got = read(master, bytes, sizeof bytes);
      if (got > 0) run.Screen.append(bytes, static_cast<size_t>(got));
    }
  }
  run.Pid = fork();
  if (run.Pid == 0) {
    TakeTerminalAsSession(slave, master);
    if (errors[1] >= 0) dup2(errors[1], 2);
    if (output[1] >= 0) {
      dup2(output[1], 1);
      fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    }
    if (setup.AsForegroundJob) RunAsJobParent(setup, files, reports[1], commands[0]);
    ExecTool(setup, files);
  }
  run.Master = master;
  run.Slave = slave;
  if (errors[1] >= 0) close(errors[1]);
  if (output[1] >= 0) {
    close(output[1]);
    run.Output = output[0];
  }
  if (setup.AsForegroundJob) {
    close(reports[1]);
    close(commands[0]);
    run.JobReports = reports[0];
    run.JobCommands = commands[1];
    if (read(run.JobReports, &run.JobPid, sizeof run.JobPid) != sizeof run.JobPid) {
      throw std::runtime_error("the job did not start");
    }
  }
  return run;
}

bool WaitForScreen(ToolRun& run, std::string_view text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(WaitLimitMs(timeout_ms ? timeout_ms : 10000));
  while (run.Screen.find(text) == std::string::npos) {
    CheckEnded(run);
    if (run.Ended) {
      Drain(run);
      return run.Screen.find(text) != std::string::npos;
    }
    if (Clock::now() > deadline) return false;
    Pump(run, 10);
  }
  return true;
}

// The tool itself: the companion's child, or the foreground process of the terminal
// (the tool, or the job of a shell-like parent).
static pid_t ToolPid(const ToolRun& run) {
  if (run.ThroughCompanion) return CompanionToolPid(run);
  pid_t group = -1;
  return ioctl(run.Master, TIOCGPGRP, &group) == 0 && group > 0 ? group : run.Pid;
}

// The system call a process sleeps in, with its first three arguments.
struct SystemCall {
  long Number = -1;
  unsigned long Arguments[3] = {};
};

static SystemCall SystemCallOf(const std::string& where) {
  std::ifstream text(where + "/syscall");
  SystemCall call;
  std::string arguments[3];
  if (!(text >> call.Number >> arguments[0] >> arguments[1] >> arguments[2])) return {};
  for (int i = 0; i < 3; ++i) call.Arguments[i] = std::stoul(arguments[i], nullptr, 16);
  return call;
}

// A wait with a time limit (a key's escape sequence read to its end) or for the
// terminal (its mode set once output has drained): the process acts again by itself.
static bool WaitsOnlyForAWhile(const SystemCall& call) {
#ifdef SYS_poll
  if (call.Number == SYS_poll) return static_cast<int>(call.Arguments[2]) >= 0;
#endif
  if (call.Number == SYS_ppoll) return call.Arguments[2] != 0;
  return call.Number == SYS_ioctl;
}

// A wait for input with no time limit: the key read itself.
static bool WaitsForInput(const SystemCall& call) {
#ifdef SYS_poll
  if (call.Number == SYS_poll) return static_cast<int>(call.Arguments[2]) < 0;
#endif
  if (call.Number == SYS_ppoll) return call.Arguments[2] == 0;
  return call.Number == SYS_read;
}

// A look at a process: its state, whether a signal waits for it, how often it has
// been switched out (unchanged between two looks: it did not run in between), and
// the system call it sleeps in (read after the rest).
struct ProcessLook {
  bool Asleep = false;  // sleeping in a system call, or stopped
  bool SignalPending = false;
  long Switches = -1;
  SystemCall Call;
};

// `thread`: one thread's id under /proc/PID/task; empty: the process's main thread.
static ProcessLook LookAt(pid_t pid, const std::string& thread = "") {
  const std::string where = "/proc/" + std::to_string(pid) + (thread.empty() ? "" : "/task/" + thread);
  std::ifstream status(where + "/status");
  ProcessLook look;
  std::string line;
  long voluntary = 0, involuntary = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("State:") && line.size() > 7) {
      char state = line[line.find_first_not_of(" \t", 6)];
      look.Asleep = state == 'S' || state == 'T';
    }
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      look.SignalPending = look.SignalPending || line.find_first_not_of("0 \t", 7) != std::string::npos;
    }
    if (line.starts_with("voluntary_ctxt_switches:")) voluntary = std::atol(line.c_str() + 24);
    if (line.starts_with("nonvoluntary_ctxt_switches:")) involuntary = std::atol(line.c_str() + 27);
  }
  look.Switches = voluntary + involuntary;
  look.Call = SystemCallOf(where);
  return look;
}

// Asleep or stopped with no signal waiting to be taken and no time limit running:
// what the process was doing after the last key or signal is done.
static bool IsQuiet(const ProcessLook& look) {
  return look.Asleep && !look.SignalPending && !WaitsOnlyForAWhile(look.Call);
}

// Every thread of the process is quiet: a flusher or the disk helper still at work
// may yet change what the main thread does next.
static bool ProcessIsQuiet(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const std::string name = task.path().filename();
    if (!IsQuiet(LookAt(pid, name))) return false;
    any = true;
  }
  return any && !error;
}

bool WaitForQuiet(ToolRun& run, int timeout_ms, bool read_screen) {
  auto deadline = Clock::now() + std::chrono::milliseconds(WaitLimitMs(timeout_ms ? timeout_ms : 5000));
  for (;;) {
    CheckEnded(run);
    if (run.Ended) break;
    pid_t tool = ToolPid(run);
    if (ProcessIsQuiet(run.Pid) && (tool <= 0 || tool == run.Pid || ProcessIsQuiet(tool))) break;
    if (Clock::now() > deadline) break;
    if (read_screen) {
      Pump(run, 2);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (read_screen) Drain(run);
  return !run.Ended;
}

bool WaitForFullTerminal(ToolRun& run, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(WaitLimitMs(timeout_ms ? timeout_ms : 5000));
  for (;;) {
    CheckEnded(run);
    if (run.Ended) return false;
    ProcessLook look = LookAt(ToolPid(run));
    if (IsQuiet(look) && look.Call.Number == SYS_write && look.Call.Arguments[0] == STDOUT_FILENO) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool WaitForKeyMode(ToolRun& run, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(WaitLimitMs(timeout_ms ? timeout_ms : 10000));
  for (;;) {
    // Key mode counts when the tool sleeps in its read of a key before and after the
    // mode is read, without having run in between: right after a key, and between two
    // key waits, the mode may be one the tool is about to leave.
    pid_t tool = ToolPid(run);
    ProcessLook before = LookAt(tool);
    termios mode{};
    if (IsQuiet(before) && WaitsForInput(before.Call) && ReadKeyTerminalMode(run, mode) &&
        !(mode.c_lflag & (ECHO | ICANON))) {
      ProcessLook after = LookAt(tool);
      if (IsQuiet(after) && WaitsForInput(after.Call) && after.Switches == before.Switches) return true;
    }
    CheckEnded(run);
    if (run.Ended || Clock::now() > deadline) return false;
    Pump(run, 2);
  }
}

void TypeText(ToolRun& run, std::string_view bytes) {
  if (write(run.Master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("typing failed");
  }
}

void PressKey(ToolRun& run, std::string_view bytes) {
  if (!WaitForKeyMode(run)) {
    // What it showed, and how it ended if it did, say why.
    std::string why = "the tool does not wait for a key";
    if (run.Ended) why += "; it ended, status " + std::to_string(run.ExitStatus) + ", signal " + std::to_string(run.Signal);
    throw std::runtime_error(why + "; its screen:\n" + run.Screen);
  }
  // Typed bytes reach the terminal's line discipline a moment later, on a busy
  // machine even after a look finds none waiting there: they count as taken only
  // once the tool has also woken (it has been switched out since) and none wait.
  // Until then it may still sleep in the read they are for, and a next key typed
  // then could meet the mode the tool puts back after this one.
  pid_t tool = ToolPid(run);
  long switches = LookAt(tool).Switches;
  TypeText(run, bytes);
  auto deadline = Clock::now() + std::chrono::milliseconds(WaitLimitMs(10000));
  for (;;) {
    int waiting = KeyTerminalWaiting(run);
    CheckEnded(run);
    if ((waiting == 0 && LookAt(tool).Switches != switches) || run.Ended || Clock::now() > deadline) break;
    Pump(run, 2);
  }
  Drain(run);
}

bool Watch(ToolRun& run, int milliseconds) {
  auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (Clock::now() < until) {
    CheckEnded(run);
    if (run.Ended) break;
    Pump(run, 5);
  }
  Drain(run);
  return run.Ended;
}

void FinishRun(ToolRun& run, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(WaitLimitMs(timeout_ms ? timeout_ms : 30000));
  while (!run.Ended) {
    CheckEnded(run);
    if (!run.Ended && Clock::now() > deadline) {
      kill(run.Pid, SIGKILL);
      waitpid(run.Pid, nullptr, 0);
      run.Ended = true;
      run.Signal = SIGKILL;
    }
    Pump(run, 5);
  }
  Drain(run);
}

termios TerminalMode(const ToolRun& run) {
  termios mode{};
  tcgetattr(run.Slave, &mode);
  return mode;
}

bool WaitForJobStop(ToolRun& run, int timeout_ms) {
  pollfd wanted{run.JobReports, POLLIN, 0};
  char byte = 0;
  return poll(&wanted, 1, WaitLimitMs(timeout_ms ? timeout_ms : 10000)) == 1 &&
         read(run.JobReports, &byte, 1) == 1 && byte == 'S';
}

void ContinueJob(ToolRun& run) {
  char byte = 'C';
  if (write(run.JobCommands, &byte, 1) != 1) throw std::runtime_error("the job's parent is gone");
}

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return '?';
  return line[line.rfind(')') + 2];
}

pid_t CompanionToolPid(const ToolRun& run) {
  std::string pid = std::to_string(run.JobPid > 0 ? run.JobPid : run.Pid);
  std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

int OpenToolTerminal(const ToolRun& run) {
  pid_t tool = CompanionToolPid(run);
  if (tool <= 0) return -1;
  int terminal = open(("/proc/" + std::to_string(tool) + "/fd/0").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return -1;
  // Until the tool has its own terminal, its standard input is still the test's.
  struct stat own {}, test {};
  if (!isatty(terminal) || fstat(terminal, &own) != 0 || fstat(run.Slave, &test) != 0 ||
      own.st_rdev == test.st_rdev) {
    close(terminal);
    return -1;
  }
  return terminal;
}

void HangUp(ToolRun& run) {
  close(run.Master);
  run.Master = -1;
}

void CloseRun(ToolRun& run) {
  if (!run.Ended && run.Pid > 0) {
    if (run.JobPid > 0) kill(run.JobPid, SIGKILL);
    kill(run.Pid, SIGKILL);
    waitpid(run.Pid, nullptr, 0);
    run.Ended = true;
  }
  DrainErrors(run);
  if (!run.FaultRecord.empty()) {
    std::ifstream record(run.FaultRecord);
    std::vector<bool> struck(FaultsOf(run.Faults).size());
    for (size_t place = 0; record >> place;) {
      if (place < struck.size()) struck[place] = true;
    }
    for (size_t place = 0; place < struck.size(); ++place) {
      EXPECT_TRUE(struck[place]) << "the fault " << FaultsOf(run.Faults)[place] << " never struck\n" << run.Screen;
    }
    unlink(run.FaultRecord.c_str());
    run.FaultRecord.clear();
  }
  for (int* handle : {&run.Master, &run.Slave, &run.Output, &run.JobReports, &run.JobCommands, &run.ErrorsPipe}) {
    if (*handle >= 0) close(*handle);
    *handle = -1;
  }
}

ToolRun RunWithAnswer(const RunSetup& setup, std::string_view key) {
  ToolRun run = StartTool(setup);
  PressKey(run, key);
  FinishRun(run);
  CloseRun(run);
  return run;
}

std::string StartupScreen() {
  const char* lines[] = {
      "Tovrek Version 1.0 - free to copy and pass on, unchanged and free of charge",
      "Danish/English switch for .MEC files, by the Tovrek team (22.12.2026)",
      "",
      "Disclaimer: Usage of this program is intirely on the users own risk.",
      "",
      "Dette program bruges til at skifte prim\x91rt sprog i samtlige .MEC filer i det",
      "aktuelle directory. (Dansk til Engelsk eller tilbage igen).",
      "",
      "F\x9Blgende bliver rettet:",
      "",
      "    \"[tovrek 0\"   ->  \"[tovrek 1\"",
      "    \"[tovrek 1\"   ->  \"[tovrek 0\"",
      "    \"[tovrek]0\"   ->  \"[tovrek]1\"",
      "    \"[tovrek]1\"   ->  \"[tovrek]0\"",
      "",
      "ADVARSEL: Lav altid en backup af dine .MEC filer f\x9Br dette program k\x9Bres!!!",
      "",
  };
  std::string screen;
  for (const char* line : lines) screen += std::string(line) + "\r\n";
  return screen + "Tast J for at forts\x91tte eller N for at stoppe: ";
}
