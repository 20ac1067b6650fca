// The tap: blocks pass unchanged; a requested recording opens at the first non-empty
// block and writes it; pause, resume and stop act at the next block; the end of the run
// ends the input's run before it closes the recording.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/framework/EAuException.h"
#include "audio/framework/TAudioTap.h"
#include "tests/fixtures/MemorySource.h"

using fixtures::CountingBytes;
using fixtures::TMemorySource;

namespace {

using Log = std::vector<std::string>;

// A tap that logs its recording hooks.
class TLoggingTap : public TAudioTap {
 public:
  explicit TLoggingTap(Log& log) : TAudioTap(nullptr), log(log) {}
  using TAudioTap::DoReadBlock;  // driven directly where a test needs empty blocks
  // Holds the bytes of every write in order, so its size is the sum of the written blocks: blocks
  // of 100 and 50 leave 150.
  std::vector<uint8_t> Recorded;

 protected:
  void BeginRecording() override { log.push_back("begin recording"); }
  void EndRecording() override { log.push_back("end recording"); }
  void WriteRecording(uint8_t* Buffer, uint32_t Bytes) override {
    log.push_back("write " + std::to_string(Bytes));
    // The bytes are copied out because TScriptedInput hands out the same memory for every block,
    // so a kept pointer could not tell one block from the next.
    Recorded.insert(Recorded.end(), Buffer, Buffer + Bytes);
  }

 private:
  // The test owns the log and must declare it before the tap. Where a TScriptedInput shares it,
  // one list shows the order of events across both objects.
  Log& log;
};

// An input with scripted block sizes (0 = an empty block), logging its run and pauses.
class TScriptedInput : public TAuInput {
 public:
  TScriptedInput(Log& log, std::vector<uint32_t> blocks)
      : TAuInput(nullptr), log(log), blocks(std::move(blocks)) {}
  // The three format figures all differ, so a getter of the tap that asked the input for the wrong
  // one would show.
  uint32_t GetBitsPerSample() override { return 24; }
  uint32_t GetChannels() override { return 6; }
  int32_t GetSampleRate() override { return 48000; }
  void PauseSource() override { log.push_back("input paused"); }
  void ResumeSource() override { log.push_back("input resumed"); }
  // A scripted block size must not exceed these 4096 bytes: DoReadBlock hands out the size without
  // checking it.
  std::vector<uint8_t> bytes = CountingBytes(1 << 12);

 protected:
  void DoBeginRead() override {
    Busy = true;
    Size = -1;
    log.push_back("input begun");
  }
  void DoEndRead() override {
    Busy = false;
    log.push_back("input ended");
  }
  void DoReadBlock(uint8_t*& Buffer, uint32_t& Bytes) override {
    // The size asked for is overwritten unread. With {10, 0} the calls give 10, then 0, and each
    // call past the end of the script gives 0 again.
    Bytes = next < blocks.size() ? blocks[next++] : 0;
    Buffer = Bytes ? bytes.data() : nullptr;
  }

 private:
  Log& log;
  std::vector<uint32_t> blocks;
  // DoBeginRead does not reset this, so a second run would carry on in the script where the first
  // stopped.
  size_t next = 0;
};

// `ask` is a by-value copy that the call overwrites, so the result is the size handed on, not the
// size requested. No BeginRead comes first, which is why logs of tests using this hold no "input
// begun".
uint32_t PullDirect(TLoggingTap& tap, uint32_t ask = 1000) {
  uint8_t* block = nullptr;
  tap.DoReadBlock(block, ask);
  return ask;
}

}  // namespace

TEST(Tap, WithoutAnInputTheStartIsRefused) {
  Log log;
  TLoggingTap tap(log);
  try {
    tap.BeginRead();
    FAIL() << "BeginRead did not raise";
  } catch (const EAuException& e) {
    EXPECT_EQ(e.Message(), "Input not assigned");
  }
}

TEST(Tap, BlocksPassUnchangedAndNothingIsRecordedUnasked) {
  Log log;
  TLoggingTap tap(log);
  TMemorySource source;
  source.SetData(CountingBytes(1000));
  tap.SetInput(&source);
  tap.BeginRead();
  EXPECT_TRUE(tap.Busy);
  EXPECT_EQ(tap.Size, 1000);
  uint8_t* block = nullptr;
  uint32_t bytes = 300;
  tap.ReadBlock(block, bytes);
  EXPECT_EQ(bytes, 300u);
  // Comparing addresses rather than contents also rules out a copy made by the tap.
  EXPECT_EQ(block, source.Data->data());  // the input's own block
  tap.EndRead();
  EXPECT_FALSE(tap.Busy);
  EXPECT_TRUE(tap.Recorded.empty());
}

