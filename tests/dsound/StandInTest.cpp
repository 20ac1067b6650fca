// The DirectSound stand-in on SDL's disk driver: enumeration and creation, the checks of
// CreateSoundBuffer, Lock with two regions, cursors that move with what the device took
// and wrap, a looping buffer that plays what was not refreshed again (bit for bit),
// sample widths, volume, and the wrapper's free-space arithmetic on a frozen cursor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "audio/dsound/DSWrapper.h"
#include "platform/com/ComPtr.h"
#include "platform/dsound/DSound.h"
#include "platform/win32/WinBase.h"
#include "platform/win32/WinUser.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

namespace {

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = WORD(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

// The descriptor holds the caller's format pointer, not a copy, so the format has to live until
// CreateSoundBuffer has returned.
DSBUFFERDESC Secondary(WAVEFORMATEX* format, DWORD bytes,
                       DWORD flags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2) {
  DSBUFFERDESC d{};
  d.dwSize = DSBUFFERDESC_SIZE32;
  d.dwFlags = flags;
  d.dwBufferBytes = bytes;
  d.lpwfxFormat = format;
  return d;
}

// Writes bytes at offset through Lock/Unlock (both regions).
void Write(IDirectSoundBuffer* buffer, DWORD offset, const std::vector<uint8_t>& bytes) {
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // A fatal assertion in this helper ends only the helper. The calling test runs on, with the
  // failure recorded and the bytes not written.
  ASSERT_EQ(buffer->Lock(offset, DWORD(bytes.size()), &p1, &n1, &p2, &n2, 0), DS_OK);
  ASSERT_EQ(n1 + n2, bytes.size());
  std::memcpy(p1, bytes.data(), n1);
  // The second region exists only when the range runs past the buffer's end, and what it takes are
  // the bytes left over from the first.
  if (n2) std::memcpy(p2, bytes.data() + n1, n2);
  ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
}

// Joins the two regions in ring order, so a range across the buffer's end comes back as one run of
// bytes. A refused Lock gives an empty vector. It takes the lock itself, so a caller still holding
// one would get nothing back.
std::vector<uint8_t> ReadBack(IDirectSoundBuffer* buffer, DWORD offset, DWORD bytes) {
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  std::vector<uint8_t> out;
  if (buffer->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0) != DS_OK) return out;
  out.assign(static_cast<uint8_t*>(p1), static_cast<uint8_t*>(p1) + n1);
  if (n2) out.insert(out.end(), static_cast<uint8_t*>(p2), static_cast<uint8_t*>(p2) + n2);
  buffer->Unlock(p1, n1, p2, n2);
  return out;
}

// Each test gets a DirectSound object at priority level, playing into a raw file in its own
// scratch directory. What was heard is then read back from that file, while the COM calls are
// checked directly.
class StandIn : public testing::Test {
 protected:
  void SetUp() override {
    // SDL takes its driver and its output file from the environment, so both are set before
    // anything can open the device.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir_.File("out.raw").c_str(), 1);
    dsound::FreezePlayCursors(false);
    ASSERT_EQ(DirectSoundCreate(nullptr, ds_.put(), nullptr), DS_OK);
    // Without a level CreateSoundBuffer is refused, and a format on the primary buffer needs
    // priority, so the fixture asks for that once for all its tests.
    ASSERT_EQ(ds_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
  }
  // The freeze is a switch for the whole process, not for one buffer. This runs even after a
  // failed assertion, so a frozen cursor does not carry over into the next test.
  void TearDown() override { dsound::FreezePlayCursors(false); }

  // The format is taken by value and its local copy stays alive across the call that reads it
  // through the descriptor. The default flags give volume control only, and a test of the missing
  // control passes others.
  com::ComPtr<IDirectSoundBuffer> Make(WAVEFORMATEX format, DWORD bytes,
                                       DWORD flags = DSBCAPS_CTRLVOLUME) {
    com::ComPtr<IDirectSoundBuffer> b;
    DSBUFFERDESC d = Secondary(&format, bytes, flags);
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, b.put(), nullptr), DS_OK);
    return b;
  }

  // The raw file says nothing about its layout, so the channels and rate must be those of the
  // buffer that was played.
  streamkit::Capture Captured(int channels, int rate) {
    return streamkit::Capture(dir_.File("out.raw"), channels, rate);
  }

  // The first frame of the capture whose samples are not all zero.
  static size_t Onset(const streamkit::Capture& cap) {
    // Stays SIZE_MAX, with a failure recorded, when nothing but zeros arrives before the deadline.
    // Tests take this frame as the start of their buffer, which holds only if the buffer's first
    // frame is not silent.
    size_t at = SIZE_MAX;
    EXPECT_TRUE(streamkit::WaitUntil([&] {
      const auto pcm = cap.Read(0, cap.Frames());
      for (size_t i = 0; i < pcm.size(); ++i)
        if (pcm[i] != 0) {
          // The index counts interleaved samples: sample 7 of a stereo capture lies in frame 3.
          at = i / size_t(cap.Channels());
          return true;
        }
      return false;
    }));
    return at;
  }

