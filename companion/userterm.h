// The user's terminal, on standard input: raw while the tool runs, so every key
// reaches the tool's own terminal as typed, and put back as it was at every end.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

// Takes the terminal's present mode as the one to put back; false when standard
// input is not a terminal.
bool SaveUserMode();
const termios& SavedUserMode();
// Raw mode: no echo, no line editing, no signal or flow-control keys, no output
// processing. False (with errno) when the terminal refuses it. Never stops the
// companion: the caller waits for the terminal first (see the relay).
bool EnterRawMode();
bool RawModeOn();
// Puts the saved mode back, once; harmless when raw mode is not on, safe in a signal
// handler, and never stops the companion: in the background, where another job has
// the terminal, the mode goes back only while the terminal is still in the
// companion's raw mode. False (with errno) when the terminal refuses it.
bool RestoreUserMode();
// The companion's process group has the terminal (or the terminal can't say).
bool HasTheTerminal();
// False when the terminal has no size to give.
bool UserWindowSize(winsize& size);
