// The live side of `AudioProcessor`: engines, the histories, the devices.
#include <fmt/format.h>

#include <limits>

#include "core/concurrency/executor.h"
#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "platform/audio/audio_device_backend.h"
#include "platform/audio/audio_property.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/production_direct_capture_backend.h"

namespace lomarind {
namespace {

using brintholm::Logging;

// The energy window of the reference level: a fixed 20 entries, whatever
// `relativeEnergyWindow` says.
constexpr std::size_t kCaptureReferenceEntries = 20;

// A float as the library's log lines print one: "0.0", "0.25", "1.0".
std::string captureLogNumber(float value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eninf") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

AudioProcessor::AudioProcessor(CaptureUnitFactory captureUnitFactory,
                               std::shared_ptr<korvello::AudioDeviceBackend> deviceBackend)
    : captureUnitFactory_(std::move(captureUnitFactory)), deviceBackend_(std::move(deviceBackend)) {}

korvello::Task<bool> AudioProcessor::requestRecordPermission() { co_return true; }

std::shared_ptr<korvello::AudioDeviceBackend> AudioProcessor::deviceBackend() {
  if (!deviceBackend_) deviceBackend_ = std::make_shared<korvello::ProductionAudioDeviceBackend>();
  return deviceBackend_;
}

std::vector<AudioDevice> AudioProcessor::getAudioDevices() {
  // Made on first use and kept: every listing asks the same server.
  static korvello::ProductionAudioDeviceBackend* devices = new korvello::ProductionAudioDeviceBackend();
  return getAudioDevices(*devices);
}

std::vector<AudioDevice> AudioProcessor::getAudioDevices(korvello::AudioDeviceBackend& devices) {
  std::vector<std::uint32_t> ids;
  if (devices.readDeviceIDs(korvello::audio_object::system, ids) != 0) {
    Logging::error("Error: Unable to get the number of audio devices.");
    return {};
  }
  std::vector<AudioDevice> found;
  for (const std::uint32_t id : ids) {
    std::string name;
    if (devices.readDeviceName(id, name) != 0) name.clear();
    // The application's microphone rule: a device counts when it has an input stream.
    std::uint32_t inputBytes = 0;
    if (devices.readInputStreamsByteSize(id, inputBytes) != 0) continue;
    if (inputBytes >= 4) found.push_back(AudioDevice{id, std::move(name)});
  }
  return found;
}

std::vector<float> AudioProcessor::audioSamples() const {
  std::lock_guard lock(historyMutex_);
  return audioSamples_.elements();
}

void AudioProcessor::purgeAudioSamples(std::int64_t keepingLast) {
  std::lock_guard lock(historyMutex_);
  const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(0, keepingLast));
  if (keep >= audioSamples_.count()) return;
  audioSamples_.dropFirst(static_cast<std::ptrdiff_t>(audioSamples_.count() - keep));
}

std::vector<float> AudioProcessor::relativeEnergy() const {
  std::lock_guard lock(historyMutex_);
  std::vector<float> values;
  values.reserve(audioEnergy_.size());
  for (const AudioEnergy& entry : audioEnergy_) values.push_back(entry.rel);
  return values;
}

std::vector<AudioEnergy> AudioProcessor::audioEnergy() const {
  std::lock_guard lock(historyMutex_);
  return audioEnergy_;
}

AudioBufferCallback AudioProcessor::audioBufferCallback() const {
  std::lock_guard lock(callbackMutex_);
  return audioBufferCallback_ ? *audioBufferCallback_ : AudioBufferCallback();
}

void AudioProcessor::setAudioBufferCallback(AudioBufferCallback callback) {
  auto stored = callback ? std::make_shared<const AudioBufferCallback>(std::move(callback)) : nullptr;
  std::lock_guard lock(callbackMutex_);
  audioBufferCallback_ = std::move(stored);
}

void AudioProcessor::suppressInputIfNeeded(std::vector<float>& samples) const {
  if (isInputSuppressed()) std::fill(samples.begin(), samples.end(), 0.0f);
}

void AudioProcessor::processBuffer(std::vector<float>& samples) {
  const SignalEnergy energy = calculateEnergy(samples);
  float reference = std::numeric_limits<float>::infinity();
  {
    std::lock_guard lock(historyMutex_);
    const std::size_t from = audioEnergy_.size() > kCaptureReferenceEntries
                                 ? audioEnergy_.size() - kCaptureReferenceEntries
                                 : 0;
    for (std::size_t i = from; i < audioEnergy_.size(); ++i) reference = std::min(reference, audioEnergy_[i].avg);
  }
  // An infinite reference (no entry yet) gives no number, which clamps to 0.
  const AudioEnergy entry{calculateRelativeEnergy(samples, reference), energy.avg, energy.max, energy.min};
  std::size_t count = 0;
  {
    std::lock_guard lock(historyMutex_);
    audioSamples_.append(samples.begin(), samples.end());
    audioEnergy_.push_back(entry);
    count = audioSamples_.count();
  }

  // The settings as they were when the buffer was stored, whatever the
  // callback changes.
  std::int64_t cadence = 0;
  const bool overflows = __builtin_mul_overflow(minBufferLength(), relativeEnergyWindow(), &cadence);

  std::shared_ptr<const AudioBufferCallback> callback;
  {
    std::lock_guard lock(callbackMutex_);
    callback = audioBufferCallback_;
  }
  if (callback && *callback) (*callback)(samples);

  // A cadence of 0, or one that overflows, has no multiples to log at.
  if (overflows || cadence <= 0) return;
  if (static_cast<std::int64_t>(count) % cadence == 0) {
    Logging::debug(fmt::format("Current audio size: {} samples, most recent buffer: {} samples, most recent energy: "
                               "({}, {}, {}, {})",
                               count, samples.size(), captureLogNumber(entry.rel), captureLogNumber(entry.avg),
                               captureLogNumber(entry.max), captureLogNumber(entry.min)));
  }
}

std::unique_ptr<AudioInputEngine> AudioProcessor::setupEngine(std::optional<AudioDeviceID> inputDeviceID) {
  const std::int64_t minimum = minBufferLength();
  if (minimum < 0 || minimum > std::numeric_limits<std::uint32_t>::max()) {
    throw WhisperError::audioProcessingFailed("Invalid minimum buffer length: " + std::to_string(minimum));
  }
  std::shared_ptr<korvello::DirectCaptureBackend> unit =
      captureUnitFactory_ ? captureUnitFactory_() : std::make_shared<korvello::ProductionDirectCaptureBackend>();
  // The processor outlives its engines: its destructor stops the last one,
  // and stopping waits for the capture queue's run in progress.
  return AudioInputEngine::setUp(std::move(unit), deviceBackend(), inputDeviceID, minimum,
                                 [this](std::vector<float>& samples) {
                                   suppressInputIfNeeded(samples);
                                   processBuffer(samples);
                                 });
}

void AudioProcessor::releaseEngine() {
  if (!audioEngine_) return;
  std::unique_ptr<AudioInputEngine> engine = std::move(audioEngine_);
  engine->stop();
  // On its own capture queue (a stop from the buffer callback) the engine
  // cannot wait for its queue: another thread lets it go.
  if (engine->isOnCaptureQueue()) {
    korvello::globalExecutor().enqueue([released = std::move(engine)]() mutable { released.reset(); },
                                       korvello::TaskPriority::utility);
  }
}

void AudioProcessor::startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) {
  // The earlier capture ends before the new one begins, so that no buffer
  // of it reaches the new histories.
  releaseEngine();
  {
    std::lock_guard lock(historyMutex_);
    audioSamples_ = korvello::SampleDeque<float>();
    audioEnergy_.clear();
  }
  audioEngine_ = setupEngine(inputDeviceID);
  setAudioBufferCallback(std::move(callback));
  lastInputDevice_ = inputDeviceID;
}

LiveAudioStream AudioProcessor::startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID) {
  LiveAudioStream made = AsyncThrowingStream<std::vector<float>>::makeStream();
  // The handler may run on any thread, also after the processor is gone:
  // it reaches the processor only while the liveness token says it lives.
  AudioProcessor* processor = this;
  std::shared_ptr<CaptureLiveness> liveness = liveness_;
  made.continuation.onTermination([processor, liveness](korvello::AsyncStreamTermination) {
    std::lock_guard lock(liveness->mutex);
    if (!liveness->processorAlive) return;
    processor->setAudioBufferCallback(nullptr);
    processor->stopRecording();
  });
  try {
    auto continuation = made.continuation;
    startRecordingLive(inputDeviceID,
                       [continuation](const std::vector<float>& samples) { continuation.yield(samples); });
  } catch (...) {
    made.continuation.finish(std::current_exception());
  }
  return made;
}

void AudioProcessor::pauseRecording() {
  if (audioEngine_) audioEngine_->pause();
}

void AudioProcessor::resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) {
  if (inputDeviceID == lastInputDevice_) {
    if (audioEngine_) audioEngine_->restart();
  } else {
    // As on a start: the old engine is let go before the new one is made.
    releaseEngine();
    audioEngine_ = setupEngine(inputDeviceID);
  }
  if (callback) setAudioBufferCallback(std::move(callback));
}

void AudioProcessor::stopRecording() { releaseEngine(); }

}  // namespace lomarind
