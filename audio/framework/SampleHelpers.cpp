#include "audio/framework/SampleHelpers.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
#define AUFW_HAVE_SSE2_INTRINSICS 1
#else
#define AUFW_HAVE_SSE2_INTRINSICS 0
#endif

namespace {

// Little-endian reads from any byte address: blocks arrive at whatever offset the
// producing stage left them.
inline uint16_t ReadLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

void ConvertU8ToFloat(const void* Source, float* Dest, int32_t Count) {
  const auto* s = static_cast<const uint8_t*>(Source);
  for (int32_t i = 0; i < Count; ++i) Dest[i] = float(s[i]) * 0.0078125f - 1.0f;
}

void ConvertS16ToFloat(const void* Source, float* Dest, int32_t Count) {
  const auto* s = static_cast<const uint8_t*>(Source);
  for (int32_t i = 0; i < Count; ++i, s += 2) {
    Dest[i] = float(int16_t(ReadLe16(s))) * 3.0517578125e-05f;  // 1/32768
  }
}

void ConvertS24ToFloat(const void* Source, float* Dest, int32_t Count) {
  const auto* s = static_cast<const uint8_t*>(Source);
  for (int32_t i = 0; i < Count; ++i, s += 3) {
    // The upper two bytes carry the sign; the low byte counts as unsigned.
    const int32_t v = int32_t(int16_t(ReadLe16(s + 1))) * 256 + s[0];
    Dest[i] = float(v) * 1.1920928955078125e-07f;  // 1/8388608
  }
}

void ConvertS32ToFloat(const void* Source, float* Dest, int32_t Count) {
  const auto* s = static_cast<const uint8_t*>(Source);
  for (int32_t i = 0; i < Count; ++i, s += 4) {
    Dest[i] = float(int32_t(ReadLe32(s))) * 0x1p-31f;  // 1/2147483648
  }
}

bool SameGuid(const GUID& A, const GUID& B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (A.Data4[i] != B.Data4[i]) return false;
  }
  return true;
}

namespace {

// Copies n bytes in units of T (T's alignment is met by both pointers), then the
// bytes left over.
template <class T>
void CopyUnits(uint8_t*& d, const uint8_t*& s, uint32_t n) {
  for (; n >= sizeof(T); n -= sizeof(T), d += sizeof(T), s += sizeof(T)) {
    T unit;
    std::memcpy(&unit, s, sizeof(T));
    std::memcpy(d, &unit, sizeof(T));
  }
  for (; n > 0; --n) *d++ = *s++;
}

// Aligned bodies from this size on are left to the C library's move.
constexpr uint32_t kLibraryMoveFrom = 256;

}  // namespace

#if defined(__i386__) && !defined(__SSE2__)
__attribute__((target("sse2")))  // only ever called once the processor said it has SSE2
#endif
void VectorCopyBlock(void* Dest, const void* Source, uint32_t Count) {
  if (Count == 0) return;
  auto* d = static_cast<uint8_t*>(Dest);
  const auto* s = static_cast<const uint8_t*>(Source);
  // Both ends on a 16-byte line and whole lines only, from a few on: the C library's
  // move takes all of it, straight away (the common case: sample blocks).
  if (Count >= kLibraryMoveFrom &&
      ((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s) | Count) & 15) == 0) {
    std::memmove(d, s, Count);
    return;
  }
  const uintptr_t offset = reinterpret_cast<uintptr_t>(d) & 15;

  // Different offsets within a 16-byte line: no alignment can be shared.
  if (offset != (reinterpret_cast<uintptr_t>(s) & 15)) {
    std::memmove(d, s, Count);
    return;
  }

  // The head, up to Dest's next 16-byte boundary, in the widest units both allow.
  if (offset != 0) {
    const uint32_t head = uint32_t(16 - offset);
    const uint32_t n = Count < head ? Count : head;
    if ((offset & 3) == 0) {
      CopyUnits<uint32_t>(d, s, n);
    } else if ((offset & 1) == 0) {
      CopyUnits<uint16_t>(d, s, n);
    } else {
      CopyUnits<uint8_t>(d, s, n);
    }
    Count -= n;
    if (Count == 0) return;
  }

  // The body: whole 16-byte blocks, both ends aligned now. From a few blocks on, the C
  // library's move does them faster than any loop of ours: it picks the widest moves the
  // processor has (AVX, "rep movsb") and needs no alignment checks of its own here.
  const uint32_t body = Count & ~uint32_t(15);
  if (body >= kLibraryMoveFrom) {
    std::memmove(d, s, body);
    d += body;
    s += body;
    Count -= body;
  }
  // Short bodies: aligned loads and stores, four blocks a round.
  for (; Count >= 64; Count -= 64, d += 64, s += 64) {
#if AUFW_HAVE_SSE2_INTRINSICS
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i e = _mm_load_si128(reinterpret_cast<const __m128i*>(s + 48));
    _mm_store_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), b);
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 32), c);
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 48), e);
#else
    std::memcpy(d, s, 64);
#endif
  }
  for (; Count >= 16; Count -= 16, d += 16, s += 16) {
#if AUFW_HAVE_SSE2_INTRINSICS
    _mm_store_si128(reinterpret_cast<__m128i*>(d),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(s)));
#else
    std::memcpy(d, s, 16);
#endif
  }

  // The tail.
  for (; Count > 0; --Count) *d++ = *s++;
}

namespace aufw {

bool CpuHasSse2() {
#if AUFW_HAVE_SSE2_INTRINSICS
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (edx & (1u << 26)) != 0;  // bit_SSE2
#else
  return false;
#endif
}

void PlainCopyBlock(void* Dest, const void* Source, uint32_t Count) {
  if (Count != 0) std::memmove(Dest, Source, Count);
}

TCopyBlockProc ChooseCopyBlock(bool hasSse2) {
  return hasSse2 ? &VectorCopyBlock : &PlainCopyBlock;
}

}  // namespace aufw

// The plain move until the choice below runs, so that even a copy made by another
// file's start-up code is correct; the choice itself is made once, during start-up.
TCopyBlockProc CopyBlock = &aufw::PlainCopyBlock;

namespace {
[[maybe_unused]] const bool kCopyBlockChosen =
    (CopyBlock = aufw::ChooseCopyBlock(aufw::CpuHasSse2()), true);
}  // namespace
