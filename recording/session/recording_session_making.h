// `makeRecordingSession`: the composition root's one way to the recording
// session: it makes the session controller over its dependencies and answers
// it with the faces the root hands on. The controller itself stays opaque
// outside the recording area: the root passes it only to the recording
// objects that take it.
//
// Main actor only.
#pragma once

#include <functional>
#include <memory>

#include "recording/session/recording_session_dependencies.h"

namespace korvello {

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

}  // namespace korvello
