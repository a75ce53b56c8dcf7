// The numeric glue of the StyleTTS2 synthesis: the Karras diffusion schedule,
// the seeded noise of the diffusion sampler, the array operations between the
// model stages and the conversions between flat values and model arrays.
//
//   StyleTTS2NoiseSource noise(seed);
//   std::vector<float> input = noise.nextGaussianArray(256);
//   std::vector<std::int64_t> durations = StyleTTS2GlueOps::roundDurations(*logits);
//   auto [alignment, totalFrames] = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
//
// Every matrix is a flat row-major list (row r, column c at r × C + c). Sizes
// the synthesizer always meets (matching element counts, at least two steps,
// durations not negative, 256-value styles, a frame per channel, dimensions
// within 32 bits) assert in debug builds and otherwise give an empty result.
//
// Thread rule: pure functions, any thread; a noise source is a value used by
// one caller at a time. Ownership rule: results are new values or new arrays
// the caller owns.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "libs/sondrel/tts/frontend/tts_signal.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace korvello {
class MLModel;
}

namespace sondrel {

namespace StyleTTS2DiffusionSchedule {
// numSteps + 1 noise levels, from sigmaMax down to sigmaMin, then 0.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);
}  // namespace StyleTTS2DiffusionSchedule

// Seeded, reproducible standard-normal noise: two SplitMix64 draws per value
// through the cosine branch of Box–Muller. Seed 0 selects 0xDEADBEEFCAFEBABE.
class StyleTTS2NoiseSource {
public:
  explicit StyleTTS2NoiseSource(std::uint64_t seed) : source_(seed) {}

  std::uint64_t state() const { return source_.state(); }
  float nextGaussian() { return source_.nextGaussian(); }
  std::vector<float> nextGaussianArray(std::size_t count) { return source_.nextGaussianArray(count); }

private:
  SeededGaussianSource source_;
};

namespace StyleTTS2GlueOps {

struct Alignment {
  // N × totalFrames: row i holds 1 over the frames of token i.
  std::vector<float> matrix;
  std::int64_t totalFrames = 0;
};

struct BlendedStyle {
  std::vector<float> ref128;
  std::vector<float> s128;
};

// T frame counts from duration logits [1, T, C]: the rounded sum of the
// sigmoids of each token's C logits (halves away from zero), at least 1.
// Throws StyleTTS2Error::invalidTensorShape ("duration_logits", "[1, T, C]",
// the shape) for a rank other than 3.
std::vector<std::int64_t> roundDurations(const korvello::MLMultiArray& logits);

Alignment buildAlignmentMatrix(std::span<const std::int64_t> durations);

// features (channels × realN) · alignment (realN × totalFrames).
std::vector<float> matmulAligned(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                                 std::span<const float> alignment, std::int64_t totalFrames);

// rows × cols values to cols × rows.
std::vector<float> transposeLast2D(std::span<const float> values, std::int64_t rows, std::int64_t cols);

// Each channel's frames moved right by one, repeating the first and dropping
// the last.
std::vector<float> hifiganShift(std::span<const float> values, std::int64_t channels, std::int64_t frames);

// The first halves mixed by alpha, the second halves by beta; each weight
// goes to the predicted style, its complement to the reference's.
BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta);

}  // namespace StyleTTS2GlueOps

namespace StyleTTS2MultiArray {

// A new array of the shape holding the values in order. A value count other
// than the shape's element count (an empty shape holds one) throws
// MLModelError (invalidMultiArray), as does a shape the runtime refuses.
std::shared_ptr<korvello::MLMultiArray> makeFloat32(std::span<const float> values,
                                                    const std::vector<std::int64_t>& shape);
std::shared_ptr<korvello::MLMultiArray> makeInt32(std::span<const std::int32_t> values,
                                                  const std::vector<std::int64_t>& shape);

// Every element in row-major index order as float, widened or converted from
// float16, float32, int32 or any other element type; a non-contiguous view is
// read through its strides.
std::vector<float> extractFloats(const korvello::MLMultiArray& array);

std::vector<std::int64_t> shape(const korvello::MLMultiArray& array);

}  // namespace StyleTTS2MultiArray

// The model's output names in ascending byte order (capitals first), so that
// outputs whose names vary are addressed by position.
std::vector<std::string> sortedOutputNames(const korvello::MLModel& model);

}  // namespace sondrel
