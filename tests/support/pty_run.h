// Runs the built tovrek under a pseudo terminal, as a user at a terminal would: the
// test reads the screen, types keys once the tool waits for one, and collects the
// exit status. It may run tovrek-utf8 instead, which runs tovrek on a terminal of
// its own; key mode is then looked for on that terminal.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

struct RunSetup {
  std::string Directory{};
  std::vector<std::string> Arguments{};
  std::string InputPath{};      // standard input from this file; empty: the terminal
  std::string OutputPath{};      // standard output to this file; empty: the terminal
  bool OutputToClosedPipe = false;
  bool OutputClosed = false;    // standard output not open at all
  bool NoTerminal = false;      // no controlling terminal; the screen is a pipe
  bool IgnoreHangup = false;    // started with SIGHUP ignored, as under nohup
  // "call@target:n:errno": the n-th such call fails (fault shim); every fault names its
  // target, and one that never strikes fails the test as the run is closed.
  std::string Fault{};
  // The tool's writes at 40 MiB and later into a file wait, as for a fault of the disk
  // helper, until a signal or the file "release-hold" in the folder (fault shim).
  bool HoldLargeWrites = false;
  std::string Swap{};           // "call:n:kind:name": an entry swapped before that call
  int RaiseAtReset = 0;         // this signal arrives just as the tool resets its action
  int SlowDataFlushMs = 0;      // each data flush takes this much longer (fault shim)
  // Each directory flush takes this much longer, and adds a byte to the file
  // DirectoryFlushTally where one is named (fault shim).
  int SlowDirectoryFlushMs = 0;
  std::string DirectoryFlushTally{};
  // Through the companion: the key F makes the companion's own instruction raise this
  // signal (fault shim; SIGABRT: abort()).
  int CompanionFault = 0;
  // Through the companion: this signal reaches the companion just as it starts the
  // tool, between fork and exec (fault shim).
  int CompanionStartSignal = 0;
  int Umask = -1;               // the tool's umask; -1: the test's own
  unsigned RunAsUser = 0;       // when the test runs as root: run the tool as this user
  // Resource limits set before the tool starts, as `ulimit` sets them: soft ones, and
  // for open files the hard one too, which the tool could raise its soft one to.
  std::vector<std::pair<int, rlim_t>> Limits{};
  // Where set, the hard open-file limit instead, above the soft one in Limits.
  rlim_t OpenFileHardLimit = 0;
  // Standard output into a pipe left non-blocking; the test reads it (ToolRun.Output).
  bool OutputToNonBlockingPipe = false;
  // The tool runs as a foreground job of a shell-like parent on the terminal: in a
  // process group of its own that has the terminal; when it stops, the parent takes
  // the terminal back until ContinueJob. The parent ends with the tool's exit status.
  bool AsForegroundJob = false;
  bool ThroughCompanion = false;  // run tovrek-utf8, which runs tovrek
  // Run this program (found through PATH) with the arguments instead, such as an
  // interactive shell that the test types commands into.
  std::string Program{};
  unsigned short Rows = 0, Columns = 0;  // the terminal's window size, when given
  // The terminal type in TERM, which chooses how keys are read; null: unset. The same
  // for every test, whatever the tests were started from.
  const char* Term = "xterm";
  // The locale in LC_ALL, which names the terminal's character set, and a folder of
  // locales made for the test (LOCPATH); the same for every test, whatever the tests
  // were started from.
  const char* Locale = "C.UTF-8";
  std::string LocalePath{};
  // Typed into the terminal before the tool starts (keys pressed ahead of the prompt).
  std::string TypedAhead{};
  // The tool's standard error on the terminal too; otherwise it goes to a pipe of
  // its own (ToolRun.Errors), so that the screen holds standard output alone. Runs
  // through the companion or another program keep it on the terminal.
  bool ErrorsOnTerminal = false;
};

