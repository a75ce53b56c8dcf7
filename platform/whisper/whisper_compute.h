// The numeric kernels of the Whisper transformer: a small thread pool, the
// weight product that expands file-typed weights tile by tile into OpenBLAS,
// and the row-wise functions (layer norm, GELU, softmax).
//
// A ThreadPool belongs to one computation at a time (the context's call).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
  // are done; `thread` in [0, size()) identifies the thread's scratch.
  void parallelFor(int64_t count, const std::function<void(int64_t index, int thread)>& fn);

private:
  void workerLoop(int thread);
  void runItems(int thread);

  std::vector<std::thread> workers_;
  // Guarded by mutex_: generation_, stopping_.
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  // Published under mutex_ with each generation, read by workers after waking.
  const std::function<void(int64_t, int)>* job_ = nullptr;
  int64_t count_ = 0;
  std::atomic<int64_t> next_{0};
  std::atomic<int> busy_{0};
  std::atomic<uint64_t> published_{0};
};

// Per-thread scratch space, grown on demand.
class Scratch {
public:
  explicit Scratch(int threads) : buffers_(static_cast<size_t>(threads)) {}
  float* get(int thread, size_t floats);

private:
  std::vector<std::vector<float>> buffers_;
};

// y[m × w.rows] = x[m × w.cols] · wᵀ (+ bias per column when given).
void linear(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m, const Matrix& w, const float* bias,
            float* y);

// Row-wise layer normalization (ε = 1e-5) of x[m × n] into out (may alias x).
void layerNorm(ThreadPool& pool, const float* x, int64_t m, int64_t n, const float* weight, const float* bias,
               float* out);
// GELU (tanh form) in place.
void gelu(ThreadPool& pool, float* x, int64_t count);
// Softmax of one row in place.
void softmaxRow(float* row, int64_t n);
// exp over a range, vectorizable; relative error about 2e-7.
void expInPlace(float* x, int64_t n);

}  // namespace korvello::whisper
