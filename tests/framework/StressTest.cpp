// Stress of the hand-over between threads: several threads (and the main thread, which
// also runs the synchronized calls) start, stop (asynchronously and synchronously) and
// rewire outputs at random, thousands of times. Built to run under ThreadSanitizer and
// AddressSanitizer: the sanitizers catch races, use after free and leaks; the test
// itself catches deadlocks (a deadline), lost starts and lost events (every run of the
// second phase must deliver its OnDone), and a chain left half-run.
//
// ORVANE_STRESS_SEED=<n> repeats a run with the same random choices per thread (the
// interleaving still differs).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/framework/EAuException.h"
#include "audio/framework/TEventHandler.h"
#include "tests/fixtures/EventPump.h"
#include "tests/fixtures/MemorySource.h"
#include "tests/fixtures/PassStage.h"
#include "tests/fixtures/TestOutput.h"

using fixtures::CountingBytes;
using fixtures::TMemorySource;
using fixtures::TPassStage;
using fixtures::TTestOutput;

namespace {

constexpr int kOutputs = 3;
constexpr int kThreads = 3;
constexpr int kMixedOpsPerThread = 2000;
constexpr int kStartStopOpsPerThread = 1500;
// Only a hang gets anywhere near this; it keeps a deadlock from running into CTest's
// timeout without a word.
constexpr auto kPhaseDeadline = std::chrono::seconds(400);

// One output with two chains it can be switched between; nothing is shared between rigs.
struct Rig {
  std::array<std::unique_ptr<TMemorySource>, 2> sources;
  std::array<std::unique_ptr<TPassStage>, 2> stages;
  std::unique_ptr<TTestOutput> out;

  std::atomic<int> acceptedStarts{0};
  int doneDelivered = 0;        // main thread only
  int exceptionsDelivered = 0;  // main thread only
  std::atomic<int> offMain{0};
  std::atomic<int> unexpected{0};  // a refusal other than the two the output may give

  explicit Rig(int index) {
    for (int c = 0; c < 2; ++c) {
      sources[c] = std::make_unique<TMemorySource>();
      sources[c]->SetData(CountingBytes(6000 + 1000 * c));
      sources[c]->MaxBlock = 160;
      stages[c] = std::make_unique<TPassStage>();
      stages[c]->SetInput(sources[c].get());
    }
    out = std::make_unique<TTestOutput>();
    out->BlockBytes = 256;
    out->Pace = std::chrono::microseconds(index * 60);  // as fast as it can, or paced
    out->SetInput(stages[0].get());
    out->OnDone = [this](TComponent*) {
      if (!IsMainThread()) ++offMain;
      ++doneDelivered;
    };
    out->OnProgress = [this](TComponent*) {
      if (!IsMainThread()) ++offMain;
    };
    out->OnThreadException = [this](TComponent*) {
      if (!IsMainThread()) ++offMain;
      ++exceptionsDelivered;
    };
  }

  ~Rig() {
    out.reset();  // the output first, the source last, as the program frees its chain
    stages = {};
    sources = {};
  }

  TAuInput* InputChoice(unsigned pick) {
    switch (pick % 5) {
      case 0:
      case 1:
        return stages[pick % 2].get();
      case 2:
      case 3:
        return sources[pick % 2].get();
      default:
        return nullptr;
    }
  }

  void Refused(const EAuException& e) {
    if (e.Message() != "Component is Busy" && e.Message() != "Input is not assigned") {
      std::fprintf(stderr, "unexpected refusal: %s\n", e.what());
      ++unexpected;
    }
  }
};

enum class Mix { Everything, StartAndAsyncStop };

void RandomOperation(std::vector<std::unique_ptr<Rig>>& rigs, std::mt19937& random, Mix mix) {
  Rig& rig = *rigs[random() % rigs.size()];
  const unsigned op = random() % 100;
  try {
    if (mix == Mix::StartAndAsyncStop) {
      if (op < 60) {
        rig.out->StartOutput();
        ++rig.acceptedStarts;
      } else {
        rig.out->StopOutput(true);
      }
      return;
    }
    if (op < 35) {
      rig.out->StartOutput();
      ++rig.acceptedStarts;
    } else if (op < 60) {
      rig.out->StopOutput(true);
    } else if (op < 78) {
      rig.out->StopOutput(false);
    } else {
      rig.out->SetInput(rig.InputChoice(random()));
    }
  } catch (const EAuException& e) {
    rig.Refused(e);
  }
}

std::string ThreadSeedNote(unsigned seed) { return "seed " + std::to_string(seed); }

// Runs the threads' operations while the main thread does its own share and runs the
// synchronized calls; fails (and ends the process, since stuck threads cannot be joined)
// when the deadline passes.
void RunPhase(std::vector<std::unique_ptr<Rig>>& rigs, unsigned seed, Mix mix, int opsPerThread) {
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(seed * 7919u + unsigned(t));
      for (int i = 0; i < opsPerThread; ++i) RandomOperation(rigs, random, mix);
      --running;
    });
  }
  std::mt19937 random(seed * 7919u + 1000u);
  const auto until = std::chrono::steady_clock::now() + kPhaseDeadline;
  while (running > 0) {
    if (std::chrono::steady_clock::now() > until) {
      std::fprintf(stderr, "stress: no progress before the deadline (%s): deadlock\n",
                   ThreadSeedNote(seed).c_str());
      std::abort();
    }
    RandomOperation(rigs, random, mix);
    CheckSynchronize(1);
  }
  for (auto& thread : threads) thread.join();
}

