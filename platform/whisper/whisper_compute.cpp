#include "platform/whisper/whisper_compute.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <chrono>
#include <climits>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/accelerate/blas.h"
#include "platform/whisper/whisper_cpu.h"
#include "platform/whisper/whisper_encoder_kernels.h"
#include "platform/whisper/whisper_kernels.h"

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

// How long a thread that ran out of work watches for more before it sleeps.
// Jobs within a decoding step follow one another within microseconds; the
// gaps between steps and windows are longer, and a thread that kept
// spinning through them would take a core from threads that have work.
constexpr auto kSpinTime = std::chrono::microseconds(30);

// Spins while `busy()` holds, for at most kSpinTime; true when it stopped holding.
template <typename Busy>
bool spinWhile(Busy busy) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
  while (busy()) {
    for (int i = 0; i < 32; ++i) cpuRelax();
    if (!busy()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

// Sleeps while *word == expected (the kernel checks it atomically with going to sleep).
void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

ThreadPool::ThreadPool(int threads) {
  // Work is split across these threads; each product runs on one of them.
  accelerate::useSingleThreadedBlas();
  for (int t = 1; t < std::max(1, threads); ++t) {
    try {
      workers_.emplace_back([this, t] { workerLoop(t); });
    } catch (const std::system_error&) {
      // The system starts no more threads (memory for their stacks, or a
      // limit): the work is shared by those there are.
      break;
    }
  }
}

ThreadPool::~ThreadPool() {
  stopping_.store(true);
  publish();
  for (auto& w : workers_) w.join();
}

// A sleeper announces itself before it looks at the word it sleeps on, and a
// publisher changes the word before it looks for sleepers (both sequentially
// consistent): either the sleeper sees the change or the publisher sees the
// sleeper and wakes it.
void ThreadPool::publish() {
  generation_.fetch_add(1);
  if (sleepers_.load() > 0) futexWake(generation_, INT32_MAX);
}

void ThreadPool::runItems(int thread) {
  uint64_t ticket = ticket_.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t call = static_cast<uint32_t>(ticket >> 32);
    const int64_t i = static_cast<int64_t>(ticket & 0xffffffffu);
    Slot& slot = slots_[call & 1];
    // Read with acquire: a count already rewritten for a later call makes
    // the ticket's change to that call visible, so the claim below fails.
    const int64_t count = slot.count.load(std::memory_order_acquire);
    if (i >= count) return;
    if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      continue;
    }
    // The call cannot end before this item does, so its slot stays as it is.
    // After a failure the items left are only counted off.
    if (!slot.failed.load(std::memory_order_relaxed)) {
      try {
        (*slot.fn.load(std::memory_order_relaxed))(i, thread);
      } catch (...) {
        // The first failure is the call's; it is read once `done` is full.
        if (!slot.failed.exchange(true)) slot.error = std::current_exception();
      }
    }
    if (slot.done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
      slot.finished.store(1);
      if (slot.callerSleeps.load()) futexWake(slot.finished, 1);
    }
    ticket = ticket_.load(std::memory_order_acquire);
  }
}

void ThreadPool::workerLoop(int thread) {
  uint32_t seen = 0;
  for (;;) {
    const auto idle = [&] { return generation_.load() == seen && !stopping_.load(); };
    if (!spinWhile(idle)) {
      sleepers_.fetch_add(1);
      while (idle()) futexWait(generation_, seen);
      sleepers_.fetch_sub(1);
    }
    if (stopping_.load()) return;
    seen = generation_.load();
    runItems(thread);
  }
}

void ThreadPool::parallelFor(int64_t count, const std::function<void(int64_t, int)>& fn) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (int64_t i = 0; i < count; ++i) fn(i, 0);
    return;
  }
  assert(count <= INT32_MAX);
  // Only this thread publishes; the slot of the call before the last one is
  // finished with.
  const uint32_t call = static_cast<uint32_t>(ticket_.load(std::memory_order_relaxed) >> 32) + 1;
  Slot& slot = slots_[call & 1];
  slot.fn.store(&fn, std::memory_order_relaxed);
  slot.done.store(0, std::memory_order_relaxed);
  slot.finished.store(0, std::memory_order_relaxed);
  slot.callerSleeps.store(0, std::memory_order_relaxed);
  slot.failed.store(false, std::memory_order_relaxed);
  slot.error = nullptr;
  slot.count.store(count, std::memory_order_release);
  ticket_.store(static_cast<uint64_t>(call) << 32, std::memory_order_release);
  publish();
  runItems(0);
  // Only items still running on other threads are waited for, and a thread
  // that lost its core mid-item is waited for asleep.
  if (!spinWhile([&] { return slot.finished.load(std::memory_order_acquire) == 0; })) {
    slot.callerSleeps.store(1);
    while (slot.finished.load() == 0) futexWait(slot.finished, 0);
  }
  if (slot.failed.load()) std::rethrow_exception(std::exchange(slot.error, nullptr));
}

