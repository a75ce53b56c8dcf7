// `ProgressiveRecordingJobs`: where a recording session hands its progressive
// work over: the recording's live feed once capture runs, a feed that failed
// to start, and a feed that failed while recording. The job queue takes them;
// `none()` stands in where no queue does.
//
// Called on the main actor; each member hops there itself and keeps its
// callee alive until it returns. None throws. Ownership rule: the session
// shares it.
#pragma once

#include <memory>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "transcription/queue/recording_record_snapshot.h"

namespace korvello {

class ProgressiveAudioFeed;
class ProgressiveAudioFeedError;
class Record;

class ProgressiveRecordingJobs {
public:
  virtual ~ProgressiveRecordingJobs() = default;

  // Takes nothing over: every call does nothing, and the session removes
  // its feed itself once the recording is published.
  static std::shared_ptr<ProgressiveRecordingJobs> none();

  // Whether a feed handed over is the jobs' from then on, theirs to detach.
  virtual bool takesOverFeeds() const = 0;
  virtual Task<void> recordingStarted(std::shared_ptr<Record> record, RecordingRecordSnapshot snapshot,
                                      Uuid recordingAttemptID, std::shared_ptr<ProgressiveAudioFeed> feed) = 0;
  virtual Task<void> feedStartFailed(std::shared_ptr<Record> record, Uuid recordingAttemptID,
                                     ProgressiveAudioFeedError error) = 0;
  virtual Task<void> feedFailed(Uuid recordID, Uuid recordingAttemptID, ProgressiveAudioFeedError error) = 0;

protected:
  ProgressiveRecordingJobs() = default;
  ProgressiveRecordingJobs(const ProgressiveRecordingJobs&) = default;
  ProgressiveRecordingJobs& operator=(const ProgressiveRecordingJobs&) = default;
};

}  // namespace korvello
