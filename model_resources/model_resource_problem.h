// `ModelResourceProblem`: why a model resource cannot be used. Every case
// carries the resource identifier; paths are absolute file-system paths. It
// is a value (inside a readiness) and is also thrown. It carries no text for
// the user: views choose theirs by case.
//
// Immutable, shareable value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/file_url.h"

namespace korvello {

class ModelResourceProblem : public Error {
public:
  enum class Case {
    unknownResource = 0,
    missingResource = 1,
    incompleteResource = 2,
    conflictingObject = 3,
    invalidObjectType = 4,
    sizeMismatch = 5,
    hashMismatch = 6,
    forbiddenPathExists = 7,
    fileSystem = 8,
  };

  static ModelResourceProblem unknownResource(std::string resourceID);
  static ModelResourceProblem missingResource(std::string resourceID, std::string path);
  static ModelResourceProblem incompleteResource(std::string resourceID, std::string path);
  static ModelResourceProblem conflictingObject(std::string resourceID, std::string path);
  static ModelResourceProblem invalidObjectType(std::string resourceID, std::string path);
  static ModelResourceProblem sizeMismatch(std::string resourceID, std::string path, std::int64_t expected,
                                           std::int64_t actual);
  static ModelResourceProblem hashMismatch(std::string resourceID, std::string path);
  static ModelResourceProblem forbiddenPathExists(std::string resourceID, std::string path);
  // `operation` is the short name of the failed step, `code` its errno.
  static ModelResourceProblem fileSystem(std::string resourceID, std::string operation, std::int32_t code);

  Case problemCase() const { return case_; }
  const std::string& resourceID() const { return resourceID_; }
  // The path of the cases that carry one; empty for `unknownResource` and `fileSystem`.
  const std::string& path() const { return path_; }
  // Of `sizeMismatch`, 0 otherwise.
  std::int64_t expected() const { return expected_; }
  std::int64_t actual() const { return actual_; }
  // Of `fileSystem`, empty and 0 otherwise.
  const std::string& operation() const { return operation_; }
  std::int32_t code() const { return code_; }

  // The resource's own files at its final place are wrong (a part absent,
  // an object of another type, another size or other bytes): installing it
  // again replaces them. A leftover of an older layout, an unknown resource
  // and a failed check are not.
  bool isDamage() const;

  // A file URL of the path the problem concerns; none for `unknownResource`
  // and `fileSystem`.
  std::optional<FileURL> fileURL() const;

  friend bool operator==(const ModelResourceProblem& a, const ModelResourceProblem& b) {
    return a.case_ == b.case_ && a.resourceID_ == b.resourceID_ && a.path_ == b.path_ &&
           a.expected_ == b.expected_ && a.actual_ == b.actual_ && a.operation_ == b.operation_ && a.code_ == b.code_;
  }

private:
  ModelResourceProblem(Case c, std::string resourceID, std::string path, std::int64_t expected, std::int64_t actual,
                       std::string operation, std::int32_t code);
  Case case_;
  std::string resourceID_;
  std::string path_;
  std::int64_t expected_;
  std::int64_t actual_;
  std::string operation_;
  std::int32_t code_;
};

std::string_view caseName(ModelResourceProblem::Case c);

}  // namespace korvello