float* Scratch::get(int thread, size_t floats) {
  auto& b = buffers_[static_cast<size_t>(thread)];
  if (b.size() < floats) b.resize(floats);
  return b.data();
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

// The models' GELU, x·Φ(x) = x/2 · (1 + erf(x/√2)), not its tanh
// approximation: on real weights the difference moves logits by a few
// hundredths, enough to turn a close call between text and a timestamp.
// erf comes from Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7)
// as q = erfc(|x|/√2) = poly(t)·t·exp(−x²/2); 1 + erf is then 2 − q above
// zero and q below, which keeps the small values below zero exact to their
// last bits.
constexpr float kErfP = 0.3275911f, kErfA1 = 0.254829592f, kErfA2 = -0.284496736f, kErfA3 = 1.421413741f,
                kErfA4 = -1.453152027f, kErfA5 = 1.061405429f;

inline float geluScalar(float v) {
  const float z = std::fabs(v) * 0.70710678118654752f;
  const float t = 1.0f / (1.0f + kErfP * z);
  float p = kErfA5;
  p = p * t + kErfA4;
  p = p * t + kErfA3;
  p = p * t + kErfA2;
  p = p * t + kErfA1;
  const float q = p * t * expScalar(-(z * z));
  return 0.5f * v * (v >= 0.0f ? 2.0f - q : q);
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
  const __m256 signless = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  for (; j + 8 <= n; j += 8) {
    const __m256 v = _mm256_loadu_ps(x + j);
    const __m256 z = _mm256_mul_ps(_mm256_and_ps(v, signless), _mm256_set1_ps(0.70710678118654752f));
    const __m256 t = _mm256_div_ps(one, _mm256_add_ps(one, _mm256_mul_ps(_mm256_set1_ps(kErfP), z)));
    __m256 p = _mm256_set1_ps(kErfA5);
    p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(kErfA4));
    p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(kErfA3));
    p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(kErfA2));
    p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(kErfA1));
    const __m256 minusSquare = _mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(z, z));
    const __m256 q = _mm256_mul_ps(_mm256_mul_ps(p, t), exp8(minusSquare));
    const __m256 below = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ);
    const __m256 onePlusErf = _mm256_blendv_ps(_mm256_sub_ps(two, q), q, below);
    _mm256_storeu_ps(x + j, _mm256_mul_ps(_mm256_mul_ps(half, v), onePlusErf));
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

bool hasAvx2() { return cpuLevel() >= CpuLevel::avx2; }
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

namespace {

// Few input rows (decoding): each weight row is read once, converted in
// registers and dotted with every input row, so no row is expanded to memory.
void linearFewRows(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m,
                   std::span<const LinearTarget> targets) {
  // Blocks of about 32 KB of weights: small enough that every thread gets
  // several of the smallest products and that a thread which loses its core
  // holds up little, large enough for the prefetchers to stream the rows.
  int64_t items = 0;
  int64_t firstItem[4] = {};
  int64_t blocks[4] = {};
  for (size_t t = 0; t < targets.size(); ++t) {
    blocks[t] = std::max<int64_t>(4, (32 << 10) / std::max<int64_t>(1, targets[t].w->rowBytes())) / 4 * 4;
    firstItem[t] = items;
    items += (targets[t].w->rows + blocks[t] - 1) / blocks[t];
  }
  pool.parallelFor(items, [&](int64_t item, int thread) {
    size_t t = 0;
    while (t + 1 < targets.size() && item >= firstItem[t + 1]) ++t;
    const LinearTarget& target = targets[t];
    const Matrix& w = *target.w;
    const int64_t n = w.rows, k = w.cols;
    const int64_t r0 = (item - firstItem[t]) * blocks[t], r1 = std::min(n, r0 + blocks[t]);
    const RowBlock rows{w.type, w.row(r0), w.rowBytes(), r1 - r0, k};
    dotRowBlock(rows, x, k, static_cast<int>(m), target.bias ? target.bias + r0 : nullptr, target.accumulate,
                target.y + r0, n, scratch.get(thread, static_cast<size_t>(k)));
    if (target.gelu) {
      for (int64_t g = 0; g < m; ++g) geluKernel(target.y + g * n + r0, r1 - r0);
    }
  });
}

}  // namespace

float* Scratch::shared(size_t floats) {
  if (shared_.size() < floats) shared_.resize(floats);
  return shared_.data();
}

float* Scratch::spare(size_t floats) {
  if (spare_.size() < floats) spare_.resize(floats);
  return spare_.data();
}

