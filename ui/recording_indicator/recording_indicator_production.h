// The process's recording indicator as the composition root makes it,
// without naming any Qt type: the controller with the desktop's screens,
// focus, panel and window functions and the application's notices
// (recording_indicator_platform.h).
//
//   controller_ = makeProductionRecordingIndicatorController(session, settings, clock);
//   startObservingRecordingIndicator(*controller_);   // once the root is published
//
// Main actor only. Ownership rule: as `RecordingIndicatorController::make`;
// the session, the settings and the clock must outlive the controller.
#pragma once

#include <memory>

namespace korvello {

class AppSettings;
class MonotonicClock;
class RecordingIndicatorController;
class RecordingIndicatorSession;

std::shared_ptr<RecordingIndicatorController> makeProductionRecordingIndicatorController(
    RecordingIndicatorSession& session, AppSettings& settings, MonotonicClock& levelMeterClock);
// `RecordingIndicatorController::startObserving()`.
void startObservingRecordingIndicator(RecordingIndicatorController& controller);

}  // namespace korvello
