// The playback library: streams are media readers on threads of their own ("bass[decode]")
// that decode into rings; the one output device mixes the rings that play.
//
//   BASS_StreamCreateURL ── Reader("bass[decode]") ── Ring ──┐
//   BASS_StreamCreateURL ── Reader("bass[decode]") ── Ring ──┼── Device ("sound[callback]")
//                                                            ┘
// Lock order: the library lock, then the device's lock (inside sound::Device). The decode
// threads and the callback thread never take the library lock.
//
// The device is open only while a stream plays, and for a short while after (a station
// switch frees one stream and plays the next): a device left open plays silence, and the
// sound server could never idle. SDL's disk driver is the exception: its file is the
// record of what was heard, and is kept open from the first BASS_Init on.
//
// At the end of the process (atexit) the library stops its streams, the decoders with a
// bounded wait, and then closes the device, so no thread of its own runs on while the
// process takes its libraries down.
#include "platform/bass/bass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/media/Reader.h"
#include "platform/media/StreamText.h"
#include "platform/media/UrlPolicy.h"
#include "platform/sound/Device.h"
#include "platform/sound/Ring.h"
#include "platform/trace/Trace.h"

namespace {

constexpr int kDefaultTimeoutMs = 10000;
constexpr int kDefaultPrebufferMs = 1500;
constexpr int kDefaultIdleCloseMs = 10000;
constexpr DWORD kFullStreamVolume = 10000;  // BASS_CONFIG_GVOL_STREAM's full level
constexpr int kRingSeconds = 4;  // decoded audio a stream may hold ahead of the device
constexpr std::chrono::milliseconds kLostCheck{250};     // how often an open device is looked at
constexpr std::chrono::milliseconds kReopenEvery{1000};  // tries to open a device again
constexpr std::chrono::milliseconds kEndLook{20};  // how often an ended stream's ring is looked at

struct Sync {
  HSYNC handle;
  DWORD type;  // without BASS_SYNC_ONETIME and BASS_SYNC_MIXTIME
  bool once;
  SYNCPROC* proc;
  void* user;
};

struct Stream {
  explicit Stream(size_t ringBytes) : ring(std::make_shared<sound::Ring>(ringBytes)) {}

  std::shared_ptr<sound::Ring> ring;
  media::Reader reader{"bass[decode]"};
  std::atomic<bool> playing{false};  // atomic: the ring is a source of the device
  std::atomic<media::Status> status{media::Status::Opening};  // atomic: set by the decode thread
  std::atomic<HSTREAM> handle{0};  // atomic: 0 until BASS_StreamCreateURL has given it

  std::mutex syncLock;  // taken by the decode thread and the callers; never with lib.lock
  // --- protected by syncLock
  std::vector<Sync> syncs;
  std::map<DWORD, std::string> tags;  // what BASS_ChannelGetTags handed out last, per kind
};

struct Library {
  std::mutex lock;
  std::condition_variable changed;  // the idle watch waits on it
  // --- protected by lock
  bool ready = false;  // the first good BASS_Init has been made
  bool ended = false;  // the process is ending: no more streams, no more device
  int deviceIndex = 0;
  sound::DeviceFormat format;
  std::unique_ptr<sound::Device> device;  // open while streams play (see above)
  bool keepDeviceOpen = false;            // the disk driver: a record of what was heard
  size_t playing = 0;                     // streams that are sources of the device
  std::chrono::steady_clock::time_point idleSince;
  std::map<HSTREAM, std::shared_ptr<Stream>> streams;
  HSTREAM nextHandle = 1;
  int timeoutMs = kDefaultTimeoutMs;
  int prebufferMs = kDefaultPrebufferMs;
  int idleCloseMs = kDefaultIdleCloseMs;
  DWORD streamVolume = kFullStreamVolume;  // BASS_CONFIG_GVOL_STREAM
  std::thread idleWatch;
};

// The library lives to the very end of the process: streams may still play while the
// program exits, and the process end releases them.
Library& Lib() {
  static Library* lib = new Library;
  return *lib;
}

thread_local int lastError = BASS_OK;

template <typename T>
T Result(T value, int error) {
  lastError = error;
  return value;
}

int SettingMs(const char* name, int fallback, int lowest) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long ms = std::strtol(v, &end, 10);
  if (*end != '\0' || ms < lowest || ms > 600000) return fallback;
  return int(ms);
}

