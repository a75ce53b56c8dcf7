// `CanaryManager`: 16 kHz mono speech to text with the Canary model set.
// Audio of up to 15 s is one window; longer audio runs 15 s windows 12 s
// apart whose token sequences are joined where they overlap. Each window
// runs the preprocessor and the encoder once and then a greedy decoder loop
// (decoder over all positions so far, projection of the last one) until the
// end token or the decoder's length.
//
//   auto manager = co_await CanaryManager::load(CanaryPrecision::int8);
//   std::string text = co_await manager->transcribe(samples);
//
// Thread rule: actor: a transcription hops onto the executor once and runs
// to its end without suspending, so calls on one manager never overlap. It
// keeps nothing between calls but its models and prompt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/engines/canary/canary_models.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

class CanaryManager : public korvello::Actor {
public:
  CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);

  // Downloads (unless present) and loads the precision's set, with the
  // English transcription prompt. Runs on the caller's task.
  static korvello::Task<std::shared_ptr<CanaryManager>> load(CanaryPrecision precision,
                                                             ProgressHandler progressHandler = {});

  const CanaryModels& models() const { return models_; }
  const std::vector<std::int32_t>& prompt() const { return prompt_; }

  // Any audio file, converted to 16 kHz mono first; its errors pass through.
  korvello::Task<std::string> transcribe(std::filesystem::path audioURL);
  // Throws ASRError::processingFailed "Canary <stage> produced no `<output>`"
  // for a missing output (also one of the wrong rank or too small to read),
  // and the runtime's errors. No partial text.
  korvello::Task<std::string> transcribe(std::vector<float> audio);

  // The steps, pure or on the caller's thread, for the tests.
  // Index of the largest element in storage order: NaN never wins, equal
  // maxima give the lowest index, an empty array 0.
  static std::int64_t argmaxToken(const korvello::MLMultiArray& logits);
  // Encoder output [1, 1024, frames] (any strides, any element type) to
  // frames-by-channels [1, 188, 1024] float32.
  static std::shared_ptr<korvello::MLMultiArray> transposedEncoderOutput(const korvello::MLMultiArray& encoder);
  // `merged` followed by `next` without the part of it that repeats a run of
  // at least `minMatch` tokens of `merged`'s last `overlap` tokens.
  static std::vector<std::int64_t> mergeOverlappingTokens(const std::vector<std::int64_t>& merged,
                                                          const std::vector<std::int64_t>& next,
                                                          std::size_t overlap, std::size_t minMatch);
  // Pieces joined, "▁" as spaces, "<|…|>" tags removed, ends trimmed.
  std::string decodeText(const std::vector<std::int64_t>& tokens) const;

private:
  // All on the executor.
  std::vector<std::int64_t> transcribeSamples(std::span<const float> audio) const;
  std::vector<std::int64_t> transcribeWindow(std::span<const float> window) const;
  std::vector<std::int64_t> decodeTokens(const std::shared_ptr<korvello::MLMultiArray>& encoderEmbeddings,
                                         const std::shared_ptr<korvello::MLMultiArray>& encoderMask) const;

  CanaryModels models_;
  std::vector<std::int32_t> prompt_;
};

}  // namespace sondrel
