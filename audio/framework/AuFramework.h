// The audio component framework: a chain of components that moves interleaved PCM
// blocks from a source through stages into an output, pulled by the output's worker
// thread, with the chain's events delivered on the main thread by one event thread.
//
//   source (TAuTaggedFileIn) -> stage (TAuConverter) -> ... -> output (TAuOutput)
//                       <---- ReadBlock pulls travel this way ----
//
// Lock order: output end first, towards the source.
//
//   OutputLock of an output      serialises StartOutput and the change of its Input;
//                                held only for a check and a store, never while anything
//                                waits or while the chain runs
//   DataLock of each input       the stage nearest the output first, then its input, and
//                                so on up to the source (a stage holds its own DataLock
//                                while it pulls from its input); re-entrant
//   OpenLock of a file input     inside its DataLock when a run opens the source; alone
//                                when a format query opens it
//   LibraryLoadLock              taken by a stage's start of run, inside its DataLock
//   EventLock of the event thread  a leaf: only queue operations run under it, so any
//                                thread holding any of the locks above may post an event
//
// No lock is ever taken in the other direction, and no framework lock is held while an
// event handler runs or while any side waits for another thread.
//
// Threads:
//   main thread        creates and destroys components, runs every event handler, stops
//                      outputs (StopOutput)
//   any app thread     starts a run (StartOutput), opens and checks a source, queries formats
//   worker (one per output, "orvane[output]")   runs the whole chain: BeginOutput, the block
//                      loop, EndOutput; posts the output's events
//   event thread (one per process, "orvane[events]")   takes the posted records in order and
//                      runs their handlers on the main thread through the class library's
//                      synchronized call, waiting until each has run
//
// How the hand-over between these threads is kept safe by construction is described
// at the top of TAuOutput.h.
#pragma once

#include "audio/framework/AuEvents.h"
#include "audio/framework/EAuException.h"
#include "audio/framework/LibraryLoadLock.h"
#include "audio/framework/TAuConverter.h"
#include "audio/framework/TAuFileIn.h"
#include "audio/framework/TAuInput.h"
#include "audio/framework/TAuOutput.h"
#include "audio/framework/TAuStreamedInput.h"
#include "audio/framework/TAuTaggedFileIn.h"
#include "audio/framework/TAuThread.h"
#include "audio/framework/TAudioTap.h"
#include "audio/framework/TChainEvent.h"
#include "audio/framework/TEventHandler.h"