// The level of the streams' volume (0 to 10000, linear) in hundredths of a decibel, as the
// device scales its sources: 0 is silence, 10000 the full level.
int LevelOfStreamVolume(DWORD volume) {
  if (volume >= kFullStreamVolume) return 0;
  if (volume == 0) return -10000;
  const double level = std::round(2000.0 * std::log10(double(volume) / kFullStreamVolume));
  return level < -10000 ? -10000 : int(level);
}

// Closes the device once no stream has played for idleCloseMs. A device that has gone
// away (the sound server restarted, the card was unplugged) is closed at once, and while
// streams play a new one is opened for them as soon as one can be. Runs from the first
// BASS_Init to the end of the process.
void WatchDevice() {
  trace::SetThreadName("bass[idle]");
  Library& lib = Lib();
  std::unique_lock guard(lib.lock);
  while (!lib.ended) {
    const auto now = std::chrono::steady_clock::now();
    if (lib.device && lib.device->Lost()) {
      TRACE_CALL("sound",
                 "the device is gone: it closes, and opens again for the streams that play");
      lib.device.reset();
    }
    if (!lib.device && lib.playing > 0) {
      if ((lib.device = sound::Device::Open(lib.deviceIndex, lib.format))) {
        for (auto& [handle, stream] : lib.streams)
          if (stream->playing) lib.device->AddSource(stream->ring);
        lib.device->Start();
        TRACE_CALL("sound", "the device is back for %zu stream(s)", lib.playing);
      }
    }
    // An open device is looked at a few times a second; one to open again once a second.
    auto next = now + (lib.device ? kLostCheck : kReopenEvery);
    if (lib.device && lib.playing == 0 && !lib.keepDeviceOpen) {
      const auto due = lib.idleSince + std::chrono::milliseconds(lib.idleCloseMs);
      if (now >= due) {
        TRACE_CALL("sound", "no stream plays: the device closes");
        lib.device.reset();
        continue;
      }
      next = std::min(next, due);
    } else if (!lib.device && lib.playing == 0) {
      lib.changed.wait(guard);
      continue;
    }
    lib.changed.wait_until(guard, next);
  }
}

// The device for a stream that starts playing; null when it cannot be opened.
sound::Device* DeviceLocked(Library& lib) {
  if (lib.device && lib.device->Lost()) lib.device.reset();  // a new one, where there is one
  if (!lib.device) {
    lib.device = sound::Device::Open(lib.deviceIndex, lib.format);
    if (lib.device) lib.device->Start();
  }
  return lib.device.get();
}

void StoppedPlayingLocked(Library& lib) {
  if (--lib.playing == 0) {
    lib.idleSince = std::chrono::steady_clock::now();
    lib.changed.notify_all();
  }
}

// The end of the process: every stream stops, decoders are waited for (a bounded
// while), then the device closes.
void EndAtExit() {
  Library& lib = Lib();
  std::map<HSTREAM, std::shared_ptr<Stream>> streams;
  std::unique_ptr<sound::Device> device;
  {
    std::lock_guard guard(lib.lock);
    lib.ended = true;
    streams.swap(lib.streams);
    for (auto& [handle, stream] : streams)
      if (stream->playing.exchange(false) && lib.device)
        lib.device->RemoveSource(stream->ring.get());
    lib.changed.notify_all();
  }
  if (lib.idleWatch.joinable()) lib.idleWatch.join();
  for (auto& [handle, stream] : streams) {
    stream->ring->Close();
    stream->reader.Interrupt();  // all at once: they leave side by side
  }
  for (auto& [handle, stream] : streams) {
    stream->reader.Stop();
    TRACE_CALL("sound", "exit: stream %u stopped", handle);
  }
  {
    std::lock_guard guard(lib.lock);
    device = std::move(lib.device);
  }
  device.reset();  // the callback thread ends here
  TRACE_CALL("sound", "exit: done");
}

