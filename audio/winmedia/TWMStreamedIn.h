// TWMStreamedIn: the chain's network input. Its FileName is a station URL; opening the
// source connects through the media runtime's reader (WmaReader.h), starts it and
// fills the format, size and tags; each pull hands out the next decoded PCM bytes;
// closing stops and releases the runtime reader.
//
//   in->EnableHTTP = in->EnableTCP = in->EnableUDP = true;
//   in->SetFileName(url);          // closes the previous source
//   in->SetBufferingTime(2);
//   if (in->CheckStream()) output->StartOutput(false);
//
// Threads: OpenSource and CloseSource run under OpenLock on whichever thread opens or
// closes (the station's start, the output's worker, the destroying thread); DoReadBlock
// runs on the worker without a lock of its own. A close from another thread wakes a
// pull that waits for data and frees the queue only after the pull has left (the
// reader's pull gate); it also cuts an open under way short. InterruptRead (a stop)
// does the same without closing: the open under way and every pull give up at once,
// until the source is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/framework/AuEvents.h"
#include "audio/framework/TAuTaggedFileIn.h"
#include "audio/winmedia/WmaReader.h"

class TWMStreamedIn : public TAuTaggedFileIn {
 public:
  // StretchFactor 1.0, MaxWaitMilliseconds 10000, BufferingTime 2.
  explicit TWMStreamedIn(TComponent* Owner);
  // Closes the source.
  ~TWMStreamedIn() override;

  wma_async_reader Reader;

  // Published settings; read when the source opens.
  uint16_t BufferingTime = 2;  // seconds; set through SetBufferingTime
  bool EnableHTTP = false;
  bool EnableTCP = false;
  bool EnableUDP = false;
  AnsiString LoggingURL;
  uint32_t MaxWaitMilliseconds = 10000;
  AnsiString ProxyProtocol;
  AnsiString ProxyHost;
  uint32_t ProxyPort = 0;
  float StretchFactor = 1.0f;
  TStreamedAudioEvent OnStreamOpened;    // posted after the runtime open returned
  TStreamedAudioEvent OnStartedPlaying;  // posted at the first read after each open
  // Posted with the first read after an open when the stream has a title or a name, and
  // at the read after each change of either (the runtime's WMT_NEW_METADATA); the
  // handler reads GetStreamTitle and GetStreamName. Unassigned, it costs nothing.
  TStreamedAudioEvent OnStreamTitle;

  // What the stream says about itself, as the runtime's header gives it last (UTF-8,
  // as a listener reads it; empty for none). Any thread.
  std::string GetStreamTitle();
  std::string GetStreamName();

  // OnStartedPlaying is still to be posted at the next read. Atomic: set by the opener,
  // cleared by the worker.
  std::atomic<bool> StartedPending{false};

  // Stores only 1 to 60 seconds; other values leave the previous one.
  void SetBufferingTime(uint16_t Value);

  // Opens the source (nothing when it is open) and tells whether it plays: opened in
  // time, audio in PCM, started. Exceptions of the open reach the caller.
  bool CheckStream();

  // The stream's length in whole seconds, 0 for a live stream; does not open.
  int32_t GetTotalSeconds() override;
  // Under DataLock: the reader pauses. ResumeSource: without a lock.
  void PauseSource() override;
  void ResumeSource() override;
  // Any thread, no lock: see the top of this file.
  void InterruptRead() override;

 protected:
  void DoReadBlock(uint8_t*& Buffer, uint32_t& Bytes) override;
  // Never: a network stream cannot be positioned.
  bool SeekSource(int64_t& Frame) override;
  void OpenSource() override;
  void CloseSource() override;

 private:
  void Post(const TStreamedAudioEvent& Handler);
};
