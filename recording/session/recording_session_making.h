// `makeRecordingSession`: the composition root's one way to the recording
// session: it makes the session controller over its dependencies and answers
// it with the faces the root hands on. The controller itself stays opaque
// outside the recording area: the root passes it only to the recording
// objects that take it. `makeRecordAudioPreparations` makes, over that
// session, what brings records whose audio still needs preparing to a queued
// job, at launch and on the user's retry.
//
// Main actor only.
#pragma once

#include <functional>
#include <memory>

#include "core/file_url.h"
#include "recording/session/recording_session_dependencies.h"

namespace korvello {

class ApplicationTermination;
class AudioPreparationOutcomes;
class AudioPreparationRetry;
class InterruptedAudioPreparations;
class PostRecordingIntake;
class RecordingFinalizationCoordinator;
struct FeedbackIssue;
class MonotonicClock;
class Record;
class RecordingAudioLevelMeter;
class RecordingDurationSource;
class RecordingIndicatorSession;
class RecordingSessionActivity;
class RecordingSessionController;

struct MadeRecordingSession {
  std::shared_ptr<RecordingSessionController> controller;
  // The same controller, as the indicator, the window's durations and the
  // rules that must not interrupt a recording read it.
  std::shared_ptr<RecordingIndicatorSession> indicator;
  std::shared_ptr<const RecordingDurationSource> durations;
  std::shared_ptr<const RecordingSessionActivity> activity;
};

// `durationNow` must outlive the session.
MadeRecordingSession makeRecordingSession(RecordingSessionDependencies dependencies,
                                          std::function<void(const FeedbackIssue&)> feedbackIssueRecorder,
                                          std::function<void(Record&)> recordSaver,
                                          std::function<std::shared_ptr<RecordingAudioLevelMeter>()> makeAudioLevelMeter,
                                          MonotonicClock& durationNow);

// What the audio preparations work with besides the session; all required.
struct RecordAudioPreparationParts {
  // The job queue, through the admission and the outcomes it is told.
  std::shared_ptr<PostRecordingIntake> intake;
  std::shared_ptr<AudioPreparationOutcomes> outcomes;
  std::shared_ptr<RecordingFinalizationCoordinator> finalizations;
  // Where a record's job snapshot resolves its files.
  FileURL recordsDirectory;
  std::shared_ptr<const ApplicationTermination> termination;
};

// One preparer, as the launch settlement and the window's retry take it.
struct MadeRecordAudioPreparations {
  std::shared_ptr<InterruptedAudioPreparations> interrupted;
  std::shared_ptr<AudioPreparationRetry> retry;
};

MadeRecordAudioPreparations makeRecordAudioPreparations(std::shared_ptr<RecordingSessionController> session,
                                                        RecordAudioPreparationParts parts);

}  // namespace korvello