  streamkit::ScratchDir dir_;
  com::ComPtr<IDirectSound> ds_;
};

// --- enumeration and creation

struct Listed {
  // Kept apart from the GUID because a missing one is stored as zeros and could not be told from a
  // GUID that really is zero.
  bool hasGuid;
  GUID guid;
  std::string description;
};

// The context must be a vector of Listed. The GUID and text are copied into it so that the list
// does not depend on the enumerator's pointers, and TRUE asks for the next device.
BOOL CALLBACK Collect(LPGUID guid, LPCSTR description, LPCSTR, LPVOID context) {
  static_cast<std::vector<Listed>*>(context)->push_back(
      {guid != nullptr, guid ? *guid : GUID{}, description ? description : ""});
  return TRUE;
}

TEST_F(StandIn, EnumerationListsTheDefaultDeviceFirstWithoutAGuid) {
  std::vector<Listed> list;
  ASSERT_EQ(DirectSoundEnumerateA(&Collect, &list), DS_OK);
  ASSERT_FALSE(list.empty());
  EXPECT_FALSE(list[0].hasGuid);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_FALSE(list[i].description.empty()) << i;
    if (i == 0) continue;
    EXPECT_TRUE(list[i].hasGuid) << i;
    EXPECT_NE(list[i].guid, GUID_NULL) << i;
    // A listed GUID must also be usable, so each one is opened, and released again at the end of
    // its round.
    com::ComPtr<IDirectSound> other;
    EXPECT_EQ(DirectSoundCreate(&list[i].guid, other.put(), nullptr), DS_OK) << i;
  }
  // The same device keeps its GUID from one enumeration to the next.
  std::vector<Listed> again;
  DirectSoundEnumerateA(&Collect, &again);
  ASSERT_EQ(again.size(), list.size());
  for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(again[i].guid, list[i].guid);
}

TEST_F(StandIn, EnumerationStopsWhenTheCallbackSaysSo) {
  int calls = 0;
  // The lambda captures nothing, which lets it convert to a plain callback pointer; the counter
  // travels through the context instead. Stopping early is no error: the enumeration still returns
  // DS_OK.
  auto once = [](LPGUID, LPCSTR, LPCSTR, LPVOID context) -> BOOL {
    ++*static_cast<int*>(context);
    return FALSE;
  };
  EXPECT_EQ(DirectSoundEnumerateA(once, &calls), DS_OK);
  EXPECT_EQ(calls, 1);
}

