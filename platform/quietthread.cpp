#include "platform/quietthread.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>

bool StartQuietThread(std::thread& thread, void (*main)()) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  bool started = true;
  try {
    thread = std::thread(main);
  } catch (const std::system_error&) {
    started = false;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}
