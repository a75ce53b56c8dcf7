/*
 * Builds two tiny model specs, one that passes its input through and one that returns fixed values
 * whatever it is given.
 */
#include "libs/sondrel/testing/campplus_test_models.h"

namespace sondrel::testing {

using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

OnnxModelSpec campPlusPreprocessorFake(const std::string& outputName) {
  OnnxModelSpec spec;
  spec.inputs = {{"waveform", OnnxType::float32, {std::int64_t{1}, std::string("n")}}};
  spec.outputs = {{outputName, OnnxType::float32, {std::int64_t{1}, std::string("n")}}};
  spec.nodes = {{"Identity", {"waveform"}, {outputName}, {}}};
  return spec;
}

OnnxModelSpec campPlusNetworkFake(std::vector<float> values, OnnxType type, const std::string& outputName) {
  // Taken before `values` is moved into the initializer below.
  const auto count = static_cast<std::int64_t>(values.size());
  OnnxModelSpec spec;
  spec.inputs = {{"feats", OnnxType::float32, {std::int64_t{1}, std::string("n")}}};
  spec.outputs = {{outputName, type, {std::int64_t{1}, count}}};
  spec.initializers = {{"values", OnnxType::float32, {1, count}, std::move(values), {}}};
  // The values are stored as float32 and cast to the wanted type when the model runs. No node
  // reads "feats".
  spec.nodes = {{"Cast", {"values"}, {outputName}, {{"to", static_cast<std::int64_t>(type)}}}};
  return spec;
}

}  // namespace sondrel::testing
