#include "platform/whisper/whisper_compute.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/accelerate/blas.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvello::whisper {

namespace {

inline void cpuRelax() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

ThreadPool::ThreadPool(int threads) {
  // Work is split across these threads; each product runs on one of them.
  accelerate::useSingleThreadedBlas();
  for (int t = 1; t < std::max(1, threads); ++t) workers_.emplace_back([this, t] { workerLoop(t); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

void ThreadPool::runItems(int thread) {
  for (;;) {
    const int64_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) break;
    (*job_)(i, thread);
  }
}

void ThreadPool::workerLoop(int thread) {
  uint64_t seen = 0;
  for (;;) {
    // Decoding runs thousands of short jobs per second: spin a little before
    // sleeping so that a job that follows closely starts without a wake-up.
    bool ready = false;
    for (int spin = 0; spin < 20000 && !ready; ++spin) {
      ready = published_.load(std::memory_order_acquire) != seen;
      if (!ready) cpuRelax();
    }
    if (!ready) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      seen = generation_;
    }
    runItems(thread);
    busy_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void ThreadPool::parallelFor(int64_t count, const std::function<void(int64_t, int)>& fn) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (int64_t i = 0; i < count; ++i) fn(i, 0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &fn;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    busy_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
    ++generation_;
    published_.store(generation_, std::memory_order_release);
  }
  wake_.notify_all();
  runItems(0);
  while (busy_.load(std::memory_order_acquire) != 0) cpuRelax();
}

float* Scratch::get(int thread, size_t floats) {
  auto& b = buffers_[static_cast<size_t>(thread)];
  if (b.size() < floats) b.resize(floats);
  return b.data();
}

void linear(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m, const Matrix& w, const float* bias,
            float* y) {
  const int64_t n = w.rows, k = w.cols;
  const int threads = pool.size();
  // Weights stay in their file type; each work item expands one tile of rows
  // into its thread's scratch and hands it to the kernel.
  int64_t tile;
  int64_t mChunks;
  if (m >= 256) {
    tile = std::max<int64_t>(16, std::min<int64_t>(256, (1 << 19) / k));
    mChunks = threads;
  } else {
    tile = std::clamp<int64_t>((n / (threads * 4) + 15) / 16 * 16, 16, 512);
    mChunks = 1;
  }
  const int64_t mStep = (m + mChunks - 1) / mChunks;
  mChunks = (m + mStep - 1) / mStep;
  const int64_t tiles = (n + tile - 1) / tile;
  pool.parallelFor(tiles * mChunks, [&](int64_t item, int thread) {
    const int64_t t = item % tiles, mc = item / tiles;
    const int64_t n0 = t * tile, nRows = std::min(tile, n - n0);
    const int64_t m0 = mc * mStep, mRows = std::min(mStep, m - m0);
    const float* wt;
    if (w.type == GgmlType::f32) {
      wt = reinterpret_cast<const float*>(w.row(n0));
    } else {
      float* buf = scratch.get(thread, static_cast<size_t>(nRows * k));
      for (int64_t r = 0; r < nRows; ++r) expandRow(w.type, w.row(n0 + r), buf + r * k, k);
      wt = buf;
    }
    float* out = y + m0 * n + n0;
    accelerate::sgemm(accelerate::Transpose::no, accelerate::Transpose::yes, static_cast<int>(mRows),
                      static_cast<int>(nRows), static_cast<int>(k), 1.0f, x + m0 * k, static_cast<int>(k), wt,
                      static_cast<int>(k), 0.0f, out, static_cast<int>(n));
    if (bias) {
      for (int64_t r = 0; r < mRows; ++r) {
        float* row = out + r * n;
        for (int64_t c = 0; c < nRows; ++c) row[c] += bias[n0 + c];
      }
    }
  });
}

void layerNorm(ThreadPool& pool, const float* x, int64_t m, int64_t n, const float* weight, const float* bias,
               float* out) {
  const int64_t block = 64;
  pool.parallelFor((m + block - 1) / block, [&](int64_t b, int) {
    for (int64_t r = b * block; r < std::min(m, (b + 1) * block); ++r) {
      const float* in = x + r * n;
      float* o = out + r * n;
      double sum = 0;
      for (int64_t i = 0; i < n; ++i) sum += in[i];
      const float mean = static_cast<float>(sum / static_cast<double>(n));
      double var = 0;
      for (int64_t i = 0; i < n; ++i) {
        const double d = in[i] - mean;
        var += d * d;
      }
      const float scale = static_cast<float>(1.0 / std::sqrt(var / static_cast<double>(n) + 1e-5));
      for (int64_t i = 0; i < n; ++i) o[i] = (in[i] - mean) * scale * weight[i] + bias[i];
    }
  });
}

namespace {

// exp(x) as 2^i · p(f): i = round(x·log2 e), f the remainder in [-ln2/2, ln2/2].
inline float expScalar(float v) {
  v = std::min(88.0f, std::max(-87.0f, v));
  const float fi = std::nearbyint(v * 1.44269504088896341f);
  const int32_t i = static_cast<int32_t>(fi);
  const float f = (v - fi * 0.693359375f) + fi * 2.12194440e-4f;
  float p = 1.9875691500e-4f;
  p = p * f + 1.3981999507e-3f;
  p = p * f + 8.3334519073e-3f;
  p = p * f + 4.1665795894e-2f;
  p = p * f + 1.6666665459e-1f;
  p = p * f + 5.0000001201e-1f;
  p = p * f * f + f + 1.0f;
  const uint32_t bits = static_cast<uint32_t>(i + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, 4);
  return p * scale;
}

inline float geluScalar(float v) {
  const float u = 0.7978845608028654f * (v + 0.044715f * v * v * v);
  const float tanhU = 1.0f - 2.0f / (expScalar(2.0f * u) + 1.0f);
  return 0.5f * v * (1.0f + tanhU);
}

#if defined(__x86_64__)
// The same steps eight lanes at a time (multiply and add kept separate, as in
// the scalar form, so both give the same values).
__attribute__((target("avx2"))) inline __m256 exp8(__m256 v) {
  v = _mm256_min_ps(_mm256_set1_ps(88.0f), _mm256_max_ps(_mm256_set1_ps(-87.0f), v));
  const __m256 fi = _mm256_round_ps(_mm256_mul_ps(v, _mm256_set1_ps(1.44269504088896341f)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256 f = _mm256_add_ps(_mm256_sub_ps(v, _mm256_mul_ps(fi, _mm256_set1_ps(0.693359375f))),
                                 _mm256_mul_ps(fi, _mm256_set1_ps(2.12194440e-4f)));
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_add_ps(_mm256_mul_ps(p, f), _mm256_set1_ps(5.0000001201e-1f));
  p = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(p, f), f), f), _mm256_set1_ps(1.0f));
  const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(fi), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

__attribute__((target("avx2"))) void expAvx2(float* x, int64_t n) {
  int64_t j = 0;
  for (; j + 8 <= n; j += 8) _mm256_storeu_ps(x + j, exp8(_mm256_loadu_ps(x + j)));
  for (; j < n; ++j) x[j] = expScalar(x[j]);
}

__attribute__((target("avx2"))) void geluAvx2(float* x, int64_t n) {
  int64_t j = 0;
  const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f), half = _mm256_set1_ps(0.5f);
  for (; j + 8 <= n; j += 8) {
    const __m256 v = _mm256_loadu_ps(x + j);
    const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(v, v), v);
    const __m256 u = _mm256_mul_ps(_mm256_set1_ps(0.7978845608028654f),
                                   _mm256_add_ps(v, _mm256_mul_ps(_mm256_set1_ps(0.044715f), cube)));
    const __m256 e = exp8(_mm256_mul_ps(two, u));
    const __m256 tanhU = _mm256_sub_ps(one, _mm256_div_ps(two, _mm256_add_ps(e, one)));
    _mm256_storeu_ps(x + j, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, tanhU)));
  }
  for (; j < n; ++j) x[j] = geluScalar(x[j]);
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

void expKernel(float* x, int64_t n) {
#if defined(__x86_64__)
  if (hasAvx2()) return expAvx2(x, n);
#endif
  for (int64_t j = 0; j < n; ++j) x[j] = expScalar(x[j]);
}

void geluKernel(float* x, int64_t n) {
#if defined(__x86_64__)
  if (hasAvx2()) return geluAvx2(x, n);
#endif
  for (int64_t j = 0; j < n; ++j) x[j] = geluScalar(x[j]);
}

}  // namespace

void expInPlace(float* x, int64_t n) { expKernel(x, n); }

void gelu(ThreadPool& pool, float* x, int64_t count) {
  const int64_t block = 1 << 16;
  pool.parallelFor((count + block - 1) / block, [&](int64_t b, int) {
    const int64_t start = b * block;
    geluKernel(x + start, std::min(block, count - start));
  });
}

void softmaxRow(float* row, int64_t n) {
  float mx = -std::numeric_limits<float>::infinity();
  for (int64_t i = 0; i < n; ++i) mx = std::max(mx, row[i]);
  if (!std::isfinite(mx)) {
    // Every entry masked: no position can be attended.
    std::fill(row, row + n, 0.0f);
    return;
  }
  for (int64_t i = 0; i < n; ++i) row[i] -= mx;
  expKernel(row, n);
  float sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += row[i];
  const float inv = 1.0f / sum;
  for (int64_t i = 0; i < n; ++i) row[i] *= inv;
}

}  // namespace korvello::whisper
