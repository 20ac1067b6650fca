#include "audio/framework/TAuStreamedInput.h"

#include <mutex>

TAuStreamedInput::TAuStreamedInput(TComponent* Owner) : TAuInput(Owner) {}

TAuStreamedInput::~TAuStreamedInput() = default;

void TAuStreamedInput::SetStream(TObject* Value) {
  Stream = Value;
  StreamAssigned = (Value != nullptr);
}

bool TAuStreamedInput::AccountBlock(uint32_t& Bytes) {
  if (Bytes == 0) {
    EndOfData = true;
    return true;
  }
  Position += Bytes;
  const int64_t size = Size;
  const int64_t position = Position;
  if (size > 0 && position >= size) {
    EndOfData = true;
    if (position > size) {
      Bytes -= uint32_t(position - size);
      Position = size;
    }
    return true;
  }
  return false;
}

void TAuStreamedInput::ReadBlock(uint8_t*& Buffer, uint32_t& Bytes) {
  std::lock_guard guard(DataLock);
  const uint32_t requested = Bytes;
  if (PrefetchCount > 0) {
    ServePrefetched(Buffer, Bytes);
    return;
  }
  if (EndOfData) {
    Buffer = nullptr;
    Bytes = 0;
    return;
  }
  DoReadBlock(Buffer, Bytes);
  if (!AccountBlock(Bytes) || !Loop) return;

  // The pass has ended and the source loops: start it again and hand out the first block
  // of the new pass in place of the last bytes of the old one.
  EndOfData = false;
  if (Seekable) {
    SeekSource(StartSample);
  } else {
    EndRead();
    BeginRead();
  }
  Position = 0;
  Bytes = requested;
  DoReadBlock(Buffer, Bytes);
  AccountBlock(Bytes);
}
