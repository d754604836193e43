// Names, handles, error codes and file identities for the Windows platform sources.
#include "platform/winsupport.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <vector>

#include "platform/errors.h"

namespace {

constexpr UINT kNameCodePage = 865;

}  // namespace

bool WideName(const std::string& name, std::wstring& wide) {
  wide.clear();
  if (name.empty()) return true;
  int size = MultiByteToWideChar(kNameCodePage, MB_ERR_INVALID_CHARS, name.data(),
                                 static_cast<int>(name.size()), nullptr, 0);
  if (size <= 0) return false;
  wide.resize(static_cast<size_t>(size));
  MultiByteToWideChar(kNameCodePage, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                      wide.data(), size);
  // A NUL byte would cut the name short where the system reads it.
  return wide.find(L'\0') == std::wstring::npos;
}

bool NarrowName(const wchar_t* wide, std::string& name) {
  name.clear();
  int length = static_cast<int>(wcslen(wide));
  if (length == 0) return true;
  BOOL lossy = FALSE;
  int size = WideCharToMultiByte(kNameCodePage, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0,
                                 nullptr, &lossy);
  if (size <= 0) return false;
  name.resize(static_cast<size_t>(size));
  lossy = FALSE;
  WideCharToMultiByte(kNameCodePage, WC_NO_BEST_FIT_CHARS, wide, length, name.data(), size, nullptr,
                      &lossy);
  return !lossy;
}

HANDLE SystemHandle(int handle) {
  if (handle < 0) return INVALID_HANDLE_VALUE;
  intptr_t system_handle = _get_osfhandle(handle);
  if (system_handle == -1 || system_handle == -2) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(system_handle);
}

int HandleNumberFor(HANDLE system_handle) {
  int handle = _open_osfhandle(reinterpret_cast<intptr_t>(system_handle), _O_BINARY);
  if (handle < 0) CloseHandle(system_handle);
  return handle;
}

int ErrorNumberFromWindowsError(DWORD error) {
  // No errno lies behind it: a stop gives the cause in its own words.
  if (error != ERROR_SUCCESS) ForgetErrno();
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND: return kErrorFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_PATHNAME: return kErrorPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return kErrorTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_PRIVILEGE_NOT_HELD: return kErrorAccessDenied;
    case ERROR_INVALID_HANDLE: return kErrorInvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return kErrorOutOfMemory;
    case ERROR_NO_MORE_FILES: return kErrorNoMoreFiles;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return kErrorSharingViolation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return kErrorDiskWrite;
    case ERROR_WRITE_PROTECT: return kErrorWriteProtected;
    case ERROR_WRITE_FAULT:
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return kErrorWriteFault;
    default: return kErrorGeneralFailure;
  }
}

int IdentityOf(HANDLE handle, FileIdentity& identity, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return LastErrorNumber();
  identity = FileIdentity{};
  identity.Device = info.dwVolumeSerialNumber;
  identity.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  identity.Mode = static_cast<mode_t>((directory ? _S_IFDIR : _S_IFREG) | (read_only ? 0444 : 0666));
  identity.Size = static_cast<off_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  // The time of the last write in 100 ns steps since 1601: all that is compared is
  // whether it changed.
  const uint64_t ticks =
      (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  identity.Modified.tv_sec = static_cast<time_t>(ticks / 10000000);
  identity.Modified.tv_nsec = static_cast<long>(ticks % 10000000 * 100);
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  return 0;
}
