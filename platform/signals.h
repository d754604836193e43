// Signals during the run. SIGINT is the console interrupt: its handler only records
// it, and the next console or file operation ends the run with status 255. Every
// signal that would end the process puts the terminal's mode back first and then
// ends it as that signal would. A stop (SIGTSTP, or SIGTTIN and SIGTTOU sent from
// outside) puts the mode back before the process stops; when it goes on (SIGCONT, or
// a stop the system drops) a key wait takes key mode up again, once in the
// foreground. The terminal's own SIGTTIN and SIGTTOU stop a background tool as they
// would, with the ending signals let in, so that a stopped background run can still
// be ended. SIGPIPE and SIGXFSZ are
// ignored, so a closed pipe or a file-size limit is a failed write. A signal that
// was ignored when the tool started stays ignored. No end leaves a core file.
#pragma once

#include <signal.h>

#include <atomic>
#include <csignal>

// Set by the interrupt's handler; read by any thread.
extern std::atomic<int> InterruptPending;
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");

void InstallInterruptHooks();
// Puts back the actions that were there before InstallInterruptHooks; SIGPIPE and
// SIGXFSZ stay ignored until the process ends.
void RemoveInterruptHooks();
// The run is ending: no signal from outside may turn this end into another; held off
// until the process is gone.
void HoldSignalsToTheEnd();
