/*
 * Models a capture unit as a few flags that setup steps turn on and `dispose` clears, with a log
 * of step names. Setup steps pass through `enter`, which logs them and returns the status planned
 * for them, and then need the unit made by `createCaptureUnit` or answer `badObject`. Audio starts
 * from `deliver`, which runs the installed callback, and `render` supplies the samples. No order
 * is enforced beyond the need for a unit, so a wrong order shows only in `calls`.
 */
#include "platform/audio/testing/fake_direct_capture_backend.h"

#include "platform/audio/audio_property.h"

namespace korvello {

FakeDirectCaptureBackend::FakeDirectCaptureBackend(AudioFormat deviceFormat, std::uint32_t maximumFrames)
    : deviceFormat_(deviceFormat), maximumFrames_(maximumFrames) {}

// The status holds for every later call of the step until it is set again, with 0 to clear it. It
// takes effect only for names given to `enter`; one set for "render" or "stop" is not looked up.
void FakeDirectCaptureBackend::failAt(const std::string& step, std::int32_t status) {
  std::lock_guard lock(mutex_);
  failures_[step] = status;
}

void FakeDirectCaptureBackend::setReportedDevice(std::uint32_t deviceID) {
  std::lock_guard lock(mutex_);
  reportedDevice_ = deviceID;
  hasReportedDevice_ = true;
}

void FakeDirectCaptureBackend::setRenderHook(RenderHook hook) {
  std::lock_guard lock(mutex_);
  renderHook_ = std::move(hook);
}

std::int32_t FakeDirectCaptureBackend::deliver(std::uint32_t frameCount, AudioTimeStamp time) {
  // The lock covers just the checks and the pointer copy, because a callback that calls `render`
  // takes the same mutex. The copy keeps the function alive if `dispose` or a new install drops it
  // during the call.
  std::shared_ptr<const DirectCaptureInputCallback> callback;
  {
    std::lock_guard lock(mutex_);
    if (!isStarted_ || !callback_) return audio_status::notRunning;
    callback = callback_;
  }
  std::uint32_t flags = 0;
  // The frame count is not held to `maximumFrames_`: with the default 512, delivering 1024 still
  // reaches the callback with 1024.
  return (*callback)(flags, time, frameCount);
}

std::vector<std::string> FakeDirectCaptureBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeDirectCaptureBackend::hasUnit() const {
  std::lock_guard lock(mutex_);
  return hasUnit_;
}

bool FakeDirectCaptureBackend::isInitialized() const {
  std::lock_guard lock(mutex_);
  return isInitialized_;
}

bool FakeDirectCaptureBackend::isStarted() const {
  std::lock_guard lock(mutex_);
  return isStarted_;
}

bool FakeDirectCaptureBackend::hasCallback() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(callback_);
}

float FakeDirectCaptureBackend::nextSample() const { return nextSample_.load(); }

// The caller must hold `mutex_`. Logging comes before the lookup, so a step that fails still
// appears in `calls`.
std::int32_t FakeDirectCaptureBackend::enter(const std::string& step) {
  calls_.push_back(step);
  auto failure = failures_.find(step);
  return failure == failures_.end() ? 0 : failure->second;
}

std::int32_t FakeDirectCaptureBackend::createCaptureUnit() {
  std::lock_guard lock(mutex_);
  // With a unit present, a repeated call succeeds without being logged and without applying a
  // planned failure.
  if (hasUnit_) return 0;
  if (std::int32_t status = enter("createCaptureUnit"); status != 0) return status;
  hasUnit_ = true;
  return 0;
}

std::int32_t FakeDirectCaptureBackend::enableInput() {
  std::lock_guard lock(mutex_);
  if (std::int32_t status = enter("enableInput"); status != 0) return status;
  return hasUnit_ ? 0 : audio_status::badObject;
}

std::int32_t FakeDirectCaptureBackend::disableOutput() {
  std::lock_guard lock(mutex_);
  if (std::int32_t status = enter("disableOutput"); status != 0) return status;
  return hasUnit_ ? 0 : audio_status::badObject;
}

std::int32_t FakeDirectCaptureBackend::selectDevice(std::uint32_t deviceID) {
  std::lock_guard lock(mutex_);
  if (std::int32_t status = enter("selectDevice"); status != 0) return status;
  if (!hasUnit_) return audio_status::badObject;
  selectedDevice_ = deviceID;
  return 0;
}

std::int32_t FakeDirectCaptureBackend::verifyDevice(std::uint32_t deviceID) {
  std::lock_guard lock(mutex_);
  if (std::int32_t status = enter("verifyDevice"); status != 0) return status;
  if (!hasUnit_) return audio_status::badObject;
  // The flag tells a reported device of 0 from none set. After selecting 7 with 9 reported,
  // verifying 7 gives `paramError` and verifying 9 gives 0.
  const std::uint32_t current = hasReportedDevice_ ? reportedDevice_ : selectedDevice_;
  return current == deviceID ? 0 : audio_status::paramError;
}

