// stationprobe's form in the test's own process, on Qt's offscreen desktop: the form the
// program's form file makes, and what a press of each button asks of BASS.
//
// BASS runs for real, with SDL's dummy sound device, in a network of the suite's own
// that has only loopback: no station is reached from here, every stream fails to open.
// Where that network cannot be made the presses are skipped, since they would knock on
// the stations' public hosts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/trace/Trace.h"
#include "platform/vcl/FormsObserve.h"
#include "probe/Unit1.h"
#include "shell/orvane/OrvaneTexts.h"
#include "tests/streamkit/BassTrace.h"
#include "tests/streamkit/OwnNetwork.h"
#include "tests/streamkit/Process.h"

namespace {

namespace observe = forms::observe;

struct ProbeWorld {
  streamkit::ScratchDir dir{"orvane-probeform"};
  std::string tracePath = dir.File("trace.txt");
};
ProbeWorld* world = nullptr;

class ProbeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new ProbeWorld;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("http_proxy");
    setenv("ORVANE_BASS_NET_TIMEOUT", "5000", 1);
    setenv("ORVANE_TRACE", "bass", 1);
    setenv("ORVANE_TRACE_FILE", world->tracePath.c_str(), 1);
    trace::Reload();
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ProbeEnvironment);

// The BASS calls traced since the last look, without their time and thread.
class BassCalls {
 public:
  std::vector<std::string> Next() {
    const std::vector<streamkit::BassCall> calls =
        streamkit::BassCalls(streamkit::ReadFile(world->tracePath));
    std::vector<std::string> made;
    for (size_t i = seen_; i < calls.size(); ++i) made.push_back(calls[i].text);
    seen_ = calls.size();
    return made;
  }

 private:
  size_t seen_ = 0;
};

std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

struct ButtonRow {
  const char* name;
  int left, top, tabOrder;
};
const ButtonRow kButtons[] = {
    {"Button1", 16, 16, 0},
    {"Button2", 104, 16, 1},
    {"Button3", 16, 48, 2},
};

TEST(ProbeForm, FormFileMakesTheFormOfTheTable) {
  ASSERT_EQ(forms::ScreenPixelsPerInch(), 96) << "the offscreen desktop has another resolution";
  auto form = std::make_unique<TForm1>(nullptr);
  EXPECT_EQ(form->Name(), "Form1");
  EXPECT_EQ(form->ClassName(), "TForm1");
  EXPECT_EQ(form->Left, 192);
  EXPECT_EQ(form->Top, 114);
  EXPECT_EQ(form->Width, 202);
  EXPECT_EQ(form->Height, 119);
  EXPECT_EQ(form->Caption, "Form1");
  EXPECT_EQ(form->Color, clBtnFace);
  EXPECT_EQ(form->Font()->Name(), "MS Sans Serif");
  EXPECT_EQ(form->Font()->Height(), -11);
  EXPECT_EQ(form->Font()->Size(), 8);
  EXPECT_EQ(form->Font()->Charset(), DEFAULT_CHARSET);
  EXPECT_EQ(form->Font()->Color(), clWindowText);
  EXPECT_EQ(form->Font()->Style(), 0);
  EXPECT_EQ(form->PixelsPerInch, 96);
  EXPECT_EQ(form->TextHeight, 13);
  EXPECT_FALSE(form->OldCreateOrder);
  EXPECT_EQ(form->ControlCount(), 3);

  const observe::WidgetState f = observe::StateOf(form.get());
  EXPECT_EQ(f.width, 202);
  EXPECT_EQ(f.height, 119);
  EXPECT_EQ(f.text, "Form1");
  EXPECT_EQ(f.fontFamily, observe::DesktopFontFamily());
  EXPECT_EQ(f.fontPixelSize, 11);
  EXPECT_EQ(f.background, observe::DesktopButtonFace());

  TButton* const buttons[] = {form->Button1, form->Button2, form->Button3};
  for (size_t i = 0; i < 3; ++i) {
    const ButtonRow& row = kButtons[i];
    TButton* b = buttons[i];
    ASSERT_NE(b, nullptr) << row.name;
    EXPECT_EQ(b->Name(), row.name);
    EXPECT_EQ(b->Parent(), form.get());
    EXPECT_EQ(b->Left, row.left) << row.name;
    EXPECT_EQ(b->Top, row.top) << row.name;
    EXPECT_EQ(b->Width, 75) << row.name;
    EXPECT_EQ(b->Height, 25) << row.name;
    EXPECT_EQ(b->Caption, row.name);
    EXPECT_EQ(b->TabOrder, row.tabOrder) << row.name;
    EXPECT_TRUE(b->TabStop) << row.name;
    EXPECT_TRUE(bool(b->OnClick)) << row.name;
    const observe::WidgetState w = observe::StateOf(b);
    EXPECT_EQ(w.left, row.left) << row.name;
    EXPECT_EQ(w.top, row.top) << row.name;
    EXPECT_EQ(w.width, 75) << row.name;
    EXPECT_EQ(w.height, 25) << row.name;
    EXPECT_EQ(w.text, row.name);
    EXPECT_EQ(w.fontPixelSize, 11) << row.name;
  }

  form->Show();
  observe::ProcessEvents();
  EXPECT_EQ(form->ActiveControl(), form->Button1);
  EXPECT_EQ(observe::FocusChain(form.get()),
            (std::vector<TControl*>{form->Button1, form->Button2, form->Button3}));
}

