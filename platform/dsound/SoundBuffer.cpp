/*
 * Holds the sample ring a sound device plays from, the checks on wave formats, and the two kinds
 * of buffer object a caller works with. Sound travels from Lock, which copies part of the ring
 * into a staging area, through Unlock, which copies it back, to Pull, which turns it into 16-bit
 * samples and moves the play cursor. The writer and the device's callback thread share the ring,
 * so its cursor, flags and samples are read and changed here under the ring's own lock. The
 * primary buffer has no ring: it keeps a format and answers the other calls with fixed results.
 */
#include "platform/dsound/SoundBuffer.h"

#include <algorithm>
#include <cstring>

#include "platform/dsound/Objects.h"
#include "platform/trace/Trace.h"

namespace dsound {

// Process-wide and atomic, because the device's callback thread reads it in Pull while another
// thread may set it.
std::atomic<bool> gFrozen{false};

void FreezePlayCursors(bool frozen) {
  gFrozen.store(frozen);
  TRACE_CALL("dsound", "FreezePlayCursors(%d)", int(frozen));
}

// --- the ring

Ring::Ring(const WAVEFORMATEX& format, uint32_t bytes)
    : format_(format), lead_(LeadBytes()), data_(bytes, 0) {}

// Runs inside the constructor's initialiser list and reads format_, so format_ has to be
// initialised before lead_. At 22050 Hz with 4-byte frames it gives 220 * 4 = 880 bytes.
uint32_t Ring::LeadBytes() const {
  // The write cursor runs 10 ms ahead of the play cursor (Cursors keeps it within a
  // quarter of the ring), in whole frames.
  const uint32_t frame = format_.nBlockAlign ? format_.nBlockAlign : 1;
  return std::max<uint32_t>(1, format_.nSamplesPerSec / 100) * frame;
}

// The lead is cut to a quarter of the ring, rounded down to whole frames. With a lead of 880 bytes
// and 4-byte frames, a ring of 2000 bytes gets 500. In a ring with less than one frame per quarter
// the lead becomes 0 and both cursors coincide even while playing.
void Ring::Cursors(uint32_t* play, uint32_t* write) const {
  std::lock_guard guard(lock_);
  const uint32_t size = uint32_t(data_.size());
  const uint32_t frame = format_.nBlockAlign ? format_.nBlockAlign : 1;
  const uint32_t lead = std::min(lead_, size / 4 / frame * frame);
  if (play) *play = play_;
  // While stopped the write cursor sits on the play cursor.
  if (write) *write = playing_ ? (play_ + lead) % size : play_;
}

// Rounds down, so with 4-byte frames offset 1003 becomes 1000. The range is not checked here:
// SetCurrentPosition refuses offsets at or past the end first.
void Ring::SetPlayCursor(uint32_t offset) {
  std::lock_guard guard(lock_);
  const uint32_t frame = format_.nBlockAlign ? format_.nBlockAlign : 1;
  play_ = offset / frame * frame;  // positions fall on whole frames
}

// Leaves the cursor alone, so playing resumes where Stop left it. On a ring that already plays,
// only the looping mode changes.
void Ring::Play(bool looping) {
  std::lock_guard guard(lock_);
  playing_ = true;
  looping_ = looping;
}

// Keeps play_ and looping_. Only a one-shot buffer that runs to its end goes back to offset 0.
void Ring::Stop() {
  std::lock_guard guard(lock_);
  playing_ = false;
}

bool Ring::IsPlaying() const {
  std::lock_guard guard(lock_);
  return playing_;
}

bool Ring::IsLooping() const {
  std::lock_guard guard(lock_);
  return looping_;
}

// Copies count bytes from offset, going on at the start of the ring when the range passes its end.
// It needs offset <= size and count <= size: a larger offset would wrap the unsigned subtraction,
// and a larger count would read past the data.
void Ring::CopyOut(uint32_t offset, uint8_t* out, uint32_t count) const {
  std::lock_guard guard(lock_);
  const size_t size = data_.size();
  const size_t first = std::min<size_t>(count, size - offset);
  std::memcpy(out, data_.data() + offset, first);
  std::memcpy(out + first, data_.data(), count - first);
}

// The mirror of CopyOut, with the same limits on offset and count. Holding the lock makes Pull
// wait, so the device never reads a region that is half copied.
void Ring::CopyIn(uint32_t offset, const uint8_t* in, uint32_t count) {
  std::lock_guard guard(lock_);
  const size_t size = data_.size();
  const size_t first = std::min<size_t>(count, size - offset);
  std::memcpy(data_.data() + offset, in, first);
  std::memcpy(data_.data(), in + first, count - first);
}

// Reduces one little-endian sample to 16 bits by keeping its most significant bytes. An 8-bit 0
// becomes -32768 and 255 becomes 32512; 24-bit and 32-bit samples lose their low bytes without
// rounding.
int16_t Ring::Sample16(const uint8_t* p) const {
  switch (format_.wBitsPerSample) {
    case 8:
      return int16_t((int(p[0]) - 128) * 256);  // unsigned, 128 is silence
    case 16:
      return int16_t(uint16_t(p[0] | (p[1] << 8)));
    case 24:
      return int16_t(uint16_t(p[1] | (p[2] << 8)));  // the top two bytes
    case 32:
      return int16_t(uint16_t(p[2] | (p[3] << 8)));
    default:
      return 0;
  }
}

// Writes up to `frames` interleaved frames of `channels` samples and returns how many it wrote.
// The rest of dst is left untouched, so the caller must treat a short count as silence. While
// frozen it returns 0 but playing_ stays set, so GetStatus still reports a playing buffer.
size_t Ring::Pull(int16_t* dst, size_t frames, int channels) {
  std::lock_guard guard(lock_);
  // A device that has stopped taking data: the cursor stands, the device hears silence.
  if (!playing_ || gFrozen.load()) return 0;
  const uint32_t size = uint32_t(data_.size());
  // Needs no guard against 0, because CreateSoundBuffer makes rings only from formats that passed
  // IsPlayableFormat.
  const uint32_t frame = format_.nBlockAlign;
  const int own = format_.nChannels;
  const uint32_t width = format_.wBitsPerSample / 8u;
  size_t done = 0;
  for (; done < frames; ++done) {
    // Tests for a whole frame, not just the end, because the ring's size need not be a multiple of
    // the frame. With 10 bytes and 4-byte frames, offset 8 has no full frame left, so the last 2
    // bytes are skipped. After the wrap a frame fits, since CreateSoundBuffer refuses buffers
    // smaller than one.
    if (play_ + frame > size) {
      if (!looping_) {
        // A buffer played once ends at its last byte and stops there.
        playing_ = false;
        play_ = 0;
        break;
      }
      play_ = 0;
    }
    const uint8_t* p = data_.data() + play_;
    for (int c = 0; c < channels; ++c) {
      const int from = c < own ? c : own - 1;  // a narrower buffer repeats its last channel
      dst[done * size_t(channels) + size_t(c)] = Sample16(p + size_t(from) * width);
    }
    play_ += frame;
    // Wrapping at once keeps a looping cursor below the ring's size. A one-shot cursor stays at
    // the end, where the check at the top of the next frame stops it.
    if (play_ >= size && looping_) play_ = 0;
  }
  return done;
}

// --- the formats

bool IsPlayableFormat(const WAVEFORMATEX* f) {
  if (!f) return false;
  if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // The extensible record adds 22 bytes to the basic one, so this must hold before the cast
    // below reads SubFormat.
    if (f->cbSize < 22) return false;
    const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
    if (!(x->SubFormat == KSDATAFORMAT_SUBTYPE_PCM)) return false;
  } else if (f->wFormatTag != WAVE_FORMAT_PCM) {
    return false;
  }
  // These checks keep nBlockAlign at 1 or more, which lets CreateSoundBuffer divide by it. For 2
  // channels of 16 bits at 44100 Hz the block must be 4 bytes and the byte rate 176400.
  const unsigned bits = f->wBitsPerSample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (f->nChannels < 1 || f->nChannels > 8) return false;
  if (f->nSamplesPerSec < 100 || f->nSamplesPerSec > 384000) return false;
  if (f->nBlockAlign != f->nChannels * bits / 8) return false;
  return f->nAvgBytesPerSec == f->nBlockAlign * f->nSamplesPerSec;
}

