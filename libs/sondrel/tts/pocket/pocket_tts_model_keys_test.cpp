// Output-name discovery of the Pocket transformer models and Mimi decoder
// on built model descriptions, and once on a real ONNX decoder.
#include "libs/sondrel/tts/pocket/pocket_tts_model_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/scratch_files.h"
#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel {
namespace {

using PocketShape = std::vector<std::int64_t>;
using PocketFeatures = std::vector<std::pair<std::string, std::optional<PocketShape>>>;

// Stacked cache shape. Plane 0 holds keys and plane 1 values, each with 512 rows of 16 * 64 = 1024
// floats. Discovery recognises an output by its exact shape, so these five constants decide which
// role each built output can take.
const PocketShape kKeysCache = {2, 1, 512, 16, 64};
const PocketShape kKeysPosition = {1};
const PocketShape kKeysHidden = {1, 1, 1024};
// Rank 3 on purpose: a one-element logit differs from a position, shape {1}, only by its rank.
const PocketShape kKeysLogit = {1, 1, 1};
const PocketShape kKeysAudio = {1, 1, 1920};

// The map sorts by name, so the order in which a test lists its features never reaches discovery,
// and a repeated name keeps the last shape given. A feature without a shape gets no multi-array
// constraint, which stands for an output that is not a tensor.
std::map<std::string, korvello::MLFeatureDescription, std::less<>> pocketFeatureMap(const PocketFeatures& features) {
  std::map<std::string, korvello::MLFeatureDescription, std::less<>> map;
  for (const auto& [name, shape] : features) {
    korvello::MLFeatureDescription feature;
    feature.name = name;
    if (shape) feature.multiArrayConstraint = korvello::MLMultiArrayConstraint{*shape, {}, {}};
    map[name] = feature;
  }
  return map;
}

korvello::MLModelDescription pocketDescription(const PocketFeatures& inputs, const PocketFeatures& outputs) {
  korvello::MLModelDescription description;
  description.inputDescriptionsByName = pocketFeatureMap(inputs);
  description.outputDescriptionsByName = pocketFeatureMap(outputs);
  return description;
}

// Only the named error type is turned into text. Anything else escapes and fails the test, so a
// row cannot pass on an exception of the wrong kind.
template <class Error>
std::string pocketKeysFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "no error";
}

TEST(PocketTtsKeyOrderingTest, SortKeysReadNumbersOrGiveNone) {
  using PocketKeyRow = std::pair<std::string, std::optional<std::int64_t>>;
  // The key is (n - 1) / 2 with the number standing between two underscores: 47 gives 46 / 2 = 23
  // and -3 gives -4 / 2 = -2. A missing closing underscore, an empty field or digits outside ASCII
  // give none. The smallest 64-bit value gives none too, since subtracting 1 from it would
  // overflow.
  for (const auto& [name, key] : std::vector<PocketKeyRow>{{"new_cache_1_a", 0},
                                                           {"new_cache_3_a", 1},
                                                           {"new_cache_47_a", 23},
                                                           {"new_cache_0_x", 0},  // -1 / 2 truncates to 0
                                                           {"new_cache_-3_x", -2},
                                                           {"new_cache_+5_x", 2},
                                                           {"new_cache_x", std::nullopt},
                                                           {"new_cache_5", std::nullopt},
                                                           {"new_cache__x", std::nullopt},
                                                           {"new_cache_١_x", std::nullopt},
                                                           {"new_cache_-9223372036854775808_x", std::nullopt},
                                                           {"new_cache_99999999999999999999_x", std::nullopt},
                                                           {"cache", std::nullopt}}) {
    EXPECT_EQ(PocketTtsKeyOrdering::cacheLayerIndex(name), key) << name;
  }
  // Here the number must end the name. Only ASCII digits count, so a final ½ gives none even right
  // after a 7; leading zeros are accepted and a number too large for 64 bits gives none.
  for (const auto& [name, key] : std::vector<PocketKeyRow>{{"new_position_12", 12},
                                                           {"state7", 7},
                                                           {"state", std::nullopt},
                                                           {"state½", std::nullopt},
                                                           {"state7½", std::nullopt},
                                                           {"x99999999999999999999", std::nullopt},
                                                           {"007", 7}}) {
    EXPECT_EQ(PocketTtsKeyOrdering::trailingNumber(name), key) << name;
  }
}

