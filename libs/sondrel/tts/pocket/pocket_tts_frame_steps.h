// The three model calls that make one frame of the Pocket step pipeline:
// the flow-LM step (previous latent → transformer output and end-of-speech
// logit, advancing the KV cache), the fused flow decoder (transformer
// output and Gaussian noise → 32-value latent) and the streaming Mimi
// decoder (latent → 1920 samples, carrying its own state), plus the Mimi
// state's start from the pack's "mimi_init_state" files.
//
//   auto [transformerOut, eos] = co_await runFlowLMStep(sequence, bosEmb, state, *flowlm, keys);
//   auto latent = co_await runFlowDecoder(transformerOut, *decoder, rng, 0.7f);
//   auto samples = co_await runMimiDecoder(latent, mimiState, *mimi, keys.audioOutput, keys.stateMapping);
//
// Model outputs are read as float32, float16 converted; anything else, or
// too few values, fails naming the output. Failures are PocketTTSError
// (processingFailed); model errors pass unchanged. Thread rule: the
// caller's task; the in-out values belong to the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/tts/pocket/pocket_tts_kv_cache.h"
#include "libs/sondrel/tts/pocket/pocket_tts_model_keys.h"
#include "libs/sondrel/tts/pocket/seeded_rng.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel::PocketTtsSynthesizer {

struct MimiState {
  std::map<std::string, Tensor, std::less<>> tensors;  // state input name → tensor to feed next
};

struct FlowLMStepResult {
  Tensor transformerOut;
  float eosLogit = 0.0f;
};

// "bos_emb" is sent only in the stacked layout.
korvello::Task<FlowLMStepResult> runFlowLMStep(Tensor sequence, Tensor bosEmb, KVCacheState& state,
                                               const korvello::MLModel& model, const PocketTtsLayerKeys& keys);

// The generator moves by 64 draws (and rejections) before anything can fail
// but the temperature check.
korvello::Task<std::vector<float>> runFlowDecoder(Tensor transformerOut, const korvello::MLModel& model,
                                                  SeededRNG& rng, float temperature);

// [1, count] with the first `count` values.
Tensor makeTransformerOutTensor(const korvello::MLMultiArray& transformerOut, std::int64_t count);

// Zeros where a file is missing or of another size; a file that exists but
// cannot be read fails with its read error.
MimiState loadMimiInitialState(const std::filesystem::path& repoDirectory,
                               const std::map<std::string, std::vector<std::int64_t>, std::less<>>& stateShapes);

korvello::Task<std::vector<float>> runMimiDecoder(std::vector<float> latent, MimiState& state,
                                                  const korvello::MLModel& model, std::string audioOutput,
                                                  std::vector<std::pair<std::string, std::string>> stateMapping);

}  // namespace sondrel::PocketTtsSynthesizer
