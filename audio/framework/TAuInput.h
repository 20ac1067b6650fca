// TAuInput: every source and every stage of the chain is one. It keeps the pull
// contract between neighbours:
//
//   1. start  BeginRead travels from the output up to the source (each stage's
//             DoBeginRead calls BeginRead on its own input, then reads its input's format
//             and Size on the way back);
//   2. data   ReadBlock pulls one block; 0 bytes means the data have ended. The block
//             belongs to the stage that produced it and stays valid until the caller's
//             next call on that stage: a stage that does not change the data hands on its
//             input's block as it came (blocks travel by pointer);
//   3. read-ahead  Prefetch(N) between pulls: converters pass it up, the source keeps
//             the bytes in PrefetchBuffer and hands them out first;
//   4. end    EndRead travels up to the source, which closes.
//
// Format queries may be called at any time from any thread and take no lock.
// Lock order and threads: see AuFramework.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/SyncObjs.h"

class TAuInput : public TComponent {
 public:
  explicit TAuInput(TComponent* Owner);
  // Records this input posted and not yet delivered are dropped (ForgetEventsOf): no
  // handler is called with an input that is gone.
  ~TAuInput() override;

  // Bytes delivered to callers since the current run began. Written under DataLock;
  // atomic because the output's progress and other threads read it without the lock.
  std::atomic<int64_t> Position{0};
  // Bytes the run will deliver in all; -1 unknown (a live stream), 0 no usable format.
  // Written under DataLock; atomic for the same reason as Position.
  std::atomic<int64_t> Size{0};
  // Bytes per sample frame, set by a file input's start of run. DataLock.
  uint16_t FrameSize = 0;
  // A run is in progress: set by the start-of-run hook of sources and stages, cleared by
  // their end-of-run hook and by ForceEndRead (which runs outside DataLock). Atomic.
  std::atomic<bool> Busy{false};
  // Guards the run state and every read. Re-entrant: a loop restart and Prefetch take it
  // again on the same thread.
  TCriticalSection DataLock;
  // The run has delivered its last block; cleared by BeginRead. DataLock.
  bool EndOfData = false;
  // A converter reports its input's bits per sample unchanged instead of modulo 128.
  // Atomic: set from any thread, read by the format queries.
  std::atomic<bool> KeepFormatFlag{false};
  // Read-ahead data: grows to the largest request, never shrinks. DataLock.
  std::vector<uint8_t> PrefetchBuffer;
  uint32_t PrefetchCount = 0;   // bytes held in PrefetchBuffer; 0 = none. DataLock.
  uint32_t PrefetchOffset = 0;  // bytes of PrefetchBuffer already delivered. DataLock.

  // --- virtual operations, in slot order ---

  // The format of the data this input delivers. Any thread, no lock of their own.
  virtual uint32_t GetBitsPerSample() = 0;
  virtual uint32_t GetChannels() = 0;
  virtual int32_t GetSampleRate() = 0;  // sample frames per second
  // Total play time in whole seconds and total sample frames; 0 here.
  virtual int32_t GetTotalSeconds();
  virtual int64_t GetTotalFrames();

 protected:
  // The per-class start of a run. Called only by BeginRead, on the thread that starts the
  // run (the output's worker), with DataLock held and EndOfData already cleared. A stage
  // calls BeginRead on its own input here, then takes its input's format and Size and
  // sets Busy; a source opens and learns its format and Size. Any exception reaches the
  // caller of BeginRead as an EAuException with the same message.
  virtual void DoBeginRead() = 0;
  // The per-class end of a run. Called only by EndRead, with DataLock held and the
  // read-ahead data already dropped. A stage calls EndRead on its own input; a source
  // closes. It clears Busy. An exception reaches the caller of EndRead.
  virtual void DoEndRead() = 0;
  // Produces the next block. Called only by this object's ReadBlock, on the worker, with
  // DataLock held. On entry Bytes is the most the caller will take; on return Buffer is
  // the block's start and Bytes its length (never more than asked; 0 = no more data).
  // The block stays valid until the next call on this object. A source keeps Position
  // through its ReadBlock; a stage's pull does (see TAuConverter).
  virtual void DoReadBlock(uint8_t*& Buffer, uint32_t& Bytes) = 0;

 public:
  // Stores KeepFormatFlag.
  virtual void SetKeepFormatFlag(bool Value);
  // The public pull, same arguments as DoReadBlock. Here: read-ahead data first, then
  // DoReadBlock. Sources and stages override it (TAuStreamedInput, TAuConverter).
  virtual void ReadBlock(uint8_t*& Buffer, uint32_t& Bytes);
  // Ends the run whatever happens: EndRead with its exception swallowed, then Busy
  // cleared.
  virtual void ForceEndRead();
  // Reads ahead up to Bytes from this same input into PrefetchBuffer, unless earlier
  // read-ahead data are still held. Under DataLock. Called by the output between pulls.
  virtual void Prefetch(uint32_t Bytes);
  // Playback pauses / resumes. Nothing here.
  virtual void PauseSource();
  virtual void ResumeSource();
  // A stop is asked for: a source that waits in a pull (for the network) or in an open
  // returns at once, the pull with no data, and waits no more until it is closed. Any
  // thread, no lock; a stage passes it up to its input. Nothing here: a source that
  // never waits has nothing to cut short.
  virtual void InterruptRead();

  // --- non-virtual ---

  // Starts a run: under DataLock clears EndOfData and calls DoBeginRead. When the hook
  // raises, EndOfData is set, the lock is left and an EAuException with the caught
  // exception's message is raised.
  void BeginRead();
  // Ends a run: under DataLock drops the read-ahead data and calls DoEndRead; its
  // exception reaches the caller, the lock is left in all cases.
  void EndRead();
  void LockData();    // enter DataLock
  void UnlockData();  // leave DataLock

 protected:
  // Serves read-ahead bytes: at most Bytes of what PrefetchBuffer still holds, counted
  // into Position. Caller holds DataLock and has seen PrefetchCount above 0.
  void ServePrefetched(uint8_t*& Buffer, uint32_t& Bytes);
};

// Fills the caller's buffer of Bytes bytes from Input, pull after pull, until it is full
// or a pull returns 0 bytes; returns the bytes filled. EndOfData reports that the input
// ended before the buffer was full (a request of 0 bytes reports it too; a buffer filled
// exactly does not, the next call finds the end). Copies with CopyBlock; takes no lock
// of its own. Runs on the thread that pulls (the worker).
uint32_t FillBuffer(TAuInput* Input, uint8_t* Buffer, uint32_t Bytes, bool& EndOfData);
