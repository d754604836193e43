// Standard output as the console's file: a 128-byte buffer in front of the handle.
// Its operations return the error number instead of checking it, so that the failure
// stop can write out what the console still holds as the run ends.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/files.h"

// The console takes 128 bytes before it is written out.
constexpr size_t kConsoleBufferSize = 128;

struct ConsoleFile {
  int Handle = -1;
  HandleKind Kind = HandleKind::Other;
  // On a terminal, bytes from files and names show control bytes as carets.
  bool ShowsControlsAsCarets = false;
  // And bytes 80h-9Fh too, where the locale's character set makes them controls.
  bool ShowsEighthBitControls = false;
  std::array<char, kConsoleBufferSize> Buffer{};
  size_t Used = 0;  // bytes of the buffer not yet written out
};

extern ConsoleFile StandardOutput;

void OpenConsoleFile(int handle);
// Appends the bytes, writing the buffer out each time it fills; 0 or the first error.
int ConsoleAppend(std::string_view bytes);
// Hands what the buffer holds to the operating system; 0 or the error. The buffer is
// empty afterwards either way.
int ConsoleWriteOut();