TEST_F(StandIn, CreateTakesTheDefaultForANilOrZeroGuidAndRefusesAnUnknownOne) {
  com::ComPtr<IDirectSound> ds;
  EXPECT_EQ(DirectSoundCreate(&GUID_NULL, ds.put(), nullptr), DS_OK);
  EXPECT_TRUE(ds);
  const GUID unknown = com::MakeGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(DirectSoundCreate(&unknown, ds.put(), nullptr), DSERR_NODRIVER);
  // The pointer held a device from the first call, so finding it empty shows that a refused
  // creation leaves no object behind.
  EXPECT_FALSE(ds);
  EXPECT_EQ(DirectSoundCreate(nullptr, ds.put(), ds_.get()), DSERR_NOAGGREGATION);
  EXPECT_EQ(DirectSoundCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(StandIn, CooperativeLevelNeedsAWindowAndAKnownLevel) {
  EXPECT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_EXCLUSIVE), DSERR_INVALIDPARAM);
  // The known levels run from 1 (normal) to 4 (write primary), so 0 and 5 are the nearest values
  // outside them.
  EXPECT_EQ(ds_->SetCooperativeLevel(GetDesktopWindow(), 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(ds_->SetCooperativeLevel(GetDesktopWindow(), 5), DSERR_INVALIDPARAM);
  EXPECT_EQ(ds_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_EXCLUSIVE), DS_OK);
}

TEST_F(StandIn, BuffersNeedTheCooperativeLevelFirst) {
  // The fixture's own object already has its level, so the refusal can only be seen on a new one.
  com::ComPtr<IDirectSound> fresh;
  ASSERT_EQ(DirectSoundCreate(nullptr, fresh.put(), nullptr), DS_OK);
  WAVEFORMATEX f = Pcm(2, 44100, 16);
  DSBUFFERDESC d = Secondary(&f, 4096);
  com::ComPtr<IDirectSoundBuffer> b;
  EXPECT_EQ(fresh->CreateSoundBuffer(&d, b.put(), nullptr), DSERR_PRIOLEVELNEEDED);
}

// One descriptor and the result it must give. Accepted rows stand beside the refused ones, to show
// that the base each refusal starts from is itself valid.
struct BadBuffer {
  const char* what;
  DWORD size;
  DWORD flags;
  DWORD bytes;
  bool withFormat;
  // Changes the valid 16-bit stereo format in place; null leaves it as it is.
  void (*spoil)(WAVEFORMATEXTENSIBLE&);
  HRESULT expected;
};

class BufferChecks : public StandIn, public testing::WithParamInterface<BadBuffer> {};

TEST_P(BufferChecks, CreateSoundBufferRefuses) {
  const BadBuffer& c = GetParam();
  WAVEFORMATEXTENSIBLE f{};
  f.Format = Pcm(2, 44100, 16);
  if (c.spoil) c.spoil(f);
  DSBUFFERDESC d{};
  d.dwSize = c.size;
  d.dwFlags = c.flags;
  d.dwBufferBytes = c.bytes;
  // Points at the first member of the larger record, so the extension fields lie right behind it
  // when the tag announces them.
  d.lpwfxFormat = c.withFormat ? &f.Format : nullptr;
  com::ComPtr<IDirectSoundBuffer> b;
  EXPECT_EQ(ds_->CreateSoundBuffer(&d, b.put(), nullptr), c.expected) << c.what;
  // An object must come back exactly when the call succeeded, so a refusal that still hands one
  // out fails here.
  EXPECT_EQ(b.get() != nullptr, c.expected == DS_OK) << c.what;
}

// Turns a plain stereo format into its extensible form. The 22 is the size of the extension, 40
// bytes less the 18 of WAVEFORMATEX, and mask 3 names the front left and right speakers. It serves
// as an accepted case and as the base of two refused ones.
void Extensible(WAVEFORMATEXTENSIBLE& f) {
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.cbSize = 22;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  f.dwChannelMask = 3;
}

// Each refused row differs from an accepted one in a single field, so its error can be put down to
// that field. A new row should keep to this.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferChecks,
    testing::Values(
        BadBuffer{"secondary, 36 bytes", 36, 0, 4096, true, nullptr, DS_OK},
        BadBuffer{"secondary, the record's own size", sizeof(DSBUFFERDESC), 0, 4096, true, nullptr,
                  DS_OK},
        BadBuffer{"extensible PCM", 36, 0, 4096, true, &Extensible, DS_OK},
        BadBuffer{"primary", 36, DSBCAPS_PRIMARYBUFFER, 0, false, nullptr, DS_OK},
        BadBuffer{"wrong record size", 20, 0, 4096, true, nullptr, DSERR_INVALIDPARAM},
        BadBuffer{"primary with a size", 36, DSBCAPS_PRIMARYBUFFER, 4096, false, nullptr,
                  DSERR_INVALIDPARAM},
        BadBuffer{"primary with a format", 36, DSBCAPS_PRIMARYBUFFER, 0, true, nullptr,
                  DSERR_INVALIDPARAM},
        BadBuffer{"no format", 36, 0, 4096, false, nullptr, DSERR_BADFORMAT},
        BadBuffer{"size 0", 36, 0, 0, true, nullptr, DSERR_INVALIDPARAM},
        BadBuffer{"float samples", 36, 0, 4096, true,
                  [](WAVEFORMATEXTENSIBLE& f) { f.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT; },
                  DSERR_BADFORMAT},
        BadBuffer{"12-bit samples", 36, 0, 4096, true,
                  [](WAVEFORMATEXTENSIBLE& f) { f.Format.wBitsPerSample = 12; }, DSERR_BADFORMAT},
        BadBuffer{"block size off", 36, 0, 4096, true,
                  [](WAVEFORMATEXTENSIBLE& f) { f.Format.nBlockAlign = 3; }, DSERR_BADFORMAT},
        BadBuffer{"byte rate off", 36, 0, 4096, true,
                  [](WAVEFORMATEXTENSIBLE& f) { f.Format.nAvgBytesPerSec = 1; }, DSERR_BADFORMAT},
        BadBuffer{"extensible, not PCM", 36, 0, 4096, true,
                  [](WAVEFORMATEXTENSIBLE& f) {
                    // Makes the accepted form first, so that the subtype alone is the reason for
                    // the refusal.
                    Extensible(f);
                    f.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
                  },
                  DSERR_BADFORMAT},
        BadBuffer{"extensible, short", 36, 0, 4096, true,
                  [](WAVEFORMATEXTENSIBLE& f) {
                    Extensible(f);
                    f.Format.cbSize = 0;
                  },
                  DSERR_BADFORMAT}));