std::int32_t FakeDirectCaptureBackend::inputFormat(std::uint32_t element, AudioFormat& format) {
  std::lock_guard lock(mutex_);
  if (std::int32_t status = enter("inputFormat"); status != 0) return status;
  if (!hasUnit_) return audio_status::badObject;
  if (element != 1) return audio_status::paramError;
  format = deviceFormat_;
  return 0;
}

std::int32_t FakeDirectCaptureBackend::setClientFormat(const AudioFormat& format) {
  std::lock_guard lock(mutex_);
  if (std::int32_t status = enter("setClientFormat"); status != 0) return status;
  if (!hasUnit_) return audio_status::badObject;
  // Only the format that `inputFormat` reports is accepted, and nothing is stored.
  return format == deviceFormat_ ? 0 : audio_status::paramError;
}

std::int32_t FakeDirectCaptureBackend::configureMaximumFrames(std::uint32_t, std::uint32_t& maximumFramesPerSlice) {
  std::lock_guard lock(mutex_);
  if (std::int32_t status = enter("configureMaximumFrames"); status != 0) return status;
  if (!hasUnit_) return audio_status::badObject;
  maximumFramesPerSlice = maximumFrames_;
  return 0;
}

std::int32_t FakeDirectCaptureBackend::installInputCallback(DirectCaptureInputCallback callback) {
  std::lock_guard lock(mutex_);
  if (std::int32_t status = enter("installInputCallback"); status != 0) return status;
  if (!hasUnit_) return audio_status::badObject;
  callback_ = std::make_shared<const DirectCaptureInputCallback>(std::move(callback));
  return 0;
}

std::int32_t FakeDirectCaptureBackend::initialize() {
  std::lock_guard lock(mutex_);
  if (std::int32_t status = enter("initialize"); status != 0) return status;
  if (!hasUnit_) return audio_status::badObject;
  isInitialized_ = true;
  return 0;
}

std::int32_t FakeDirectCaptureBackend::start() {
  std::lock_guard lock(mutex_);
  if (std::int32_t status = enter("start"); status != 0) return status;
  if (!hasUnit_) return audio_status::badObject;
  isStarted_ = true;
  return 0;
}

std::int32_t FakeDirectCaptureBackend::render(std::uint32_t&, const AudioTimeStamp&, std::uint32_t frameCount,
                                              MutableAudioBufferList buffers) {
  RenderHook hook;
  {
    // Copying a hook may allocate: tests that watch allocations leave it unset.
    std::lock_guard lock(mutex_);
    if (renderHook_) hook = renderHook_;
  }
  // The hook runs outside the lock, so while it blocks, calls such as `stop` can still go through.
  // Its status is returned as is, and the sample counter does not advance.
  if (hook) return hook(frameCount, buffers);
  if (buffers.size() != 1 || !deviceFormat_.interleaved) return audio_status::paramError;
  // For 3 frames of 2 channels this is 6 samples, so the buffer needs at least 24 bytes. A first
  // render writes 0 to 5 and the next one starts at 6.
  const std::uint32_t samples = frameCount * deviceFormat_.channelCount;
  if (buffers[0].dataByteSize < samples * sizeof(float) || !buffers[0].data) return audio_status::paramError;
  auto* out = static_cast<float*>(buffers[0].data);
  float next = nextSample_.load();
  for (std::uint32_t i = 0; i < samples; ++i) out[i] = next++;
  nextSample_.store(next);
  // The size is cut to what was written: a 4096-byte buffer given 6 samples comes back as 24.
  buffers[0].dataByteSize = samples * static_cast<std::uint32_t>(sizeof(float));
  return 0;
}

// Does not wait for a `deliver` that has already passed its check. The callback stays installed,
// so `start` alone makes delivery work again.
void FakeDirectCaptureBackend::stop() {
  std::lock_guard lock(mutex_);
  calls_.push_back("stop");
  isStarted_ = false;
}

void FakeDirectCaptureBackend::uninitialize() {
  std::lock_guard lock(mutex_);
  calls_.push_back("uninitialize");
  isInitialized_ = false;
}

// The log, planned failures, selected and reported devices, render hook and sample counter
// survive, so a unit created afterwards continues the count.
void FakeDirectCaptureBackend::dispose() {
  std::lock_guard lock(mutex_);
  calls_.push_back("dispose");
  hasUnit_ = false;
  isInitialized_ = false;
  isStarted_ = false;
  callback_ = nullptr;
}

}  // namespace korvello
