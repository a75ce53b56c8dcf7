/*
 * Turns encoder frames into token ids with a greedy loop. decodeWithEOU cuts out one frame at a
 * time and calls step, which runs either the fused model or the decoder followed by the joint.
 * Both paths return a token with candidate h and c arrays, and only decodeWithEOU decides whether
 * to keep them. What it keeps in hState_, cState_ and lastToken_ is the start of the next call, so
 * chunks of one stream must come in order, with resetState between unrelated streams.
 */
#include "libs/sondrel/streaming/rnnt_decoder.h"

#include "libs/sondrel/asr/manager/asr_error.h"

namespace sondrel {

namespace {

using korvello::MLDictionaryFeatureProvider;
using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

std::string rnntShapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

// Treats an absent feature and one that holds no array alike, so callers can dereference the
// result without a check.
std::shared_ptr<MLMultiArray> rnntOutput(const korvello::MLFeatureProvider& output, const char* name) {
  const auto value = output.featureValue(name);
  if (!value || value->multiArrayValue() == nullptr) throw RnntDecoderError::missingOutput(name);
  return value->multiArrayValue();
}

// An int32 array is read directly at its byte offset, without a detour through float; other types
// go through floatValue and are cut to an integer. An empty array counts as a missing token_id.
std::int32_t rnntTokenOf(const MLMultiArray& tokenId) {
  if (tokenId.count() < 1) throw RnntDecoderError::missingOutput("token_id");
  if (tokenId.dataType() == MLMultiArrayDataType::int32) {
    return *reinterpret_cast<const std::int32_t*>(static_cast<const char*>(tokenId.dataPointer()) +
                                                   tokenId.byteOffset(0));
  }
  return static_cast<std::int32_t>(tokenId.floatValue(0));
}

std::shared_ptr<MLMultiArray> rnntTargets(std::int32_t token) {
  auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(targets->dataPointer()) = token;
  return targets;
}

}  // namespace

// The base is initialized first, so name is still whole for the message when featureName_ moves
// it.
RnntDecoderError::RnntDecoderError(std::string name)
    : korvello::Error("RnntDecoderError", 0, "RNNT decoder missing expected output: " + name),
      featureName_(std::move(name)) {}

RnntDecoderError RnntDecoderError::missingOutput(const std::string& name) { return RnntDecoderError(name); }

RnntDecoder::RnntDecoder(std::shared_ptr<const korvello::MLModel> decoderModel,
                         std::shared_ptr<const korvello::MLModel> jointModel,
                         std::shared_ptr<const korvello::MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
  resetState();
}

// Writes no elements itself, so it relies on make handing out zeroed storage.
std::shared_ptr<MLMultiArray> RnntDecoder::zeroState() const {
  return MLMultiArray::make({layers_, 1, hiddenSize_}, MLMultiArrayDataType::float32);
}

// The blank id stands in as the previous token at the start of a stream, when nothing has been
// emitted.
void RnntDecoder::resetState() {
  hState_ = zeroState();
  cState_ = zeroState();
  lastToken_ = blankId_;
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, std::int64_t /*timeOffset*/,
                                                     std::int64_t skipFrames, std::optional<std::int64_t> validOutLen) {
  const auto& shape = encoderOutput.shape();
  if (shape.size() != 3) {
    throw ASRError::processingFailed("RNNT decoder expects encoder output [1, D, T], got " + rnntShapeText(shape));
  }
  const std::int64_t frames = shape[2];
  const std::int64_t dim = shape[1];
  // A valid length above T is cut to T, so the loop cannot read past the output.
  const std::int64_t limit = validOutLen ? std::min(frames, *validOutLen) : frames;
  DecodeResult result;
  // Nothing to decode: no model runs and the carried state stays as it is.
  if (limit <= skipFrames) return result;

  // Works on a copy of the state, committed only when the whole call succeeds.
  StepState state{hState_, cState_, lastToken_};
  for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < limit; ++t) {
    auto frame = MLMultiArray::make({1, dim, 1}, MLMultiArrayDataType::float32);
    auto* values = static_cast<float*>(frame->dataPointer());
    // Elements are laid out row by row with T values each: with T = 4, element 3 of frame 1 is at
    // 3 * 4 + 1 = 13. The first dimension is taken to be 1.
    for (std::int64_t i = 0; i < dim; ++i) values[i] = encoderOutput.floatValue(i * frames + t);
    bool stopped = false;
    // The cap ends a frame whose models never give blank; a further token can still come on the
    // next frame.
    for (int symbol = 0; symbol < maxSymbolsPerStep_; ++symbol) {
      StepResult next = step(state, frame);
      // Tested before the token is stored, so this id neither reaches the result nor becomes
      // lastToken.
      if (next.token == eouId_) {
        result.eouDetected = true;
        stopped = true;
        break;
      }
      if (next.token == blankId_) break;
      result.tokenIds.push_back(next.token);
      result.tokenFrames.push_back(t);
      // Only an emitted token advances the state; a blank step's h and c are dropped. The pointers
      // are replaced, not the arrays written, so hState_ and cState_ keep their old contents if a
      // later step throws.
      state = {std::move(next.h), std::move(next.c), next.token};
    }
    if (stopped) break;
  }
  // An end of utterance also arrives here, so the tokens before it still shape the next call.
  hState_ = std::move(state.h);
  cState_ = std::move(state.c);
  lastToken_ = state.lastToken;
  return result;
}