// Plain PCM ignores cbSize, whatever the caller left in it.
DWORD FormatBytes(const WAVEFORMATEX* f) {
  if (f->wFormatTag == WAVE_FORMAT_PCM) return sizeof(WAVEFORMATEX);
  return DWORD(sizeof(WAVEFORMATEX)) + f->cbSize;
}

namespace {

// A caller may pass a null format to learn the size first. A buffer that is too small fails before
// anything is stored, *written included.
HRESULT CopyFormat(const WAVEFORMATEXTENSIBLE& have, LPWAVEFORMATEX format, DWORD size,
                   LPDWORD written) {
  const DWORD need = FormatBytes(&have.Format);
  if (!format && !written) return DSERR_INVALIDPARAM;
  if (format) {
    if (size < need) return DSERR_INVALIDPARAM;
    std::memcpy(format, &have, need);
  }
  if (written) *written = need;
  return DS_OK;
}

}  // namespace

// --- the primary buffer

PrimaryBuffer::PrimaryBuffer(com::ComPtr<DirectSound> owner) : owner_(std::move(owner)) {
  format_ = {WAVE_FORMAT_PCM, 2, 22050, 22050 * 2, 2, 8, 0};  // the device's start-up format
}

HRESULT PrimaryBuffer::GetStatus(LPDWORD status) {
  if (!status) return DSERR_INVALIDPARAM;
  *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;  // the mix always runs
  return DS_OK;
}