TEST_F(StandIn, SecondBufferOfAnotherRateIsRefused) {
  // This buffer stays alive to the end of the test, so the second one is asked for while a 44100
  // Hz buffer exists.
  auto first = Make(Pcm(2, 44100, 16), 4096);
  WAVEFORMATEX other = Pcm(2, 48000, 16);
  DSBUFFERDESC d = Secondary(&other, 4096);
  com::ComPtr<IDirectSoundBuffer> b;
  EXPECT_EQ(ds_->CreateSoundBuffer(&d, b.put(), nullptr), DSERR_BADFORMAT);
  // The same rate with another size is accepted, which shows that the size played no part in the
  // refusal.
  auto same = Make(Pcm(2, 44100, 16), 8192);
  EXPECT_TRUE(same);
}

TEST_F(StandIn, PrimaryBufferTakesAFormatAtPriorityLevel) {
  DSBUFFERDESC d{};
  d.dwSize = DSBUFFERDESC_SIZE32;
  d.dwFlags = DSBCAPS_PRIMARYBUFFER;
  com::ComPtr<IDirectSoundBuffer> primary;
  ASSERT_EQ(ds_->CreateSoundBuffer(&d, primary.put(), nullptr), DS_OK);
  WAVEFORMATEX f = Pcm(2, 48000, 16);
  EXPECT_EQ(primary->SetFormat(&f), DS_OK);
  WAVEFORMATEX back{};
  DWORD written = 0;
  EXPECT_EQ(primary->GetFormat(&back, sizeof back, &written), DS_OK);
  const unsigned rate = back.nSamplesPerSec;  // a packed record: copied out first
  EXPECT_EQ(rate, 48000u);
  WAVEFORMATEX bad = f;
  bad.wBitsPerSample = 7;
  EXPECT_EQ(primary->SetFormat(&bad), DSERR_BADFORMAT);
  // The buffer was made at priority level, yet SetFormat is refused after the level drops: the
  // level counts at the time of the call, not at creation.
  ASSERT_EQ(ds_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_NORMAL), DS_OK);
  EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
}

// --- Lock

