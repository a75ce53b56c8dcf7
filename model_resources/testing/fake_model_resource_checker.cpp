/*
 * Answers readiness queries from the table under one mutex, appending each query to the log before
 * looking it up, so unknown identifiers are logged too. The single lookup turns a missing
 * identifier into an invalid answer, while the list lookup drops it from the map. The location
 * lookup goes through the single one and so logs a one-element list.
 */
#include "model_resources/testing/fake_model_resource_checker.h"

#include "core/concurrency/cancellation.h"

namespace korvello::testing {

void FakeModelResourceChecker::setReadiness(const std::string& resourceID, ModelResourceReadiness readiness) {
  std::lock_guard lock(mutex_);
  // A second call for the same identifier replaces the earlier answer.
  answers_.insert_or_assign(resourceID, std::move(readiness));
}

Task<ModelResourceReadiness> FakeModelResourceChecker::readiness(std::string resourceID) {
  // Nothing is awaited while the lock is held, so it is never carried across a suspension.
  std::lock_guard lock(mutex_);
  asked_.push_back({resourceID});
  auto it = answers_.find(resourceID);
  if (it == answers_.end()) co_return ModelResourceReadiness::invalid(ModelResourceProblem::unknownResource(resourceID));
  co_return it->second;
}

Task<std::map<std::string, ModelResourceReadiness>> FakeModelResourceChecker::readiness(
    std::vector<std::string> resourceIDs) {
  std::lock_guard lock(mutex_);
  asked_.push_back(resourceIDs);
  std::map<std::string, ModelResourceReadiness> result;
  for (const std::string& id : resourceIDs) {
    auto it = answers_.find(id);
    if (it != answers_.end()) result.insert_or_assign(id, it->second);
  }
  co_return result;
}

Task<ModelResourceLocation> FakeModelResourceChecker::readyResourceLocation(std::string resourceID) {
  ModelResourceReadiness answer = co_await readiness(resourceID);
  // The query is already logged here, so a cancellation noticed at this point still leaves its
  // entry in askedIDs.
  checkCancellation();
  co_return readyLocation(answer, resourceID);
}

std::vector<std::vector<std::string>> FakeModelResourceChecker::askedIDs() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

}  // namespace korvello::testing
