/*
 * Serves a model's features by name from a sorted map, so `featureNames` lists them in key order.
 */
#include "platform/mlmodel/ml_feature_provider.h"

namespace korvello {

std::vector<std::string> MLDictionaryFeatureProvider::featureNames() const {
  std::vector<std::string> names;
  names.reserve(features_.size());
  for (const auto& [name, value] : features_) names.push_back(name);
  return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(std::string_view name) const {
  // The map's transparent comparator lets the view be looked up without building a string.
  auto it = features_.find(name);
  if (it == features_.end()) return std::nullopt;
  return it->second;
}

}  // namespace korvello
