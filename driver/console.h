// Write statements to the console. Each statement goes into standard output's
// 128-byte buffer; on a character device the buffer is written out at the end of
// every statement, so a prompt shows before the tool waits. Every statement is
// checked at once.
#pragma once

#include <initializer_list>
#include <string_view>

#include "convert/linereader.h"
#include "driver/failstop.h"

// Standard input, read for the Enter after a warning; standard output is the console
// file (driver/consolefile.h) that these statements write to.
extern LineReader StandardInput;

// Opens standard input and output as the console on the given handles.
void OpenStandardFiles(int input_handle, int output_handle);

// One piece of a write statement. Bytes that come from a file or a name are marked:
// on a terminal their control bytes are shown in caret notation (ESC as ^[), so no
// file or name can drive the terminal. Elsewhere every byte goes out as it is.
struct ConsolePart {
  std::string_view Bytes;
  bool FromOutside = false;
  ConsolePart(const char* bytes) : Bytes(bytes) {}
  ConsolePart(std::string_view bytes, bool from_outside = false)
      : Bytes(bytes), FromOutside(from_outside) {}
};

inline ConsolePart Outside(std::string_view bytes) { return {bytes, true}; }

// The terminal the answer key is read from, when standard output is not that
// terminal: the statements of the dialogue and the warnings are shown there too, as
// on a screen, while standard output gets its bytes as ever. -1 when there is none.
extern int DialogueTerminal;
// While on, each statement also goes to the dialogue terminal.
void ShowAlsoOnDialogueTerminal(bool on);

// Writes the parts with no line end.
void ConsoleWrite(CheckSite site, std::initializer_list<ConsolePart> parts);
// Writes the parts and ends the line with CR LF.
void ConsoleWriteLine(CheckSite site, std::initializer_list<ConsolePart> parts);
