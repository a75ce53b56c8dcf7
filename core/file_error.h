// The one error type of core's POSIX helpers: every failing system call is
// reported with the operation, the path and the errno value, through
// `throwFileError` so that all call sites map errno alike.
#pragma once

#include <cerrno>
#include <string>

#include "core/error.h"

namespace korvello {

class FileError : public Error {
public:
  enum class Kind { notFound = 0, permissionDenied = 1, alreadyExists = 2, notDirectory = 3, isDirectory = 4,
                    symbolicLink = 5, noSpace = 6, busy = 7, io = 8 };

  FileError(Kind kind, std::string operation, std::string path, int errnoValue);

  Kind kind() const { return kind_; }
  const std::string& operation() const { return operation_; }
  const std::string& path() const { return path_; }
  int errnoValue() const { return errno_; }

  static Kind kindForErrno(int errnoValue);

private:
  Kind kind_;
  std::string operation_;
  std::string path_;
  int errno_;
};

[[noreturn]] void throwFileError(const std::string& operation, const std::string& path, int errnoValue);

// The errno of a step that reports its failure as a `FileError`, 0 when it
// went through; EIO for a failure that names none. For code that speaks
// errno values to its callers over steps that throw.
template <class Step>
int errnoOfStep(Step&& step) {
  try {
    step();
    return 0;
  } catch (const FileError& error) {
    return error.errnoValue() != 0 ? error.errnoValue() : EIO;
  }
}

// The system's text for an errno value ("No such file or directory"), for
// messages and logs. The one place that formats errno; thread-safe.
std::string errnoText(int errnoValue);

}  // namespace korvello
