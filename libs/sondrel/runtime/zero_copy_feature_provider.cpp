#include "libs/sondrel/runtime/zero_copy_feature_provider.h"

namespace sondrel {
namespace {

std::vector<std::string> namesOf(const FeatureMap& features) {
  std::vector<std::string> names;
  names.reserve(features.size());
  for (const auto& [name, value] : features) names.push_back(name);
  return names;
}

std::optional<korvello::MLFeatureValue> valueOf(const FeatureMap& features, std::string_view name) {
  if (auto found = features.find(name); found != features.end()) return found->second;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const { return namesOf(features_); }

std::optional<korvello::MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(std::string_view name) const {
  return valueOf(features_, name);
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const korvello::MLFeatureProvider& output, std::string_view outputName, std::string inputName,
    FeatureMap additionalFeatures) {
  auto value = output.featureValue(outputName);
  if (!value) return nullptr;
  additionalFeatures.insert_or_assign(std::move(inputName), *value);
  return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<korvello::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<korvello::MLMultiArray>>& masks) {
  std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
  const std::size_t count = std::min(waveforms.size(), masks.size());
  providers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
        FeatureMap{{"waveform", korvello::MLFeatureValue::multiArray(waveforms[i])},
                   {"mask", korvello::MLFeatureValue::multiArray(masks[i])}}));
  }
  return providers;
}

std::vector<std::string> ZeroCopyFeatureProvider::featureNames() const { return namesOf(features_); }

std::optional<korvello::MLFeatureValue> ZeroCopyFeatureProvider::featureValue(std::string_view name) const {
  return valueOf(features_, name);
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const korvello::MLFeatureProvider& output,
                                                                        std::string_view outputName,
                                                                        std::string inputName) {
  auto value = output.featureValue(outputName);
  if (!value) return nullptr;
  return std::make_shared<ZeroCopyFeatureProvider>(FeatureMap{{std::move(inputName), *value}});
}

}  // namespace sondrel
