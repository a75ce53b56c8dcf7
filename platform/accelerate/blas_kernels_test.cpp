/*
 * Checks the choice of kernel family on made-up processors, then on the real one. The first two
 * tests are tables over `CpuVectorFeatures` and touch neither the environment nor OpenBLAS. The
 * last one compares the family OpenBLAS reports with the variable as it stood at the start, and
 * only then changes the variable, which belongs to the whole process and is put back at the end.
 */
#include "platform/accelerate/blas_kernels.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/accelerate/blas.h"

namespace korvello::accelerate {
namespace {

TEST(BlasKernelsTest, CoreTypeFollowsTheInstructionSetsAndWhatTheSystemSaves) {
  CpuVectorFeatures avx2;
  avx2.avx2 = avx2.fma = avx2.osSavesYmm = true;
  CpuVectorFeatures avx512 = avx2;
  avx512.avx512f = avx512.avx512bw = avx512.avx512dq = avx512.avx512vl = avx512.osSavesZmm = true;
  // Takes the struct by value, so each row gets its own changed copy and the base sets stay whole.
  // The member pointer lets one helper flip whichever flag a row names.
  auto with = [](CpuVectorFeatures f, bool CpuVectorFeatures::*flag, bool value) {
    f.*flag = value;
    return f;
  };
  struct Case {
    const char* name;
    CpuVectorFeatures features;
    std::optional<std::string_view> core;
  };
  // Taking one flag from a full set shows which family needs it: AVX-512 without BW falls back to
  // Haswell, but without FMA it falls to nothing, since the AVX2 condition is part of the AVX-512
  // one.
  const Case cases[] = {
      {"nothing", CpuVectorFeatures{}, std::nullopt},
      {"AVX2 and FMA", avx2, "Haswell"},
      {"AVX2 without FMA", with(avx2, &CpuVectorFeatures::fma, false), std::nullopt},
      {"FMA without AVX2", with(avx2, &CpuVectorFeatures::avx2, false), std::nullopt},
      {"AVX state not saved", with(avx2, &CpuVectorFeatures::osSavesYmm, false), std::nullopt},
      {"AVX-512", avx512, "SkylakeX"},
      {"AVX-512 state not saved", with(avx512, &CpuVectorFeatures::osSavesZmm, false), "Haswell"},
      {"AVX-512 without BW", with(avx512, &CpuVectorFeatures::avx512bw, false), "Haswell"},
      {"AVX-512 without DQ", with(avx512, &CpuVectorFeatures::avx512dq, false), "Haswell"},
      {"AVX-512 without VL", with(avx512, &CpuVectorFeatures::avx512vl, false), "Haswell"},
      {"AVX-512 without FMA", with(avx512, &CpuVectorFeatures::fma, false), std::nullopt},
      {"AVX-512 without the AVX state", with(avx512, &CpuVectorFeatures::osSavesYmm, false), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(blasCoreTypeFor(c.features), c.core) << c.name;
}

TEST(BlasKernelsTest, ACoreTypeIsNarrowerOnlyWhenItsVectorsAreNarrowerThanTheProcessorsBest) {
  CpuVectorFeatures avx2;
  avx2.avx2 = avx2.fma = avx2.osSavesYmm = true;
  CpuVectorFeatures avx512 = avx2;
  avx512.avx512f = avx512.avx512bw = avx512.avx512dq = avx512.avx512vl = avx512.osSavesZmm = true;
  struct Case {
    const char* core;
    CpuVectorFeatures features;
    bool narrower;
  };
  // The capitals in SANDYBRIDGE check that case is ignored. Neoverse and the empty name have no
  // rank, and Prescott meets a processor with no family to compare with, so all three give false.
  // SkylakeX on AVX2 is wider than the best choice, not narrower.
  const Case cases[] = {
      {"Haswell", avx2, false},      {"Zen", avx2, false},         {"SANDYBRIDGE", avx2, true},
      {"Nehalem", avx2, true},       {"SkylakeX", avx2, false},    {"Haswell", avx512, true},
      {"Zen", avx512, true},         {"SkylakeX", avx512, false},  {"Cooperlake", avx512, false},
      {"SapphireRapids", avx512, false}, {"Prescott", CpuVectorFeatures{}, false},
      {"Neoverse", avx512, false},   {"", avx2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blasCoreIsNarrower(c.core, c.features), c.narrower)
        << c.core << " on " << (c.features.avx512f ? "AVX-512" : c.features.avx2 ? "AVX2" : "neither");
  }
}

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The choice was made before this program's OpenBLAS loaded, and OpenBLAS
// runs it: the variable is set wherever there is a choice (by the user or at
// start), and names the kernels OpenBLAS reports.
TEST(BlasKernelsTest, ChoosesBeforeLoadingAndKeepsWhatIsSet) {
  const char* atStart = std::getenv("OPENBLAS_CORETYPE");
  // Copied into a string, because the pointer from getenv may not outlive the setenv and unsetenv
  // calls below.
  const std::optional<std::string> before = atStart ? std::optional<std::string>(atStart) : std::nullopt;
  const auto chosen = blasCoreTypeFor(detectCpuVectorFeatures());
  // With no family to choose, the variable may rightly be unset, and there is nothing to compare.
  if (chosen) {
    ASSERT_TRUE(before.has_value());
    // Read before the variable changes, as OpenBLAS takes its kernels from it while opening.
    // Lowercase on both sides, so that spelling does not matter.
    EXPECT_EQ(lowercase(blasCoreName()), lowercase(*before));
  }

  ::setenv("OPENBLAS_CORETYPE", "Sandybridge", 1);
  // `blasCoreTypeFor` never returns Sandybridge, so finding it afterwards proves that the call
  // kept the existing value.
  chooseBlasKernelsBeforeLoading();
  EXPECT_STREQ(std::getenv("OPENBLAS_CORETYPE"), "Sandybridge");

  ::unsetenv("OPENBLAS_CORETYPE");
  chooseBlasKernelsBeforeLoading();
  const char* now = std::getenv("OPENBLAS_CORETYPE");
  // A missing variable becomes an empty optional, so the check also holds on a processor with no
  // choice.
  EXPECT_EQ(now ? std::optional<std::string_view>(now) : std::nullopt, chosen);

  // Unset and set are restored apart, since an empty value would still count as a choice.
  if (before) {
    ::setenv("OPENBLAS_CORETYPE", before->c_str(), 1);
  } else {
    ::unsetenv("OPENBLAS_CORETYPE");
  }
}

}  // namespace
}  // namespace korvello::accelerate
