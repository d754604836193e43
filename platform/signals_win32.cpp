// The console's control events during the run, in place of signals: Ctrl-C and
// Ctrl-Break are the console interrupt, only recorded here, so the next console or
// file operation ends the run with status 255. Closing the console or shutting down
// is the console hanging up: the console's mode and code page go back and the partial
// work file goes before the process ends with the status a shell gives the Linux tool
// ended by its terminal's hang-up. A logoff is not this run's: interactive programs
// are gone before the system sends it, so only a run started by a service sees one,
// and that for whichever user logs off. Once the run's own end is under way, no
// event turns it into another.
#include "platform/signals.h"

#include <windows.h>

#include <atomic>

#include "platform/partialwork.h"
#include "platform/terminal.h"
#include "platform/winconsole.h"

std::atomic<int> InterruptPending{0};

namespace {

// 128 plus the hang-up signal's number (1), as a shell reports an end by that signal.
constexpr UINT kEndedAsAtAHangUp = 128 + 1;

bool Hooked = false;
// Set once the run's own end is under way; read by the handler's thread.
std::atomic<bool> EndUnderWay{false};

// How long a read cut short waits for the handler: it is started at once, so a moment
// does; an interrupt that never comes (Ctrl-C ignored) then only delays the next read.
constexpr DWORD kInterruptWaitMs = 1000;

// Set with the interrupt, for a read cut short to wait on; made at first use, from
// either thread.
HANDLE InterruptEvent() {
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnControlEvent(DWORD event) { return TakeConsoleControlEvent(event) ? TRUE : FALSE; }

}  // namespace

bool TakeConsoleControlEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (!EndUnderWay) RecordConsoleInterrupt();
      return true;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process when the handler returns, or a few seconds on:
      // held here, the end under way finishes first with its own status.
      if (EndUnderWay) Sleep(INFINITE);
      RestoreTerminal();
      PutConsoleBack();
      OsRemoveNamedWorkFile();
      TerminateProcess(GetCurrentProcess(), kEndedAsAtAHangUp);
      return true;
    case CTRL_LOGOFF_EVENT:
      return true;
    default:
      return false;
  }
}

void RecordConsoleInterrupt() {
  InterruptPending = 1;
  if (HANDLE event = InterruptEvent()) SetEvent(event);
}

bool InterruptArrives() {
  if (InterruptPending) return true;
  // Without the event there is no waiting without spinning: only what is recorded.
  if (HANDLE event = InterruptEvent()) WaitForSingleObject(event, kInterruptWaitMs);
  return InterruptPending != 0;
}

void InstallInterruptHooks() {
  // Made before any interrupt can come, so the handler never makes it.
  InterruptEvent();
  Hooked = SetConsoleCtrlHandler(OnControlEvent, TRUE) != 0;
  TakeConsoleForRun();
}

void RemoveInterruptHooks() {
  // Once the end is held the handler stays: without it, the system's own would end
  // the process at the next event, with a status of its own.
  if (Hooked && !EndUnderWay) {
    SetConsoleCtrlHandler(OnControlEvent, FALSE);
    Hooked = false;
  }
  PutConsoleBack();
}

void HoldSignalsToTheEnd() {
  // The end is under way: no event now changes it.
  EndUnderWay = true;
  SetConsoleCtrlHandler(nullptr, TRUE);
}