TEST(PocketTtsLayerKeysTest, DiscoverySortsCachesAndPositionsNumerically) {
  // The names are chosen so that plain text order would be wrong: new_position_10 sorts before
  // new_position_2 as text. "scalar" has no shape and "other" has a shape that fits no role, and
  // both must be passed over without an error.
  const auto description = pocketDescription(
      {}, {{"new_cache_5_x", kKeysCache}, {"new_cache_1_x", kKeysCache}, {"new_cache_3_x", kKeysCache},
           {"cache", kKeysCache}, {"new_position_10", kKeysPosition}, {"new_position_2", kKeysPosition},
           {"new_position_1", kKeysPosition}, {"pos", kKeysPosition}, {"hidden_a", kKeysHidden},
           {"hidden_b", kKeysHidden}, {"eos", kKeysLogit}, {"scalar", std::nullopt}, {"other", PocketShape{3}}});
  const PocketTtsLayerKeys flow = PocketTtsLayerKeys::discover(description, true, 4, "flowlm_step");
  // Names without a sort key go after the numbered ones, so "cache" comes last although it is the
  // smallest as text. It still counts towards the expected four layers.
  EXPECT_EQ(flow.cacheKeys, (std::vector<std::string>{"new_cache_1_x", "new_cache_3_x", "new_cache_5_x", "cache"}));
  EXPECT_EQ(flow.positionKeys,
            (std::vector<std::string>{"new_position_1", "new_position_2", "new_position_10", "pos"}));
  EXPECT_FALSE(flow.vCacheKeys.has_value());
  EXPECT_EQ(flow.transformerOut, "hidden_b");  // the greatest name of that shape
  EXPECT_EQ(flow.eosLogit, "eos");

  // With the flow flag off, the same description yields no transformer or logit name, even though
  // outputs of those shapes are present.
  const PocketTtsLayerKeys prefill = PocketTtsLayerKeys::discover(description, false, 4, "cond_prefill");
  EXPECT_FALSE(prefill.transformerOut.has_value());
  EXPECT_FALSE(prefill.eosLogit.has_value());

  // Equal keys fall back to the name.
  const auto tie = pocketDescription({}, {{"new_cache_1_x", kKeysCache}, {"new_cache_0_x", kKeysCache},
                                          {"p0", kKeysPosition}, {"p1", kKeysPosition}});
  // Both names have key 0, since (1 - 1) / 2 and (0 - 1) / 2 both give 0, so the name decides and
  // new_cache_0_x comes first.
  EXPECT_EQ(PocketTtsLayerKeys::discover(tie, false, 2, "cond_prefill").cacheKeys,
            (std::vector<std::string>{"new_cache_0_x", "new_cache_1_x"}));
}

