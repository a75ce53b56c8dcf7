/*
 * Turns one window of encoder output into timed tokens with a greedy loop over two networks: the
 * predictor, run after each accepted non-blank token, and the joint network, run on one encoder
 * frame at a time. Each joint decision gives a token and a duration, and the duration moves the
 * frame cursor. The caller's state carries the recurrent arrays, last token, predictor output and
 * stopping point, so windows of one stream must be decoded in order with the same state. On the
 * last window a short flush rereads the end for tokens the loop left there.
 */
#include "libs/sondrel/asr/tdt/tdt_decoder.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/asr/tdt/encoder_frame_view.h"
#include "libs/sondrel/asr/tdt/script_filters.h"
#include "libs/sondrel/runtime/aligned_memory_utils.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

constexpr std::int64_t kDecoderStepWidth = 640;

// Positive infinity gives 0 rather than 1, because the finiteness test comes before the clamp.
float clampedDecisionConfidence(float probability) {
  if (!std::isfinite(probability)) return 0;
  return std::max(0.0f, std::min(probability, 1.0f));
}

// When the last token is one of these ids, decode drops the stored predictor output at its end,
// which makes the next call run the predictor on that token again.
bool isPredictorResetToken(std::int64_t token) { return token == 7883 || token == 7952 || token == 7948; }

struct StepDecision {
  std::int64_t token = 0;
  float confidence = 0;
  // Frames to advance, already mapped through durationBins, not the joint network's index.
  std::int64_t skip = 0;
};

}  // namespace

