// TAudioTap: a pass-through stage that can also record the blocks that pass. Every
// block goes on unchanged; while a recording is open each block is also handed to
// WriteRecording. A concrete tap implements the three recording hooks and requests a
// recording by setting StartRequested (StopRequested to end it).
//
// The recording flags are read and written by the worker inside the pull and set by
// other threads to request a change: atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/framework/TAuConverter.h"
#include "audio/framework/TAuFileIn.h"

class TAudioTap : public TAuConverter {
 public:
  explicit TAudioTap(TComponent* Owner);
  ~TAudioTap() override;

  TFileName FileName;                       // where a recording goes; set through SetFileName
  WideString WideFileName;                  // the same in wide characters
  std::atomic<bool> Recording{false};       // a recording is open
  std::atomic<bool> StartRequested{false};  // open a recording at the next non-empty block
  std::atomic<bool> RecordPaused{false};    // blocks pass without being written
  std::atomic<bool> StopRequested{false};   // close the recording at the next block

  // The input's format unchanged; 0 without an input.
  uint32_t GetBitsPerSample() override;
  uint32_t GetChannels() override;
  int32_t GetSampleRate() override;
  // Pauses the recording, then passes the pause on. Resume: the other way round.
  void PauseSource() override;
  void ResumeSource() override;

 protected:
  // The recording hooks. Called on the worker from inside the pull (DoReadBlock) or the
  // end of the run (DoEndRead), with DataLock held. BeginRecording opens the recording
  // (FileName says where); WriteRecording writes one block, which it must not change;
  // EndRecording closes it.
  virtual void BeginRecording() = 0;
  virtual void EndRecording() = 0;
  virtual void WriteRecording(uint8_t* Buffer, uint32_t Bytes) = 0;

 public:
  // While recording: blocks pass without being written. Resume: written again.
  void PauseRecording();
  void ResumeRecording();
  // Stores the name and its wide copy; an open recording goes on where it was.
  void SetFileName(const TFileName& Value);

 protected:
  // "Input not assigned" without an input; otherwise the input's BeginRead, Busy, Size
  // from the input, Position 0. The recording flags are not touched.
  void DoBeginRead() override;
  // The input's block, handed on unchanged; records it, opens or closes the recording as
  // the flags ask.
  void DoReadBlock(uint8_t*& Buffer, uint32_t& Bytes) override;
  // Ends the input's run first, then closes an open recording; clears Busy.
  void DoEndRead() override;

 private:
  void CloseRecording();
};
