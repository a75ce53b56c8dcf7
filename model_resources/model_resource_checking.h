// `ModelResourceChecking`: the readiness queries of installed model resources.
// The model installer answers them; the availability service and the engines
// hold it through this interface, and tests use a fake.
//
// Thread rule: each query may be awaited from any task; an implementation
// hops onto its own executor and the awaiter resumes where it was. None of
// them throws for a resource's state: a failed or cancelled check comes back
// as an `invalid` readiness. Ownership rule: holders share the checker
// (`std::shared_ptr`); it must outlive every query in flight.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "model_resources/model_resource_readiness.h"

namespace korvello {

class ModelResourceChecking {
public:
  virtual ~ModelResourceChecking() = default;

  // The readiness of one resource; an identifier the catalog lacks is
  // `invalid` with `unknownResource`.
  virtual Task<ModelResourceReadiness> readiness(std::string resourceID) = 0;
  // One entry per distinct identifier, each checked once.
  virtual Task<std::map<std::string, ModelResourceReadiness>> readiness(std::vector<std::string> resourceIDs) = 0;
  // The location of a ready resource (see `readyLocation`); throws the
  // resource's `ModelResourceProblem`, or `CancellationError`.
  virtual Task<ModelResourceLocation> readyResourceLocation(std::string resourceID) = 0;
};

}  // namespace korvello
