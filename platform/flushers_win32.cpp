// The flushers on Windows: every job is done on the main thread as it is handed on,
// in its place, and its result kept for its ticket.
#include "platform/flushers.h"

#include <array>

#include "platform/files.h"

namespace {

std::array<int, kMostFlushes> Results{};
std::array<bool, kMostFlushes> Taken{};

}  // namespace

int FlushStart(int handle, FlushKind kind) {
  int ticket = 0;
  while (ticket < kMostFlushes - 1 && Taken[static_cast<size_t>(ticket)]) ++ticket;
  int error = kind == FlushKind::Data        ? OsSyncData(handle)
              : kind == FlushKind::Directory ? OsSyncDirectory(handle)
                                             : OsClose(handle);
  Taken[static_cast<size_t>(ticket)] = true;
  Results[static_cast<size_t>(ticket)] = error;
  return ticket;
}

bool FlushFinished(int) { return true; }

int FlushWait(int ticket) {
  Taken[static_cast<size_t>(ticket)] = false;
  return Results[static_cast<size_t>(ticket)];
}

// Every directory flush is made as it is handed on: none is ever owed.
void FlushOwed(int) {}

void StopFlushers() { Taken.fill(false); }
