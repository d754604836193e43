// The interrupt hooks: Ctrl-C is recorded for the next check, a closed pipe is a
// failed write instead of a silent death, and SIGTERM/SIGHUP put the terminal back.
#pragma once

#include <csignal>

// Set by the SIGINT handler; the next check after a console or file operation ends
// the run with status 255.
extern volatile std::sig_atomic_t InterruptPending;

void InstallInterruptHooks();
// Puts back the handlers of SIGINT, SIGTERM and SIGHUP that were there before
// InstallInterruptHooks; SIGPIPE stays ignored until the process ends.
void RemoveInterruptHooks();
