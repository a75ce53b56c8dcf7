// A recording sink that keeps what a runtime hands it: the buffers counted
// per source and in frames, the events in order, and one line per call in a
// `CallLog` ("consume <source> <frames>", "boundary <source>", "event
// <description>"), so that a test can order them against the other parts'
// calls. Its checkpoints throw what the test set.
//
// Thread rule: any thread; `consume` comes from the consuming tasks.
// Ownership rule: shared; the test keeps it, the runtime holds it weakly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/runtime/audio_recording_sink.h"
#include "audio/runtime/testing/fake_recording_parts.h"

namespace korvello::testing {

class FakeAudioRecordingSink final : public AudioRecordingSink {
public:
  // How an event reads in the log; absent: "event" alone.
  using EventDescriber = std::function<std::string(const AudioRecordingEvent&)>;

  explicit FakeAudioRecordingSink(std::shared_ptr<CallLog> log = std::make_shared<CallLog>(),
                                  EventDescriber describe = {});

  void checkCancellation() override;
  Task<void> consume(AudioInputSource source, CapturedAudioBuffer buffer) override;
  Task<void> boundaryReached(AudioInputSource source) override;
  Task<void> report(AudioRecordingEvent event) override;

  // While set, every checkpoint throws it; null lets them pass again.
  void interruptCheckpointsWith(std::exception_ptr error);
  std::size_t consumedBuffers() const;
  std::size_t consumedBuffers(AudioInputSource source) const;
  std::int64_t consumedFrames() const;
  std::vector<AudioRecordingEvent> events() const;
  void clearEvents();
  const std::shared_ptr<CallLog>& log() const { return log_; }

private:
  const std::shared_ptr<CallLog> log_;
  const EventDescriber describe_;
  mutable std::mutex mutex_;
  std::exception_ptr checkpointError_;                   // guarded by mutex_
  std::map<AudioInputSource, std::size_t> buffers_;      // guarded by mutex_
  std::int64_t frames_ = 0;                              // guarded by mutex_
  std::vector<AudioRecordingEvent> events_;              // guarded by mutex_
};

}  // namespace korvello::testing
