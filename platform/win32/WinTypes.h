// The basic types, handles and constants of the Windows API, as the system's code
// and the stand-ins use them. Header only, no library behind it: the class library,
// COM, BASS and the window-system stand-ins all include it, so that a DWORD or an
// HWND is the same type everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using QWORD = uint64_t;
using BOOL = int32_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using CHAR = char;
using WCHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPVOID = void*;
using LPCVOID = const void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using ATOM = WORD;
using HRESULT = int32_t;

// Handles are distinct opaque pointer types, so that an icon is never passed as a window.
#define ORVANE_DECLARE_HANDLE(name) \
  struct name##__ {                 \
    int unused;                     \
  };                                \
  using name = name##__*
ORVANE_DECLARE_HANDLE(HWND);
ORVANE_DECLARE_HANDLE(HINSTANCE);
ORVANE_DECLARE_HANDLE(HICON);
ORVANE_DECLARE_HANDLE(HMENU);
ORVANE_DECLARE_HANDLE(HBRUSH);
#undef ORVANE_DECLARE_HANDLE
using HANDLE = void*;
using HCURSOR = HICON;
using HMODULE = HINSTANCE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// Identical redefinitions of these macros are allowed, so another header may define them too.
#define INFINITE 0xFFFFFFFFu
#define WINAPI
#define CALLBACK
#define MAX_PATH 260

inline constexpr WORD LOWORD(DWORD_PTR v) { return WORD(v & 0xFFFF); }
inline constexpr WORD HIWORD(DWORD_PTR v) { return WORD((v >> 16) & 0xFFFF); }
