#include "audio/framework/TAuInput.h"

#include <exception>
#include <mutex>

#include "audio/framework/EAuException.h"
#include "audio/framework/SampleHelpers.h"
#include "audio/framework/TEventHandler.h"

TAuInput::TAuInput(TComponent* Owner) : TComponent(Owner) {}

TAuInput::~TAuInput() {
  // Records this input posted must not reach a handler once it is gone.
  ForgetEventsOf(this);
}

int32_t TAuInput::GetTotalSeconds() { return 0; }

int64_t TAuInput::GetTotalFrames() { return 0; }

void TAuInput::SetKeepFormatFlag(bool Value) { KeepFormatFlag = Value; }

void TAuInput::ServePrefetched(uint8_t*& Buffer, uint32_t& Bytes) {
  const uint32_t held = PrefetchCount - PrefetchOffset;
  if (Bytes > held) Bytes = held;
  Buffer = PrefetchBuffer.data() + PrefetchOffset;
  PrefetchOffset += Bytes;
  Position += Bytes;
  if (PrefetchOffset >= PrefetchCount) {
    PrefetchCount = 0;
    PrefetchOffset = 0;
  }
}

void TAuInput::ReadBlock(uint8_t*& Buffer, uint32_t& Bytes) {
  std::lock_guard guard(DataLock);
  if (PrefetchCount > 0) {
    ServePrefetched(Buffer, Bytes);
    return;
  }
  DoReadBlock(Buffer, Bytes);  // the hook keeps Position itself
}

void TAuInput::ForceEndRead() {
  try {
    EndRead();
  } catch (...) {
    // Ending whatever happens is the point of this call: the failure of the end has no
    // one to go to.
  }
  Busy = false;
}

void TAuInput::Prefetch(uint32_t Bytes) {
  std::lock_guard guard(DataLock);
  // Earlier read-ahead data not yet all delivered: nothing more is read. (Looked at under
  // the lock, since a seek on another thread may drop the data meanwhile.)
  if (PrefetchCount > 0) return;
  if (PrefetchBuffer.size() < Bytes) PrefetchBuffer.resize(Bytes);
  bool ended = false;
  const uint32_t got = FillBuffer(this, PrefetchBuffer.data(), Bytes, ended);
  if (got > 0) {
    PrefetchCount = got;
    PrefetchOffset = 0;
    Position -= got;  // the same bytes are counted again when they are delivered
  }
}

void TAuInput::PauseSource() {}

void TAuInput::ResumeSource() {}

void TAuInput::InterruptRead() {}

void TAuInput::BeginRead() {
  std::unique_lock guard(DataLock);
  EndOfData = false;
  try {
    DoBeginRead();
  } catch (const std::exception& e) {
    EndOfData = true;
    guard.unlock();
    // The caller sees the chain's own exception class with the hook's message.
    throw EAuException(e.what());
  } catch (...) {
    EndOfData = true;
    guard.unlock();
    throw EAuException("Unknown error at the start of a run");
  }
}

void TAuInput::EndRead() {
  std::lock_guard guard(DataLock);
  PrefetchCount = 0;
  PrefetchOffset = 0;
  DoEndRead();
}

void TAuInput::LockData() { DataLock.Enter(); }

void TAuInput::UnlockData() { DataLock.Leave(); }

uint32_t FillBuffer(TAuInput* Input, uint8_t* Buffer, uint32_t Bytes, bool& EndOfData) {
  uint32_t filled = 0;
  uint32_t got = Bytes;
  while (filled < Bytes && got > 0) {
    got = Bytes - filled;
    uint8_t* block = nullptr;
    Input->ReadBlock(block, got);
    if (got > 0) CopyBlock(Buffer + filled, block, got);
    filled += got;
  }
  EndOfData = (got == 0);
  return filled;
}
