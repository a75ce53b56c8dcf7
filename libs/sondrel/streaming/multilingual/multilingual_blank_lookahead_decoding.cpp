// Speculative-blank decoding: the bare decoder once per window of K frames
// and the batched joint over the window's projected frames. An all-blank
// window costs those two calls; at the first frame whose best token is not
// blank that token is emitted and the frame is drained on the per-frame
// model that is loaded, then the next window starts after it.
#include <algorithm>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/streaming/multilingual/multilingual_tensors.h"
#include "libs/sondrel/streaming/multilingual/streaming_nemotron_multilingual_asr_manager.h"

namespace sondrel {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::Task;

namespace {

constexpr std::int64_t kSpeculativeWidth = 640;
// The window's token and at most nine drained ones: ten per frame.
constexpr std::int64_t kSpeculativeDrainSymbols = 9;

}  // namespace

Task<void> StreamingNemotronMultilingualAsrManager::decodeSpeculativeBlank(
    const Array& encoded, const Array& encoderProj, std::int64_t frameCount, Model decoder, Model batchedJoint,
    DecodeRun& run, const NemotronMultilingualTokenizer& tokenizer) {
  const std::int64_t k = f_.jointNoEncProjBatchedK;
  if (!f_.encProjBatchReusable || f_.encProjBatchReusable->shape().size() != 3 ||
      f_.encProjBatchReusable->shape()[1] != k) {
    f_.encProjBatchReusable = MLMultiArray::make({1, k, kSpeculativeWidth}, MLMultiArrayDataType::float32);
  }
  const auto& projShape = encoderProj->shape();
  if (projShape.size() != 3 || projShape[2] != kSpeculativeWidth || projShape[1] < frameCount) {
    throwMultilingualShape("encoder_proj", *encoderProj);
  }
  if (frameCount < 1) co_return;
  const auto window = f_.encProjBatchReusable;
  auto* windowData = static_cast<float*>(window->dataPointer());
  std::int64_t t = 0;
  while (t < frameCount) {
    const std::int64_t width = std::min(k, frameCount - t);
    Array token = f_.tokenInputBuf ? f_.tokenInputBuf : makeInt32Value({1, 1}, 0);
    static_cast<std::int32_t*>(token->dataPointer())[0] = run.lastToken;
    const Array tokenLength = f_.tokenLenBuf ? f_.tokenLenBuf : makeInt32Value({1}, 1);
    const korvello::MLDictionaryFeatureProvider decoderInput({{"token", MLFeatureValue::multiArray(token)},
                                                              {"token_length", MLFeatureValue::multiArray(tokenLength)},
                                                              {"h_in", MLFeatureValue::multiArray(run.hState)},
                                                              {"c_in", MLFeatureValue::multiArray(run.cState)}});
    const auto decoded = co_await runModel("decoder", *decoder, decoderInput,
                                           f_.decoderPredictionOptions.value_or(korvello::MLPredictionOptions{}));
    const auto decoderOut = multilingualOutput(*decoded, "decoder_out");
    const auto windowH = multilingualOutput(*decoded, "h_out");
    const auto windowC = multilingualOutput(*decoded, "c_out");
    if (!decoderOut || !windowH || !windowC) throw ASRError::processingFailed("Speculative decoder failed");
    const auto decoderVector = sliceFirstFrame(*decoderOut);
    for (std::int64_t i = 0; i < k; ++i) {
      for (std::int64_t j = 0; j < kSpeculativeWidth; ++j) {
        windowData[i * kSpeculativeWidth + j] =
            i < width ? encoderProj->floatValue((t + i) * projShape[2] + j) : 0.0F;
      }
    }
    const korvello::MLDictionaryFeatureProvider jointInput({{"encoder_proj", MLFeatureValue::multiArray(window)},
                                                            {"decoder", MLFeatureValue::multiArray(decoderVector)}});
    const auto jointOutput =
        co_await runModel("joint_noencproj_batched", *batchedJoint, jointInput,
                          f_.jointNoEncProjBatchedPredictionOptions.value_or(korvello::MLPredictionOptions{}));
    const auto logits = multilingualOutput(*jointOutput, "logits");
    if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
    if (logits->shape().size() != 4 || logits->shape()[1] < width) throwMultilingualShape("logits", *logits);
    std::int64_t hit = -1;
    std::int64_t hitToken = 0;
    for (std::int64_t i = 0; i < width; ++i) {
      const std::int64_t y = speculativeRowArgmax(*logits, i, f_.config.blankIdx);
      if (y != f_.config.blankIdx) {
        hit = i;
        hitToken = y;
        break;
      }
    }
    ++f_.specWindowsTotal;
    if (hit < 0) {
      ++f_.specWindowsAllBlank;
      t += width;
      continue;
    }
    ++f_.specWindowsHitNonBlank;
    const std::int64_t frame = t + hit;
    emitToken(hitToken, frame, tokenizer, run, windowH, windowC);
    // The drain of the hit frame.
    static constexpr FrameStepTexts kDrainTexts{"Drain B3+B1 failed", "Drain B2 failed", "Drain B1 failed",
                                                "Drain decoder failed", "Drain joint failed", false};
    const FrameStepInputs hitFrame = frameStepInputs(encoded, encoderProj, frame);
    for (std::int64_t drained = 0; drained < kSpeculativeDrainSymbols; ++drained) {
      Array stepToken = f_.tokenInputBuf ? f_.tokenInputBuf : makeInt32Value({1, 1}, 0);
      static_cast<std::int32_t*>(stepToken->dataPointer())[0] = run.lastToken;
      const Array stepLength = f_.tokenLenBuf ? f_.tokenLenBuf : makeInt32Value({1}, 1);
      auto step = decodeFrameStep(hitFrame, stepToken, stepLength, run, kDrainTexts);
      FrameStepResult result = co_await std::move(step);
      if (result.token == f_.config.blankIdx) break;
      emitToken(result.token, frame, tokenizer, run, result.hState, result.cState);
    }
    t = frame + 1;
  }
}

}  // namespace sondrel
