// `CoherePipeline`: the Cohere recognizer's public face. It owns a mel front
// end and transcribes 16 kHz mono audio with a loaded model set: one window
// of up to 35 s, or, for longer audio, 35 s windows 30 s apart whose token
// sequences are joined where they overlap. Results carry the text, the ids
// and the time spent encoding, decoding and in all.
//
//   auto models = co_await CoherePipeline::loadModels(dir, dir, dir, CohereDecoderVariant::v2,
//                                                     MLComputeUnits::all);
//   CoherePipeline pipeline(std::make_shared<CohereMelSpectrogram>(config));
//   auto result = co_await pipeline.transcribeLong(samples, models, Language::english, 200, 1.1f, 3);
//
// Thread rule: actor: calls run on its executor and suspend at every model
// prediction, so two calls on one pipeline may interleave; that is harmless
// because the only state, the mel front end, is read-only and every
// spectrogram, cache and token list belongs to its call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/engines/cohere/cohere_asr_config.h"
#include "libs/sondrel/engines/cohere/cohere_mel_features.h"
#include "libs/sondrel/engines/cohere/cohere_models.h"

namespace sondrel {

class CoherePipeline : public korvello::Actor {
public:
  struct TranscriptionResult {
    std::string text;
    std::vector<std::int64_t> tokenIds;
    double encoderSeconds = 0.0;  // summed over windows
    double decoderSeconds = 0.0;
    double totalSeconds = 0.0;
  };
  using LoadedModels = CohereLoadedModels;
  using DecoderVariant = CohereDecoderVariant;

  explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

  // `CohereModels::loadModels`, on the caller's task.
  static korvello::Task<LoadedModels> loadModels(std::filesystem::path encoderDir, std::filesystem::path decoderDir,
                                                 std::filesystem::path vocabDir, DecoderVariant variant,
                                                 korvello::MLComputeUnits computeUnits);

  // One window; audio longer than one window is transcribed as
  // `transcribeLong` does, so nothing past 35 s is dropped. Throws
  // CohereAsrError::invalidInput "Audio too short to extract mel features"
  // below one hop of samples, and the stages' errors; no partial result.
  korvello::Task<TranscriptionResult> transcribe(std::vector<float> audio, LoadedModels models,
                                                 CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                                 float repetitionPenalty, std::int64_t noRepeatNgram);
  korvello::Task<TranscriptionResult> transcribeLong(std::vector<float> audio, LoadedModels models,
                                                     CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                                     float repetitionPenalty, std::int64_t noRepeatNgram);

  // A followed by W without the part of it that repeats a run of at least
  // `minMatch` ids of A's last `maxOverlap`.
  static std::vector<std::int64_t> mergeChunkTokens(const std::vector<std::int64_t>& accumulated,
                                                    const std::vector<std::int64_t>& window, std::size_t maxOverlap,
                                                    std::size_t minMatch);

  const CohereMelSpectrogram& melExtractor() const { return *mel_; }

private:
  // On the executor; suspends at the predictions.
  korvello::Task<std::vector<std::int64_t>> transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                                             CohereAsrConfig::Language language,
                                                             std::int64_t maxNewTokens, float repetitionPenalty,
                                                             std::int64_t noRepeatNgram, double& encoderSeconds,
                                                             double& decoderSeconds);

  std::shared_ptr<const CohereMelSpectrogram> mel_;
};

}  // namespace sondrel
