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

void ThreadPool::runItems(Job& job, int thread) {
  for (;;) {
    const int64_t i = job.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job.count) return;
    (*job.fn)(i, thread);
    job.done.fetch_add(1, std::memory_order_release);
  }
}

void ThreadPool::workerLoop(int thread) {
  uint64_t seen = 0;
  for (;;) {
    // Decoding runs thousands of short jobs per second: spin a little before
    // sleeping so that a job that follows closely starts without a wake-up.
    for (int spin = 0; spin < 4000 && published_.load(std::memory_order_acquire) == seen; ++spin) cpuRelax();
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      if (generation_ == seen && !stopping_) {
        ++sleepers_;
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        --sleepers_;
      }
      if (stopping_) return;
      seen = generation_;
      job = job_;
    }
    runItems(*job, thread);
  }
}

void ThreadPool::parallelFor(int64_t count, const std::function<void(int64_t, int)>& fn) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (int64_t i = 0; i < count; ++i) fn(i, 0);
    return;
  }
  auto job = std::make_shared<Job>();
  job->fn = &fn;
  job->count = count;
  bool sleeping;
  {
    std::lock_guard lock(mutex_);
    job_ = job;
    ++generation_;
    published_.store(generation_, std::memory_order_release);
    sleeping = sleepers_ > 0;
  }
  if (sleeping) wake_.notify_all();
  runItems(*job, 0);
  // Only items still running on other threads are waited for; on a busy
  // machine a thread that lost its core is given a chance to finish.
  for (int spin = 0; job->done.load(std::memory_order_acquire) != count; ++spin) {
    if (spin < 2000) {
      cpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
}

float* Scratch::get(int thread, size_t floats) {
  auto& b = buffers_[static_cast<size_t>(thread)];
  if (b.size() < floats) b.resize(floats);
  return b.data();
}

namespace {

// Few input rows (decoding): each weight row is read once, converted in
// registers and dotted with every input row, so no row is expanded to memory.
// Input rows go in groups of up to kGroup, which keeps the accumulators in registers.
constexpr int64_t kSmallM = 8;

#if defined(__x86_64__)
constexpr int kGroup = 6;

uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

bool hasAvx2Fma() {
  static const bool has =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
  return has;
}

__attribute__((target("avx2,fma"))) inline float sum8(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// Eight weights of a row as floats, starting at value j (a multiple of 8).
__attribute__((target("avx2,fma,f16c"))) inline __m256 loadF16(const uint8_t* row, int64_t j) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * j)));
}

// out[g] = dot(row, x[g]) for g < Rows; the row holds k values of the given
// type, k a multiple of 32. Two accumulators per input row halve the chains
// that wait on one another.
template <int Rows>
__attribute__((target("avx2,fma,f16c"))) void dotRowsAvx2(GgmlType type, const uint8_t* row, const float* x,
                                                          int64_t ldx, int64_t k, float* out) {
  __m256 acc[Rows], acc2[Rows];
  for (int g = 0; g < Rows; ++g) acc[g] = acc2[g] = _mm256_setzero_ps();
  switch (type) {
    case GgmlType::f32:
    case GgmlType::f16:
      for (int64_t j = 0; j < k; j += 16) {
        const bool half = type == GgmlType::f16;
        const auto* f = reinterpret_cast<const float*>(row);
        const __m256 w0 = half ? loadF16(row, j) : _mm256_loadu_ps(f + j);
        const __m256 w1 = half ? loadF16(row, j + 8) : _mm256_loadu_ps(f + j + 8);
        for (int g = 0; g < Rows; ++g) {
          acc[g] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x + g * ldx + j), acc[g]);
          acc2[g] = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x + g * ldx + j + 8), acc2[g]);
        }
      }
      break;
    case GgmlType::q8_0:
      for (int64_t b = 0; b < k / 32; ++b, row += 34) {
        const __m256 d = _mm256_set1_ps(_cvtsh_ss(load16(row)));
        __m256 blockAcc[Rows], blockAcc2[Rows];
        for (int g = 0; g < Rows; ++g) blockAcc[g] = blockAcc2[g] = _mm256_setzero_ps();
        for (int c = 0; c < 4; c += 2) {
          const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 + 8 * c));
          const __m256 w0 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(q));
          const __m256 w1 = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(q, 8)));
          for (int g = 0; g < Rows; ++g) {
            const float* xr = x + g * ldx + b * 32 + 8 * c;
            blockAcc[g] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(xr), blockAcc[g]);
            blockAcc2[g] = _mm256_fmadd_ps(w1, _mm256_loadu_ps(xr + 8), blockAcc2[g]);
          }
        }
        for (int g = 0; g < Rows; ++g) acc[g] = _mm256_fmadd_ps(_mm256_add_ps(blockAcc[g], blockAcc2[g]), d, acc[g]);
      }
      break;
    case GgmlType::q5_0: {
      const __m256i shifts = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
      const __m256i one = _mm256_set1_epi32(1), sixteen = _mm256_set1_epi32(16), low = _mm256_set1_epi32(0x0f);
      for (int64_t b = 0; b < k / 32; ++b, row += 22) {
        const __m256 d = _mm256_set1_ps(_cvtsh_ss(load16(row)));
        uint32_t qh;
        std::memcpy(&qh, row + 2, 4);
        const uint8_t* qs = row + 6;
        __m256 blockAcc[Rows], blockAcc2[Rows];
        for (int g = 0; g < Rows; ++g) blockAcc[g] = blockAcc2[g] = _mm256_setzero_ps();
        for (int c = 0; c < 4; ++c) {
          // Values 0..15 are the low nibbles of qs, 16..31 the high ones.
          const __m256i bytes =
              _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(qs + 8 * (c & 1))));
          const __m256i nibbles = c < 2 ? _mm256_and_si256(bytes, low) : _mm256_srli_epi32(bytes, 4);
          const __m256i fifth = _mm256_and_si256(
              _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(qh >> (8 * c))), shifts), one);
          const __m256i q = _mm256_sub_epi32(_mm256_or_si256(nibbles, _mm256_slli_epi32(fifth, 4)), sixteen);
          const __m256 w = _mm256_cvtepi32_ps(q);
          for (int g = 0; g < Rows; ++g) {
            __m256& a = c & 1 ? blockAcc2[g] : blockAcc[g];
            a = _mm256_fmadd_ps(w, _mm256_loadu_ps(x + g * ldx + b * 32 + 8 * c), a);
          }
        }
        for (int g = 0; g < Rows; ++g) acc[g] = _mm256_fmadd_ps(_mm256_add_ps(blockAcc[g], blockAcc2[g]), d, acc[g]);
      }
      break;
    }
  }
  for (int g = 0; g < Rows; ++g) out[g] = sum8(_mm256_add_ps(acc[g], acc2[g]));
}

