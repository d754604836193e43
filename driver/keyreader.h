// Single keys in the PC keyboard's two-call form: a key with a character code gives
// that code; an extended key gives 0 and, on the next call, its scan code.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/keydecode.h"

// Where keys come from: waits for the next key and gives its character and scan code.
using KeySource = std::function<KeyPair()>;

// The scan code that the next ReadKey returns; 0 when no extended key is half read.
extern uint8_t PendingScanCode;

uint8_t ReadKey(const KeySource& source);

// The controlling terminal; a missing or hung-up terminal ends the run with 162. The
// first call drops what was typed before it; later ones keep every byte.
KeyPair WaitForTerminalKey();
