// Kernel services: the program's file, libraries by their Windows names, the
// last-error value, COM start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/Windows.h"

namespace {

// Checks module paths, library loading, the last error and COM start-up against what Linux and
// other threads show. ProgramPath gives the expected path from the /proc/self/exe link; readlink
// writes no terminating zero, so the string is built from the returned length. State kept per
// thread is tested on a new thread, where it starts afresh.
std::string ProgramPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return std::string(buf, size_t(n));
}

}  // namespace

TEST(Module, FileNameIsTheProgramsPath) {
  char buf[4096];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), ProgramPath());
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buf, sizeof buf), n);
}

TEST(Module, AShortBufferGetsACutZeroTerminatedNameAndTheError) {
  char buf[8];
  // The filler makes a missing terminating zero show up in the comparison below.
  std::memset(buf, '#', sizeof buf);
  // A cut name returns the full buffer size, 8, though only 7 characters and the zero fit.
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), DWORD(sizeof buf));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(buf), ProgramPath().substr(0, 7));
}

TEST(Libraries, AWindowsNameLoadsTheLibraryBesideTheProgram) {
  HMODULE lib = LoadLibraryA("WIN32TESTLIB.DLL");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(LoadLibraryA("win32testlib.dll"), lib);  // the same library, counted twice
  using Answer = int (*)();
  auto answer =
      reinterpret_cast<Answer>(reinterpret_cast<void*>(GetProcAddress(lib, "Win32TestAnswer")));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(lib, "NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  char path[4096];
  const DWORD n = GetModuleFileNameA(lib, path, sizeof path);
  const std::string program = ProgramPath();
  // The Windows name is lowered, loses ".dll" and gains "lib" and ".so"; the directory is the
  // program's own, slash included.
  EXPECT_EQ(std::string(path, n), program.substr(0, program.rfind('/') + 1) + "libwin32testlib.so");
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_TRUE(FreeLibrary(lib));
}

TEST(Libraries, AMissingLibraryGivesNullAndTheError) {
  EXPECT_EQ(LoadLibraryA("NOSUCHLIBRARY.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
}

TEST(LastError, EachThreadHasItsOwn) {
  SetLastError(1234);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(5);
  }).join();
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Com, FirstInitialiseOfAThreadIsOkLaterOnesFalse) {
  std::thread([] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // The S_FALSE call counted too, so it takes two of these before the next CoInitialize gives
    // S_OK again.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
  }).join();
}
