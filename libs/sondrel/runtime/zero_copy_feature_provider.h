// Model-input providers over feature values that already exist: the arrays
// are handed to the model as they are, never copied. `chain` feeds one
// model's output into the next model's input.
//
// Immutable after construction; shareable between threads. Ownership rule:
// a provider shares its arrays with whoever else holds them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel {

using FeatureMap = std::map<std::string, korvello::MLFeatureValue, std::less<>>;

class ZeroCopyDiarizerFeatureProvider final : public korvello::MLFeatureProvider {
public:
  explicit ZeroCopyDiarizerFeatureProvider(FeatureMap features) : features_(std::move(features)) {}

  std::vector<std::string> featureNames() const override;
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;
  const FeatureMap& features() const { return features_; }

  // The additional features plus the output's `outputName` under `inputName`
  // (that entry wins); null when the output lacks the name.
  static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(const korvello::MLFeatureProvider& output,
                                                                std::string_view outputName, std::string inputName,
                                                                FeatureMap additionalFeatures = {});
  // One provider of "waveform" and "mask" per pair, up to the shorter list.
  static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
      const std::vector<std::shared_ptr<korvello::MLMultiArray>>& waveforms,
      const std::vector<std::shared_ptr<korvello::MLMultiArray>>& masks);

private:
  FeatureMap features_;
};

class ZeroCopyFeatureProvider final : public korvello::MLFeatureProvider {
public:
  explicit ZeroCopyFeatureProvider(FeatureMap features) : features_(std::move(features)) {}

  std::vector<std::string> featureNames() const override;
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;
  const FeatureMap& features() const { return features_; }

  // A provider of exactly one feature: the output's `outputName` under
  // `inputName`; null when the output lacks the name.
  static std::shared_ptr<ZeroCopyFeatureProvider> chain(const korvello::MLFeatureProvider& output,
                                                        std::string_view outputName, std::string inputName);

private:
  FeatureMap features_;
};

}  // namespace sondrel
