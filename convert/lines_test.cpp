// The line reader and writer: bytes to lines and back, as the conversion uses them.
#include "convert/linereader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "convert/linewriter.h"
#include "convert/passthrough.h"
#include "driver/console.h"
#include "tests/support/scratch.h"

namespace {

constexpr CheckSite kTestSite{0x7E57, 0x0001};
using Lines = std::vector<std::string>;

// The lines a block holds, each without its line end.
Lines Split(const LineBlock& block, std::string_view line_end) {
  Lines lines;
  std::string_view rest = block.Bytes;
  while (!rest.empty()) {
    size_t end = rest.find(line_end);
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + line_end.size());
  }
  return lines;
}

// Reads a file the way the conversion does: lines without `block_byte` in blocks
// where given, then a line, then the end test; each line is written back as the
// conversion writes it, into `written_back` where given.
Lines ReadAsConversionDoes(const std::string& bytes, std::string* written_back = nullptr,
                           const char* block_byte = nullptr) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.mec", bytes);
  LineReader file;
  OpenForReading(file, dir / "in.mec", kTestSite);
  LineWriter out;
  CreateForWriting(out, dir / "out.mec", kTestSite);
  PassThroughRun run{&file, &out};
  Lines lines;
  for (;;) {
    if (block_byte != nullptr) {
      LineBlock block = TakeLinesWithout(file, *block_byte);
      Lines taken = Split(block, LineEndWritten(file));
      EXPECT_EQ(taken.size(), block.Lines);
      EXPECT_EQ(block.Bytes.find(*block_byte), std::string_view::npos);
      lines.insert(lines.end(), taken.begin(), taken.end());
      WriteLinesPassingThrough(run, block.Bytes, kTestSite);
      if (block.Lines > 0 && AtEndOfText(file, kTestSite, RefillNotice(run))) break;
    }
    LineSpan line = ReadLine(file, kTestSite, RefillNotice(run));
    lines.emplace_back(line.Text());
    WriteLinePassingThrough(run, line.Text(), kTestSite);
    if (AtEndOfText(file, kTestSite, RefillNotice(run))) break;
  }
  WriteOutRun(run);
  Close(out, kTestSite);
  Close(file, kTestSite);
  if (written_back != nullptr) *written_back = ReadFileBytes(dir / "out.mec");
  return lines;
}

std::string JoinedWithCrLf(const Lines& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  return joined;
}

std::string WriteAsConversionDoes(const Lines& lines) {
  ScratchDir dir;
  LineWriter file;
  CreateForWriting(file, dir / "out.mec", kTestSite);
  for (const std::string& line : lines) WriteLine(file, line, kTestSite);
  Close(file, kTestSite);
  return ReadFileBytes(dir / "out.mec");
}

}  // namespace

