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

// The cap also ends a frame: the tenth emission moves decoding on without waiting for a blank, so
// a model that gives no blank still finishes each frame.
constexpr std::int64_t kDecodingSymbolsPerFrame = 10;
constexpr const char* kDecodingNoPath = "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";

// The steady clock does not jump with the wall clock, so the difference of two readings is an
// elapsed time. A single reading means nothing by itself.
std::uint64_t decodingNanos() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Read anew for every chunk, so a change takes effect from the next chunk on. The value is copied
// because a later setenv may invalidate the pointer from getenv.
std::optional<std::string> decodingSmartSwitch() {
  const char* value = std::getenv("SONDREL_ENABLE_SMART_SPECULATIVE");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Presence alone counts: a variable set to the empty string also turns the shared token buffers
// off.
bool decodingPreallocDisabled() { return std::getenv("SONDREL_DISABLE_TOKEN_PREALLOC") != nullptr; }

// Reads the first element of the argmax model's output. The direct read needs int32 values in
// contiguous storage; other layouts go through a float, which holds whole numbers exactly up to
// 16,777,216.
std::int32_t decodingTokenId(const MLMultiArray& tokenId) {
  if (tokenId.count() < 1) throwMultilingualShape("token_id", tokenId);
  if (tokenId.dataType() == MLMultiArrayDataType::int32 && tokenId.isContiguous()) {
    return static_cast<const std::int32_t*>(tokenId.dataPointer())[0];
  }
  return static_cast<std::int32_t>(tokenId.floatValue(0));
}

}  // namespace

// Decodes the token by itself. A detected language is put back in angle brackets, so "de" becomes
// "<de>", the form emitToken looks for; a token with neither language nor text gives nullopt.
std::optional<std::string> languageTagText(std::int64_t token, const NemotronMultilingualTokenizer& tokenizer) {
  const auto decoded = tokenizer.decode({token});
  if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
  if (!decoded.text.empty()) return decoded.text;
  return std::nullopt;
}

// Language tags get no timing, so the timings can be fewer than the accumulated token ids and must
// not be matched to them by index.
void StreamingNemotronMultilingualAsrManager::appendTokenTiming(std::int64_t token, std::int64_t frame,
                                                                const NemotronMultilingualTokenizer& tokenizer) {
  if (f_.config.langTagTokenIds.contains(token)) return;
  // A frame lasts 0.08 s, counted from the start of the stream: with a frame base of 14, frame 1
  // starts at 15 * 0.08 = 1.2 s.
  const double start = static_cast<double>(f_.absoluteFrameBase + frame) * 0.08;
  f_.accumulatedTokenTimings.push_back(
      TokenTiming{tokenizer.rawToken(token).value_or(""), token, start, start + 0.08, 1.0F});
}

// Called for non-blank tokens. The new decoder state is taken over here and nowhere else on the
// per-frame paths, so a blank step leaves both token and state as they were. The stream's token
// list and timings grow at once, while run reaches f_ when decodeAndStore ends.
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
  // The size is tested before front() and back(), which need a non-empty string. The first
  // language found stays; later tags do not replace it.
  if (tag && tag->size() > 1 && tag->front() == '<' && tag->back() == '>' && !f_.firstDetectedLanguage) {
    f_.firstDetectedLanguage = tag->substr(1, tag->size() - 2);
  }
}

// Decodes ready-made encoder frames without running the encoder. Models must be loaded first,
// since the decoder state and the tokenizer are required.
Task<void> StreamingNemotronMultilingualAsrManager::TEST_decodeChunk(Array encoded, Array encoderProj) {
  co_await korvello::hopTo(executor());
  if (!f_.hState || !f_.cState || !f_.tokenizer) throw ASRError::notInitialized();
  co_await decodeAndStore(encoded, encoderProj, f_.tokenizer, decodingNanos());
  // Raised after decoding, because the timings of this chunk are computed from the old base. A
  // throw above leaves the base and the chunk count unchanged.
  f_.absoluteFrameBase += encoded->shape()[2];
  ++f_.processedChunks;
}