__attribute__((target("avx2,fma,f16c"))) void dotRowsAvx2(GgmlType type, const uint8_t* row, const float* x,
                                                          int64_t ldx, int64_t k, int rows, float* out) {
  switch (rows) {
    case 1: return dotRowsAvx2<1>(type, row, x, ldx, k, out);
    case 2: return dotRowsAvx2<2>(type, row, x, ldx, k, out);
    case 3: return dotRowsAvx2<3>(type, row, x, ldx, k, out);
    case 4: return dotRowsAvx2<4>(type, row, x, ldx, k, out);
    case 5: return dotRowsAvx2<5>(type, row, x, ldx, k, out);
    default: return dotRowsAvx2<6>(type, row, x, ldx, k, out);
  }
}
#endif

void linearFewRows(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m,
                   std::span<const LinearTarget> targets) {
  const int64_t block = 32;
  // Work items run over the row blocks of every target in turn.
  int64_t items = 0;
  int64_t firstItem[4] = {};
  for (size_t t = 0; t < targets.size(); ++t) {
    firstItem[t] = items;
    items += (targets[t].w->rows + block - 1) / block;
  }
  pool.parallelFor(items, [&](int64_t item, int thread) {
    size_t t = 0;
    while (t + 1 < targets.size() && item >= firstItem[t + 1]) ++t;
    const Matrix& w = *targets[t].w;
    const float* bias = targets[t].bias;
    float* y = targets[t].y;
    const int64_t n = w.rows, k = w.cols;
#if defined(__x86_64__)
    const bool vector = hasAvx2Fma() && k % 32 == 0;
#else
    const bool vector = false;
#endif
    const int64_t r0 = (item - firstItem[t]) * block, r1 = std::min(n, r0 + block);
    float* expanded = vector ? nullptr : scratch.get(thread, static_cast<size_t>(k));
    for (int64_t r = r0; r < r1; ++r) {
      const uint8_t* row = w.row(r);
      float dots[kSmallM];
#if defined(__x86_64__)
      if (vector) {
        for (int64_t g = 0; g < m; g += kGroup) {
          dotRowsAvx2(w.type, row, x + g * k, k, k, static_cast<int>(std::min<int64_t>(kGroup, m - g)), dots + g);
        }
      }
#endif
      if (!vector) {
        expandRow(w.type, row, expanded, k);
        for (int64_t g = 0; g < m; ++g) {
          const float* xr = x + g * k;
          float sum = 0;
          for (int64_t j = 0; j < k; ++j) sum += expanded[j] * xr[j];
          dots[g] = sum;
        }
      }
      const float b = bias ? bias[r] : 0.0f;
      for (int64_t g = 0; g < m; ++g) y[g * n + r] = dots[g] + b;
    }
  });
}

}  // namespace

float* Scratch::shared(size_t floats) {
  if (shared_.size() < floats) shared_.resize(floats);
  return shared_.data();
}

