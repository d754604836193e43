// What tovrek and tovrek-utf8 share about signals: which ones end a process and which
// an instruction raises itself, a stack for the handlers, no core files, ending as a
// signal would have ended the process, and a child started with default actions.
#pragma once

#include <signal.h>

#include <span>

// Signals whose default action ends the process, SIGINT, SIGPIPE and SIGXFSZ aside,
// and without the real-time signals, whose numbers are known only at run time.
std::span<const int> FixedEndingSignals();
// One of those or a real-time signal.
bool IsEndingSignal(int signal_number);

// Signals that an instruction raises itself (a bad address, a division by zero, ...).
bool IsFaultSignal(int signal_number);
// Raised by the instruction being run, not sent by anyone.
bool RaisedByTheInstruction(int signal_number, const siginfo_t* info);
// Every signal but the faults: held off, a fault would end the process at once.
sigset_t AllButFaultSignals();
// Every signal that arrives from outside: all but the faults and SIGTTIN and SIGTTOU,
// which a terminal sends to stop a background job.
sigset_t AsynchronousSignals();
// Holds those off for steps that no handler may cut into. Returns the mask to put back.
sigset_t BlockAsynchronousSignals();
void RestoreSignalMask(const sigset_t& mask);

// Gives the handlers a stack of their own, for a fault that is a stack run out;
// unless one is there already (a sanitizer's). False when the system refuses it.
bool ProvideAlternateStack();
// A core file would hold text of the files and land in the user's directory: the
// soft core-file limit goes to 0, which is always allowed. A child inherits it.
bool RefuseCoreFiles();

// From a handler: ends the process as the signal would have without it. The signal
// is raised again with the default action and let through at once (a trap's
// instruction would not run again). A fault of the instruction being run where
// `previous`, its action from before, is a handler (a sanitizer's) returns with that
// action in place, so that the instruction meets it once more.
void EndAsTheSignal(int signal_number, const siginfo_t* info, const struct sigaction& previous);

// In a child between fork and exec, before it unblocks signals: every caught signal
// gets its default action back, so that one arriving before the exec acts as it
// would on the program started, never on a handler that exec then forgets. Ignored
// ones stay ignored. Only calls that are safe there; false when one fails.
bool PutCaughtSignalsToDefault();
