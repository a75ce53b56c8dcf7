#include "recording/session/recording_session_making.h"

#include <utility>

#include "recording/session/recording_session_controller.h"

namespace korvello {

MadeRecordingSession makeRecordingSession(RecordingSessionDependencies dependencies,
                                          std::function<void(const FeedbackIssue&)> feedbackIssueRecorder,
                                          std::function<void(Record&)> recordSaver,
                                          std::function<std::shared_ptr<RecordingAudioLevelMeter>()> makeAudioLevelMeter,
                                          MonotonicClock& durationNow) {
  std::shared_ptr<RecordingSessionController> controller =
      RecordingSessionController::make(std::move(dependencies), std::move(feedbackIssueRecorder),
                                       std::move(recordSaver), std::move(makeAudioLevelMeter), durationNow);
  return {.controller = controller, .indicator = controller, .durations = controller, .activity = controller};
}

}  // namespace korvello
