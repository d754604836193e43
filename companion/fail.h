// The companion's one failure stop: a message on standard error, the user's terminal
// put back, and the status of a general failure.
#pragma once

// The status of every failure of the companion itself, the tool's own for a general
// failure (no terminal, a terminal that can't be set up).
constexpr int kCompanionFailure = 162;
// The status when there is no tool beside the companion to run, as a shell has it.
constexpr int kToolMissing = 127;

// Prints "tovrek-utf8: WHAT" (and the system's reason when `with_errno`) and exits.
[[noreturn]] void CompanionStop(const char* what, bool with_errno = true, int status = kCompanionFailure);
