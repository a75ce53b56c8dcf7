// Whether a model resource is installed and intact, and where its files are.
//
// `ModelResourceLocation` is the installed resource: its object (`rootURL`)
// and every present file by its catalog relative path. `ModelResourceReadiness`
// is `missing` (with where it would be), `ready` (with the location) or
// `invalid` (with the problem). None of these types touches the file system.
//
// Immutable, shareable value types.
#pragma once

#include <map>
#include <string>
#include <variant>

#include "core/file_url.h"
#include "model_resources/model_resource_problem.h"

namespace korvello {

struct ModelResourceLocation {
  std::string resourceID;
  // A directory URL for a directory resource, a file URL for a file resource.
  FileURL rootURL;
  // Required files always; optional files only when present.
  std::map<std::string, FileURL> filesByRelativePath;

  friend bool operator==(const ModelResourceLocation&, const ModelResourceLocation&) = default;
};

struct ModelResourceReadiness {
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

  std::variant<Missing, Ready, Invalid> value;

  static ModelResourceReadiness missing(FileURL expectedURL) { return {Missing{std::move(expectedURL)}}; }
  static ModelResourceReadiness ready(ModelResourceLocation location) { return {Ready{std::move(location)}}; }
  static ModelResourceReadiness invalid(ModelResourceProblem problem) { return {Invalid{std::move(problem)}}; }

  bool isReady() const { return std::holds_alternative<Ready>(value); }

  friend bool operator==(const ModelResourceReadiness&, const ModelResourceReadiness&) = default;
};

// The ready-location lookup that the engines share: `ready` gives its
// location, `missing` throws `missingResource` with `resourceID` and the
// expected path, `invalid` throws its problem.
ModelResourceLocation readyLocation(const ModelResourceReadiness& readiness, const std::string& resourceID);

}  // namespace korvello
