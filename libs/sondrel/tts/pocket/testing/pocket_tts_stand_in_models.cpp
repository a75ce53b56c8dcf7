/*
 * Builds synthetic models for the synthesizer whose outputs are simple arithmetic on their inputs,
 * so a test can work out each expected value by hand. Every builder pairs a description of feature
 * names and shapes with a function computing the outputs, and the two must agree on names.
 * Conditioning rows land in the caches at the current position, the language model adds 1 to the
 * sequence, the flow decoder adds the noise, and the audio decoder echoes its latent and state
 * into the first samples. The last function swaps these models into a store's loaded parts.
 */
#include "libs/sondrel/tts/pocket/testing/pocket_tts_stand_in_models.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>


namespace sondrel::testing {

namespace {

using korvello::MLFeatureDescription;
using korvello::MLModelComputation;
using korvello::MLModelDescription;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using StandInArrays = std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>>;

// One cache row holds 16 × 64 = 1024 floats, exactly the width of a conditioning row, so row *
// kStandInWidth is the flat offset of a row. The width and the last two cache dimensions have to
// change together.
constexpr std::int64_t kStandInRows = 512;
constexpr std::int64_t kStandInWidth = 1024;

MLFeatureDescription standInFeature(const std::string& name, std::vector<std::int64_t> shape,
                                    MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  korvello::MLMultiArrayConstraint constraint;
  constraint.dataType = type;
  constraint.shape = shape;
  // Equal lower and upper bounds describe each dimension as fixed; {1, 32} becomes the ranges 1..1
  // and 32..32.
  for (std::int64_t d : shape) constraint.shapeConstraint.sizeRangeForDimension.emplace_back(d, d);
  return {name, korvello::MLFeatureType::multiArray, constraint};
}

// A name added twice keeps only the later description.
void addStandIn(std::map<std::string, MLFeatureDescription, std::less<>>& features, const std::string& name,
                std::vector<std::int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  features.insert_or_assign(name, standInFeature(name, std::move(shape), type));
}

// The cast is unchecked, so the array must be float32. Arrays that may be float16 are written
// through setFloatValue instead.
float* standInFloats(const std::shared_ptr<MLMultiArray>& array) { return static_cast<float*>(array->dataPointer()); }

// Gives a body its own array to write into, because the input map shares its arrays with the
// caller. The byte copy expects the source elements to lie contiguously, and it works for either
// element type.
std::shared_ptr<MLMultiArray> standInCopy(const MLMultiArray& source) {
  auto copy = MLMultiArray::make(source.shape(), source.dataType());
  std::memcpy(copy->dataPointer(), source.dataPointer(),
              static_cast<std::size_t>(source.count()) * korvello::elementSize(source.dataType()));
  return copy;
}

std::shared_ptr<MLMultiArray> standInScalar(float value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
  standInFloats(array)[0] = value;
  return array;
}

// Adapts a plain function to the computation interface. The bodies capture their options by value,
// so they stay valid after the builder returns.
class StandInComputation final : public MLModelComputation {
public:
  explicit StandInComputation(std::function<StandInArrays(const StandInArrays&)> body) : body_(std::move(body)) {}
  StandInArrays predict(const StandInArrays& inputs) const override { return body_(inputs); }

private:
  std::function<StandInArrays(const StandInArrays&)> body_;
};

std::shared_ptr<korvello::MLModel> standInModel(MLModelDescription description,
                                                std::function<StandInArrays(const StandInArrays&)> body) {
  return korvello::MLModel::computed(std::move(description), std::make_shared<StandInComputation>(std::move(body)));
}

// Split caches hold keys and values in separate arrays of 512 rows. The joined form puts both in
// one array behind a leading dimension of 2, so a flat row offset below 512 * 1024 falls in its
// first half.
std::vector<std::int64_t> standInCacheShape(bool split) {
  return split ? std::vector<std::int64_t>{1, kStandInRows, 16, 64}
               : std::vector<std::int64_t>{2, 1, kStandInRows, 16, 64};
}

// Declares the cache and position features of every layer in one of two naming schemes. The
// helpers below build the same names for the bodies, so a renamed feature must change in both
// places.
void describeStandInCaches(MLModelDescription& description, std::int64_t layers, bool split) {
  for (std::int64_t i = 0; i < layers; ++i) {
    if (split) {
      addStandIn(description.inputDescriptionsByName, fmt::format("k_cache{}", i), standInCacheShape(true));
      addStandIn(description.inputDescriptionsByName, fmt::format("v_cache{}", i), standInCacheShape(true));
      addStandIn(description.outputDescriptionsByName, fmt::format("new_k_cache{}", i), standInCacheShape(true));
      addStandIn(description.outputDescriptionsByName, fmt::format("new_v_cache{}", i), standInCacheShape(true));
      addStandIn(description.outputDescriptionsByName, fmt::format("new_position{}", i), {1});
    } else {
      addStandIn(description.inputDescriptionsByName, fmt::format("cache{}", i), standInCacheShape(false));
      // Joined cache outputs carry odd numbers: layer 0 gives new_cache_1_out, layer 1
      // new_cache_3_out and layer 2 new_cache_5_out.
      addStandIn(description.outputDescriptionsByName, fmt::format("new_cache_{}_out", 2 * i + 1),
                 standInCacheShape(false));
      addStandIn(description.outputDescriptionsByName, fmt::format("new_position_{}", i), {1});
    }
    addStandIn(description.inputDescriptionsByName, fmt::format("position{}", i), {1});
  }
}

// Output names of layer i's cache, value cache and position.
std::string standInCacheOut(std::int64_t i, bool split) {
  return split ? fmt::format("new_k_cache{}", i) : fmt::format("new_cache_{}_out", 2 * i + 1);
}
// The two schemes differ by one underscore: layer 3 is new_position3 when split and new_position_3
// when joined.
std::string standInPositionOut(std::int64_t i, bool split) {
  return split ? fmt::format("new_position{}", i) : fmt::format("new_position_{}", i);
}
std::string standInCacheIn(std::int64_t i, bool split) {
  return split ? fmt::format("k_cache{}", i) : fmt::format("cache{}", i);
}

}  // namespace

// Writes the valid conditioning rows into each layer's cache from that layer's position onward,
// then reports the advanced position. With position 3 and valid_len 2, input rows 0 and 1 go to
// cache rows 3 and 4, and the new position is 5.
std::shared_ptr<korvello::MLModel> pocketConditioningModel(const PocketConditioningStandIn& options) {
  MLModelDescription description;
  addStandIn(description.inputDescriptionsByName, "conditioning", {1, options.window, kStandInWidth});
  // A window of 1 has no valid_len input; the body tests the same condition and takes its single
  // row as valid.
  if (options.window > 1) addStandIn(description.inputDescriptionsByName, "valid_len", {1});
  describeStandInCaches(description, options.layers, options.split);
  if (!options.split) addStandIn(description.outputDescriptionsByName, "ignored_hidden", {1, 1, kStandInWidth});
  return standInModel(description, [options](const StandInArrays& inputs) {
    // The loop below reads this many rows of conditioning, so valid_len must not exceed the
    // window.
    const auto valid = options.window > 1
                           ? static_cast<std::int64_t>(standInFloats(inputs.at("valid_len"))[0])
                           : std::int64_t{1};
    const float* rows = standInFloats(inputs.at("conditioning"));
    StandInArrays outputs;
    for (std::int64_t i = 0; i < options.layers; ++i) {
      const float position = standInFloats(inputs.at(fmt::format("position{}", i)))[0];
      auto cache = standInCopy(*inputs.at(standInCacheIn(i, options.split)));
      for (std::int64_t r = 0; r < valid; ++r) {
        const auto row = static_cast<std::int64_t>(position) + r;
        // Rows outside the cache are dropped, yet the position still advances by the full count.
        // From position 510 with 4 valid rows, rows 510 and 511 are written and the new position
        // is 514.
        if (row < 0 || row >= kStandInRows) continue;
        std::memcpy(standInFloats(cache) + row * kStandInWidth, rows + r * kStandInWidth, kStandInWidth * sizeof(float));
      }
      outputs[standInCacheOut(i, options.split)] = cache;
      // The value cache is handed on as the same array, uncopied, since only the keys receive
      // rows.
      if (options.split) outputs[fmt::format("new_v_cache{}", i)] = inputs.at(fmt::format("v_cache{}", i));
      outputs[standInPositionOut(i, options.split)] = standInScalar(position + static_cast<float>(valid));
    }
    if (!options.split) outputs["ignored_hidden"] = MLMultiArray::make({1, 1, kStandInWidth}, MLMultiArrayDataType::float32);
    return outputs;
  });
}

// Puts sequence + 1 into the first 32 of the 1024 transformer values and writes none of the
// others. At least one layer is needed, because the end signal reads position0.
std::shared_ptr<korvello::MLModel> pocketFlowLMModel(std::int64_t layers, bool split) {
  MLModelDescription description;
  addStandIn(description.inputDescriptionsByName, "sequence", {1, 1, 32});
  if (!split) addStandIn(description.inputDescriptionsByName, "bos_emb", {32});
  describeStandInCaches(description, layers, split);
  addStandIn(description.outputDescriptionsByName, "transformer_out", {1, 1, kStandInWidth});
  addStandIn(description.outputDescriptionsByName, "is_eos", {1, 1, 1});
  return standInModel(description, [layers, split](const StandInArrays& inputs) {
    StandInArrays outputs;
    auto transformer = MLMultiArray::make({1, 1, kStandInWidth}, MLMultiArrayDataType::float32);
    const float* sequence = standInFloats(inputs.at("sequence"));
    for (int k = 0; k < 32; ++k) {
      float s = sequence[k];
      // In the joined scheme a NaN element is replaced by the matching bos_emb element, so NaN
      // with bos_emb 0.5 gives 1.5. The split scheme has no such input, and there a NaN stays NaN
      // through the addition.
      if (std::isnan(s) && !split) s = standInFloats(inputs.at("bos_emb"))[k];
      standInFloats(transformer)[k] = s + 1.0f;
    }
    outputs["transformer_out"] = transformer;
    auto eos = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
    // The end value grows with the position: -1 at 199, 0 at 200 and 1 at 201.
    standInFloats(eos)[0] = standInFloats(inputs.at("position0"))[0] - 200.0f;
    outputs["is_eos"] = eos;
    for (std::int64_t i = 0; i < layers; ++i) {
      // Caches come back as the same arrays they arrived in; only the positions move, by one per
      // step.
      outputs[standInCacheOut(i, split)] = inputs.at(standInCacheIn(i, split));
      if (split) outputs[fmt::format("new_v_cache{}", i)] = inputs.at(fmt::format("v_cache{}", i));
      outputs[standInPositionOut(i, split)] = standInScalar(standInFloats(inputs.at(fmt::format("position{}", i)))[0] + 1.0f);
    }
    return outputs;
  });
}

// Adds the noise to the first 32 transformer values. After the language model above, a sequence
// element 0.25 with noise 0.5 gives 0.25 + 1 + 0.5 = 1.75.
std::shared_ptr<korvello::MLModel> pocketFlowDecoderModel(const PocketFlowDecoderStandIn& options) {
  MLModelDescription description;
  addStandIn(description.inputDescriptionsByName, "transformer_out", {1, kStandInWidth});
  addStandIn(description.inputDescriptionsByName, "latent_init", {1, 32});
  const auto type = options.float16Output ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
  addStandIn(description.outputDescriptionsByName, options.outputName, {1, 32}, type);
  return standInModel(description, [options, type](const StandInArrays& inputs) {
    auto latent = MLMultiArray::make({1, 32}, type);
    for (int k = 0; k < 32; ++k) {
      // setFloatValue serves both output types, where a raw float write would only suit float32.
      latent->setFloatValue(k, standInFloats(inputs.at("transformer_out"))[k] + standInFloats(inputs.at("latent_init"))[k]);
    }
    return StandInArrays{{options.outputName, latent}};
  });
}

// Exposes its inputs in the audio: samples 0 to 31 hold the latent, sample 32 the offset and
// samples 33 to 64 the previous latent state. No later sample is written. A test can thus see from
// the audio whether state was carried between frames.
std::shared_ptr<korvello::MLModel> pocketMimiDecoderModel(bool float16Audio) {
  MLModelDescription description;
  addStandIn(description.inputDescriptionsByName, "latent", {1, 32});
  addStandIn(description.inputDescriptionsByName, "attn0_offset", {1});
  addStandIn(description.inputDescriptionsByName, "conv0_prev", {1, 32});
  addStandIn(description.inputDescriptionsByName, "conv0_first", {1, 1});
  const auto audioType = float16Audio ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
  addStandIn(description.outputDescriptionsByName, "audio_out", {1, 1, 1920}, audioType);
  // Two states return under new names, attn0_offset as offset_next and conv0_prev as prev_next,
  // while conv0_first keeps its name.
  addStandIn(description.outputDescriptionsByName, "offset_next", {1});
  addStandIn(description.outputDescriptionsByName, "prev_next", {1, 32});
  addStandIn(description.outputDescriptionsByName, "conv0_first", {1, 1});
  return standInModel(description, [audioType](const StandInArrays& inputs) {
    auto audio = MLMultiArray::make({1, 1, 1920}, audioType);
    const float* latent = standInFloats(inputs.at("latent"));
    for (int k = 0; k < 32; ++k) audio->setFloatValue(k, latent[k]);
    audio->setFloatValue(32, standInFloats(inputs.at("attn0_offset"))[0]);
    for (int k = 0; k < 32; ++k) audio->setFloatValue(33 + k, standInFloats(inputs.at("conv0_prev"))[k]);
    // The current latent becomes the next state, so feeding prev_next back as conv0_prev makes it
    // appear in samples 33 to 64 of the following frame.
    auto prev = MLMultiArray::make({1, 32}, korvello::MLMultiArrayDataType::float32);
    std::memcpy(prev->dataPointer(), latent, 32 * sizeof(float));
    return StandInArrays{{"audio_out", audio},
                         {"offset_next", standInScalar(standInFloats(inputs.at("attn0_offset"))[0] + 1.0f)},
                         {"prev_next", prev},
                         {"conv0_first", inputs.at("conv0_first")}};
  });
}

// Builds a prefill and a generate model that keep the caches as states, not as declared inputs and
// outputs. The bodies read a state under its plain name and return the updated one with the suffix
// _out. Prefill changes only the keys and generate only the values, which shows which of the two
// wrote a row.
PocketTtsStateModels pocketStateModels(const PocketStateStandIn& options) {
  const auto stateType = options.float32States ? MLMultiArrayDataType::float32 : MLMultiArrayDataType::float16;
  MLModelDescription prefill;
  MLModelDescription generate;
  // Both functions declare identical cache states, so the two descriptions agree on every state's
  // name, shape and type.
  for (auto* description : {&prefill, &generate}) {
    for (std::int64_t i = 0; i < options.layers; ++i) {
      addStandIn(description->stateDescriptionsByName, fmt::format("k_cache{}", i), standInCacheShape(true), stateType);
      addStandIn(description->stateDescriptionsByName, fmt::format("v_cache{}", i), standInCacheShape(true), stateType);
    }
    addStandIn(description->inputDescriptionsByName, "position", {1});
  }
  addStandIn(prefill.inputDescriptionsByName, "conditioning", {1, 256, kStandInWidth});
  addStandIn(prefill.inputDescriptionsByName, "valid_len", {1});
  // The body tests the same flag, so new_position is returned exactly when it is described.
  if (options.newPosition) addStandIn(prefill.outputDescriptionsByName, "new_position", {1});
  addStandIn(generate.inputDescriptionsByName, "sequence", {1, 1, 32});
  addStandIn(generate.inputDescriptionsByName, "latent_init", {1, 32});
  addStandIn(generate.outputDescriptionsByName, "latent_final", {1, 32});
  addStandIn(generate.outputDescriptionsByName, "is_eos", {1, 1, 1});

  auto prefillBody = [options](const StandInArrays& inputs) {
    const float position = standInFloats(inputs.at("position"))[0];
    const auto valid = static_cast<std::int64_t>(standInFloats(inputs.at("valid_len"))[0]);
    const float* rows = standInFloats(inputs.at("conditioning"));
    StandInArrays outputs;
    for (std::int64_t i = 0; i < options.layers; ++i) {
      auto keys = standInCopy(*inputs.at(fmt::format("k_cache{}", i)));
      for (std::int64_t r = 0; r < valid; ++r) {
        const auto row = static_cast<std::int64_t>(position) + r;
        if (row < 0 || row >= kStandInRows) continue;
        // Written element by element because the states are float16 unless float32States is set;
        // copying float32 bytes would not fit that layout.
        for (std::int64_t c = 0; c < kStandInWidth; ++c) keys->setFloatValue(row * kStandInWidth + c, rows[r * kStandInWidth + c]);
      }
      outputs[fmt::format("k_cache{}_out", i)] = keys;
      outputs[fmt::format("v_cache{}_out", i)] = inputs.at(fmt::format("v_cache{}", i));
    }
    if (options.newPosition) outputs["new_position"] = standInScalar(position + static_cast<float>(valid));
    return outputs;
  };
  // Does the work of language model and flow decoder in one step, so each latent element is
  // sequence + 1 + noise. It has no bos_emb input, so a NaN in the sequence reaches the latent. No
  // position is returned.
  auto generateBody = [options](const StandInArrays& inputs) {
    const float position = standInFloats(inputs.at("position"))[0];
    const float* sequence = standInFloats(inputs.at("sequence"));
    const float* noise = standInFloats(inputs.at("latent_init"));
    StandInArrays outputs;
    auto latent = MLMultiArray::make({1, 32}, MLMultiArrayDataType::float32);
    for (int k = 0; k < 32; ++k) standInFloats(latent)[k] = sequence[k] + 1.0f + noise[k];
    outputs["latent_final"] = latent;
    auto eos = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
    standInFloats(eos)[0] = position - 200.0f;
    outputs["is_eos"] = eos;
    const auto row = static_cast<std::int64_t>(position);
    for (std::int64_t i = 0; i < options.layers; ++i) {
      auto values = standInCopy(*inputs.at(fmt::format("v_cache{}", i)));
      if (row >= 0 && row < kStandInRows) {
        // Only the first 32 of the row's 1024 values change. A position outside 0 to 511 leaves
        // the copy equal to its input.
        for (int k = 0; k < 32; ++k) values->setFloatValue(row * kStandInWidth + k, sequence[k]);
      }
      outputs[fmt::format("v_cache{}_out", i)] = values;
      outputs[fmt::format("k_cache{}_out", i)] = inputs.at(fmt::format("k_cache{}", i));
    }
    return outputs;
  };
  // One computation serves both functions, as one multifunction model.
  auto computation = std::make_shared<StandInComputation>([prefillBody, generateBody](const StandInArrays& inputs) {
    // Only prefill declares valid_len, so its presence selects the body; adding that input to
    // generate would send its calls to the wrong one.
    return inputs.contains("valid_len") ? prefillBody(inputs) : generateBody(inputs);
  });
  korvello::MLModelConfiguration configuration;
  configuration.functionName = "prefill";
  auto prefillModel = korvello::MLModel::computed(prefill, computation, configuration);
  configuration.functionName = "generate";
  auto generateModel = korvello::MLModel::computed(generate, computation, configuration);
  return {prefillModel, generateModel};
}

// Starts from the parts already loaded, so whatever is not replaced here stays as it was. The
// store pointer is taken by value, which keeps the store alive while the coroutine is suspended.
korvello::Task<void> usePocketStandIns(std::shared_ptr<PocketTtsModelStore> store, bool keepPrefill) {
  auto parts = co_await store->loadedParts();
  auto mimi = pocketMimiDecoderModel();
  parts.mimiDecoderModel = mimi;
  // Keys are discovered from the very model being installed, so each replaced model needs its keys
  // replaced with it.
  parts.mimiDecoderKeys = std::make_shared<const PocketTtsMimiKeys>(PocketTtsMimiKeys::discover(*mimi));
  // With this placement only the state models are swapped besides the audio decoder, and
  // keepPrefill has no effect.
  if (store->placement() == PocketTtsModelPlacement::aneState) {
    parts.stateModels = pocketStateModels({.layers = 6});
  } else {
    auto step = pocketConditioningModel({6, false, 1});
    auto prefill = pocketConditioningModel({6, false, 256});
    auto flowlm = pocketFlowLMModel(6, false);
    parts.condStepModel = step;
    parts.condLayerKeys = std::make_shared<const PocketTtsLayerKeys>(PocketTtsLayerKeys::discover(*step, false, 6, "cond_step"));
    // Without prefill, the model and its keys are cleared together, so neither is left without the
    // other.
    parts.condPrefillModel = keepPrefill ? prefill : nullptr;
    parts.condPrefillLayerKeys =
        keepPrefill ? std::make_shared<const PocketTtsLayerKeys>(PocketTtsLayerKeys::discover(*prefill, false, 6, "cond_prefill"))
                    : nullptr;
    parts.flowlmStepModel = flowlm;
    parts.flowlmLayerKeys = std::make_shared<const PocketTtsLayerKeys>(PocketTtsLayerKeys::discover(*flowlm, true, 6, "flowlm_step"));
    parts.flowDecoderModel = pocketFlowDecoderModel();
  }
  // The store receives the changes only here, once every replacement has been built.
  co_await store->TEST_setLoadedParts(std::move(parts));
}

}  // namespace sondrel::testing
