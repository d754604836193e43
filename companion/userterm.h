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
// processing. False (with errno) when the terminal refuses it.
bool EnterRawMode();
// Puts the saved mode back, once; harmless when raw mode is not on. False (with
// errno) when the terminal refuses it.
bool RestoreUserMode();
// False when the terminal has no size to give.
bool UserWindowSize(winsize& size);