TEST(ProbeForm, EachButtonPlaysItsStationWithTheFormsWindow) {
  if (!streamkit::OwnNetworkProblem().empty())
    GTEST_SKIP() << "no network of the suite's own: " << streamkit::OwnNetworkProblem();
  struct Press {
    int button;
    const char* url;
  };
  // Each station once, then the same button again: it connects anew.
  const Press presses[] = {
      {1, kStation1Url}, {2, kStation2Url}, {3, kStation3Url}, {3, kStation3Url}};
  auto form = std::make_unique<TForm1>(nullptr);
  TButton* const buttons[] = {nullptr, form->Button1, form->Button2, form->Button3};
  const std::string window = Pointer(form->Handle());
  ASSERT_NE(form->Handle(), nullptr);
  EXPECT_TRUE(StreamUrl.empty());
  EXPECT_EQ(StreamHandle, 0u);

  BassCalls calls;
  calls.Next();
  HSTREAM previous = StreamHandle;
  for (const Press& p : presses) {
    observe::ClickWidget(buttons[p.button]);
    EXPECT_EQ(StreamUrl, p.url);
    const std::vector<std::string> made = calls.Next();
    ASSERT_EQ(made.size(), 4u) << "press of Button" << p.button;
    EXPECT_EQ(made[0].rfind("BASS_StreamFree(" + std::to_string(previous) + ")", 0), 0u) << made[0];
    EXPECT_EQ(made[1].rfind("BASS_Init(-1, 44100, 0x0, " + window + ", (nil))", 0), 0u) << made[1];
    EXPECT_EQ(made[2].rfind("BASS_StreamCreateURL(\"" + std::string(p.url) +
                                "\", 0, 0x0, (nil), (nil)) = " + std::to_string(StreamHandle),
                            0),
              0u)
        << made[2];
    EXPECT_EQ(made[3].rfind("BASS_ChannelPlay(" + std::to_string(StreamHandle) + ", 0)", 0), 0u)
        << made[3];
    EXPECT_EQ(StreamHandle, 0u) << "nothing may answer a station here";
    previous = StreamHandle;
  }
}

// The three stations are stations of the radio's own default list, one of each shape of
// address: a port and a path, a path alone, a port alone.
TEST(ProbeForm, StationsAreOnTheRadiosListOneOfEachShape) {
  struct Shape {
    const char* url;
    bool port, path;
  };
  const Shape stations[] = {
      {kStation1Url, true, true}, {kStation2Url, false, true}, {kStation3Url, true, false}};
  const AnsiString& list = OrvaneTexts().DefaultStations;
  for (const Shape& s : stations) {
    const std::string url = s.url;
    ASSERT_EQ(url.rfind("http://", 0), 0u) << url;
    const size_t slash = url.find('/', 7);
    const std::string authority =
        url.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    EXPECT_EQ(authority.find(':') != std::string::npos, s.port) << url;
    EXPECT_EQ(slash != std::string::npos && slash + 1 < url.size(), s.path) << url;
    // An entry "name=URL", whole, on a line of its own.
    const size_t at = list.find("=" + url);
    ASSERT_NE(at, std::string::npos) << url << " is not on the radio's list";
    const size_t end = at + 1 + url.size();
    EXPECT_TRUE(end == list.size() || list.compare(end, 2, "\r\n") == 0) << url;
  }
}

}  // namespace