void linear(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m, const Matrix& w, const float* bias,
            float* y) {
  if (m <= kSmallM) {
    const LinearTarget target{&w, bias, y};
    return linearFewRows(pool, scratch, x, m, {&target, 1});
  }
  const int64_t n = w.rows, k = w.cols;
  if (m >= 256) {
    // Many rows (the encoder): the weights are expanded once, then the
    // product is cut into blocks of rows and columns, enough of them that
    // every thread keeps busy even when one of them loses its core for a while.
    const float* wf = reinterpret_cast<const float*>(w.data);
    if (w.type != GgmlType::f32) {
      float* buf = scratch.shared(static_cast<size_t>(n * k));
      const int64_t rowsPerItem = 64;
      pool.parallelFor((n + rowsPerItem - 1) / rowsPerItem, [&](int64_t item, int) {
        for (int64_t r = item * rowsPerItem; r < std::min(n, (item + 1) * rowsPerItem); ++r) {
          expandRow(w.type, w.row(r), buf + r * k, k);
        }
      });
      wf = buf;
    }
    const int64_t mBlock = 128, nBlock = 256;
    const int64_t mBlocks = (m + mBlock - 1) / mBlock, nBlocks = (n + nBlock - 1) / nBlock;
    pool.parallelFor(mBlocks * nBlocks, [&](int64_t item, int) {
      const int64_t m0 = item / nBlocks * mBlock, n0 = item % nBlocks * nBlock;
      const int64_t mRows = std::min(mBlock, m - m0), nRows = std::min(nBlock, n - n0);
      float* out = y + m0 * n + n0;
      accelerate::sgemm(accelerate::Transpose::no, accelerate::Transpose::yes, static_cast<int>(mRows),
                        static_cast<int>(nRows), static_cast<int>(k), 1.0f, x + m0 * k, static_cast<int>(k),
                        wf + n0 * k, static_cast<int>(k), 0.0f, out, static_cast<int>(n));
      if (bias) {
        for (int64_t r = 0; r < mRows; ++r) {
          float* row = out + r * n;
          for (int64_t c = 0; c < nRows; ++c) row[c] += bias[n0 + c];
        }
      }
    });
    return;
  }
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

void linear(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m, std::span<const LinearTarget> targets) {
  if (m <= kSmallM && targets.size() <= 4) return linearFewRows(pool, scratch, x, m, targets);
  for (const LinearTarget& t : targets) linear(pool, scratch, x, m, *t.w, t.bias, t.y);
}

void addInPlace(ThreadPool& pool, float* x, const float* y, int64_t count) {
  const int64_t block = 1 << 15;
  pool.parallelFor((count + block - 1) / block, [&](int64_t b, int) {
    for (int64_t i = b * block; i < std::min(count, (b + 1) * block); ++i) x[i] += y[i];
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

__attribute__((target("avx2"))) float expShiftedSumAvx2(float* x, int64_t n, float shift) {
  const __m256 s = _mm256_set1_ps(shift);
  __m256 acc = _mm256_setzero_ps();
  int64_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + j), s));
    _mm256_storeu_ps(x + j, e);
    acc = _mm256_add_ps(acc, e);
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, acc);
  float sum = 0;
  for (float v : lanes) sum += v;
  for (; j < n; ++j) {
    x[j] = expScalar(x[j] - shift);
    sum += x[j];
  }
  return sum;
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

// x[i] = exp(x[i] − shift) for every i; returns their sum.
float expShiftedSum(float* x, int64_t n, float shift) {
#if defined(__x86_64__)
  if (hasAvx2()) return expShiftedSumAvx2(x, n, shift);
#endif
  float sum = 0;
  for (int64_t j = 0; j < n; ++j) {
    x[j] = expScalar(x[j] - shift);
    sum += x[j];
  }
  return sum;
}

void geluKernel(float* x, int64_t n) {
#if defined(__x86_64__)
  if (hasAvx2()) return geluAvx2(x, n);
#endif
  for (int64_t j = 0; j < n; ++j) x[j] = geluScalar(x[j]);
}

}  // namespace

void expInPlace(float* x, int64_t n) { expKernel(x, n); }

float maxValue(const float* x, int64_t n) {
  // Eight running maxima instead of one chain of compares; the compiler
  // keeps them in one vector register.
  float lanes[8];
  std::fill(lanes, lanes + 8, -std::numeric_limits<float>::infinity());
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int j = 0; j < 8; ++j) lanes[j] = lanes[j] < x[i + j] ? x[i + j] : lanes[j];
  }
  float mx = -std::numeric_limits<float>::infinity();
  for (; i < n; ++i) mx = std::max(mx, x[i]);
  for (float v : lanes) mx = std::max(mx, v);
  return mx;
}

void gelu(ThreadPool& pool, float* x, int64_t count) {
  const int64_t block = 1 << 16;
  pool.parallelFor((count + block - 1) / block, [&](int64_t b, int) {
    const int64_t start = b * block;
    geluKernel(x + start, std::min(block, count - start));
  });
}

void softmaxRow(float* row, int64_t n) {
  const float mx = maxValue(row, n);
  if (!std::isfinite(mx)) {
    // Every entry masked: no position can be attended.
    std::fill(row, row + n, 0.0f);
    return;
  }
  const float sum = expShiftedSum(row, n, mx);
  const float inv = 1.0f / sum;
  for (int64_t i = 0; i < n; ++i) row[i] *= inv;
}

}  // namespace korvello::whisper
