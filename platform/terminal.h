// Keys from the controlling terminal, in place of the PC keyboard service: the
// terminal is in key mode (no echo, no line editing, no signal keys) only while a
// key is awaited, and put back as soon as the key is read.
#pragma once

#include "platform/keydecode.h"

// Waits (without spinning) for the next key and decodes it with the numbering of the
// terminal type in TERM, taking the key's bytes only. With `discard_typed_ahead`, what
// was typed before key mode came on is dropped as it comes on. Returns 0, or 162 when
// there is no terminal or it hangs up or ends while the key is awaited.
int TerminalWaitForKey(KeyPair& key, bool discard_typed_ahead);

// The controlling terminal, opened for the keys, when `output_handle` is not that
// terminal; -1 when it is, or when there is no terminal to open.
int DialogueTerminalBesides(int output_handle);

// Puts the terminal's mode back as it was before key mode; safe in a signal handler,
// never stops the tool (also in the background, where it leaves a terminal that
// another job has set alone), and does nothing when the tool never set key mode.
void RestoreTerminal();
// After a stop: while a key is awaited and the tool is in the foreground, takes the
// terminal's mode afresh and enters key mode again, so the next key is taken without
// Enter. Safe in a signal handler.
void ResumeKeyMode();