HRESULT PrimaryBuffer::GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) {
  if (playCursor) *playCursor = 0;
  if (writeCursor) *writeCursor = 0;
  return DS_OK;
}

HRESULT PrimaryBuffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
  WAVEFORMATEXTENSIBLE have{};
  {
    std::lock_guard guard(lock_);
    have.Format = format_;
  }
  return CopyFormat(have, format, size, written);
}

HRESULT PrimaryBuffer::GetVolume(LPLONG volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  return DSERR_CONTROLUNAVAIL;
}

HRESULT PrimaryBuffer::Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) {
  // Writing the mix directly is not offered.
  TRACE_CALL("dsound", "IDirectSoundBuffer(primary)::Lock = DSERR_PRIOLEVELNEEDED (not offered)");
  return DSERR_PRIOLEVELNEEDED;
}

HRESULT PrimaryBuffer::Play(DWORD, DWORD, DWORD flags) {
  TRACE_CALL("dsound", "IDirectSoundBuffer(primary)::Play(%#x) = 0", flags);
  return DS_OK;
}

HRESULT PrimaryBuffer::SetCurrentPosition(DWORD) { return DSERR_INVALIDCALL; }

HRESULT PrimaryBuffer::SetFormat(LPCWAVEFORMATEX format) {
  HRESULT hr = DS_OK;
  // A null format fails here too, as IsPlayableFormat rejects it.
  if (!IsPlayableFormat(format))
    hr = DSERR_BADFORMAT;
  else if (owner_->Level() < DSSCL_PRIORITY)
    hr = DSERR_PRIOLEVELNEEDED;
  if (hr == DS_OK) {
    std::lock_guard guard(lock_);
    // Just the basic record is kept, so an extensible format is stored as plain PCM and GetFormat
    // reports 18 bytes. The device's mix does not change: its rate and channels come from the
    // first secondary buffer.
    format_ = *format;
    format_.cbSize = 0;
    format_.wFormatTag = WAVE_FORMAT_PCM;
  }
  TRACE_CALL(
      "dsound", "IDirectSoundBuffer(primary)::SetFormat(%u Hz, %u ch, %u bits, tag %#x) = %#x",
      format ? unsigned(format->nSamplesPerSec) : 0u, format ? unsigned(format->nChannels) : 0u,
      format ? unsigned(format->wBitsPerSample) : 0u, format ? unsigned(format->wFormatTag) : 0u,
      unsigned(hr));
  return hr;
}

