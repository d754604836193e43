// Test helper for Windows: runs a program in its own console and shows the console's
// output code page before the program starts and after it ends, with its exit status.
// Usage: tovrek_console_probe.exe [--break-on NAME] PROGRAM [ARGUMENT...]
// A Ctrl-C or Ctrl-Break reaches every program of the console: the helper takes it
// and goes on, so that it can show what the program left. With --break-on, the
// program runs in a process group of its own, and the helper sends that group a
// Ctrl-Break once a file NAME shows up in the current folder (the test makes it when
// the program is where the test wants it).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

BOOL WINAPI KeepRunning(DWORD) { return TRUE; }

bool Exists(const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Waits for the file `name` in the current folder, or for the program to end; true
// when the file came.
bool WaitForFile(const std::wstring& name, HANDLE program) {
  HANDLE change = FindFirstChangeNotificationW(L".", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  if (change == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "probe: the folder can't be watched (%lu)\n", GetLastError());
    return false;
  }
  bool came = false;
  while (!(came = Exists(name))) {
    HANDLE waited[] = {change, program};
    if (WaitForMultipleObjects(2, waited, FALSE, INFINITE) != WAIT_OBJECT_0) break;
    if (!FindNextChangeNotification(change)) break;
  }
  FindCloseChangeNotification(change);
  return came;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  std::wstring break_on;
  if (argc > 2 && std::wstring(argv[1]) == L"--break-on") {
    break_on = argv[2];
    first = 3;
  }
  if (argc <= first) {
    std::fputs("usage: tovrek_console_probe [--break-on NAME] PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  if (!SetConsoleCtrlHandler(KeepRunning, TRUE)) {
    std::fprintf(stderr, "probe: no control handler (%lu)\n", GetLastError());
    return 2;
  }
  // The test reads these lines from the screen; the program in between may have
  // changed the code page, so they stay in plain ASCII.
  std::printf("probe: code page before %u\n", GetConsoleOutputCP());
  std::fflush(stdout);

  // The arguments need no quotes of their own inside them: names of the test's making.
  std::wstring command;
  for (int i = first; i < argc; ++i) command += (i > first ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const DWORD group = break_on.empty() ? 0 : CREATE_NEW_PROCESS_GROUP;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, group, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "probe: the program did not start (%lu)\n", GetLastError());
    return 2;
  }
  if (!break_on.empty() && WaitForFile(break_on, process.hProcess)) {
    // To the program's group; failing that, to every program of the console.
    if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId) ||
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
      std::printf("probe: Ctrl-Break sent\n");
    } else {
      // Nothing else would end the program: it is ended here, its status no answer.
      std::printf("probe: no Ctrl-Break (%lu)\n", GetLastError());
      TerminateProcess(process.hProcess, 2);
    }
    std::fflush(stdout);
  }
  DWORD status = 0;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.hProcess, &status)) {
    std::fprintf(stderr, "probe: no exit status (%lu)\n", GetLastError());
    return 2;
  }
  std::printf("probe: exit status %lu, code page after %u\n", status, GetConsoleOutputCP());
  std::fflush(stdout);
  return 0;
}
