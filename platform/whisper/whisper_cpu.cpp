/*
 * Settles which vector instruction level the kernels use and logs once when OpenBLAS runs narrower
 * kernels than the processor allows. Detection sits behind a function-local static, so the
 * initializer of the global level can call it while static objects are being built. The
 * environment and setCpuLevel can lower the level but not lift it above the detected one.
 * ownFloatKernels reads the level in use and, on the way, triggers the OpenBLAS check.
 */
#include "platform/whisper/whisper_cpu.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/accelerate/blas.h"
#include "platform/accelerate/blas_kernels.h"

namespace korvello::whisper {

namespace {

CpuLevel detect() {
#if defined(__x86_64__)
  // The level may be read while static objects are built, before the
  // runtime's own processor probe has run.
  __builtin_cpu_init();
  // Required together: a processor with AVX-512 F but without VL falls through to the AVX2 test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("f16c") && __builtin_cpu_supports("fma")) {
    return CpuLevel::avx512;
  }
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")) {
    return CpuLevel::avx2;
  }
#endif
  return CpuLevel::generic;
}

CpuLevel initial() {
  CpuLevel level = detectedCpuLevel();
  if (const char* env = std::getenv("KORVELLO_WHISPER_CPU")) {
    // Other values, "avx512" among them, leave the detected level. The minimum keeps "avx2" from
    // raising a generic machine.
    if (std::strcmp(env, "generic") == 0) level = CpuLevel::generic;
    if (std::strcmp(env, "avx2") == 0) level = std::min(level, CpuLevel::avx2);
  }
  return level;
}

}  // namespace

namespace internal {
std::atomic<CpuLevel> cpuLevelInUse{initial()};
}

CpuLevel detectedCpuLevel() {
  static const CpuLevel level = detect();
  return level;
}

CpuLevel setCpuLevel(CpuLevel level) {
  level = std::min(level, detectedCpuLevel());
  // Relaxed order suffices because no other data is published with the level.
  internal::cpuLevelInUse.store(level, std::memory_order_relaxed);
  return level;
}

namespace {

bool blasIsNarrower() {
  // The static caches the answer, failure included, so the comparison and the log line happen once
  // per process.
  static const bool narrower = [] {
    try {
      const accelerate::CpuVectorFeatures features = accelerate::detectCpuVectorFeatures();
      const std::string running = accelerate::blasCoreName();
      if (!accelerate::blasCoreIsNarrower(running, features)) return false;
      const char* set = std::getenv("OPENBLAS_CORETYPE");
      static const Logger log("com.korvello.Platform", "Whisper");
      log.notice("OpenBLAS runs its {} kernels, narrower than the {} ones this processor can run{}: the "
                 "products it computes are slower",
                 running, *accelerate::blasCoreTypeFor(features),
                 set ? fmt::format(" (OPENBLAS_CORETYPE={})", set) : std::string());
      return true;
    } catch (const std::exception&) {
      return false;  // no OpenBLAS: its first product says why
    }
  }();
  return narrower;
}

}  // namespace

bool ownFloatKernels() {
  if (cpuLevel() < CpuLevel::avx2) return false;
  (void)blasIsNarrower();  // logs a narrower family once
  return true;
}

const char* cpuLevelName(CpuLevel level) {
  switch (level) {
    case CpuLevel::generic: return "generic";
    case CpuLevel::avx2: return "avx2";
    case CpuLevel::avx512: return "avx512";
  }
  return "generic";
}

}  // namespace korvello::whisper
