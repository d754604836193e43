// The tool's error numbers (DOS numbering) and the one table that maps a Linux errno
// onto them.
#pragma once

enum ErrorNumber : int {
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNoMoreFiles = 18,
  kErrorSharingViolation = 32,
  kErrorDiskWrite = 101,
  kErrorWriteProtected = 150,
  kErrorWriteFault = 160,
  kErrorGeneralFailure = 162,
  kErrorOutOfMemory = 203,
};

// The tool's error number for a failed system call's errno.
int ErrorNumberFromErrno(int error);

// The errno behind the last number mapped on this thread, while that number is
// `error_number`; 0 when none is, so a stop can give the system's own words.
int ErrnoBehind(int error_number);
void ForgetErrno();
