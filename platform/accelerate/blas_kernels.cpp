/*
 * Turns what cpuid and XCR0 report into the name of an OpenBLAS kernel family and puts that name
 * in the environment. Detection fills a plain struct, and both the choice and the comparison with
 * a running family read only that struct, so neither depends on the machine at hand. The
 * environment has to be set before OpenBLAS opens, because a later change no longer reaches its
 * choice of kernels.
 */
#include "platform/accelerate/blas_kernels.h"

#include <cpuid.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace korvello::accelerate {

namespace {

std::uint64_t extendedControlRegister0() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  // xgetbv by its encoding: it needs no target attribute, only OSXSAVE.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace

CpuVectorFeatures detectCpuVectorFeatures() {
  CpuVectorFeatures f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  f.fma = (ecx & bit_FMA) != 0;
  // Without OSXSAVE xgetbv is an invalid instruction, so the register is read only here; otherwise
  // both flags stay false.
  if (osxsave) {
    const std::uint64_t xcr0 = extendedControlRegister0();
    // Every bit of a mask must be set: an XCR0 of 0x7 enables YMM alone, 0xe7 enables ZMM too.
    f.osSavesYmm = avx && (xcr0 & 0x6) == 0x6;
    f.osSavesZmm = f.osSavesYmm && (xcr0 & 0xe0) == 0xe0;
  }
  // Without leaf 7 `avx2` stays false, and then no family is chosen.
  if (__get_cpuid_max(0, nullptr) >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    f.avx2 = (ebx & bit_AVX2) != 0;
    f.avx512f = (ebx & bit_AVX512F) != 0;
    f.avx512dq = (ebx & bit_AVX512DQ) != 0;
    f.avx512bw = (ebx & bit_AVX512BW) != 0;
    f.avx512vl = (ebx & bit_AVX512VL) != 0;
  }
  return f;
}

std::optional<std::string_view> blasCoreTypeFor(const CpuVectorFeatures& f) {
  const bool avx2 = f.avx2 && f.fma && f.osSavesYmm;
  if (avx2 && f.avx512f && f.avx512bw && f.avx512dq && f.avx512vl && f.osSavesZmm) return "SkylakeX";
  if (avx2) return "Haswell";
  return std::nullopt;
}

namespace {

// 2: AVX-512 kernels; 1: AVX2 with FMA; 0: anything narrower.
std::optional<int> vectorRank(std::string_view coreName) {
  std::string name(coreName);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, int> known[] = {
      {"skylakex", 2},    {"cooperlake", 2}, {"sapphirerapids", 2}, {"haswell", 1},    {"zen", 1},
      {"sandybridge", 0}, {"nehalem", 0},    {"dunnington", 0},     {"penryn", 0},     {"core2", 0},
      {"prescott", 0},    {"atom", 0},       {"bulldozer", 0},      {"piledriver", 0}, {"steamroller", 0},
      {"barcelona", 0},   {"bobcat", 0},     {"opteron", 0},        {"opteron_sse3", 0}};
  // The range is evaluated before the binding of the same name exists, so this walks the table.
  for (const auto& [known, rank] : known) {
    if (name == known) return rank;
  }
  return std::nullopt;
}

}  // namespace

bool blasCoreIsNarrower(std::string_view coreName, const CpuVectorFeatures& features) {
  const auto best = blasCoreTypeFor(features);
  if (!best) return false;
  const auto running = vectorRank(coreName);
  // Both names `blasCoreTypeFor` can return are in the table, so the second rank always exists.
  // Haswell on an AVX-512 processor gives 1 < 2, true.
  return running && *running < *vectorRank(*best);
}

void chooseBlasKernelsBeforeLoading() {
  // A variable set to an empty string also counts as set.
  if (std::getenv("OPENBLAS_CORETYPE") != nullptr) return;
  if (auto core = blasCoreTypeFor(detectCpuVectorFeatures())) {
    ::setenv("OPENBLAS_CORETYPE", std::string(*core).c_str(), 0);
  }
}

}  // namespace korvello::accelerate