TEST_F(StandIn, LockGivesTwoRegionsWhenTheRangeWraps) {
  auto b = Make(Pcm(2, 44100, 16), 64);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // From 56 there are 8 bytes to the end of the 64, and the other 12 of the 20 continue at offset
  // 0.
  ASSERT_EQ(b->Lock(56, 20, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 8u);
  EXPECT_EQ(n2, 12u);
  ASSERT_NE(p2, nullptr);
  std::memset(p1, 0xAA, n1);
  std::memset(p2, 0xBB, n2);
  // A second lock before the unlock is refused.
  void* q = nullptr;
  DWORD m = 0;
  EXPECT_EQ(b->Lock(0, 4, &q, &m, nullptr, nullptr, 0), DSERR_INVALIDCALL);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

  const auto all = ReadBack(b.get(), 0, 0);  // 0 bytes: refused
  EXPECT_TRUE(all.empty());
  void* e = nullptr;
  DWORD en = 0;
  // With this flag the byte count is ignored: a count of 0, refused without it, now gives all 64
  // bytes.
  ASSERT_EQ(b->Lock(0, 0, &e, &en, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
  ASSERT_EQ(en, 64u);
  std::vector<uint8_t> whole(static_cast<uint8_t*>(e), static_cast<uint8_t*>(e) + en);
  b->Unlock(e, en, nullptr, 0);
  for (size_t i = 0; i < 64; ++i) {
    // Bytes 56 to 63 come from the first region and 0 to 11 from the second. The rest must still
    // be the zeros of a new 16-bit buffer, so a write outside the lock would show.
    const uint8_t want = i >= 56 ? 0xAA : i < 12 ? 0xBB : 0x00;
    EXPECT_EQ(whole[i], want) << "at " << i;
  }
  // Without room for a second region the first is cut at the end.
  ASSERT_EQ(b->Lock(60, 10, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  EXPECT_EQ(n1, 4u);
  b->Unlock(p1, n1, nullptr, 0);
}

TEST_F(StandIn, LockRefusesRangesOutsideTheBuffer) {
  auto b = Make(Pcm(2, 44100, 16), 64);
  void* p = nullptr;
  DWORD n = 0;
  // Offsets run from 0 to 63, so the buffer's size is the first one refused; likewise 65 bytes is
  // one more than a lock can cover.
  EXPECT_EQ(b->Lock(64, 4, &p, &n, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 65, &p, &n, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 0, &p, &n, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Unlock(p, 4, nullptr, 0), DSERR_INVALIDPARAM);  // nothing is locked
}

// --- cursors

TEST_F(StandIn, PlayCursorMovesWithTheDeviceAndGoesRound) {
  const WAVEFORMATEX f = Pcm(2, 44100, 16);
  const DWORD size = 4410 * 4;  // 100 ms
  auto b = Make(f, size);
  // Starts at 1 so that the zeros expected below can only have been written by the call.
  DWORD play = 1, write = 1;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);  // stopped: the write cursor sits on the play cursor
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD status = 0;
  b->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);

  // The cursor moves on in whole frames, the write cursor 10 ms ahead, and it comes back
  // round past the start.
  DWORD highest = 0;
  bool wrapped = false;
  ASSERT_TRUE(streamkit::WaitUntil(
      [&] {
        b->GetCurrentPosition(&play, &write);
        EXPECT_EQ(play % 4, 0u);
        // The lead is 441 frames, 1764 bytes, taken round the ring: a play cursor at 16000 puts
        // the write cursor at 17764 - 17640 = 124.
        EXPECT_EQ(write, (play + 441 * 4) % size);
        // A position below the highest seen means the cursor passed the end. Looking every 2 ms at
        // a pass of 100 ms gives many positions in each round, so the drop is not missed.
        if (play < highest) wrapped = true;
        highest = std::max(highest, play);
        return wrapped;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(2)));

  ASSERT_EQ(b->Stop(), DS_OK);
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(write, play);
  const DWORD stoppedAt = play;
  const auto cap = Captured(2, 44100);
  const size_t frames = cap.Frames();
  ASSERT_TRUE(cap.WaitForFrames(frames + 4410));  // the device goes on, the buffer does not
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, stoppedAt);

  // 1003 lies inside a 4-byte frame and is cut down to the frame's start, 1000.
  EXPECT_EQ(b->SetCurrentPosition(1003), DS_OK);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 1000u);  // whole frames
  EXPECT_EQ(b->SetCurrentPosition(size), DSERR_INVALIDPARAM);
}

TEST_F(StandIn, FrozenCursorStandsStillWhilePlaying) {
  auto b = Make(Pcm(2, 44100, 16), 4410 * 4);
  dsound::FreezePlayCursors(true);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const auto cap = Captured(2, 44100);
  // 8820 frames are two passes of this buffer, so the device has demonstrably been running while
  // the cursor stood.
  ASSERT_TRUE(cap.WaitForFrames(cap.Frames() + 8820));
  DWORD play = 1;
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u);
  // Released while the buffer plays on: the cursor must move again without a new Play.
  dsound::FreezePlayCursors(false);
  EXPECT_TRUE(streamkit::WaitUntil([&] {
    b->GetCurrentPosition(&play, nullptr);
    return play != 0;
  }));
}

// --- what the device hears

TEST_F(StandIn, LoopingBufferPlaysWhatWasNotRefreshedAgainBitForBit) {
  const DWORD frames = 4410;
  auto b = Make(Pcm(2, 44100, 16), frames * 4);
  std::vector<uint8_t> pattern(frames * 4);
  // The 251-byte period does not divide the buffer's 17640 bytes. The last byte is 70 and the next
  // round starts at 1, so a round that begins early or late cannot match.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(1 + i % 251);  // no 0 sample
  Write(b.get(), 0, pattern);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const auto cap = Captured(2, 44100);
  const size_t onset = Onset(cap);
  ASSERT_TRUE(cap.WaitForFrames(onset + 3 * frames));
  b->Stop();
  const auto pcm = cap.Read(onset, 3 * frames);
  ASSERT_EQ(pcm.size(), 3 * frames * 2);
  for (int round = 0; round < 3; ++round) {
    // The capture starts at the onset, so each round begins exactly one buffer, 17640 bytes, after
    // the one before.
    const auto* got = reinterpret_cast<const uint8_t*>(pcm.data()) + round * pattern.size();
    EXPECT_EQ(std::memcmp(got, pattern.data(), pattern.size()), 0) << "round " << round;
  }
}

TEST_F(StandIn, BufferPlayedOnceStopsAtItsEnd) {
  auto b = Make(Pcm(2, 44100, 16), 4410 * 4);
  Write(b.get(), 0, std::vector<uint8_t>(4410 * 4, 0x11));
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  DWORD status = DSBSTATUS_PLAYING;
  ASSERT_TRUE(streamkit::WaitUntil([&] {
    b->GetStatus(&status);
    return status == 0;
  }));
  const auto cap = Captured(2, 44100);
  const size_t onset = Onset(cap);
  // Twice the buffer's length is captured, so that a second pass would be caught.
  ASSERT_TRUE(cap.WaitForFrames(onset + 8820));
  const auto pcm = cap.Read(onset, 8820);
  size_t loud = 0;
  // Two bytes of 0x11 make the sample 0x1111. One pass holds 4410 * 2 = 8820 of them; a looping
  // buffer would give twice as many.
  for (int16_t s : pcm) loud += s == 0x1111;
  EXPECT_EQ(loud, 4410u * 2);  // once, then silence
}

// One sample as it lies in the buffer, low byte first, and the 16-bit value the capture must show
// for it. The value must not be 0, or the onset would never be found.
struct WidthCase {
  WORD bits;
  std::vector<uint8_t> frame;  // one mono sample
  int16_t heard;
};

class Widths : public StandIn, public testing::WithParamInterface<WidthCase> {};

TEST_P(Widths, SamplesReachTheDeviceOnTheSixteenBitScale) {
  const WidthCase& c = GetParam();
  const DWORD frames = 4410;
  auto b = Make(Pcm(1, 44100, c.bits), frames * c.bits / 8);
  std::vector<uint8_t> bytes;
  for (DWORD i = 0; i < frames; ++i) bytes.insert(bytes.end(), c.frame.begin(), c.frame.end());
  Write(b.get(), 0, bytes);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const auto cap = Captured(1, 44100);
  const size_t onset = Onset(cap);
  ASSERT_TRUE(cap.WaitForFrames(onset + frames));
  const auto pcm = cap.Read(onset, frames);
  size_t right = 0;
  for (int16_t s : pcm) right += s == c.heard;
  EXPECT_EQ(right, frames);
}

// 8-bit samples are unsigned around 128: 200 becomes (200 - 128) * 256 = 18432, and 0 becomes
// -32768. Wider samples keep their top sixteen bits: the bytes 77 34 12 are 0x123477, heard as
// 0x1234.
INSTANTIATE_TEST_SUITE_P(Cases, Widths,
                         testing::Values(WidthCase{8, {200}, 72 * 256}, WidthCase{8, {0}, -32768},
                                         WidthCase{16, {0x34, 0x92}, int16_t(0x9234)},
                                         WidthCase{24, {0x77, 0x34, 0x12}, 0x1234},
                                         WidthCase{32, {0x01, 0x02, 0xCD, 0xAB}, int16_t(0xABCD)}));

TEST_F(StandIn, VolumeIsAppliedToTheSamples) {
  const DWORD frames = 4410;
  auto b = Make(Pcm(2, 44100, 16), frames * 4);
  std::vector<uint8_t> bytes;
  for (DWORD i = 0; i < frames * 2; ++i) {
    bytes.push_back(0x80);  // 16000 = 0x3E80
    bytes.push_back(0x3E);
  }
  Write(b.get(), 0, bytes);
  ASSERT_EQ(b->SetVolume(-600), DS_OK);
  LONG volume = 0;
  EXPECT_EQ(b->GetVolume(&volume), DS_OK);
  EXPECT_EQ(volume, -600);
  // Volumes run from -10000 to 0 hundredths of a decibel, so these two are the first values
  // outside. Both refusals must leave -600 in force, since that is the level listened for below.
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const auto cap = Captured(2, 44100);
  const size_t onset = Onset(cap);
  ASSERT_TRUE(cap.WaitForFrames(onset + frames));
  const auto pcm = cap.Read(onset, frames);
  // -600 hundredths of a decibel is a factor of 10^(-600 / 2000) = 0.50119, which makes 16000
  // about 8019. The tolerance leaves room for rounding.
  for (size_t i = 0; i < pcm.size(); ++i)
    ASSERT_NEAR(pcm[i], 16000 * 0.50119, 1.5) << "at " << i;  // -6 dB
}

TEST_F(StandIn, BufferWithoutVolumeControlRefusesAVolume) {
  auto b = Make(Pcm(2, 44100, 16), 4096, DSBCAPS_GETCURRENTPOSITION2);
  EXPECT_EQ(b->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  LONG v = 0;
  EXPECT_EQ(b->GetVolume(&v), DSERR_CONTROLUNAVAIL);
  // The wrapper hands the buffer's refusal on to its caller instead of hiding it.
  TDSWrapperRec state;
  state.OutputBuffer = b;
  EXPECT_EQ(DSSetVolume(state, -100), DSERR_CONTROLUNAVAIL);
  TDSWrapperRec none;
  EXPECT_EQ(DSSetVolume(none, -100), DS_OK);  // no buffer yet
}

// --- the wrapper's ring bookkeeping

class Wrapper : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir_.File("out.raw").c_str(), 1);
    dsound::FreezePlayCursors(true);  // the cursor stays where the test puts it
    format_ = Pcm(2, 44100, 16);
    ASSERT_EQ(DSOpenDevice(state_, &GUID_NULL), DS_OK);
    ASSERT_EQ(DSCreateOutputBuffer(state_, nullptr, &format_, kBytes), DS_OK);
  }
  void TearDown() override {
    DSClose(state_);
    dsound::FreezePlayCursors(false);
  }

  // 100 ms of sound, 17640 bytes.
  static constexpr uint32_t kBytes = 4410 * 4;
  // The 10 ms, 1764 bytes, by which the write cursor runs ahead of the play cursor during
  // playback.
  static constexpr uint32_t kLead = 441 * 4;
  streamkit::ScratchDir dir_;
  WAVEFORMATEX format_{};
  // The wrapper's functions keep their bookkeeping in this record, and the tests read its fields
  // directly after each call.
  TDSWrapperRec state_;
};

