// The file input: the start and end of a run, the default format of a source without a
// usable one, the playing range, seeking, the length queries, the file name, and the
// four tag containers of the tagged input.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/framework/EAuException.h"
#include "audio/tags/TAPEv2Tags.h"
#include "audio/tags/TCommonTags.h"
#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tags.h"
#include "platform/vcl/Text.h"
#include "tests/fixtures/MemorySource.h"

using fixtures::CountingBytes;
using fixtures::Pull;
using fixtures::Slice;
using fixtures::TMemorySource;

namespace {

// Turns the thrown message into a plain value that EXPECT_EQ can compare. If BeginRead does not
// throw, the placeholder text comes back and the mismatch shows it. Only EAuException is caught,
// so an exception of an unrelated type still fails the test by itself.
AnsiString MessageOfBeginRead(TAuInput& input) {
  try {
    input.BeginRead();
  } catch (const EAuException& e) {
    return e.Message();
  }
  return "(no exception)";
}

class FileInput : public testing::Test {
 protected:
  // Runs before each test on a new fixture, so counters such as Opens and Closes start afresh.
  void SetUp() override {
    data = CountingBytes(4000);  // 1000 frames of 16-bit stereo
    source.SetData(data);
  }
  std::vector<uint8_t> data;
  TMemorySource source;
};

}  // namespace

TEST_F(FileInput, StartOpensTheSourceAndLearnsItsFormat) {
  source.BeginRead();
  EXPECT_TRUE(source.Busy);
  EXPECT_EQ(source.Opens, 1);
  // Two channels of 2 bytes give 4 bytes a frame, so 4000 bytes make 1000 frames.
  EXPECT_EQ(source.FrameSize, 4);
  EXPECT_EQ(source.Size, 4000);
  EXPECT_EQ(source.TotalFrames, 1000);
  source.EndRead();
  EXPECT_FALSE(source.Busy);
  EXPECT_EQ(source.Closes, 1);
  // Opens and Closes add up over the life of the source, while OpenCount must be back at zero once
  // the run has ended.
  EXPECT_EQ(source.OpenCount, 0);
}

TEST_F(FileInput, SecondStartOfARunningInputIsRefused) {
  source.BeginRead();
  EXPECT_EQ(MessageOfBeginRead(source), "The component is Busy");
  // The refusal has to come before the source is touched: no second open, and Busy stays set for
  // the first run.
  EXPECT_EQ(source.Opens, 1);
  EXPECT_TRUE(source.Busy);  // the running run goes on
}

TEST_F(FileInput, StartWithoutANameIsRefused) {
  source.SetFileName("");
  EXPECT_EQ(MessageOfBeginRead(source), "The file name is not assigned");
  // Unlike a failed open, a missing name is refused before the run starts, so no EndRead is needed
  // afterwards.
  EXPECT_FALSE(source.Busy);
  EXPECT_EQ(source.Opens, 0);
}

TEST_F(FileInput, AttachedStreamStandsInForTheName) {
  source.SetFileName("");
  TObject stream;
  source.SetStream(&stream);
  EXPECT_TRUE(source.StreamAssigned);
  EXPECT_NO_THROW(source.BeginRead());
}

TEST_F(FileInput, FailedOpenLeavesBusyUntilTheEndOfTheRun) {
  source.FailOpen = "connection refused";
  EXPECT_EQ(MessageOfBeginRead(source), "connection refused");
  // The run counts as started although the open failed. The caller must still call EndRead to
  // clear Busy, and EndOfData tells a reader that nothing will come.
  EXPECT_TRUE(source.Busy);
  EXPECT_TRUE(source.EndOfData);
  source.EndRead();
  EXPECT_FALSE(source.Busy);
}

TEST_F(FileInput, SourceWithoutUsableFormatRunsWithTheDefaultFormat) {
  source.UsableFormat = false;
  EXPECT_NO_THROW(source.BeginRead());
  EXPECT_EQ(source.SourceBits, 8u);
  EXPECT_EQ(source.SourceRate, 8000u);
  EXPECT_EQ(source.SourceChannels, 1u);
  // 8 bits in one channel make one byte a frame. The run starts without an exception but has no
  // data to deliver.
  EXPECT_EQ(source.FrameSize, 1);
  EXPECT_EQ(source.TotalFrames, 0);
  EXPECT_EQ(source.Size, 0);
  EXPECT_EQ(source.GetBitsPerSample(), 8u);
}

