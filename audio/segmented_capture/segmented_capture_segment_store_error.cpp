/*
 * Turns a failure case and a system error number into the integer code and message that the base
 * error carries, and keeps both inputs for typed access and comparison. The one-argument
 * constructor and the ioFailure factory both end in the private two-argument constructor, so code
 * and text are derived in one place.
 */
#include "audio/segmented_capture/segmented_capture_segment_store_error.h"

#include <string_view>

namespace korvello {
namespace {

std::string_view caseName(SegmentedCaptureSegmentStoreError::Case c) {
  using enum SegmentedCaptureSegmentStoreError::Case;
  switch (c) {
    case ioFailure: return "ioFailure";
    case invalidRoot: return "invalidRoot";
    case artifactDirectoryAlreadyExists: return "artifactDirectoryAlreadyExists";
    case artifactDirectoryMissing: return "artifactDirectoryMissing";
    case artifactDirectoryMismatch: return "artifactDirectoryMismatch";
    case symbolicLinkRejected: return "symbolicLinkRejected";
    case manifestMissing: return "manifestMissing";
    case invalidManifest: return "invalidManifest";
    case recordMismatch: return "recordMismatch";
    case engineMismatch: return "engineMismatch";
    case invalidSegmentName: return "invalidSegmentName";
    case segmentMissing: return "segmentMissing";
    case duplicateSegment: return "duplicateSegment";
    case unexpectedArtifact: return "unexpectedArtifact";
  }
  // Reached only by a value outside the enumerators, which then has an empty name.
  return {};
}

std::string formText(SegmentedCaptureSegmentStoreError::Case c, std::int32_t errnoValue) {
  std::string text(caseName(c));
  if (c == SegmentedCaptureSegmentStoreError::Case::ioFailure) text += "(" + std::to_string(errnoValue) + ")";
  return text;
}

}  // namespace

// The number is 0 for whatever case is given, so passing ioFailure here yields the text
// "ioFailure(0)"; the factory is the way to carry a real number.
SegmentedCaptureSegmentStoreError::SegmentedCaptureSegmentStoreError(Case errorCase)
    : SegmentedCaptureSegmentStoreError(errorCase, 0) {}

// The code follows the order of the enumerators, ioFailure being 0 and invalidRoot 1, so inserting
// or moving one changes the codes after it.
SegmentedCaptureSegmentStoreError::SegmentedCaptureSegmentStoreError(Case errorCase, std::int32_t errnoValue)
    : Error("SegmentedCaptureSegmentStore.StoreError", static_cast<int>(errorCase), formText(errorCase, errnoValue)),
      case_(errorCase),
      errno_(errnoValue) {}

SegmentedCaptureSegmentStoreError SegmentedCaptureSegmentStoreError::ioFailure(std::int32_t errnoValue) {
  return SegmentedCaptureSegmentStoreError(Case::ioFailure, errnoValue);
}

}  // namespace korvello
