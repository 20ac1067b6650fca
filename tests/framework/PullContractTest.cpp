// The pull contract between neighbours of the chain: read-ahead, the end of the data, the
// cut at Size, loops, FillBuffer, the start and end of a run and the change of a stage's
// input. Driven directly on the test's thread, without an output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <vector>

#include "audio/framework/EAuException.h"
#include "audio/framework/TAuInput.h"
#include "platform/vcl/SysUtils.h"
#include "tests/fixtures/MemorySource.h"
#include "tests/fixtures/PassStage.h"

using fixtures::CountingBytes;
using fixtures::Pull;
using fixtures::Slice;
using fixtures::TMemorySource;
using fixtures::TPassStage;

namespace {

// True when another thread can take the lock: it is not left held after a failure.
bool FreeForOtherThreads(TCriticalSection& lock) {
  // The try runs on a second thread because a lock that its owner may enter again would let the
  // test's own thread in even when it was left held. The join comes before the return, so took is
  // written by then and needs no guard of its own.
  bool took = false;
  std::thread([&] {
    took = lock.TryEnter();
    if (took) lock.Leave();
  }).join();
  return took;
}

// An input that keeps the base ReadBlock (read-ahead first, then the hook) and hands out
// counting bytes, as many as asked.
class TRawInput : public TAuInput {
 public:
  TRawInput() : TAuInput(nullptr) {}
  // All pulls of one test together must stay within these 65536 bytes, since the hook below moves
  // on through them without checking for their end.
  std::vector<uint8_t> Bytes = CountingBytes(1 << 16);
  size_t Offset = 0;
  int Pulls = 0;
  uint32_t GetBitsPerSample() override { return 16; }
  uint32_t GetChannels() override { return 2; }
  int32_t GetSampleRate() override { return 44100; }

 protected:
  void DoBeginRead() override { Busy = true; }
  void DoEndRead() override { Busy = false; }
  // Leaves Count as it was asked, so a short block from this input can only come from the base
  // class. The hook moves Position for read-ahead too; the zero expected right after Prefetch
  // therefore shows that the base does not let that count stand.
  void DoReadBlock(uint8_t*& Buffer, uint32_t& Count) override {
    ++Pulls;
    // Hands out a pointer into the input's own bytes and copies nothing, so Bytes must not be
    // resized while a block is in use.
    Buffer = Bytes.data() + Offset;
    Offset += Count;
    Position += Count;
  }
};

class PullContract : public testing::Test {
 protected:
  void SetUp() override {
    // The expected numbers below rest on this length: 1000 divides evenly by 100, 200 and 250 but
    // leaves a short last block for pulls of 300, 400 or 600.
    data = CountingBytes(1000);
    source = std::make_unique<TMemorySource>();
    source->SetData(data);
  }
  std::vector<uint8_t> data;
  std::unique_ptr<TMemorySource> source;
};

}  // namespace

TEST_F(PullContract, BaseReadBlockServesReadAheadFirstAndCountsItOnce) {
  TRawInput input;
  input.BeginRead();
  input.Prefetch(100);
  EXPECT_EQ(input.PrefetchCount, 100u);
  EXPECT_EQ(input.Position, 0);  // read ahead, not yet delivered

  EXPECT_EQ(Pull(input, 60), Slice(input.Bytes, 0, 60));
  EXPECT_EQ(input.Position, 60);
  const int pullsBefore = input.Pulls;
  // Of the 100 bytes read ahead 60 are gone, so an ask of 100 gets 40. A pull does not join held
  // bytes with new ones, and callers must accept a short block that is not the end.
  EXPECT_EQ(Pull(input, 100), Slice(input.Bytes, 60, 40));  // only what is still held
  EXPECT_EQ(input.Pulls, pullsBefore);
  EXPECT_EQ(input.PrefetchCount, 0u);
  EXPECT_EQ(input.PrefetchOffset, 0u);
  EXPECT_EQ(Pull(input, 10), Slice(input.Bytes, 100, 10));  // new data after it
  // 60 + 40 + 10: the read-ahead bytes are counted when they are delivered, not a second time.
  EXPECT_EQ(input.Position, 110);
}

