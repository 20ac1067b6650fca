// TGainIndicator: a pass-through stage that measures loudness. Every block pulled through
// it is handed on as it came (same pointer, same bytes); on the way its samples go to the
// loudness analysis of libgain.dll (GainAnalysis), and every Interval milliseconds of
// audio (frames passed through, not wall-clock time) the library's gain estimate becomes
// GainLevel, 0 to 100, and OnGainData is posted. The end of a run sets GainLevel to 0 and
// posts OnGainData once more, so a display can fall back.
//
// Threads: DoBeginRead, DoReadBlock and DoEndRead run on the output's worker with DataLock
// held (see TAuInput.h). OnGainData runs later on the main thread through the event
// thread; by then GainLevel may hold a newer value. The library's analysis state is one
// per process: one indicator analyses at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/framework/AuEvents.h"
#include "audio/framework/TAuConverter.h"

class TGainIndicator : public TAuConverter {
 public:
  explicit TGainIndicator(TComponent* Owner);

  // --- published ---

  // Reporting period in milliseconds of audio. 0: a level after every non-empty block.
  // Atomic: read by the worker at every block.
  std::atomic<uint32_t> Interval{100};
  // A new GainLevel is ready (and 0 at the end of a run). Assign while idle.
  TIndicatorEvent OnGainData;

  // The latest level, 0 (quiet, or no figure) to 100 (loud): 32 minus the library's gain
  // in dB, so 0 dB reads 32. Written by the worker, read by the handler.
  std::atomic<double> GainLevel{0};

 protected:
  // Loads the library when needed, begins the input's run, checks the channel count and
  // sets the analysis up for the input's rate. Raises "Could not load the libgain.dll
  // library.", "Only mono or stereo soures are supported." or "Failed to set up gain
  // analysis. Possible cause: sample rate N is not supported." (the last two after
  // ending the input's run again).
  void DoBeginRead() override;
  // GainLevel 0, OnGainData posted, the input's run ended.
  void DoEndRead() override;
  // Hands on the input's block unchanged after analysing it. Raises "Gain analysis
  // failed" when the library refuses the samples.
  void DoReadBlock(uint8_t*& Buffer, uint32_t& Bytes) override;

 private:
  // Feeds the first `frames` of ArrayA and ArrayB to the analysis, and reports a new
  // level once `Interval` ms of audio have gone through since the last one.
  void AnalyzeAndReport(uint32_t frames);

  // --- the worker's, under DataLock ---
  uint16_t BytesPerSample = 0;
  int32_t AnalysisRate = 0;
  // Units of 10 microseconds since the last report; kept from run to run.
  uint32_t TimeSinceReport = 0;
  // Work arrays: they only grow, to the samples of the largest block seen.
  std::vector<float> Samples;
  std::vector<double> ArrayA;
  std::vector<double> ArrayB;
  uint32_t Capacity = 0;
};
