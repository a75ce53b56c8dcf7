/*
 * Answers two questions about a model configuration's catalog resources: a verdict on the required
 * ones alone, and a row-by-row state of the required and optional ones together. Both coroutines
 * take the same path: set IDs from the configuration, catalog resolution, one co_await on the
 * checker for the whole ID list, then a join of the answers by ID. A failed resolution returns
 * before the checker is asked. Readiness and remaining bytes are computed from a state's rows on
 * demand, so they follow changes its holder makes.
 */
#include "model_resources/model_resource_availability.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <unordered_set>

namespace korvello {

namespace {

using Availability = ModelResourceAvailability;

// Resolution failures travel as values; anything but a catalog error is
// reported as an undecodable catalog with its text.
template <class Resolve>
std::variant<ModelResourceCatalog::Resolution, ModelResourceCatalogError> resolve(Resolve resolveFn) {
  try {
    return resolveFn();
  } catch (const ModelResourceCatalogError& error) {
    // A catalog error keeps its own case, such as unknownConfigurationSetID; only other exceptions
    // are flattened to their text.
    return error;
  } catch (const std::exception& error) {
    return ModelResourceCatalogError::decodingFailed(error.what());
  }
}

// Sizes come from the catalog: a sum past the range stays at its end
// instead of wrapping into a negative count.
std::int64_t availabilitySaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Addition overflows only when both operands have the same sign, so the sign of b tells which
  // end was passed: max + 1 stays at max, min + (-1) at min.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

std::vector<std::string> idsOf(const std::vector<ModelResourceDescriptor>& descriptors) {
  std::vector<std::string> ids;
  ids.reserve(descriptors.size());
  for (const auto& descriptor : descriptors) ids.push_back(descriptor.id);
  return ids;
}

}  // namespace

Availability::ResourceReadiness Availability::ResourceReadiness::from(const ModelResourceReadiness& readiness) {
  if (const auto* missing = std::get_if<ModelResourceReadiness::Missing>(&readiness.value)) {
    return {Missing{missing->expectedURL}};
  }
  if (const auto* ready = std::get_if<ModelResourceReadiness::Ready>(&readiness.value)) {
    return {Ready{ready->location}};
  }
  // Missing and Ready are ruled out above. std::get throws std::bad_variant_access if the variant
  // ever holds something other than Invalid here.
  return {Invalid{std::get<ModelResourceReadiness::Invalid>(readiness.value).problem}};
}

bool Availability::SelectionState::isReady() const {
  // The empty check is needed because std::all_of is true for an empty range, which would make a
  // selection without rows ready.
  if (selectionFailure || isCheckingReadiness || resources.empty()) return false;
  return std::all_of(resources.begin(), resources.end(), [](const Resource& resource) {
    return std::holds_alternative<ResourceReadiness::Ready>(resource.readiness.value);
  });
}

std::optional<std::int64_t> Availability::SelectionState::missingInstallationBytes() const {
  if (selectionFailure || isCheckingReadiness) return std::nullopt;
  std::int64_t missingBytes = 0;
  for (const Resource& resource : resources) {
    const auto& readiness = resource.readiness.value;
    if (std::holds_alternative<ResourceReadiness::Checking>(readiness)) return std::nullopt;
    // A damaged resource is installed again like a missing one: the
    // installer replaces it, so its bytes are what Install still costs.
    if (const auto* invalid = std::get_if<ResourceReadiness::Invalid>(&readiness)) {
      // One problem that is not damage voids the whole total, including bytes already added,
      // because installing would not settle it.
      if (!invalid->problem.isDamage()) return std::nullopt;
      missingBytes = availabilitySaturatingAdd(missingBytes, resource.installationBytes);
    }
    if (std::holds_alternative<ResourceReadiness::Missing>(readiness)) missingBytes = availabilitySaturatingAdd(missingBytes, resource.installationBytes);
  }
  return missingBytes;
}

Task<Availability::RequiredReadiness> Availability::requiredReadiness(ModelResourceConfiguration configuration) const {
  std::vector<std::string> setIDs = configuration.configurationSetIDs();
  auto resolution = resolve([&] { return catalog.resourcesForConfigurationSetIDs(setIDs, false); });
  if (auto* error = std::get_if<ModelResourceCatalogError>(&resolution)) {
    co_return RequiredReadiness{RequiredReadiness::Invalid{Problem::catalog(std::move(*error))}};
  }
  // Refers into `resolution`, which lives in the coroutine frame and so survives the suspension
  // below.
  const auto& required = std::get<ModelResourceCatalog::Resolution>(resolution).required;

  std::map<std::string, ModelResourceReadiness> answers = co_await checker->readiness(idsOf(required));

  std::vector<std::string> missingIDs;
  // Missing IDs are only collected, while an invalid or unanswered resource returns at once. With
  // A missing, B invalid and C missing, the result is B's problem, not the list A, C.
  for (const auto& descriptor : required) {
    auto answer = answers.find(descriptor.id);
    if (answer == answers.end()) {
      co_return RequiredReadiness{
          RequiredReadiness::Invalid{Problem::resource(ModelResourceProblem::unknownResource(descriptor.id))}};
    }
    const auto& readiness = answer->second.value;
    if (const auto* invalid = std::get_if<ModelResourceReadiness::Invalid>(&readiness)) {
      co_return RequiredReadiness{RequiredReadiness::Invalid{Problem::resource(invalid->problem)}};
    }
    if (std::holds_alternative<ModelResourceReadiness::Missing>(readiness)) missingIDs.push_back(descriptor.id);
  }
  // With no required resources the loop does nothing and the verdict is Ready, whereas a
  // SelectionState without rows is not ready.
  if (missingIDs.empty()) co_return RequiredReadiness{RequiredReadiness::Ready{}};
  co_return RequiredReadiness{RequiredReadiness::Missing{std::move(missingIDs)}};
}

Task<Availability::SelectionState> Availability::selectionState(ModelResourceConfiguration configuration) const {
  std::vector<std::string> setIDs = configuration.configurationSetIDs();
  auto resolution = resolve([&] { return catalog.resourcesForConfigurationSetIDs(setIDs, true); });
  if (auto* error = std::get_if<ModelResourceCatalogError>(&resolution)) {
    SelectionState failed;
    failed.selectionFailure = std::move(*error);
    co_return failed;
  }
  auto& descriptors = std::get<ModelResourceCatalog::Resolution>(resolution);
  // Merging the two groups below loses the line between them, so the optional IDs are noted first
  // to set isOptional on each row.
  std::unordered_set<std::string> optionalIDs;
  for (const auto& descriptor : descriptors.optional) optionalIDs.insert(descriptor.id);
  std::vector<ModelResourceDescriptor> all = std::move(descriptors.required);
  all.insert(all.end(), descriptors.optional.begin(), descriptors.optional.end());

  std::map<std::string, ModelResourceReadiness> answers = co_await checker->readiness(idsOf(all));

  SelectionState state;
  for (const auto& descriptor : all) {
    Resource resource;
    resource.id = descriptor.id;
    resource.displayName = descriptor.displayName;
    for (const auto& file : descriptor.files) resource.installationBytes = availabilitySaturatingAdd(resource.installationBytes, file.size);
    resource.destinationURL = finalURL(descriptor, modelsDirectory);
    resource.isOptional = optionalIDs.contains(descriptor.id);
    auto answer = answers.find(descriptor.id);
    // An unanswered resource keeps its row, marked invalid, so the caller still sees the full
    // selection; requiredReadiness stops at such a resource instead.
    resource.readiness = answer == answers.end()
                             ? ResourceReadiness{ResourceReadiness::Invalid{
                                   ModelResourceProblem::unknownResource(descriptor.id)}}
                             : ResourceReadiness::from(answer->second);
    state.resources.push_back(std::move(resource));
  }
  co_return state;
}

}  // namespace korvello
