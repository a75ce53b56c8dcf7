// Which vector instructions the Whisper kernels use. The processor's own
// level is detected once; KORVELLO_WHISPER_CPU=generic|avx2 in the
// environment, or setCpuLevel, lowers it (to compare paths or to run the one
// binary as a machine without the wider units would).
//
// Thread-safe; the level is read by every kernel call.
#pragma once

#include <atomic>

namespace korvello::whisper {

enum class CpuLevel { generic = 0, avx2 = 1, avx512 = 2 };

// avx2 includes FMA and F16C; avx512 means AVX-512 F, BW and VL.
CpuLevel detectedCpuLevel();

namespace internal {
extern std::atomic<CpuLevel> cpuLevelInUse;
}

inline CpuLevel cpuLevel() { return internal::cpuLevelInUse.load(std::memory_order_relaxed); }
// Sets the level in use, never above the detected one; returns the level set.
CpuLevel setCpuLevel(CpuLevel level);
const char* cpuLevelName(CpuLevel level);

// Whether the encoder's float products (whisper_encoder_kernels.h) run on
// our own kernels: at the AVX2 and AVX-512 levels, whatever kernel family
// OpenBLAS runs. A family narrower than the processor offers
// (OPENBLAS_CORETYPE set for an older processor, or for another program)
// slows the products left to OpenBLAS, and is logged, once.
bool ownFloatKernels();

}  // namespace korvello::whisper
