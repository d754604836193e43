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

// Set while files converted ahead are in flight: before a failure of the file being
// converted is reported, the files before it are finished as a serial run would have
// finished them. It is taken down before it runs, so a failure within ends the run.
extern void (*FinishBeforeFailure)();
// Set while those files are finished: an error the disk helper met is the file's
// being converted (the helper works on no other), so it does not stop them.
extern bool HelperErrorSetAside;

// The entry the list check or the conversion works on, which a stop's line on
// standard error names; while a file sent ahead is being finished, that file
// (empty: none). Noting the entry at work forgets the last errno.
void NoteEntryAtWork(std::string_view name);
void NoteEntryFinishing(std::string_view name);
std::string_view EntryOfStop();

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