// Guards a call of the library: nothing thrown inside (out of memory, no thread to be
// had) leaves it; the call fails with an error code instead.
template <typename T, typename F>
T Guarded(const char* name, T failed, F&& body) {
  int error = BASS_ERROR_UNKNOWN;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    error = BASS_ERROR_MEM;
  } catch (const std::system_error&) {
    error = BASS_ERROR_MEM;  // a thread could not be started
  } catch (...) {
  }
  TRACE_CALL("bass", "%s failed inside (error %d)", name, error);
  return Result(failed, error);
}

int ErrorOf(media::Error e) {
  switch (e) {
    case media::Error::None:
      return BASS_ERROR_FILEFORM;  // ended before any audio came
    case media::Error::BadUrl:
      return BASS_ERROR_PROTOCOL;
    case media::Error::Connect:
      return BASS_ERROR_NONET;
    case media::Error::Http:
      return BASS_ERROR_FILEOPEN;
    case media::Error::Timeout:
      return BASS_ERROR_TIMEOUT;
    case media::Error::Interrupted:
      return BASS_ERROR_TIMEOUT;
    case media::Error::NotAudio:
      return BASS_ERROR_FILEFORM;
    case media::Error::NoDecoder:
      return BASS_ERROR_CODEC;
    case media::Error::Io:
      return BASS_ERROR_FILEOPEN;
  }
  return BASS_ERROR_UNKNOWN;
}

// The sync type that tells of a new title of a stream whose title comes from `source`.
DWORD SyncForTitles(media::TitleSource source) {
  switch (source) {
    case media::TitleSource::Ogg:
      return BASS_SYNC_OGG_CHANGE;
    case media::TitleSource::Asf:
      return BASS_SYNC_WMA_META;
    default:
      return BASS_SYNC_META;
  }
}

void RunSyncs(Stream& s, DWORD type);

// The decoder learnt a new title (or name) of the stream: its syncs of that kind run,
// here on the decoder's thread, outside every lock of the library. `session` is the
// reader's, handed in: asking the reader for it would take the reader's lock, which a
// stop holds while it waits for this very callback.
void TellSyncs(Stream& s, const media::Session& session) {
  const HSTREAM handle = s.handle.load();
  if (handle == 0) return;  // still being created: the creator reads the tags itself
  const DWORD type = SyncForTitles(session.GetTitleSource());
  TRACE_CALL("bass", "stream %u: title \"%s\", name \"%s\"", handle,
             trace::Escaped(session.GetStreamTitle()).c_str(),
             trace::Escaped(session.GetStreamName()).c_str());
  RunSyncs(s, type);
}

// Runs the syncs of `type` of stream `s` on the calling thread, outside every lock of the
// library; one-time syncs go.
void RunSyncs(Stream& s, DWORD type) {
  const HSTREAM handle = s.handle.load();
  std::vector<Sync> due;
  {
    std::lock_guard guard(s.syncLock);
    for (auto it = s.syncs.begin(); it != s.syncs.end();) {
      if (it->type != type) {
        ++it;
        continue;
      }
      due.push_back(*it);
      it = it->once ? s.syncs.erase(it) : it + 1;
    }
  }
  for (const Sync& sync : due) {
    TRACE_CALL("bass", "sync %u (type 0x%x) of stream %u runs", sync.handle, sync.type, handle);
    sync.proc(sync.handle, handle, 0, sync.user);
  }
}

// The stream's connection is gone: once what it brought has played, its end syncs run,
// here on the decoder's thread. A free of the stream (which closes the ring) ends the wait.
void EndOncePlayed(Stream& s) {
  while (!s.ring->IsClosed() && (s.ring->Used() > 0 || s.handle.load() == 0))
    std::this_thread::sleep_for(kEndLook);
  if (s.ring->IsClosed()) return;
  TRACE_CALL("bass", "stream %u: its end has played", s.handle.load());
  RunSyncs(s, BASS_SYNC_END);
}

// A tag list: entries, each ending in NUL, and an empty entry at the end.
std::string TagList(const std::vector<std::string>& entries) {
  std::string list;
  for (const std::string& e : entries) {
    list += e;
    list += '\0';
  }
  list += '\0';
  return list;
}

