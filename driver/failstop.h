// The one way the run ends: the failure stop with its message, the normal end and the
// end after a console interrupt. Every checked operation names its check site.
#pragma once

#include <cstdint>
#include <string>

// A fixed place in the tool where an operation is checked; printed as SSSS:OOOO.
struct CheckSite {
  uint16_t Segment;
  uint16_t Offset;
};

// Segment numbers, one a module, so that every check site has its own pair.
enum ModuleSegment : uint16_t {
  kSegmentDriver = 0x0001,
  kSegmentKeyReader = 0x0002,
  kSegmentConsole = 0x0003,
  kSegmentTextLine = 0x0004,
  kSegmentTokenFlip = 0x0005,
  kSegmentFileList = 0x0006,
  kSegmentConvert = 0x0007,
};

// "Runtime error NNN at SSSS:OOOO." and CR LF.
std::string RunErrorMessage(int error_number, CheckSite site);

// Ends the run with the error number as exit status, after writing out the console
// buffer and then the message.
[[noreturn]] void RunError(int error_number, CheckSite site);
// Ends the run with status 0 and no message.
[[noreturn]] void NormalEnd();
// Ends the run with status 255 and no message.
[[noreturn]] void InterruptEnd();

// The check after an operation: a recorded console interrupt ends the run with 255,
// a non-zero error number through RunError; otherwise it returns.
void CheckResult(int error_number, CheckSite site);
