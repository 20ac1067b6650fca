// Places in the delayed start where a test can hold the timer thread that gets there, so
// that a selection on the main thread lands exactly in between. The program sets no
// hook; a stall point then costs one atomic load.
#pragma once

#include <functional>

namespace shell {

enum class StallPoint {
  // A tick of the delayed start has begun, before it tries the start lock.
  TickEntered,
  // A tick that held the start lock has made its start (or given up) and the stop it
  // was handed, if any, and is about to let the lock go.
  TickLeaving,
  // The shutdown found a start under way (the start lock held) and is about to wait
  // for it.
  ShutdownWaitsForStart,
};

// Installs the hook called at every stall point, on the thread that reaches it; an
// empty hook removes it. Calls of the previous hook already under way run to their end.
void SetStallHook(std::function<void(StallPoint)> Hook);

// Calls the hook, if one is installed.
void Stall(StallPoint Where);

}  // namespace shell
