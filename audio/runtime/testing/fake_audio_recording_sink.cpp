/*
 * Records what a runtime delivers, in two places: counters and events under `mutex_` for later
 * queries, and one line per consume, boundary or report in the log. Log lines are written outside
 * `mutex_`. The test can set an error that checkpoints then throw.
 */
#include "audio/runtime/testing/fake_audio_recording_sink.h"

#include <utility>

namespace korvello::testing {

FakeAudioRecordingSink::FakeAudioRecordingSink(std::shared_ptr<CallLog> log, EventDescriber describe)
    : log_(std::move(log)), describe_(std::move(describe)) {}

// Copies the pointer under the lock and throws after releasing it. The error stays set, so later
// checkpoints throw it too.
void FakeAudioRecordingSink::checkCancellation() {
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex_);
    error = checkpointError_;
  }
  if (error) std::rethrow_exception(error);
}

// A missing buffer still counts as one buffer, with 0 frames.
Task<void> FakeAudioRecordingSink::consume(AudioInputSource source, CapturedAudioBuffer buffer) {
  const std::int64_t frames = buffer.buffer ? static_cast<std::int64_t>(buffer.buffer->frameLength()) : 0;
  {
    std::lock_guard lock(mutex_);
    ++buffers_[source];
    frames_ += frames;
  }
  log_->add("consume " + std::string(rawValue(source)) + " " + std::to_string(frames));
  co_return;
}

Task<void> FakeAudioRecordingSink::boundaryReached(AudioInputSource source) {
  log_->add("boundary " + std::string(rawValue(source)));
  co_return;
}

Task<void> FakeAudioRecordingSink::report(AudioRecordingEvent event) {
  // The description must be made before the event is moved into `events_` below.
  log_->add(describe_ ? "event " + describe_(event) : std::string("event"));
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  co_return;
}

void FakeAudioRecordingSink::interruptCheckpointsWith(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  checkpointError_ = std::move(error);
}

std::size_t FakeAudioRecordingSink::consumedBuffers() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [source, count] : buffers_) total += count;
  return total;
}

// A source that never delivered answers 0, and `find` adds no entry for it.
std::size_t FakeAudioRecordingSink::consumedBuffers(AudioInputSource source) const {
  std::lock_guard lock(mutex_);
  auto found = buffers_.find(source);
  return found == buffers_.end() ? 0 : found->second;
}

std::int64_t FakeAudioRecordingSink::consumedFrames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<AudioRecordingEvent> FakeAudioRecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void FakeAudioRecordingSink::clearEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace korvello::testing
