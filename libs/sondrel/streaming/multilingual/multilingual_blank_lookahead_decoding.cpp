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

std::shared_ptr<MLMultiArray> speculativeOutput(const korvello::MLFeatureProvider& output, std::string_view name) {
  const auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

std::shared_ptr<MLMultiArray> speculativeInt32(std::vector<std::int64_t> shape, std::int32_t value) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
  static_cast<std::int32_t*>(array->dataPointer())[0] = value;
  return array;
}

std::int32_t speculativeTokenId(const MLMultiArray& tokenId) {
  if (tokenId.count() < 1) throwMultilingualShape("token_id", tokenId);
  if (tokenId.dataType() == MLMultiArrayDataType::int32 && tokenId.isContiguous()) {
    return static_cast<const std::int32_t*>(tokenId.dataPointer())[0];
  }
  return static_cast<std::int32_t>(tokenId.floatValue(0));
}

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
    Array token = f_.tokenInputBuf ? f_.tokenInputBuf : MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    static_cast<std::int32_t*>(token->dataPointer())[0] = run.lastToken;
    const Array tokenLength = f_.tokenLenBuf ? f_.tokenLenBuf : speculativeInt32({1}, 1);
    const korvello::MLDictionaryFeatureProvider decoderInput({{"token", MLFeatureValue::multiArray(token)},
                                                              {"token_length", MLFeatureValue::multiArray(tokenLength)},
                                                              {"h_in", MLFeatureValue::multiArray(run.hState)},
                                                              {"c_in", MLFeatureValue::multiArray(run.cState)}});
    const auto decoded = co_await runModel("decoder", *decoder, decoderInput,
                                           f_.decoderPredictionOptions.value_or(korvello::MLPredictionOptions{}));
    const auto decoderOut = speculativeOutput(*decoded, "decoder_out");
    const auto windowH = speculativeOutput(*decoded, "h_out");
    const auto windowC = speculativeOutput(*decoded, "c_out");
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
    const auto logits = speculativeOutput(*jointOutput, "logits");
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
    Array encoderFrame;
    if (f_.encoderStepBuf) {
      copyEncoderFrame(*encoded, frame, *f_.encoderStepBuf);
      encoderFrame = f_.encoderStepBuf;
    } else {
      encoderFrame = sliceEncoderFrame(*encoded, frame);
    }
    Array projectedFrame;
    if (f_.decoderJointNoEncProj) {
      if (f_.encoderProjStepBuf) {
        copyProjectedFrame(*encoderProj, frame, *f_.encoderProjStepBuf);
        projectedFrame = f_.encoderProjStepBuf;
      } else {
        projectedFrame = sliceProjectedFrame(*encoderProj, frame);
      }
    }
    for (std::int64_t drained = 0; drained < kSpeculativeDrainSymbols;) {
      Array stepToken = f_.tokenInputBuf ? f_.tokenInputBuf : MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
      static_cast<std::int32_t*>(stepToken->dataPointer())[0] = run.lastToken;
      const Array stepLength = f_.tokenLenBuf ? f_.tokenLenBuf : speculativeInt32({1}, 1);
      std::map<std::string, MLFeatureValue, std::less<>> inputs{{"token", MLFeatureValue::multiArray(stepToken)},
                                                                {"token_length", MLFeatureValue::multiArray(stepLength)},
                                                                {"h_in", MLFeatureValue::multiArray(run.hState)},
                                                                {"c_in", MLFeatureValue::multiArray(run.cState)}};
      std::int64_t y = 0;
      Array hOut;
      Array cOut;
      if (f_.decoderJointNoEncProj && projectedFrame) {
        const Model model = f_.decoderJointNoEncProj;
        inputs.emplace("encoder_proj", MLFeatureValue::multiArray(projectedFrame));
        const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
        const auto output = co_await runModel("decoder_joint_noencproj", *model, provider,
                                              f_.decoderJointNoEncProjPredictionOptions.value_or(korvello::MLPredictionOptions{}));
        const auto stepLogits = speculativeOutput(*output, "logits");
        hOut = speculativeOutput(*output, "h_out");
        cOut = speculativeOutput(*output, "c_out");
        if (!stepLogits || !hOut || !cOut) throw ASRError::processingFailed("Drain B3+B1 failed");
        y = indexOfMaximum(*stepLogits);
      } else if (f_.decoderJointArgmax) {
        const Model model = f_.decoderJointArgmax;
        inputs.emplace("encoder", MLFeatureValue::multiArray(encoderFrame));
        const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
        const auto output = co_await runModel("decoder_joint_argmax", *model, provider,
                                              f_.decoderJointArgmaxPredictionOptions.value_or(korvello::MLPredictionOptions{}));
        const auto tokenId = speculativeOutput(*output, "token_id");
        hOut = speculativeOutput(*output, "h_out");
        cOut = speculativeOutput(*output, "c_out");
        if (!tokenId || !hOut || !cOut) throw ASRError::processingFailed("Drain B2 failed");
        y = speculativeTokenId(*tokenId);
      } else if (f_.decoderJoint) {
        const Model model = f_.decoderJoint;
        inputs.emplace("encoder", MLFeatureValue::multiArray(encoderFrame));
        const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
        const auto output = co_await runModel("decoder_joint", *model, provider,
                                              f_.decoderJointPredictionOptions.value_or(korvello::MLPredictionOptions{}));
        const auto stepLogits = speculativeOutput(*output, "logits");
        hOut = speculativeOutput(*output, "h_out");
        cOut = speculativeOutput(*output, "c_out");
        if (!stepLogits || !hOut || !cOut) throw ASRError::processingFailed("Drain B1 failed");
        y = indexOfMaximum(*stepLogits);
      } else if (f_.decoder && f_.joint) {
        const Model model = f_.decoder;
        const Model joint = f_.joint;
        const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
        const auto output = co_await runModel("decoder", *model, provider, {});
        const auto decoderStep = speculativeOutput(*output, "decoder_out");
        hOut = speculativeOutput(*output, "h_out");
        cOut = speculativeOutput(*output, "c_out");
        if (!decoderStep || !hOut || !cOut) throw ASRError::processingFailed("Drain decoder failed");
        const korvello::MLDictionaryFeatureProvider stepJointInput(
            {{"encoder", MLFeatureValue::multiArray(encoderFrame)},
             {"decoder", MLFeatureValue::multiArray(sliceFirstFrame(*decoderStep))}});
        const auto stepJoint = co_await runModel("joint", *joint, stepJointInput, {});
        const auto stepLogits = speculativeOutput(*stepJoint, "logits");
        if (!stepLogits) throw ASRError::processingFailed("Drain joint failed");
        y = indexOfMaximum(*stepLogits);
      } else {
        throw ASRError::processingFailed(
            "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
      }
      if (y == f_.config.blankIdx) break;
      emitToken(y, frame, tokenizer, run, hOut, cOut);
      ++drained;
    }
    t = frame + 1;
  }
}

}  // namespace sondrel
