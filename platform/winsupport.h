// What the Windows platform sources share: names between the tool's bytes (code page
// 865, as on DOS) and the system's UTF-16, the system handle behind a handle number,
// and the one table from Windows error codes to the tool's error numbers.
#pragma once

#include <windows.h>

#include <string>

#include "platform/metadata.h"

// The name in UTF-16; false when its bytes are no name in code page 865.
bool WideName(const std::string& name, std::wstring& wide);
// The name in code page 865; false when it has a character that code page lacks (the
// bytes given then stand for it and lead to no file).
bool NarrowName(const wchar_t* wide, std::string& name);

// The system handle behind a handle number; INVALID_HANDLE_VALUE for none.
HANDLE SystemHandle(int handle);
// A handle number for a system handle just opened, which it then owns; -1 when none
// is left (the system handle is then closed).
int HandleNumberFor(HANDLE system_handle);

// The tool's error number for a Windows error code (GetLastError).
int ErrorNumberFromWindowsError(DWORD error);
inline int LastErrorNumber() { return ErrorNumberFromWindowsError(GetLastError()); }

// Identity of an open file: volume and file index, size, time of the last write;
// the read-only attribute gives a mode without write bits.
int IdentityOf(HANDLE handle, FileIdentity& identity, DWORD* attributes = nullptr);
