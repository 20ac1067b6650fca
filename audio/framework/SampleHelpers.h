// Sample format helpers shared by the chain: integer PCM to float conversions, the
// block copy every stage moves audio bytes with, and the identifier comparison.
//
// Conversions read packed little-endian samples from any byte address and write one
// 32-bit float per sample. Counts are samples (a stereo block of N frames is 2 × N
// samples); a Count of 0 or less writes nothing. Each is one pass, one multiplication
// per sample in single precision.
#pragma once

#include <cstdint>

#include "platform/com/Guid.h"

// Unsigned 8-bit, 128 is silence: Source[i] × 1/128 − 1, from −1.0 to 0.9921875.
void ConvertU8ToFloat(const void* Source, float* Dest, int32_t Count);
// Signed 16-bit: Source[i] × 1/32768.
void ConvertS16ToFloat(const void* Source, float* Dest, int32_t Count);
// Signed 24-bit in three bytes, low byte first: V × 1/8388608.
void ConvertS24ToFloat(const void* Source, float* Dest, int32_t Count);
// Signed 32-bit: Source[i] × 1/2147483648.
void ConvertS32ToFloat(const void* Source, float* Dest, int32_t Count);

// True when all 16 bytes of A and B are equal.
bool SameGuid(const GUID& A, const GUID& B);

// Copies exactly Count bytes from Source to Dest. Source and Dest never overlap.
using TCopyBlockProc = void (*)(void* Dest, const void* Source, uint32_t Count);

// The process-wide copy routine, chosen once while the program starts (before main,
// so before any chain component exists): VectorCopyBlock when the processor has SSE2,
// otherwise the C library's memory move. Never changed afterwards, so it is read
// from every thread without a lock.
extern TCopyBlockProc CopyBlock;

// Moves the bulk of a block in aligned 16-byte units when Dest and Source lie at the
// same offset within a 16-byte line; otherwise a plain memory move. Copies forwards.
void VectorCopyBlock(void* Dest, const void* Source, uint32_t Count);

namespace aufw {

// The processor's SSE2 bit (feature query function 1, EDX bit 26).
bool CpuHasSse2();

// The C library's memory move, as a TCopyBlockProc.
void PlainCopyBlock(void* Dest, const void* Source, uint32_t Count);

// The routine CopyBlock is set to at start: VectorCopyBlock when hasSse2.
TCopyBlockProc ChooseCopyBlock(bool hasSse2);

}  // namespace aufw
