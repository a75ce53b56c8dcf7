#include "presentation/recording_indicator/recording_indicator_identity.h"

namespace korvello {

std::string_view recordingIndicatorOrientationRawValue(RecordingIndicatorOrientation orientation) {
  switch (orientation) {
    case RecordingIndicatorOrientation::horizontal:
      return "horizontal";
    case RecordingIndicatorOrientation::dockedLeft:
      return "dockedLeft";
    case RecordingIndicatorOrientation::dockedRight:
      return "dockedRight";
  }
  return "horizontal";
}

std::optional<RecordingIndicatorOrientation> recordingIndicatorOrientation(std::string_view rawValue) {
  for (RecordingIndicatorOrientation orientation :
       {RecordingIndicatorOrientation::horizontal, RecordingIndicatorOrientation::dockedLeft,
        RecordingIndicatorOrientation::dockedRight}) {
    if (recordingIndicatorOrientationRawValue(orientation) == rawValue) return orientation;
  }
  return std::nullopt;
}

}  // namespace korvello
