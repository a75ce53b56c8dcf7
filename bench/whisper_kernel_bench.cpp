// Speed of the encoder's own kernels at the large-v3-turbo shapes, each
// beside a same-run OpenBLAS SGEMM of the same shapes on the same threads:
// panelProducts at 1500 × 1280 × 5120 (an MLP's first product) in f16, q8_0
// and q5_0 and at 1500 × 5120 × 1280 (its second) in f16 and q8_0, and
// fusedAttention at 1500 positions × 20 heads × 64. Each iteration runs the
// kernel at the level in use, then, where that level is AVX-512, its AVX2
// form, and then the SGEMM, so all see the same load; the counters are the
// kernel's GFLOP/s, the SGEMM's, the kernel's share of the SGEMM's rate
// (SGEMM time / kernel time) and the AVX2 form's share beside it
// (avx2ShareOfSgemm). Where OpenBLAS runs a family narrower than the widest
// this processor has (OPENBLAS_CORETYPE set, say, to Haswell on a processor
// with AVX-512), the SGEMM also runs on a second copy of OpenBLAS at the
// widest family, and bestShareOfSgemm and avx2BestShareOfSgemm are the
// shares against that, the machine's best SGEMM (otherwise the same as the
// first two). The label names both families and the kernels' level. The
// shares survive a loaded machine, the times do not. Run it pinned, e.g.
//   taskset -c 11-14 build/main/bin/korvello_bench --benchmark_filter=Kernel
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/accelerate/blas.h"
#include "platform/accelerate/blas_kernels.h"
#include "platform/accelerate/half.h"
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_cpu.h"
#include "platform/whisper/whisper_encoder_kernels.h"
#include "platform/whisper/whisper_model_file.h"