TEST_F(FileInput, RangeCoversBothEnds) {
  source.StartSample = 10;
  source.EndSample = 19;
  source.BeginRead();
  // EndSample is inclusive: 19 - 10 + 1 = 10 frames, or 40 bytes. Position counts from the start
  // of the range, so it is 0 even though reading begins at byte 40 of the data.
  EXPECT_EQ(source.TotalFrames, 10);
  EXPECT_EQ(source.Size, 40);
  EXPECT_EQ(source.Position, 0);
  EXPECT_EQ(Pull(source, 1000), Slice(data, 40, 40));
  EXPECT_TRUE(Pull(source, 1000).empty());
}

TEST_F(FileInput, RangeEndBeyondTheSourceRunsToTheEnd) {
  source.StartSample = 990;
  source.EndSample = 5000;
  source.BeginRead();
  // An end past the last frame is replaced by -1, which stands for the end of the source. Frames
  // 990 to 999 remain, starting at byte 990 * 4 = 3960.
  EXPECT_EQ(source.EndSample, -1);
  EXPECT_EQ(source.TotalFrames, 10);
  EXPECT_EQ(source.Size, 40);
  EXPECT_EQ(Pull(source, 1000), Slice(data, 3960, 40));
}

TEST_F(FileInput, RangeAppliesToOneRunOnly) {
  source.StartSample = 10;
  source.EndSample = 19;
  source.BeginRead();
  source.EndRead();
  // EndRead puts the range back to the whole source, so a caller must set it again before each run
  // that needs one.
  EXPECT_EQ(source.StartSample, 0);
  EXPECT_EQ(source.EndSample, -1);
  source.BeginRead();
  EXPECT_EQ(source.Size, 4000);
  EXPECT_EQ(Pull(source, 8), Slice(data, 0, 8));
}

TEST_F(FileInput, SeekWhileIdleSetsTheStartOfTheNextRun) {
  EXPECT_TRUE(source.SeekTo(100));
  EXPECT_EQ(source.StartSample, 100);
  EXPECT_EQ(source.EndSample, -1);
  source.BeginRead();
  // The 100 skipped frames take 400 bytes off the 4000.
  EXPECT_EQ(source.Size, 3600);
  EXPECT_EQ(Pull(source, 8), Slice(data, 400, 8));
  EXPECT_EQ(source.Position, 8);
}

TEST_F(FileInput, SeekDuringARunMovesWithinTheRangeAndDropsReadAhead) {
  source.StartSample = 10;
  source.BeginRead();
  source.Prefetch(64);
  EXPECT_TRUE(source.SeekTo(5));
  // Bytes read ahead belong to the old position; if kept, the next pull would return them instead
  // of the data at the target.
  EXPECT_EQ(source.PrefetchCount, 0u);
  EXPECT_EQ(source.Position, 20);
  EXPECT_EQ(Pull(source, 8), Slice(data, 60, 8));  // frame 10 + 5
}

