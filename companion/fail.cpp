#include "companion/fail.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "companion/userterm.h"

void CompanionStop(const char* what, bool with_errno, int status) {
  std::string message = std::string("tovrek-utf8: ") + what;
  if (with_errno) message += std::string(": ") + std::strerror(errno);
  message += "\n";
  if (!RestoreUserMode()) message += std::string("tovrek-utf8: terminal mode: ") + std::strerror(errno) + "\n";
  // Nothing is left to do about a message that can't be written: the status says it.
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, message.data(), message.size());
  _exit(status);
}
