// One queued event of the chain: a heap record owned by the event thread's queue until it
// is dispatched, then freed by the event thread.
#pragma once

#include <cstdint>

#include "audio/framework/AuEvents.h"

class TAuThread;

enum : uint8_t {
  ekProgress = 0,   // an output's OnProgress, on the main thread
  ekDone = 1,       // the end of an output's run; OnDone is read when it is dispatched
  ekComponent = 2,  // any component's own event, on the main thread
  ekDirect = 3,     // called on the event thread itself; nothing posts it today
};

struct TChainEvent {
  uint8_t Kind = ekComponent;
  TComponent* Sender = nullptr;  // the component the event is about; passed to Handler
  TComponentEvent Handler;       // copied when posted; for ekDone filled in at dispatch
  TAuThread* Thread = nullptr;   // ekDone: the worker whose run ended
  uint32_t Run = 0;              // ekDone: the number of the run that ended
};