TEST_F(PullContract, SourceServesReadAheadBeforeNewDataAndCountsItOnce) {
  source->BeginRead();
  // 300 is no multiple of the 128 asked for below, so the change from held bytes to new ones falls
  // inside an ask. A byte lost or doubled there would show in got and in Position.
  source->Prefetch(300);
  EXPECT_EQ(source->Position, 0);
  std::vector<uint8_t> got;
  for (;;) {
    auto block = Pull(*source, 128);
    if (block.empty()) break;
    got.insert(got.end(), block.begin(), block.end());
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(source->Position, 1000);
  EXPECT_TRUE(source->EndOfData);
}

TEST_F(PullContract, ReadAheadThatReachedTheEndIsStillDelivered) {
  source->BeginRead();
  source->Prefetch(4096);  // more than the source holds: it ends while reading ahead
  EXPECT_EQ(source->PrefetchCount, 1000u);
  // The flag is already set while 1000 bytes are still held. A reader must go on pulling until it
  // gets an empty block instead of stopping at EndOfData.
  EXPECT_TRUE(source->EndOfData);
  EXPECT_EQ(Pull(*source, 600), Slice(data, 0, 600));
  EXPECT_EQ(Pull(*source, 600), Slice(data, 600, 400));
  EXPECT_TRUE(Pull(*source, 600).empty());
  EXPECT_EQ(source->Position, 1000);
}

TEST_F(PullContract, SecondPrefetchBeforeTheFirstIsDeliveredReadsNothing) {
  source->BeginRead();
  source->Prefetch(100);
  const int pulls = source->Pulls;
  Pull(*source, 10);
  source->Prefetch(100);
  EXPECT_EQ(source->Pulls, pulls);
  // The count stays at what was read ahead and only the offset moves: 100 held less 10 delivered
  // leaves 90. Both go back to zero once the last held byte is out.
  EXPECT_EQ(source->PrefetchCount, 100u);
  EXPECT_EQ(source->PrefetchOffset, 10u);
}

TEST_F(PullContract, StageTakesReadAheadRequestUpToTheSource) {
  TPassStage stage;
  stage.SetInput(source.get());
  stage.BeginRead();
  stage.Prefetch(256);
  EXPECT_EQ(source->PrefetchCount, 256u);
  EXPECT_EQ(stage.PrefetchCount, 0u);  // a stage never holds read-ahead data
  // These bytes come out of the 256 held by the source, so a read-ahead asked of the stage neither
  // skips nor repeats data.
  EXPECT_EQ(Pull(stage, 100), Slice(data, 0, 100));
}

TEST_F(PullContract, SourceEndIsStickyUntilTheNextBeginRead) {
  source->BeginRead();
  while (!Pull(*source, 400).empty()) {
  }
  // Taken after the empty block that ended the loop, so the comparison below covers only the pulls
  // made after the end.
  const int pulls = source->Pulls;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Pull(*source, 400).empty());
  EXPECT_EQ(source->Pulls, pulls);  // no hook call once ended
  source->EndRead();
  source->BeginRead();
  // The new run starts again at byte 0 and not where the last one ended.
  EXPECT_EQ(Pull(*source, 10), Slice(data, 0, 10));
}

TEST_F(PullContract, StageEndIsStickyUntilTheNextBeginRead) {
  TPassStage stage;
  stage.SetInput(source.get());
  stage.BeginRead();
  while (!Pull(stage, 300).empty()) {
  }
  EXPECT_TRUE(stage.EndOfData);
  const int pulls = stage.Pulls;
  EXPECT_TRUE(Pull(stage, 300).empty());
  EXPECT_EQ(stage.Pulls, pulls);
  stage.EndRead();
  stage.BeginRead();
  EXPECT_FALSE(stage.EndOfData);
  EXPECT_EQ(Pull(stage, 10), Slice(data, 0, 10));
}