HRESULT PrimaryBuffer::SetVolume(LONG) { return DSERR_CONTROLUNAVAIL; }

HRESULT PrimaryBuffer::Stop() { return DS_OK; }

HRESULT PrimaryBuffer::Unlock(LPVOID, DWORD, LPVOID, DWORD) { return DSERR_INVALIDCALL; }

// --- the secondary buffer

SecondaryBuffer::SecondaryBuffer(com::ComPtr<DirectSound> owner, std::shared_ptr<Ring> ring,
                                 DWORD flags)
    : owner_(std::move(owner)), ring_(std::move(ring)), flags_(flags), staging_(ring_->Bytes()) {}

// Stopping first means a callback that comes before the detach gets no frames. owner_ is released
// after this body, so the device object is still alive for Detach.
SecondaryBuffer::~SecondaryBuffer() {
  ring_->Stop();
  owner_->Detach(ring_.get());
  TRACE_CALL("dsound", "IDirectSoundBuffer::Release() freed the buffer");
}

HRESULT SecondaryBuffer::GetStatus(LPDWORD status) {
  if (!status) return DSERR_INVALIDPARAM;
  *status = 0;
  // Stop does not clear the looping flag, so it is reported only along with playing.
  if (ring_->IsPlaying())
    *status = DSBSTATUS_PLAYING | (ring_->IsLooping() ? DSBSTATUS_LOOPING : 0);
  return DS_OK;
}

HRESULT SecondaryBuffer::GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) {
  // A buffer whose device was removed has no position any more: its calls fail with
  // DSERR_NODRIVER, and the device object must be made anew.
  if (owner_->DeviceLost()) {
    TRACE_CALL("dsound", "IDirectSoundBuffer::GetCurrentPosition() = %#x (the device is gone)",
               unsigned(DSERR_NODRIVER));
    return DSERR_NODRIVER;
  }
  uint32_t play = 0, write = 0;
  ring_->Cursors(&play, &write);
  if (playCursor) *playCursor = play;
  if (writeCursor) *writeCursor = write;
  TRACE_CALL("dsound", "IDirectSoundBuffer::GetCurrentPosition() = 0 (play %u, write %u)", play,
             write);
  return DS_OK;
}

HRESULT SecondaryBuffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
  WAVEFORMATEXTENSIBLE have{};
  std::memcpy(&have, &ring_->Format(), sizeof(WAVEFORMATEX));
  return CopyFormat(have, format, size, written);
}

HRESULT SecondaryBuffer::GetVolume(LPLONG volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  *volume = ring_->GetVolume();
  return DS_OK;
}

// The write-cursor flag replaces offset and the entire-buffer flag replaces bytes; both may be
// given. On failure the output pointers are left as they were.
HRESULT SecondaryBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD bytes1,
                              LPVOID* audio2, LPDWORD bytes2, DWORD flags) {
  const uint32_t size = ring_->Bytes();
  HRESULT hr = DS_OK;
  if (flags & DSBLOCK_FROMWRITECURSOR) ring_->Cursors(nullptr, &offset);
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
  if (!audio1 || !bytes1 || offset >= size || bytes == 0 || bytes > size) hr = DSERR_INVALIDPARAM;
  if (hr == DS_OK) {
    // Taken only once the arguments have passed, so a refused call does not leave the buffer
    // locked.
    std::lock_guard guard(lockLock_);
    if (locked_)
      hr = DSERR_INVALIDCALL;  // one lock at a time, as the writer uses it
    else
      locked_ = true;
  }
  DWORD first = 0, second = 0;
  if (hr == DS_OK) {
    // In a ring of 1000 bytes, 500 bytes from offset 800 give regions of 200 and 300. Without
    // audio2 the caller gets just the 200.
    first = std::min<DWORD>(bytes, size - offset);
    second = audio2 ? bytes - first : 0;
    // The writer may read what it locked: the regions start as the ring holds them.
    ring_->CopyOut(offset, staging_.data() + offset, first);
    if (second) ring_->CopyOut(0, staging_.data(), second);
    *audio1 = staging_.data() + offset;
    *bytes1 = first;
    if (audio2) *audio2 = second ? staging_.data() : nullptr;
    if (bytes2) *bytes2 = second;
  }
  TRACE_CALL("dsound", "IDirectSoundBuffer::Lock(%u, %u, %#x) = %#x (%u + %u)", offset, bytes,
             flags, unsigned(hr), first, second);
  return hr;
}

