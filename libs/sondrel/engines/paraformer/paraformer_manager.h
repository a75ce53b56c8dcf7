// `ParaformerManager`: 16 kHz mono Mandarin speech to text (or to timed
// segments) with the Paraformer model set. Non-autoregressive: preprocessor,
// encoder, CIF weights, integrate-and-fire to one acoustic embedding per
// token, and one decoder pass over all of them.
//
//   auto manager = co_await ParaformerManager::load(ParaformerPrecision::fp16);
//   std::string text = co_await manager->transcribe(samples);
//
// One call takes at most 512 feature frames and 128 tokens; longer audio
// fails rather than losing its end, since the frame rate belongs to the
// preprocessor model and no window can be planned here.
//
// Thread rule: actor: a call hops onto the executor once and runs to its end
// without suspending, so calls on one manager never overlap. It keeps
// nothing between calls; a failed call leaves it usable.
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
#include "libs/sondrel/engines/paraformer/paraformer_models.h"

namespace sondrel {

class ParaformerManager : public korvello::Actor {
public:
  explicit ParaformerManager(ParaformerModels models);

  // `ParaformerModels::downloadAndLoad`, then a manager over the set. Runs
  // on the caller's task.
  static korvello::Task<std::shared_ptr<ParaformerManager>> load(ParaformerPrecision precision,
                                                                 ProgressHandler progressHandler = {});

  const ParaformerModels& models() const { return models_; }

  // Audio files are converted to 16 kHz mono first; their errors pass
  // through. Throws ASRError::processingFailed for a missing model output
  // ("Paraformer encoder produced no `enc_out`", also one of the wrong rank,
  // too small or of integers), "Paraformer audio too long (<F> frames); at
  // most 512" and "Paraformer fired <n> tokens; at most 128"; the runtime's
  // errors pass through.
  korvello::Task<std::string> transcribe(std::filesystem::path audioURL);
  korvello::Task<std::string> transcribe(std::vector<float> audio);
  korvello::Task<std::vector<TimestampedSegment>> transcribeWithTimestamps(std::filesystem::path audioURL);
  korvello::Task<std::vector<TimestampedSegment>> transcribeWithTimestamps(std::vector<float> audio);

  // Integrate-and-fire over T rows (32-bit float throughout): the embeddings
  // and the frame at which each fired (T for the tail's).
  static std::pair<std::vector<std::vector<float>>, std::vector<std::int64_t>> cifIntegrateAndFire(
      const std::vector<std::vector<float>>& encoderRows, std::span<const float> alphas);

private:
  struct Recognition;
  // On the executor: every stage up to the decoder; no logits when nothing fired.
  Recognition recognize(std::span<const float> audio) const;
  std::string decodeText(const Recognition& recognition) const;
  std::vector<TimestampedSegment> timedSegments(const Recognition& recognition, std::span<const float> audio) const;

  ParaformerModels models_;
};

}  // namespace sondrel
