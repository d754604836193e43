// The pass-through between the line reader and the line writer of one file: a line
// that lies in the reader's buffer with its line end (CR LF, or LF in Unix text) right
// after it is written from there, without a copy. The bytes written are the same as
// by copying.
#pragma once

#include <cstddef>
#include <string_view>

#include "convert/linereader.h"
#include "convert/linewriter.h"
#include "driver/failstop.h"

// A run of whole lines with their line ends that still lies in the reader's buffer and goes to the
// writer from there. While a run is pending the writer's buffer is empty, so the run
// always comes next in the file; it is written out before the reader's buffer changes
// (see RefillNotice) and before anything else is written.
struct PassThroughRun {
  const LineReader* Reader = nullptr;
  LineWriter* Writer = nullptr;
  const char* Start = nullptr;
  size_t Length = 0;
  CheckSite Site{0, 0};
};

// Writes the line (read from the run's reader) as WriteLine would, with the line end
// of the reader's text.
void WriteLinePassingThrough(PassThroughRun& run, std::string_view line, CheckSite site);
// Writes whole lines, with their line ends as they are to be written, that lie in the
// run's reader's buffer.
void WriteLinesPassingThrough(PassThroughRun& run, std::string_view lines, CheckSite site);
// Hands a pending run to the operating system.
void WriteOutRun(PassThroughRun& run);
// For the reader's operations: writes out the run before the buffer changes.
BeforeRefill RefillNotice(PassThroughRun& run);
