// Test helper for Windows: runs a program in its own console and shows the console's
// output code page before the program starts and after it ends, with its exit status.
// Usage: tovrek_console_probe.exe PROGRAM [ARGUMENT...]
// A Ctrl-C or Ctrl-Break reaches every program of the console: the helper takes it
// and goes on, so that it can show what the program left.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

BOOL WINAPI KeepRunning(DWORD) { return TRUE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: tovrek_console_probe PROGRAM [ARGUMENT...]\n", stderr);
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
  for (int i = 1; i < argc; ++i) command += (i > 1 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "probe: the program did not start (%lu)\n", GetLastError());
    return 2;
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
