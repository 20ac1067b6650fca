// Bytes per second through the chain, against memcpy bandwidth of the same total.
//
// The chain is a memory source of 32 MiB, three pass-through stages and a test output
// whose worker pulls with FillBuffer into a buffer of one block; after each run of the
// chain the baseline copies the same 32 MiB with memcpy, block by block, into a buffer of
// one block. vs_memcpy is memcpy's time divided by the chain's. Blocks travel
// between stages by pointer, so the chain copies each byte once, as memcpy does, and the
// ratio should come close to 1 once the blocks are large enough for the per-pull cost to
// vanish. The chain's time is measured on the worker, from the start of the run to its
// end, so the hand-over of the run and the delivery of OnDone are not counted.
//
//   build/default/bin/chain_bench [--benchmark_repetitions=5] [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/framework/TEventHandler.h"
#include "tests/fixtures/EventPump.h"
#include "tests/fixtures/MemorySource.h"
#include "tests/fixtures/PassStage.h"
#include "tests/fixtures/TestOutput.h"

namespace {

constexpr size_t kTotal = size_t(32) << 20;
constexpr size_t kMinBlock = 256;
constexpr size_t kMaxBlock = size_t(1) << 20;

using Clock = std::chrono::steady_clock;

// The test output, timed from the start of its run to the end, on the worker.
class TTimedOutput : public fixtures::TTestOutput {
 public:
  TTimedOutput() : TTestOutput(nullptr) {}
  ~TTimedOutput() override { StopOutput(false); }
  Clock::time_point Began, Ended;  // read once the run has ended

 protected:
  void BeginOutput() override {
    Began = Clock::now();
    TTestOutput::BeginOutput();
  }
  void EndOutput() override {
    TTestOutput::EndOutput();
    Ended = Clock::now();
  }
};

const std::vector<uint8_t>& SourceBytes() {
  static const std::vector<uint8_t> bytes = fixtures::CountingBytes(kTotal);
  return bytes;
}

// Copies the same total with memcpy, block by block, into a buffer of one block, as the
// output's FillBuffer does; returns the seconds it took.
double MemcpyPass(std::vector<uint8_t>& to) {
  const uint8_t* from = SourceBytes().data();
  const size_t block = to.size();
  const auto began = Clock::now();
  for (size_t offset = 0; offset < kTotal; offset += block) {
    std::memcpy(to.data(), from + offset, block);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - began).count();
}

void RunChain(benchmark::State& state, size_t block) {
  fixtures::TMemorySource source;
  source.SetData(SourceBytes());
  fixtures::TPassStage stages[3];
  stages[0].SetInput(&source);
  stages[1].SetInput(&stages[0]);
  stages[2].SetInput(&stages[1]);
  TTimedOutput out;
  out.SetInput(&stages[2]);
  out.BlockBytes = uint32_t(block);
  int done = 0;
  out.OnDone = [&done](TComponent*) { ++done; };
  std::vector<uint8_t> copyBuffer(block);
  double chainSeconds = 0, memcpySeconds = 0;
  for (auto _ : state) {
    const int before = done;
    out.StartOutput();
    if (!fixtures::PumpUntil([&] { return done > before; })) {
      state.SkipWithError("the run did not end");
      break;
    }
    if (out.BytesPulled != uint64_t(kTotal) * uint64_t(done)) {
      state.SkipWithError("the chain lost bytes");
      break;
    }
    const double seconds = std::chrono::duration<double>(out.Ended - out.Began).count();
    state.SetIterationTime(seconds);
    chainSeconds += seconds;
    // The baseline runs between the chain's runs, so both see the same load on the machine.
    memcpySeconds += MemcpyPass(copyBuffer);
  }
  const double bytes = double(state.iterations()) * double(kTotal);
  state.SetBytesProcessed(int64_t(bytes));
  if (chainSeconds > 0 && memcpySeconds > 0) {
    state.counters["memcpy_B/s"] = benchmark::Counter(bytes / memcpySeconds);
    state.counters["vs_memcpy"] = benchmark::Counter(memcpySeconds / chainSeconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (size_t block = kMinBlock; block <= kMaxBlock; block *= 4) {
    benchmark::RegisterBenchmark(("chain/" + std::to_string(block)).c_str(), RunChain, block)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
