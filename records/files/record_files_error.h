// The errors of a record's file set: a file that had to be created (or be
// absent) was already present, or a name cannot be made to fit the file
// system's name limit.
#pragma once

#include <string>

#include "core/error.h"

namespace korvello {

class RecordFilesError : public Error {
public:
  enum class Case { fileAlreadyExists = 0, invalidNameLimit = 1 };

  static RecordFilesError fileAlreadyExists(std::string fileName);
  // `errnoValue`: the errno of a failed name-limit query, or ENAMETOOLONG
  // when a name cannot be made to fit.
  static RecordFilesError invalidNameLimit(int errnoValue);

  Case errorCase() const { return case_; }
  const std::string& fileName() const { return fileName_; }
  int errnoValue() const { return errno_; }

private:
  RecordFilesError(Case c, std::string fileName, int errnoValue, std::string message);
  Case case_;
  std::string fileName_;
  int errno_ = 0;
};

}  // namespace korvello
