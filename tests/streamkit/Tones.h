// Tones in, tones out: make short audio files of a sine at a known frequency with the
// ffmpeg command line, and tell from captured PCM which of the known tones played when.
//
//   auto windows = streamkit::AnalyzePcm(samples, 2, 44100, 100, {440, 1000});
//   // windows[i].tone: 440, 1000, 0 (silence) or -1 (sound, but none of the tones)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace streamkit {

// Aac: ADTS frames
enum class Codec { Mp3, OggVorbis, Wav, WmaInAsf, Aac, VorbisInMatroska };

// A file of `seconds` of a sine of `frequency` Hz, made by ffmpeg, with a title tag when
// `title` is given. False on failure.
bool MakeToneFile(const std::string& path, Codec codec, int frequency, double seconds,
                  int rate = 44100, int channels = 2, const std::string& title = "");

// Amplitude (0..32768 scale) of the component at `frequency` in mono samples (Goertzel).
double ToneAmplitude(const float* mono, size_t count, int rate, double frequency);

struct ToneWindow {
  double start = 0;  // seconds from the beginning of the PCM
  int tone = 0;      // the dominant known tone; 0 = silence; -1 = sound but no known tone
  double rms = 0;
};

// Below this RMS (16-bit scale) a window counts as silence.
inline constexpr double kSilenceRms = 60.0;

// Which known tone dominates a window of mono samples (see ToneWindow::tone).
int DominantTone(const float* mono, size_t count, int rate, const std::vector<int>& tones,
                 double* rmsOut = nullptr);

// Cuts interleaved 16-bit PCM into windows of windowMs and names the tone of each.
std::vector<ToneWindow> AnalyzePcm(const int16_t* samples, size_t frames, int channels, int rate,
                                   int windowMs, const std::vector<int>& tones);
std::vector<ToneWindow> AnalyzePcm(const std::vector<int16_t>& interleaved, int channels, int rate,
                                   int windowMs, const std::vector<int>& tones);

// How many windows carry `tone`.
size_t CountTone(const std::vector<ToneWindow>& windows, int tone);

// A raw capture file (SDL's disk driver: interleaved signed 16-bit in the opened format)
// that grows while the program plays.
class Capture {
 public:
  Capture(std::string path, int channels, int rate)
      : path_(std::move(path)), channels_(channels), rate_(rate) {}
  const std::string& Path() const { return path_; }
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  // Whole frames in the file now.
  size_t Frames() const;
  // Frames [from, from + count) (fewer when the file is shorter).
  std::vector<int16_t> Read(size_t from, size_t count) const;
  // Tone windows of frames [from, from + count).
  std::vector<ToneWindow> Analyze(size_t from, size_t count, int windowMs,
                                  const std::vector<int>& tones) const;
  // Waits (generously) until the file holds at least `frames` frames.
  bool WaitForFrames(size_t frames) const;
  size_t FramesFor(double seconds) const { return size_t(seconds * rate_); }

 private:
  std::string path_;
  int channels_;
  int rate_;
};

}  // namespace streamkit
