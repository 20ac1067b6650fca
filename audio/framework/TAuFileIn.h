// TAuFileIn: a source named by a file name or URL. It runs the source's start and end of
// run, its playing range and seeking, and answers the format queries by opening the
// source. A concrete source implements OpenSource, CloseSource, DoReadBlock and
// SeekSource, and guards its open and close with OpenLock.
//
// A concrete source calls CloseSource from its own destructor: by the time this class's
// destructor runs, the derived part that CloseSource works on is gone.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/framework/TAuStreamedInput.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/Text.h"

using TFileName = AnsiString;

class TAuFileIn : public TAuStreamedInput {
 public:
  explicit TAuFileIn(TComponent* Owner);
  ~TAuFileIn() override;

  // Guards the derived source's open and close, and the change of the name; re-entrant.
  TCriticalSection OpenLock;
  // File name or URL of the source, set through SetFileName, and the same text in wide
  // characters, which the derived source opens. Set on the thread that picks the source,
  // under OpenLock.
  TFileName FileName;
  WideString WideFileName;
  // Open count kept by the derived source; 0 = closed. Atomic: ForceEndRead clears it
  // outside OpenLock.
  std::atomic<int32_t> OpenCount{0};
  // What the opened source reported. Written by OpenSource (under OpenLock), read by
  // the format queries on any thread: atomics.
  std::atomic<bool> Valid{false};  // the source has a usable format
  std::atomic<uint32_t> SourceBits{0};
  std::atomic<uint32_t> SourceRate{0};
  std::atomic<uint32_t> SourceChannels{0};

 protected:
  // Opens the source named by WideFileName (or the attached stream): sets Valid,
  // SourceBits, SourceRate, SourceChannels, Size (bytes of the whole source, -1 when
  // unknown) and Seekable, and counts OpenCount up. Returns at once when the source is
  // already open (OpenCount above 0): every format query calls it. Called on any thread
  // (format queries, a check before playing) and on the worker from DoBeginRead with
  // DataLock held; the derived class takes OpenLock inside.
  virtual void OpenSource() = 0;
  // Closes the source when it is open and sets OpenCount to 0; does nothing when closed.
  // Called on the worker from DoEndRead (DataLock held), and on any thread by SetFileName,
  // SetStream and the derived destructor. Under OpenLock in the derived class.
  virtual void CloseSource() = 0;

 public:
  // OpenSource, then SourceBits / SourceChannels / SourceRate.
  uint32_t GetBitsPerSample() override;
  uint32_t GetChannels() override;
  int32_t GetSampleRate() override;
  // OpenSource; Size in seconds rounded to the nearest (halves to even); 0 when the
  // format or the length is unknown.
  int32_t GetTotalSeconds() override;
  // OpenSource; TotalFrames from Size, -1 when the length is unknown.
  int64_t GetTotalFrames() override;
  // EndRead with its exception swallowed, Busy cleared, then the source counted closed.
  void ForceEndRead() override;
  // CloseSource, then the stream is attached.
  void SetStream(TObject* Value) override;

  // Positions the source. Idle: the next run starts at Frame (true). Running: the
  // read-ahead data are dropped and the source seeks to Frame within the range; the
  // result is the hook's. False when the source cannot be positioned or Frame lies
  // beyond a known TotalFrames; an exception inside gives false. Under DataLock; any
  // thread.
  bool SeekTo(int64_t Frame);
  // Under OpenLock: CloseSource, then the new name (and its wide copy) is stored.
  void SetFileName(const TFileName& Value);

 protected:
  // Start of a run: refuses a second run ("The component is Busy") and a missing name
  // ("The file name is not assigned"); sets Busy before it opens the source, so a failed
  // open leaves it set until the EndRead that always follows; a source without a usable
  // format runs as 8-bit mono at 8000 Hz with Size 0; applies the range.
  void DoBeginRead() override;
  // End of a run: CloseSource; the range goes back to the whole source; Busy cleared.
  void DoEndRead() override;
};
