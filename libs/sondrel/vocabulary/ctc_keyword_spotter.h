// `CtcKeywordSpotter`: finds the terms of a custom vocabulary in 16 kHz audio
// by running the CTC keyword models in 15-second windows (overlapping by 2 s,
// overlapping frames averaged), turning the CTC head's scores into per-frame
// log-probabilities and aligning every term's token ids against them.
//
//   CtcKeywordSpotter spotter(models, blankId);
//   auto result = co_await spotter.spotKeywordsWithLogProbs(samples, vocabulary, std::nullopt);
//
// A copyable value; copies share the models. Windows run one after another,
// each prediction awaited; a cancelled caller stops before the next window.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/vocabulary/ctc_models.h"
#include "libs/sondrel/vocabulary/custom_vocabulary.h"

namespace sondrel {

// One term found in the audio, with its frames and times.
struct CtcKeywordDetection {
  CustomVocabularyTerm term;
  float score;
  std::int64_t totalFrames;
  std::int64_t startFrame;
  std::int64_t endFrame;
  double startTime;
  double endTime;
};

// What a spotting pass gives: the detections and the per-frame log-probabilities.
struct CtcSpotKeywordsResult {
  std::vector<CtcKeywordDetection> detections;
  std::vector<std::vector<float>> logProbs;
  double frameDuration = 0.0;
  std::int64_t totalFrames = 0;
};

// The seam of the spotter's one pass, so that a user of detections can be
// driven by a scripted spotter. Implementations are immutable and may be
// called from any task.
class KeywordSpotting {
public:
  virtual ~KeywordSpotting() = default;
  virtual korvello::Task<CtcSpotKeywordsResult> spotKeywordsWithLogProbs(std::vector<float> audioSamples,
                                                                         CustomVocabularyContext customVocabulary,
                                                                         std::optional<float> minScore) const = 0;
};

class CtcKeywordSpotter : public KeywordSpotting {
public:
  using LogProbs = std::vector<std::vector<float>>;

  using KeywordDetection = CtcKeywordDetection;

  using SpotKeywordsResult = CtcSpotKeywordsResult;

  struct CtcLogProbResult {
    LogProbs logProbs;
    double frameDuration = 0.0;
    std::int64_t totalFrames = 0;
    std::int64_t audioSamplesUsed = 0;
  };

  CtcKeywordSpotter(CtcModels models, std::int64_t blankId);

  const AppLogger& logger() const { return logger_; }
  const CtcModels& models() const { return models_; }
  std::int64_t blankId() const { return blankId_; }
  bool debugMode() const { return false; }

  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t maxModelSamples = 240000;
  static constexpr std::int64_t chunkOverlapSamples = 32000;
  static constexpr float temperature = 1.0f;
  static constexpr float blankBias = 0.0f;

  // Throws the model pass's errors (ASRError::processingFailed for missing
  // or malformed outputs) and CancellationError.
  korvello::Task<SpotKeywordsResult> spotKeywordsWithLogProbs(std::vector<float> audioSamples,
                                                              CustomVocabularyContext customVocabulary,
                                                              std::optional<float> minScore) const override;
  SpotKeywordsResult spotKeywordsFromLogProbs(const LogProbs& logProbs, double frameDuration,
                                              const CustomVocabularyContext& customVocabulary,
                                              std::optional<float> minScore) const;
  static LogProbs applyLogSoftmax(const LogProbs& rawLogits, std::int64_t blankId, float temperature,
                                  float blankBias);
  // (score, start frame, end frame) with absolute frames.
  std::tuple<float, std::int64_t, std::int64_t> scoreKeywordInWindow(const LogProbs& logProbs,
                                                                     const std::vector<std::int64_t>& keywordTokens,
                                                                     std::int64_t startFrame,
                                                                     std::int64_t endFrame) const;

private:
  korvello::Task<CtcLogProbResult> computeLogProbs(std::vector<float> audioSamples) const;
  korvello::Task<CtcLogProbResult> computeChunkedLogProbs(std::vector<float> audioSamples) const;
  std::vector<KeywordDetection> detect(const LogProbs& logProbs, double frameDuration, std::int64_t totalFrames,
                                       const CustomVocabularyContext& customVocabulary,
                                       std::optional<float> minScore) const;

  AppLogger logger_;
  CtcModels models_;
  std::int64_t blankId_;
};

}  // namespace sondrel
