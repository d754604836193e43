// Fuzz target for the line reader: whatever the bytes, the lines read and joined with
// their line end are the text up to its first Ctrl-Z with every line end made CR LF
// (LF in Unix text: no CR before the end, at least one LF), and the number of lines is
// the number of physical lines. The lines also go through a writer
// fed straight from the reader's buffer, which must write exactly the same bytes. The
// first input byte picks small buffer sizes, so line ends land on every buffer edge.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "convert/passthrough.h"

namespace {

constexpr CheckSite kFuzzSite{0xF022, 0x0001};

// The expected text, built byte by byte from the rules.
std::string NormalisedText(std::string_view text, size_t& lines, std::string& line_end) {
  std::string_view body = text.substr(0, text.find('\x1A'));
  bool unix_text = body.find('\r') == std::string_view::npos && body.find('\n') != std::string_view::npos;
  char end_byte = unix_text ? '\n' : '\r';
  line_end = unix_text ? "\n" : "\r\n";
  std::string expected;
  lines = 0;
  size_t line_start = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != end_byte) {
      expected += body[i];
      continue;
    }
    expected += line_end;
    ++lines;
    if (!unix_text && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    line_start = i + 1;
  }
  if (body.empty() || line_start < body.size()) {
    expected += line_end;
    ++lines;
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int handle = memfd_create("fuzz-line-reader", 0);
  static const int written = memfd_create("fuzz-line-writer", 0);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (ftruncate(handle, 0) != 0 ||
      pwrite(handle, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      lseek(handle, 0, SEEK_SET) != 0) {
    std::abort();
  }
  LineReader file;
  AttachReader(file, handle, 1 + data[0] % 32, false);
  TakeLineEndsFromText(file);
  if (ftruncate(written, 0) != 0 || lseek(written, 0, SEEK_SET) != 0) std::abort();
  LineWriter writer;
  AttachWriter(writer, written, 1 + data[0] / 32, HandleKind::RegularFile);
  PassThroughRun run{&file, &writer};
  const BeforeRefill before = RefillNotice(run);

  std::string joined;
  size_t lines = 0;
  do {
    LineSpan line = ReadLine(file, kFuzzSite, before);
    joined += line.Text();
    WriteLinePassingThrough(run, line.Text(), kFuzzSite);
    joined += LineEndWritten(file);
    ++lines;
  } while (!AtEndOfText(file, kFuzzSite, before));

  WriteOutRun(run);
  WriteOut(writer, kFuzzSite);
  std::string output(static_cast<size_t>(lseek(written, 0, SEEK_END)), '\0');
  if (pread(written, output.data(), output.size(), 0) != static_cast<ssize_t>(output.size())) std::abort();

  size_t expected_lines = 0;
  std::string line_end;
  std::string expected = NormalisedText(text, expected_lines, line_end);
  if (joined != expected || output != expected || lines != expected_lines) std::abort();
  return 0;
}