void linear(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m, const Matrix& w, const float* bias,
            float* y) {
  const LinearTarget target{&w, bias, y};
  if (m <= kFewRows) return linearFewRows(pool, scratch, x, m, {&target, 1});
  if (w.panels && (cpuLevel() >= CpuLevel::avx2 || isQuantized(w.type))) {
    return panelProducts(pool, scratch, x, m, {&target, 1});
  }
  const int64_t n = w.rows, k = w.cols;
  const int threads = pool.size();
  if (m >= 256) {
    // Many rows without panels: the weights are expanded once, then each
    // work item hands OpenBLAS a band of rows against the whole matrix, so
    // that it packs each band once. Two bands a thread keep every thread
    // busy while one of them has lost its core for a while.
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
    const int64_t band = (m + 2 * threads - 1) / (2 * threads);
    pool.parallelFor((m + band - 1) / band, [&](int64_t item, int) {
      const int64_t m0 = item * band, mRows = std::min(band, m - m0);
      float* out = y + m0 * n;
      accelerate::sgemm(accelerate::Transpose::no, accelerate::Transpose::yes, static_cast<int>(mRows),
                        static_cast<int>(n), static_cast<int>(k), 1.0f, x + m0 * k, static_cast<int>(k), wf,
                        static_cast<int>(k), 0.0f, out, static_cast<int>(n));
      if (bias) {
        for (int64_t r = 0; r < mRows; ++r) {
          float* row = out + r * n;
          for (int64_t c = 0; c < n; ++c) row[c] += bias[c];
        }
      }
    });
    return;
  }
  // Fewer rows (a long prompt): each work item expands one tile of weight
  // rows in its file type into its thread's scratch and hands it to OpenBLAS.
  const int64_t tile = std::clamp<int64_t>((n / (threads * 4) + 15) / 16 * 16, 16, 512);
  const int64_t tiles = (n + tile - 1) / tile;
  pool.parallelFor(tiles, [&](int64_t t, int thread) {
    const int64_t n0 = t * tile, nRows = std::min(tile, n - n0);
    const float* wt;
    if (w.type == GgmlType::f32) {
      wt = reinterpret_cast<const float*>(w.row(n0));
    } else {
      float* buf = scratch.get(thread, static_cast<size_t>(nRows * k));
      for (int64_t r = 0; r < nRows; ++r) expandRow(w.type, w.row(n0 + r), buf + r * k, k);
      wt = buf;
    }
    float* out = y + n0;
    accelerate::sgemm(accelerate::Transpose::no, accelerate::Transpose::yes, static_cast<int>(m),
                      static_cast<int>(nRows), static_cast<int>(k), 1.0f, x, static_cast<int>(k), wt,
                      static_cast<int>(k), 0.0f, out, static_cast<int>(n));
    if (bias) {
      for (int64_t r = 0; r < m; ++r) {
        float* row = out + r * n;
        for (int64_t c = 0; c < nRows; ++c) row[c] += bias[n0 + c];
      }
    }
  });
}

void linear(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m, std::span<const LinearTarget> targets) {
  if (m <= kFewRows && targets.size() <= 4) return linearFewRows(pool, scratch, x, m, targets);
  if (m > kFewRows && std::all_of(targets.begin(), targets.end(), [](const LinearTarget& t) {
        return t.w->panels && (cpuLevel() >= CpuLevel::avx2 || isQuantized(t.w->type));
      })) {
    return panelProducts(pool, scratch, x, m, targets);
  }
  for (const LinearTarget& t : targets) {
    const int64_t size = m * t.w->rows;
    if (!t.accumulate) {
      linear(pool, scratch, x, m, *t.w, t.bias, t.y);
      if (t.gelu) gelu(pool, t.y, size);
      continue;
    }
    float* product = scratch.spare(static_cast<size_t>(size));
    linear(pool, scratch, x, m, *t.w, t.bias, product);
    if (t.gelu) gelu(pool, product, size);
    addInPlace(pool, t.y, product, size);
  }
}

void addInPlace(ThreadPool& pool, float* x, const float* y, int64_t count) {
  const int64_t block = 1 << 15;
  pool.parallelFor((count + block - 1) / block, [&](int64_t b, int) {
    for (int64_t i = b * block; i < std::min(count, (b + 1) * block); ++i) x[i] += y[i];
  });
}

void layerNormRows(const float* x, int64_t m, int64_t n, const float* weight, const float* bias, float* out) {
  for (int64_t r = 0; r < m; ++r) {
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
}

void layerNorm(ThreadPool& pool, const float* x, int64_t m, int64_t n, const float* weight, const float* bias,
               float* out) {
  const int64_t block = 64;
  pool.parallelFor((m + block - 1) / block, [&](int64_t b, int) {
    const int64_t r0 = b * block;
    layerNormRows(x + r0 * n, std::min(block, m - r0), n, weight, bias, out + r0 * n);
  });
}

void expInPlace(float* x, int64_t n) { expKernel(x, n); }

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

void geluInPlace(float* x, int64_t count) { geluKernel(x, count); }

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
