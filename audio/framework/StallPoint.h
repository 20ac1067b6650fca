// Places in the output's hand-over where a test can hold the thread that gets there, so
// that another thread's step lands exactly in between (a stop that has just lifted its
// block, say). The program sets no hook; a stall point then costs one atomic load.
#pragma once

#include <functional>

namespace aufw {

enum class StallPoint {
  // A synchronous stop has ended its wait and lifted the block of its output's events;
  // on the stopping thread, just before StopOutput returns.
  SyncStopUnblocked,
  // A pull of the Windows Media reader has found its queue empty and is about to wait
  // for data (again, after a wake that brought none); on the pulling thread.
  ReaderFoundNoData,
};

// Installs the hook called at every stall point, on the thread that reaches it; an
// empty hook removes it. Calls of the previous hook already under way run to their end.
void SetStallHook(std::function<void(StallPoint)> Hook);

// Calls the hook, if one is installed.
void Stall(StallPoint Where);

}  // namespace aufw
