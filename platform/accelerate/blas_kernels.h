// Which of OpenBLAS's kernel families the process uses. Debian's OpenBLAS
// picks them from its own reading of the processor when it initialises, and
// some releases misread newer processors (wrong results or crashes), which
// is why machines set OPENBLAS_CORETYPE to the AVX2 family and lose the
// AVX-512 kernels. Instead, before OpenBLAS is opened (openblas_library.h),
// the program names the family from the instruction sets the processor
// reports and the operating system enables; a core type already set in the
// environment is always kept.
#pragma once

#include <optional>
#include <string_view>

namespace korvello::accelerate {

struct CpuVectorFeatures {
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512dq = false;
  bool avx512vl = false;
  bool osSavesYmm = false;  // XCR0 holds the SSE and AVX state
  bool osSavesZmm = false;  // XCR0 also holds the opmask and both ZMM parts
};

// What this processor and its operating system offer (cpuid and XGETBV).
CpuVectorFeatures detectCpuVectorFeatures();

// "SkylakeX" with AVX-512 F, BW, DQ and VL and their registers enabled,
// "Haswell" with AVX2 and FMA and theirs, else nothing: OpenBLAS then chooses
// as it would have.
std::optional<std::string_view> blasCoreTypeFor(const CpuVectorFeatures& features);

// Whether OpenBLAS, running the family `coreName` names (as
// openblas_get_corename() gives it), uses narrower vector units than the
// family `blasCoreTypeFor(features)` names: a core type set in the
// environment for an older processor, or for another program. A name this
// function does not know is never narrower.
bool blasCoreIsNarrower(std::string_view coreName, const CpuVectorFeatures& features);

// Sets OPENBLAS_CORETYPE from `blasCoreTypeFor` unless it is set already.
// Every program that links the BLAS or LAPACK wrappers runs it before main.
void chooseBlasKernelsBeforeLoading();

}  // namespace korvello::accelerate