// The tags of `kind` the session holds, as the library hands them out; empty for none.
std::string TagsOf(const media::Session& session, DWORD kind) {
  const media::TitleSource source = session.GetTitleSource();
  const auto attributes = session.GetAttributes();
  auto value = [&attributes](const char* key) {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
  };
  // Entries "KEY=value" of the named attributes that are there.
  auto pairs = [&](std::initializer_list<std::pair<const char*, const char*>> names) {
    std::vector<std::string> entries;
    for (const auto& [key, attribute] : names)
      if (std::string v = value(attribute); !v.empty())
        entries.push_back(std::string(key) + "=" + v);
    return entries.empty() ? std::string() : TagList(entries);
  };
  switch (kind) {
    case BASS_TAG_META: {
      const std::string packet = session.GetIcyPacket();
      return packet.empty() ? std::string() : packet;
    }
    case BASS_TAG_ID3V2: {
      // A block whose length its reader takes from its header: only a tag that holds what
      // its header declares is handed out.
      std::string tag = session.GetId3Tag();
      return media::IsWholeId3Tag(tag) ? tag : std::string();
    }
    case BASS_TAG_ICY: {
      std::vector<std::string> entries;
      for (const auto& [key, v] : attributes)
        if (key.rfind("icy-", 0) == 0) entries.push_back(key + ": " + v);
      return entries.empty() ? std::string() : TagList(entries);
    }
    case BASS_TAG_OGG:
      if (source != media::TitleSource::Ogg) return {};
      return pairs({{"TITLE", media::attr::kTitle},
                    {"ARTIST", media::attr::kAuthor},
                    {"ALBUM", media::attr::kAlbum},
                    {"GENRE", media::attr::kGenre}});
    case BASS_TAG_WMA:
      if (source != media::TitleSource::Asf) return {};
      return pairs({{"Title", media::attr::kTitle},
                    {"Author", media::attr::kAuthor},
                    {"Copyright", media::attr::kCopyright}});
    default:
      return {};
  }
}

const char* TagKindName(DWORD kind) {
  switch (kind) {
    case BASS_TAG_ID3V2:
      return "ID3V2";
    case BASS_TAG_OGG:
      return "OGG";
    case BASS_TAG_HTTP:
      return "HTTP";
    case BASS_TAG_ICY:
      return "ICY";
    case BASS_TAG_META:
      return "META";
    case BASS_TAG_WMA:
      return "WMA";
    default:
      return "?";
  }
}

// A tag list for the trace: its entries escaped, joined by " | ".
std::string ShownTags(const std::string& list) {
  std::string shown;
  for (size_t pos = 0; pos < list.size() && list[pos] != '\0';) {
    size_t end = list.find('\0', pos);
    if (end == std::string::npos) end = list.size();  // one text (META), not a list
    if (!shown.empty()) shown += " | ";
    shown += trace::Escaped(std::string_view(list).substr(pos, end - pos));
    pos = end + 1;
  }
  return shown;
}

}  // namespace

extern "C" {

BOOL BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const void* clsid) {
  return Guarded("BASS_Init", BOOL(FALSE), [&] {
    Library& lib = Lib();
    BOOL ok = FALSE;
    int error = BASS_OK;
    bool first = false;
    {
      std::lock_guard guard(lib.lock);
      if (lib.ready || lib.ended) {
        error = BASS_ERROR_ALREADY;  // set up by an earlier call; nothing changes
      } else if (freq == 0 || freq > 384000 || (device < 1 && device != -1)) {
        error = device < 1 && device != -1 ? BASS_ERROR_DEVICE : BASS_ERROR_ILLPARAM;
      } else {
        const int index = device == -1 ? 0 : device - 1;
        const int count = int(sound::EnumerateDevices().size());
        if (index >= count) {
          error = count == 0 ? BASS_ERROR_DRIVER : BASS_ERROR_DEVICE;
        } else if (auto dev = sound::Device::Open(index, {int(freq), 2, 1024})) {
          dev->Start();  // plays silence until a stream is played, or the idle watch closes it
          lib.keepDeviceOpen = dev->GetDriver() == "disk";
          lib.deviceIndex = index;
          lib.format = dev->GetFormat();
          lib.device = std::move(dev);
          lib.idleSince = std::chrono::steady_clock::now();
          lib.timeoutMs = SettingMs("ORVANE_BASS_NET_TIMEOUT", kDefaultTimeoutMs, 1);
          lib.prebufferMs = SettingMs("ORVANE_BASS_PREBUFFER", kDefaultPrebufferMs, 0);
          lib.idleCloseMs = SettingMs("ORVANE_BASS_IDLE_CLOSE", kDefaultIdleCloseMs, 0);
          lib.idleWatch = std::thread(WatchDevice);
          lib.ready = true;
          first = true;
          ok = TRUE;
        } else {
          error = BASS_ERROR_DRIVER;
        }
      }
    }
    if (first) std::atexit(EndAtExit);
    TRACE_CALL("bass", "BASS_Init(%d, %u, 0x%x, %p, %p) = %d (error %d)", device, freq, flags,
               static_cast<void*>(win), clsid, ok, error);
    return Result(ok, error);
  });
}

HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, DOWNLOADPROC* proc,
                             void* user) {
  return Guarded("BASS_StreamCreateURL", HSTREAM(0), [&]() -> HSTREAM {
    const std::string shown = url ? media::Redacted(url) : "(null)";
    auto done = [&](HSTREAM handle, int error) {
      TRACE_CALL("bass", "BASS_StreamCreateURL(\"%s\", %u, 0x%x, %p, %p) = %u (error %d)",
                 shown.c_str(), offset, flags, reinterpret_cast<void*>(proc), user, handle, error);
      return Result(handle, error);
    };
    if (!url) return done(0, BASS_ERROR_ILLPARAM);

    Library& lib = Lib();
    sound::DeviceFormat format;
    int timeoutMs, prebufferMs;
    {
      std::lock_guard guard(lib.lock);
      if (!lib.ready || lib.ended) return done(0, BASS_ERROR_INIT);
      format = lib.format;
      timeoutMs = lib.timeoutMs;
      prebufferMs = lib.prebufferMs;
    }

    const size_t bytesPerSecond = size_t(format.rate) * size_t(format.channels) * sizeof(int16_t);
    const size_t frameBytes = size_t(format.channels) * sizeof(int16_t);
    size_t prebufferBytes = bytesPerSecond * size_t(prebufferMs) / 1000;
    prebufferBytes -= prebufferBytes % frameBytes;
    auto stream = std::make_shared<Stream>(
        std::max(bytesPerSecond * kRingSeconds, prebufferBytes * 2 + bytesPerSecond));

    media::OpenOptions options;
    options.timeoutMs = timeoutMs;
    options.rate = format.rate;  // converted on the way in to what the device plays
    options.channels = format.channels;
    options.byteOffset = offset;
    if (proc)
      options.onDownload = [proc, user](const void* data, size_t bytes) {
        proc(data, DWORD(bytes), user);
      };
    media::Reader::Callbacks callbacks;
    Stream* s = stream.get();  // the reader is stopped before the stream goes
    callbacks.OnStatus = [s](media::Status status) {
      s->status.store(status);
      if (status == media::Status::Ended || status == media::Status::Failed) {
        s->ring->MarkEnd();
        EndOncePlayed(*s);
      }
    };
    callbacks.OnSample = [s](const void* data, size_t bytes) {
      return s->ring->WriteAll(data, bytes);
    };
    // The reader is new and not started: its session is the one its run will read.
    const media::Session* session = &stream->reader.GetSession();
    callbacks.OnTexts = [s, session] { TellSyncs(*s, *session); };
    try {
      stream->reader.Start(url, options, std::move(callbacks));
    } catch (const std::system_error&) {
      return done(0, BASS_ERROR_MEM);  // no thread for the decoder
    }

    // Connect, open and pre-buffer within the time limit, so that a station that does not
    // answer never holds the caller for longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    stream->ring->WaitForUsed(std::max(prebufferBytes, frameBytes), deadline);
    if (stream->ring->Used() == 0) {
      const media::Status status = stream->status.load();
      int error = BASS_ERROR_TIMEOUT;
      std::string why;
      if (status == media::Status::Failed || status == media::Status::Ended) {
        error = ErrorOf(stream->reader.GetSession().GetError());
        why = stream->reader.GetSession().GetErrorText();
      }
      stream->ring->Close();
      stream->reader.Stop();
      // The program says only that the station cannot be played; a certificate that is
      // not trusted is worth the user's knowing, and the reason is told here.
      if (url && std::string_view(why).find("ertificate") != std::string_view::npos)
        std::fprintf(stderr, "%s: %s: the server's certificate is not trusted (%s)\n",
                     program_invocation_short_name, shown.c_str(), why.c_str());
      return done(0, error);
    }

    HSTREAM handle;
    {
      std::lock_guard guard(lib.lock);
      if (lib.ended) {
        stream->ring->Close();
        return done(0, BASS_ERROR_INIT);
      }
      handle = lib.nextHandle++;
      if (lib.nextHandle == 0) lib.nextHandle = 1;  // 0 is never a handle
      lib.streams[handle] = stream;
      stream->ring->SetVolume(LevelOfStreamVolume(lib.streamVolume));
    }
    stream->handle.store(handle);
    if (trace::Enabled("bass")) {
      const media::Session& session = stream->reader.GetSession();
      trace::Printf("bass", "stream %u: %s, %zu ms buffered, \"%s\"", handle,
                    session.GetOpenedUrl().c_str(), stream->ring->Used() * 1000 / bytesPerSecond,
                    trace::Escaped(session.GetAttribute(media::attr::kIcyName)).c_str());
    }
    return done(handle, BASS_OK);
  });
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  return Guarded("BASS_ChannelPlay", BOOL(FALSE), [&] {
    Library& lib = Lib();
    int error = BASS_OK;
    {
      std::lock_guard guard(lib.lock);
      auto it = lib.streams.find(handle);
      if (it == lib.streams.end()) {
        error = BASS_ERROR_HANDLE;
      } else {
        Stream& s = *it->second;
        if (restart) s.ring->Clear();
        if (!s.playing.load()) {
          if (sound::Device* device = DeviceLocked(lib)) {
            device->AddSource(s.ring);
            s.playing.store(true);
            ++lib.playing;
            lib.changed.notify_all();  // the watch looks after the device while streams play
          } else {
            error = BASS_ERROR_DRIVER;
          }
        }
      }
    }
    TRACE_CALL("bass", "BASS_ChannelPlay(%u, %d) = %d (error %d)", handle, restart,
               error == BASS_OK, error);
    return Result(BOOL(error == BASS_OK), error);
  });
}

