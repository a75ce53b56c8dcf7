// The composition root's floating recording indicator: the controller over
// the recording controller's indicator snapshot, input controls and levels.
#include "app/root/production_application_root.h"

#include "recording/session/recording_session_controller.h"
#include "ui/recording_indicator/recording_indicator_production.h"

namespace korvello {

void ProductionApplicationRoot::buildRecordingIndicator() {
  // 39. The floating indicator; it observes nothing until the root starts.
  // The recording controller is the session it reads, and the window's level meters too.
  recordingIndicatorSession_ = recordingSessionController_;
  recordingIndicatorController_ =
      makeProductionRecordingIndicatorController(*recordingIndicatorSession_, *appSettings_, *syncClock_);
}

RecordingIndicatorSession& ProductionApplicationRoot::recordingIndicatorSession() const {
  return *recordingIndicatorSession_;
}

void ProductionApplicationRoot::startRecordingIndicator() {
  startObservingRecordingIndicator(*recordingIndicatorController_);
}

}  // namespace korvello