RnntDecoder::StepResult RnntDecoder::step(const StepState& state, const std::shared_ptr<MLMultiArray>& frame) const {
  return fusedModel_ ? fusedStep(state, frame) : separateStep(state, frame);
}

RnntDecoder::StepResult RnntDecoder::fusedStep(const StepState& state,
                                               const std::shared_ptr<MLMultiArray>& frame) const {
  const MLDictionaryFeatureProvider input({{"targets", MLFeatureValue::multiArray(rnntTargets(state.lastToken))},
                                           {"h_in", MLFeatureValue::multiArray(state.h)},
                                           {"c_in", MLFeatureValue::multiArray(state.c)},
                                           {"encoder_step", MLFeatureValue::multiArray(frame)}});
  const auto output = fusedModel_->prediction(input);
  const auto token = rnntOutput(*output, "token_id");
  // h_out and c_out are required even when the token turns out to be blank and they go unused.
  auto h = rnntOutput(*output, "h_out");
  auto c = rnntOutput(*output, "c_out");
  return {rnntTokenOf(*token), std::move(h), std::move(c)};
}

RnntDecoder::StepResult RnntDecoder::separateStep(const StepState& state,
                                                  const std::shared_ptr<MLMultiArray>& frame) const {
  auto targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(targetLength->dataPointer()) = 1;
  const MLDictionaryFeatureProvider decoderInput(
      {{"targets", MLFeatureValue::multiArray(rnntTargets(state.lastToken))},
       {"target_length", MLFeatureValue::multiArray(targetLength)},
       {"h_in", MLFeatureValue::multiArray(state.h)},
       {"c_in", MLFeatureValue::multiArray(state.c)}});
  const auto decoderOutput = decoderModel_->prediction(decoderInput);
  auto decoderStep = rnntOutput(*decoderOutput, "decoder");
  const auto& stepShape = decoderStep->shape();
  // A single-step output, or one that is not three-dimensional, goes to the joint unchanged.
  if (stepShape.size() == 3 && stepShape[2] >= 2) {
    // Only the last step of a multi-step output feeds the joint.
    const std::int64_t hidden = stepShape[1];
    const std::int64_t steps = stepShape[2];
    auto last = MLMultiArray::make({1, hidden, 1}, MLMultiArrayDataType::float32);
    auto* values = static_cast<float*>(last->dataPointer());
    // With 2 steps, the last value of row 3 is at 3 * 2 + 2 - 1 = 7.
    for (std::int64_t i = 0; i < hidden; ++i) values[i] = decoderStep->floatValue(i * steps + steps - 1);
    // stepShape refers into the array given up here, so nothing below should read it.
    decoderStep = std::move(last);
  }
  const MLDictionaryFeatureProvider jointInput({{"encoder_step", MLFeatureValue::multiArray(frame)},
                                                {"decoder_step", MLFeatureValue::multiArray(decoderStep)}});
  const auto jointOutput = jointModel_->prediction(jointInput);
  const auto token = rnntOutput(*jointOutput, "token_id");
  // The new state comes from the decoder's output; the joint supplies only the token.
  auto h = rnntOutput(*decoderOutput, "h_out");
  auto c = rnntOutput(*decoderOutput, "c_out");
  return {rnntTokenOf(*token), std::move(h), std::move(c)};
}

}  // namespace sondrel
