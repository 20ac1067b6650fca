// The program's icons: loaded by name with the program's instance handle, and drawn
// as they should be; the system icons; and the reading of icon files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win32/Detail.h"
#include "platform/win32/Observe.h"
#include "platform/win32/Windows.h"
#include "resources/ProgramResources.h"

namespace {

// Loads the program's icons and the system icons through LoadIconA and checks handles, names and
// pixels, then feeds whole and damaged files straight to DecodeIcoFile. The drawing tests get a
// flat pixel vector from Pixels and read it with At and Count. Exact counts of white pixels back
// up the single samples, so a stray pixel anywhere is noticed. Colours carry their alpha in the
// top byte, and both colours here are opaque.
constexpr uint32_t kGreen = 0xFF008000;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// Pixel (3, 2) is at index 2 * 16 + 3 = 35. There is no range check: x and y must lie in 0 to 15
// and the vector must hold 256 pixels.
uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) {
  return pixels[size_t(y * 16 + x)];
}

std::vector<uint32_t> Pixels(const char* name) {
  return win32::observe::IconPixels(LoadIconA(GetModuleHandleA(nullptr), name));
}

int Count(const std::vector<uint32_t>& pixels, uint32_t colour) {
  int n = 0;
  for (uint32_t p : pixels) n += p == colour;
  return n;
}

struct Point {
  int x;
  int y;
};

}  // namespace

