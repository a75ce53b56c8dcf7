/*
 * Implements the fakes so that calls made on them append a line to the log they were given, and
 * the log's order shows how captures, mixer, writer and feed were interleaved. Where a fake can
 * fail, it logs first and throws afterwards, so a failed call is visible too. Tests set the
 * failure switches beforehand and push input through `deliver`, `interrupt` and `reportHealth`,
 * which call whatever handlers are installed. One mixer call can be held open with
 * `holdNextSetInputMode` and let go with `releaseHeldCall`.
 */
#include "audio/runtime/testing/fake_recording_parts.h"

#include <stdexcept>

#include "audio/capture/audio_recording_failure.h"
#include "domain/settings/audio_input_source.h"

namespace korvello::testing {

void CallLog::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> CallLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> CallLog::matching(const std::string& prefix) const {
  std::vector<std::string> out;
  // Works on the copy that `entries()` returns. That call takes `mutex_` itself, so holding the
  // lock here would lock a non-recursive mutex twice.
  for (const std::string& entry : entries()) {
    // `rfind` with position 0 tests only the start of the entry; an empty prefix matches every
    // entry.
    if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
  }
  return out;
}

void CallLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::string name(RecordingInputMode mode) {
  switch (mode) {
    case RecordingInputMode::microphoneAndSystemAudio: return "microphoneAndSystemAudio";
    case RecordingInputMode::microphoneOnly: return "microphoneOnly";
    case RecordingInputMode::systemAudioOnly: return "systemAudioOnly";
    case RecordingInputMode::none: return "none";
  }
  return "?";
}

FakeAudioCapture::FakeAudioCapture(std::string name, AudioInputSource source, std::shared_ptr<CallLog> log)
    : name_(std::move(name)), source_(source), log_(std::move(log)) {}

// The handler getters return a copy made under the lock, so the caller can run it with `mutex_`
// released.
AudioCaptureControlling::BufferCapturedHandler FakeAudioCapture::onBufferCaptured() const {
  std::lock_guard lock(mutex_);
  return onBuffer_;
}
void FakeAudioCapture::setOnBufferCaptured(BufferCapturedHandler handler) {
  std::lock_guard lock(mutex_);
  onBuffer_ = std::move(handler);
}
AudioCaptureControlling::CaptureInterruptedHandler FakeAudioCapture::onCaptureInterrupted() const {
  std::lock_guard lock(mutex_);
  return onInterrupted_;
}
void FakeAudioCapture::setOnCaptureInterrupted(CaptureInterruptedHandler handler) {
  std::lock_guard lock(mutex_);
  onInterrupted_ = std::move(handler);
}
SystemAudioCaptureRecovering::HealthEventHandler FakeAudioCapture::onHealthEvent() const {
  std::lock_guard lock(mutex_);
  return onHealth_;
}
void FakeAudioCapture::setOnHealthEvent(HealthEventHandler handler) {
  std::lock_guard lock(mutex_);
  onHealth_ = std::move(handler);
}

Task<bool> FakeAudioCapture::requestAuthorization() {
  log_->add(name_ + ":authorize");
  co_return authorization.load();
}

// A failed start leaves `running` as it was.
void FakeAudioCapture::start() {
  log_->add(name_ + ":start");
  if (failStart) throw std::runtime_error(name_ + " does not start");
  running = true;
}

void FakeAudioCapture::pause() { log_->add(name_ + ":pause"); }

void FakeAudioCapture::resume() {
  log_->add(name_ + ":resume");
  if (failResume) throw std::runtime_error(name_ + " does not resume");
}

void FakeAudioCapture::stop() {
  log_->add(name_ + ":stop");
  ++stopCount;
  running = false;
}

// The generation advances only if the caller names the current one. At generation 0, a restart
// from 0 returns 1, and a second restart from 0 still returns 1. `startPaused` changes nothing but
// the log line, and a failed restart leaves generation and `running` untouched.
std::uint64_t FakeAudioCapture::restartCapture(std::uint64_t fromGeneration, bool startPaused) {
  log_->add(name_ + ":restart " + std::to_string(fromGeneration) + (startPaused ? " paused" : ""));
  if (failRestart) throw std::runtime_error(name_ + " does not restart");
  std::lock_guard lock(mutex_);
  if (fromGeneration == generation_) ++generation_;
  running = true;
  return generation_;
}

// Builds the buffer either from a pool lease, which is handed on inside the captured buffer, or as
// a fresh 48 kHz stereo one. An exhausted pool throws before any handler runs. The handler is
// called without `mutex_`, so it may replace itself; with none installed the buffer is dropped.
void FakeAudioCapture::deliver(std::uint32_t frames, const std::shared_ptr<SystemAudioBufferPool>& pool) {
  CapturedAudioBuffer buffer;
  if (pool) {
    auto lease = pool->acquire();
    if (!lease) throw std::logic_error("test pool exhausted");
    lease->buffer->setFrameLength(frames);
    buffer = CapturedAudioBuffer(lease->buffer, std::nullopt, *lease);
  } else {
    auto pcm = AudioPCMBuffer::create(AudioFormat::float32Interleaved(48000, 2), frames);
    pcm->setFrameLength(frames);
    buffer = CapturedAudioBuffer(std::make_shared<AudioPCMBuffer>(std::move(*pcm)), std::nullopt, std::nullopt);
  }
  if (auto handler = onBufferCaptured()) handler(buffer);
}

// Neither logs nor changes `running`; the handler alone decides what follows.
void FakeAudioCapture::interrupt() {
  if (auto handler = onCaptureInterrupted()) handler();
}

void FakeAudioCapture::reportHealth(const SystemAudioCaptureHealthEvent& event) {
  if (auto handler = onHealthEvent()) handler(event);
}

Task<void> RecordingStereoAudioMixer::setInputMode(RecordingInputMode mode) {
  log_->add("mixer:setInputMode " + name(mode));
  // `exchange` uses up the request, so exactly one call is held and the following ones pass.
  if (holdNextSetInputMode.exchange(false)) {
    co_await withCheckedContinuation<void>([this](CheckedContinuation<void> continuation) {
      // Storing the continuation under the lock is what makes `isHoldingCall()` true; the call
      // stays suspended until it is resumed.
      std::lock_guard lock(mutex_);
      held_ = std::move(continuation);
    });
  }
  // Checked after the hold, so a held call can still fail once it is released.
  if (failingModes.contains(mode)) throw AudioRecordingFailure("mixer refuses " + name(mode));
}

bool RecordingStereoAudioMixer::isHoldingCall() const {
  std::lock_guard lock(mutex_);
  return held_.has_value();
}

// Empties `held_` under the lock but resumes outside it, because resumed code may call back into
// the mixer. With nothing held this does nothing, and the release is not remembered for a later
// hold.
void RecordingStereoAudioMixer::releaseHeldCall() {
  std::optional<CheckedContinuation<void>> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
  }
  if (held) held->resume();
}

