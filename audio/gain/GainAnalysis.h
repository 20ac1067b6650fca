// GainAnalysis: the binding of the loudness-analysis library "libgain.dll", loaded by
// name once per process when the first gain indicator starts. The library speaks
// ReplayGain: a title gain in dB towards the reference level for the audio analysed
// since the previous query. All entry points use the C calling convention.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win32/WinBase.h"

using TInitGainAnalysis = int32_t (*)(int32_t SampleRate);  // 1 = success
// Arrays A and B of samples on the 16-bit scale, the frame count, the channel count (2).
// 0 = failure.
using TAnalyzeSamples = int32_t (*)(const double* A, const double* B, uint32_t Frames,
                                    int32_t Channels);
using TResetSampleFrequency = int32_t (*)(int32_t SampleRate);
using TGetTitleGain = double (*)();
using TGetAlbumGain = double (*)();

inline constexpr const char* GainLibraryName = "libgain.dll";

// --- process-wide, written under LibraryLoadLock by LoadGainLibrary only ---
extern HMODULE GainLibrary;
// Atomic: read without the lock once the load is over.
extern std::atomic<bool> GainLibraryLoaded;
extern TInitGainAnalysis InitGainAnalysisProc;
extern TAnalyzeSamples AnalyzeSamplesProc;
extern TResetSampleFrequency ResetSampleFrequencyProc;
extern TGetTitleGain GetTitleGainProc;
extern TGetAlbumGain GetAlbumGainProc;

// Loads the library and resolves its five entry points unless it is loaded already, under
// LibraryLoadLock. A failed load is tried again at the next call; the library is never
// unloaded. The addresses are not checked.
void LoadGainLibrary();
