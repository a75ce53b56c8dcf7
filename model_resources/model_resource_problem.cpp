/*
 * Builds the values that say why a model resource cannot be used. The named factories are the way
 * in: each picks a case and hands the private constructor the payload that case has, leaving the
 * rest empty or 0. The constructor renders a message for the Error base and keeps the payload in
 * fields. Whether the problem is damage, and which file it concerns, is later decided by the
 * stored case, not by looking at the disk.
 */
#include "model_resources/model_resource_problem.h"

#include <fmt/format.h>

namespace korvello {

namespace {

using ProblemCase = ModelResourceProblem::Case;

// Three cases have a format of their own; the default serves those that carry just an identifier
// and a path. Size mismatch with "r", "/m/f", 4 and 5 gives "sizeMismatch: r /m/f (expected 4
// bytes, found 5)".
std::string describe(ProblemCase c, const std::string& resourceID, const std::string& path, std::int64_t expected,
                     std::int64_t actual, const std::string& operation, std::int32_t code) {
  switch (c) {
    case ProblemCase::unknownResource: return fmt::format("unknownResource: {}", resourceID);
    case ProblemCase::sizeMismatch:
      return fmt::format("sizeMismatch: {} {} (expected {} bytes, found {})", resourceID, path, expected, actual);
    case ProblemCase::fileSystem: return fmt::format("fileSystem: {} {} errno {}", resourceID, operation, code);
    // A newly added case lands here, so one with extra payload needs its own branch for that
    // payload to show up in the message.
    default: return fmt::format("{}: {} {}", caseName(c), resourceID, path);
  }
}

}  // namespace

// The base is initialized before the members, so describe reads the parameters while they are
// still intact; the moves into the fields come afterwards.
ModelResourceProblem::ModelResourceProblem(ProblemCase c, std::string resourceID, std::string path, std::int64_t expected,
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
  return {ProblemCase::unknownResource, std::move(resourceID), {}, 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::missingResource(std::string resourceID, std::string path) {
  return {ProblemCase::missingResource, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::incompleteResource(std::string resourceID, std::string path) {
  return {ProblemCase::incompleteResource, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::conflictingObject(std::string resourceID, std::string path) {
  return {ProblemCase::conflictingObject, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::invalidObjectType(std::string resourceID, std::string path) {
  return {ProblemCase::invalidObjectType, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::sizeMismatch(std::string resourceID, std::string path,
                                                        std::int64_t expected, std::int64_t actual) {
  return {ProblemCase::sizeMismatch, std::move(resourceID), std::move(path), expected, actual, {}, 0};
}
ModelResourceProblem ModelResourceProblem::hashMismatch(std::string resourceID, std::string path) {
  return {ProblemCase::hashMismatch, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::forbiddenPathExists(std::string resourceID, std::string path) {
  return {ProblemCase::forbiddenPathExists, std::move(resourceID), std::move(path), 0, 0, {}, 0};
}
ModelResourceProblem ModelResourceProblem::fileSystem(std::string resourceID, std::string operation,
                                                      std::int32_t code) {
  // The path stays empty; the step name and its errno are the whole payload.
  return {ProblemCase::fileSystem, std::move(resourceID), {}, 0, 0, std::move(operation), code};
}

// There is no default label, so a compiler that warns about unhandled enumerators can point at a
// new case nobody has sorted into one of the two groups.
bool ModelResourceProblem::isDamage() const {
  switch (case_) {
    case ProblemCase::incompleteResource:
    case ProblemCase::conflictingObject:
    case ProblemCase::invalidObjectType:
    case ProblemCase::sizeMismatch:
    case ProblemCase::hashMismatch: return true;
    case ProblemCase::unknownResource:
    case ProblemCase::missingResource:
    case ProblemCase::forbiddenPathExists:
    case ProblemCase::fileSystem: return false;
  }
  return false;
}

// The case decides, not the content of the strings, so an operation that looks like a path never
// becomes a URL. The result is built as a file URL even when the path is that of a directory.
std::optional<FileURL> ModelResourceProblem::fileURL() const {
  if (case_ == ProblemCase::unknownResource || case_ == ProblemCase::fileSystem) return std::nullopt;
  return FileURL::file(path_);
}

// The views point at string literals and stay valid for the whole run of the program.
std::string_view caseName(ModelResourceProblem::Case c) {
  switch (c) {
    case ProblemCase::unknownResource: return "unknownResource";
    case ProblemCase::missingResource: return "missingResource";
    case ProblemCase::incompleteResource: return "incompleteResource";
    case ProblemCase::conflictingObject: return "conflictingObject";
    case ProblemCase::invalidObjectType: return "invalidObjectType";
    case ProblemCase::sizeMismatch: return "sizeMismatch";
    case ProblemCase::hashMismatch: return "hashMismatch";
    case ProblemCase::forbiddenPathExists: return "forbiddenPathExists";
    case ProblemCase::fileSystem: return "fileSystem";
  }
  return "unknown";
}

}  // namespace korvello
