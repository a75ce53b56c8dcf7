// Why an installation of model resources failed, with the payloads that the
// interface texts distinguish. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace korvello {

struct ModelResourceProblemView {
  enum class Kind {
    unknownResource, missingResource, incompleteResource, conflictingObject, invalidObjectType, sizeMismatch,
    hashMismatch, forbiddenPathExists, fileSystem,
  };
  Kind kind;
  int errorNumber = 0;  // of `fileSystem`
};

enum class ModelResourceDownloadErrorView {
  httpStatus, transport, fileSystem, invalidSourceURL, insecureRedirect, invalidHTTPResponse, destinationAlreadyExists,
};

struct ModelResourceFileSystemErrorView {
  enum class Kind { insufficientSpace, posix, destinationAlreadyExists, invalidStagingRoot, outOfSpace };
  Kind kind;
  std::int64_t requiredBytes = 0;   // of `insufficientSpace`, in the error's order
  std::int64_t availableBytes = 0;  // of `insufficientSpace`
  int errorNumber = 0;              // of `posix`
};

struct ModelInstallationLockErrorView {
  enum class Kind { fileSystem, busy, invalidLockFile };
  Kind kind;
  int errorNumber = 0;  // of `fileSystem`
};

struct ModelInstallationFailureView {
  struct Catalog {};
  struct Download {
    std::string resourceID;
    std::string file;
    ModelResourceDownloadErrorView error;
    int httpStatus = 0;  // of `httpStatus`: the status the server answered
  };
  struct Unexpected {
    bool outOfMemory = false;  // the text then says that memory ran short
  };
  struct ApplicationTerminating {};
  struct InstallationInAnotherProcess {};

  std::variant<Catalog, ModelResourceProblemView, Download, ModelResourceFileSystemErrorView, ModelInstallationLockErrorView,
               Unexpected, ApplicationTerminating, InstallationInAnotherProcess>
      value;
};

}  // namespace korvello
