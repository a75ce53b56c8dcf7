/*
 * Appends the arguments of each call to a public vector and finishes without awaiting anything, so
 * a test can read the calls back afterwards; the record itself is not kept.
 */
#include "transcription/queue/testing/fake_progressive_recording_jobs.h"

namespace korvello::testing {

Task<void> FakeProgressiveRecordingJobs::recordingStarted(std::shared_ptr<Record>, RecordingRecordSnapshot snapshot,
                                                          Uuid recordingAttemptID,
                                                          std::shared_ptr<ProgressiveAudioFeed> feed) {
  starts.push_back({std::move(snapshot), recordingAttemptID, std::move(feed)});
  // The start is already in `starts` here, so the hook can inspect it or use its feed; an unset
  // hook is skipped.
  if (afterStart) afterStart();
  co_return;
}

Task<void> FakeProgressiveRecordingJobs::feedStartFailed(std::shared_ptr<Record>, Uuid recordingAttemptID,
                                                         ProgressiveAudioFeedError error) {
  startFailures.emplace_back(recordingAttemptID, std::move(error));
  co_return;
}

Task<void> FakeProgressiveRecordingJobs::feedFailed(Uuid recordID, Uuid recordingAttemptID,
                                                    ProgressiveAudioFeedError error) {
  feedFailures.push_back({recordID, recordingAttemptID, std::move(error)});
  co_return;
}

}  // namespace korvello::testing
