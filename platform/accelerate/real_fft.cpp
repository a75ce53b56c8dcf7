/*
 * Wraps a kissfft plan that is made once in the constructor and reused by each transform.
 */
#include "platform/accelerate/real_fft.h"

#include <kissfft/kiss_fftr.h>

#include <cassert>
#include <cstdlib>
#include <stdexcept>

namespace korvello::accelerate {

struct RealFft::Impl {
  kiss_fftr_cfg config = nullptr;
  ~Impl() { kiss_fftr_free(config); }
};

// If a check throws, `impl_` is already built and its destructor frees the plan pointer.
RealFft::RealFft(int length) : length_(length), impl_(std::make_unique<Impl>()) {
  if (length < 2 || length % 2 != 0) throw std::invalid_argument("RealFft needs an even length");
  impl_->config = kiss_fftr_alloc(length, 0, nullptr, nullptr);
  if (!impl_->config) throw std::bad_alloc();
}

// Defined here because `unique_ptr` needs the complete `Impl` to delete it.
RealFft::~RealFft() = default;

void RealFft::transform(std::span<const float> input, std::span<std::complex<float>> output) {
  assert(static_cast<int>(input.size()) == length_);
  // 400 samples give 201 bins.
  assert(static_cast<int>(output.size()) == length_ / 2 + 1);
  static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));
  kiss_fftr(impl_->config, input.data(), reinterpret_cast<kiss_fft_cpx*>(output.data()));
}

}  // namespace korvello::accelerate