TEST_F(Wrapper, NewBufferIsZeroBytesWithTheWriteOffsetAtTheWriteCursor) {
  EXPECT_EQ(state_.BufferBytes, kBytes);
  EXPECT_EQ(state_.BytesPerFrame, 4u);
  EXPECT_EQ(state_.WriteOffset, 0u);
  EXPECT_EQ(state_.TicksPerBuffer, 100000000);  // a nanosecond counter, 100 ms a pass
  EXPECT_EQ(state_.Playing, 0);
  const auto bytes = ReadBack(state_.OutputBuffer.get(), 0, kBytes);
  ASSERT_EQ(bytes.size(), kBytes);
  for (uint8_t b : bytes) ASSERT_EQ(b, 0);
}

TEST_F(Wrapper, WritesWrapAndFreeSpaceRunsToThePlayCursor) {
  // An arbitrary value, so that the 0 expected next must come from the call.
  uint32_t free = 12345;
  ASSERT_EQ(DSQueryFreeSpace(state_, free), DS_OK);
  EXPECT_EQ(free, 0u);  // a full ring and an empty one look alike; the writer starts full
  std::vector<uint8_t> data(kBytes - 100, 0x5A);
  // The write succeeds although the free space was just given as 0: DSWriteData does not hold the
  // caller to that figure.
  ASSERT_EQ(DSWriteData(state_, data.data(), uint32_t(data.size())), DS_OK);
  EXPECT_EQ(state_.WriteOffset, kBytes - 100);
  ASSERT_EQ(DSQueryFreeSpace(state_, free), DS_OK);
  // Counted from the write offset forward to the play cursor: from 17540 round to 0 is 100 bytes.
  EXPECT_EQ(free, 100u);
  // 300 bytes from kBytes - 100: two regions, and the offset comes round to 200.
  std::vector<uint8_t> more(300, 0xC3);
  ASSERT_EQ(DSWriteData(state_, more.data(), 300), DS_OK);
  EXPECT_EQ(state_.WriteOffset, 200u);
  const auto tail = ReadBack(state_.OutputBuffer.get(), kBytes - 100, 300);
  EXPECT_EQ(tail, more);
  // Fill writes every free byte: up to the play cursor, again at 0.
  ASSERT_EQ(DSQueryFreeSpace(state_, free), DS_OK);
  EXPECT_EQ(free, kBytes - 200);
  ASSERT_EQ(DSFillFreeSpace(state_, 0x80), DS_OK);
  EXPECT_EQ(state_.WriteOffset, 0u);
  EXPECT_EQ(ReadBack(state_.OutputBuffer.get(), 200, 4), std::vector<uint8_t>(4, 0x80));
  EXPECT_EQ(state_.UnderrunCount, 0u);  // nothing counts while stopped
}

