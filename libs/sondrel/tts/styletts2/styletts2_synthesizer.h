// `StyleTTS2Synthesizer`: one sequence of phoneme token ids and one reference
// mel spectrogram to mono 24 kHz samples. It runs the store's eight models in
// a fixed order (text encoder, BERT, reference encoder, diffusion sampler,
// duration predictor, F0/energy/harmonic source, decoder front and back half)
// and does the glue between them: padding to the token bucket and cropping
// back, style mixing, duration rounding, the token-to-frame alignment, the
// one-frame shift and the tail trim.
//
//   auto synthesizer = std::make_shared<StyleTTS2Synthesizer>(store);
//   std::vector<float> samples = co_await synthesizer->synthesize(ids, mel, frames, 0.3f, 0.7f, 42);
//
// Every size the glue relies on is checked where it is read and refused with
// `invalidTensorShape` (stage, expected, got); an empty id list is refused
// before any model runs. Every prediction goes through `predict`, which runs
// the model's cancellable prediction, so a cancelled task ends even a running
// model; the stages check cancellation between them.
//
// Thread rule: an actor; every Task member runs on its executor, one call at a
// time, and the stages strictly in order. The stage operations and `predict`
// are virtual so that tests observe or replace a stage's inputs and outputs.
// Ownership rule: shares the store (which owns the models) and borrows each
// model for the length of one prediction; keeps nothing between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace korvello {
class MLFeatureProvider;
class MLModel;
class MLMultiArray;
}  // namespace korvello

namespace sondrel {

class StyleTTS2ModelStore;

class StyleTTS2Synthesizer : public korvello::Actor {
public:
  using ModelPointer = std::shared_ptr<korvello::MLModel>;

  // The BERT stage's two outputs: the whole sequence output (T × H values,
  // token-major) and the projection cropped to the real tokens (C × N values).
  struct BertOutput {
    std::vector<float> sequence;
    std::vector<float> dEn;
    int channels = 0;  // C
  };

  // The duration predictor's per-token features (N × Cd values) and its
  // duration logits, kept as the model gave them ([1, N, K]).
  struct DurationOutput {
    std::vector<float> features;
    std::shared_ptr<korvello::MLMultiArray> durationLogits;
  };

  // The F0 curve, the energy curve and the harmonic source, in the order of
  // the model's output names.
  struct F0nHarOutput {
    std::vector<float> f0;
    std::vector<float> n;
    std::vector<float> harSource;
  };

  explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);
  ~StyleTTS2Synthesizer() override;

  const AppLogger& logger() const { return logger_; }
  const std::shared_ptr<StyleTTS2ModelStore>& store() const { return store_; }

  // Token ids (1 to 256 of them), the reference mel (80 × frames values,
  // band-major, frames ≥ 1), the style-mixing weights and the noise seed to
  // samples. Throws StyleTTS2Error (`noBucketAvailable` above 256 ids,
  // `textTooLong`, `invalidTensorShape`, `inferenceFailed`, `notInitialized`),
  // the store's errors unchanged, and korvello::CancellationError.
  virtual korvello::Task<std::vector<float>> synthesize(std::vector<std::int32_t> tokenIds,
                                                        std::vector<float> referenceMel,
                                                        std::int64_t referenceMelFrames, float alpha, float beta,
                                                        std::uint64_t noiseSeed);

  // Text features, Ct × N values, channel-major.
  virtual korvello::Task<std::vector<float>> runTextEncoder(std::vector<std::int32_t> tokenIds, int count);
  // Pads the ids to `bucket`, masks the padding and crops the projection back to `count`.
  virtual korvello::Task<BertOutput> runBert(std::vector<std::int32_t> tokenIds, int count, int bucket);
  // The reference style, 256 values.
  virtual korvello::Task<std::vector<float>> runRefEncoder(std::vector<float> mel, std::int64_t frames);
  // The predicted style, 256 values, from noise drawn with the seed.
  virtual korvello::Task<std::vector<float>> runDiffusionSampler(std::vector<float> embedding, int hidden,
                                                                 int bucket, std::vector<float> refStyle,
                                                                 std::uint64_t noiseSeed, int count);
  virtual korvello::Task<DurationOutput> runDurationPredictor(std::vector<float> dEn, int channels, int count,
                                                              std::vector<float> style);
  virtual korvello::Task<F0nHarOutput> runF0nHarSource(std::vector<float> en, int channels, std::int64_t frames,
                                                       std::vector<float> style);
  // Decoder features, 512 × 2F values.
  virtual korvello::Task<std::vector<float>> runDecoderPre(std::vector<float> asr, int channels,
                                                           std::int64_t frames, std::vector<float> f0,
                                                           std::vector<float> n, std::vector<float> ref);
  // The raw audio, before the tail trim.
  virtual korvello::Task<std::vector<float>> runDecoderUpsample(std::vector<float> xPre, int channels,
                                                                std::int64_t frames, std::vector<float> ref,
                                                                std::vector<float> harSource);

  // One cancellable prediction. A model failure becomes `inferenceFailed`
  // (stage, the failure's text); a cancellation travels as is.
  virtual korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predict(
      ModelPointer model, std::shared_ptr<const korvello::MLFeatureProvider> input, std::string stage);

private:
  AppLogger logger_{"StyleTTS2Synthesizer"};
  const std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace sondrel
