// TWMATap: the pass-through stage that can record what passes into a WMA file. Blocks
// go on unchanged; while a recording runs each is also encoded by the runtime's writer
// (WmaWriter.h), with the tags of the tap's own Id3v2Tags as header attributes.
//
// Nothing in the programs asks for a recording; StartRecording and StopRecording are
// how one is asked for (the tests use them): the file opens at the next non-empty block
// and closes at the next block after the stop, at the end of the data or of the run.
#pragma once

#include <functional>

#include "audio/framework/TAudioTap.h"
#include "audio/winmedia/WmaWriter.h"

class TId3v2Tags;

// Sender: the tap; Reason: the runtime's status number. Called on the runtime's thread.
using TOutputErrorEvent = std::function<void(TComponent* Sender, uint32_t Reason)>;

class TWMATap : public TAudioTap {
 public:
  explicit TWMATap(TComponent* Owner);
  ~TWMATap() override;

  TId3v2Tags* Id3v2Tags = nullptr;  // owned
  uint32_t DesiredBitrate = 0;      // bits per second; below 1000: kilobits
  bool Lossless = false;
  bool VBR = false;
  uint8_t VBRQuality = 0;
  wma_writer Writer;
  TOutputErrorEvent OnOutputError;

  // Copies the given container's values into the tap's own.
  void SetId3v2Tags(TId3v2Tags* Value);

  // Names the file and asks for a recording from the next non-empty block on.
  void StartRecording(const TFileName& File);
  // Asks for the recording to close at the next block.
  void StopRecording();

 protected:
  void BeginRecording() override;
  void EndRecording() override;
  void WriteRecording(uint8_t* Buffer, uint32_t Bytes) override;
};

// The writer's error routine: passes the report to the tap's OnOutputError at once.
void DispatchOutputError(TObject* Sender, uint32_t Reason);
