// The decoder of a media session: packets from the demuxer through the decoder, a
// chained stream's changes of format, corrupt frames, the end of the stream; the packets
// of timed ID3 beside the audio go to the stream's tags.
#include "platform/media/SessionImpl.h"
#include "platform/media/StreamText.h"
#include "platform/trace/Trace.h"

namespace media {

bool Session::Impl::DecodeMore(const PcmFormat& out) {
  while (!finished) {
    int r = avcodec_receive_frame(dec, frame);
    if (r == 0) {
      badPackets = 0;
      // A chained stream may change its format midway, to something no radio sends.
      if (!PlausibleRate(frame->sample_rate) || frame->ch_layout.nb_channels <= 0 ||
          frame->ch_layout.nb_channels > 8) {
        TRACE_CALL("media", "read ends: a frame of %d Hz, %d channels", frame->sample_rate,
                   frame->ch_layout.nb_channels);
        av_frame_unref(frame);
        owner->error_.store(Error::NotAudio);
        finished = true;
        return false;
      }
      if (!EnsureResampler(out)) {
        owner->error_.store(Error::NoDecoder);
        finished = true;
        return false;
      }
      Convert(out, false);
      av_frame_unref(frame);
      if (HasOutput()) return true;
      continue;
    }
    if (r == AVERROR_EOF) {
      Convert(out, true);
      finished = true;
      return HasOutput();
    }
    if (r != AVERROR(EAGAIN)) {
      // A corrupt frame: skip it, as players do, unless nothing decodes any more.
      if (++badPackets > 64) {
        owner->error_.store(Error::NotAudio);
        finished = true;
        return false;
      }
      continue;
    }
    if (flushing) {  // the decoder asks for input after a drain: it is done
      finished = true;
      return false;
    }
    ArmDeadline(NowNs() + int64_t(timeoutMs) * 1000000);
    r = av_read_frame(fmt, packet);
    DisarmDeadline();
    if (r >= 0 && packet->stream_index == id3Stream)
      TakeId3Tag(TimedId3Tag({reinterpret_cast<const char*>(packet->data), size_t(packet->size)}));
    UpdateAttributes();
    if (r < 0) {
      if (r != AVERROR_EOF) {
        owner->error_.store(Map(r));
        TRACE_CALL("media", "read ends: %s (%s)", ErrorName(Map(r)), AvErrorText(r).c_str());
      }
      if (owner->interrupted_.load()) {
        // The HLS demuxer calls an interrupted wait for the next segment an end.
        owner->error_.store(Error::Interrupted);
        finished = true;
        return false;
      }
      flushing = true;
      avcodec_send_packet(dec, nullptr);
      continue;
    }
    if (packet->stream_index == stream) {
      r = avcodec_send_packet(dec, packet);
      if (r < 0 && r != AVERROR(EAGAIN) && ++badPackets > 64) {
        owner->error_.store(Error::NotAudio);
        finished = true;
      }
    }
    av_packet_unref(packet);
  }
  return false;
}

}  // namespace media
