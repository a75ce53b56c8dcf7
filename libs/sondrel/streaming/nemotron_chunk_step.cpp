/*
 * Turns one chunk of samples into tokens by greedy transducer search. The mel features and the mel
 * cache of the previous chunk form the encoder input, which runs together with three encoder
 * caches. A loop then asks the decoder and joint, or the fused model in their place, for one token
 * at a time on each encoder frame. Results collect in a copy of the stream state, which replaces
 * the caller's at the end.
 */
#include "libs/sondrel/streaming/nemotron_chunk_step.h"

#include "libs/sondrel/asr/manager/asr_error.h"

namespace sondrel {

namespace {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// Writes the first element only, so the shape must hold exactly one: {1} or {1, 1} here.
std::shared_ptr<MLMultiArray> nemotronInt32(std::vector<std::int64_t> shape, std::int32_t value) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(array->dataPointer()) = value;
  return array;
}

// Null stands for an absent output. The caller decides what that means: a missing cache keeps its
// old value, a missing "encoded", "logits" or decoder output fails the chunk.
std::shared_ptr<MLMultiArray> nemotronOutput(const korvello::MLFeatureProvider& output, const char* name) {
  const auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// Index of the largest score; the lowest index among equals.
std::int64_t nemotronWinner(const MLMultiArray& logits) {
  std::int64_t best = 0;
  float bestScore = 0;
  // The first score seeds the maximum, so all-negative logits work: {-3, -1, -2} gives 1. Empty
  // logits give 0.
  for (std::int64_t i = 0; i < logits.count(); ++i) {
    const float score = logits.floatValue(i);
    if (i == 0 || score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

}  // namespace

void NemotronChunkStep::process(NemotronStreamState& state, std::span<const float> samples) const {
  if (melExtractor == nullptr || !models.encoder || !models.decoder || !models.joint || !state.cacheChannel ||
      !state.cacheTime || !state.cacheLen || !state.hState || !state.cState) {
    throw ASRError::notInitialized();
  }
  const auto mel = melExtractor->extract(samples);
  // Reads the mel cache of the previous chunk, which may still be null on the first one; the guard
  // above does not ask for it.
  const auto input = nemotronEncoderInput(config, state.melCache, *mel);
  const korvello::MLDictionaryFeatureProvider encoderInput(
      {{"mel", MLFeatureValue::multiArray(input)},
       {"mel_length", MLFeatureValue::multiArray(nemotronInt32({1}, static_cast<std::int32_t>(config.totalMelFrames)))},
       {"cache_channel", MLFeatureValue::multiArray(state.cacheChannel)},
       {"cache_time", MLFeatureValue::multiArray(state.cacheTime)},
       {"cache_len", MLFeatureValue::multiArray(state.cacheLen)}});
  const auto encoderOutput = models.encoder->prediction(encoderInput);

  // Everything below works on a copy, committed only when the chunk succeeds.
  NemotronStreamState next = state;
  // The copy shares its arrays with the caller's state, so a new cache must replace the pointer
  // and not be written into the old array.
  if (auto cache = nemotronOutput(*encoderOutput, "cache_channel_out")) next.cacheChannel = std::move(cache);
  if (auto cache = nemotronOutput(*encoderOutput, "cache_time_out")) next.cacheTime = std::move(cache);
  if (auto cache = nemotronOutput(*encoderOutput, "cache_len_out")) next.cacheLen = std::move(cache);
  const auto encoded = nemotronOutput(*encoderOutput, "encoded");
  if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
  next.melCache = nemotronNextMelCache(config, *mel);

  const std::int64_t frames = nemotronFrameCount(*encoded);
  bool emitted = false;
  for (std::int64_t t = 0; t < frames; ++t) {
    const auto frame = nemotronEncoderFrame(*encoded, t);
    // Counts emissions, not model calls: ten tokens end a frame without an eleventh call, while
    // three tokens and a blank take four.
    for (int symbols = 0; symbols < kMaxSymbolsPerFrame;) {
      const auto token = nemotronInt32({1, 1}, next.lastToken);
      const auto tokenLength = nemotronInt32({1}, 1);
      std::shared_ptr<MLMultiArray> logits, h, c;
      if (models.decoderJoint) {
        const korvello::MLDictionaryFeatureProvider fusedInput(
            {{"token", MLFeatureValue::multiArray(token)}, {"token_length", MLFeatureValue::multiArray(tokenLength)},
             {"h_in", MLFeatureValue::multiArray(next.hState)}, {"c_in", MLFeatureValue::multiArray(next.cState)},
             {"encoder", MLFeatureValue::multiArray(frame)}});
        const auto output = models.decoderJoint->prediction(fusedInput);
        logits = nemotronOutput(*output, "logits");
        h = nemotronOutput(*output, "h_out");
        c = nemotronOutput(*output, "c_out");
        if (!logits || !h || !c) throw ASRError::processingFailed("Fused decoder_joint failed");
      } else {
        const korvello::MLDictionaryFeatureProvider decoderInput(
            {{"token", MLFeatureValue::multiArray(token)}, {"token_length", MLFeatureValue::multiArray(tokenLength)},
             {"h_in", MLFeatureValue::multiArray(next.hState)}, {"c_in", MLFeatureValue::multiArray(next.cState)}});
        const auto decoderOutput = models.decoder->prediction(decoderInput);
        const auto decoderOut = nemotronOutput(*decoderOutput, "decoder_out");
        h = nemotronOutput(*decoderOutput, "h_out");
        c = nemotronOutput(*decoderOutput, "c_out");
        if (!decoderOut || !h || !c) throw ASRError::processingFailed("Decoder failed");
        const korvello::MLDictionaryFeatureProvider jointInput(
            {{"encoder", MLFeatureValue::multiArray(frame)},
             {"decoder", MLFeatureValue::multiArray(nemotronFirstDecoderFrame(*decoderOut))}});
        const auto jointOutput = models.joint->prediction(jointInput);
        logits = nemotronOutput(*jointOutput, "logits");
        if (!logits) throw ASRError::processingFailed("Joint failed");
      }
      const std::int64_t winner = nemotronWinner(*logits);
      // Leaves before h, c and lastToken are taken over, so the next frame queries the decoder
      // with the state of the last real token.
      if (winner == config.blankIdx) break;
      next.accumulatedTokenIds.push_back(winner);
      // With a base of 140 and t = 3 the frame is 143, so the token starts at 143 * 0.08 = 11.44 s
      // and ends at 11.52 s.
      const std::int64_t absoluteFrame = next.absoluteFrameBase + t;
      const double start = static_cast<double>(absoluteFrame) * kFrameSeconds;
      const auto piece = tokenizer != nullptr ? tokenizer->piece(winner) : std::nullopt;
      // The confidence is a constant 1, not a score from the logits. A token without a piece is
      // kept with empty text.
      next.accumulatedTokenTimings.push_back({piece.value_or(""), winner, start, start + kFrameSeconds, 1.0f});
      next.lastToken = static_cast<std::int32_t>(winner);
      next.hState = std::move(h);
      next.cState = std::move(c);
      emitted = true;
      ++symbols;
    }
  }
  // Blank frames count too; otherwise the times of later chunks would slip back by the silent
  // frames.
  next.absoluteFrameBase += frames;
  next.processedChunks += 1;
  state = std::move(next);
  // Reads the ids from state because next has been moved from. The whole list is decoded, so a
  // partial replaces the one before it.
  if (emitted && partialCallback && tokenizer != nullptr) partialCallback(tokenizer->decode(state.accumulatedTokenIds));
}

}  // namespace sondrel