TEST_F(FileInput, SeekRefusals) {
  struct Case {
    const char* name;
    bool canSeek;
    bool failSeek;
    // Decides whether SeekTo has a length to check against. Frame 1000, just past the last one, is
    // still accepted and 1001 is not; without a computed length even 99999 passes.
    bool lengthKnown;  // TotalFrames computed by a query first
    int64_t frame;
    bool result;
  } cases[] = {
      {"Unseekable", false, false, false, 0, false},
      {"BeyondKnownLength", true, false, true, 1001, false},
      {"AtKnownLength", true, false, true, 1000, true},
      {"NeverComputedLengthAcceptsAll", true, false, false, 99999, true},
      {"FailingSeekGivesFalse", true, true, false, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemorySource input;
    input.SetData(data);
    input.CanSeek = c.canSeek;
    input.FailSeek = c.failSeek;
    if (c.lengthKnown) {
      EXPECT_EQ(input.GetTotalFrames(), 1000);
    }
    input.OpenSource();                 // learns Seekable, as a format query would
    if (c.failSeek) input.BeginRead();  // the hook is only asked during a run
    EXPECT_EQ(input.SeekTo(c.frame), c.result);
  }
}

TEST_F(FileInput, UnknownLengthRefusesEverySeek) {
  source.KnownSize = false;
  // A query that found no length leaves -1, which refuses even frame 0. That differs from a length
  // never asked for, which refuses nothing.
  EXPECT_EQ(source.GetTotalFrames(), -1);
  EXPECT_FALSE(source.SeekTo(0));
}

TEST_F(FileInput, LengthQueries) {
  struct Case {
    const char* name;
    size_t bytes;
    uint32_t bits, channels, rate;
    bool known;
    int32_t seconds;
    int64_t frames;
  } cases[] = {
      {"WholeSeconds", 16, 8, 1, 4, true, 4, 16},
      {"HalfRoundsDownToEven", 10, 8, 1, 4, true, 2, 10},
      {"HalfRoundsUpToEven", 14, 8, 1, 4, true, 4, 14},
      {"StereoSixteenBit", 44100 * 4 * 3, 16, 2, 44100, true, 3, 44100 * 3},
      {"UnknownLength", 1000, 16, 2, 44100, false, 0, -1},
      {"EmptySource", 0, 16, 2, 44100, true, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemorySource input;
    // Only the byte count matters here, so zero-filled data will do.
    input.SetData(std::vector<uint8_t>(c.bytes));
    input.Bits = c.bits;
    input.Channels = c.channels;
    input.Rate = c.rate;
    input.KnownSize = c.known;
    // Exact halves go to the even second: 10 bytes at 4 bytes a second are 2.5 and give 2, while
    // 14 bytes are 3.5 and give 4. Unknown and empty sources both give 0 seconds and -1 frames.
    EXPECT_EQ(input.GetTotalSeconds(), c.seconds);
    EXPECT_EQ(input.GetTotalFrames(), c.frames);
    // The query also stores its result in the field, which SeekTo later relies on.
    EXPECT_EQ(input.TotalFrames, c.frames);
  }
}

TEST_F(FileInput, FormatQueriesOpenTheSourceOnce) {
  EXPECT_EQ(source.GetChannels(), 2u);
  EXPECT_EQ(source.GetSampleRate(), 44100);
  EXPECT_EQ(source.GetBitsPerSample(), 16u);
  // The first query opens the source and the later ones reuse it.
  EXPECT_EQ(source.Opens, 1);
  source.BeginRead();  // finds the source open
  EXPECT_EQ(source.Opens, 1);
}

TEST_F(FileInput, NewFileNameClosesTheSource) {
  source.OpenSource();
  const AnsiString name = Utf8ToAnsi("радио-1.wav");
  source.SetFileName(name);
  EXPECT_EQ(source.Closes, 1);
  EXPECT_EQ(source.OpenCount, 0);
  EXPECT_EQ(source.FileName, name);
  // The name is set once in ANSI form, and the wide form must follow it, Cyrillic letters
  // included.
  EXPECT_EQ(source.WideFileName, u"радио-1.wav");
}

TEST_F(FileInput, AttachingAStreamClosesTheSource) {
  source.OpenSource();
  TObject stream;
  source.SetStream(&stream);
  EXPECT_EQ(source.Closes, 1);
  EXPECT_EQ(source.Stream, &stream);
  // Passing null detaches the stream.
  source.SetStream(nullptr);
  EXPECT_FALSE(source.StreamAssigned);
}

TEST_F(FileInput, ForceEndReadCountsTheSourceClosed) {
  source.BeginRead();
  source.ForceEndRead();
  EXPECT_FALSE(source.Busy);
  EXPECT_EQ(source.OpenCount, 0);
}

TEST_F(FileInput, TaggedInputOwnsFourContainers) {
  // ASSERT rather than EXPECT, because the lines below dereference these pointers.
  ASSERT_NE(source.Id3v1Tags, nullptr);
  ASSERT_NE(source.Id3v2Tags, nullptr);
  ASSERT_NE(source.APEv2Tags, nullptr);
  ASSERT_NE(source.CommonTags, nullptr);
  EXPECT_EQ(source.Id3v1Tags->ClassName(), "TId3v1Tags");
  EXPECT_EQ(source.Id3v2Tags->ClassName(), "TId3v2Tags");
  EXPECT_EQ(source.APEv2Tags->ClassName(), "TAPEv2Tags");
  EXPECT_EQ(source.CommonTags->ClassName(), "TCommonTags");
  source.Id3v2Tags->SetTitle(u"Утренний эфир");  // the source fills it when it opens
  EXPECT_EQ(source.Id3v2Tags->Title(), u"Утренний эфир");
}
