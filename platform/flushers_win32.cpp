// The flushers on Windows: every job is done on the main thread as it is handed on,
// in its place, and its result kept for its ticket.
#include "platform/flushers.h"

#include <array>

#include "platform/files.h"

namespace {

std::array<int, kMostFlushes> Results{};
std::array<int, kMostFlushes> CloseResults{};
std::array<bool, kMostFlushes> Taken{};

int TakeTicket(int error, int close_error) {
  int ticket = 0;
  while (ticket < kMostFlushes - 1 && Taken[static_cast<size_t>(ticket)]) ++ticket;
  Taken[static_cast<size_t>(ticket)] = true;
  Results[static_cast<size_t>(ticket)] = error;
  CloseResults[static_cast<size_t>(ticket)] = close_error;
  return ticket;
}

}  // namespace

int FlushStart(int handle, FlushKind kind) {
  int error = kind == FlushKind::Data        ? OsSyncData(handle)
              : kind == FlushKind::Directory ? OsSyncDirectory(handle)
                                             : OsClose(handle);
  return TakeTicket(error, 0);
}

int FlushDirectoryThenClose(int directory, const int* closes, int count) {
  int error = OsSyncDirectory(directory);
  int close_error = 0;
  for (int i = 0; i < count; ++i) {
    int closed = OsClose(closes[i]);
    if (close_error == 0) close_error = closed;
  }
  return TakeTicket(error, close_error);
}

bool FlushFinished(int) { return true; }

int FlushWait(int ticket, int* close_error) {
  Taken[static_cast<size_t>(ticket)] = false;
  if (close_error != nullptr) *close_error = CloseResults[static_cast<size_t>(ticket)];
  return Results[static_cast<size_t>(ticket)];
}

int FlushWaitInTurn(int ticket) { return FlushWait(ticket); }

// Nothing waits to be woken for.
void FlushHurry() {}

// Every directory flush is made as it is handed on: none is ever owed.
void FlushOwed(int) {}

void StopFlushers() { Taken.fill(false); }

// Each flush is made as it is handed on, so there is no group to make.
void FlushInGroups(int) {}
