// The loop between the user's terminal and the tool's: keys pass to the tool byte for
// byte, the tool's output reaches the screen converted to the locale's set as it
// comes, and the companion's signals are passed on to the tool, all at once: a full
// terminal on either side holds up neither keys nor signals.
#pragma once

#include <signal.h>

#include "companion/session.h"
#include "companion/shownset.h"

// Catches the signals the loop handles and blocks them outside its wait. Returns the
// mask that was in force before, for the tool to start with.
sigset_t InstallRelaySignals();
// Takes the user's terminal for the tool: raw mode, once the companion is in the
// foreground. Started in the background it stops first, as programs that set their
// terminal's mode do; a signal that would end it meanwhile ends it.
void TakeTheUsersTerminal();
// Relays until the tool has ended and its last output is shown in the set `shown`;
// returns its wait status.
int RelayUntilToolEnds(ToolSession& session, const ShownSet& shown);
