#include "convert/passthrough.h"

#include <functional>

namespace {

// True when the line lies in the reader's buffer with CR LF right after it: the
// bytes there are exactly what writing the line would produce.
bool LiesWithCrLfIn(const LineReader& reader, std::string_view line) {
  std::less<const char*> before;  // a total order, also for pointers into other storage
  const char* begin = reader.Buffer.data();
  const char* end = begin + reader.Fill;
  const char* at = line.data();
  if (before(at, begin) || !before(at, end)) return false;
  size_t room = static_cast<size_t>(end - at);
  return line.size() + 2 <= room && at[line.size()] == '\r' && at[line.size() + 1] == '\n';
}

// Takes a line that lies with its CR LF in the reader's buffer into the run: it
// extends the run, or starts one when nothing else waits to be written. False when
// the line has to be copied after what waits.
bool JoinRun(PassThroughRun& run, std::string_view line, CheckSite site) {
  size_t length = line.size() + 2;
  if (run.Length > 0 && run.Start + run.Length == line.data()) {
    run.Length += length;
    return true;
  }
  WriteOutRun(run);
  if (run.Writer->Used != 0) return false;
  run.Start = line.data();
  run.Length = length;
  run.Site = site;
  return true;
}

void WriteOutRunFor(void* run) { WriteOutRun(*static_cast<PassThroughRun*>(run)); }

}  // namespace

void WriteLinePassingThrough(PassThroughRun& run, std::string_view line, CheckSite site) {
  if (LiesWithCrLfIn(*run.Reader, line) && JoinRun(run, line, site)) return;
  WriteOutRun(run);
  WriteLine(*run.Writer, line, site);
}

void WriteOutRun(PassThroughRun& run) {
  if (run.Length == 0) return;
  size_t length = run.Length;
  run.Length = 0;
  WriteThrough(*run.Writer, {run.Start, length}, run.Site);
}

BeforeRefill RefillNotice(PassThroughRun& run) { return {WriteOutRunFor, &run}; }
