/*
 * Decodes encoder frames greedily by alternating two models: the joint model picks a token for a
 * frame from the current decoder output, and each token that is not blank runs the decoder model
 * again for the next output. The last token and the two state arrays carry over between calls, and
 * the decoder output is recomputed from them when a call starts. Stored state is replaced only
 * after all the frames succeeded.
 */
#include "libs/sondrel/streaming/unified_rnnt_decoder.h"

#include "libs/sondrel/asr/manager/asr_error.h"

namespace sondrel {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

namespace {

// Gives null for a missing output, which lets the caller decide whether that is an error or has a
// default.
std::shared_ptr<MLMultiArray> unifiedOutputArray(const korvello::MLFeatureProvider& output, std::string_view name) {
  auto feature = output.featureValue(name);
  if (!feature) return nullptr;
  return feature->multiArrayValue();
}

// Writes element 0 only, so the shape must hold exactly one element, as {1, 1} and {1} do.
std::shared_ptr<MLMultiArray> unifiedInt32(std::vector<std::int64_t> shape, std::int64_t value) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
  static_cast<std::int32_t*>(array->dataPointer())[0] = static_cast<std::int32_t>(value);
  return array;
}

}  // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<const korvello::MLModel> decoderModel,
                                       std::shared_ptr<const korvello::MLModel> jointDecisionModel,
                                       UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)), jointDecisionModel_(std::move(jointDecisionModel)), config_(config),
      hState_(makeZeroState(config)), cState_(makeZeroState(config)), lastToken_(config.blankIdx) {}

void UnifiedRnntDecoder::reset() {
  // Both arrays are created before either member changes, so a throw here leaves the old state
  // whole.
  auto h = makeZeroState(config_);
  auto c = makeZeroState(config_);
  hState_ = std::move(h);
  cState_ = std::move(c);
  lastToken_ = config_.blankIdx;
}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::makeZeroState(const UnifiedConfig& config) {
  return MLMultiArray::make({config.decoderLayers, 1, config.decoderHidden}, MLMultiArrayDataType::float32);
}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::encoderStep(const MLMultiArray& encoderOutput, std::int64_t frame) {
  const std::int64_t dimension = encoderOutput.shape()[1];
  auto step = MLMultiArray::make({1, dimension, 1}, MLMultiArrayDataType::float32);
  const auto* source = static_cast<const float*>(encoderOutput.dataPointer());
  auto* target = static_cast<float*>(step->dataPointer());
  const std::int64_t frameStride = encoderOutput.strides()[2];
  const std::int64_t valueStride = encoderOutput.strides()[1];
  // Goes by the array's strides instead of assuming a packed layout. In a packed [1, D, 5] array,
  // value 1 of frame 2 is at 2 * 1 + 1 * 5 = 7.
  for (std::int64_t i = 0; i < dimension; ++i) target[i] = source[frame * frameStride + i * valueStride];
  return step;
}

UnifiedRnntDecoder::DecoderRun UnifiedRnntDecoder::runDecoder(std::int64_t token,
                                                              const std::shared_ptr<MLMultiArray>& hState,
                                                              const std::shared_ptr<MLMultiArray>& cState) const {
  const UnifiedDecoderFeatureProvider input(MLFeatureValue::multiArray(hState), MLFeatureValue::multiArray(cState),
                                            MLFeatureValue::multiArray(unifiedInt32({1, 1}, token)),
                                            MLFeatureValue::multiArray(unifiedInt32({1}, 1)));
  const auto output = decoderModel_->prediction(input);
  auto decoder = unifiedOutputArray(*output, "decoder");
  auto hOut = unifiedOutputArray(*output, "h_out");
  auto cOut = unifiedOutputArray(*output, "c_out");
  if (!decoder || !hOut || !cOut) throw ASRError::processingFailed("Unified decoder failed");
  return {std::move(decoder), std::move(hOut), std::move(cOut)};
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoderOutput,
                                                                     std::int64_t fromFrame, std::int64_t toFrame,
                                                                     std::int64_t frameOffset) {
  // Rebuilds the decoder output that belongs to the stored token and state. This runs even for an
  // empty frame range, which then returns no emissions and leaves the state as it was.
  auto [decoderOut, hNext, cNext] = runDecoder(lastToken_, hState_, cState_);
  // Working copies: the stored state changes only once every frame decoded.
  std::int64_t token = lastToken_;
  // Only the pointers are copied. The loop points them at new arrays and never writes into the
  // stored ones.
  std::shared_ptr<MLMultiArray> h = hState_;
  std::shared_ptr<MLMultiArray> c = cState_;
  std::vector<Emission> emissions;
  for (std::int64_t t = fromFrame; t < toFrame; ++t) {
    const auto enc = encoderStep(encoderOutput, t);
    // A frame may emit several tokens. The limit ends a frame whose joint model never answers
    // blank, and decoding goes on with the next one.
    for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
      const UnifiedJointDecisionFeatureProvider input(MLFeatureValue::multiArray(enc),
                                                      MLFeatureValue::multiArray(decoderOut));
      const auto output = jointDecisionModel_->prediction(input);
      const auto tokenId = unifiedOutputArray(*output, "token_id");
      if (!tokenId || tokenId->count() < 1) {
        throw ASRError::processingFailed("Unified joint decision missing token_id");
      }
      // Any element type: floats are truncated.
      const auto id = static_cast<std::int64_t>(tokenId->floatValue(0));
      // Blank ends the frame without running the decoder, so its output and state carry over to
      // the next frame.
      if (id == config_.blankIdx) break;
      const auto probability = unifiedOutputArray(*output, "token_prob");
      // A missing probability is no error, unlike a missing token; it is reported as 0.
      const float prob = probability && probability->count() > 0 ? probability->floatValue(0) : 0.0F;
      emissions.push_back({id, t + frameOffset, prob});
      token = id;
      // `h` and `c` become the state that goes in with `id`, not the one that comes out. After
      // tokens A and B the stored state is the one after A, with B as last token, so the next
      // call's first run feeds B exactly once.
      h = hNext;
      c = cNext;
      std::tie(decoderOut, hNext, cNext) = runDecoder(id, h, c);
    }
  }
  lastToken_ = token;
  hState_ = std::move(h);
  cState_ = std::move(c);
  return emissions;
}

}  // namespace sondrel