// Each case's lines, and the bytes they are written back as: with CR LF, unless a
// case says otherwise (Unix text, written back with LF). Each is read line by line,
// and with the lines that hold no "[" (all here) or no "b" taken in blocks.
TEST(TextLine, BytesToLines) {
  struct Case { const char* What; std::string Bytes; Lines Expected; const char* WrittenBack = nullptr; };
  const std::string full(255, 'x');
  const std::string block_of_unix_lines(kDiskBufferSize + 3, '\n');
  // Blocks of lines are looked at 64 bytes at a time.
  const std::string line_of_64 = std::string(62, 'a') + "\r\n";
  const std::string line_end_across = std::string(63, 'a') + "\r\n";
  const Case cases[] = {
      {"CR LF ends lines", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"CR alone ends a line", "ab\rcd", {"ab", "cd"}},
      {"LF alone is an ordinary byte", "ab\ncd\r\n", {"ab\ncd"}},
      {"LF first, CR after it", "\nab\r", {"\nab"}},
      {"Unix text: LF ends lines", "a\nb\n", {"a", "b"}, "a\nb\n"},
      {"Unix text: last line without line end", "a\nb", {"a", "b"}, "a\nb\n"},
      {"Unix text: LF first", "\nab", {"", "ab"}, "\nab\n"},
      {"Unix text: Ctrl-Z ends it, a CR after it counts not", "a\n\nb\x1A\r\n", {"a", "", "b"}, "a\n\nb\n"},
      {"a CR before the end: LF inside lines", "a\nb\nc\r", {"a\nb\nc"}},
      {"a CR past the first block", block_of_unix_lines + "\r", {block_of_unix_lines}},
      {"a LF only after Ctrl-Z: no Unix text", "ab\x1A\n", {"ab"}},
      {"last line without line end", "ab\r\ncd", {"ab", "cd"}},
      {"Ctrl-Z ends the text", "ab\r\n\x1Axyz\r\n", {"ab"}},
      {"Ctrl-Z inside a line", "ab\x1A" "cd", {"ab"}},
      {"Ctrl-Z first", "\x1A" "ab", {""}},
      {"empty file", "", {""}},
      {"CR CR LF", "ab\r\r\n", {"ab", ""}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"trailing CR", "ab\r", {"ab"}},
      {"LF CR", "a\n\rb", {"a\n", "b"}},
      {"255 bytes", full + "\r\n", {full}},
      {"NUL and high bytes", std::string("\0\xFF\x91\r\n", 5), {std::string("\0\xFF\x91", 3)}},
      {"CR LF lines, then a CR alone", "ab\r\ncd\ref\r\n", {"ab", "cd", "ef"}},
      {"a CR alone after 64 bytes of lines", line_of_64 + line_of_64 + "ab\rcd\r\n" + line_of_64,
       {line_of_64.substr(0, 62), line_of_64.substr(0, 62), "ab", "cd", line_of_64.substr(0, 62)}},
      {"a line end across 64 bytes", line_end_across + line_end_across + "b",
       {line_end_across.substr(0, 63), line_end_across.substr(0, 63), "b"}},
  };
  for (const Case& c : cases) {
    for (const char* block_byte : {static_cast<const char*>(nullptr), "[", "b"}) {
      std::string written_back;
      std::string how = block_byte ? std::string(" (blocks without ") + *block_byte + ")" : "";
      EXPECT_EQ(ReadAsConversionDoes(c.Bytes, &written_back, block_byte), c.Expected) << c.What << how;
      EXPECT_EQ(written_back, c.WrittenBack ? std::string(c.WrittenBack) : JoinedWithCrLf(c.Expected))
          << c.What << how;
    }
  }
}

TEST(TextLine, LongLinesAcrossTheBufferEdgeStayWhole) {
  // The CR is the last byte of the first block read, its LF the first of the next.
  std::string first(kDiskBufferSize - 1, 'a');
  std::string second(3 * kDiskBufferSize + 17, 'b');
  for (const char* block_byte : {static_cast<const char*>(nullptr), "["}) {
    EXPECT_EQ(ReadAsConversionDoes(first + "\r\n" + second + "\r\nc", nullptr, block_byte),
              (Lines{first, second, "c"}));
    std::string written_back;
    EXPECT_EQ(ReadAsConversionDoes(first + "\n" + second + "\nc", &written_back, block_byte),
              (Lines{first, second, "c"}));
    EXPECT_EQ(written_back, first + "\n" + second + "\nc\n");
    // A Ctrl-Z in a later block still ends the text there.
    EXPECT_EQ(ReadAsConversionDoes(second + "\x1A" + "zzz", nullptr, block_byte), Lines{second});
  }
}

TEST(TextLine, LinesToBytes) {
  std::string long_line(2 * kDiskBufferSize + 5, 'q');
  EXPECT_EQ(WriteAsConversionDoes({"ab", "cd"}), "ab\r\ncd\r\n");
  EXPECT_EQ(WriteAsConversionDoes({""}), "\r\n");
  EXPECT_EQ(WriteAsConversionDoes({"a\nb", long_line}), "a\nb\r\n" + long_line + "\r\n");
}

TEST(TextLine, SkipLineStopsAtCtrlZAndEndOfInput) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  // The writing end stays open: reading past the Ctrl-Z would wait for ever.
  std::string input = "first\r\nsecond\x1A" "after\r\n";
  ASSERT_EQ(write(pipe_ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  int console = AnonymousFile();
  OpenStandardFiles(pipe_ends[0], console);
  SkipLine(StandardInput, kTestSite);
  EXPECT_FALSE(AtEndOfText(StandardInput, kTestSite));
  SkipLine(StandardInput, kTestSite);
  EXPECT_TRUE(AtEndOfText(StandardInput, kTestSite));
  SkipLine(StandardInput, kTestSite);
  SkipLine(StandardInput, kTestSite);
  close(pipe_ends[0]);
  close(pipe_ends[1]);

  int empty = AnonymousFile();
  OpenStandardFiles(empty, console);
  SkipLine(StandardInput, kTestSite);
  SkipLine(StandardInput, kTestSite);
  EXPECT_TRUE(AtEndOfText(StandardInput, kTestSite));
  close(empty);
  close(console);
}
