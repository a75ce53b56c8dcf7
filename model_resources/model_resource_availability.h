// `ModelResourceAvailability`: which catalog resources a model configuration
// needs and how ready each one is. It joins the catalog (configuration to
// descriptors), a readiness checker (the files on disk) and the models
// directory (every resource's destination).
//
//   auto verdict = co_await availability.requiredReadiness(configuration);
//   auto state = co_await availability.selectionState(configuration);
//
// Neither evaluation throws or caches: each resolves the configuration in the
// catalog and asks the checker once. Resolution failures come back inside the
// result, never as an exception.
//
// Immutable value, copied freely. Thread rule: an evaluation suspends only in
// the checker and resumes on the caller's executor; the value it is called on
// must outlive the `co_await`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "model_resources/model_resource_catalog.h"
#include "model_resources/model_resource_checking.h"
#include "model_resources/model_resource_configuration.h"
#include "model_resources/model_resource_readiness.h"

namespace korvello {

struct ModelResourceAvailability {
  struct ResourceReadiness {
    struct Missing {
      FileURL expectedURL;
      friend bool operator==(const Missing&, const Missing&) = default;
    };
    struct Ready {
      ModelResourceLocation location;
      friend bool operator==(const Ready&, const Ready&) = default;
    };
    struct Invalid {
      ModelResourceProblem problem;
      friend bool operator==(const Invalid&, const Invalid&) = default;
    };
    // Not decided yet; only holders of a state set it, never an evaluation.
    struct Checking {
      friend bool operator==(const Checking&, const Checking&) = default;
    };

    std::variant<Missing, Ready, Invalid, Checking> value;

    static ResourceReadiness from(const ModelResourceReadiness& readiness);
    friend bool operator==(const ResourceReadiness&, const ResourceReadiness&) = default;
  };

  // One row of a selection.
  struct Resource {
    std::string id;
    std::string displayName;
    // The declared sizes of the descriptor's `files`, whatever is on disk;
    // optional files never count.
    std::int64_t installationBytes = 0;
    FileURL destinationURL;
    bool isOptional = false;
    ResourceReadiness readiness;

    friend bool operator==(const Resource&, const Resource&) = default;
  };

  struct Problem {
    std::variant<ModelResourceCatalogError, ModelResourceProblem> value;

    static Problem catalog(ModelResourceCatalogError error) { return {std::move(error)}; }
    static Problem resource(ModelResourceProblem problem) { return {std::move(problem)}; }
    friend bool operator==(const Problem&, const Problem&) = default;
  };

  // The verdict on the required resources alone.
  struct RequiredReadiness {
    struct Missing {
      std::vector<std::string> resourceIDs;  // in resource order, never empty
      friend bool operator==(const Missing&, const Missing&) = default;
    };
    struct Invalid {
      Problem problem;
      friend bool operator==(const Invalid&, const Invalid&) = default;
    };
    struct Ready {
      friend bool operator==(const Ready&, const Ready&) = default;
    };

    std::variant<Missing, Invalid, Ready> value;
    friend bool operator==(const RequiredReadiness&, const RequiredReadiness&) = default;
  };

  struct SelectionState {
    std::vector<Resource> resources;  // the required resources, then the optional ones
    std::optional<ModelResourceCatalogError> selectionFailure;  // `resources` is then empty
    // Set by a holder while it evaluates again; an evaluation returns false.
    bool isCheckingReadiness = false;

    // No failure, not checking, at least one resource and every one ready.
    bool isReady() const;
    // The sizes of the missing and damaged resources (optional ones
    // included); absent on a failure, while checking, or when any resource
    // is undecided or invalid for a reason other than damage.
    std::optional<std::int64_t> missingInstallationBytes() const;

    friend bool operator==(const SelectionState&, const SelectionState&) = default;
  };

  ModelResourceCatalog catalog;
  std::shared_ptr<ModelResourceChecking> checker;
  FileURL modelsDirectory;

  Task<RequiredReadiness> requiredReadiness(ModelResourceConfiguration configuration) const;
  Task<SelectionState> selectionState(ModelResourceConfiguration configuration) const;
};

}  // namespace korvello
