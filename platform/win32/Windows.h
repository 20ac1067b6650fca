// The Windows API of the stand-in, in one include:
//   WinTypes.h  basic types and handles
//   WinBase.h   program file, libraries, atoms, performance counter, Sleep, last error
//   WinUser.h   windows, message queues, menus, icons, hot keys, cursor
//   ShellApi.h  tray icons and balloons
//   MMSystem.h  multimedia timers
//   MMReg.h     wave formats
//   ObjBase.h   CoInitialize
// Tests look at the model behind it through Observe.h.
#pragma once

#include "platform/win32/MMReg.h"
#include "platform/win32/MMSystem.h"
#include "platform/win32/ObjBase.h"
#include "platform/win32/ShellApi.h"
#include "platform/win32/WinBase.h"
#include "platform/win32/WinTypes.h"
#include "platform/win32/WinUser.h"