// Runs the chunk on a local DecodeRun and writes it back at the end. The arrays and the tokenizer
// are taken by value, so they stay alive while the coroutine is suspended.
Task<void> StreamingNemotronMultilingualAsrManager::decodeAndStore(
    Array encoded, Array encoderProj, std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer,
    std::uint64_t decodeStart) {
  if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
  if (encoded->shape().size() != 3 || encoded->shape()[0] < 1) throwMultilingualShape("encoded", *encoded);
  const std::int64_t frames = encoded->shape()[2];
  DecodeRun run{f_.lastToken, f_.hState, f_.cState, {}};
  // Chosen once per chunk. An unset switch counts as enabled; the batched joint, the bare decoder
  // and the projected frames must all be there, otherwise the per-frame paths take the chunk.
  const bool speculative = !isExplicitlyDisabled(decodingSmartSwitch()) &&
                           f_.jointNoEncProjBatched && f_.decoder && encoderProj;
  if (speculative) {
    co_await decodeSpeculativeBlank(encoded, encoderProj, frames, f_.decoder, f_.jointNoEncProjBatched, run, *tokenizer);
  } else if (frames > 0) {
    // Needs at least one frame, since decodeFrames prepares frame 0 before its loop. An empty
    // chunk therefore also raises no error about a missing decode path.
    co_await decodeFrames(encoded, encoderProj, *tokenizer, run);
  }
  f_.decNanos += decodingNanos() - decodeStart;
  // Reached when every step has succeeded, so a throw during decoding leaves the last token and
  // the decoder state of the previous chunk in place.
  f_.lastToken = run.lastToken;
  f_.hState = run.hState;
  f_.cState = run.cState;
  if (!run.chunkTokens.empty() && f_.partialCallback) {
    // The local copy keeps the callable alive during the call even if the field is replaced
    // meanwhile. It gets the text of the whole stream so far, once per chunk that emitted
    // something.
    const auto callback = f_.partialCallback;
    callback(tokenizer->decode(f_.accumulatedTokenIds).text);
  }
}

// The step buffers are shared by all frames: the next call overwrites what the previous result
// points to, so a frame must be finished before the next is prepared.
StreamingNemotronMultilingualAsrManager::FrameStepInputs StreamingNemotronMultilingualAsrManager::frameStepInputs(
    const Array& encoded, const Array& encoderProj, std::int64_t frame) {
  FrameStepInputs inputs;
  if (f_.encoderStepBuf) {
    copyEncoderFrame(*encoded, frame, *f_.encoderStepBuf);
    inputs.encoderFrame = f_.encoderStepBuf;
  } else {
    inputs.encoderFrame = sliceEncoderFrame(*encoded, frame);
  }
  // Without a projection projectedFrame stays null, and decodeFrameStep passes over the noencproj
  // model. If that model arrives in the middle of a frame, it is first used on the next one.
  if (encoderProj && f_.decoderJointNoEncProj) {
    if (f_.encoderProjStepBuf) {
      copyProjectedFrame(*encoderProj, frame, *f_.encoderProjStepBuf);
      inputs.projectedFrame = f_.encoderProjStepBuf;
    } else {
      inputs.projectedFrame = sliceProjectedFrame(*encoderProj, frame);
    }
  }
  return inputs;
}

