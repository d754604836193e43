#include "driver/failstop.h"

#include <unistd.h>

#include <cstdlib>

#include "convert/textline.h"
#include "platform/diskhelper.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

constexpr int kInterruptStatus = 255;

// The steps every end shares: the disk helper stopped before anything else, so it
// never runs on while the process ends; the console buffer written out (failures
// ignored, the run is ending anyway), the hooks removed and the terminal as it was.
void CloseDown() {
  StopHelper();
  CloseStandardFilesUnchecked();
  RemoveInterruptHooks();
  RestoreTerminal();
}

void AppendHex4(std::string& text, uint16_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string RunErrorMessage(int error_number, CheckSite site) {
  unsigned low_byte = static_cast<unsigned>(error_number) & 0xFF;
  std::string text = "Runtime error ";
  text += static_cast<char>('0' + low_byte / 100);
  text += static_cast<char>('0' + low_byte / 10 % 10);
  text += static_cast<char>('0' + low_byte % 10);
  text += " at ";
  AppendHex4(text, site.Segment);
  text += ':';
  AppendHex4(text, site.Offset);
  text += ".\r\n";
  return text;
}

void RunError(int error_number, CheckSite site) {
  CloseDown();
  // Straight to the handle, past the console buffer; nothing can be done if it fails.
  std::string message = RunErrorMessage(error_number, site);
  const char* rest = message.data();
  size_t left = message.size();
  while (left > 0) {
    ssize_t written = write(STDOUT_FILENO, rest, left);
    if (written <= 0) break;
    rest += written;
    left -= static_cast<size_t>(written);
  }
  std::exit(error_number & 0xFF);
}

void NormalEnd() {
  CloseDown();
  std::exit(0);
}

void InterruptEnd() {
  CloseDown();
  std::exit(kInterruptStatus);
}

void CheckResult(int error_number, CheckSite site) {
  if (InterruptPending) InterruptEnd();
  // An error the disk helper met came first, and stops the run at this check.
  if (int carried = HelperError(); carried != 0) RunError(carried, site);
  if (error_number != 0) RunError(error_number, site);
}
