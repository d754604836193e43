// The line reader and writer: bytes to lines and back, as the conversion uses them.
#include "convert/linereader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "convert/linewriter.h"
#include "driver/console.h"
#include "tests/support/scratch.h"

namespace {

constexpr CheckSite kTestSite{0x7E57, 0x0001};
using Lines = std::vector<std::string>;

// Reads a file the way the conversion does: a line, then the end test.
Lines ReadAsConversionDoes(const std::string& bytes) {
  ScratchDir dir;
  WriteFileBytes(dir / "in.mec", bytes);
  LineReader file;
  OpenForReading(file, dir / "in.mec", kTestSite);
  Lines lines;
  do {
    lines.emplace_back(ReadLine(file, kTestSite).Text());
  } while (!AtEndOfText(file, kTestSite));
  Close(file, kTestSite);
  return lines;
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

TEST(TextLine, BytesToLines) {
  struct Case { const char* What; std::string Bytes; Lines Expected; };
  const std::string full(255, 'x');
  const Case cases[] = {
      {"CR LF ends lines", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"CR alone ends a line", "ab\rcd", {"ab", "cd"}},
      {"LF alone is an ordinary byte", "ab\ncd\r\n", {"ab\ncd"}},
      {"LF first", "\nab", {"\nab"}},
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
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAsConversionDoes(c.Bytes), c.Expected) << c.What;
}

TEST(TextLine, LongLinesAcrossTheBufferEdgeStayWhole) {
  // The CR is the last byte of the first 64 KiB block, its LF the first of the next.
  std::string first(kDiskBufferSize - 1, 'a');
  std::string second(3 * kDiskBufferSize + 17, 'b');
  EXPECT_EQ(ReadAsConversionDoes(first + "\r\n" + second + "\r\nc"), (Lines{first, second, "c"}));
  // A Ctrl-Z in a later block still ends the text there.
  EXPECT_EQ(ReadAsConversionDoes(second + "\x1A" + "zzz"), Lines{second});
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
