// Forward real FFT of a fixed even length (kissfft), giving the n/2+1 complex
// bins. Not thread-safe: kissfft keeps its scratch in the plan, so each thread
// uses its own object.
#pragma once

#include <complex>
#include <memory>
#include <span>

namespace korvello::accelerate {

class RealFft {
public:
  // `length` must be even and at least 2.
  explicit RealFft(int length);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  int length() const { return length_; }
  // input: `length` samples; output: length/2 + 1 bins.
  void transform(std::span<const float> input, std::span<std::complex<float>> output);

private:
  struct Impl;
  int length_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello::accelerate
