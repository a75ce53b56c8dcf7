// Decoding of one chunk's encoder frames on the per-frame paths: the fused
// noencproj model (B3+B1), the fused argmax model (B2), the fused logits
// model (B1) or the bare decoder and joint, at most ten tokens per frame.
// The path is chosen anew before every step from the models held then.
#include <chrono>
#include <cstdlib>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/streaming/multilingual/multilingual_tensors.h"
#include "libs/sondrel/streaming/multilingual/streaming_nemotron_multilingual_asr_manager.h"

namespace sondrel {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::Task;

namespace {

constexpr std::int64_t kDecodingSymbolsPerFrame = 10;
constexpr const char* kDecodingNoPath = "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";

std::uint64_t decodingNanos() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::optional<std::string> decodingSmartSwitch() {
  const char* value = std::getenv("SONDREL_ENABLE_SMART_SPECULATIVE");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool decodingPreallocDisabled() { return std::getenv("SONDREL_DISABLE_TOKEN_PREALLOC") != nullptr; }

std::shared_ptr<MLMultiArray> decodingOutput(const korvello::MLFeatureProvider& output, std::string_view name) {
  const auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

std::int32_t decodingTokenId(const MLMultiArray& tokenId) {
  if (tokenId.count() < 1) throwMultilingualShape("token_id", tokenId);
  if (tokenId.dataType() == MLMultiArrayDataType::int32 && tokenId.isContiguous()) {
    return static_cast<const std::int32_t*>(tokenId.dataPointer())[0];
  }
  return static_cast<std::int32_t>(tokenId.floatValue(0));
}

enum class DecodingPath { b3b1, argmax, merged, legacy };

}  // namespace

std::optional<std::string> languageTagText(std::int64_t token, const NemotronMultilingualTokenizer& tokenizer) {
  const auto decoded = tokenizer.decode({token});
  if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
  if (!decoded.text.empty()) return decoded.text;
  return std::nullopt;
}

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(std::int64_t token, std::int64_t frame,
                                                                const NemotronMultilingualTokenizer& tokenizer) {
  if (f_.config.langTagTokenIds.contains(token)) return;
  const double start = static_cast<double>(f_.absoluteFrameBase + frame) * 0.08;
  f_.accumulatedTokenTimings.push_back(
      TokenTiming{tokenizer.rawToken(token).value_or(""), token, start, start + 0.08, 1.0F});
}

void StreamingNemotronMultilingualAsrManager::emitToken(std::int64_t token, std::int64_t frame,
                                                        const NemotronMultilingualTokenizer& tokenizer, DecodeRun& run,
                                                        Array hState, Array cState) {
  run.chunkTokens.push_back(token);
  f_.accumulatedTokenIds.push_back(token);
  appendTokenTiming(token, frame, tokenizer);
  run.lastToken = static_cast<std::int32_t>(token);
  run.hState = std::move(hState);
  run.cState = std::move(cState);
  if (!f_.config.langTagTokenIds.contains(token)) return;
  const auto tag = languageTagText(token, tokenizer);
  if (tag && tag->size() > 1 && tag->front() == '<' && tag->back() == '>' && !f_.firstDetectedLanguage) {
    f_.firstDetectedLanguage = tag->substr(1, tag->size() - 2);
  }
}

Task<void> StreamingNemotronMultilingualAsrManager::TEST_decodeChunk(Array encoded, Array encoderProj) {
  co_await korvello::hopTo(executor());
  if (!f_.hState || !f_.cState || !f_.tokenizer) throw ASRError::notInitialized();
  co_await decodeAndStore(encoded, encoderProj, f_.tokenizer, decodingNanos());
  f_.absoluteFrameBase += encoded->shape()[2];
  ++f_.processedChunks;
}

Task<void> StreamingNemotronMultilingualAsrManager::decodeAndStore(
    Array encoded, Array encoderProj, std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer,
    std::uint64_t decodeStart) {
  if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
  if (encoded->shape().size() != 3 || encoded->shape()[0] < 1) throwMultilingualShape("encoded", *encoded);
  const std::int64_t frames = encoded->shape()[2];
  DecodeRun run{f_.lastToken, f_.hState, f_.cState, {}};
  const bool speculative = !isExplicitlyDisabled(decodingSmartSwitch()) &&
                           f_.jointNoEncProjBatched && f_.decoder && encoderProj;
  if (speculative) {
    co_await decodeSpeculativeBlank(encoded, encoderProj, frames, f_.decoder, f_.jointNoEncProjBatched, run, *tokenizer);
  } else if (frames > 0) {
    co_await decodeFrames(encoded, encoderProj, *tokenizer, run);
  }
  f_.decNanos += decodingNanos() - decodeStart;
  f_.lastToken = run.lastToken;
  f_.hState = run.hState;
  f_.cState = run.cState;
  if (!run.chunkTokens.empty() && f_.partialCallback) {
    const auto callback = f_.partialCallback;
    callback(tokenizer->decode(f_.accumulatedTokenIds).text);
  }
}

Task<void> StreamingNemotronMultilingualAsrManager::decodeFrames(const Array& encoded, const Array& encoderProj,
                                                                 const NemotronMultilingualTokenizer& tokenizer,
                                                                 DecodeRun& run) {
  const std::int64_t frames = encoded->shape()[2];
  std::int64_t t = 0;
  std::int64_t symbols = 0;
  bool fresh = decodingPreallocDisabled();
  Array encoderFrame;
  Array projectedFrame;
  const auto prepareFrame = [&] {
    if (f_.encoderStepBuf) {
      copyEncoderFrame(*encoded, t, *f_.encoderStepBuf);
      encoderFrame = f_.encoderStepBuf;
    } else {
      encoderFrame = sliceEncoderFrame(*encoded, t);
    }
    projectedFrame = nullptr;
    if (encoderProj && f_.decoderJointNoEncProj) {
      if (f_.encoderProjStepBuf) {
        copyProjectedFrame(*encoderProj, t, *f_.encoderProjStepBuf);
        projectedFrame = f_.encoderProjStepBuf;
      } else {
        projectedFrame = sliceProjectedFrame(*encoderProj, t);
      }
    }
  };
  prepareFrame();
  while (true) {
    Array token;
    if (!fresh && f_.tokenInputBuf) {
      token = f_.tokenInputBuf;
      static_cast<std::int32_t*>(token->dataPointer())[0] = run.lastToken;
    } else {
      token = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
      static_cast<std::int32_t*>(token->dataPointer())[0] = run.lastToken;
    }
    Array tokenLength;
    if (!fresh && f_.tokenLenBuf) {
      tokenLength = f_.tokenLenBuf;
    } else {
      tokenLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
      static_cast<std::int32_t*>(tokenLength->dataPointer())[0] = 1;
    }
    DecodingPath path;
    Model model;
    if (f_.decoderJointNoEncProj && projectedFrame) {
      path = DecodingPath::b3b1;
      model = f_.decoderJointNoEncProj;
    } else if (f_.decoderJointArgmax) {
      path = DecodingPath::argmax;
      model = f_.decoderJointArgmax;
    } else if (f_.decoderJoint) {
      path = DecodingPath::merged;
      model = f_.decoderJoint;
    } else if (f_.decoder && f_.joint) {
      path = DecodingPath::legacy;
      model = f_.decoder;
    } else {
      throw ASRError::processingFailed(kDecodingNoPath);
    }
    std::map<std::string, MLFeatureValue, std::less<>> inputs{{"token", MLFeatureValue::multiArray(token)},
                                                              {"token_length", MLFeatureValue::multiArray(tokenLength)},
                                                              {"h_in", MLFeatureValue::multiArray(run.hState)},
                                                              {"c_in", MLFeatureValue::multiArray(run.cState)}};
    std::int64_t y = 0;
    Array hOut;
    Array cOut;
    if (path == DecodingPath::b3b1) {
      inputs.emplace("encoder_proj", MLFeatureValue::multiArray(projectedFrame));
      const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
      const auto output = co_await runModel("decoder_joint_noencproj", *model, provider,
                                            f_.decoderJointNoEncProjPredictionOptions.value_or(korvello::MLPredictionOptions{}));
      const auto logits = decodingOutput(*output, "logits");
      hOut = decodingOutput(*output, "h_out");
      cOut = decodingOutput(*output, "c_out");
      if (!logits || !hOut || !cOut) throw ASRError::processingFailed("B3+B1 fused decoder_joint_noencproj failed");
      y = indexOfMaximum(*logits);
    } else if (path == DecodingPath::argmax) {
      inputs.emplace("encoder", MLFeatureValue::multiArray(encoderFrame));
      const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
      const auto output = co_await runModel("decoder_joint_argmax", *model, provider,
                                            f_.decoderJointArgmaxPredictionOptions.value_or(korvello::MLPredictionOptions{}));
      const auto tokenId = decodingOutput(*output, "token_id");
      hOut = decodingOutput(*output, "h_out");
      cOut = decodingOutput(*output, "c_out");
      if (!tokenId || !hOut || !cOut) throw ASRError::processingFailed("Triple-fused decoder_joint_argmax failed");
      y = decodingTokenId(*tokenId);
    } else if (path == DecodingPath::merged) {
      inputs.emplace("encoder", MLFeatureValue::multiArray(encoderFrame));
      const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
      const auto output = co_await runModel("decoder_joint", *model, provider,
                                            f_.decoderJointPredictionOptions.value_or(korvello::MLPredictionOptions{}));
      const auto logits = decodingOutput(*output, "logits");
      hOut = decodingOutput(*output, "h_out");
      cOut = decodingOutput(*output, "c_out");
      if (!logits || !hOut || !cOut) throw ASRError::processingFailed("Fused decoder_joint failed");
      y = indexOfMaximum(*logits);
    } else {
      const Model joint = f_.joint;
      const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
      const auto output = co_await runModel("decoder", *model, provider,
                                            f_.decoderPredictionOptions.value_or(korvello::MLPredictionOptions{}));
      const auto decoderOut = decodingOutput(*output, "decoder_out");
      hOut = decodingOutput(*output, "h_out");
      cOut = decodingOutput(*output, "c_out");
      if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
      const korvello::MLDictionaryFeatureProvider jointInput(
          {{"encoder", MLFeatureValue::multiArray(encoderFrame)},
           {"decoder", MLFeatureValue::multiArray(sliceFirstFrame(*decoderOut))}});
      const auto jointOutput = co_await runModel("joint", *joint, jointInput,
                                                 f_.jointPredictionOptions.value_or(korvello::MLPredictionOptions{}));
      const auto logits = decodingOutput(*jointOutput, "logits");
      if (!logits) throw ASRError::processingFailed("Joint failed");
      y = indexOfMaximum(*logits);
    }
    bool advance = y == f_.config.blankIdx;
    if (!advance) {
      emitToken(y, t, tokenizer, run, hOut, cOut);
      advance = ++symbols >= kDecodingSymbolsPerFrame;
    }
    if (!advance) continue;
    if (t + 1 >= frames) co_return;
    ++t;
    prepareFrame();
    fresh = decodingPreallocDisabled();
    symbols = 0;
  }
}

}  // namespace sondrel