TEST_F(PullContract, StageCutsTheBlockThatRunsPastSize) {
  TPassStage stage;
  stage.SetInput(source.get());
  stage.BeginRead();
  // Set once the run has begun, and far below the 1000 bytes of the source, so the end seen here
  // can only come from Size. The third pull would run from 200 to 300; it is cut to 50 bytes and
  // sets the end at once, without a further empty pull.
  stage.Size = 250;
  EXPECT_EQ(Pull(stage, 100).size(), 100u);
  EXPECT_EQ(Pull(stage, 100).size(), 100u);
  EXPECT_EQ(Pull(stage, 100), Slice(data, 200, 50));
  EXPECT_EQ(stage.Position, 250);
  EXPECT_TRUE(stage.EndOfData);
}

TEST_F(PullContract, StagePullThatStartsExactlyAtSizeAsksOnceMoreAndGetsNothing) {
  TPassStage stage;
  stage.SetInput(source.get());
  stage.BeginRead();
  stage.Size = 200;
  Pull(stage, 100);
  Pull(stage, 100);
  EXPECT_FALSE(stage.EndOfData);  // not past Size yet
  const int pulls = stage.Pulls;
  EXPECT_TRUE(Pull(stage, 100).empty());
  // The stage still calls its hook, because Position 200 is not past Size 200. The block would
  // then end at 300 and is cut to 200 - 200 = 0 bytes, which makes it the empty block that ends
  // the run.
  EXPECT_EQ(stage.Pulls, pulls + 1);
  EXPECT_EQ(stage.Position, 200);
  EXPECT_TRUE(stage.EndOfData);
}

TEST_F(PullContract, SourceCutsTheBlockThatRunsPastItsRange) {
  // 16-bit stereo: 4-byte frames. Frames 0 to 9 make a Size of 40 bytes.
  source->EndSample = 9;
  source->BeginRead();
  EXPECT_EQ(source->Size, 40);
  // The cut block and the end come from the same pull, as with the stage: 100 asked, 40 left in
  // the range.
  EXPECT_EQ(Pull(*source, 100), Slice(data, 0, 40));
  EXPECT_EQ(source->Position, 40);
  EXPECT_TRUE(source->EndOfData);
}

TEST_F(PullContract, SourceOfUnknownSizeEndsOnlyWithAnEmptyBlock) {
  source->KnownSize = false;
  source->BeginRead();
  EXPECT_EQ(source->Size, -1);
  size_t total = 0;
  for (;;) {
    auto block = Pull(*source, 300);
    if (block.empty()) break;
    total += block.size();
    // Holds for the last block as well, which has only 100 bytes after three of 300. With a Size
    // of -1 there is no position to compare with, and a short block alone says nothing about the
    // end.
    EXPECT_FALSE(source->EndOfData);
  }
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(source->Position, 1000);
  EXPECT_TRUE(source->EndOfData);
}

TEST_F(PullContract, SourceThatEndsEarlyEndsWithItsEmptyBlock) {
  source->EndEarlyAt = 700;  // a stream that breaks off before its announced length
  source->BeginRead();
  EXPECT_EQ(Pull(*source, 500), Slice(data, 0, 500));
  EXPECT_EQ(Pull(*source, 500), Slice(data, 500, 200));
  // The 200 bytes are fewer than the 500 asked, yet Position 700 is not past the announced 1000,
  // so the source cannot know the end until the next pull comes back empty.
  EXPECT_FALSE(source->EndOfData);
  EXPECT_TRUE(Pull(*source, 500).empty());
  EXPECT_TRUE(source->EndOfData);
  EXPECT_EQ(source->Position, 700);
}

// A looping source: the pull that ends a pass hands out the first block of the next one
// instead; the bytes of the block that ended the pass are not delivered.
struct LoopCase {
  const char* name;
  bool seekable;
  uint32_t pull;
  size_t blocksBeforeRestart;  // whole blocks of the first pass that are delivered
};

// The parameter comes in through WithParamInterface because PullContract already derives from
// testing::Test; TestWithParam would bring in a second Test base. SetUp runs anew for each case,
// so the counters start fresh.
class LoopRestart : public PullContract, public testing::WithParamInterface<LoopCase> {};

