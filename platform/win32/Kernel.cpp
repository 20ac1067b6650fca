// Kernel services: the program file, libraries loaded by name over dlopen, the
// performance counter, sleeping, the last-error value and the COM start-up count.
#include <dlfcn.h>
#include <link.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/trace/Trace.h"
#include "platform/win32/Detail.h"

namespace {

// Each thread keeps its own value, so a failure on one thread never overwrites the code another is
// about to read. Most calls here set it only when they fail, so it means something only right
// after a failed call.
thread_local DWORD tLastError = ERROR_SUCCESS;
thread_local int tComInitCount = 0;

// The program's instance handle: where its image would be based on the original
// platform. Never a pointer of ours, so it cannot be mistaken for a library handle.
HINSTANCE ProgramInstance() { return reinterpret_cast<HINSTANCE>(uintptr_t(0x00400000)); }

// readlink writes no terminating zero, so the string is built from the returned length. A failed
// read gives an empty string.
std::string ProgramPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// The slash stays on, so a file name can be appended directly: "/opt/app/player" gives
// "/opt/app/".
std::string ProgramFolder() {
  std::string path = ProgramPath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "NAME.DLL" -> "libname.so"; a name with a '/' is a path and stays as it is.
std::string LinuxLibraryName(std::string name) {
  // Returned before the lowercasing below, because paths on Linux are case-sensitive.
  if (name.find('/') != std::string::npos) return name;
  // Only ASCII letters change, whatever the locale; the bytes of UTF-8 characters pass through
  // untouched.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  // Matches anywhere in the name, so a versioned "libfoo.so.2" passes too.
  if (name.find(".so") != std::string::npos) return name;  // a Linux name already
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0)
    name.resize(name.size() - 4);
  // "Sound.DLL" ends as "libsound.so", while "LibFoo.dll" is not prefixed twice and ends as
  // "libfoo.so".
  if (name.compare(0, 3, "lib") != 0) name = "lib" + name;
  return name + ".so";
}

// Loading and handle lookup share this search, differing only in extraFlags, so GetModuleHandleA
// tries the same places in the same order as LoadLibraryA.
void* OpenLibrary(const std::string& name, int extraFlags) {
  const std::string linuxName = LinuxLibraryName(name);
  if (linuxName.find('/') == std::string::npos) {
    // Beside the program first, as the original platform looks in the program's
    // folder first; then where an installed copy keeps its libraries; then the
    // library path.
    const std::string folder = ProgramFolder();
    // A candidate that exists but fails to load does not end the search; the next place is tried.
    for (const std::string& path :
         {folder + linuxName, folder + win32::kInstalledLibraryFolder + linuxName})
      if (access(path.c_str(), R_OK) == 0)
        if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags)) return h;
  }
  return dlopen(linuxName.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags);
}

}  // namespace

DWORD WINAPI GetLastError() { return tLastError; }
void WINAPI SetLastError(DWORD error) { tLastError = error; }

