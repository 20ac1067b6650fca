// The text of an ASX attribute read for its references, for runs of '&' (each of which
// starts what could be a reference) and for text of ordinary references, from 4 KiB to
// 256 KiB (the largest playlist read). The time per byte should stay the same as the text
// grows: the complexity line at the end of each family says how it grows.
//
//   build/default/bin/playlist_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "platform/media/Playlist.h"

namespace {

void Decode(benchmark::State& state, const std::string& unit) {
  std::string text;
  while (text.size() < size_t(state.range(0))) text += unit;
  for (auto _ : state) benchmark::DoNotOptimize(media::DecodeXmlText(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.SetComplexityN(state.range(0));
}

void Ampersands(benchmark::State& state) { Decode(state, "&"); }
void References(benchmark::State& state) { Decode(state, "?x=1&amp;y=&#x26;z&nbsp;"); }

BENCHMARK(Ampersands)->RangeMultiplier(4)->Range(4 << 10, 256 << 10)->Complexity();
BENCHMARK(References)->RangeMultiplier(4)->Range(4 << 10, 256 << 10)->Complexity();

}  // namespace

BENCHMARK_MAIN();