unsigned Seed() {
  if (const char* text = std::getenv("ORVANE_STRESS_SEED"))
    return unsigned(std::strtoul(text, nullptr, 10));
  return 20261216u;
}

void ExpectChainsAtRest(Rig& rig, int index) {
  SCOPED_TRACE("rig " + std::to_string(index));
  EXPECT_FALSE(rig.out->Busy);
  EXPECT_FALSE(rig.out->Active);
  EXPECT_EQ(rig.out->Begins, rig.out->Ends) << "a run that began did not end";
  for (int c = 0; c < 2; ++c) {
    EXPECT_FALSE(rig.stages[c]->Busy);
    EXPECT_EQ(rig.stages[c]->Begins, rig.stages[c]->Ends);
    EXPECT_FALSE(rig.sources[c]->Busy);
    EXPECT_EQ(rig.sources[c]->OpenCount, 0);
    EXPECT_EQ(rig.sources[c]->Opens, rig.sources[c]->Closes);
  }
  EXPECT_EQ(rig.offMain, 0);
  EXPECT_EQ(rig.unexpected, 0);
}

}  // namespace

TEST(FrameworkStress, RandomStartsStopsAndInputChangesFromSeveralThreads) {
  const unsigned seed = Seed();
  RecordProperty("seed", std::to_string(seed));
  std::vector<std::unique_ptr<Rig>> rigs;
  for (int i = 0; i < kOutputs; ++i) rigs.push_back(std::make_unique<Rig>(i));

  // Phase 1: everything at once. Synchronous stops swallow the end of the run they stop,
  // so OnDone is not counted here; the chains must come to rest whole.
  RunPhase(rigs, seed, Mix::Everything, kMixedOpsPerThread);
  for (auto& rig : rigs) rig->out->StopOutput(false);
  ASSERT_TRUE(fixtures::FlushEvents());
  for (int i = 0; i < kOutputs; ++i) ExpectChainsAtRest(*rigs[i], i);
  int accepted = 0;
  for (auto& rig : rigs) accepted += rig->acceptedStarts;
  EXPECT_GT(accepted, kThreads * kMixedOpsPerThread / 20) << "the mix hardly ran anything";

  // Phase 2: starts and asynchronous stops only. Every accepted start must end in exactly
  // one OnDone on the main thread: no start and no event is lost.
  for (auto& rig : rigs) {
    rig->out->SetInput(rig->stages[0].get());
    rig->acceptedStarts = 0;
    rig->doneDelivered = 0;
  }
  RunPhase(rigs, seed + 1, Mix::StartAndAsyncStop, kStartStopOpsPerThread);
  const bool allDelivered = fixtures::PumpUntil([&] {
    for (auto& rig : rigs)
      if (rig->doneDelivered < rig->acceptedStarts) return false;
    return true;
  });
  ASSERT_TRUE(fixtures::FlushEvents());
  for (int i = 0; i < kOutputs; ++i) {
    Rig& rig = *rigs[i];
    SCOPED_TRACE("rig " + std::to_string(i));
    EXPECT_TRUE(allDelivered);
    EXPECT_GT(rig.acceptedStarts, 0);
    EXPECT_EQ(rig.doneDelivered, rig.acceptedStarts);
    EXPECT_EQ(rig.exceptionsDelivered, 0);
    ExpectChainsAtRest(rig, i);
  }

  rigs.clear();
  EXPECT_EQ(EventHandlerUsers, 0);
  EXPECT_EQ(EventHandler, nullptr);
}
