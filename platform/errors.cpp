#include "platform/errors.h"

#include <cerrno>

int ErrorNumberFromErrno(int error) {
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
    case ELOOP: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    // A used-up quota or file-size limit is a full disk to the user.
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskWrite;
    case ENOMEM: return kErrorOutOfMemory;
    case EROFS: return kErrorWriteProtected;
    case EPIPE: return kErrorWriteFault;
    case EIO: return kErrorGeneralFailure;
    default: return kErrorGeneralFailure;
  }
}
