/*
 * Unpacks a readiness into its location or an exception, so callers need not handle the three
 * alternatives themselves.
 */
#include "model_resources/model_resource_readiness.h"

namespace korvello {

ModelResourceLocation readyLocation(const ModelResourceReadiness& readiness, const std::string& resourceID) {
  if (const auto* ready = std::get_if<ModelResourceReadiness::Ready>(&readiness.value)) return ready->location;
  if (const auto* missing = std::get_if<ModelResourceReadiness::Missing>(&readiness.value)) {
    throw ModelResourceProblem::missingResource(resourceID, missing->expectedURL.fileSystemPath());
  }
  // Ready and Missing are ruled out above, which leaves Invalid.
  throw std::get<ModelResourceReadiness::Invalid>(readiness.value).problem;
}

}  // namespace korvello