TEST(Tap, ReportsItsInputsFormatUnchanged) {
  Log log;
  TLoggingTap tap(log);
  EXPECT_EQ(tap.GetChannels(), 0u);
  TScriptedInput input(log, {});
  tap.SetInput(&input);
  EXPECT_EQ(tap.GetBitsPerSample(), 24u);
  EXPECT_EQ(tap.GetChannels(), 6u);
  EXPECT_EQ(tap.GetSampleRate(), 48000);
}

TEST(Tap, RequestedRecordingOpensAtTheFirstNonEmptyBlockAndWritesIt) {
  Log log;
  TLoggingTap tap(log);
  TScriptedInput input(log, {0, 0, 100, 50});
  tap.SetInput(&input);
  tap.StartRequested = true;
  // The request has to outlive both empty blocks; the third pull, of 100 bytes, is the one that
  // uses it up.
  EXPECT_EQ(PullDirect(tap), 0u);
  EXPECT_EQ(PullDirect(tap), 0u);
  EXPECT_FALSE(tap.Recording);
  EXPECT_EQ(PullDirect(tap), 100u);
  EXPECT_TRUE(tap.Recording);
  EXPECT_FALSE(tap.StartRequested);
  EXPECT_EQ(PullDirect(tap), 50u);
  EXPECT_EQ(log, (Log{"begin recording", "write 100", "write 50"}));
  EXPECT_EQ(tap.Recorded.size(), 150u);
}

TEST(Tap, PauseResumeAndStopActAtTheNextBlock) {
  Log log;
  TLoggingTap tap(log);
  TScriptedInput input(log, {10, 20, 30, 40, 50});
  tap.SetInput(&input);
  tap.StartRequested = true;
  PullDirect(tap);  // opens, writes 10
  tap.PauseSource();
  EXPECT_TRUE(tap.RecordPaused);
  PullDirect(tap);  // 20 passes unwritten
  tap.ResumeSource();
  PullDirect(tap);  // writes 30
  tap.StopRequested = true;
  // The stop takes effect before the pulled block would be written, so "end recording" follows
  // "write 30" directly.
  EXPECT_EQ(PullDirect(tap), 40u);  // closes; 40 is not written but still handed on
  PullDirect(tap);                  // 50 passes, no recording
  EXPECT_FALSE(tap.Recording);
  EXPECT_FALSE(tap.StopRequested);
  EXPECT_EQ(log, (Log{"begin recording", "write 10", "input paused", "input resumed", "write 30",
                      "end recording"}));
}

TEST(Tap, PauseWithoutARecordingChangesNothing) {
  Log log;
  TLoggingTap tap(log);
  // With no recording open the pause must leave no flag behind.
  tap.PauseRecording();
  EXPECT_FALSE(tap.RecordPaused);
}

TEST(Tap, EmptyBlockClosesTheRecording) {
  Log log;
  TLoggingTap tap(log);
  TScriptedInput input(log, {10, 0});
  tap.SetInput(&input);
  tap.StartRequested = true;
  PullDirect(tap);
  // No stop was requested: the empty block alone closes the recording, and no "write 0" is logged.
  PullDirect(tap);
  EXPECT_FALSE(tap.Recording);
  EXPECT_EQ(log, (Log{"begin recording", "write 10", "end recording"}));
}

TEST(Tap, EndOfRunEndsTheInputBeforeItClosesTheRecording) {
  Log log;
  TLoggingTap tap(log);
  TScriptedInput input(log, {10, 10});
  tap.SetInput(&input);
  tap.StartRequested = true;
  tap.BeginRead();
  uint8_t* block = nullptr;
  uint32_t bytes = 100;
  // Only the first of the two blocks is pulled, so the recording is still open when EndRead runs
  // and has to be closed there.
  tap.ReadBlock(block, bytes);
  tap.EndRead();
  EXPECT_EQ(log,
            (Log{"input begun", "begin recording", "write 10", "input ended", "end recording"}));
  EXPECT_FALSE(tap.Recording);
  EXPECT_FALSE(tap.Busy);
}

TEST(Tap, FileNameIsKeptInBothForms) {
  Log log;
  TLoggingTap tap(log);
  tap.SetFileName("take1.wma");
  EXPECT_EQ(tap.FileName, "take1.wma");
  EXPECT_EQ(tap.WideFileName, u"take1.wma");
}
