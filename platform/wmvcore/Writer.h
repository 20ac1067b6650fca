// The runtime's writer side: the profile manager with its codec enumeration, profiles
// and stream configurations, the file sink, and the writer that encodes PCM into a
// Windows Media Audio file (WMA version 2 in ASF, through FFmpeg).
//
//   manager -> IWMCodecInfo3: codec 0 "Windows Media Audio", constant bit rate only;
//              its formats are the (rate, channels, bit rate) triples the encoder
//              really makes. "_VBRENABLED" TRUE is refused: no variable-rate or
//              lossless format exists here.
//   writer  -> SetProfile (one audio stream), input 0 takes 8- or 16-bit PCM,
//              AddSink(file sink opened on a path), SetAttribute (header text),
//              BeginWriting, AllocateSample/WriteSample, EndWriting.
//
// The writer works on the caller's thread: WriteSample encodes and writes before it
// returns. A failed write of the file is reported to the file sink's status callbacks
// (WMT_ERROR with the failure) on that thread, and returned.
#pragma once

#include "platform/wmvcore/Wmsdk.h"

namespace wmvcore {

HRESULT CreateProfileManager(IWMProfileManager** ppProfileManager);
HRESULT CreateWriter(IWMWriter** ppWriter);
HRESULT CreateWriterFileSink(IWMWriterFileSink** ppSink);

}  // namespace wmvcore
