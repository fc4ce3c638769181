// Kernel objects with the Win32 calling conventions: handles, named mutexes, named file
// mappings and events, WaitForSingleObject and CloseHandle.
//
// Named mutexes and file mappings live in the prefix's run/ folder and are shared by
// every process of the prefix. An object exists while any process holds a handle to it:
// each handle holds a lock on the object's file, so a process that ends, even by
// kill -9, lets go of its objects without running any code. Names are case-sensitive as
// on Windows; "Local\X" is the same object as "X", "Global\X" is another one. Objects made
// by a program elevated through sudo or pkexec belong to the invoking user, so that
// user's plain runs can open them too.
//
// Events are objects of this process (named ones are found by name within it).
#pragma once
#include <cstddef>
#include <cstdint>

#include "sys/wintypes.h"

namespace sys {

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

struct SECURITY_ATTRIBUTES {
    DWORD nLength = sizeof(SECURITY_ATTRIBUTES);
    void* lpSecurityDescriptor = nullptr;
    BOOL bInheritHandle = 0;
};

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;
constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;

constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_INVALID_ACCESS = 12;

BOOL CloseHandle(HANDLE handle);

// WaitForSingleObject on a mutex (takes ownership; WAIT_ABANDONED when its last owner
// ended without releasing it), an event, or a process (its end). timeoutMs INFINITE waits
// for ever.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);

// CreateMutexW: creates the named mutex or opens the existing one; then GetLastError()
// is ERROR_ALREADY_EXISTS (and initialOwner is ignored, as Windows does). A null or
// empty name makes an unnamed mutex of this process.
HANDLE CreateMutex(const SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, const wchar_t* name);
// OpenMutexW: null with ERROR_FILE_NOT_FOUND when no process holds the mutex.
HANDLE OpenMutex(DWORD access, BOOL inheritHandle, const wchar_t* name);
// ReleaseMutex: FALSE with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);

// CreateFileMappingW on the paging file (file must be INVALID_HANDLE_VALUE): named
// shared memory of the given size, zero-filled when new; an existing one is opened
// with ERROR_ALREADY_EXISTS and keeps its size.
HANDLE CreateFileMapping(HANDLE file, const SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, const wchar_t* name);
HANDLE OpenFileMapping(DWORD access, BOOL inheritHandle, const wchar_t* name);
// bytes 0 maps from offset to the end. The view stays valid after the mapping's handle
// is closed, until UnmapViewOfFile.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes);
BOOL UnmapViewOfFile(const void* view);

// Events (manual or automatic reset).
HANDLE CreateEvent(const SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const wchar_t* name);
HANDLE OpenEvent(DWORD access, BOOL inheritHandle, const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

}  // namespace sys
