#include "audio/framework/TAuFileIn.h"

#include <cmath>
#include <mutex>

#include "audio/framework/EAuException.h"

TAuFileIn::TAuFileIn(TComponent* Owner) : TAuStreamedInput(Owner) {}

TAuFileIn::~TAuFileIn() = default;

uint32_t TAuFileIn::GetBitsPerSample() {
  OpenSource();
  return SourceBits;
}

uint32_t TAuFileIn::GetChannels() {
  OpenSource();
  return SourceChannels;
}

int32_t TAuFileIn::GetSampleRate() {
  OpenSource();
  return int32_t(SourceRate.load());
}

int32_t TAuFileIn::GetTotalSeconds() {
  OpenSource();
  const int64_t bits = GetBitsPerSample();
  const int64_t channels = GetChannels();
  const int64_t rate = GetSampleRate();
  const int64_t size = Size;
  if (bits == 0 || channels == 0 || rate == 0 || size < 0) return 0;
  const int64_t bytesPerSecond = rate * channels * (bits / 8);
  if (bytesPerSecond <= 0) return 0;  // samples narrower than a byte
  return int32_t(std::nearbyint(double(size) / double(bytesPerSecond)));
}

int64_t TAuFileIn::GetTotalFrames() {
  OpenSource();
  const int64_t frameBytes = int64_t(GetChannels()) * GetBitsPerSample() / 8;
  const int64_t size = Size;
  TotalFrames = (size > 0 && frameBytes > 0) ? size / frameBytes : -1;
  return TotalFrames;
}

void TAuFileIn::ForceEndRead() {
  TAuStreamedInput::ForceEndRead();
  OpenCount = 0;
}

void TAuFileIn::SetStream(TObject* Value) {
  CloseSource();
  TAuStreamedInput::SetStream(Value);
}

bool TAuFileIn::SeekTo(int64_t Frame) {
  if (!Seekable) return false;
  const int64_t total = TotalFrames;
  if (total != 0 && Frame > total) return false;
  try {
    std::lock_guard guard(DataLock);
    if (!Busy) {
      StartSample = Frame;
      Position = Frame * FrameSize;
      EndSample = -1;
      return true;
    }
    PrefetchCount = 0;
    PrefetchOffset = 0;
    int64_t target = Frame + StartSample;
    const bool reached = SeekSource(target);
    Position = (target - StartSample) * FrameSize;
    return reached;
  } catch (...) {
    // A source that fails to seek stays where it was; the caller learns it from false.
    return false;
  }
}

void TAuFileIn::SetFileName(const TFileName& Value) {
  // Under OpenLock: a format query on another thread may be opening the source, and it
  // reads the name there. An open under way is cut short first rather than waited for.
  InterruptRead();
  std::lock_guard guard(OpenLock);
  CloseSource();
  WideFileName = AnsiToWide(Value);
  FileName = Value;
}

void TAuFileIn::DoBeginRead() {
  if (Busy) throw EAuException("The component is Busy");
  if (!StreamAssigned && WideFileName.empty()) throw EAuException("The file name is not assigned");
  Busy = true;
  Position = 0;
  OpenSource();
  if (!Valid) {
    // No usable format is no error: the run goes on with a default format and no data.
    SourceBits = 8;
    SourceRate = 8000;
    SourceChannels = 1;
    FrameSize = 1;
    TotalFrames = 0;
    Size = 0;
    return;
  }
  FrameSize = uint16_t(SourceChannels * SourceBits / 8);
  TotalFrames = FrameSize ? Size / FrameSize : 0;  // an unknown Size of -1 gives 0
  if (StartSample > 0) {
    SeekTo(0);  // during a run this positions the source at StartSample
    Position = 0;
  }
  if (StartSample <= 0 && EndSample == -1) return;  // the whole source
  if (EndSample > TotalFrames) EndSample = -1;
  TotalFrames = (EndSample == -1) ? TotalFrames - StartSample : EndSample - StartSample + 1;
  Size = TotalFrames * FrameSize;
}

void TAuFileIn::DoEndRead() {
  CloseSource();
  StartSample = 0;
  EndSample = -1;
  Busy = false;
}