TdtHypothesis TdtDecoderV3::decode(const std::shared_ptr<MLMultiArray>& encoderOutput,
                                   std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                   const korvello::MLModel& decoderModel, const korvello::MLModel& jointModel,
                                   TdtDecoderState& state, std::int64_t contextFrameAdjustment, bool isLastChunk,
                                   std::int64_t globalFrameOffset, std::optional<Language> language,
                                   const TokenVocabulary* vocabulary, std::optional<std::int64_t> recordFromFrame,
                                   std::optional<std::int64_t> startFrame) const {
  if (encoderSequenceLength < 2) return TdtHypothesis::empty(state);
  const TdtConfig& tdt = config_.tdtConfig();
  const EncoderFrameView view(encoderOutput, encoderSequenceLength, config_.encoderHiddenSize());

  std::int64_t start = 0;
  // An explicit start is used as given and overrides the carried jump. Otherwise jump and
  // adjustment are added and held at 0 or above: a jump of 3 with an adjustment of -5 starts at 0.
  if (startFrame) {
    start = *startFrame;
  } else if (!state.timeJump) {
    start = contextFrameAdjustment;
  } else if (*state.timeJump == 0 && contextFrameAdjustment == 0) {
    start = 25;
  } else {
    start = std::max<std::int64_t>(0, *state.timeJump + contextFrameAdjustment);
  }
  const std::int64_t frameLimit = std::min(actualAudioFrames, encoderSequenceLength);
  // Returns before either network runs, so the state keeps its old timeJump as well.
  if (start >= frameLimit) return TdtHypothesis::empty(state);
  std::int64_t t = start;
  std::int64_t effectiveFrame = std::min(frameLimit - 1, t);

  auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  auto targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(targetLength->dataPointer()) = 1;
  // The step arrays and the backings are made once per call and refilled at each step, so the
  // number of arrays does not grow with the number of frames.
  auto encoderStep =
      AlignedMemoryUtils::createAlignedArray({1, config_.encoderHiddenSize(), 1}, MLMultiArrayDataType::float32, true);
  auto decoderStep = AlignedMemoryUtils::createAlignedArray({1, kDecoderStepWidth, 1}, MLMultiArrayDataType::float32, true);
  const JointOutputBackings backings{MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32),
                                     MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32),
                                     MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)};
  const ReusableJointInputProvider provider(encoderStep, decoderStep);
  const std::int64_t encoderStride = encoderStep->strides().at(1);
  auto* encoderPointer = static_cast<float*>(encoderStep->dataPointer());

  bool predictorRan = false;
  auto runPredictor = [&](std::int64_t token) {
    *static_cast<std::int32_t*>(targets->dataPointer()) = static_cast<std::int32_t>(token);
    // The state arrays are both the input and the backing of the output, so a prediction can
    // advance them in place.
    modelInference_.predictionOptions->outputBackings = {{"h_out", state.hiddenState}, {"c_out", state.cellState}};
    const korvello::MLDictionaryFeatureProvider input({{"targets", korvello::MLFeatureValue::multiArray(targets)},
                                                       {"target_length", korvello::MLFeatureValue::multiArray(targetLength)},
                                                       {"h_in", korvello::MLFeatureValue::multiArray(state.hiddenState)},
                                                       {"c_in", korvello::MLFeatureValue::multiArray(state.cellState)}});
    auto output = decoderModel.prediction(input, *modelInference_.predictionOptions);
    predictorRan = true;
    // Runs before the decoder output is checked, so if that check throws, the state already holds
    // the new recurrent arrays.
    state.update(*output);
    auto decoderFeature = output->featureValue("decoder");
    if (!decoderFeature || !decoderFeature->multiArrayValue()) throw ASRError::processingFailed("Invalid decoder output");
    return decoderFeature->multiArrayValue();
  };
  auto mapDuration = [&](std::int64_t index) {
    // With the default bins, indices 0 to 4 pass and 5 throws.
    if (index < 0 || index >= static_cast<std::int64_t>(tdt.durationBins.size())) {
      throw ASRError::processingFailed(fmt::format("Duration bin index out of range: {}", index));
    }
    return tdt.durationBins[static_cast<std::size_t>(index)];
  };
  auto jointStep = [&](std::int64_t frame, bool filtered) {
    auto decision = modelInference_.runJointDecision(view, frame, *decoderStep, jointModel, *encoderStep,
                                                     encoderPointer, encoderStride, provider, backings,
                                                     language.has_value());
    StepDecision step{decision.token, clampedDecisionConfidence(decision.probability), 0};
    if (filtered) {
      // The script filter goes first, so the French filter judges the token it may have put in.
      // Both need the top-K lists, which are requested only when a language is given.
      applyScriptFilter(step.token, step.confidence, decision.topKIds ? &*decision.topKIds : nullptr,
                        decision.topKLogits ? &*decision.topKLogits : nullptr, language, vocabulary, tdt.blankId);
      if (language == Language::french && decision.topKIds && decision.topKLogits && vocabulary) {
        applyFrenchTokenFilter(step.token, step.confidence, *decision.topKIds, *decision.topKLogits, *vocabulary,
                               tdt.blankId);
      }
    }
    // The duration stays that of the joint decision even when a filter replaced the token.
    step.skip = mapDuration(decision.duration);
    return step;
  };

  // A state with neither a last token nor a predictor output starts a stream: the arrays are
  // zeroed and the predictor is primed with blank. lastToken stays unset, since blank is not
  // recorded as fed.
  if (!state.lastToken && !state.predictorOutput) {
    for (auto* array : {state.hiddenState.get(), state.cellState.get()}) {
      for (std::int64_t i = 0; i < array->count(); ++i) array->setFloatValue(i, 0);
    }
    state.predictorOutput = runPredictor(tdt.blankId);
  }
  std::shared_ptr<MLMultiArray> cached = state.predictorOutput;
  std::optional<std::int64_t> fedToken = state.lastToken;
  bool fedThisCall = false;

  TdtHypothesis hypothesis;
  auto record = [&](std::int64_t token, std::int64_t absoluteFrame, float confidence, std::int64_t duration) {
    // Only the recording is skipped for early frames; the caller still feeds the token, so the
    // predictor's context stays complete.
    if (recordFromFrame && absoluteFrame < *recordFromFrame) return;
    hypothesis.ySequence.push_back(token);
    hypothesis.timestamps.push_back(absoluteFrame);
    hypothesis.tokenConfidences.push_back(confidence);
    hypothesis.tokenDurations.push_back(duration);
    hypothesis.score += confidence;
  };
  auto feed = [&](std::int64_t token) {
    hypothesis.lastToken = token;
    fedToken = token;
    fedThisCall = true;
    cached = runPredictor(token);
    state.predictorOutput = cached;
  };
  auto refreshDecoderStep = [&] {
    // The output is null here when the last token is known but its output was dropped, as after a
    // reset token; that token is then fed once more.
    if (!cached) cached = runPredictor(fedToken.value_or(tdt.blankId));
    TdtModelInference::prepareDecoderStep(*cached, decoderStep);
  };

  std::int64_t emissionCount = 0;
  std::int64_t lastEmissionFrame = -1;
  std::int64_t emissionsAtFrame = 0;
  while (t < frameLimit) {
    korvello::checkCancellation();
    refreshDecoderStep();
    StepDecision step = jointStep(effectiveFrame, true);
    if (step.token == tdt.blankId) {
      // A blank with duration 0 would keep the loop on the same frame for good.
      step.skip = std::max<std::int64_t>(1, step.skip);
    } else if (step.skip == 0 && t == lastEmissionFrame && emissionsAtFrame > 0) {
      step.skip = 1;
    }
    std::int64_t next = t + step.skip;
    effectiveFrame = std::min(frameLimit - 1, next);
    // Blanks leave the predictor untouched, so this loop runs the joint network alone with the
    // same decoder step. t moves to next only after the decision there is read, which keeps t on
    // the frame that produced the token.
    while (next < frameLimit && step.token == tdt.blankId) {
      korvello::checkCancellation();
      step = jointStep(effectiveFrame, true);
      if (step.token == tdt.blankId) step.skip = std::max<std::int64_t>(1, step.skip);
      t = next;
      next = t + step.skip;
      effectiveFrame = std::min(frameLimit - 1, next);
    }
    // A token whose duration reaches the limit is neither recorded nor fed. With 20 frames, a
    // token at frame 19 with duration 1 gives next = 20 and is left to the flush, if there is one.
    if (next >= frameLimit || step.token == tdt.blankId) {
      t = next;
      continue;
    }
    // The token over the limit is not fed either; with the default of 150, the 151st decision ends
    // the loop.
    if (++emissionCount > tdt.maxTokensPerChunk) {
      t = next;
      break;
    }
    record(step.token, t + globalFrameOffset, step.confidence, step.skip);
    feed(step.token);

    bool forceMove = false;
    if (t == lastEmissionFrame) {
      ++emissionsAtFrame;
      forceMove = emissionsAtFrame >= tdt.maxSymbolsPerStep;
    } else if (tdt.maxSymbolsPerStep > 1) {
      lastEmissionFrame = t;
      emissionsAtFrame = 1;
    } else {
      forceMove = true;
    }
    if (!forceMove) {
      t = next;
      continue;
    }
    emissionsAtFrame = 0;
    lastEmissionFrame = -1;
    // Goes one frame beyond the token's own duration. With a limit of 20, a zero duration at frame
    // 0 moves to 1, but at frame 19 the clamp gives 19 again.
    const std::int64_t moved = std::min(frameLimit - 1, next + 1);
    if (moved <= t) {
      // Clamping back onto the frame just decoded would decode it again and
      // again; the window is done.
      t = next + 1;
      break;
    }
    t = moved;
    effectiveFrame = t;
  }
  // Taken before the flush, which moves t further.
  const std::int64_t loopEnd = t;

  if (isLastChunk && tdt.maxSymbolsPerStep >= 1) {
    std::int64_t blanksInRow = 0;
    const std::int64_t viewCount = view.count();
    for (std::int64_t i = 0; i < tdt.maxSymbolsPerStep; ++i) {
      korvello::checkCancellation();
      refreshDecoderStep();
      // Steps rotate over the stopping point and the last two frames within the limit. The
      // stopping point may lie just past the limit when the encoder output is longer, hence the
      // clamp to the view.
      const std::int64_t candidates[3] = {std::min(viewCount - 1, t), std::min(viewCount - 1, frameLimit - 1),
                                          std::min(viewCount - 1, std::max<std::int64_t>(0, frameLimit - 2))};
      const StepDecision step = jointStep(candidates[i % 3], false);
      if (step.token == tdt.blankId) {
        ++blanksInRow;
      } else {
        record(step.token, std::min(frameLimit - 1, t) + globalFrameOffset, step.confidence, step.skip);
        feed(step.token);
        blanksInRow = 0;
      }
      t = std::min(frameLimit, t + std::max<std::int64_t>(1, step.skip));
      if (blanksInRow >= tdt.consecutiveBlankLimit) break;
    }
  }

  if (predictorRan && cached) state.predictorOutput = cached;
  // A call that only primed the predictor or met blanks keeps the earlier lastToken.
  if (fedThisCall) state.lastToken = fedToken;
  if (state.lastToken && isPredictorResetToken(*state.lastToken)) state.predictorOutput = nullptr;
  if (isLastChunk) {
    state.timeJump.reset();
  } else {
    // Zero or more when the loop ran to the limit, negative when it stopped early: stopping at 75
    // of 100 frames carries -25.
    state.timeJump = loopEnd - frameLimit;
  }
  // The copy shares its arrays with the caller's state, so later predictions that write in place
  // show in both.
  hypothesis.decState = state;
  return hypothesis;
}

