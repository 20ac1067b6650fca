// A library for the tests of LoadLibraryA and GetProcAddress.
extern "C" __attribute__((visibility("default"))) int Win32TestAnswer() { return 42; }
