#include "platform/accelerate/blas_buffers.h"

#include <new>

#include "core/out_of_memory.h"

namespace korvello::accelerate::internal {

bool BlasBuffers::takeFree() {
  std::size_t busy = busy_.load();
  while (busy < opened_.load()) {
    if (busy_.compare_exchange_weak(busy, busy + 1)) return true;
  }
  return false;
}

std::unique_lock<std::mutex> BlasBuffers::acquire() {
  if (takeFree()) return {};
  // One opener at a time, until its call has made OpenBLAS take its buffer:
  // the room a second one sees meanwhile would be the first one's.
  std::unique_lock opening(opening_);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (takeFree()) return {};
    // Checked before the buffer is counted: OpenBLAS maps it as the call
    // starts, and a buffer that does not fit would never come.
    if (opened_.load() < maximumLanes_ && fits_(kBlasBufferProbeBytes)) {
      // Counted busy before it is counted open, so that no other call takes it.
      busy_.fetch_add(1);
      opened_.fetch_add(1);
      return opening;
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

namespace {

std::atomic<BlasBuffers::Fits> fitsForTesting{nullptr};

bool processFits(std::size_t bytes) {
  BlasBuffers::Fits fits = fitsForTesting.load();
  return fits ? fits(bytes) : korvello::mappingFits(bytes);
}

}  // namespace

BlasBuffers& blasBuffers() {
  static BlasBuffers buffers(&processFits);
  return buffers;
}

void setBlasBufferFitsForTesting(BlasBuffers::Fits fits) { fitsForTesting.store(fits); }

}  // namespace korvello::accelerate::internal
