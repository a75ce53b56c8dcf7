// Feature values, feature providers and batch providers: how inputs reach a
// model and outputs come back. Providers are read-only once handed to a
// prediction; a model reads them on the predicting thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mlmodel/ml_multi_array.h"

namespace korvello {

enum class MLFeatureType { multiArray };

// One named value of a model's input or output; a shared reference to its array.
class MLFeatureValue {
public:
  static MLFeatureValue multiArray(std::shared_ptr<MLMultiArray> array) { return MLFeatureValue(std::move(array)); }

  MLFeatureType type() const { return MLFeatureType::multiArray; }
  const std::shared_ptr<MLMultiArray>& multiArrayValue() const { return array_; }

private:
  explicit MLFeatureValue(std::shared_ptr<MLMultiArray> array) : array_(std::move(array)) {}
  std::shared_ptr<MLMultiArray> array_;
};

class MLFeatureProvider {
public:
  virtual ~MLFeatureProvider() = default;
  virtual std::vector<std::string> featureNames() const = 0;
  // Nothing for a name the provider does not hold.
  virtual std::optional<MLFeatureValue> featureValue(std::string_view name) const = 0;
};

class MLDictionaryFeatureProvider final : public MLFeatureProvider {
public:
  MLDictionaryFeatureProvider() = default;
  explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue, std::less<>> features)
      : features_(std::move(features)) {}

  std::vector<std::string> featureNames() const override;
  std::optional<MLFeatureValue> featureValue(std::string_view name) const override;
  const std::map<std::string, MLFeatureValue, std::less<>>& dictionary() const { return features_; }

private:
  std::map<std::string, MLFeatureValue, std::less<>> features_;
};

class MLBatchProvider {
public:
  virtual ~MLBatchProvider() = default;
  virtual int64_t count() const = 0;
  virtual const MLFeatureProvider& features(int64_t index) const = 0;
};

class MLArrayBatchProvider final : public MLBatchProvider {
public:
  explicit MLArrayBatchProvider(std::vector<std::shared_ptr<const MLFeatureProvider>> array)
      : array_(std::move(array)) {}

  int64_t count() const override { return static_cast<int64_t>(array_.size()); }
  const MLFeatureProvider& features(int64_t index) const override { return *array_.at(static_cast<size_t>(index)); }

private:
  std::vector<std::shared_ptr<const MLFeatureProvider>> array_;
};

}  // namespace korvello