TdtDecoderV2::TdtDecoderV2(const ASRConfig& config)
    : config_(config.tdtConfig().blankId == 1024
                  ? config
                  : ASRConfig(config.sampleRate(),
                              [&] {
                                // Copies the whole tuning and changes the blank id alone, so the
                                // caller's other limits and bins remain.
                                TdtConfig tdt = config.tdtConfig();
                                tdt.blankId = 1024;
                                return tdt;
                              }(),
                              config.encoderHiddenSize(), std::max<std::int64_t>(1, config.parallelChunkConcurrency()),
                              config.streamingEnabled(), config.streamingThreshold(), config.melChunkContext(),
                              config.dualDecodeArbitration(), true, 1.5)) {}

TdtHypothesis TdtDecoderV2::decode(const std::shared_ptr<MLMultiArray>& encoderOutput,
                                   std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                   const korvello::MLModel& decoderModel, const korvello::MLModel& jointModel,
                                   TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment, bool isLastChunk,
                                   std::int64_t globalFrameOffset, std::optional<Language> /*language*/,
                                   const TokenVocabulary* /*vocabulary*/, std::optional<std::int64_t> recordFromFrame,
                                   std::optional<std::int64_t> startFrame) const {
  // Passing no language keeps the top-K lists from being requested at all, besides turning off the
  // filters.
  const TdtDecoderV3 decoder(config_);
  return decoder.decode(encoderOutput, encoderSequenceLength, actualAudioFrames, decoderModel, jointModel,
                        decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset, std::nullopt, nullptr,
                        recordFromFrame, startFrame);
}

}  // namespace sondrel
