// Kernel services: the program file, libraries loaded by name, global atoms, the
// performance counter, sleeping, and the last-error value.
#pragma once

#include "platform/win32/WinTypes.h"

using FARPROC = intptr_t(WINAPI*)();

union LARGE_INTEGER {
  __extension__ struct {
    DWORD LowPart;
    LONG HighPart;
  };
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

// --- Last error (one value per thread)

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_HOTKEY_ALREADY_REGISTERED = 1409;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_HOTKEY_NOT_REGISTERED = 1419;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_MENU_ITEM_NOT_FOUND = 1456;

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

// --- Processes and threads

// The kernel's ids (getpid, gettid).
DWORD WINAPI GetCurrentProcessId();
DWORD WINAPI GetCurrentThreadId();

// --- Modules

// Null: the program's instance handle (the handle its resources are loaded with).
// A name: the handle of that library if it is loaded (as LoadLibraryA names it).
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
// Full path of the program file (null or the program's handle) or of a loaded
// library, as the bytes the file system holds. The result is cut to size - 1 bytes
// and zero-terminated when it does not fit: then the return value is size and the
// last error ERROR_INSUFFICIENT_BUFFER. Otherwise returns the length without the zero.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// Loads a shared library by its Windows name: "NAME.DLL" is "libNAME.so" (lower
// case; "libgain.dll" is "libgain.so"), looked for beside the program file first,
// then in the library folder of an installed copy (win32::kInstalledLibraryFolder),
// then on the library path. A name with a '/' is a path and is loaded as it stands.
// Null on failure (ERROR_MOD_NOT_FOUND). Loading twice gives the same handle and
// needs two FreeLibrary calls.
HMODULE WINAPI LoadLibraryA(LPCSTR fileName);

namespace win32 {
// Where an installed copy keeps the libraries its programs load, from the programs'
// folder: "<prefix>/bin/orvanelite" loads "<prefix>/lib/orvane/libbass.so". The install
// rules (cmake/Install.cmake) put them there.
inline constexpr const char* kInstalledLibraryFolder = "../lib/orvane/";
}  // namespace win32

// Null (ERROR_PROC_NOT_FOUND) when the library has no such entry point.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
BOOL WINAPI FreeLibrary(HMODULE module);

// --- Global atoms

inline constexpr ATOM MAXINTATOM = 0xC000;
#define MAKEINTATOM(i) (reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))

// Atoms of names, 0xC000 to 0xFFFF, the same for every caller in the process; names
// are compared ignoring letter case (code page 1251 letters included). Adding a name
// again gives the same atom and counts a reference; "#123" gives the integer atom 123.
ATOM WINAPI GlobalAddAtomA(LPCSTR name);
// Drops one reference; returns 0 on success, the atom when it does not exist.
ATOM WINAPI GlobalDeleteAtom(ATOM atom);
ATOM WINAPI GlobalFindAtomA(LPCSTR name);
UINT WINAPI GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size);

// --- Time

// The monotonic clock in nanoseconds: the frequency is 1 000 000 000.
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds since the system started (the monotonic clock), wrapping at 2^32.
DWORD WINAPI GetTickCount();
// Sleep(0) gives up the rest of the time slice.
void WINAPI Sleep(DWORD milliseconds);
