// COM start-up of a thread. There is no COM apartment on Linux; the calls keep the
// count the programs expect: S_OK (0) for the first CoInitialize of a thread, S_FALSE
// (1) for each further one; CoUninitialize undoes one.
#pragma once

#include "platform/com/HResult.h"
#include "platform/win32/WinTypes.h"

HRESULT WINAPI CoInitialize(LPVOID reserved);
void WINAPI CoUninitialize();