// Runs one prediction and returns its token and new state without touching run, so the caller can
// drop the state when the token is blank.
Task<StreamingNemotronMultilingualAsrManager::FrameStepResult> StreamingNemotronMultilingualAsrManager::decodeFrameStep(
    const FrameStepInputs& frame, const Array& token, const Array& tokenLength, const DecodeRun& run,
    const FrameStepTexts& texts) {
  std::map<std::string, MLFeatureValue, std::less<>> inputs{{"token", MLFeatureValue::multiArray(token)},
                                                            {"token_length", MLFeatureValue::multiArray(tokenLength)},
                                                            {"h_in", MLFeatureValue::multiArray(run.hState)},
                                                            {"c_in", MLFeatureValue::multiArray(run.cState)}};
  FrameStepResult result;
  if (f_.decoderJointNoEncProj && frame.projectedFrame) {
    // The handle and its options are copied before the await, so the model stays alive if the
    // field changes while the prediction is suspended. The other branches do the same.
    const Model model = f_.decoderJointNoEncProj;
    const auto options = f_.decoderJointNoEncProjPredictionOptions.value_or(korvello::MLPredictionOptions{});
    inputs.emplace("encoder_proj", MLFeatureValue::multiArray(frame.projectedFrame));
    const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
    const auto output = co_await runModel("decoder_joint_noencproj", *model, provider, options);
    const auto logits = multilingualOutput(*output, "logits");
    result.hState = multilingualOutput(*output, "h_out");
    result.cState = multilingualOutput(*output, "c_out");
    if (!logits || !result.hState || !result.cState) throw ASRError::processingFailed(texts.fusedNoEncProj);
    result.token = indexOfMaximum(*logits);
  } else if (f_.decoderJointArgmax) {
    const Model model = f_.decoderJointArgmax;
    const auto options = f_.decoderJointArgmaxPredictionOptions.value_or(korvello::MLPredictionOptions{});
    inputs.emplace("encoder", MLFeatureValue::multiArray(frame.encoderFrame));
    const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
    const auto output = co_await runModel("decoder_joint_argmax", *model, provider, options);
    const auto tokenId = multilingualOutput(*output, "token_id");
    result.hState = multilingualOutput(*output, "h_out");
    result.cState = multilingualOutput(*output, "c_out");
    if (!tokenId || !result.hState || !result.cState) throw ASRError::processingFailed(texts.fusedArgmax);
    result.token = decodingTokenId(*tokenId);
  } else if (f_.decoderJoint) {
    const Model model = f_.decoderJoint;
    const auto options = f_.decoderJointPredictionOptions.value_or(korvello::MLPredictionOptions{});
    inputs.emplace("encoder", MLFeatureValue::multiArray(frame.encoderFrame));
    const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
    const auto output = co_await runModel("decoder_joint", *model, provider, options);
    const auto logits = multilingualOutput(*output, "logits");
    result.hState = multilingualOutput(*output, "h_out");
    result.cState = multilingualOutput(*output, "c_out");
    if (!logits || !result.hState || !result.cState) throw ASRError::processingFailed(texts.fused);
    result.token = indexOfMaximum(*logits);
  } else if (f_.decoder && f_.joint) {
    const Model model = f_.decoder;
    // Taken together with the decoder, before the first await, so that both predictions of the
    // step use the pair that was held at its start.
    const Model joint = f_.joint;
    const auto decoderOptions = texts.bareModelOptions
                                    ? f_.decoderPredictionOptions.value_or(korvello::MLPredictionOptions{})
                                    : korvello::MLPredictionOptions{};
    const auto jointOptions = texts.bareModelOptions ? f_.jointPredictionOptions.value_or(korvello::MLPredictionOptions{})
                                                     : korvello::MLPredictionOptions{};
    const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
    const auto output = co_await runModel("decoder", *model, provider, decoderOptions);
    const auto decoderOut = multilingualOutput(*output, "decoder_out");
    result.hState = multilingualOutput(*output, "h_out");
    result.cState = multilingualOutput(*output, "c_out");
    // Checked before the joint runs, so a missing state output is reported as a decoder failure.
    if (!decoderOut || !result.hState || !result.cState) throw ASRError::processingFailed(texts.decoder);
    const korvello::MLDictionaryFeatureProvider jointInput(
        {{"encoder", MLFeatureValue::multiArray(frame.encoderFrame)},
         {"decoder", MLFeatureValue::multiArray(sliceFirstFrame(*decoderOut))}});
    const auto jointOutput = co_await runModel("joint", *joint, jointInput, jointOptions);
    const auto logits = multilingualOutput(*jointOutput, "logits");
    if (!logits) throw ASRError::processingFailed(texts.joint);
    result.token = indexOfMaximum(*logits);
  } else {
    // Also reached when the noencproj model is held but the chunk came without projected frames.
    throw ASRError::processingFailed(kDecodingNoPath);
  }
  co_return result;
}

// Repeats steps on a frame until a blank or the tenth token, then moves on. Frames scripted as 1
// 2, nothing and 3 take 3 + 1 + 2 = 6 steps, each blank included.
Task<void> StreamingNemotronMultilingualAsrManager::decodeFrames(const Array& encoded, const Array& encoderProj,
                                                                 const NemotronMultilingualTokenizer& tokenizer,
                                                                 DecodeRun& run) {
  static constexpr FrameStepTexts kPerFrameTexts{"B3+B1 fused decoder_joint_noencproj failed",
                                                 "Triple-fused decoder_joint_argmax failed",
                                                 "Fused decoder_joint failed",
                                                 "Decoder failed",
                                                 "Joint failed",
                                                 true};
  const std::int64_t frames = encoded->shape()[2];
  std::int64_t t = 0;
  std::int64_t symbols = 0;
  // Read once per frame, so a switch set in the middle of a frame takes effect from the next
  // frame.
  bool fresh = decodingPreallocDisabled();
  FrameStepInputs frame = frameStepInputs(encoded, encoderProj, t);
  while (true) {
    const Array token = !fresh && f_.tokenInputBuf ? f_.tokenInputBuf : makeInt32Value({1, 1}, run.lastToken);
    // The shared buffer still holds the token of an earlier step and must be overwritten before
    // each prediction.
    static_cast<std::int32_t*>(token->dataPointer())[0] = run.lastToken;
    const Array tokenLength = !fresh && f_.tokenLenBuf ? f_.tokenLenBuf : makeInt32Value({1}, 1);
    auto step = decodeFrameStep(frame, token, tokenLength, run, kPerFrameTexts);
    FrameStepResult result = co_await std::move(step);
    bool advance = result.token == f_.config.blankIdx;
    if (!advance) {
      emitToken(result.token, t, tokenizer, run, result.hState, result.cState);
      advance = ++symbols >= kDecodingSymbolsPerFrame;
    }
    if (!advance) continue;
    // Tested before the next frame is prepared, so no frame past the end is read.
    if (t + 1 >= frames) co_return;
    ++t;
    frame = frameStepInputs(encoded, encoderProj, t);
    fresh = decodingPreallocDisabled();
    symbols = 0;
  }
}

}  // namespace sondrel