BOOL BASS_StreamFree(HSTREAM handle) {
  return Guarded("BASS_StreamFree", BOOL(FALSE), [&] {
    Library& lib = Lib();
    std::shared_ptr<Stream> stream;
    {
      std::lock_guard guard(lib.lock);
      if (auto it = lib.streams.find(handle); it != lib.streams.end()) {
        stream = std::move(it->second);
        lib.streams.erase(it);
        // Silence first: once the device has let go of the ring, nothing more of it is heard.
        if (stream->playing.exchange(false)) {
          if (lib.device) lib.device->RemoveSource(stream->ring.get());
          StoppedPlayingLocked(lib);
        }
      }
    }
    if (stream) {
      // Then the decoder: a full ring or a network wait both let it go at once; one stuck
      // in a name lookup is left behind (media::Reader::Stop).
      stream->ring->Close();
      stream->reader.Stop();
    }
    const int error = stream ? BASS_OK : BASS_ERROR_HANDLE;
    TRACE_CALL("bass", "BASS_StreamFree(%u) = %d (error %d)", handle, error == BASS_OK, error);
    return Result(BOOL(error == BASS_OK), error);
  });
}

const char* BASS_ChannelGetTags(DWORD handle, DWORD tags) {
  return Guarded("BASS_ChannelGetTags", static_cast<const char*>(nullptr), [&]() -> const char* {
    std::shared_ptr<Stream> stream;
    {
      Library& lib = Lib();
      std::lock_guard guard(lib.lock);
      if (auto it = lib.streams.find(handle); it != lib.streams.end()) stream = it->second;
    }
    if (!stream) {
      TRACE_CALL("bass", "BASS_ChannelGetTags(%u, %u) = null (error %d)", handle, tags,
                 BASS_ERROR_HANDLE);
      return Result(static_cast<const char*>(nullptr), BASS_ERROR_HANDLE);
    }
    std::string list = TagsOf(stream->reader.GetSession(), tags);
    if (list.empty()) {
      TRACE_CALL("bass", "BASS_ChannelGetTags(%u, %s) = null (error %d)", handle, TagKindName(tags),
                 BASS_ERROR_NOTAVAIL);
      return Result(static_cast<const char*>(nullptr), BASS_ERROR_NOTAVAIL);
    }
    if (tags == BASS_TAG_ID3V2)
      TRACE_CALL("bass", "BASS_ChannelGetTags(%u, %s) = a tag of %zu bytes", handle,
                 TagKindName(tags), list.size());
    else
      TRACE_CALL("bass", "BASS_ChannelGetTags(%u, %s) = \"%s\"", handle, TagKindName(tags),
                 ShownTags(list).c_str());
    std::lock_guard guard(stream->syncLock);
    std::string& kept = stream->tags[tags];
    kept = std::move(list);
    return Result(kept.c_str(), BASS_OK);
  });
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user) {
  return Guarded("BASS_ChannelSetSync", HSYNC(0), [&]() -> HSYNC {
    static std::atomic<HSYNC> nextSync{1};
    const DWORD kind = type & ~DWORD(BASS_SYNC_ONETIME | BASS_SYNC_MIXTIME);
    int error = BASS_OK;
    HSYNC sync = 0;
    std::shared_ptr<Stream> stream;
    {
      Library& lib = Lib();
      std::lock_guard guard(lib.lock);
      if (auto it = lib.streams.find(handle); it != lib.streams.end()) stream = it->second;
    }
    if (!stream) {
      error = BASS_ERROR_HANDLE;
    } else if (!proc) {
      error = BASS_ERROR_ILLPARAM;
    } else if (kind != BASS_SYNC_META && kind != BASS_SYNC_OGG_CHANGE &&
               kind != BASS_SYNC_WMA_META && kind != BASS_SYNC_END) {
      error = BASS_ERROR_TYPE;
    } else {
      sync = nextSync++;
      std::lock_guard guard(stream->syncLock);
      stream->syncs.push_back({sync, kind, (type & BASS_SYNC_ONETIME) != 0, proc, user});
    }
    TRACE_CALL("bass", "BASS_ChannelSetSync(%u, 0x%x, %llu, %p, %p) = %u (error %d)", handle, type,
               static_cast<unsigned long long>(param), reinterpret_cast<void*>(proc), user, sync,
               error);
    return Result(sync, error);
  });
}

