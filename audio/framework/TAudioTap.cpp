/*
 * Passes the input's format, pauses and blocks through, and runs a small recording state machine
 * inside the pull. Requests are flags that DoReadBlock acts on once it has fetched a block, so a
 * recording opens and closes on block boundaries. A stop request, an empty block or the end of the
 * run closes it, each through CloseRecording.
 */
#include "audio/framework/TAudioTap.h"

#include "audio/framework/EAuException.h"

TAudioTap::TAudioTap(TComponent* Owner) : TAuConverter(Owner) {}

TAudioTap::~TAudioTap() = default;

uint32_t TAudioTap::GetBitsPerSample() {
  TAuInput* input = Input;
  return input ? input->GetBitsPerSample() : 0;
}

uint32_t TAudioTap::GetChannels() {
  TAuInput* input = Input;
  return input ? input->GetChannels() : 0;
}

int32_t TAudioTap::GetSampleRate() {
  TAuInput* input = Input;
  return input ? input->GetSampleRate() : 0;
}

void TAudioTap::PauseSource() {
  PauseRecording();
  if (TAuInput* input = Input) input->PauseSource();
}

void TAudioTap::ResumeSource() {
  if (TAuInput* input = Input) input->ResumeSource();
  ResumeRecording();
}

void TAudioTap::PauseRecording() {
  // Does nothing without an open recording, so one that is merely requested cannot be paused in
  // advance.
  if (Recording) RecordPaused = true;
}

void TAudioTap::ResumeRecording() { RecordPaused = false; }

void TAudioTap::SetFileName(const TFileName& Value) {
  FileName = Value;
  WideFileName = AnsiToWide(Value);
}

void TAudioTap::DoBeginRead() {
  if (!Input) throw EAuException("Input not assigned");
  Input->BeginRead();
  Busy = true;
  Size = Input->Size.load();
  Position = 0;
}

void TAudioTap::CloseRecording() {
  // Cleared before the hook runs, so a hook that raises leaves no recording marked open; a start
  // requested during the recording is dropped too.
  Recording = false;
  StopRequested = false;
  RecordPaused = false;
  StartRequested = false;
  EndRecording();
}

void TAudioTap::DoReadBlock(uint8_t*& Buffer, uint32_t& Bytes) {
  if (Input) {
    Input->ReadBlock(Buffer, Bytes);
  } else {
    // The input was taken away during the run: the data end here.
    Buffer = nullptr;
    Bytes = 0;
  }
  if (Recording) {
    if (Bytes == 0 || StopRequested) {
      CloseRecording();  // the block that ends the recording is not written
    } else if (!RecordPaused) {
      WriteRecording(Buffer, Bytes);
    }
  } else if (Bytes > 0 && StartRequested) {
    // The block that triggers the opening is also the first one written.
    StartRequested = false;
    Recording = true;
    BeginRecording();
    WriteRecording(Buffer, Bytes);
  }
}

void TAudioTap::DoEndRead() {
  if (Input) Input->EndRead();
  if (Recording) CloseRecording();
  Busy = false;
}
