// Text files as the tool reads and writes them: a line ends at CR (a LF right after
// it belongs to the line end), the first Ctrl-Z ends the text, a line of any length
// is kept whole, and every written line ends with CR LF. Each operation is checked at
// once and a failure ends the run at the caller's check site.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/failstop.h"
#include "platform/files.h"

// The console takes 128 bytes before it is written out; disk files use 64 KiB, which
// changes no byte of any result but saves system calls on large files.
constexpr size_t kConsoleBufferSize = 128;
constexpr size_t kDiskBufferSize = 64 * 1024;
constexpr off_t kWriteBehindStep = 8 << 20;

// A line as read, without its line end: it lies in the file's buffer, or in its
// spill storage when it is longer than a block. It stays valid until the next
// operation on the file, and may be changed in place.
struct LineSpan {
  char* Data = nullptr;
  size_t Size = 0;
  std::string_view Text() const { return {Data, Size}; }
};

struct TextFile {
  int Handle = -1;
  bool Writing = false;
  HandleKind Kind = HandleKind::Other;
  // A terminal hands over Enter as LF; on reading it counts as the CR that ends a line.
  bool EnterArrivesAsLf = false;
  // Standard output on a terminal: bytes from files and names show control bytes as
  // carets there.
  bool ShowsControlsAsCarets = false;
  std::vector<char> Buffer;
  size_t Position = 0;  // next byte to take (reading) or next free byte (writing)
  size_t Fill = 0;      // bytes of the buffer that hold text (reading)
  bool PhysicalEnd = false;  // the handle has no more bytes
  bool TextEnded = false;    // a Ctrl-Z was met; Fill stops before it
  // A CR ended the last line; a LF that comes next still belongs to its line end.
  // Looked at by the next read, so the look never waits or moves the buffer early.
  bool LfMayFollow = false;
  std::string Spill;         // a line longer than a block
  FileIdentity Identity;  // of an opened or created disk file
  // When set, the bytes written are started on their way to disk every few MiB, so
  // a flush at the end waits only for the last of them.
  bool WriteBehind = false;
  off_t WrittenOut = 0;     // bytes handed to the operating system
  off_t WriteBackFrom = 0;  // start of the bytes not yet started on their way
  // Pass-through (see PassThrough): a run of whole CR LF lines that still lies in
  // the reader's buffer and is written from there. While a run is pending the
  // writer's own buffer is empty, so the run always comes next in the file.
  TextFile* PassThroughTo = nullptr;          // on the reader: the writer it feeds
  const TextFile* PassThroughFrom = nullptr;  // on the writer: the reader
  const char* RunStart = nullptr;
  size_t RunLength = 0;
  CheckSite RunSite{0, 0};
};

extern TextFile StandardInput;
extern TextFile StandardOutput;

// Opens standard input and output as text files on the given handles.
void OpenStandardFiles(int input_handle, int output_handle);
// Writes out what standard output still holds; failures are ignored, since this
// serves only the end of the run.
void CloseStandardFilesUnchecked();

void OpenForReading(TextFile& file, const std::string& name, CheckSite site);
// Lets `writer` take lines read from `reader` straight from the reader's buffer: a
// line that ends with CR LF there is written as it lies, without a copy. The bytes
// written are the same as by copying.
void PassThrough(TextFile& reader, TextFile& writer);
void CreateForWriting(TextFile& file, const std::string& name, CheckSite site);

// Reads the next line, without its line end, and moves past its CR; a LF after the
// CR is passed over by the next operation on the file.
LineSpan ReadLine(TextFile& file, CheckSite site);
// Drops the rest of the current line and its line end.
void SkipLine(TextFile& file, CheckSite site);
bool AtEndOfText(TextFile& file, CheckSite site);

void WriteBytes(TextFile& file, std::string_view bytes, CheckSite site);
void WriteLine(TextFile& file, std::string_view line, CheckSite site);
// Hands what the buffer holds to the operating system.
void WriteOut(TextFile& file, CheckSite site);
// Writes out the rest (when writing) and closes the handle; standard handles 0 to 2
// stay open.
void Close(TextFile& file, CheckSite site);
