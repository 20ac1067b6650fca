// A close while the runtime is stuck in a name lookup, where no interrupt reaches it.
// The suite runs in a network of its own with only loopback, and its resolver asks a
// name server of the test's own on 127.0.0.1 that reads every question and never
// answers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "audio/winmedia/TWMStreamedIn.h"
#include "audio/winmedia/WmaReader.h"
#include "tests/streamkit/OwnNetwork.h"
#include "tests/streamkit/Process.h"

namespace {

class CountingCallback final : public com::Object<IWMReaderCallback> {
 public:
  HRESULT OnStatus(WMT_STATUS, HRESULT, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    ++calls;
    return S_OK;
  }
  HRESULT OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer*, void*) override {
    ++calls;
    return S_OK;
  }
  std::atomic<int> calls{0};
};

class NameLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!streamkit::OwnNetworkProblem().empty())
      GTEST_SKIP() << "no network of our own: " << streamkit::OwnNetworkProblem();
    ASSERT_TRUE(wmf_runtime_loaded);
    dns_ = std::make_unique<streamkit::NameServer>();
    ASSERT_EQ(dns_->Problem(), "");
    base_ = streamkit::ThreadCount();  // with the name server's thread (and any of the tools')
  }
  void TearDown() override { dns_.reset(); }

  size_t base_ = 0;
  std::unique_ptr<streamkit::NameServer> dns_;
};

TEST_F(NameLookup, CloseReturnsWhileTheLookupHangsAndNothingIsReportedAfter) {
  com::ComPtr<IWMReader> reader;
  ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, reader.put()), S_OK);
  auto cb = com::Make<CountingCallback>();
  ASSERT_EQ(reader->Open(u"http://station.test/live", cb.get(), nullptr), S_OK);
  ASSERT_TRUE(streamkit::WaitUntil([&] { return dns_->Questions() > 0; }));
  // The lookup runs for two seconds yet; the close does not wait for it.
  EXPECT_EQ(reader->Close(), S_OK);
  EXPECT_GT(streamkit::ThreadCount(), base_) << "the lookup had already ended: nothing was shown";
  reader = nullptr;
  const int calls = cb->calls;
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(streamkit::WaitUntil([&] { return streamkit::ThreadCount() <= base_; }));
  EXPECT_EQ(cb->calls, calls) << "a report came after the close";
}

TEST_F(NameLookup, TheInputGivesUpAtItsLimitAndClosesPromptly) {
  TWMStreamedIn in(nullptr);
  in.EnableHTTP = in.EnableTCP = in.EnableUDP = true;
  in.MaxWaitMilliseconds = 500;
  in.SetFileName("http://station.test/live");
  EXPECT_FALSE(in.CheckStream());
  in.SetFileName("");
  EXPECT_TRUE(streamkit::WaitUntil([&] { return streamkit::ThreadCount() <= base_; }));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // One try of two seconds: a thread left in the lookup ends soon after.
  streamkit::EnterOwnNetwork({}, streamkit::LoopbackResolver{2, 1});
  wmf_load_runtime();
  return streamkit::RunAllTestsShowingSkips();
}
