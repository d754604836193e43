// Reads on Windows that the system cuts short, as Ctrl-C cuts a console read.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/signals.h"
#include "platform/winconsole.h"
#include "platform/winsupport.h"

namespace {

struct PendingRead {
  int Handle = -1;
  char Buffer[16] = {};
  size_t Got = 0;
  int Result = -1;
};

DWORD WINAPI ReadOnce(void* context) {
  auto* read = static_cast<PendingRead*>(context);
  read->Result = OsRead(read->Handle, read->Buffer, sizeof read->Buffer, read->Got);
  return 0;
}

}  // namespace

// The read is cut short first; the interrupt, recorded on another thread as the
// control handler's is, comes only after. Cut short with no interrupt, the read goes
// on and takes what comes.
TEST(WindowsFiles, AReadCutShortEndsAsTheInterruptOrIsMadeAgain) {
  struct Case {
    const char* What;
    bool Interrupt;
  };
  // No interrupt first: its read waits the handler's full moment before it goes on.
  const Case cases[] = {{"no interrupt", false}, {"the interrupt recorded after the read ended", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    HANDLE reading = INVALID_HANDLE_VALUE, writing = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CreatePipe(&reading, &writing, nullptr, 0));
    PendingRead read;
    read.Handle = HandleNumberFor(reading);
    ASSERT_GE(read.Handle, 0);
    HANDLE reader = CreateThread(nullptr, 0, ReadOnce, &read, 0, nullptr);
    ASSERT_NE(reader, nullptr);
    // Fails with ERROR_NOT_FOUND until the reader waits in its read.
    while (!CancelSynchronousIo(reader)) {
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
      ASSERT_EQ(WaitForSingleObject(reader, 1), static_cast<DWORD>(WAIT_TIMEOUT)) << "the read ended uncut";
    }
    if (c.Interrupt) {
      RecordConsoleInterrupt();
    } else {
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(writing, "ok", 2, &written, nullptr));
    }
    ASSERT_EQ(WaitForSingleObject(reader, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(reader);
    if (c.Interrupt) {
      EXPECT_NE(read.Result, 0);
      EXPECT_EQ(InterruptPending.load(), 1);
    } else {
      EXPECT_EQ(read.Result, 0);
      EXPECT_EQ(std::string(read.Buffer, read.Got), "ok");
      EXPECT_EQ(InterruptPending.load(), 0);
    }
    InterruptPending = 0;
    OsClose(read.Handle);
    CloseHandle(writing);
  }
}
