/*
 * Checks the sample converters, the GUID comparison and the block copy against expected values
 * written out by hand or computed byte by byte. One table of single-sample cases serves two
 * conversion tests: first each case alone, then all cases of a width packed together. Output
 * buffers are filled beforehand with a marker, 42.0f for floats and 0xEE for bytes, so a write
 * outside the requested count shows up as a changed marker. The copy tests run both
 * implementations by name and also the CopyBlock pointer that is set during start-up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/framework/SampleHelpers.h"

namespace {

using ConvertFn = void (*)(const void*, float*, int32_t);

// The bytes are in memory order, lowest first: {0x00, 0x80} is 0x8000, that is -32768, and divided
// by 32768 gives -1.0. Unsigned 8-bit is centred on 128 instead, so 0x01 gives (1 - 128) / 128 =
// -0.9921875.
struct ConversionCase {
  const char* name;
  ConvertFn convert;
  std::vector<uint8_t> bytes;  // one sample
  float expected;
};

const ConversionCase kConversionCases[] = {
    {"u8 0", ConvertU8ToFloat, {0x00}, -1.0f},
    {"u8 1", ConvertU8ToFloat, {0x01}, -0.9921875f},
    {"u8 128 (silence)", ConvertU8ToFloat, {0x80}, 0.0f},
    {"u8 255", ConvertU8ToFloat, {0xFF}, 0.9921875f},
    {"s16 -32768", ConvertS16ToFloat, {0x00, 0x80}, -1.0f},
    {"s16 32767", ConvertS16ToFloat, {0xFF, 0x7F}, 0.999969482421875f},
    {"s16 0", ConvertS16ToFloat, {0x00, 0x00}, 0.0f},
    {"s16 1", ConvertS16ToFloat, {0x01, 0x00}, 0x1p-15f},
    {"s16 -1", ConvertS16ToFloat, {0xFF, 0xFF}, -0x1p-15f},
    {"s16 256 (high byte)", ConvertS16ToFloat, {0x00, 0x01}, 256 * 0x1p-15f},
    {"s24 00 00 80", ConvertS24ToFloat, {0x00, 0x00, 0x80}, -1.0f},
    {"s24 FF FF 7F", ConvertS24ToFloat, {0xFF, 0xFF, 0x7F}, 0.9999998807907104f},
    {"s24 FF 00 00 (low byte unsigned)", ConvertS24ToFloat, {0xFF, 0x00, 0x00}, 255 * 0x1p-23f},
    {"s24 80 FF FF", ConvertS24ToFloat, {0x80, 0xFF, 0xFF}, -128 * 0x1p-23f},
    {"s24 FF FF FF", ConvertS24ToFloat, {0xFF, 0xFF, 0xFF}, -0x1p-23f},
    {"s24 00 01 00", ConvertS24ToFloat, {0x00, 0x01, 0x00}, 256 * 0x1p-23f},
    {"s24 00 00 01", ConvertS24ToFloat, {0x00, 0x00, 0x01}, 65536 * 0x1p-23f},
    {"s32 -2147483648", ConvertS32ToFloat, {0x00, 0x00, 0x00, 0x80}, -1.0f},
    {"s32 2147483647 (rounds to 1.0)", ConvertS32ToFloat, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0f},
    {"s32 1", ConvertS32ToFloat, {0x01, 0x00, 0x00, 0x00}, 0x1p-31f},
    {"s32 -1", ConvertS32ToFloat, {0xFF, 0xFF, 0xFF, 0xFF}, -0x1p-31f},
    {"s32 0x00010000", ConvertS32ToFloat, {0x00, 0x00, 0x01, 0x00}, 0x1p-15f},
};

TEST(SampleConversion, ScalesEachSampleByItsWidth) {
  for (const ConversionCase& c : kConversionCases) {
    float out[2] = {42.0f, 42.0f};
    c.convert(c.bytes.data(), out, 1);
    // Exact equality is right here: the scales are powers of two, so a result is rounded only
    // where the integer needs more than a float's 24 significant bits, as 2147483647 does.
    EXPECT_EQ(out[0], c.expected) << c.name;
    EXPECT_EQ(out[1], 42.0f) << c.name << ": wrote past Count";
  }
}

TEST(SampleConversion, ReadsConsecutivePackedSamplesFromAnyByteAddress) {
  // Every case of a width packed one after another, starting at an odd address, as a
  // block handed on mid-buffer arrives.
  const ConvertFn widths[] = {ConvertU8ToFloat, ConvertS16ToFloat, ConvertS24ToFloat,
                              ConvertS32ToFloat};
  for (ConvertFn convert : widths) {
    std::vector<uint8_t> block(1, 0xAB);  // the odd leading byte
    std::vector<float> expected;
    for (const ConversionCase& c : kConversionCases) {
      // The convert pointer doubles as the key for the width, so a new table row joins the packed
      // block of its width by itself.
      if (c.convert != convert) continue;
      block.insert(block.end(), c.bytes.begin(), c.bytes.end());
      expected.push_back(c.expected);
    }
    // Guards against a width left with too few rows to show a wrong stride; the 8-bit width has
    // exactly four.
    ASSERT_GE(expected.size(), 4u);
    std::vector<float> out(expected.size() + 1, 42.0f);
    convert(block.data() + 1, out.data(), int32_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[i], expected[i]) << "sample " << i;
    EXPECT_EQ(out.back(), 42.0f) << "wrote past Count";
  }
}

TEST(SampleConversion, ZeroOrNegativeCountWritesNothing) {
  const ConvertFn widths[] = {ConvertU8ToFloat, ConvertS16ToFloat, ConvertS24ToFloat,
                              ConvertS32ToFloat};
  const uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (ConvertFn convert : widths) {
    // The last count is the smallest int32_t, written as a subtraction because 2147483648 does not
    // fit an int and the list would then mix types.
    for (int32_t count : {0, -1, -2147483647 - 1}) {
      float out[4] = {42.0f, 42.0f, 42.0f, 42.0f};
      convert(source, out, count);
      for (float v : out) EXPECT_EQ(v, 42.0f) << "count " << count;
    }
  }
}

TEST(SameGuid, TrueOnlyWhenAllSixteenBytesAreEqual) {
  const GUID a = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  EXPECT_TRUE(SameGuid(a, a));
  EXPECT_TRUE(SameGuid(GUID_NULL, GUID{}));
  // The GUID's fields fill 16 bytes with no padding, so the index reaches every field. Flipping
  // the lowest and then the highest bit of each byte catches a comparison that skips a byte or
  // masks part of one.
  for (int byte = 0; byte < 16; ++byte) {
    for (uint8_t flip : {0x01, 0x80}) {
      GUID b = a;
      reinterpret_cast<uint8_t*>(&b)[byte] ^= flip;
      EXPECT_FALSE(SameGuid(a, b)) << "byte " << byte << " flip " << int(flip);
      EXPECT_FALSE(SameGuid(b, a)) << "byte " << byte << " flip " << int(flip);
    }
  }
}

// --- block copy

struct CopyRoutine {
  const char* name;
  TCopyBlockProc copy;
};

const CopyRoutine kCopyRoutines[] = {
    {"VectorCopyBlock", VectorCopyBlock},
    {"PlainCopyBlock", aufw::PlainCopyBlock},
    {"CopyBlock", nullptr},  // read at run time: set during start-up
};

TEST(CopyBlock, CopiesExactlyCountBytesAtEveryPairOfOffsets) {
  // Every Dest and Source offset within a 16-byte line, and counts around the head
  // (shorter than it, equal, one over), whole blocks and tails. Guard bytes around the
  // destination show any byte written outside the Count asked for; this includes the
  // same odd offset with a Count shorter than the head.
  const uint32_t counts[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  11, 12, 13, 14,  15,
                             16, 17, 18, 20, 31, 32, 33, 47, 48, 63, 64, 65, 255, 1000};
  // The furthest byte copied ends at 32 + 15 + 1000 = 1047, which leaves at least 53 guard bytes
  // behind the block and 32 in front.
  constexpr size_t kSpace = 1100;
  alignas(64) static uint8_t source[kSpace];
  alignas(64) static uint8_t dest[kSpace];
  for (size_t i = 0; i < kSpace; ++i) source[i] = uint8_t(i * 7 + 1);

  for (const CopyRoutine& routine : kCopyRoutines) {
    // A null entry means the current value of CopyBlock. Storing the pointer in the table would
    // read it during static initialization, whose order between source files is not fixed.
    const TCopyBlockProc copy = routine.copy != nullptr ? routine.copy : CopyBlock;
    ASSERT_NE(copy, nullptr);
    for (uint32_t destOffset = 0; destOffset < 16; ++destOffset) {
      for (uint32_t sourceOffset = 0; sourceOffset < 16; ++sourceOffset) {
        for (uint32_t count : counts) {
          std::memset(dest, 0xEE, kSpace);
          copy(dest + 32 + destOffset, source + 32 + sourceOffset, count);
          // kSpace means no mismatch; the scan stops at the first wrong byte, so a combination
          // reports at most one failure.
          size_t bad = kSpace;
          for (size_t i = 0; i < kSpace && bad == kSpace; ++i) {
            const bool inside = i >= 32 + destOffset && i < 32 + destOffset + count;
            // Maps a destination index back to its source: with offsets 3 and 5, dest[35] must
            // hold source[37]. The subtraction cannot wrap, since inside implies i >= 32 +
            // destOffset.
            const uint8_t want = inside ? source[i - destOffset + sourceOffset] : 0xEE;
            if (dest[i] != want) bad = i;
          }
          EXPECT_EQ(bad, kSpace) << routine.name << ": dest offset " << destOffset
                                 << ", source offset " << sourceOffset << ", count " << count
                                 << ": wrong byte at " << int64_t(bad) - 32 - destOffset
                                 << " from Dest";
        }
      }
    }
  }
}

TEST(CopyBlock, CopiesALargeBlockWhole) {
  // A block of the size a read-ahead moves, at the same odd offset on both sides.
  constexpr uint32_t kCount = (1u << 20) + 5;
  // The 64 spare bytes cover the leading guard byte, the shift of up to 15 bytes that lines up the
  // source, and the guard byte after the block.
  std::vector<uint8_t> source(kCount + 64), dest(kCount + 64, 0xEE);
  // i * 131 alone repeats every 256 bytes; adding i >> 8 makes bytes 256 apart differ, so a chunk
  // taken from that far off is noticed.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 131 + (i >> 8));
  const auto lineOffset = [](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) & 15; };
  uint8_t* d = dest.data() + 1;
  uint8_t* s = source.data() + 1;
  while (lineOffset(s) != lineOffset(d)) ++s;
  CopyBlock(d, s, kCount);
  EXPECT_EQ(std::memcmp(d, s, kCount), 0);
  EXPECT_EQ(d[kCount], 0xEE);
  EXPECT_EQ(d[-1], 0xEE);
}

TEST(CopyBlock, IsChosenOnceFromTheProcessorsSse2Bit) {
  // The processor bit is passed in as an argument, so both choices can be checked on one machine.
  EXPECT_EQ(aufw::ChooseCopyBlock(true), &VectorCopyBlock);
  EXPECT_EQ(aufw::ChooseCopyBlock(false), &aufw::PlainCopyBlock);
  EXPECT_EQ(CopyBlock, aufw::ChooseCopyBlock(aufw::CpuHasSse2()));
#if defined(__x86_64__) || defined(__i386__)
  // The compiler's own reading of the feature bits says the same.
  __builtin_cpu_init();
  EXPECT_EQ(aufw::CpuHasSse2(), __builtin_cpu_supports("sse2") != 0);
#endif
#if defined(__x86_64__)
  EXPECT_EQ(CopyBlock, &VectorCopyBlock);  // every 64-bit x86 processor has SSE2
#endif
}

}  // namespace
