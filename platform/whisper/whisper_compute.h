// The numeric kernels of the Whisper transformer: a small thread pool, the
// weight product (for many rows, weights held in panels go to the encoder's
// kernels of whisper_encoder_kernels.h and the others are expanded into
// OpenBLAS; for the few rows of decoding each weight row is converted in
// registers and dotted with every input row), and the row-wise functions
// (layer norm, GELU, softmax).
//
// A ThreadPool belongs to one computation at a time (the context's call).
// A thread that runs out of work watches for more for a few tens of
// microseconds (the gaps inside a decoding step), then sleeps until it is
// woken; the caller waits for items still running elsewhere the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "platform/whisper/whisper_model_file.h"

namespace korvello::whisper {

class ThreadPool {
public:
  // `threads` in total, the calling thread included.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }
  // Runs fn(index, thread) for every index in [0, count) and returns when all
  // are done; `thread` in [0, size()) identifies the thread's scratch. An
  // item that throws (an allocation that failed) skips the items not yet
  // begun, and the first exception is rethrown here once the others end.
  // With fewer threads than asked for (the system started no more), the
  // work runs on those there are.
  void parallelFor(int64_t count, const std::function<void(int64_t index, int thread)>& fn);

private:
  // The work of one call. Two slots alternate, so that a call can fill one
  // while a worker that lags behind still reads the other. Indices are
  // claimed from `ticket_`, which carries the call's number beside the next
  // index: a claim made with an older number fails, so a late worker never
  // runs one call's function with another call's index, and no lock is taken
  // on the way to the work.
  struct alignas(64) Slot {
    std::atomic<const std::function<void(int64_t, int)>*> fn{nullptr};
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> done{0};
    std::atomic<uint32_t> finished{0};  // set once `done` reaches `count`; the caller sleeps on it
    std::atomic<uint32_t> callerSleeps{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // written by the thread that set `failed`, read by the caller at the end
  };

  void workerLoop(int thread);
  void publish();
  void runItems(int thread);

  std::vector<std::thread> workers_;
  Slot slots_[2];
  alignas(64) std::atomic<uint64_t> ticket_{0};  // call number << 32 | next index of that call
  // Counts published calls; idle workers watch it and sleep on it. Each of
  // these words has a cache line of its own, so watching does not slow claiming.
  alignas(64) std::atomic<uint32_t> generation_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stopping_{false};
};

// Per-thread scratch space, grown on demand.
class Scratch {
public:
  explicit Scratch(int threads) : buffers_(static_cast<size_t>(threads)) {}
  // Room for `threads` threads' buffers; those there are stay. Not while a job runs.
  void ensureThreads(int threads) {
    if (buffers_.size() < static_cast<size_t>(threads)) buffers_.resize(static_cast<size_t>(threads));
  }
  float* get(int thread, size_t floats);
  // One buffer that all threads share within a call.
  float* shared(size_t floats);
  // A second one, for a product that is added to its output afterwards.
  float* spare(size_t floats);

private:
  std::vector<std::vector<float>> buffers_;
  std::vector<float> shared_, spare_;
};

// y[m × w.rows] = x[m × w.cols] · wᵀ (+ bias per column when given).
void linear(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m, const Matrix& w, const float* bias,
            float* y);
// Rows of a product that stay on one thread: up to this many input rows.
constexpr int64_t kFewRows = 8;

// Several products of the same input, y_i = x · w_iᵀ (+ bias_i); for few
// rows they run as one parallel job.
struct LinearTarget {
  const Matrix* w;
  const float* bias;
  float* y;
  bool accumulate = false;  // y += x · wᵀ (+ bias) instead of y =
  bool gelu = false;        // GELU applied to the result
};
void linear(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m, std::span<const LinearTarget> targets);

// x[i] += y[i] for i < count.
void addInPlace(ThreadPool& pool, float* x, const float* y, int64_t count);

// Row-wise layer normalization (ε = 1e-5) of x[m × n] into out (may alias x).
void layerNormRows(const float* x, int64_t m, int64_t n, const float* weight, const float* bias, float* out);
void layerNorm(ThreadPool& pool, const float* x, int64_t m, int64_t n, const float* weight, const float* bias,
               float* out);
// GELU, x·Φ(x) with Φ the normal distribution, in place.
void gelu(ThreadPool& pool, float* x, int64_t count);
void geluInPlace(float* x, int64_t count);
// Softmax of one row in place.
void softmaxRow(float* row, int64_t n);
// The largest of n values (−∞ when n is 0).
float maxValue(const float* x, int64_t n);
// exp over a range, vectorizable; relative error about 2e-7.
void expInPlace(float* x, int64_t n);
// x[i] = exp(x[i] − shift) for i < n; returns their sum.
float expShiftedSum(float* x, int64_t n, float shift);

}  // namespace korvello::whisper
