/*
 * Makes tone files with ffmpeg and finds out which of a list of tones sounds in 16-bit PCM.
 * Captured samples are cut into windows, mixed to mono and passed to DominantTone, which compares
 * the amplitudes ToneAmplitude measures. Levels stay in sample units throughout, so amplitudes,
 * RMS and the silence threshold share one scale. A window's tone is 0 for silence and -1 for sound
 * that matches no listed tone.
 */
#include "tests/streamkit/Tones.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "tests/streamkit/Process.h"

namespace streamkit {

bool MakeToneFile(const std::string& path, Codec codec, int frequency, double seconds, int rate,
                  int channels, const std::string& title) {
  std::vector<std::string> argv = {"ffmpeg",
                                   "-nostdin",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=" + std::to_string(frequency) +
                                       ":sample_rate=" + std::to_string(rate) +
                                       ":duration=" + std::to_string(seconds),
                                   "-ac",
                                   std::to_string(channels)};
  switch (codec) {
    case Codec::Mp3:
      // Without the ID3v2 tag and the Xing frame the file starts directly with audio frames.
      argv.insert(argv.end(), {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0",
                               "-write_xing", "0", "-f", "mp3"});
      break;
    case Codec::OggVorbis:
      argv.insert(argv.end(), {"-c:a", "libvorbis", "-q:a", "3", "-f", "ogg"});
      break;
    case Codec::Wav:
      argv.insert(argv.end(), {"-c:a", "pcm_s16le", "-f", "wav"});
      break;
    case Codec::WmaInAsf:
      argv.insert(argv.end(), {"-c:a", "wmav2", "-b:a", "128k", "-f", "asf"});
      break;
    case Codec::Aac:
      argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "128k", "-f", "adts"});
      break;
    case Codec::VorbisInMatroska:
      argv.insert(argv.end(), {"-c:a", "libvorbis", "-q:a", "3", "-f", "matroska"});
      break;
  }
  if (!title.empty()) argv.insert(argv.end(), {"-metadata", "title=" + title});
  argv.push_back(path);
  Process p;
  if (!p.Start(argv, path + ".log")) return false;
  // Leaving this function kills ffmpeg through p's destructor, so returning without the wait could
  // cut the file short.
  WaitUntil([&] { return !p.IsRunning(); }, std::chrono::seconds(120));
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The Goertzel algorithm: a two-term recurrence that measures one frequency without a full FFT.
// Scaling by 2/count makes a sine of amplitude 8000 over whole cycles come out as about 8000.
double ToneAmplitude(const float* mono, size_t count, int rate, double frequency) {
  if (count == 0) return 0;
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < count; ++i) {
    const double s0 = mono[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Squared magnitude from the last two states; rounding can push it slightly below zero, which
  // sqrt must not see.
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / double(count);
}

// The loudest listed tone wins if its amplitude reaches 0.6 * sqrt(2) * RMS. With 440 Hz at 9000
// mixed with 1000 Hz at 2000, the RMS is about 6519 and the bar about 5532, so 440 passes. A lone
// 700 Hz sine at 8000 sets a bar of 4800 that neither 440 nor 1000 comes near, giving -1.
int DominantTone(const float* mono, size_t count, int rate, const std::vector<int>& tones,
                 double* rmsOut) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += double(mono[i]) * mono[i];
  const double rms = count ? std::sqrt(sum / double(count)) : 0;
  // Stored before the silence return, so the caller gets the level of silent windows too.
  if (rmsOut) *rmsOut = rms;
  if (rms < kSilenceRms) return 0;
  int best = -1;
  double bestAmp = 0;
  for (int tone : tones) {
    const double amp = ToneAmplitude(mono, count, rate, tone);
    // Strictly greater, so on a tie the tone earlier in the list stays.
    if (amp > bestAmp) {
      bestAmp = amp;
      best = tone;
    }
  }
  // A pure sine of amplitude A has an RMS of A/sqrt(2): the tone must carry most of it.
  return bestAmp >= 0.6 * rms * std::numbers::sqrt2 ? best : -1;
}

std::vector<ToneWindow> AnalyzePcm(const int16_t* samples, size_t frames, int channels, int rate,
                                   int windowMs, const std::vector<int>& tones) {
  std::vector<ToneWindow> out;
  // Frames per window: 44100 Hz and 100 ms give 4410. A remainder shorter than a window is
  // dropped.
  const size_t window = size_t(rate) * size_t(windowMs) / 1000;
  if (window == 0 || channels <= 0) return out;
  std::vector<float> mono(window);
  for (size_t start = 0; start + window <= frames; start += window) {
    for (size_t i = 0; i < window; ++i) {
      float v = 0;
      // Summing in float avoids 16-bit overflow; the average keeps a tone that is equal in all
      // channels at its own amplitude.
      for (int c = 0; c < channels; ++c) v += samples[(start + i) * size_t(channels) + size_t(c)];
      mono[i] = v / float(channels);
    }
    ToneWindow w;
    w.start = double(start) / rate;
    w.tone = DominantTone(mono.data(), window, rate, tones, &w.rms);
    out.push_back(w);
  }
  return out;
}

std::vector<ToneWindow> AnalyzePcm(const std::vector<int16_t>& interleaved, int channels, int rate,
                                   int windowMs, const std::vector<int>& tones) {
  // The vector's size counts samples, not frames: 44100 stereo samples are 22050 frames, or five
  // windows of 100 ms at 44100 Hz.
  return AnalyzePcm(interleaved.data(), interleaved.size() / size_t(channels), channels, rate,
                    windowMs, tones);
}

// Passing 0 counts the silent windows, -1 those with an unlisted sound.
size_t CountTone(const std::vector<ToneWindow>& windows, int tone) {
  size_t n = 0;
  for (const auto& w : windows) n += w.tone == tone;
  return n;
}

size_t Capture::Frames() const {
  struct stat st {};
  // A file that does not exist yet counts as empty, so WaitForFrames may be called before the
  // recorder creates it.
  if (stat(path_.c_str(), &st) != 0) return 0;
  return size_t(st.st_size) / (size_t(channels_) * sizeof(int16_t));
}

std::vector<int16_t> Capture::Read(size_t from, size_t count) const {
  std::ifstream in(path_, std::ios::binary);
  const size_t frameBytes = size_t(channels_) * sizeof(int16_t);
  in.seekg(std::streamoff(from * frameBytes));
  std::vector<int16_t> out(count * size_t(channels_));
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * sizeof(int16_t)));
  // Near the end of the file fewer bytes arrive than asked for, and a partly written frame is cut
  // off: 242 bytes of stereo give 60 frames, or 120 samples.
  const size_t got = size_t(in.gcount()) / frameBytes;
  out.resize(got * size_t(channels_));
  return out;
}

std::vector<ToneWindow> Capture::Analyze(size_t from, size_t count, int windowMs,
                                         const std::vector<int>& tones) const {
  // Window start times count from `from`, not from the beginning of the capture.
  return AnalyzePcm(Read(from, count), channels_, rate_, windowMs, tones);
}

bool Capture::WaitForFrames(size_t frames) const {
  return WaitUntil([&] { return Frames() >= frames; }, std::chrono::seconds(120));
}

}  // namespace streamkit
