#include "transcription/queue/progressive_recording_jobs.h"

#include "transcription/audio/progressive_audio_feed_error.h"

namespace korvello {

namespace {

class NoProgressiveRecordingJobs final : public ProgressiveRecordingJobs {
public:
  // Must stay false: `recordingStarted` below only drops its reference to the feed and never
  // detaches it.
  bool takesOverFeeds() const override { return false; }
  Task<void> recordingStarted(std::shared_ptr<Record>, RecordingRecordSnapshot, Uuid,
                              std::shared_ptr<ProgressiveAudioFeed>) override {
    co_return;
  }
  Task<void> feedStartFailed(std::shared_ptr<Record>, Uuid, ProgressiveAudioFeedError) override { co_return; }
  Task<void> feedFailed(Uuid, Uuid, ProgressiveAudioFeedError) override { co_return; }
};

}  // namespace

std::shared_ptr<ProgressiveRecordingJobs> ProgressiveRecordingJobs::none() {
  // Built once, on the first call; later calls share it, which works because it holds no state.
  static const std::shared_ptr<ProgressiveRecordingJobs> none = std::make_shared<NoProgressiveRecordingJobs>();
  return none;
}

}  // namespace korvello
