// The composition root's floating recording indicator: the controller over
// the recording controller's indicator snapshot, input controls and levels.
#include "app/root/production_application_root.h"

#include "recording/session/recording_indicator_session.h"
#include "ui/recording_indicator/recording_indicator_production.h"

namespace korvello {

void ProductionApplicationRoot::buildRecordingIndicator() {
  // 39. The floating indicator; it observes nothing until the root starts.
  // It reads the session step 37 gave it.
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
