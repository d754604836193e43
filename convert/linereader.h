// Text files as the tool reads them: a line ends at CR (a LF right after it belongs
// to the line end), the first Ctrl-Z ends the text, and a line of any length is kept
// whole. A disk file with no CR before its end of text and at least one LF is Unix
// text: its lines end at LF. Each operation is checked at once; a failure ends the run
// at the caller's check site.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/byteblock.h"
#include "driver/failstop.h"
#include "platform/files.h"

// A line as read, without its line end: it lies in the reader's buffer, or in its
// spill storage when it is longer than a block. It stays valid until the next
// operation on the reader, and may be changed in place.
struct LineSpan {
  char* Data = nullptr;
  size_t Size = 0;
  std::string_view Text() const { return {Data, Size}; }
};

// Told before the reader's buffer changes, for whoever still uses bytes of it.
struct BeforeRefill {
  void (*Call)(void* context) = nullptr;
  void* Context = nullptr;
};

// A file being read line by line: a block of it in the buffer and where the next
// line begins there.
struct LineReader {
  int Handle = -1;
  // A terminal hands over Enter as LF; it counts as the CR that ends a line.
  bool EnterArrivesAsLf = false;
  ByteBlock Buffer;
  size_t Position = 0;       // the next byte to take
  size_t Fill = 0;           // bytes of the buffer that hold text
  off_t BufferOffset = 0;    // where in the file the buffer's first byte lies
  bool PhysicalEnd = false;  // the handle has no more bytes
  bool TextEnded = false;    // a Ctrl-Z was met; Fill stops before it
  // A CR ended the last line; a LF that comes next still belongs to its line end.
  // Looked at by the next read, so the look never waits or moves the buffer early.
  bool LfMayFollow = false;
  // The byte that ends a line: CR, or LF in Unix text. Decided from the whole text
  // by the first operation on a disk file, before any line is read.
  char LineEnd = '\r';
  bool LineEndUndecided = false;
  std::string Spill;       // a line longer than a block
  FileIdentity Identity;   // of an opened disk file
};

// Sets the reader up afresh on a handle; the storage of its buffers is kept from
// the last file, so converting many small files allocates no new ones.
void AttachReader(LineReader& reader, int handle, size_t buffer_size, bool enter_arrives_as_lf);
// Opens a disk file: its line ends are those its text has (see LineEnd).
void OpenForReading(LineReader& reader, const std::string& name, CheckSite site);
// A reader attached at the start of a file takes its line ends from its text too.
void TakeLineEndsFromText(LineReader& reader);
// How a line read from this reader is ended when written back: CR LF, or LF for
// Unix text. Known once the first line is read.
std::string_view LineEndWritten(const LineReader& reader);

// Reads the next line, without its line end, and moves past its CR; a LF after the
// CR is passed over by the next operation on the reader.
LineSpan ReadLine(LineReader& reader, CheckSite site, BeforeRefill before = {});
// Drops the rest of the current line and its line end.
void SkipLine(LineReader& reader, CheckSite site);
bool AtEndOfText(LineReader& reader, CheckSite site, BeforeRefill before = {});

// Whole lines at the reader's position that lie in its buffer with their line ends,
// hold no `byte`, and each end as LineEndWritten says: written back, they are the
// same bytes. Known only once the first line is read.
struct LineBlock {
  std::string_view Bytes;  // the lines with their line ends
  uint64_t Lines = 0;
};
// Takes such lines, as many as follow in the buffer (none at times): the reader moves
// past them, reading nothing. Lines with `byte` are left to ReadLine. Called after
// the end test (AtEndOfText) that follows a line.
LineBlock TakeLinesWithout(LineReader& reader, char byte);
// Closes the handle; standard handles 0 to 2 stay open.
void Close(LineReader& reader, CheckSite site);
