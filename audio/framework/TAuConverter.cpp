/*
 * Passes format queries and control calls up to the input and pulls blocks down through the
 * derived stage's DoReadBlock. Pulls, read-ahead and input changes take DataLock; format queries,
 * pause, resume and interrupt work on one loaded copy of Input instead. Once EndOfData is set,
 * pulls stay empty until BeginRead clears it.
 */
#include "audio/framework/TAuConverter.h"

#include <mutex>

TAuConverter::TAuConverter(TComponent* Owner) : TAuInput(Owner) {}

TAuConverter::~TAuConverter() {
  if (Input) Input->RemoveFreeNotification(this);
}

uint32_t TAuConverter::GetBitsPerSample() {
  TAuInput* input = Input;
  if (!input) return 0;
  const uint32_t bits = input->GetBitsPerSample();
  return KeepFormatFlag ? bits : bits % 128;
}

uint32_t TAuConverter::GetChannels() {
  TAuInput* input = Input;
  return input ? input->GetChannels() : 0;
}

int32_t TAuConverter::GetSampleRate() {
  TAuInput* input = Input;
  return input ? input->GetSampleRate() : 0;
}

void TAuConverter::ReadBlock(uint8_t*& Buffer, uint32_t& Bytes) {
  std::lock_guard guard(DataLock);
  if (EndOfData) {
    Buffer = nullptr;
    Bytes = 0;
    return;
  }
  DoReadBlock(Buffer, Bytes);
  Position += Bytes;
  const int64_t size = Size;
  const int64_t position = Position;
  // With Size 1000, Position 900 and a 300-byte block, position becomes 1200: Bytes drops to 100
  // and Position to 1000.
  if (size > 0 && position > size) {
    Bytes -= uint32_t(position - size);
    Position = size;
    EndOfData = true;
  }
  if (Bytes == 0) EndOfData = true;
}

void TAuConverter::Prefetch(uint32_t Bytes) {
  std::lock_guard guard(DataLock);
  if (Input) Input->Prefetch(Bytes);
}

void TAuConverter::PauseSource() {
  if (TAuInput* input = Input) input->PauseSource();
}

void TAuConverter::ResumeSource() {
  if (TAuInput* input = Input) input->ResumeSource();
}

void TAuConverter::InterruptRead() {
  // Taking DataLock here would wait for the very pull to be interrupted, which holds it
  // throughout.
  if (TAuInput* input = Input) input->InterruptRead();
}

void TAuConverter::SetInput(TAuInput* Value) {
  if (Value == this) return;
  std::lock_guard guard(DataLock);
  if (Busy) {
    // Setting the same Input again while Busy restarts its run.
    if (Input) Input->EndRead();
    if (Value) Value->BeginRead();
  }
  if (Input && Input != Value) Input->RemoveFreeNotification(this);
  Input = Value;
  if (Value) Value->FreeNotification(this);
}

void TAuConverter::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr && AComponent == Input) {
    std::lock_guard guard(DataLock);
    Input = nullptr;
  }
  TAuInput::Notification(AComponent, Operation);
}