TEST(PocketTtsLayerKeysTest, CountsAndFlowOutputsAreCheckedInOrder) {
  // Each list extends the one before it, so every description differs from its neighbour by a
  // single kind of output. The cache names carry the odd numbers 1 to 11, which map to layers 0 to
  // 5.
  PocketFeatures six;
  for (int i = 0; i < 6; ++i) six.push_back({"new_cache_" + std::to_string(2 * i + 1) + "_x", kKeysCache});
  PocketFeatures fivePositions = six;
  for (int i = 0; i < 5; ++i) fivePositions.push_back({"new_position_" + std::to_string(i), kKeysPosition});
  PocketFeatures sixPositions = fivePositions;
  sixPositions.push_back({"new_position_5", kKeysPosition});
  PocketFeatures noLogit = sixPositions;
  noLogit.push_back({"hidden", kKeysHidden});

  using LayerError = PocketTtsLayerKeys::DiscoveryError;
  struct PocketDiscoveryRow {
    PocketFeatures outputs;
    std::int64_t layers;
    std::string failure;
  };
  // The rows fix the order of the checks: cache count against the layer count, then positions
  // against caches, then the flow outputs. The first row has no positions or flow outputs either,
  // yet only the cache count is reported; the second also lacks flow outputs but stops at 6
  // against 5.
  for (const PocketDiscoveryRow& row : std::vector<PocketDiscoveryRow>{
           {six, 24, "PocketTTS layer-key discovery on flowlm_step: expected 24 cache outputs, found 6"},
           {fivePositions, 6, "PocketTTS layer-key discovery on flowlm_step: 6 cache outputs but 5 position outputs"},
           {noLogit, 6, "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)"},
           {sixPositions, 6, "PocketTTS flowlm_step missing flowlm outputs (transformer=false, eos=false)"},
       }) {
    const auto description = pocketDescription({}, row.outputs);
    EXPECT_EQ(pocketKeysFailure<LayerError>(
                  [&] { PocketTtsLayerKeys::discover(description, true, row.layers, "flowlm_step"); }),
              row.failure);
  }
}

TEST(PocketTtsLayerKeysTest, FixedNamesFollowTheAneScheme) {
  const PocketTtsLayerKeys none = PocketTtsLayerKeys::fixedNames(0, false);
  EXPECT_TRUE(none.cacheKeys.empty());
  EXPECT_TRUE(none.positionKeys.empty());
  // The fixed scheme has separate key and value caches, so the value list is present even for zero
  // layers. Discovery of a stacked model leaves it unset instead, and that difference tells the
  // two layouts apart.
  ASSERT_TRUE(none.vCacheKeys.has_value());
  EXPECT_TRUE(none.vCacheKeys->empty());
  EXPECT_FALSE(none.transformerOut.has_value());

  const PocketTtsLayerKeys six = PocketTtsLayerKeys::fixedNames(6, true);
  ASSERT_EQ(six.cacheKeys.size(), 6u);
  EXPECT_EQ(six.cacheKeys[0], "new_k_cache0");
  EXPECT_EQ(six.vCacheKeys->at(5), "new_v_cache5");
  EXPECT_EQ(six.positionKeys[3], "new_position3");
  EXPECT_EQ(six.transformerOut, "transformer_out");
  EXPECT_EQ(six.eosLogit, "is_eos");
}

