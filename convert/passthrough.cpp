#include "convert/passthrough.h"

#include <functional>

namespace {

// True when the line lies in the reader's buffer with the line end it is written
// with right after it: the bytes there are exactly what writing the line would produce.
bool LiesWithItsLineEndIn(const LineReader& reader, std::string_view line, std::string_view line_end) {
  std::less<const char*> before;  // a total order, also for pointers into other storage
  const char* begin = reader.Buffer.data();
  const char* end = begin + reader.Fill;
  const char* at = line.data();
  if (before(at, begin) || !before(at, end)) return false;
  size_t room = static_cast<size_t>(end - at);
  return line.size() + line_end.size() <= room &&
         std::string_view(at + line.size(), line_end.size()) == line_end;
}

// Takes a line that lies with its line end in the reader's buffer into the run: it
// extends the run, or starts one when nothing else waits to be written. False when
// the line has to be copied after what waits.
bool JoinRun(PassThroughRun& run, std::string_view line, size_t line_end_size, CheckSite site) {
  size_t length = line.size() + line_end_size;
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
  std::string_view line_end = LineEndWritten(*run.Reader);
  if (LiesWithItsLineEndIn(*run.Reader, line, line_end) && JoinRun(run, line, line_end.size(), site)) {
    return;
  }
  WriteOutRun(run);
  WriteLine(*run.Writer, line, site, line_end);
}

void WriteLinesPassingThrough(PassThroughRun& run, std::string_view lines, CheckSite site) {
  if (JoinRun(run, lines, 0, site)) return;
  WriteBytes(*run.Writer, lines, site);
}

void WriteOutRun(PassThroughRun& run) {
  if (run.Length == 0) return;
  size_t length = run.Length;
  run.Length = 0;
  WriteThrough(*run.Writer, {run.Start, length}, run.Site);
}

BeforeRefill RefillNotice(PassThroughRun& run) { return {WriteOutRunFor, &run}; }
