// Test double of `ModelResourceChecking`: answers from a table that tests
// fill, records every query, and leaves out identifiers it has no answer for
// (so callers' handling of an omitted answer can be tested).
//
// Thread rule: set answers before the queries run; `askedIDs` is read after
// they have ended.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "model_resources/model_resource_checking.h"

namespace korvello::testing {

class FakeModelResourceChecker final : public ModelResourceChecking {
public:
  void setReadiness(const std::string& resourceID, ModelResourceReadiness readiness);

  Task<ModelResourceReadiness> readiness(std::string resourceID) override;
  Task<std::map<std::string, ModelResourceReadiness>> readiness(std::vector<std::string> resourceIDs) override;
  Task<ModelResourceLocation> readyResourceLocation(std::string resourceID) override;

  // Every identifier list asked for, one entry per query.
  std::vector<std::vector<std::string>> askedIDs() const;

private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, ModelResourceReadiness> answers_;
  std::vector<std::vector<std::string>> asked_;
};

}  // namespace korvello::testing
