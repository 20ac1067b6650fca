#include "audio/winmedia/TWMStreamedIn.h"

#include <mutex>

#include "audio/framework/EAuException.h"
#include "audio/framework/TEventHandler.h"
#include "audio/tags/TId3v2Tags.h"
#include "platform/trace/Trace.h"

TWMStreamedIn::TWMStreamedIn(TComponent* Owner) : TAuTaggedFileIn(Owner) {
  StretchFactor = 1.0f;
  MaxWaitMilliseconds = 10000;
  SetBufferingTime(2);
}

TWMStreamedIn::~TWMStreamedIn() { CloseSource(); }

void TWMStreamedIn::SetBufferingTime(uint16_t Value) {
  if (Value >= 1 && Value <= 60) BufferingTime = Value;
}

bool TWMStreamedIn::CheckStream() {
  OpenSource();
  return Reader.has_audio;
}

int32_t TWMStreamedIn::GetTotalSeconds() { return int32_t(Reader.duration); }

void TWMStreamedIn::PauseSource() {
  std::lock_guard guard(DataLock);
  wma_reader_pause(Reader);
}

void TWMStreamedIn::ResumeSource() { wma_reader_resume(Reader); }

bool TWMStreamedIn::SeekSource(int64_t&) { return false; }

void TWMStreamedIn::Post(const TStreamedAudioEvent& Handler) {
  if (!Handler) return;
  // Events travel through the chain's event thread, which lives while an output does.
  if (EventHandler)
    EventHandler->PostComponentEvent(this, Handler);
  else
    TRACE_CALL("winmedia", "no event thread: a stream event is dropped");
}

void TWMStreamedIn::OpenSource() {
  std::lock_guard guard(OpenLock);
  if (OpenCount != 0) return;
  if (WideFileName.empty()) throw EAuException("File name or URL is not assigned");
  wma_reader_init(Reader);
  if (!ProxyHost.empty())
    wma_reader_set_proxy(Reader, AnsiToWide(ProxyProtocol), AnsiToWide(ProxyHost), ProxyPort);
  if (!LoggingURL.empty()) wma_reader_add_logging_url(Reader, AnsiToWide(LoggingURL));
  Reader.stretch_factor = StretchFactor;
  Reader.max_wait = MaxWaitMilliseconds;
  Reader.end_of_data = false;
  Reader.enable_tcp = EnableTCP;
  Reader.enable_http = EnableHTTP;
  Reader.enable_udp = EnableUDP;
  Reader.buffering_time = uint32_t(BufferingTime) * 10000000u;
  wma_reader_open(Reader, WideFileName);
  Post(OnStreamOpened);

  Valid = Reader.has_audio;
  SourceChannels = Reader.channels;
  SourceBits = Reader.bits_per_sample;
  SourceRate = Reader.sample_rate;
  const int64_t frames = Reader.duration * int64_t(SourceRate.load());
  if (frames == 0) {
    Size = -1;  // unknown length: a live stream
    TotalFrames = -1;
  } else {
    TotalFrames = frames;
    Size = frames * int64_t(SourceChannels.load()) * int64_t(SourceBits.load() / 8);
  }
  Seekable = false;

  Id3v2Tags->SetArtist(wma_reader_get_author(Reader));
  Id3v2Tags->SetTitle(wma_reader_get_title(Reader));
  Id3v2Tags->SetAlbum(wma_reader_get_album(Reader));
  Id3v2Tags->SetGenre(wma_reader_get_genre(Reader));
  Id3v2Tags->SetTrack(WideToAnsi(wma_reader_get_track(Reader)));
  Id3v2Tags->SetYear(WideToAnsi(wma_reader_get_year(Reader)));
  // The stream's copyright goes into the comment, not the container's Copyright.
  Id3v2Tags->SetComment(wma_reader_get_copyright(Reader));

  // The title and name at the open reach the handler with the first read.
  wma_reader_take_texts(Reader);
  if (GetStreamTitle().empty() && GetStreamName().empty()) Reader.texts_changed = false;

  StartedPending = true;
  ++OpenCount;
}

void TWMStreamedIn::CloseSource() {
  // An open under way on another thread holds OpenLock while it connects: it gives up
  // at once, and so does a pull that waits.
  wma_reader_interrupt(Reader);
  std::lock_guard guard(OpenLock);
  if (OpenCount > 0) {
    Reader.max_wait = 2000;
    wma_reader_reset_logging_urls(Reader);
    wma_reader_close(Reader);
    OpenCount = 0;
  }
  // The next open is a new one: no interrupt asked before this close reaches it.
  wma_reader_clear_interrupt(Reader);
}

void TWMStreamedIn::InterruptRead() { wma_reader_interrupt(Reader); }

void TWMStreamedIn::DoReadBlock(uint8_t*& Buffer, uint32_t& Bytes) {
  wma_reader_get_data(Reader, Buffer, Bytes);
  if (StartedPending.exchange(false)) Post(OnStartedPlaying);
  if (Reader.texts_changed.exchange(false)) {
    TRACE_CALL("winmedia", "stream title \"%s\", name \"%s\"",
               trace::Escaped(GetStreamTitle()).c_str(), trace::Escaped(GetStreamName()).c_str());
    Post(OnStreamTitle);
  }
}

std::string TWMStreamedIn::GetStreamTitle() {
  std::lock_guard g(Reader.texts_lock);
  return WideToUtf8(Reader.stream_title);
}

std::string TWMStreamedIn::GetStreamName() {
  std::lock_guard g(Reader.texts_lock);
  return WideToUtf8(Reader.stream_name);
}
