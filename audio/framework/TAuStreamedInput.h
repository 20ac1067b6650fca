// TAuStreamedInput: the base of every source. It adds the source's own pull, which
// serves read-ahead data first, ends the run at a known Size or at an empty block, and
// starts again from the beginning when Loop is set.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/framework/TAuInput.h"

class TAuStreamedInput : public TAuInput {
 public:
  explicit TAuStreamedInput(TComponent* Owner);
  ~TAuStreamedInput() override;

  // Source stream attached with SetStream, not owned; none by default. A derived source
  // decides what kind of object it reads.
  TObject* Stream = nullptr;
  bool StreamAssigned = false;  // a stream is attached
  // The source can be positioned. A derived source clears it when it opens one that
  // cannot. Atomic: set by the opening thread, read by the worker and by SeekTo.
  std::atomic<bool> Seekable{true};
  // The range to play, in sample frames: first frame, last frame (-1 = to the end).
  // DataLock.
  int64_t StartSample = 0;
  int64_t EndSample = -1;
  // Start again when the data end. Atomic: set from any thread, read by the pull.
  std::atomic<bool> Loop{false};
  // Sample frames in the range; 0 until computed, -1 when a query found the length
  // unknown. Atomic: the format queries compute it on any thread.
  std::atomic<int64_t> TotalFrames{0};

  // Stores Stream and whether it is assigned.
  virtual void SetStream(TObject* Value);

 protected:
  // Positions the source at an absolute sample frame; may change Frame to the frame
  // actually reached; returns success. Called on the worker with DataLock held (loop
  // restart, SeekTo during a run), or on the thread that calls SeekTo, also with
  // DataLock held. A source that cannot be positioned returns false.
  virtual bool SeekSource(int64_t& Frame) = 0;

 public:
  // The source's pull, under DataLock:
  //   1. read-ahead data first, whatever EndOfData says;
  //   2. nothing once the data have ended, until the next BeginRead;
  //   3. DoReadBlock, counted into Position; an empty block, or reaching a known Size,
  //      ends the data (a block past Size is cut to end exactly there);
  //   4. with Loop set, the pull that ended the data restarts the source instead
  //      (SeekSource to StartSample when Seekable, else EndRead and BeginRead on this
  //      input), sets Position to 0 and returns the first block of the next pass; the
  //      block that ended the pass is not delivered. One restart per call.
  void ReadBlock(uint8_t*& Buffer, uint32_t& Bytes) override;

 private:
  // Counts a block that DoReadBlock produced; true when it has just ended the data.
  bool AccountBlock(uint32_t& Bytes);
};