TEST_P(LoopRestart, PullThatEndsThePassReturnsTheFirstBlockOfTheNext) {
  const LoopCase& c = GetParam();
  source->CanSeek = c.seekable;
  source->Loop = true;
  source->BeginRead();
  // Pulls of 300 deliver three blocks up to 900; the fourth would end at 1200, so the last 100
  // bytes are dropped. Pulls of 200 deliver four up to 800; the fifth would end exactly at 1000,
  // and that is enough to restart, so a whole block is dropped.
  for (size_t i = 0; i < c.blocksBeforeRestart; ++i)
    EXPECT_EQ(Pull(*source, c.pull), Slice(data, i * c.pull, c.pull)) << "block " << i;
  // This pull reaches Size: it restarts the source and returns the new pass's first block.
  EXPECT_EQ(Pull(*source, c.pull), Slice(data, 0, c.pull));
  // Position counts within the pass: after the restart it is one block, 300 for a pull of 300, and
  // not the 1200 of both passes together.
  EXPECT_EQ(source->Position, int64_t(c.pull));
  EXPECT_FALSE(source->EndOfData);
  if (c.seekable) {
    // A seekable source goes back with one seek and stays open.
    EXPECT_EQ(source->Seeks, 1);
    EXPECT_EQ(source->Opens, 1);
  } else {
    EXPECT_EQ(source->Seeks, 0);
    EXPECT_EQ(source->Opens, 2);  // ended and begun again
    EXPECT_EQ(source->Closes, 1);
  }
  // The block that restarted the pass has been counted, so reading goes on with the second block
  // and does not repeat the first.
  EXPECT_EQ(Pull(*source, c.pull), Slice(data, c.pull, c.pull));
}

INSTANTIATE_TEST_SUITE_P(Sources, LoopRestart,
                         testing::Values(LoopCase{"SeekablePartialLastBlock", true, 300, 3},
                                         LoopCase{"UnseekablePartialLastBlock", false, 300, 3},
                                         LoopCase{"SeekableWholeLastBlock", true, 200, 4},
                                         LoopCase{"UnseekableWholeLastBlock", false, 250, 3}),
                         [](const testing::TestParamInfo<LoopCase>& info) {
                           // gtest makes this part of the test's name, so each case needs a unique
                           // name of letters, digits and underscores.
                           return info.param.name;
                         });

TEST_F(PullContract, FillBufferCases) {
  struct Case {
    const char* name;
    size_t sourceBytes;
    uint32_t maxBlock;
    uint32_t ask;
    uint32_t filled;
    bool ended;
  } cases[] = {
      {"ZeroBytesReportsTheEnd", 1000, 0, 0, 0, true},
      {"ExactFillDoesNotReportTheEnd", 1000, 0, 1000, 1000, false},
      {"ShortSourceReportsTheEnd", 1000, 0, 1500, 1000, true},
      {"SmallBlocksAreJoined", 1000, 70, 900, 900, false},
      {"EmptySource", 0, 0, 100, 0, true},
  };
  // An ask of zero reports the end although 1000 bytes are waiting, so it cannot serve to probe
  // for more data. In the joined case blocks of at most 70 bytes need at least 13 pulls to make
  // 900.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemorySource input;
    auto bytes = CountingBytes(c.sourceBytes);
    input.SetData(bytes);
    input.MaxBlock = c.maxBlock;
    input.BeginRead();
    // The 16 spare bytes keep the check at buffer[c.filled] in range when the buffer is filled
    // completely, and give data() real storage when the ask is zero.
    std::vector<uint8_t> buffer(c.ask + 16, 0xEE);
    bool ended = false;
    EXPECT_EQ(FillBuffer(&input, buffer.data(), c.ask, ended), c.filled);
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(Slice(buffer, 0, c.filled), Slice(bytes, 0, c.filled));
    EXPECT_EQ(buffer[c.filled], 0xEE);  // nothing written past what was filled
  }
}

