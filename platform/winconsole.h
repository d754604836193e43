// The Windows console for the length of a run: its output code page is 865, as the
// tool's texts and the files' bytes are, and is put back at every end; its interrupt
// (Ctrl-C, Ctrl-Break) is recorded by the control handler's own thread.
#pragma once

// What the console's control handler does with a control event (a CTRL_*_EVENT):
// true when it took the event. The system calls it on a thread of its own; no call
// closes a console on demand, so the tests call it as the system would.
bool TakeConsoleControlEvent(unsigned long event);

// Sets the output code page to 865, keeping the one it had; nothing without a console.
void TakeConsoleForRun();
// Puts the kept code page back. Safe from the console's control handler.
void PutConsoleBack();

// Records the console interrupt, as the control handler does for Ctrl-C and Ctrl-Break,
// and wakes a read that waits for it.
void RecordConsoleInterrupt();
// After a read that the system cut short: waits a moment for the console interrupt,
// whose handler runs on a thread of its own and may come after the read has ended.
// True when it is recorded.
bool InterruptArrives();
