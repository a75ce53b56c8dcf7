/*
 * Builds a typed error for a problem with a resource, carrying the case, a readable message and
 * the details that belong to that case. The static factories go through one constructor and fill
 * the details their case lacks with empty strings or zeros. The constructor has `describe` turn
 * the same values into the base class's message, with `caseName` supplying the name where a case
 * has no wording of its own. `fileURL` later uses the case to decide whether there is a path to
 * give.
 */
#include "services/model_resources/model_resource_problem.h"

#include <fmt/format.h>

namespace korvello {

namespace {

using Case = ModelResourceProblem::Case;

std::string describe(Case c, const std::string& resourceID, const std::string& path, std::int64_t expected,
                     std::int64_t actual, const std::string& operation, std::int32_t code) {
  switch (c) {
    case Case::unknownResource: return fmt::format("unknownResource: {}", resourceID);
    case Case::sizeMismatch:
      // For resource m at /a, with 10 bytes expected and 7 found, this gives "sizeMismatch: m /a
      // (expected 10 bytes, found 7)".
      return fmt::format("sizeMismatch: {} {} (expected {} bytes, found {})", resourceID, path, expected, actual);
    case Case::fileSystem: return fmt::format("fileSystem: {} {} errno {}", resourceID, operation, code);
    // The remaining cases carry an id and a path, so one layout serves them. A new case with other
    // details needs its own branch, or the message will lack them.
    default: return fmt::format("{}: {} {}", caseName(c), resourceID, path);
  }
}

}  // namespace

// The base class is initialised before the members, so `describe` reads the strings while they are
// still whole; the moves into the members come after.
ModelResourceProblem::ModelResourceProblem(Case c, std::string resourceID, std::string path, std::int64_t expected,
                                           std::int64_t actual, std::string operation, std::int32_t code)
    : Error("ModelResourceProblem", static_cast<int>(c),
            describe(c, resourceID, path, expected, actual, operation, code)),
      case_(c),
      resourceID_(std::move(resourceID)),
      path_(std::move(path)),
      expected_(expected),
      actual_(actual),
      operation_(std::move(operation)),
      code_(code) {}

ModelResourceProblem ModelResourceProblem::unknownResource(std::string resourceID) {
  return {Case::unknownResource, std::move(resourceID), {}, 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::missingResource(std::string resourceID, std::string path) {
  return {Case::missingResource, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::incompleteResource(std::string resourceID, std::string path) {
  return {Case::incompleteResource, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::conflictingObject(std::string resourceID, std::string path) {
  return {Case::conflictingObject, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::invalidObjectType(std::string resourceID, std::string path) {
  return {Case::invalidObjectType, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::sizeMismatch(std::string resourceID, std::string path,
                                                        std::int64_t expected, std::int64_t actual) {
  return {Case::sizeMismatch, std::move(resourceID), std::move(path), expected, actual, {}, 0};
}
ModelResourceProblem ModelResourceProblem::hashMismatch(std::string resourceID, std::string path) {
  return {Case::hashMismatch, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::forbiddenPathExists(std::string resourceID, std::string path) {
  return {Case::forbiddenPathExists, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::fileSystem(std::string resourceID, std::string operation,
                                                      std::int32_t code) {
  return {Case::fileSystem, std::move(resourceID), {}, 0, 0, std::move(operation), code};
}

std::optional<FileURL> ModelResourceProblem::fileURL() const {
  // The factories of these two cases leave `path_` empty, so there is no file to point at. A new
  // case without a path has to be added here.
  if (case_ == Case::unknownResource || case_ == Case::fileSystem) return std::nullopt;
  return FileURL::file(path_);
}

std::string_view caseName(ModelResourceProblem::Case c) {
  switch (c) {
    case Case::unknownResource: return "unknownResource";
    case Case::missingResource: return "missingResource";
    case Case::incompleteResource: return "incompleteResource";
    case Case::conflictingObject: return "conflictingObject";
    case Case::invalidObjectType: return "invalidObjectType";
    case Case::sizeMismatch: return "sizeMismatch";
    case Case::hashMismatch: return "hashMismatch";
    case Case::forbiddenPathExists: return "forbiddenPathExists";
    case Case::fileSystem: return "fileSystem";
  }
  // Reached when the value matches no enumerator, for instance after a cast from an integer.
  // Having no `default` above lets compilers warn about an enumerator without a branch.
  return "unknown";
}

}  // namespace korvello
