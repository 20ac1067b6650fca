// The event types of the audio chain. Each is a handler bound to an object (a
// std::function, "assigned" when non-empty) that takes the component the event is about.
// All but TOutputErrorEvent reach their handlers through the event thread, on the main
// thread (see TEventHandler.h).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/vcl/Classes.h"

// The shape shared by every one-argument event of the chain; the records of the event
// thread hold handlers of this type.
using TComponentEvent = std::function<void(TComponent* Sender)>;

using TOutputDoneEvent = TComponentEvent;       // a run of an output has ended
using TOutputProgressEvent = TComponentEvent;   // the percentage delivered has changed
using TThreadExceptionEvent = TComponentEvent;  // a run failed; LastErrorText says why
using TUnderrunEvent = TComponentEvent;         // the sound device ran dry and was restarted
using TIndicatorEvent = TComponentEvent;        // a new level is ready
using TStreamedAudioEvent = TComponentEvent;    // a stream was opened / started playing

// Called directly on the thread that found the error, not through the event thread.
using TOutputErrorEvent = std::function<void(TComponent* Sender, uint32_t Reason)>;
