// The C library's errno values as the tool's error numbers, on every platform (the
// Windows system's own error codes go through ErrorNumberFromWindowsError).
#include "platform/errors.h"

#include <cerrno>

namespace {

// Per thread: the disk helper maps its own errors, which reach a stop as numbers only.
thread_local int KeptErrno = 0;
thread_local int KeptNumber = 0;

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
    case EISDIR:
#ifdef ELOOP  // not in every C library (Windows' has none)
    case ELOOP:
#endif
      return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    // A used-up quota or file-size limit is a full disk to the user.
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return kErrorDiskWrite;
    case ENOMEM: return kErrorOutOfMemory;
    case EROFS: return kErrorWriteProtected;
    case EPIPE: return kErrorWriteFault;
    case EIO: return kErrorGeneralFailure;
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
