// The error of all file work on segment directories: one case per failure,
// `ioFailure` with the system error number. `code()` is the case's position,
// the message its text form ("invalidManifest", "ioFailure(28)"). Plain value.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace korvello {

class SegmentedCaptureSegmentStoreError : public Error {
public:
  enum class Case {
    ioFailure, invalidRoot, artifactDirectoryAlreadyExists, artifactDirectoryMissing, artifactDirectoryMismatch,
    symbolicLinkRejected, manifestMissing, invalidManifest, recordMismatch, engineMismatch, invalidSegmentName,
    segmentMissing, duplicateSegment, unexpectedArtifact,
  };

  explicit SegmentedCaptureSegmentStoreError(Case errorCase);
  static SegmentedCaptureSegmentStoreError ioFailure(std::int32_t errnoValue);

  Case errorCase() const { return case_; }
  // The error number of `ioFailure`, 0 otherwise.
  std::int32_t errnoValue() const { return errno_; }
  // The case name, with the error number in parentheses for `ioFailure`.
  std::string textForm() const { return message(); }

  friend bool operator==(const SegmentedCaptureSegmentStoreError& a, const SegmentedCaptureSegmentStoreError& b) {
    return a.case_ == b.case_ && a.errno_ == b.errno_;
  }

private:
  SegmentedCaptureSegmentStoreError(Case errorCase, std::int32_t errnoValue);
  Case case_;
  std::int32_t errno_;
};

}  // namespace korvello
