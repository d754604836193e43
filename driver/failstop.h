// The one way the run ends: the failure stop with its message, the normal end and the
// end after a console interrupt. Every checked operation names its check site, taken
// from the one table in driver/checksites.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/checksites.h"

// "Runtime error NNN at SSSS:OOOO." and CR LF, made in place: the stop may be the
// answer to memory running out.
struct RunErrorText {
  char Bytes[40];
  size_t Size;
  std::string_view View() const { return {Bytes, Size}; }
};
RunErrorText RunErrorMessage(int error_number, CheckSite site);

// The one hook the failure stop runs before it reports a failure: whoever replaces
// files registers it, to finish what a run of one file after another would have
// finished by then. A failure within it is the one the run stops with: the hook runs
// once more for it (`again` set), to show what stands by then, and a failure within
// that ends the run at once. An error the disk helper met (which concerns the file
// being converted only) stops neither. nullptr takes it down.
void SetBeforeFailureStop(void (*hook)(bool again));

// Ends the run with the error number as exit status, after writing out the console
// buffer, then a line on standard error, then the message.
[[noreturn]] void RunError(int error_number, CheckSite site);
// Ends the run with status 0 and no message, once what the console still holds is
// written out; a failure to write it ends the run through RunError instead.
[[noreturn]] void NormalEnd();
// Ends the run with status 255 and no message.
[[noreturn]] void InterruptEnd();

// The check after an operation: a recorded console interrupt ends the run with 255,
// a non-zero error number through RunError; otherwise it returns.
void CheckResult(int error_number, CheckSite site);
