#include "platform/accelerate/blas_buffers.h"

#include <sys/mman.h>

#include <new>

namespace korvello::accelerate::internal {

bool BlasBuffers::takeFree() {
  std::size_t busy = busy_.load();
  while (busy < opened_.load()) {
    if (busy_.compare_exchange_weak(busy, busy + 1)) return true;
  }
  return false;
}

void BlasBuffers::acquire() {
  if (takeFree()) return;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (takeFree()) return;
    // Checked before the buffer is counted: OpenBLAS maps it as the call
    // starts, and a buffer that does not fit would never come.
    if (opened_.load() < maximumLanes_ && fits_(kBlasBufferProbeBytes)) {
      opened_.fetch_add(1);
      if (takeFree()) return;
      continue;
    }
    // No call holds a buffer that this one could wait for.
    if (opened_.load() == 0) throw std::bad_alloc();
    ++waiting_;
    freed_.wait(lock, [this] { return busy_.load() < opened_.load(); });
    --waiting_;
  }
}

void BlasBuffers::release() {
  busy_.fetch_sub(1);
  if (waiting_.load() > 0) {
    // Under the lock: a waiter between its check and its sleep would miss it.
    std::lock_guard lock(mutex_);
    freed_.notify_one();
  }
}

bool mappingFits(std::size_t bytes) {
  void* probe = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, bytes);
  return true;
}

namespace {

std::atomic<BlasBuffers::Fits> fitsForTesting{nullptr};

bool processFits(std::size_t bytes) {
  BlasBuffers::Fits fits = fitsForTesting.load();
  return fits ? fits(bytes) : mappingFits(bytes);
}

}  // namespace

BlasBuffers& blasBuffers() {
  static BlasBuffers buffers(&processFits);
  return buffers;
}

void setBlasBufferFitsForTesting(BlasBuffers::Fits fits) { fitsForTesting.store(fits); }

}  // namespace korvello::accelerate::internal