HRESULT SecondaryBuffer::Unlock(LPVOID audio1, DWORD bytes1, LPVOID audio2, DWORD bytes2) {
  HRESULT hr = DS_OK;
  uint8_t* const base = staging_.data();
  const size_t size = staging_.size();
  // Subtracting before comparing avoids forming a pointer beyond the staging area when n is large.
  auto inside = [&](LPVOID p, DWORD n) {
    auto* b = static_cast<uint8_t*>(p);
    return b >= base && b <= base + size && n <= size_t(base + size - b);
  };
  {
    // A refused call leaves locked_ set, so the writer can call Unlock again with the right
    // regions.
    std::lock_guard guard(lockLock_);
    if (!locked_ || !inside(audio1, bytes1) || (audio2 && !inside(audio2, bytes2)))
      hr = DSERR_INVALIDPARAM;
    else
      locked_ = false;
  }
  if (hr == DS_OK) {
    // Staging is laid out like the ring, so a pointer's distance from its start is the ring
    // offset. Only the byte counts passed here are written back, which may be less than was
    // locked.
    const auto at1 = uint32_t(static_cast<uint8_t*>(audio1) - base);
    ring_->CopyIn(at1, static_cast<uint8_t*>(audio1), bytes1);
    if (audio2 && bytes2)
      ring_->CopyIn(uint32_t(static_cast<uint8_t*>(audio2) - base), static_cast<uint8_t*>(audio2),
                    bytes2);
  }
  TRACE_CALL("dsound", "IDirectSoundBuffer::Unlock(%u, %u) = %#x", bytes1, bytes2, unsigned(hr));
  return hr;
}

HRESULT SecondaryBuffer::Play(DWORD, DWORD, DWORD flags) {
  ring_->Play((flags & DSBPLAY_LOOPING) != 0);
  TRACE_CALL("dsound", "IDirectSoundBuffer::Play(%#x) = 0", flags);
  return DS_OK;
}

HRESULT SecondaryBuffer::SetCurrentPosition(DWORD newPosition) {
  HRESULT hr = DS_OK;
  // Checked before rounding, so the cursor always lands inside the ring.
  if (newPosition >= ring_->Bytes())
    hr = DSERR_INVALIDPARAM;
  else
    ring_->SetPlayCursor(newPosition);
  TRACE_CALL("dsound", "IDirectSoundBuffer::SetCurrentPosition(%u) = %#x", newPosition,
             unsigned(hr));
  return hr;
}

HRESULT SecondaryBuffer::SetFormat(LPCWAVEFORMATEX) {
  return DSERR_INVALIDCALL;  // a secondary buffer keeps the format it was made with
}

HRESULT SecondaryBuffer::SetVolume(LONG volume) {
  HRESULT hr = DS_OK;
  if (!(flags_ & DSBCAPS_CTRLVOLUME))
    hr = DSERR_CONTROLUNAVAIL;
  else if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
    hr = DSERR_INVALIDPARAM;
  else
    ring_->SetVolume(volume);  // the device scales this source's samples by it
  TRACE_CALL("dsound", "IDirectSoundBuffer::SetVolume(%d) = %#x", volume, unsigned(hr));
  return hr;
}

HRESULT SecondaryBuffer::Stop() {
  ring_->Stop();
  TRACE_CALL("dsound", "IDirectSoundBuffer::Stop() = 0");
  return DS_OK;
}

}  // namespace dsound