TEST_F(Wrapper, WriterInsideThePlayedPartIsAnUnderrun) {
  std::vector<uint8_t> data(100, 1);
  ASSERT_EQ(DSWriteData(state_, data.data(), 100), DS_OK);  // WriteOffset 100
  ASSERT_EQ(DSStartPlayback(state_), DS_OK);
  // A running ring is marked with -1, not 1, so code that compares this field with 1 would miss
  // it.
  EXPECT_EQ(state_.Playing, -1);
  // Play cursor 0, write cursor 10 ms on: offset 100 lies in what the device plays next.
  uint32_t free = 0;
  // The query does more than measure. It counts the underrun and moves the writer up to the write
  // cursor at 1764, which leaves 17640 - 1764 = 15876 bytes free.
  ASSERT_EQ(DSQueryFreeSpace(state_, free), DS_OK);
  EXPECT_EQ(state_.UnderrunCount, 1u);
  EXPECT_EQ(state_.WriteOffset, kLead);
  EXPECT_EQ(free, kBytes - kLead);
  ASSERT_EQ(DSStopPlayback(state_), DS_OK);
  EXPECT_EQ(state_.Playing, 0);
  ASSERT_EQ(DSResumePlayback(state_), DS_OK);
  EXPECT_EQ(state_.Playing, -1);
}

