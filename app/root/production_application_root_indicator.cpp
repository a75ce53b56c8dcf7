// The composition root's floating recording indicator: the controller over
// the recording controller's indicator snapshot, input controls and levels.
#include "app/root/production_application_root.h"

#include "recording/session/recording_session_controller.h"
#include "ui/recording_indicator/recording_indicator_production.h"
#include "ui/recording_indicator/recording_indicator_session.h"

namespace korvello {
namespace {

// The recording controller as the indicator and the window's level meters
// read it; its reads stay observed reads of the controller.
class RecordingIndicatorSessionSource final : public RecordingIndicatorSession {
public:
  explicit RecordingIndicatorSessionSource(std::shared_ptr<RecordingSessionController> controller)
      : controller_(std::move(controller)) {}

  std::optional<RecordingIndicatorSessionSnapshot> indicatorSessionSnapshot() const override {
    return controller_->indicatorSessionSnapshot();
  }
  std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const override {
    return controller_->inputControlState(recordID);
  }
  Task<double> audioLevel(Uuid recordID) override {
    // The controller may go while the level is read.
    std::shared_ptr<RecordingSessionController> controller = controller_;
    co_return co_await controller->audioLevel(recordID);
  }

private:
  const std::shared_ptr<RecordingSessionController> controller_;
};

}  // namespace

void ProductionApplicationRoot::buildRecordingIndicator() {
  // 39. The floating indicator; it observes nothing until the root starts.
  recordingIndicatorSession_ = std::make_shared<RecordingIndicatorSessionSource>(recordingSessionController_);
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
