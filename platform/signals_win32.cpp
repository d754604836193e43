// The console's control events during the run, in place of signals: Ctrl-C and
// Ctrl-Break are the console interrupt, only recorded here, so the next console or
// file operation ends the run with status 255. Closing the console, logging off or
// shutting down puts the console's mode and code page back and takes the partial work
// file away before the process ends, as an ending signal does on Linux.
#include "platform/signals.h"

#include <windows.h>

#include "platform/partialwork.h"
#include "platform/terminal.h"
#include "platform/winconsole.h"

volatile std::sig_atomic_t InterruptPending = 0;

namespace {

// What Windows reports for a program that a console's control event ended.
constexpr UINT kEndedByTheConsole = 0xC000013A;

bool Hooked = false;

// How long a read cut short waits for the handler: it is started at once, so a moment
// does; an interrupt that never comes (Ctrl-C ignored) then only delays the next read.
constexpr DWORD kInterruptWaitMs = 1000;

// Set with the interrupt, for a read cut short to wait on; made at first use, from
// either thread.
HANDLE InterruptEvent() {
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RecordConsoleInterrupt();
      return TRUE;
    default:
      RestoreTerminal();
      PutConsoleBack();
      OsRemoveNamedWorkFile();
      TerminateProcess(GetCurrentProcess(), kEndedByTheConsole);
      return TRUE;
  }
}

}  // namespace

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
  if (Hooked) SetConsoleCtrlHandler(OnControlEvent, FALSE);
  Hooked = false;
  PutConsoleBack();
}

void HoldSignalsToTheEnd() {
  // The end is under way: an interrupt now changes nothing.
  SetConsoleCtrlHandler(nullptr, TRUE);
}