struct ToolRun {
  pid_t Pid = -1;
  int Master = -1;  // the terminal's far side (or the pipe without a terminal)
  int Slave = -1;   // kept open by the test to read the terminal's mode
  std::string Screen;
  bool Ended = false;
  int ExitStatus = -1;  // when it exited
  int Signal = 0;       // when a signal ended it
  bool CoreDumped = false;
  bool ThroughCompanion = false;
  termios ModeAtStart{};  // the terminal's mode as the run found it
  int Output = -1;      // the far end of a non-blocking output pipe
  pid_t JobPid = -1;    // the tool itself, when it runs as a job
  int JobReports = -1;  // from the job's parent: a byte each time the job stopped
  int JobCommands = -1; // to the job's parent: a byte continues the job in the foreground
  int ErrorsPipe = -1;  // the far end of the tool's standard error, when apart
  std::string Errors;   // what the tool wrote there
  std::string Faults;       // the faults given
  std::string FaultRecord;  // where the fault shim notes each fault that struck
};

std::string ToolBinary();
// True when the tool runs under another program (TOVREK_TEST_WRAPPER, such as
// valgrind), which keeps some signals and some memory and handles for itself.
bool ToolRunsWrapped();
// Signals whose default action ends the process, SIGINT, SIGPIPE and SIGXFSZ aside,
// as the tool's own signal module lists them, with the first and the last real-time
// signal.
std::vector<int> EndingSignals();
// True when the programs are built with the address sanitizer, which keeps the faults
// of a program's own instructions for its report.
bool BuiltWithAddressSanitizer();
bool BuiltWithThreadSanitizer();
// Signals that valgrind keeps for itself (SIGSTKFLT, SIGRTMAX) or, sent from outside,
// treats as faults of its own program, so that they reach the program it runs
// unreliably.
bool WrapperHandlesItself(int signal_number);
// How long the waits last, in milliseconds, scaled for slow runs (valgrind).
int WaitLimitMs(int base_ms);

ToolRun StartTool(const RunSetup& setup);
// Reads the screen until `text` shows up or the tool ends; true when it showed.
bool WaitForScreen(ToolRun& run, std::string_view text, int timeout_ms = 0);
// Waits until the tool has the terminal in key mode (no echo, no line editing).
bool WaitForKeyMode(ToolRun& run, int timeout_ms = 0);
// Waits for key mode, types the bytes and waits until the tool has taken them.
void PressKey(ToolRun& run, std::string_view bytes);
// Types into the terminal as it is (for a line at the pause).
void TypeText(ToolRun& run, std::string_view bytes);
// Reads the screen for a while; true when the tool ended meanwhile.
bool Watch(ToolRun& run, int milliseconds);
// Waits (reading the screen) until every thread of the tool, and of the companion it
// runs under, sleeps in a system call or are stopped with no signal left to take: a key or signal sent
// before has been acted on. False when the run has ended. Unless `read_screen`, the
// screen is left unread, so that output fills the terminal and the tool waits for room.
bool WaitForQuiet(ToolRun& run, int timeout_ms = 0, bool read_screen = true);
// Waits, leaving the screen unread, until the tool sleeps in a write to its
// standard output that the full terminal holds up. False when the run has ended or
// the time is up.
bool WaitForFullTerminal(ToolRun& run, int timeout_ms = 0);
// Reads the screen until the tool ends; kills it after the timeout.
void FinishRun(ToolRun& run, int timeout_ms = 0);
termios TerminalMode(const ToolRun& run);
// For a job: waits until its parent reports it stopped; false when it did not.
bool WaitForJobStop(ToolRun& run, int timeout_ms = 0);
// For a stopped job: its parent gives it the terminal and continues it, as `fg` does.
void ContinueJob(ToolRun& run);
// Through the companion: the pid of the tovrek it runs, and that tool's own terminal
// (opened afresh; the caller closes it). -1 until the tool has its terminal.
pid_t CompanionToolPid(const ToolRun& run);
// The state letter of a process ('S' asleep in a system call, 'Z' ended but not yet
// reaped); '?' when there is no such process.
char ProcessState(pid_t pid);
int OpenToolTerminal(const ToolRun& run);
// Closes the terminal's far side: the terminal hangs up.
void HangUp(ToolRun& run);
// Ends the run if it has not ended, and fails the test for each fault given that never
// struck.
void CloseRun(ToolRun& run);

// The full run of the dialogue: start, answer with one key, read to the end.
ToolRun RunWithAnswer(const RunSetup& setup, std::string_view key);

// What the tool prints before it waits for the first key.
std::string StartupScreen();
