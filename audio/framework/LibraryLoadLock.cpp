/*
 * Defines the single lock object that the header declares extern.
 */
#include "audio/framework/LibraryLoadLock.h"

TCriticalSection LibraryLoadLock;
