// The TDT greedy decoders: `TdtDecoderV3` runs the token-and-duration loop
// over one window's encoder output (prediction network after every
// non-blank token, joint network at every step), optionally correcting
// tokens to the script of a named language; `TdtDecoderV2` serves the
// 1024-token sets through the same loop without language filtering.
//
//   TdtDecoderV3 decoder(config);
//   TdtHypothesis hypothesis = decoder.decode(encoderOutput, length, frames, *decoderModel, *jointModel, state,
//                                             0, true, 0, std::nullopt, nullptr, std::nullopt, std::nullopt);
//
// `decode` is synchronous and checks cancellation at every step (throws
// korvello::CancellationError). Failures are ASRError::processingFailed with
// a message, the frame view's and inference layer's errors, the runtime's
// errors and allocation errors; the state keeps what the last prediction
// wrote. Thread rule: one call at a time per decoder and per state.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include "libs/sondrel/asr/manager/asr_config.h"
#include "libs/sondrel/asr/tdt/tdt_decoder_state.h"
#include "libs/sondrel/asr/tdt/tdt_model_inference.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/language.h"
#include "libs/sondrel/runtime/token_vocabulary.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

class TdtDecoderV3 {
public:
  explicit TdtDecoderV3(ASRConfig config) : config_(std::move(config)) {}

  const AppLogger& logger() const { return logger_; }
  const ASRConfig& config() const { return config_; }
  const TdtModelInference& modelInference() const { return modelInference_; }

  // `vocabulary` may be null; `language` enables the top-K lists and the filters.
  TdtHypothesis decode(const std::shared_ptr<korvello::MLMultiArray>& encoderOutput,
                       std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                       const korvello::MLModel& decoderModel, const korvello::MLModel& jointModel,
                       TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment, bool isLastChunk,
                       std::int64_t globalFrameOffset, std::optional<Language> language,
                       const TokenVocabulary* vocabulary, std::optional<std::int64_t> recordFromFrame,
                       std::optional<std::int64_t> startFrame) const;

private:
  AppLogger logger_{"TDT"};
  ASRConfig config_;
  TdtModelInference modelInference_;
};

class TdtDecoderV2 {
public:
  // Keeps a configuration whose blank is 1024; otherwise blank 1024, at least
  // one chunk at once, seam repair on from 1.5 s.
  explicit TdtDecoderV2(const ASRConfig& config);

  const ASRConfig& config() const { return config_; }

  // The V3 loop on the normalized configuration, never with a language.
  TdtHypothesis decode(const std::shared_ptr<korvello::MLMultiArray>& encoderOutput,
                       std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                       const korvello::MLModel& decoderModel, const korvello::MLModel& jointModel,
                       TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment, bool isLastChunk,
                       std::int64_t globalFrameOffset, std::optional<Language> language,
                       const TokenVocabulary* vocabulary, std::optional<std::int64_t> recordFromFrame,
                       std::optional<std::int64_t> startFrame) const;

private:
  ASRConfig config_;
};

}  // namespace sondrel
