// CopyBlock against the C library's memcpy, for block sizes from 64 bytes to 1 MiB,
// with Dest and Source aligned to 16 bytes, at the same odd offset within a 16-byte
// line, and at different offsets. After the usual table it prints, for each size and
// placement, memcpy's time divided by CopyBlock's: above 1 CopyBlock is faster.
//
//   build/default/bin/copyblock_bench [--benchmark_repetitions=5] [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/framework/SampleHelpers.h"

namespace {

struct Placement {
  const char* name;
  size_t destOffset;
  size_t sourceOffset;
};

const Placement kPlacements[] = {
    {"aligned", 0, 0},
    {"same-odd", 3, 3},   // the head is copied bytewise, the body in aligned blocks
    {"different", 1, 6},  // no shared alignment: both routines do a plain move
};

constexpr size_t kMinSize = 64;
constexpr size_t kMaxSize = size_t(1) << 20;

enum class Routine { CopyBlock, Memcpy };
const char* RoutineName(Routine r) { return r == Routine::CopyBlock ? "CopyBlock" : "memcpy"; }

std::string BenchName(Routine r, const Placement& p, size_t size) {
  return std::string(RoutineName(r)) + "/" + p.name + "/" + std::to_string(size);
}

struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

Buffer NewBuffer(size_t bytes) {
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, bytes));
  if (p == nullptr) std::abort();
  for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(i * 7);
  return Buffer(p);
}

void RunCopy(benchmark::State& state, Routine routine, Placement placement, size_t size) {
  Buffer source = NewBuffer(kMaxSize + 64), dest = NewBuffer(kMaxSize + 64);
  uint8_t* d = dest.get() + placement.destOffset;
  const uint8_t* s = source.get() + placement.sourceOffset;
  for (auto _ : state) {
    if (routine == Routine::CopyBlock) {
      CopyBlock(d, s, uint32_t(size));
    } else {
      std::memcpy(d, s, size);
    }
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The usual console table, and each run's time per copy kept by name for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Sum& sum = times_[run.run_name.function_name];
      sum.total += run.GetAdjustedRealTime();
      sum.runs += 1;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nmemcpy time / CopyBlock time (above 1: CopyBlock is faster)\n");
    std::printf("%10s", "bytes");
    for (const Placement& p : kPlacements) std::printf("%12s", p.name);
    std::printf("\n");
    for (size_t size = kMinSize; size <= kMaxSize; size *= 4) {
      std::printf("%10zu", size);
      for (const Placement& p : kPlacements) {
        const double block = Mean(BenchName(Routine::CopyBlock, p, size));
        const double plain = Mean(BenchName(Routine::Memcpy, p, size));
        if (block > 0 && plain > 0) {
          std::printf("%12.3f", plain / block);
        } else {
          std::printf("%12s", "-");  // filtered out
        }
      }
      std::printf("\n");
    }
  }

 private:
  struct Sum {
    double total = 0;
    int runs = 0;
  };
  double Mean(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() || it->second.runs == 0 ? 0 : it->second.total / it->second.runs;
  }
  std::map<std::string, Sum> times_;
};

}  // namespace

int main(int argc, char** argv) {
  for (size_t size = kMinSize; size <= kMaxSize; size *= 4) {
    for (const Placement& p : kPlacements) {
      for (Routine r : {Routine::CopyBlock, Routine::Memcpy}) {
        benchmark::RegisterBenchmark(BenchName(r, p, size).c_str(), RunCopy, r, p, size);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
