/*
 * Converts an orientation to its raw text and back, with each text spelled in the writing function
 * alone, and gives out one shared set of actions that do nothing.
 */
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
  // Reached only by a value outside the enumerators.
  return "horizontal";
}

// Tries each listed orientation for an exact match; an enumerator added later must join this list
// too, or its text gives none.
std::optional<RecordingIndicatorOrientation> recordingIndicatorOrientation(std::string_view rawValue) {
  for (RecordingIndicatorOrientation orientation :
       {RecordingIndicatorOrientation::horizontal, RecordingIndicatorOrientation::dockedLeft,
        RecordingIndicatorOrientation::dockedRight}) {
    if (recordingIndicatorOrientationRawValue(orientation) == rawValue) return orientation;
  }
  return std::nullopt;
}

}  // namespace korvello

namespace korvello {

namespace {

class NoRecordingIndicatorActions final : public RecordingIndicatorActions {
public:
  bool containsRecord(const Uuid&) const override { return false; }
  void open(const RecordingIndicatorIdentity&, std::function<bool()>) override {}
  void pauseResume(const RecordingIndicatorIdentity&, RecordingIndicatorPauseResumeAction) override {}
  void stop(const RecordingIndicatorIdentity&) override {}
  bool canStartZoomRecording() const override { return false; }
  void startZoomRecording() override {}
};

}  // namespace

std::shared_ptr<RecordingIndicatorActions> RecordingIndicatorActions::none() {
  // Made on the first call and shared by every caller, which its lack of state allows.
  static const auto none = std::make_shared<NoRecordingIndicatorActions>();
  return none;
}

}  // namespace korvello