namespace {

using namespace korvello::whisper;
using korvello::accelerate::Transpose;
using Clock = std::chrono::steady_clock;

std::vector<float> randomFloats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// cblas_sgemm's row-major form, as the library exports it.
using RawSgemm = void (*)(int order, int transA, int transB, int m, int n, int k, float alpha, const float* a,
                          int lda, const float* b, int ldb, float beta, float* c, int ldc);

// The SGEMM of OpenBLAS at the widest kernel family this processor runs:
// nullptr where the process's own copy runs it already, else a second copy
// opened in a link namespace of its own with OPENBLAS_CORETYPE naming that
// family (OpenBLAS reads it only as it opens).
struct BestSgemm {
  std::string family;
  RawSgemm sgemm = nullptr;
};

const BestSgemm& bestSgemm() {
  static const BestSgemm best = [] {
    const korvello::accelerate::CpuVectorFeatures features = korvello::accelerate::detectCpuVectorFeatures();
    const std::string running = korvello::accelerate::blasCoreName();
    if (!korvello::accelerate::blasCoreIsNarrower(running, features)) return BestSgemm{running, nullptr};
    const std::string family(*korvello::accelerate::blasCoreTypeFor(features));
    const std::string kept = std::getenv("OPENBLAS_CORETYPE") ? std::getenv("OPENBLAS_CORETYPE") : "";
    ::setenv("OPENBLAS_CORETYPE", family.c_str(), 1);
    void* library = ::dlmopen(LM_ID_NEWLM, "libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
    if (kept.empty()) {
      ::unsetenv("OPENBLAS_CORETYPE");
    } else {
      ::setenv("OPENBLAS_CORETYPE", kept.c_str(), 1);
    }
    if (!library) throw std::runtime_error(std::string("a second OpenBLAS: ") + ::dlerror());
    const auto sgemm = reinterpret_cast<RawSgemm>(::dlsym(library, "cblas_sgemm"));
    const auto name = reinterpret_cast<const char* (*)()>(::dlsym(library, "openblas_get_corename"));
    if (!sgemm || !name) throw std::runtime_error("a second OpenBLAS without cblas_sgemm");
    return BestSgemm{name(), sgemm};
  }();
  return best;
}

// One row-major SGEMM on the process's OpenBLAS (`raw` nullptr) or on `raw`.
void sgemmOn(RawSgemm raw, Transpose transA, Transpose transB, int64_t m, int64_t n, int64_t k, float alpha,
             const float* a, int64_t lda, const float* b, int64_t ldb, float* c, int64_t ldc) {
  const auto i = [](int64_t v) { return static_cast<int>(v); };
  if (!raw) {
    return korvello::accelerate::sgemm(transA, transB, i(m), i(n), i(k), alpha, a, i(lda), b, i(ldb), 0.0f, c,
                                       i(ldc));
  }
  constexpr int kRowMajor = 101, kNoTrans = 111, kTrans = 112;
  raw(kRowMajor, transA == Transpose::no ? kNoTrans : kTrans, transB == Transpose::no ? kNoTrans : kTrans, i(m),
      i(n), i(k), alpha, a, i(lda), b, i(ldb), 0.0f, c, i(ldc));
}

// rows × cols random weights in `type`, as a model file stores them.
std::vector<uint8_t> weightsOf(GgmlType type, int64_t rows, int64_t cols) {
  const std::vector<float> values = randomFloats(static_cast<size_t>(rows * cols), 3);
  std::vector<uint8_t> out(static_cast<size_t>(rows * rowBytes(type, cols)));
  std::mt19937 rng(5);
  if (type == GgmlType::f16) {
    korvello::accelerate::convertFloatToHalf(values.data(), reinterpret_cast<uint16_t*>(out.data()), values.size());
    return out;
  }
  // Random quants and scales: the speed does not depend on their values.
  const int64_t bytes = blockBytes(type);
  for (int64_t b = 0; b < rows * cols / 32; ++b) {
    uint8_t* block = out.data() + b * bytes;
    const uint16_t d = korvello::accelerate::floatToHalf(0.01f);
    std::memcpy(block, &d, 2);
    for (int64_t j = 2; j < bytes; ++j) block[j] = static_cast<uint8_t>(rng());
  }
  return out;
}

// Times `kernel` at the level in use and, where that is wider, at AVX2
// (float and integer kernels alike), and right after them in each iteration
// the same-run `sgemm(raw)` on the process's OpenBLAS and, where that is
// narrower, on the best; `flops` is one iteration's count.
template <typename Kernel, typename Reference>
void timeBesideSgemm(benchmark::State& state, double flops, Kernel kernel, Reference sgemm) {
  const BestSgemm& best = bestSgemm();
  const CpuLevel level = cpuLevel();
  const bool wider = level > CpuLevel::avx2;
  const auto atAvx2 = [&] {
    setCpuLevel(CpuLevel::avx2);
    kernel();
    setCpuLevel(level);
  };
  kernel();
  if (wider) atAvx2();
  sgemm(nullptr);
  if (best.sgemm) sgemm(best.sgemm);
  double own = 0, avx2 = 0, blas = 0, bestBlas = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    kernel();
    const auto t1 = Clock::now();
    if (wider) atAvx2();
    const auto t2 = Clock::now();
    sgemm(nullptr);
    const auto t3 = Clock::now();
    if (best.sgemm) sgemm(best.sgemm);
    const auto t4 = Clock::now();
    own += seconds(t0, t1);
    avx2 += wider ? seconds(t1, t2) : seconds(t0, t1);
    blas += seconds(t2, t3);
    bestBlas += best.sgemm ? seconds(t3, t4) : seconds(t2, t3);
    state.SetIterationTime(seconds(t0, t1));
  }
  const double total = flops * static_cast<double>(state.iterations());
  state.counters["GFLOPs"] = total / own * 1e-9;
  state.counters["sgemmGFLOPs"] = total / blas * 1e-9;
  state.counters["shareOfSgemm"] = blas / own;
  state.counters["avx2ShareOfSgemm"] = blas / avx2;
  state.counters["bestSgemmGFLOPs"] = total / bestBlas * 1e-9;
  state.counters["bestShareOfSgemm"] = bestBlas / own;
  state.counters["avx2BestShareOfSgemm"] = bestBlas / avx2;
  state.SetLabel(korvello::accelerate::blasCoreName() + " OpenBLAS, best " + best.family + ", kernels " +
                 cpuLevelName(level));
}

// Args: thread count, file type of the weights, steps and outputs.
void BM_KernelPanelProducts(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const auto type = static_cast<GgmlType>(state.range(1));
  const int64_t m = 1500, k = state.range(2), n = state.range(3);
  ThreadPool pool(threads);
  Scratch scratch(pool.size());
  const std::vector<uint8_t> data = weightsOf(type, n, k);
  Matrix w{type, n, k, data.data()};
  std::vector<uint8_t> panels(panelBytes(type, n, k));
  packPanels(w, panels.data());
  w.panels = panels.data();
  const std::vector<float> x = randomFloats(static_cast<size_t>(m * k), 1), bias = randomFloats(n, 2);
  const std::vector<float> wf = randomFloats(static_cast<size_t>(n * k), 4);
  std::vector<float> y(static_cast<size_t>(m * n)), reference(y.size());
  const LinearTarget target{&w, bias.data(), y.data()};
  // The SGEMM is split as the project's own products hand rows to OpenBLAS:
  // two bands of input rows a thread, each against the whole matrix.
  const int64_t band = (m + 2 * threads - 1) / (2 * threads);
  const auto sgemm = [&](RawSgemm raw) {
    pool.parallelFor((m + band - 1) / band, [&](int64_t item, int) {
      const int64_t m0 = item * band, rows = std::min(band, m - m0);
      sgemmOn(raw, Transpose::no, Transpose::yes, rows, n, k, 1.0f, x.data() + m0 * k, k, wf.data(), k,
              reference.data() + m0 * n, n);
    });
  };
  timeBesideSgemm(state, 2.0 * m * k * n, [&] { panelProducts(pool, scratch, x.data(), m, {&target, 1}); }, sgemm);
}
BENCHMARK(BM_KernelPanelProducts)
    ->ArgNames({"threads", "type", "k", "n"})
    ->ArgsProduct({{4},
                   {static_cast<int>(GgmlType::f16), static_cast<int>(GgmlType::q8_0), static_cast<int>(GgmlType::q5_0)},
                   {1280},
                   {5120}})
    ->Args({4, static_cast<int>(GgmlType::f16), 5120, 1280})
    ->Args({4, static_cast<int>(GgmlType::q8_0), 5120, 1280})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Args: thread count.
void BM_KernelFusedAttention(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int64_t n = 1500, nHead = 20, d = 64, nState = nHead * d;
  ThreadPool pool(threads);
  Scratch scratch(pool.size());
  const std::vector<float> q = randomFloats(static_cast<size_t>(n * nState), 1);
  const std::vector<float> k = randomFloats(static_cast<size_t>(n * nState), 2);
  const std::vector<float> v = randomFloats(static_cast<size_t>(n * nState), 3);
  std::vector<float> out(q.size()), reference(q.size());
  // The same two products per head and block of 128 rows as the unfused
  // attention hands to OpenBLAS, without the softmax between them.
  const int64_t block = 128, blocks = (n + block - 1) / block;
  Scratch scores(pool.size());
  const auto sgemm = [&](RawSgemm raw) {
    pool.parallelFor(blocks * nHead, [&](int64_t item, int thread) {
      const int64_t h = item % nHead, r0 = item / nHead * block, rows = std::min(block, n - r0);
      float* s = scores.get(thread, static_cast<size_t>(rows * n));
      sgemmOn(raw, Transpose::no, Transpose::yes, rows, n, d, 0.125f, q.data() + r0 * nState + h * d, nState,
              k.data() + h * d, nState, s, n);
      sgemmOn(raw, Transpose::no, Transpose::no, rows, d, n, 1.0f, s, n, v.data() + h * d, nState,
              reference.data() + r0 * nState + h * d, nState);
    });
  };
  timeBesideSgemm(
      state, 4.0 * n * n * d * nHead,
      [&] {
        fusedAttention(pool, scratch, q.data(), k.data(), v.data(), n, nState, static_cast<int>(nHead), out.data());
      },
      sgemm);
}
BENCHMARK(BM_KernelFusedAttention)->ArgName("threads")->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
