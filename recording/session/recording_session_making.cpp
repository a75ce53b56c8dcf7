/*
 * Builds the recording session controller and, over it, the audio preparation coordinator, and
 * hands each back through shared pointers of several types. The controller from the first function
 * is what the second takes as its session, so the session has to be made first. The other
 * dependencies are moved on into the objects being made.
 */
#include "recording/session/recording_session_making.h"

#include <utility>

#include "recording/session/internal/record_audio_preparation_coordinator.h"
#include "recording/session/internal/recording_session_controller.h"

namespace korvello {

MadeRecordingSession makeRecordingSession(RecordingSessionDependencies dependencies,
                                          std::function<void(const FeedbackIssue&)> feedbackIssueRecorder,
                                          std::function<void(Record&)> recordSaver,
                                          std::function<std::shared_ptr<RecordingAudioLevelMeter>()> makeAudioLevelMeter,
                                          MonotonicClock& durationNow) {
  std::shared_ptr<RecordingSessionController> controller =
      RecordingSessionController::make(std::move(dependencies), std::move(feedbackIssueRecorder),
                                       std::move(recordSaver), std::move(makeAudioLevelMeter), durationNow);
  // The four pointers share ownership of one controller, so it lives until the last of them is
  // dropped, and a change made through one face shows through the others. The coordinator's two
  // pointers below work the same way.
  return {.controller = controller, .indicator = controller, .durations = controller, .activity = controller};
}

MadeRecordAudioPreparations makeRecordAudioPreparations(std::shared_ptr<RecordingSessionController> session,
                                                        RecordAudioPreparationParts parts) {
  std::shared_ptr<RecordAudioPreparationCoordinator> coordinator = RecordAudioPreparationCoordinator::make({
      .sessionController = std::move(session),
      .intake = std::move(parts.intake),
      .outcomes = std::move(parts.outcomes),
      .finalizationCoordinator = std::move(parts.finalizations),
      .recordsDirectory = std::move(parts.recordsDirectory),
      .termination = std::move(parts.termination),
  });
  return {.interrupted = coordinator, .retry = coordinator};
}

}  // namespace korvello