TEST_F(PullContract, FillBufferAfterAnExactFillFindsTheEnd) {
  source->BeginRead();
  std::vector<uint8_t> buffer(1000);
  // Starts as true so that the false expected below must have been written by the call.
  bool ended = true;
  EXPECT_EQ(FillBuffer(source.get(), buffer.data(), 1000, ended), 1000u);
  EXPECT_FALSE(ended);
  EXPECT_EQ(FillBuffer(source.get(), buffer.data(), 1000, ended), 0u);
  EXPECT_TRUE(ended);
}

TEST_F(PullContract, StagePassesBlocksByPointer) {
  TPassStage first, second;
  first.SetInput(source.get());
  second.SetInput(&first);
  second.BeginRead();
  uint8_t* block = nullptr;
  uint32_t bytes = 100;
  // ReadBlock is called directly because this test compares the address of the block and not its
  // contents. Both arguments go in and out: the count is the ask before the call and the bytes
  // delivered after it.
  second.ReadBlock(block, bytes);
  EXPECT_EQ(bytes, 100u);
  EXPECT_EQ(block, source->Data->data());  // the source's own bytes, not a copy
}

TEST_F(PullContract, FailedStartRaisesTheChainExceptionWithTheMessage) {
  struct Case {
    const char* name;
    std::function<void()> fail;
  } cases[] = {
      {"ChainException", [] { throw EAuException("disk on fire"); }},
      {"OtherLibraryException", [] { throw EConvertError("disk on fire"); }},
      {"StandardException", [] { throw std::runtime_error("disk on fire"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPassStage stage;
    stage.SetInput(source.get());
    stage.BeforeBegin = c.fail;
    try {
      stage.BeginRead();
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "BeginRead did not raise";
    } catch (const std::exception& e) {
      // typeid gives the class of the object thrown, so a class derived from EAuException would
      // fail here too. The handler takes std::exception so that an unexpected class reaches this
      // check.
      EXPECT_EQ(typeid(e), typeid(EAuException));  // the caught class is not kept
      EXPECT_STREQ(e.what(), "disk on fire");
    }
    EXPECT_TRUE(stage.EndOfData);
    EXPECT_TRUE(FreeForOtherThreads(stage.DataLock));
  }
}

TEST_F(PullContract, FailedOpenOfTheSourceReachesTheStageCaller) {
  TPassStage stage;
  stage.SetInput(source.get());
  source->FailOpen = "no such station";
  try {
    stage.BeginRead();
    FAIL() << "BeginRead did not raise";
  } catch (const EAuException& e) {
    EXPECT_EQ(e.Message(), "no such station");
  }
  // The failure passes through both neighbours, and each one marks its own end on the way.
  EXPECT_TRUE(source->EndOfData);
  EXPECT_TRUE(stage.EndOfData);
}

TEST_F(PullContract, FailedEndReachesTheCallerAndLeavesTheLock) {
  TPassStage stage;
  stage.SetInput(source.get());
  stage.BeginRead();
  stage.Prefetch(64);
  stage.BeforeEnd = [] { throw EAuException("stuck"); };
  EXPECT_THROW(stage.EndRead(), EAuException);
  // The exception leaves EndRead, so the lock has to be released on that path too; a lock left
  // held would block the next thread that needs it.
  EXPECT_TRUE(FreeForOtherThreads(stage.DataLock));
}

TEST_F(PullContract, EndReadDropsReadAheadData) {
  source->BeginRead();
  source->Prefetch(64);
  source->EndRead();
  EXPECT_EQ(source->PrefetchCount, 0u);
  EXPECT_EQ(source->PrefetchOffset, 0u);
  EXPECT_GE(source->PrefetchBuffer.size(), 64u);  // the buffer is kept for the next run
}

TEST_F(PullContract, ForceEndReadSwallowsTheFailureAndEndsTheRun) {
  TPassStage stage;
  stage.SetInput(source.get());
  stage.BeginRead();
  stage.BeforeEnd = [] { throw EAuException("stuck"); };
  EXPECT_NO_THROW(stage.ForceEndRead());
  // Busy falls although the hook raised, so the stage does not count as running after a forced
  // end.
  EXPECT_FALSE(stage.Busy);
}

TEST_F(PullContract, StageReportsItsInputsFormat) {
  TPassStage stage;
  // A stage without input answers zero to format queries instead of raising, so zero means that no
  // format is known.
  EXPECT_EQ(stage.GetBitsPerSample(), 0u);
  EXPECT_EQ(stage.GetChannels(), 0u);
  EXPECT_EQ(stage.GetSampleRate(), 0);
  source->Bits = 16 + 128;  // a flag bit above the width
  source->Channels = 1;
  source->Rate = 22050;
  stage.SetInput(source.get());
  EXPECT_EQ(stage.GetBitsPerSample(), 16u);
  EXPECT_EQ(stage.GetChannels(), 1u);
  EXPECT_EQ(stage.GetSampleRate(), 22050);
  stage.SetKeepFormatFlag(true);
  // With the flag set the stage passes the value on unmasked: 16 + 128 = 144. Code that computes a
  // frame size from it has to allow for the extra bit.
  EXPECT_EQ(stage.GetBitsPerSample(), 144u);
}

TEST_F(PullContract, StageIgnoresItselfAsInput) {
  TPassStage stage;
  stage.SetInput(source.get());
  // A stage that was its own input would ask itself for each block and never reach a source.
  stage.SetInput(&stage);
  EXPECT_EQ(stage.Input, source.get());
}

TEST_F(PullContract, IdleStageOnlyStoresItsNewInput) {
  TPassStage stage;
  TMemorySource other;
  stage.SetInput(source.get());
  stage.SetInput(&other);
  EXPECT_EQ(stage.Input, &other);
  EXPECT_EQ(source->Opens, 0);
  EXPECT_EQ(other.Opens, 0);
}

TEST_F(PullContract, RunningStageEndsTheOldInputAndBeginsTheNew) {
  TPassStage stage;
  stage.SetInput(source.get());
  stage.BeginRead();
  Pull(stage, 10);
  TMemorySource other;
  auto otherBytes = CountingBytes(500);
  // Reversed so that the new input's bytes cannot be taken for the counting bytes of the old
  // source.
  std::reverse(otherBytes.begin(), otherBytes.end());
  other.SetData(otherBytes);
  stage.SetInput(&other);
  EXPECT_FALSE(source->Busy);
  EXPECT_EQ(source->Closes, 1);
  EXPECT_TRUE(other.Busy);
  // Delivery starts at byte 0 of the new input; the 10 bytes already pulled from the old one do
  // not carry over.
  EXPECT_EQ(Pull(stage, 10), Slice(otherBytes, 0, 10));
}

TEST_F(PullContract, StageForgetsAnInputThatIsDestroyed) {
  TPassStage stage;
  auto doomed = std::make_unique<TMemorySource>();
  stage.SetInput(doomed.get());
  doomed.reset();
  EXPECT_EQ(stage.Input, nullptr);
  // The format is back at that of a stage without input, so the query no longer reaches for the
  // destroyed source.
  EXPECT_EQ(stage.GetChannels(), 0u);
}

TEST_F(PullContract, StageInputMayChangeWhileAnotherThreadAsksForTheFormat) {
  // The format queries take no lock; the change of input takes only the stage's own.
  TPassStage stage;
  TMemorySource other;
  other.SetData(data);
  source->Channels = 1;
  other.Channels = 6;
  stage.SetInput(source.get());
  std::thread changer([&] {
    // Even passes set other and odd ones source. The stage is idle, so each change only stores the
    // input and opens nothing.
    for (int i = 0; i < 2000; ++i) stage.SetInput(i % 2 ? source.get() : &other);
  });
  int odd = 0;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t channels = stage.GetChannels();
    // A zero counts as odd as well: the reader must see the old input or the new one, never a
    // moment without any.
    if (channels != 1 && channels != 6) ++odd;
  }
  changer.join();
  EXPECT_EQ(odd, 0);
  // The last pass, i = 1999, left source as the input; it is let go here before the locals are
  // destroyed, other ahead of stage.
  stage.SetInput(nullptr);
}
