// Loads a library by its Windows name as the programs do, and tells where it was found:
//
//   install_load_probe WIN32TESTLIB.DLL
//
// prints the path of the library that was loaded (status 0), or nothing (status 1).
#include <cstdio>

#include "platform/win32/Windows.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HMODULE library = LoadLibraryA(argv[1]);
  if (library == nullptr) return 1;
  char path[4096];
  const DWORD length = GetModuleFileNameA(library, path, sizeof path);
  std::printf("%.*s\n", int(length), path);
  FreeLibrary(library);
  return 0;
}
