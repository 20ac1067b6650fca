/*
 * Checks the 16-byte GUID value: where its fields lie in memory, when two of them count as equal,
 * and how text turns into one and back. One constant is the expected value for parsing and
 * printing, and the base for the equality test's one-bit changes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/Guid.h"

namespace {

constexpr GUID kPcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

TEST(Guid, FieldsLieInTheirByteOrder) {
  // 32-bit, two 16-bit and eight 8-bit fields, in this order, little-endian in memory.
  const GUID g = {0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}};
  unsigned char bytes[16];
  std::memcpy(bytes, &g, sizeof bytes);
  // Data1 0x04030201 must read 1, 2, 3, 4 and Data2 0x0605 then 5, 6, so a swapped byte or a gap
  // shows up at its own index.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], i + 1) << "byte " << i;
  EXPECT_EQ(offsetof(GUID, Data1), 0u);
  EXPECT_EQ(offsetof(GUID, Data2), 4u);
  EXPECT_EQ(offsetof(GUID, Data3), 6u);
  EXPECT_EQ(offsetof(GUID, Data4), 8u);
}

TEST(Guid, EqualOnlyWhenEveryByteIsEqual) {
  EXPECT_TRUE(kPcm == kPcm);
  EXPECT_TRUE(IsEqualGUID(kPcm, GUID(kPcm)));
  for (int byte = 0; byte < 16; ++byte) {
    GUID other = kPcm;
    // One bit flips in one byte per round, so a comparison that skipped part of a field would fail
    // with that byte's number.
    reinterpret_cast<unsigned char*>(&other)[byte] ^= 0x01;
    EXPECT_FALSE(kPcm == other) << "byte " << byte;
    EXPECT_FALSE(IsEqualIID(kPcm, other)) << "byte " << byte;
  }
}

TEST(Guid, ConstantsFromTextMatchTheFieldForm) {
  struct Case {
    GUID fromText;
    GUID fields;
  };
  // Being constexpr, the table makes the parser run at compile time. The last two text groups both
  // land in Data4, in reading order.
  constexpr Case cases[] = {
      {com::MakeGuid("00000001-0000-0010-8000-00AA00389B71"), kPcm},
      {com::MakeGuid("{00000001-0000-0010-8000-00aa00389b71}"), kPcm},
      {com::MakeGuid("00000000-0000-0000-0000-000000000000"), GUID_NULL},
      {com::MakeGuid("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"),
       {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
      {com::MakeGuid("12345678-9ABC-DEF0-0123-456789abcdef"),
       {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}},
  };
  // Compared as text so that a mismatch prints both values; the static_assert below compares
  // without GuidToString.
  for (const Case& c : cases) EXPECT_EQ(com::GuidToString(c.fromText), com::GuidToString(c.fields));
  static_assert(com::MakeGuid("00000001-0000-0010-8000-00AA00389B71") == kPcm);
}

TEST(Guid, WritesTheRegistryForm) {
  EXPECT_EQ(com::GuidToString(kPcm), "{00000001-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(com::GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
  // Small values check the zero padding: 0x0A0B must print as 0A0B and the byte 0x01 as 01.
  const GUID g = {0xDEADBEEF, 0x0A0B, 0xC0D0, {0x01, 0x02, 0xE0, 0xF0, 0x00, 0x10, 0x7F, 0xFE}};
  EXPECT_EQ(com::GuidToString(g), "{DEADBEEF-0A0B-C0D0-0102-E0F000107FFE}");
}

}  // namespace
