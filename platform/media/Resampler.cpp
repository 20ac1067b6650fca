// The resampler of a media session: decoded frames of any format, rate and layout to
// interleaved signed 16-bit at the session's output format.
#include <cstring>

#include "platform/media/SessionImpl.h"

namespace media {

// Keeps swr while rate, sample format and layout match the last successful setup, so samples it
// holds carry over between frames. On false swr is null, and Convert then does nothing.
bool Session::Impl::EnsureResampler(const PcmFormat& out) {
  const bool same = swr && frame->sample_rate == swrInRate && frame->format == swrInFormat &&
                    av_channel_layout_compare(&frame->ch_layout, &swrInLayout) == 0;
  if (same) return true;
  swr_free(&swr);
  av_channel_layout_uninit(&swrInLayout);
  AVChannelLayout in{};
  // A frame may carry a channel count without a layout; two channels are then taken as stereo.
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&in, frame->ch_layout.nb_channels);
  else
    av_channel_layout_copy(&in, &frame->ch_layout);
  AVChannelLayout outLayout{};
  av_channel_layout_default(&outLayout, out.channels);
  int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, out.rate, &in,
                              AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&outLayout);
  if (r < 0 || swr_init(swr) < 0) {
    swr_free(&swr);
    return false;
  }
  swrInRate = frame->sample_rate;
  swrInFormat = frame->format;
  // The frame's own layout is kept, not the substitute: an unspecified one would otherwise never
  // match the next frame, and swr would be rebuilt each time.
  av_channel_layout_copy(&swrInLayout, &frame->ch_layout);
  return true;
}

void Session::Impl::Convert(const PcmFormat& out, bool drain) {
  if (!swr) return;
  const int inSamples = drain ? 0 : frame->nb_samples;
  const int maxOut = swr_get_out_samples(swr, inSamples);
  if (maxOut <= 0) return;
  const size_t frameBytes = size_t(out.BytesPerFrame());
  // Samples go straight to the caller only when pending is used up; otherwise they would overtake
  // older ones.
  if (pendingPos == pending.size()) {
    pending.clear();
    pendingPos = 0;
    if (target && size_t(maxOut) * frameBytes <= targetRoom - targetUsed) {
      uint8_t* dst = target + targetUsed;
      const int n = swr_convert(swr, &dst, maxOut,
                                drain ? nullptr : const_cast<const uint8_t**>(frame->extended_data),
                                inSamples);
      if (n > 0) targetUsed += size_t(n) * frameBytes;
      return;
    }
  }
  const size_t old = pending.size();
  // Grown to the upper bound, then trimmed: at 4 bytes per frame a bound of 1056 adds 4224 bytes,
  // and 1024 converted frames leave 4096. A failed conversion adds none.
  pending.resize(old + size_t(maxOut) * size_t(out.BytesPerFrame()));
  uint8_t* dst = pending.data() + old;
  const int n =
      swr_convert(swr, &dst, maxOut,
                  drain ? nullptr : const_cast<const uint8_t**>(frame->extended_data), inSamples);
  pending.resize(old + size_t(n > 0 ? n : 0) * size_t(out.BytesPerFrame()));
}

}  // namespace media
