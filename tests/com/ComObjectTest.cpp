#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"

namespace {

// A small interface family: IStatusSink : IUnknown, IReaderSink : IStatusSink, and an
// unrelated IExtra, as the runtime's callbacks are built.
struct IStatusSink : IUnknown {
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("6D7CDC70-9888-11D3-8EDC-00C04F6109CF");
  virtual int Status() = 0;
};

struct IReaderSink : IStatusSink {
  using InterfaceBase = IStatusSink;
  static constexpr IID kIid = com::MakeGuid("96406BD8-2B2B-11D3-B36B-00C04F6108FF");
  virtual int Sample() = 0;
};

struct IExtra : IUnknown {
  static constexpr IID kIid = com::MakeGuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  virtual int Extra() = 0;
};

constexpr IID kUnimplemented = com::MakeGuid("11111111-2222-3333-4444-555555555555");

// An interface the objects here do not implement.
struct IMissing : IUnknown {
  static constexpr IID kIid = kUnimplemented;
};

// Counts its destructions in a counter the test owns.
class Sink : public com::Object<IReaderSink, IExtra> {
 public:
  explicit Sink(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  ~Sink() override { destroyed_->fetch_add(1); }
  int Status() override { return 1; }
  int Sample() override { return 2; }
  int Extra() override { return 3; }

 private:
  std::atomic<int>* destroyed_;
};

TEST(ComObject, StartsWithOneReferenceAndGoesWithTheLast) {
  std::atomic<int> destroyed{0};
  Sink* sink = new Sink(&destroyed);
  EXPECT_EQ(sink->AddRef(), 2u);
  EXPECT_EQ(sink->AddRef(), 3u);
  EXPECT_EQ(sink->Release(), 2u);
  EXPECT_EQ(sink->Release(), 1u);
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(ComObject, AnswersEveryInterfaceOfItsChains) {
  std::atomic<int> destroyed{0};
  {
    com::ComPtr<Sink> sink = com::Make<Sink>(&destroyed);
    struct Case {
      const char* name;
      IID iid;
      void* expected;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, static_cast<IUnknown*>(static_cast<IReaderSink*>(sink.get()))},
        {"IReaderSink", IReaderSink::kIid, static_cast<IReaderSink*>(sink.get())},
        {"IStatusSink (base of IReaderSink)", IStatusSink::kIid,
         static_cast<IStatusSink*>(sink.get())},
        {"IExtra", IExtra::kIid, static_cast<IExtra*>(sink.get())},
    };
    for (const Case& c : cases) {
      void* out = nullptr;
      EXPECT_EQ(sink->QueryInterface(c.iid, &out), S_OK) << c.name;
      EXPECT_EQ(out, c.expected) << c.name;
      if (out != nullptr) sink->Release();
    }
    // Every answer above added one reference and the loop dropped it again.
    EXPECT_EQ(sink->AddRef(), 2u);
    sink->Release();
  }
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(ComObject, IUnknownIsTheSamePointerWhicheverInterfaceIsAsked) {
  std::atomic<int> destroyed{0};
  com::ComPtr<Sink> sink = com::Make<Sink>(&destroyed);
  com::ComPtr<IExtra> extra;
  ASSERT_EQ(sink.As(&extra), S_OK);
  com::ComPtr<IStatusSink> status;
  ASSERT_EQ(sink.As(&status), S_OK);
  com::ComPtr<IUnknown> viaExtra, viaStatus;
  ASSERT_EQ(extra.As(&viaExtra), S_OK);
  ASSERT_EQ(status.As(&viaStatus), S_OK);
  EXPECT_EQ(viaExtra, viaStatus);
  EXPECT_EQ(extra->Extra(), 3);
  EXPECT_EQ(status->Status(), 1);
}

TEST(ComObject, RefusesUnknownInterfacesAndNullOutArguments) {
  std::atomic<int> destroyed{0};
  com::ComPtr<Sink> sink = com::Make<Sink>(&destroyed);
  void* out = reinterpret_cast<void*>(0x1);  // stale value: must be cleared
  EXPECT_EQ(sink->QueryInterface(kUnimplemented, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sink->QueryInterface(IExtra::kIid, nullptr), E_POINTER);
  // Neither refusal left a reference behind.
  EXPECT_EQ(sink->AddRef(), 2u);
  sink->Release();
}

TEST(ComObject, CountsStayExactUnderConcurrentReferences) {
  std::atomic<int> destroyed{0};
  Sink* sink = new Sink(&destroyed);
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    sink->AddRef();  // each thread's own reference, dropped when it ends
    threads.emplace_back([sink] {
      for (int i = 0; i < kRounds; ++i) {
        com::ComPtr<IExtra> extra;
        com::ComPtr<Sink>(sink).As(&extra);
      }
      sink->Release();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(destroyed.load(), 1);
}

// --- the holder

class ComPtrTest : public ::testing::Test {
 protected:
  // A fresh object with one reference, the caller's.
  Sink* NewSink() { return new Sink(&destroyed_); }
  // The object's count, read by adding and dropping one reference.
  template <class T>
  static ULONG Count(T* p) {
    p->AddRef();
    return p->Release();
  }
  std::atomic<int> destroyed_{0};
};

TEST_F(ComPtrTest, CopyAddsAReferenceAndMoveHandsItOver) {
  Sink* raw = NewSink();
  {
    com::ComPtr<Sink> a(raw);  // adds one: 2
    EXPECT_EQ(Count(raw), 2u);
    com::ComPtr<Sink> b = a;  // copy: 3
    EXPECT_EQ(Count(raw), 3u);
    com::ComPtr<Sink> c = std::move(a);  // move: still 3, a empty
    EXPECT_FALSE(a);
    EXPECT_EQ(Count(raw), 3u);
    com::ComPtr<IExtra> d = c;  // converting copy: 4
    EXPECT_EQ(Count(raw), 4u);
    b = c;  // same object: count unchanged
    EXPECT_EQ(Count(raw), 4u);
    b = b;  // self-assignment keeps the reference
    EXPECT_EQ(Count(raw), 4u);
  }
  EXPECT_EQ(Count(raw), 1u);
  raw->Release();
  EXPECT_EQ(destroyed_.load(), 1);
}

TEST_F(ComPtrTest, ResetReleasesAndEmpties) {
  com::ComPtr<Sink> a = com::Make<Sink>(&destroyed_);
  ASSERT_TRUE(a);
  a.reset();
  EXPECT_FALSE(a);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(destroyed_.load(), 1);
  a.reset();  // an empty holder releases nothing
  EXPECT_EQ(destroyed_.load(), 1);

  com::ComPtr<Sink> b = com::Make<Sink>(&destroyed_);
  b = nullptr;
  EXPECT_EQ(destroyed_.load(), 2);

  com::ComPtr<Sink> c = com::Make<Sink>(&destroyed_);
  com::ComPtr<Sink> other = com::Make<Sink>(&destroyed_);
  c.reset(other.get());  // drops the first object, holds the second twice
  EXPECT_EQ(destroyed_.load(), 3);
  EXPECT_EQ(c, other);
  EXPECT_EQ(Count(other.get()), 2u);
}

TEST_F(ComPtrTest, PutReleasesTheOldReferenceBeforeTheOutArgumentIsFilled) {
  com::ComPtr<IExtra> extra;
  com::ComPtr<Sink> first = com::Make<Sink>(&destroyed_);
  ASSERT_EQ(first.As(&extra), S_OK);
  first.reset();
  EXPECT_EQ(destroyed_.load(), 0);  // still held by `extra`

  com::ComPtr<Sink> second = com::Make<Sink>(&destroyed_);
  EXPECT_EQ(second->QueryInterface(IExtra::kIid, extra.put_void()), S_OK);
  EXPECT_EQ(destroyed_.load(), 1);  // the first object went when `extra` was re-filled
  EXPECT_EQ(extra.get(), static_cast<IExtra*>(second.get()));
}

TEST_F(ComPtrTest, AttachTakesOverAndDetachGivesUp) {
  Sink* raw = NewSink();
  com::ComPtr<Sink> a;
  a.attach(raw);  // no AddRef
  EXPECT_EQ(Count(raw), 1u);
  Sink* back = a.detach();  // no Release
  EXPECT_EQ(back, raw);
  EXPECT_FALSE(a);
  EXPECT_EQ(Count(raw), 1u);
  EXPECT_EQ(destroyed_.load(), 0);
  back->Release();
  EXPECT_EQ(destroyed_.load(), 1);
}

TEST_F(ComPtrTest, AsOnAnEmptyHolderOrAMissingInterfaceLeavesTheTargetEmpty) {
  com::ComPtr<Sink> empty;
  com::ComPtr<IExtra> extra = com::Make<Sink>(&destroyed_);
  EXPECT_EQ(empty.As(&extra), E_POINTER);
  EXPECT_FALSE(extra);
  EXPECT_EQ(destroyed_.load(), 1);  // the target's previous object was released

  com::ComPtr<Sink> sink = com::Make<Sink>(&destroyed_);
  com::ComPtr<IMissing> missing;
  EXPECT_EQ(sink.As(&missing), E_NOINTERFACE);
  EXPECT_FALSE(missing);
}

}  // namespace
