// Keys from the Windows console's key events, in place of the PC keyboard service:
// the console's input is in key mode (no line editing, no echo, no Ctrl-C handling,
// no terminal sequences) only while a key is awaited, and put back as soon as the key
// is read. Keys come from the console itself (CONIN$), never from standard input.
#include "platform/terminal.h"

#include <atomic>

#include "platform/consolekeys.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/winconsole.h"
#include "platform/winsupport.h"

namespace {

constexpr UINT kConsoleCodePage = 865;
#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
constexpr DWORD ENABLE_VIRTUAL_TERMINAL_INPUT = 0x0200;
#endif
constexpr DWORD kLineModes = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                             ENABLE_VIRTUAL_TERMINAL_INPUT | ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT;

HANDLE Input = INVALID_HANDLE_VALUE;
DWORD ModeBeforeKeys = 0;
// Shared with the control handler's thread: whichever puts the mode back first does.
std::atomic<bool> KeyModeOn{false};
std::atomic<UINT> CodePageBefore{0};

int OpenInput() {
  if (Input != INVALID_HANDLE_VALUE) return 0;
  HANDLE opened = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return kErrorGeneralFailure;
  DWORD mode = 0;
  if (!GetConsoleMode(opened, &mode)) {
    CloseHandle(opened);
    return kErrorGeneralFailure;
  }
  Input = opened;
  return 0;
}

int EnterKeyMode(bool discard_typed_ahead) {
  DWORD mode = 0;
  if (!GetConsoleMode(Input, &mode)) return kErrorGeneralFailure;
  ModeBeforeKeys = mode;
  KeyModeOn = true;
  if (!SetConsoleMode(Input, mode & ~kLineModes)) {
    KeyModeOn = false;
    return kErrorGeneralFailure;
  }
  if (discard_typed_ahead && !FlushConsoleInputBuffer(Input)) return kErrorGeneralFailure;
  return 0;
}

// The key event's character in code page 865, where it has one.
void TakeCharacter(const KEY_EVENT_RECORD& record, ConsoleKeyEvent& event) {
  const wchar_t character = record.uChar.UnicodeChar;
  if (character == 0) return;
  char byte = 0;
  BOOL lossy = FALSE;
  int size = WideCharToMultiByte(kConsoleCodePage, WC_NO_BEST_FIT_CHARS, &character, 1, &byte, 1, nullptr,
                                 &lossy);
  event.HasCharacter = size == 1 && !lossy;
  event.Character = static_cast<uint8_t>(byte);
}

int WaitInKeyMode(KeyPair& key) {
  for (;;) {
    if (WaitForSingleObject(Input, INFINITE) != WAIT_OBJECT_0) return kErrorGeneralFailure;
    // One event at a time: what follows the key stays for the next reader.
    INPUT_RECORD record{};
    DWORD count = 0;
    if (!ReadConsoleInputW(Input, &record, 1, &count)) return kErrorGeneralFailure;
    if (count == 0 || record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& pressed = record.Event.KeyEvent;
    ConsoleKeyEvent event;
    event.Down = pressed.bKeyDown != 0;
    event.VirtualKey = pressed.wVirtualKeyCode;
    event.ScanCode = pressed.wVirtualScanCode;
    event.State = pressed.dwControlKeyState;
    TakeCharacter(pressed, event);
    if (KeyFromConsoleEvent(event, key)) return 0;
  }
}

}  // namespace

int TerminalWaitForKey(KeyPair& key, bool discard_typed_ahead) {
  if (int error = OpenInput()) return error;
  int error = EnterKeyMode(discard_typed_ahead);
  if (error == 0) error = WaitInKeyMode(key);
  RestoreTerminal();
  return error;
}

int DialogueTerminalBesides(int output_handle) {
  if (OsIsTerminal(output_handle) || OpenInput() != 0) return -1;
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (output == INVALID_HANDLE_VALUE) return -1;
  return HandleNumberFor(output);
}

void RestoreTerminal() {
  if (KeyModeOn.exchange(false)) SetConsoleMode(Input, ModeBeforeKeys);
}

// A console has no stop and continue.
void ResumeKeyMode() {}

void TakeConsoleForRun() {
  UINT before = GetConsoleOutputCP();
  if (before == 0 || before == kConsoleCodePage) return;
  if (SetConsoleOutputCP(kConsoleCodePage)) CodePageBefore = before;
}

void PutConsoleBack() {
  if (UINT before = CodePageBefore.exchange(0); before != 0) SetConsoleOutputCP(before);
}
