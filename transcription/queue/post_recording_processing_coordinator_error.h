// Why the post-recording job queue refused work. The error has no text of its
// own: where it is shown it becomes the failure reason `statusSave` and the
// cause code "coordinator.failed", both found by the domain name.
#pragma once

#include <string>

#include "core/error.h"

namespace korvello {

class PostRecordingProcessingCoordinatorError : public Error {
public:
  enum class Case {
    jobAlreadyPending = 0, applicationTerminating = 1, recordDeletionInProgress = 2, recordMismatch = 3,
    recordNotFailed = 4, recordNotAttached = 5, statusPersistenceFailed = 6, durableIntentMissing = 7
  };

  explicit PostRecordingProcessingCoordinatorError(Case c)
      : Error("PostRecordingProcessingCoordinatorError", static_cast<int>(c), caseName(c)), case_(c) {}

  Case errorCase() const { return case_; }

  static std::string caseName(Case c) {
    switch (c) {
      case Case::jobAlreadyPending: return "jobAlreadyPending";
      case Case::applicationTerminating: return "applicationTerminating";
      case Case::recordDeletionInProgress: return "recordDeletionInProgress";
      case Case::recordMismatch: return "recordMismatch";
      case Case::recordNotFailed: return "recordNotFailed";
      case Case::recordNotAttached: return "recordNotAttached";
      case Case::statusPersistenceFailed: return "statusPersistenceFailed";
      case Case::durableIntentMissing: return "durableIntentMissing";
    }
    return "unknown";
  }

  friend bool operator==(const PostRecordingProcessingCoordinatorError& a,
                         const PostRecordingProcessingCoordinatorError& b) {
    return a.case_ == b.case_;
  }

private:
  Case case_;
};

}  // namespace korvello