DWORD WINAPI GetCurrentProcessId() { return DWORD(getpid()); }
// The kernel's thread id, not a pthread_t; on the main thread it equals the process id.
DWORD WINAPI GetCurrentThreadId() { return DWORD(syscall(SYS_gettid)); }

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  HMODULE h = ProgramInstance();
  if (moduleName) {
    // With RTLD_NOLOAD dlopen only finds a library that is already loaded and never brings one in.
    h = reinterpret_cast<HMODULE>(OpenLibrary(moduleName, RTLD_NOLOAD));
    // RTLD_NOLOAD counted a reference; the original call counts none.
    if (h) dlclose(h);
    if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
  }
  TRACE_CALL("win32", "GetModuleHandleA(%s) = %p", win32::detail::TraceText(moduleName).c_str(),
             static_cast<void*>(h));
  return h;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  return win32::detail::Contained("GetModuleFileNameA", DWORD(0), [&]() -> DWORD {
    std::string path;
    if (!module || module == ProgramInstance()) {
      path = ProgramPath();
    } else {
      link_map* map = nullptr;
      // The loader's own record of the library's path. If dlinfo fails, path stays empty and the
      // call ends in ERROR_MOD_NOT_FOUND.
      if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
    }
    DWORD result = 0;
    if (path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
    } else if (!fileName || size == 0) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
    } else if (path.size() >= size) {
      // Cut and zero-terminated, and the caller is told.
      win32::detail::CopyOut(path, fileName, size);
      // The terminating zero needs room too: a 20-character path in a 20-byte buffer is cut and
      // returns 20, the buffer size and not the length needed.
      result = size;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
    } else {
      result = DWORD(win32::detail::CopyOut(path, fileName, size));
      SetLastError(ERROR_SUCCESS);
    }
    TRACE_CALL("win32", "GetModuleFileNameA(%p, %u) = %u \"%s\"", static_cast<void*>(module), size,
               result, path.c_str());
    return result;
  });
}

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  return win32::detail::Contained("LoadLibraryA", HMODULE(nullptr), [&]() -> HMODULE {
    HMODULE h = nullptr;
    const char* error = nullptr;
    // A null name must not reach OpenLibrary, which would build a std::string from it.
    if (fileName && *fileName) {
      h = reinterpret_cast<HMODULE>(OpenLibrary(fileName, 0));
      // Read at once, since a later dl call on this thread may replace the text.
      if (!h) error = dlerror();
    }
    if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
    TRACE_CALL("win32", "LoadLibraryA(%s) = %p%s%s", win32::detail::TraceText(fileName).c_str(),
               static_cast<void*>(h), error ? " " : "", error ? error : "");
    return h;
  });
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  FARPROC proc = nullptr;
  // The program's handle is a made-up address that dlsym cannot take, and an ordinal is a small
  // number in place of a name, which dlsym would read as a string pointer.
  if (module && module != ProgramInstance() && procName && !IS_INTRESOURCE(procName))
    proc = reinterpret_cast<FARPROC>(dlsym(module, procName));
  if (!proc) SetLastError(ERROR_PROC_NOT_FOUND);
  TRACE_CALL("win32", "GetProcAddress(%p, %s) = %p", static_cast<void*>(module),
             win32::detail::TraceText(procName).c_str(), reinterpret_cast<void*>(proc));
  return proc;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  BOOL ok = FALSE;
  // The program's handle never came from dlopen, so it succeeds without reaching dlclose.
  if (module == ProgramInstance())
    ok = TRUE;
  else if (module)
    ok = dlclose(module) == 0 ? TRUE : FALSE;
  if (!ok) SetLastError(ERROR_INVALID_HANDLE);
  TRACE_CALL("win32", "FreeLibrary(%p) = %d", static_cast<void*>(module), ok);
  return ok;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds, widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
  // QueryPerformanceFrequency must state the same unit.
  count->QuadPart = LONGLONG(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  TRACE_CALL("win32", "QueryPerformanceCounter() = 1 (%lld)",
             static_cast<long long>(count->QuadPart));
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 1000000000LL;
  TRACE_CALL("win32", "QueryPerformanceFrequency() = 1 (%lld)",
             static_cast<long long>(frequency->QuadPart));
  return TRUE;
}

DWORD WINAPI GetTickCount() {
  const DWORD now = win32::detail::Milliseconds();
  TRACE_CALL("win32", "GetTickCount() = %u", now);
  return now;
}

void WINAPI Sleep(DWORD milliseconds) {
  TRACE_CALL("win32", "Sleep(%u)", milliseconds);
  // INFINITE is tested before the timed sleep, which would otherwise end after about 49.7 days.
  // pause returns after a handled signal, hence the loop.
  if (milliseconds == 0)
    sched_yield();
  else if (milliseconds == INFINITE)
    for (;;) pause();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

HRESULT WINAPI CoInitialize(LPVOID reserved) {
  // The first call on a thread gives S_OK, nested ones S_FALSE; both count and both need a
  // CoUninitialize.
  const HRESULT hr = tComInitCount++ == 0 ? S_OK : S_FALSE;
  TRACE_CALL("win32", "CoInitialize(%p) = %d", reserved, hr);
  return hr;
}

void WINAPI CoUninitialize() {
  // A surplus call stops at zero; a negative count would make the next first CoInitialize return
  // S_FALSE.
  if (tComInitCount > 0) --tComInitCount;
  TRACE_CALL("win32", "CoUninitialize()");
}