TEST(PocketTtsMimiKeysTest, StatesMapDirectlyOrByShapeInTableOrder) {
  const PocketShape convShape = {1, 512, 6};
  // attn0_cache exists on both sides and is paired by name, although its output shape {9} differs
  // from the input. The two conv0 inputs have no output of their own name and must share out three
  // candidates of one shape.
  const auto description = pocketDescription(
      {{"latent", PocketShape{1, 1, 32}}, {"attn0_cache", PocketShape{2, 1, 8, 64}}, {"conv0_prev", convShape},
       {"conv0_first", convShape}, {"extra_state", convShape}, {"flag", std::nullopt}},
      {{"audio_b", kKeysAudio}, {"audio_a", kKeysAudio}, {"attn0_cache", PocketShape{9}},
       {"out_12", convShape}, {"out_3", convShape}, {"out_99", convShape}, {"plain", std::nullopt}});
  const PocketTtsMimiKeys keys = PocketTtsMimiKeys::discover(description);
  // Among several audio-shaped outputs the smallest name wins, the reverse of the rule for the
  // transformer output.
  EXPECT_EQ(keys.audioOutput, "audio_a");
  // Candidates are taken in numeric order, so out_3 is used before out_12 and out_99 is left over.
  // conv0_prev is served before conv0_first although it sorts after it by name: the order comes
  // from the state table, not from the description.
  EXPECT_EQ(keys.stateMapping, (std::vector<std::pair<std::string, std::string>>{
                                   {"attn0_cache", "attn0_cache"}, {"conv0_prev", "out_3"}, {"conv0_first", "out_12"}}));
  // Four inputs have a shape and are not the latent: attn0_cache, both conv0 tensors and
  // extra_state. extra_state is recorded here although it has no pair in the mapping, while "flag"
  // has no shape to record.
  EXPECT_EQ(keys.stateShapes.size(), 4u);
  EXPECT_FALSE(keys.stateShapes.contains("latent"));
  EXPECT_EQ(keys.stateShapes.at("extra_state"), convShape);

  using MimiError = PocketTtsMimiKeys::DiscoveryError;
  // An output serves one state only. conv0_prev takes out_1, which leaves nothing for conv0_first,
  // and the error names the second input.
  const auto unmatched = pocketDescription({{"conv0_prev", convShape}, {"conv0_first", convShape}},
                                           {{"audio", kKeysAudio}, {"out_1", convShape}});
  EXPECT_EQ(pocketKeysFailure<MimiError>([&] { PocketTtsMimiKeys::discover(unmatched); }),
            "PocketTTS Mimi decoder: no output of shape [1, 512, 6] for state input 'conv0_first'");
  // The same 1920 samples in a rank-2 shape are not accepted as audio, since the whole shape has
  // to match.
  const auto silent = pocketDescription({}, {{"audio", PocketShape{1, 1920}}});
  EXPECT_EQ(pocketKeysFailure<MimiError>([&] { PocketTtsMimiKeys::discover(silent); }),
            "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

TEST(PocketTtsMimiKeysTest, ALoadedDecoderMapsFromItsOwnDescription) {
  using korvello::testing::OnnxType;
  const auto scratch = korvello::PrivateScratchDirectory::create("pocket-mimi-keys");
  const std::filesystem::path folder = std::filesystem::path(scratch.path()) / "mimi_decoder.mlmodelc";
  // A minimal graph with real tensor descriptions: the latent is reshaped to the audio shape given
  // by the initializer, and each state passes through unchanged. The state output numbers run
  // against the input order, so pairing by number alone would give the wrong result; the shapes
  // {1, 4} and {1} settle it.
  korvello::testing::OnnxModelSpec spec;
  spec.inputs = {{"latent", OnnxType::float32, {1, 1920}},
                 {"upsample_partial", OnnxType::float32, {1, 4}},
                 {"attn0_offset", OnnxType::float32, {1}}};
  spec.outputs = {{"audio", OnnxType::float32, {1, 1, 1920}},
                  {"state_2", OnnxType::float32, {1, 4}},
                  {"state_1", OnnxType::float32, {1}}};
  spec.initializers = {{"audio_shape", OnnxType::int64, {3}, {}, {1, 1, 1920}}};
  spec.nodes = {{"Reshape", {"latent", "audio_shape"}, {"audio"}, {}},
                {"Identity", {"upsample_partial"}, {"state_2"}, {}},
                {"Identity", {"attn0_offset"}, {"state_1"}, {}}};
  // The model has to be written before the load below, and the scratch directory object must stay
  // in scope while its folder is in use.
  korvello::testing::writeCompiledModel(folder, spec);
  const auto model = korvello::MLModel::load(folder);
  const PocketTtsMimiKeys keys = PocketTtsMimiKeys::discover(*model);
  EXPECT_EQ(keys.audioOutput, "audio");
  EXPECT_EQ(keys.stateMapping, (std::vector<std::pair<std::string, std::string>>{
                                   {"upsample_partial", "state_2"}, {"attn0_offset", "state_1"}}));
}

}  // namespace
}  // namespace sondrel