TEST(Icons, ResourcesLoadByNameIgnoringCaseAndAreShared) {
  HINSTANCE program = GetModuleHandleA(nullptr);
  for (const char* name : {"pn", "pm", "pw"}) {
    HICON icon = LoadIconA(program, name);
    ASSERT_NE(icon, nullptr) << name;
    EXPECT_EQ(LoadIconA(program, name), icon);
    EXPECT_EQ(win32::observe::IconName(icon), name);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_EQ(LoadIconA(program, name), icon);  // shared icons stay
  }
  EXPECT_EQ(LoadIconA(program, "PN"), LoadIconA(program, "pn"));
  EXPECT_EQ(LoadIconA(program, "nosuchicon"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadIconA(nullptr, "pn"), nullptr);  // not a system icon
}

TEST(Icons, EveryIconIsAGreenSquareWithAWhiteFrame) {
  for (const char* name : {"pn", "pm", "pw"}) {
    const std::vector<uint32_t> p = Pixels(name);
    // 16 * 16 pixels. This has to stop the test on failure, because At would read outside a
    // shorter vector.
    ASSERT_EQ(p.size(), 256u) << name;
    // Four points of the two-pixel green border, and (3, 3), the first pixel inside the frame.
    for (Point g : {Point{0, 0}, Point{15, 15}, Point{1, 1}, Point{15, 0}, Point{3, 3}})
      EXPECT_EQ(At(p, g.x, g.y), kGreen) << name << " " << g.x << "," << g.y;
    // The frame is one pixel thick and runs from 2 to 13, 12 pixels a side.
    for (int i = 2; i <= 13; ++i) {
      EXPECT_EQ(At(p, i, 2), kWhite) << name << " top " << i;
      EXPECT_EQ(At(p, i, 13), kWhite) << name << " bottom " << i;
      EXPECT_EQ(At(p, 2, i), kWhite) << name << " left " << i;
      EXPECT_EQ(At(p, 13, i), kWhite) << name << " right " << i;
    }
    EXPECT_EQ(Count(p, kGreen) + Count(p, kWhite), 256) << name << ": two colours only";
  }
}

TEST(Icons, SelectedHasAFilledCentreMarkedACornerMarkUnselectedAnEmptyCentre) {
  const std::vector<uint32_t> pn = Pixels("pn");
  const std::vector<uint32_t> pm = Pixels("pm");
  const std::vector<uint32_t> pw = Pixels("pw");
  for (int y = 5; y <= 10; ++y)
    for (int x = 5; x <= 10; ++x) EXPECT_EQ(At(pn, x, y), kWhite) << x << "," << y;
  EXPECT_EQ(At(pn, 4, 4), kGreen);
  // The frame has 4 * 12 - 4 = 44 pixels, as the sides share their corners, and the centre from 5
  // to 10 has 6 * 6 = 36.
  EXPECT_EQ(Count(pn, kWhite), 44 + 36);

  // The mark fills the inner corner at (4, 4) and reaches 8 along both edges, but (7, 7) is
  // already outside it.
  for (Point w : {Point{4, 4}, Point{8, 4}, Point{4, 8}, Point{5, 5}})
    EXPECT_EQ(At(pm, w.x, w.y), kWhite) << w.x << "," << w.y;
  for (Point g : {Point{7, 7}, Point{10, 10}, Point{11, 4}, Point{4, 11}})
    EXPECT_EQ(At(pm, g.x, g.y), kGreen) << g.x << "," << g.y;

  EXPECT_EQ(Count(pw, kWhite), 44);  // the frame alone
  EXPECT_EQ(At(pw, 7, 7), kGreen);
}

TEST(Icons, SystemIconsComeByTheirIds) {
  // The ids are small integers cast to pointers and must not be printed as strings, so the name
  // serves for the messages as well as for the comparison.
  struct Case {
    LPCSTR id;
    const char* name;
  };
  const Case cases[] = {{IDI_ERROR, "IDI_ERROR"},
                        {IDI_QUESTION, "IDI_QUESTION"},
                        {IDI_WARNING, "IDI_WARNING"},
                        {IDI_INFORMATION, "IDI_INFORMATION"}};
  for (const Case& c : cases) {
    HICON icon = LoadIconA(nullptr, c.id);
    ASSERT_NE(icon, nullptr) << c.name;
    EXPECT_EQ(win32::observe::IconName(icon), c.name);
    EXPECT_EQ(LoadIconA(nullptr, c.id), icon);
  }
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
}

TEST(IconFiles, DamagedFilesAreRefusedWithoutReadingPastThem) {
  const resources::Resource* pn = nullptr;
  for (size_t i = 0; i < resources::kIconCount; ++i)
    if (std::strcmp(resources::kIcons[i].name, "pn") == 0) pn = &resources::kIcons[i];
  ASSERT_NE(pn, nullptr);
  win32::detail::IconImage image;
  // The whole file has to decode first, or the refusals below would prove nothing.
  ASSERT_TRUE(win32::detail::DecodeIcoFile(pn->data, pn->size, &image));
  EXPECT_EQ(image.width, 16);
  EXPECT_EQ(image.height, 16);

  // Each cut copy sits in a buffer of its own size, so that a read past it is caught.
  for (size_t cut : {size_t(0), size_t(5), size_t(6), size_t(21), size_t(22), size_t(61),
                     size_t(100), size_t(200), pn->size - 1}) {
    // The file header ends at byte 6, the directory entry at 22 and the bitmap header at 62. The
    // cuts fall at or just before these ends, then inside the data and one byte short of the
    // whole.
    std::vector<uint8_t> copy(pn->data, pn->data + cut);
    EXPECT_FALSE(win32::detail::DecodeIcoFile(copy.data(), copy.size(), &image)) << cut;
  }
  struct Damage {
    size_t offset;
    uint8_t value;
  };
  const Damage damages[] = {
      {2, 2},      // not an icon file
      {18, 0xF0},  // image offset far past the end
      {26, 0},     // width 0
      {36, 3},     // 3 bits per pixel
      {38, 1},     // compressed
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> copy(pn->data, pn->data + pn->size);
    // One byte is changed in a fresh copy each time, so a refusal comes from that field alone.
    copy[d.offset] = d.value;
    EXPECT_FALSE(win32::detail::DecodeIcoFile(copy.data(), copy.size(), &image)) << d.offset;
  }
}
