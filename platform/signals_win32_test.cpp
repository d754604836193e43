// The console's control events on Windows: which end each leads to, and what that end
// puts back. The console's closing is handed to the handler as the system would hand
// it, in a process of its own that it ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/partialwork.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/winconsole.h"
#include "platform/winsupport.h"

namespace {

constexpr int kEndedAsAtAHangUp = 128 + 1;
// Statuses of the ending process that say a step before the event went wrong.
constexpr int kNoWorkFile = 3;
constexpr int kNotInCodePage865 = 4;
constexpr int kNoKeyMode = 5;

// A folder of this test's own, the same in the process that the event ends, which
// runs the test again up to that point.
std::wstring ScratchFolder(const wchar_t* what) {
  wchar_t temporary[MAX_PATH + 1] = {};
  const DWORD size = GetTempPathW(MAX_PATH + 1, temporary);
  std::wstring folder = std::wstring(temporary, size) + L"tovrek-console-" + what;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

HANDLE OpenConsoleInput() {
  return CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

DWORD WINAPI AwaitKey(void*) {
  KeyPair key{};
  TerminalWaitForKey(key, false);
  return 0;
}

// Waits (boundedly) until the console's input leaves line mode, as the key wait
// takes it.
bool KeyModeTaken(HANDLE input, DWORD line_mode) {
  for (int tries = 0; tries < 3000; ++tries) {
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode) && mode != line_mode) return true;
    Sleep(10);
  }
  return false;
}

// In the process that the event ends: the run's hooks, a partial work file under its
// name, and, where there is a console, a key awaited; then the event.
[[noreturn]] void CloseMidRun(unsigned long event, bool await_key, DWORD line_mode) {
  InstallInterruptHooks();
  if (GetConsoleOutputCP() != 0 && GetConsoleOutputCP() != 865) std::_Exit(kNotInCodePage865);
  const std::string name = "_Work_.$$$";
  HANDLE work = CreateFileW(L"_Work_.$$$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  FileIdentity identity;
  if (work == INVALID_HANDLE_VALUE || IdentityOf(work, identity) != 0) std::_Exit(kNoWorkFile);
  OsNoteNamedWorkFile(&name, &identity);
  if (await_key) {
    HANDLE input = OpenConsoleInput();
    if (CreateThread(nullptr, 0, AwaitKey, nullptr, 0, nullptr) == nullptr || !KeyModeTaken(input, line_mode)) {
      std::_Exit(kNoKeyMode);
    }
  }
  TakeConsoleControlEvent(event);
  std::_Exit(0);  // not reached: the event ends the process
}

DWORD WINAPI CloseTheConsole(void*) {
  TakeConsoleControlEvent(CTRL_CLOSE_EVENT);
  return 0;
}

}  // namespace

// Closing the console or shutting down ends the run as the Linux tool ends when its
// terminal hangs up: 128 plus the hang-up signal's number, the partial work file
// taken away, the console's input mode and output code page as they were before.
TEST(ConsoleEvents, ClosingTheConsoleEndsAsAHangUpWithTheConsolePutBack) {
  struct Case {
    const char* What;
    const wchar_t* Folder;
    unsigned long Event;
  };
  const Case cases[] = {
      {"the console closed", L"closed", CTRL_CLOSE_EVENT},
      {"the system shut down", L"shutdown", CTRL_SHUTDOWN_EVENT},
  };
  HANDLE input = OpenConsoleInput();
  DWORD line_mode = 0;
  const bool console_input = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &line_mode);
  UINT code_page = GetConsoleOutputCP();
  // In 865 already, the code page's return could not be seen.
  if (code_page == 865 && SetConsoleOutputCP(850)) code_page = 850;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::wstring folder = ScratchFolder(c.Folder);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    DeleteFileW(L"_Work_.$$$");
    EXPECT_EXIT(CloseMidRun(c.Event, console_input, line_mode), testing::ExitedWithCode(kEndedAsAtAHangUp), "");
    EXPECT_EQ(GetFileAttributesW(L"_Work_.$$$"), INVALID_FILE_ATTRIBUTES);
    DWORD mode = 0;
    if (console_input && GetConsoleMode(input, &mode)) {
      EXPECT_EQ(mode, line_mode);
    }
    EXPECT_EQ(GetConsoleOutputCP(), code_page);
    SetCurrentDirectoryW(L"..");
    RemoveDirectoryW(folder.c_str());
  }
  if (code_page == 850) SetConsoleOutputCP(865);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!console_input || code_page == 0) {
    GTEST_SKIP() << "wine gives a program no console off a terminal: the console's mode and code page put back "
                    "are seen where Windows.ClosingTheConsoleEndsAsAHangUpWithTheConsolePutBack runs this on one";
  }
}

// Ctrl-C and Ctrl-Break are the interrupt, recorded for the next check; a logoff,
// which only a run started by a service ever sees and for any user, leaves the run
// going.
TEST(ConsoleEvents, InterruptsAreRecordedAndALogoffLeavesTheRunGoing) {
  struct Case {
    const char* What;
    unsigned long Event;
    int Interrupt;
  };
  const Case cases[] = {
      {"Ctrl-C", CTRL_C_EVENT, 1},
      {"Ctrl-Break", CTRL_BREAK_EVENT, 1},
      {"a logoff", CTRL_LOGOFF_EVENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    InstallInterruptHooks();
    EXPECT_TRUE(TakeConsoleControlEvent(c.Event));
    EXPECT_EQ(InterruptPending.load(), c.Interrupt);
    InterruptPending = 0;
    RemoveInterruptHooks();
  }
}

// Once the run's own end is under way, neither an interrupt nor the console's closing
// changes it: the end goes on to its own status.
TEST(ConsoleEvents, AnEndUnderWayKeepsItsStatus) {
  constexpr int kOwnStatus = 101;
  EXPECT_EXIT(
      {
        InstallInterruptHooks();
        HoldSignalsToTheEnd();
        TakeConsoleControlEvent(CTRL_BREAK_EVENT);
        if (InterruptPending != 0) std::_Exit(1);
        HANDLE closing = CreateThread(nullptr, 0, CloseTheConsole, nullptr, 0, nullptr);
        if (closing == nullptr) std::_Exit(2);
        // A handler that ended the process would have done so by now; one that holds
        // never returns.
        if (WaitForSingleObject(closing, 1000) != WAIT_TIMEOUT) std::_Exit(3);
        RemoveInterruptHooks();
        std::exit(kOwnStatus);
      },
      testing::ExitedWithCode(kOwnStatus), "");
}
