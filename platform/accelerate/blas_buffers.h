// `BlasBuffers`: the work buffers OpenBLAS takes for its products, counted
// so that a product never starts without one. OpenBLAS (single-threaded, as
// the program opens it) takes one buffer of `kBlasBufferBytes` for each call
// that runs at once, keeps it for the life of the process and hands it to
// later calls; a buffer it cannot get it asks for again, forever, and the
// call never returns. So each call first takes a lane here: a free one, whose
// buffer OpenBLAS already holds, or a new one when a buffer of that size still
// fits in the process's memory (a mapping made and dropped again). A call
// that opens a lane keeps others from opening one until it ends, by which
// time OpenBLAS holds its buffer: two calls never both count on the same
// room. When none fits, the call waits for a lane another call is using or,
// with none in use, throws `std::bad_alloc`, which the caller sees instead
// of a hang.
//
// Thread-safe: lanes are taken and given back on any thread; taking a free
// one costs two atomic operations. Used by the BLAS and LAPACK wrappers only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace korvello::accelerate::internal {

// What OpenBLAS maps for one buffer (its 128 MiB and a page), with room for
// what other threads map meanwhile (a thread's first allocation reserves a
// malloc arena of 64 MiB).
inline constexpr std::size_t kBlasBufferBytes = (std::size_t{128} << 20) + 4096;
inline constexpr std::size_t kBlasBufferProbeBytes = kBlasBufferBytes + (std::size_t{64} << 20);

class BlasBuffers {
public:
  // Whether `bytes` more can be mapped now.
  using Fits = bool (*)(std::size_t bytes);
  // At most `maximumLanes` buffers: beyond, calls wait for one.
  explicit BlasBuffers(Fits fits, std::size_t maximumLanes = 64) : fits_(fits), maximumLanes_(maximumLanes) {}
  BlasBuffers(const BlasBuffers&) = delete;
  BlasBuffers& operator=(const BlasBuffers&) = delete;

  // Takes a lane for the call that runs while the lane lives.
  class Lane {
  public:
    explicit Lane(BlasBuffers& buffers) : buffers_(buffers), opening_(buffers_.acquire()) {}
    ~Lane() { buffers_.release(); }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

  private:
    BlasBuffers& buffers_;
    // Held for the call when it opened the lane; released after `buffers_`'s count.
    std::unique_lock<std::mutex> opening_;
  };

  std::size_t lanes() const { return opened_.load(); }

private:
  // The opening lock when the call opened a new lane, else an empty one.
  std::unique_lock<std::mutex> acquire();
  void release();
  bool takeFree();

  const Fits fits_;
  const std::size_t maximumLanes_;
  std::atomic<std::size_t> opened_{0};  // raised under mutex_ only
  std::atomic<std::size_t> busy_{0};
  std::atomic<std::size_t> waiting_{0};
  std::mutex opening_;  // held by the call that opened the newest lane, while it runs
  std::mutex mutex_;
  std::condition_variable freed_;
};

// The lanes of every OpenBLAS call of the process.
BlasBuffers& blasBuffers();
// Tests only: how the process's lanes find out whether a buffer fits (null:
// `korvello::mappingFits`, a mapping of that size as OpenBLAS makes).
void setBlasBufferFitsForTesting(BlasBuffers::Fits fits);

}  // namespace korvello::accelerate::internal
