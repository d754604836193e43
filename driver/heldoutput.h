// Console statements held back while files converted ahead are still on their way to
// their names: a statement goes out only once the replacements it follows are done,
// so the console never reports a file before every earlier one is switched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/checksites.h"

// Statements written from now on go out only once the replacements have come as far
// as `step` (steps count up from 1, one a file handed on).
void HoldOutputUntil(uint64_t step);
// The replacements have come as far as `step`: the statements that waited for it go
// out, in order, each checked at its own site.
void OutputStepReached(uint64_t step);

// The console holds back about this much at most: whoever holds output back finishes
// the replacements it waits for once HeldOutputBytes() passes it.
constexpr size_t kMostHeldBytes = 32 << 10;
size_t HeldOutputBytes();

bool OutputMustWait();
// Keeps the statement's bytes, as they would have gone out, with its site and step.
void HoldStatement(CheckSite site, std::string_view bytes);
