/*
 * Runs the model calls behind one audio frame and keeps the state that links one frame to the
 * next. A frame goes through the flow-LM step, the flow decoder and the Mimi decoder in that
 * order, since each takes what the one before returned. Calls build named inputs, await the
 * prediction, then check and read the outputs. The KV cache and the Mimi state are replaced only
 * after the logit or the audio has been read, so a bad one leaves them as they were. Both must go
 * back in with the next frame, and calls sharing a state must not overlap.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_frame_steps.h"

#include <cstring>
#include <fmt/format.h>

#include "core/file_io.h"
#include "core/file_system.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"

namespace sondrel::PocketTtsSynthesizer {

namespace {

PocketTTSError pocketStepFailure(const std::string& message) { return PocketTTSError::processingFailed(message); }

// Folds an absent output into the same null as a missing array, so callers need one test before
// they raise an error.
Tensor frameOutputTensor(const korvello::MLFeatureProvider& outputs, std::string_view name) {
  std::optional<korvello::MLFeatureValue> value = outputs.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// Copies without a bounds check: `values` must not hold more floats than the shape has elements.
// Fewer are allowed and leave the tail as makeZeroTensor made it.
Tensor frameFloatTensor(std::vector<std::int64_t> shape, std::span<const float> values) {
  Tensor tensor = makeZeroTensor(std::move(shape));
  std::copy(values.begin(), values.end(), static_cast<float*>(tensor->dataPointer()));
  return tensor;
}

}  // namespace

korvello::Task<FlowLMStepResult> runFlowLMStep(Tensor sequence, Tensor bosEmb, KVCacheState& state,
                                               const korvello::MLModel& model, const PocketTtsLayerKeys& keys) {
  // Both keys are optional and are dereferenced further down, so this test has to come before the
  // model runs.
  if (!keys.transformerOut || !keys.eosLogit) {
    throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
  }
  PocketTtsInputs inputs;
  inputs.emplace("sequence", korvello::MLFeatureValue::multiArray(std::move(sequence)));
  if (!keys.vCacheKeys) inputs.emplace("bos_emb", korvello::MLFeatureValue::multiArray(std::move(bosEmb)));
  addKVCacheInputs(inputs, state, static_cast<std::int64_t>(keys.cacheKeys.size()));
  auto outputs = co_await predictPocketTts("flowlm_step", model, std::move(inputs));

  Tensor transformerOut = frameOutputTensor(*outputs, *keys.transformerOut);
  if (!transformerOut) throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
  Tensor eos = frameOutputTensor(*outputs, *keys.eosLogit);
  if (!eos) throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
  // Asking for one value makes an empty tensor fail inside readFloatOutput, which keeps front()
  // valid.
  const float eosLogit = readFloatOutput(*eos, *keys.eosLogit, 1, pocketStepFailure).front();
  updateKVCache(state, *outputs, keys, "flowlm_step");
  co_return FlowLMStepResult{std::move(transformerOut), eosLogit};
}

// The vector from readFloatOutput is a temporary, but it lives until the whole return expression
// ends, so the span made from it stays valid during the copy.
Tensor makeTransformerOutTensor(const korvello::MLMultiArray& transformerOut, std::int64_t count) {
  return frameFloatTensor({1, count}, readFloatOutput(transformerOut, "transformer_out", count, pocketStepFailure));
}

korvello::Task<std::vector<float>> runFlowDecoder(Tensor transformerOut, const korvello::MLModel& model,
                                                  SeededRNG& rng, float temperature) {
  // Calls sharing one generator must run in the same order to give the same noise for a seed.
  const std::array<float, 32> noise = flowNoise(rng, temperature);
  PocketTtsInputs inputs;
  inputs.emplace("transformer_out", korvello::MLFeatureValue::multiArray(
                                        makeTransformerOutTensor(*transformerOut, PocketTtsConstants::transformerDim)));
  inputs.emplace("latent_init", korvello::MLFeatureValue::multiArray(frameFloatTensor({1, 32}, noise)));
  auto outputs = co_await predictPocketTts("flow_decoder", model, std::move(inputs));

  const auto& described = model.modelDescription().outputDescriptionsByName;
  std::string name;
  if (described.contains("latent_final")) {
    name = "latent_final";
  } else if (!described.empty()) {
    // Takes whichever entry the map yields first, so the choice is clear-cut only for a model with
    // a single output.
    name = described.begin()->first;
  }
  Tensor latent = frameOutputTensor(*outputs, name);
  if (!latent) throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
  co_return readFloatOutput(*latent, name, PocketTtsConstants::latentDim, pocketStepFailure);
}

MimiState loadMimiInitialState(const std::filesystem::path& repoDirectory,
                               const std::map<std::string, std::vector<std::int64_t>, std::less<>>& stateShapes) {
  const std::filesystem::path folder = repoDirectory / "constants_bin" / "mimi_init_state";
  MimiState state;
  for (const auto& [name, shape] : stateShapes) {
    Tensor tensor = makeZeroTensor(shape);
    // An empty tensor has nothing to load but is still stored below, because runMimiDecoder
    // refuses a mapped input without an entry.
    if (tensor->count() > 0) {
      const std::string file = (folder / (name + ".bin")).string();
      if (korvello::pathExists(file)) {
        const std::string bytes = korvello::readFileContents(file);
        // The exact match keeps memcpy inside the tensor and rules out a partly filled state. A
        // shape of [1, 4, 8] has 32 floats and needs 128 bytes; a 124-byte file is ignored.
        if (bytes.size() == static_cast<std::size_t>(tensor->count()) * sizeof(float)) {
          std::memcpy(tensor->dataPointer(), bytes.data(), bytes.size());
        }
      }
    }
    state.tensors.insert_or_assign(name, std::move(tensor));
  }
  return state;
}

// The latent, output name and mapping are held by value and so survive the await; `state` and
// `model` are references and must outlive the task.
korvello::Task<std::vector<float>> runMimiDecoder(std::vector<float> latent, MimiState& state,
                                                  const korvello::MLModel& model, std::string audioOutput,
                                                  std::vector<std::pair<std::string, std::string>> stateMapping) {
  PocketTtsInputs inputs;
  // Clips to the 32 slots of the tensor: 40 values lose their last 8, while 20 values leave the
  // last 12 slots at their start values.
  const std::span<const float> latentValues = std::span<const float>(latent).first(std::min<std::size_t>(latent.size(), 32));
  inputs.emplace("latent", korvello::MLFeatureValue::multiArray(frameFloatTensor({1, 32}, latentValues)));
  for (const auto& [input, output] : stateMapping) {
    auto found = state.tensors.find(input);
    if (found == state.tensors.end() || !found->second) {
      throw PocketTTSError::processingFailed("Mimi state missing tensor '" + input + "'");
    }
    inputs.insert_or_assign(input, korvello::MLFeatureValue::multiArray(found->second));
  }
  auto outputs = co_await predictPocketTts("mimi_decoder", model, std::move(inputs));

  Tensor audio = frameOutputTensor(*outputs, audioOutput);
  if (!audio) throw PocketTTSError::processingFailed("Missing Mimi audio output");
  std::vector<float> samples = readFloatOutput(*audio, audioOutput, PocketTtsConstants::samplesPerFrame, pocketStepFailure);
  for (const auto& [input, output] : stateMapping) {
    Tensor next = frameOutputTensor(*outputs, output);
    if (!next) {
      throw PocketTTSError::processingFailed("Missing Mimi state output: " + output + " (for " + input + ")");
    }
    // Stored under the input name, so the same mapping finds it on the next call. If a later
    // pair's output is missing, the pairs before it have already been replaced.
    state.tensors.insert_or_assign(input, std::move(next));
  }
  co_return samples;
}

}  // namespace sondrel::PocketTtsSynthesizer
