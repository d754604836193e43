// Fuzz target for the line reader: whatever the bytes, the lines read and joined with
// their line end are the text up to its first Ctrl-Z with every line end made CR LF
// (LF in Unix text: no CR before the end, at least one LF), and the number of lines is
// the number of physical lines. The lines also go through a writer
// fed straight from the reader's buffer, which must write exactly the same bytes.
// The text is read line by line, and again with the lines that lack some byte taken
// in blocks, as the conversion takes them. The first input byte picks the buffer
// sizes, so line ends land on every buffer edge.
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

// What reading the text gave: the lines joined with their line ends, the bytes the
// writer wrote, and the number of lines.
struct ReadBack {
  std::string Joined;
  std::string Output;
  size_t Lines = 0;
};

ReadBack ReadAndWriteBack(int handle, int written, size_t reader_size, size_t writer_size,
                          const char* block_byte) {
  if (lseek(handle, 0, SEEK_SET) != 0 || ftruncate(written, 0) != 0 || lseek(written, 0, SEEK_SET) != 0) {
    std::abort();
  }
  LineReader file;
  AttachReader(file, handle, reader_size, false);
  TakeLineEndsFromText(file);
  LineWriter writer;
  AttachWriter(writer, written, writer_size, HandleKind::RegularFile);
  PassThroughRun run{&file, &writer};
  const BeforeRefill before = RefillNotice(run);

  ReadBack back;
  for (;;) {
    if (block_byte != nullptr) {
      LineBlock block = TakeLinesWithout(file, *block_byte);
      if (block.Bytes.find(*block_byte) != std::string_view::npos) std::abort();
      back.Joined += block.Bytes;
      back.Lines += block.Lines;
      WriteLinesPassingThrough(run, block.Bytes, kFuzzSite);
      if (block.Lines > 0 && AtEndOfText(file, kFuzzSite, before)) break;
    }
    LineSpan line = ReadLine(file, kFuzzSite, before);
    back.Joined += line.Text();
    WriteLinePassingThrough(run, line.Text(), kFuzzSite);
    back.Joined += LineEndWritten(file);
    ++back.Lines;
    if (AtEndOfText(file, kFuzzSite, before)) break;
  }
  WriteOutRun(run);
  WriteOut(writer, kFuzzSite);
  back.Output.resize(static_cast<size_t>(lseek(written, 0, SEEK_END)));
  if (pread(written, back.Output.data(), back.Output.size(), 0) != static_cast<ssize_t>(back.Output.size())) {
    std::abort();
  }
  return back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int handle = memfd_create("fuzz-line-reader", 0);
  static const int written = memfd_create("fuzz-line-writer", 0);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (ftruncate(handle, 0) != 0 ||
      pwrite(handle, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    std::abort();
  }
  size_t expected_lines = 0;
  std::string line_end;
  std::string expected = NormalisedText(text, expected_lines, line_end);
  // No block at all, blocks of lines without "[", and blocks cut by a byte of the text.
  const char middle = text.empty() ? 'x' : text[text.size() / 2];
  // Buffers from 1 byte up, and ones past the 64 bytes that blocks are looked at in.
  for (size_t reader_size : {size_t{1} + data[0] % 32, size_t{65} + data[0]}) {
    for (const char* block_byte : {static_cast<const char*>(nullptr), "[", &middle}) {
      ReadBack back = ReadAndWriteBack(handle, written, reader_size, 1 + data[0] / 32, block_byte);
      if (back.Joined != expected || back.Output != expected || back.Lines != expected_lines) std::abort();
    }
  }
  return 0;
}
