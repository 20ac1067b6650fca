/*
 * Records passing audio to a WMA file through the writer functions. StartRecording and
 * StopRecording only set request flags; the file itself is opened, fed and closed in the three
 * overrides. Tags are read once, in BeginRecording, so later changes to them do not reach a file
 * already begun.
 */
#include "audio/winmedia/TWMATap.h"

#include "audio/framework/EAuException.h"
#include "audio/tags/TId3v2Tags.h"
#include "platform/vcl/SysUtils.h"

TWMATap::TWMATap(TComponent* Owner) : TAudioTap(Owner) { Id3v2Tags = new TId3v2Tags(); }

TWMATap::~TWMATap() {
  // Closed here because a base class destructor can no longer reach this class's EndRecording.
  if (Writer.created) wma_writer_close(Writer);
  delete Id3v2Tags;
}

// Copies the values of both identifier sets, but not LongFrameIds, which keeps the setting of the
// tap's own container.
void TWMATap::SetId3v2Tags(TId3v2Tags* Value) { Id3v2Tags->Assign(Value); }

void TWMATap::StartRecording(const TFileName& File) {
  SetFileName(File);
  StopRequested = false;
  // Raised last, when the name is set and an earlier stop request is withdrawn.
  StartRequested = true;
}

void TWMATap::StopRecording() {
  // Withdraws a start that has not been acted on yet.
  StartRequested = false;
  StopRequested = true;
}

void DispatchOutputError(TObject* Sender, uint32_t Reason) {
  auto* tap = dynamic_cast<TWMATap*>(Sender);
  if (!tap) throw Exception("DispatchOutputError: the sender is not a WMA tap");
  // Calling an empty std::function would throw, so an unassigned handler is skipped.
  if (tap->OnOutputError) tap->OnOutputError(tap, Reason);
}

void TWMATap::BeginRecording() {
  if (WideFileName.empty()) throw EAuException("File name is not assigned.");
  wma_writer_init(Writer, WideFileName, this, DispatchOutputError);
  if (!Writer.created) throw Exception("Cannot create file");
  // The fourth argument depends on VBR: with VBR set and VBRQuality 90 it is 90, and
  // DesiredBitrate is not used.
  wma_writer_set_format(Writer, GetChannels(), GetBitsPerSample(),
                        VBR ? VBRQuality : DesiredBitrate, VBR, Lossless,
                        uint32_t(GetSampleRate()));
  // Attributes go in before wma_writer_begin; an empty one is left out. Year and track are ANSI
  // text and have to be widened first.
  if (!Id3v2Tags->Artist().empty()) wma_writer_set_author(Writer, Id3v2Tags->Artist());
  if (!Id3v2Tags->Album().empty()) wma_writer_set_album(Writer, Id3v2Tags->Album());
  if (!Id3v2Tags->Genre().empty()) wma_writer_set_genre(Writer, Id3v2Tags->Genre());
  if (!Id3v2Tags->Year().empty()) wma_writer_set_year(Writer, AnsiToWide(Id3v2Tags->Year()));
  if (!Id3v2Tags->Track().empty()) wma_writer_set_track(Writer, AnsiToWide(Id3v2Tags->Track()));
  if (!Id3v2Tags->Title().empty()) wma_writer_set_title(Writer, Id3v2Tags->Title());
  // The comment is written as the copyright; the container's Copyright is not.
  if (!Id3v2Tags->Comment().empty()) wma_writer_set_copyright(Writer, Id3v2Tags->Comment());
  wma_writer_begin(Writer);
}

void TWMATap::EndRecording() { wma_writer_close(Writer); }

void TWMATap::WriteRecording(uint8_t* Buffer, uint32_t Bytes) {
  wma_writer_write(Writer, Buffer, Bytes);
}
