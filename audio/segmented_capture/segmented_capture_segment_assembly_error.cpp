#include "audio/segmented_capture/segmented_capture_segment_assembly_error.h"

#include <string_view>

namespace korvello {
namespace {

using Case = SegmentedCaptureSegmentAssemblyError::Case;

std::string_view caseName(Case c) {
  switch (c) {
    case Case::unreadableSegment: return "unreadableSegment";
    case Case::noAudioTracks: return "noAudioTracks";
    case Case::invalidDuration: return "invalidDuration";
    case Case::compositionTrackUnavailable: return "compositionTrackUnavailable";
    case Case::exportFailed: return "exportFailed";
    case Case::publicationFailed: return "publicationFailed";
    case Case::noSegments: return "noSegments";
    case Case::exportSessionUnavailable: return "exportSessionUnavailable";
    case Case::destinationAlreadyExists: return "destinationAlreadyExists";
  }
  return {};
}

std::string formText(Case c, std::int64_t number, const std::string& text) {
  std::string form(caseName(c));
  switch (c) {
    case Case::unreadableSegment:
    case Case::noAudioTracks:
    case Case::invalidDuration:
    case Case::compositionTrackUnavailable:
    case Case::publicationFailed: return form + "(" + std::to_string(number) + ")";
    case Case::exportFailed: return form + "(\"" + text + "\")";
    default: return form;
  }
}

}  // namespace

SegmentedCaptureSegmentAssemblyError::SegmentedCaptureSegmentAssemblyError(Case errorCase, std::int64_t number,
                                                                           std::string text)
    : Error("SegmentedCaptureSegmentAssembler.AssemblyError", static_cast<int>(errorCase),
            formText(errorCase, number, text)),
      case_(errorCase),
      number_(number),
      text_(std::move(text)) {}

SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::unreadableSegment(std::int64_t index) {
  return {Case::unreadableSegment, index, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::noAudioTracks(std::int64_t index) {
  return {Case::noAudioTracks, index, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::invalidDuration(std::int64_t index) {
  return {Case::invalidDuration, index, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::compositionTrackUnavailable(
    std::int64_t index) {
  return {Case::compositionTrackUnavailable, index, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::exportFailed(std::string text) {
  return {Case::exportFailed, 0, std::move(text)};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::publicationFailed(std::int32_t errnoValue) {
  return {Case::publicationFailed, errnoValue, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::noSegments() {
  return {Case::noSegments, 0, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::exportSessionUnavailable() {
  return {Case::exportSessionUnavailable, 0, {}};
}
SegmentedCaptureSegmentAssemblyError SegmentedCaptureSegmentAssemblyError::destinationAlreadyExists() {
  return {Case::destinationAlreadyExists, 0, {}};
}

}  // namespace korvello
