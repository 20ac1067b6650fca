/*
 * Binds the gain library at run time: one call loads the DLL and fills in the function pointers
 * the gain indicator calls through. A caller checks GainLibraryLoaded before it uses them.
 */
#include "audio/gain/GainAnalysis.h"

#include <mutex>

#include "audio/framework/LibraryLoadLock.h"

HMODULE GainLibrary = nullptr;
std::atomic<bool> GainLibraryLoaded{false};
TInitGainAnalysis InitGainAnalysisProc = nullptr;
TAnalyzeSamples AnalyzeSamplesProc = nullptr;
TResetSampleFrequency ResetSampleFrequencyProc = nullptr;
TGetTitleGain GetTitleGainProc = nullptr;
TGetAlbumGain GetAlbumGainProc = nullptr;

void LoadGainLibrary() {
  std::lock_guard guard(LibraryLoadLock);
  // Checked under the lock, so of two simultaneous starts the second waits, then finds the library
  // loaded and does not load it again.
  if (GainLibraryLoaded) return;
  GainLibrary = LoadLibraryA(GainLibraryName);
  if (GainLibrary == nullptr) return;
  // The step through void* avoids the warning some compilers give for a direct cast between
  // unrelated function pointer types.
  InitGainAnalysisProc = reinterpret_cast<TInitGainAnalysis>(
      reinterpret_cast<void*>(GetProcAddress(GainLibrary, "InitGainAnalysis")));
  AnalyzeSamplesProc = reinterpret_cast<TAnalyzeSamples>(
      reinterpret_cast<void*>(GetProcAddress(GainLibrary, "AnalyzeSamples")));
  ResetSampleFrequencyProc = reinterpret_cast<TResetSampleFrequency>(
      reinterpret_cast<void*>(GetProcAddress(GainLibrary, "ResetSampleFrequency")));
  GetTitleGainProc = reinterpret_cast<TGetTitleGain>(
      reinterpret_cast<void*>(GetProcAddress(GainLibrary, "GetTitleGain")));
  GetAlbumGainProc = reinterpret_cast<TGetAlbumGain>(
      reinterpret_cast<void*>(GetProcAddress(GainLibrary, "GetAlbumGain")));
  // Published last: a start that sees it loaded sees the addresses too.
  GainLibraryLoaded = true;
}
