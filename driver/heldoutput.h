// Console statements held back while files converted ahead are still on their way to
// their names: a statement goes out only once the replacements it follows are done,
// so the console never reports a file before every earlier one is switched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/checksites.h"

// How far the replacements have come, and how far they must have come before the
// statements written now may go out. While OutputProgress has reached OutputGate and
// nothing is held, statements go out at once.
extern uint64_t OutputProgress;
extern uint64_t OutputGate;

// The console holds back at most about this much: past it, this is called to finish
// the replacements the held statements wait for.
constexpr size_t kMostHeldBytes = 32 << 10;
extern void (*MakeRoomForHeldOutput)();

bool OutputMustWait();
// Keeps the statement's bytes, as they would have gone out, with its site and gate.
void HoldStatement(CheckSite site, std::string_view bytes);
// Writes out, in order, the held statements whose gate OutputProgress has reached,
// each checked at its own site.
void ReleaseHeldOutput();
size_t HeldOutputBytes();