TEST_F(Wrapper, RoundsTheCursorDidNotShowAreFoundByTheClock) {
  std::vector<uint8_t> data(kBytes, 1);
  ASSERT_EQ(DSWriteData(state_, data.data(), kBytes), DS_OK);  // full: WriteOffset 0
  ASSERT_EQ(DSStartPlayback(state_), DS_OK);
  uint32_t free = 1;
  ASSERT_EQ(DSQueryFreeSpace(state_, free), DS_OK);
  // The write offset equals the play cursor here, which is taken as a full ring, while offset 100
  // in the test above counted as overrun by the player.
  EXPECT_EQ(free, 0u);
  EXPECT_EQ(state_.UnderrunCount, 0u);
  // The cursor (frozen) shows no movement, but more than a whole pass of time goes by:
  // the clock says the player went round, over the writer.
  LARGE_INTEGER start{}, now{};
  QueryPerformanceCounter(&start);
  ASSERT_TRUE(streamkit::WaitUntil([&] {
    QueryPerformanceCounter(&now);
    // The clock is started after the last query, so at least two passes, 200 ms, separate that
    // query from the next.
    return now.QuadPart - start.QuadPart > 2 * state_.TicksPerBuffer;
  }));
  ASSERT_EQ(DSQueryFreeSpace(state_, free), DS_OK);
  // Several missed rounds count as one underrun, and the writer is again set 10 ms ahead of the
  // cursor.
  EXPECT_EQ(state_.UnderrunCount, 1u);
  EXPECT_EQ(free, kBytes - kLead);
}

// A new buffer holds the silence of its format: an 8-bit sample of 0 is the loudest
// negative value, heard as a click if the device ever plays it.
struct SilenceCase {
  WORD channels, bits;
  uint8_t silence;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SilenceCase. Failures then name the format instead of dumping bytes.
void PrintTo(const SilenceCase& c, std::ostream* os) {
  *os << c.bits << "-bit, " << c.channels << " channels";
}

class NewBuffers : public testing::TestWithParam<SilenceCase> {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir_.File("out.raw").c_str(), 1);
  }
  streamkit::ScratchDir dir_;
};

TEST_P(NewBuffers, StartAsTheSilenceOfTheirFormat) {
  const SilenceCase& c = GetParam();
  const WAVEFORMATEX format = Pcm(c.channels, 44100, c.bits);
  // The length follows the frame size, so every format gets 100 ms: 24-bit stereo has 6-byte
  // frames and 26460 bytes.
  const uint32_t bytes = 4410u * format.nBlockAlign;
  TDSWrapperRec state;
  ASSERT_EQ(DSOpenDevice(state, &GUID_NULL), DS_OK);
  ASSERT_EQ(DSCreateOutputBuffer(state, nullptr, &format, bytes), DS_OK);
  const auto content = ReadBack(state.OutputBuffer.get(), 0, bytes);
  // Closed before the assertions, so a failure does not leave the device open. The content is a
  // copy and outlives the buffer.
  DSClose(state);
  ASSERT_EQ(content.size(), bytes);
  size_t silent = 0;
  for (uint8_t b : content) silent += b == c.silence;
  EXPECT_EQ(silent, bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewBuffers,
                         testing::Values(SilenceCase{1, 8, 0x80}, SilenceCase{2, 8, 0x80},
                                         SilenceCase{2, 16, 0}, SilenceCase{2, 24, 0}));

// Calls the enumeration callback directly, so the limit is tested without depending on how many
// devices the machine has.
TEST(WrapperEnumeration, KeepsSixteenDevicesAtMost) {
  TDSDeviceTable table;
  GUID g = com::MakeGuid("11111111-2222-3333-4444-555555555555");
  const std::string longName(200, 'x');
  int accepted = 0;
  for (int i = 0; i < 20; ++i) {
    // Changing the first field alone makes each GUID distinct and records the round it came from,
    // which is how entry 15 is recognised below.
    g.Data1 = DWORD(i);
    // The first call passes no GUID, as the enumeration does for the default device, and the table
    // stores that as a zero GUID. From the seventeenth call on the callback returns FALSE and adds
    // nothing.
    if (DSEnumCallback(i == 0 ? nullptr : &g, longName.c_str(), "", &table)) ++accepted;
  }
  EXPECT_EQ(accepted, 16);
  EXPECT_EQ(table.Count, 16);
  EXPECT_EQ(table.Entries[0].Guid, GUID_NULL);
  EXPECT_EQ(table.Entries[15].Guid.Data1, 15u);
  // The 200 characters are cut to 127, with a terminator behind them.
  EXPECT_EQ(std::strlen(table.Entries[3].Description), 127u);
}

}  // namespace
