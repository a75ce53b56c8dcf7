/*
 * Builds the assembler's error values and their message texts. Each factory picks a case and the
 * one detail it carries, if any: a segment index, an errno value or a text. The constructor passes
 * these through formText, which writes them in the form of a call, and keeps the raw values beside
 * the message.
 */
#include "audio/segmented_capture/segmented_capture_segment_assembly_error.h"

#include <string_view>

namespace korvello {
namespace {

using AssemblyCase = SegmentedCaptureSegmentAssemblyError::Case;

// Without a default branch a compiler can warn when a new case has no name here. A value outside
// the enum gives an empty name.
std::string_view caseName(AssemblyCase c) {
  switch (c) {
    case AssemblyCase::unreadableSegment: return "unreadableSegment";
    case AssemblyCase::noAudioTracks: return "noAudioTracks";
    case AssemblyCase::invalidDuration: return "invalidDuration";
    case AssemblyCase::compositionTrackUnavailable: return "compositionTrackUnavailable";
    case AssemblyCase::exportFailed: return "exportFailed";
    case AssemblyCase::publicationFailed: return "publicationFailed";
    case AssemblyCase::noSegments: return "noSegments";
    case AssemblyCase::exportSessionUnavailable: return "exportSessionUnavailable";
    case AssemblyCase::destinationAlreadyExists: return "destinationAlreadyExists";
  }
  return {};
}

// Examples: segment 1 gives unreadableSegment(1), a text gives exportFailed("unknown export
// error"), and noSegments stands alone. Quotes inside the text are not escaped. A new case that
// carries a detail needs its own label, or the default drops it.
std::string formText(AssemblyCase c, std::int64_t number, const std::string& text) {
  std::string form(caseName(c));
  switch (c) {
    case AssemblyCase::unreadableSegment:
    case AssemblyCase::noAudioTracks:
    case AssemblyCase::invalidDuration:
    case AssemblyCase::compositionTrackUnavailable:
    case AssemblyCase::publicationFailed: return form + "(" + std::to_string(number) + ")";
    case AssemblyCase::exportFailed: return form + "(\"" + text + "\")";
    default: return form;
  }
}

}  // namespace

// The base is initialized before the members, so formText reads text before it is moved into
// text_. The error code is the case's numeric value, so reordering the enum changes the codes.
SegmentedCaptureSegmentAssemblyError::SegmentedCaptureSegmentAssemblyError(AssemblyCase errorCase, std::int64_t number,
                                                                           std::string text)
    : Error("SegmentedCaptureSegmentAssembler.AssemblyError", static_cast<int>(errorCase),
            formText(errorCase, number, text)),
      case_(errorCase),
      number_(number),
      text_(std::move(text)) {}

SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::unreadableSegment(std::int64_t index) {
  return {AssemblyCase::unreadableSegment, index, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::noAudioTracks(std::int64_t index) {
  return {AssemblyCase::noAudioTracks, index, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::invalidDuration(std::int64_t index) {
  return {AssemblyCase::invalidDuration, index, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::compositionTrackUnavailable(
    std::int64_t index) {
  return {AssemblyCase::compositionTrackUnavailable, index, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::exportFailed(std::string text) {
  return {AssemblyCase::exportFailed, 0, std::move(text)};
}
// The number is an errno value here, not a segment index.
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::publicationFailed(std::int32_t errnoValue) {
  return {AssemblyCase::publicationFailed, errnoValue, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::noSegments() {
  return {AssemblyCase::noSegments, 0, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::exportSessionUnavailable() {
  return {AssemblyCase::exportSessionUnavailable, 0, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::destinationAlreadyExists() {
  return {AssemblyCase::destinationAlreadyExists, 0, {}};
}

}  // namespace korvello
