// Text files as the tool writes them: every line ends with CR LF (LF for Unix text,
// see convert/linereader.h). A changed file can be carried towards disk by the disk
// helper while it is written. Each operation is checked at once; a failure ends the
// run at the caller's check site.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "convert/byteblock.h"
#include "driver/failstop.h"
#include "platform/files.h"

// Told before a writer with no handle yet hands its first bytes to the operating
// system: it makes the file then, so a file nothing is written to is never made.
struct BeforeFirstWrite {
  void (*Call)(void* context) = nullptr;
  void* Context = nullptr;
};

// A file being written: the bytes not yet handed to the operating system, and how
// many have been.
struct LineWriter {
  int Handle = -1;
  HandleKind Kind = HandleKind::Other;
  ByteBlock Buffer;
  size_t Used = 0;        // bytes of the buffer not yet written out
  off_t WrittenOut = 0;   // bytes handed to the operating system
  // The file will replace its source, so the disk helper may carry its bytes to disk
  // while writing goes on and the final flush waits only for the last of them.
  bool WriteBehind = false;
  FileIdentity Identity;  // of a created disk file
  BeforeFirstWrite MakeFile;  // while Handle is -1: who makes the file
};

// Sets the writer up afresh on a handle, keeping the storage of its buffer.
void AttachWriter(LineWriter& writer, int handle, size_t buffer_size, HandleKind kind);
void CreateForWriting(LineWriter& writer, const std::string& name, CheckSite site);

void WriteBytes(LineWriter& writer, std::string_view bytes, CheckSite site);
// The line and its line end: CR LF, or LF for a line of Unix text.
void WriteLine(LineWriter& writer, std::string_view line, CheckSite site,
               std::string_view line_end = "\r\n");
// Hands what the buffer holds to the operating system.
void WriteOut(LineWriter& writer, CheckSite site);
// Hands bytes that lie elsewhere straight to the operating system, after what the
// buffer holds, so they come next in the file.
void WriteThrough(LineWriter& writer, std::string_view bytes, CheckSite site);
// Makes the bytes handed to the operating system durable: the helper lets go of the
// file, an error it met stops the run here, then the file's data is flushed.
void FlushToDisk(LineWriter& writer, CheckSite site);
// Writes out the rest and closes the handle; standard handles 0 to 2 stay open.
void Close(LineWriter& writer, CheckSite site);