Task<void> RecordingStereoAudioMixer::append(const AudioPCMBuffer& buffer, AudioInputSource source,
                                             std::optional<AudioTime>) {
  log_->add("mixer:append " + std::string(rawValue(source)) + " " + std::to_string(buffer.frameLength()));
  // The index starts at 0 and failed appends count too: with `failAppendsFrom` at 2, the first two
  // appends pass, and the third and all later ones throw.
  const int index = appends_++;
  if (failAppendsFrom && index >= *failAppendsFrom) throw AudioRecordingFailure("mixer append failed");
  co_return;
}

Task<void> RecordingStereoAudioMixer::finish() {
  log_->add("mixer:finish");
  if (failFinish) throw AudioRecordingFailure("mixer finish failed");
  co_return;
}

Task<void> RecordingStereoAudioMixer::detachMixedOutputSink() {
  log_->add("mixer:detach");
  co_return;
}

Task<void> RecordingStereoAudioMixer::resetMicrophoneInput() {
  log_->add("mixer:resetMicrophone");
  co_return;
}

Task<void> RecordingStereoAudioMixer::handleSystemAudioClockDiscontinuity() {
  log_->add("mixer:discontinuity");
  co_return;
}

Task<void> FakeAudioRecordingWriter::prepare() {
  log_->add("writer:prepare");
  if (failPrepare) throw std::runtime_error("disk full");
  co_return;
}

Task<void> FakeAudioRecordingWriter::finish() {
  log_->add("writer:finish");
  if (failFinish) throw std::runtime_error("writer finish failed");
  co_return;
}

Task<void> FakeAudioRecordingWriter::discard() {
  log_->add("writer:discard");
  if (failDiscard) throw std::runtime_error("discard failed");
  co_return;
}

Task<void> RecordingMixedOutputSink::append(const AudioPCMBuffer&) {
  log_->add("feed:append");
  co_return;
}

Task<void> RecordingMixedOutputSink::seal() {
  log_->add("feed:seal");
  co_return;
}

Task<void> RecordingMixedOutputSink::detach() {
  log_->add("feed:detach");
  co_return;
}

// `failing` and `refused` are read once, when the capture is made; later changes to the sets do
// not reach it. A refused device still gets a capture, whose authorization request answers false.
// The same object goes into `made`, so the test can drive what the runtime holds.
std::shared_ptr<AudioCaptureControlling> FakeMicrophoneCaptures::makeMicrophoneCapture(const MicrophoneDevice& device) {
  auto capture = std::make_shared<FakeAudioCapture>(device.uid, AudioInputSource::microphone, log_);
  capture->failStart = failing.contains(device.uid);
  capture->authorization = !refused.contains(device.uid);
  made.push_back(capture);
  return capture;
}

// Only logs and answers; `current` is not changed by a restore.
bool FakeDefaultInputDevice::restoreDefaultInputDevice(std::uint32_t deviceID) {
  log_->add("restoreDefaultInput " + std::to_string(deviceID));
  return restoreSucceeds;
}

void LoggingDirectCaptureTestHooks::interruptionProcessed(AudioInputSource source) {
  log_->add("processed " + std::string(rawValue(source)));
}

}  // namespace korvello::testing
