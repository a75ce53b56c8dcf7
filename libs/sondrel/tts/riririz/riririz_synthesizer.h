// `RiririzSynthesizer`: one chunk of phoneme token ids to 24 kHz samples. The
// encoder gives each token a prior (mean and log deviation per channel) and
// a log duration; the tokens are expanded to frames, the latent frames drawn
// from the prior with a seeded generator, and the synthesizer of the
// smallest fitting frame bucket turns them into audio, which is trimmed to
// the frames, faded at both ends and clamped.
//
//   RiririzSynthesizer synthesizer{store, RiririzVariant::nano};
//   std::vector<float> samples = co_await synthesizer.synthesize(tokens, 7, 0.667f, 1.0f);
//
// Thread rule: a stateless value; each call runs on the caller's task and
// keeps the store alive. The store hands out its models; the predictions run
// on the caller's task, outside the store, and stop with its cancellation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/tts/riririz/riririz_model_store.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

// The noise of one synthesis: Box-Muller pairs (cosine first) from two
// SplitMix64-style draws reduced to 24 bits, in 32-bit float arithmetic;
// seed 0 counts as 0x9E3779B97F4A7C15.
class RiririzNoiseGenerator {
public:
  explicit RiririzNoiseGenerator(std::uint64_t seed);
  float next();

private:
  std::uint64_t state_;
  bool hasCached_ = false;
  float cached_ = 0.0f;
};

struct RiririzEncoderInputs {
  std::shared_ptr<korvello::MLMultiArray> tokens;  // int32 [1, 512]: the ids, then zeros
  std::shared_ptr<korvello::MLMultiArray> xMask;   // float [1, 1, 512]: 1 at the first T positions
};
RiririzEncoderInputs riririzEncoderInputs(const std::vector<std::int32_t>& tokens);

struct RiririzSynthesizerInputs {
  std::shared_ptr<korvello::MLMultiArray> zP;     // float [1, C, B], channel-major
  std::shared_ptr<korvello::MLMultiArray> yMask;  // float [1, 1, B]: 1 at the first F frames
};
RiririzSynthesizerInputs riririzSynthesizerInputs(const std::vector<float>& latent, int channels, int bucket,
                                                  std::int64_t frames);

// Frames per token: ceil(e^logw / speed) in 32-bit float. Throws
// `predictionFailed` for a NaN duration, `inputProcessingFailed` for a total
// below one frame and `durationOverflow` (capped at 2^63 − 1) above 2048.
std::vector<std::int64_t> riririzDurations(const std::vector<float>& logw, std::size_t tokenCount, float speed);

// Trim to `frames` × 256 samples, fade over min(n / 2, 120) samples at each
// end, clamp to [-1, 1]; a NaN sample becomes 0.
void riririzFinishAudio(std::vector<float>& samples, std::int64_t frames);

struct RiririzSynthesizer {
  std::shared_ptr<RiririzModelStore> store;
  RiririzVariant variant = RiririzVariant::nano;

  // Speed must be a finite number above 0 (`inputProcessingFailed` else).
  korvello::Task<std::vector<float>> synthesize(std::vector<std::int32_t> tokens, std::uint64_t seed, float noiseScale,
                                                float speed) const;
};

}  // namespace sondrel
