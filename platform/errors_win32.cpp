// The C library's errno values on Windows, for the few calls the tool makes through
// it (the system's own error codes go through ErrorNumberFromWindowsError).
#include "platform/errors.h"

#include <cerrno>

namespace {

int KeptErrno = 0;
int KeptNumber = 0;

int MappedNumber(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOSPC:
    case EFBIG: return kErrorDiskWrite;
    case ENOMEM: return kErrorOutOfMemory;
    case EROFS: return kErrorWriteProtected;
    case EPIPE: return kErrorWriteFault;
    default: return kErrorGeneralFailure;
  }
}

}  // namespace

int ErrorNumberFromErrno(int error) {
  int number = MappedNumber(error);
  if (error != 0) {
    KeptErrno = error;
    KeptNumber = number;
  }
  return number;
}

int ErrnoBehind(int error_number) { return KeptNumber == error_number ? KeptErrno : 0; }

void ForgetErrno() {
  KeptErrno = 0;
  KeptNumber = 0;
}
