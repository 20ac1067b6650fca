// TAuConverter: the base of every stage. It pulls from its Input, passes read-ahead
// requests and pause/resume up to it, and reports its input's format. A stage
// implements DoBeginRead, DoEndRead and DoReadBlock (see TAuInput.h for who calls them,
// on which thread, under which lock).
//
// A stage's hooks, as a rule:
//   DoBeginRead   Input->BeginRead(); set Busy; Size = Input->Size; Position = 0; set up
//   DoReadBlock   Input->ReadBlock(Buffer, Bytes); look at or change the block; hand it on
//                 (the pointer as it came when the data are not changed)
//   DoEndRead     Input->EndRead(); clear Busy
#pragma once

#include "audio/framework/SharedValues.h"
#include "audio/framework/TAuInput.h"

class TAuConverter : public TAuInput {
 public:
  explicit TAuConverter(TComponent* Owner);
  ~TAuConverter() override;

  // The upstream input, not owned. Changed only by SetInput, under DataLock; the pull
  // reads it under DataLock, the format queries without a lock (from any thread, also
  // while SetInput runs), hence atomic.
  TSharedRef<TAuInput> Input;

  // The input's format; 0 without an input. Bits per sample come modulo 128 unless
  // KeepFormatFlag is set.
  uint32_t GetBitsPerSample() override;
  uint32_t GetChannels() override;
  int32_t GetSampleRate() override;

  // The pull of a stage, under DataLock: nothing once the data have ended; otherwise
  // DoReadBlock, counted into Position, cut so that it ends exactly at a known Size.
  // A pull that starts exactly at Size calls DoReadBlock once more and returns 0 bytes.
  void ReadBlock(uint8_t*& Buffer, uint32_t& Bytes) override;
  // Passed to Input (under DataLock, so a change of input cannot cut in).
  void Prefetch(uint32_t Bytes) override;
  // Passed to Input.
  void PauseSource() override;
  void ResumeSource() override;
  void InterruptRead() override;

  // The setter of Input. Ignored when Value is this stage. Under DataLock: a running
  // stage ends its old input's run and begins Value's before storing it, so it changes
  // its source in place; an idle one only stores Value. Any thread but one that holds a
  // DataLock nearer the source.
  virtual void SetInput(TAuInput* Value);

 protected:
  // When Input is being destroyed, the stage forgets it. The dying input's run is not
  // ended from here: its own destructor has already run its derived parts down, so none
  // of its hooks can be called any more.
  void Notification(TComponent* AComponent, TOperation Operation) override;
};
