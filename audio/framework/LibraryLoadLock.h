// The process-wide lock under which outside libraries are loaded at run time, so that
// two chains starting at once load a library once. The framework itself never takes
// it; the gain stage's loader does.
#pragma once

#include "platform/vcl/SyncObjs.h"

// Lives from program start to program end.
extern TCriticalSection LibraryLoadLock;
