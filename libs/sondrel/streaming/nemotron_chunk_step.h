// One chunk of the English Nemotron streaming recognizer: mel features, one
// cache-aware encoder call, greedy transducer decoding of its frames (at
// most ten tokens per frame, the fused decoder-joint model when loaded), the
// new tokens with their 80 ms frame timings, and the running transcript to
// the partial callback.
//
//   NemotronChunkStep step{config, extractor, models, tokenizer.get(), onPartial};
//   step.process(state, samples);  // samples: config.chunkSamples() of them
//
// A chunk commits the caches, the mel cache, the decoder state, the tokens,
// timings and counters together, only when it succeeds: a failed chunk
// leaves `state` as it was, so a retry decodes it over the same state.
// Runs on its owner's executor, one chunk at a time; the callback is called
// synchronously there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "libs/sondrel/runtime/asr_result.h"
#include "libs/sondrel/streaming/nemotron_streaming_config.h"
#include "libs/sondrel/streaming/nemotron_tensors.h"
#include "libs/sondrel/streaming/tokenizer.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct NemotronModels {
  std::shared_ptr<const korvello::MLModel> encoder;
  std::shared_ptr<const korvello::MLModel> decoder;
  std::shared_ptr<const korvello::MLModel> joint;
  std::shared_ptr<const korvello::MLModel> decoderJoint;  // optional fused model
};

// What the recognizer carries from chunk to chunk.
struct NemotronStreamState {
  std::shared_ptr<korvello::MLMultiArray> cacheChannel;
  std::shared_ptr<korvello::MLMultiArray> cacheTime;
  std::shared_ptr<korvello::MLMultiArray> cacheLen;
  std::shared_ptr<korvello::MLMultiArray> melCache;
  std::shared_ptr<korvello::MLMultiArray> hState;
  std::shared_ptr<korvello::MLMultiArray> cState;
  std::int32_t lastToken = 0;
  std::vector<std::int64_t> accumulatedTokenIds;
  std::vector<TokenTiming> accumulatedTokenTimings;
  std::int64_t absoluteFrameBase = 0;  // encoder frames before the next chunk
  std::int64_t processedChunks = 0;
};

struct NemotronChunkStep {
  static constexpr int kMaxSymbolsPerFrame = 10;
  static constexpr double kFrameSeconds = 0.08;

  const NemotronStreamingConfig& config;
  const NemotronMelExtractor* melExtractor;
  const NemotronModels& models;
  const Tokenizer* tokenizer;  // optional: without it texts are empty and no partial is sent
  const std::function<void(const std::string&)>& partialCallback;

  // Throws ASRError.notInitialized for a missing model, extractor or state
  // (the fused model may be absent, the separate ones may not),
  // ASRError.processingFailed "Encoder failed to produce output", "Fused
  // decoder_joint failed", "Decoder failed" or "Joint failed", and the
  // models' own errors.
  void process(NemotronStreamState& state, std::span<const float> samples) const;
};

}  // namespace sondrel