BOOL BASS_SetConfig(DWORD option, DWORD value) {
  return Guarded("BASS_SetConfig", BOOL(FALSE), [&] {
    int error = BASS_OK;
    if (option != BASS_CONFIG_GVOL_STREAM) {
      error = BASS_ERROR_ILLPARAM;
    } else if (value > kFullStreamVolume) {
      error = BASS_ERROR_ILLPARAM;
    } else {
      Library& lib = Lib();
      std::lock_guard guard(lib.lock);
      lib.streamVolume = value;
      // Every stream, playing or not: the device scales each period it mixes by it.
      const int level = LevelOfStreamVolume(value);
      for (const auto& [handle, stream] : lib.streams) stream->ring->SetVolume(level);
    }
    TRACE_CALL("bass", "BASS_SetConfig(%u, %u) = %d (error %d)", option, value, error == BASS_OK,
               error);
    return Result(BOOL(error == BASS_OK), error);
  });
}

DWORD BASS_GetConfig(DWORD option) {
  return Guarded("BASS_GetConfig", DWORD(-1), [&] {
    if (option != BASS_CONFIG_GVOL_STREAM) {
      TRACE_CALL("bass", "BASS_GetConfig(%u) = -1 (error %d)", option, BASS_ERROR_ILLPARAM);
      return Result(DWORD(-1), BASS_ERROR_ILLPARAM);
    }
    Library& lib = Lib();
    DWORD value = 0;
    {
      std::lock_guard guard(lib.lock);
      value = lib.streamVolume;
    }
    TRACE_CALL("bass", "BASS_GetConfig(%u) = %u (error 0)", option, value);
    return Result(value, BASS_OK);
  });
}

int BASS_ErrorGetCode() {
  const int error = lastError;
  TRACE_CALL("bass", "BASS_ErrorGetCode() = %d", error);
  return error;
}

}  // extern "C"
