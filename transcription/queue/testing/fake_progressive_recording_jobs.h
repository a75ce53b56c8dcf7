// Progressive jobs for tests of a recording session: take over every feed
// and record each call in order. Main actor only.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "transcription/audio/progressive_audio_feed_error.h"
#include "transcription/queue/progressive_recording_jobs.h"

namespace korvello::testing {

class FakeProgressiveRecordingJobs final : public ProgressiveRecordingJobs {
public:
  struct Start {
    RecordingRecordSnapshot snapshot;
    Uuid attempt;
    std::shared_ptr<ProgressiveAudioFeed> feed;
  };
  struct FeedFailure {
    Uuid recordID;
    Uuid attempt;
    ProgressiveAudioFeedError error;
  };

  bool takesOverFeeds() const override { return true; }
  Task<void> recordingStarted(std::shared_ptr<Record> record, RecordingRecordSnapshot snapshot,
                              Uuid recordingAttemptID, std::shared_ptr<ProgressiveAudioFeed> feed) override;
  Task<void> feedStartFailed(std::shared_ptr<Record> record, Uuid recordingAttemptID,
                             ProgressiveAudioFeedError error) override;
  Task<void> feedFailed(Uuid recordID, Uuid recordingAttemptID, ProgressiveAudioFeedError error) override;

  std::vector<Start> starts;
  std::vector<std::pair<Uuid, ProgressiveAudioFeedError>> startFailures;
  std::vector<FeedFailure> feedFailures;
  // Runs once a start is recorded, before the call returns.
  std::function<void()> afterStart;
};

}  // namespace korvello::testing
