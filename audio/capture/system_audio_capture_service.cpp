#include "audio/capture/system_audio_capture_service.h"

#include "platform/audio/system_audio_buffer_pool.h"
#include "audio/capture/system_audio_delivery_path.h"
#include "audio/capture/system_audio_property_listener_registry.h"
#include "core/log.h"
#include "core/uuid.h"

namespace korvello {

namespace {

const Logger& logger() {
  static const Logger log("com.korvello.Audio", "SystemAudioCaptureService");
  return log;
}

[[noreturn]] void fail(SystemAudioTapOperation operation, std::int32_t status) {
  throw SystemAudioCaptureError::audioSystem(operation, status);
}

// The PCM format a tap's stream description names; none when it names a
// sample type, rate or channel count that a PCM buffer cannot hold.
std::optional<AudioFormat> audioFormatOf(const AudioStreamDescription& d) {
  if (d.sampleRate <= 0 || d.channelsPerFrame == 0) return std::nullopt;
  AudioFormat format;
  if ((d.formatFlags & AudioStreamDescription::isFloat) != 0) {
    if (d.bitsPerChannel == 32) {
      format.commonFormat = AudioCommonFormat::float32;
    } else if (d.bitsPerChannel == 64) {
      format.commonFormat = AudioCommonFormat::float64;
    } else {
      return std::nullopt;
    }
  } else if (d.bitsPerChannel == 16) {
    format.commonFormat = AudioCommonFormat::int16;
  } else if (d.bitsPerChannel == 32) {
    format.commonFormat = AudioCommonFormat::int32;
  } else {
    return std::nullopt;
  }
  format.sampleRate = d.sampleRate;
  format.channelCount = d.channelsPerFrame;
  format.interleaved = (d.formatFlags & AudioStreamDescription::isNonInterleaved) == 0;
  return format;
}

}  // namespace

SystemAudioCaptureService::SystemAudioCaptureService(std::shared_ptr<SystemAudioTapBackend> backend,
                                                     SystemAudioCaptureServiceConfiguration configuration)
    : backend_(std::move(backend)), configuration_(std::move(configuration)) {}

SystemAudioCaptureService::~SystemAudioCaptureService() {
  // An owner that forgot `stop()` must not leave the system audio captured.
  if (isRunning_ || tapID_ != 0 || aggregateDeviceID_ != 0 || healthMonitor_) {
    if (isRunning_) logger().error("System audio capture released while running; stopping it");
    stop();
  }
}

AudioCaptureControlling::BufferCapturedHandler SystemAudioCaptureService::onBufferCaptured() const {
  auto handler = handlers_->bufferCaptured();
  return handler ? *handler : BufferCapturedHandler();
}

void SystemAudioCaptureService::setOnBufferCaptured(BufferCapturedHandler handler) {
  handlers_->setBufferCaptured(std::move(handler));
}

AudioCaptureControlling::CaptureInterruptedHandler SystemAudioCaptureService::onCaptureInterrupted() const {
  auto handler = handlers_->captureInterrupted();
  return handler ? *handler : CaptureInterruptedHandler();
}

void SystemAudioCaptureService::setOnCaptureInterrupted(CaptureInterruptedHandler handler) {
  handlers_->setCaptureInterrupted(std::move(handler));
}

SystemAudioCaptureRecovering::HealthEventHandler SystemAudioCaptureService::onHealthEvent() const {
  auto handler = handlers_->healthEvent();
  return handler ? *handler : HealthEventHandler();
}

void SystemAudioCaptureService::setOnHealthEvent(HealthEventHandler handler) {
  handlers_->setHealthEvent(std::move(handler));
}

Task<bool> SystemAudioCaptureService::requestAuthorization() { co_return true; }

std::shared_ptr<SystemAudioCaptureHealthMonitor> SystemAudioCaptureService::makeHealthMonitor(
    std::uint64_t generation) const {
  return SystemAudioCaptureHealthMonitor::make(
      generation, configuration_.healthConfiguration, configuration_.healthNow, configuration_.healthTimerEnabled,
      backend_, configuration_.healthTimerClock, [handlers = handlers_](const SystemAudioCaptureHealthEvent& event) {
        if (auto handler = handlers->healthEventFor(event.generation())) (*handler)(event);
      });
}

void SystemAudioCaptureService::start() {
  if (isRunning_) return;
  const std::uint64_t generation = captureGeneration_ + 1;
  auto monitor = makeHealthMonitor(generation);
  if (healthMonitor_) healthMonitor_->invalidate();
  healthMonitor_ = monitor;
  captureGeneration_ = generation;
  try {
    startCapture(generation, false, monitor);
  } catch (...) {
    teardown(false, false);
    throw;
  }
}

void SystemAudioCaptureService::startCapture(std::uint64_t generation, bool startPaused,
                                             const std::shared_ptr<SystemAudioCaptureHealthMonitor>& monitor) {
  std::uint32_t tapID = 0;
  if (std::int32_t status = backend_->createProcessTap(SystemAudioTapDescription{}, tapID); status != 0) {
    fail(SystemAudioTapOperation::createProcessTap, status);
  }
  if (tapID == 0) fail(SystemAudioTapOperation::createProcessTap, audio_status::badObject);
  tapID_ = tapID;

  try {
    std::string tapUID;
    if (std::int32_t status = backend_->readTapUID(tapID_, tapUID); status != 0) {
      fail(SystemAudioTapOperation::readTapUID, status);
    }
    AudioStreamDescription description;
    if (std::int32_t status = backend_->readTapFormat(tapID_, description); status != 0) {
      fail(SystemAudioTapOperation::readTapFormat, status);
    }
    const auto format = audioFormatOf(description);
    if (!format) fail(SystemAudioTapOperation::readTapFormat, audio_status::paramError);

    SystemAudioAggregateDescription aggregate;
    aggregate.name = kAggregateDeviceName;
    // A new identity for every build.
    aggregate.uid = kAggregateDeviceUIDPrefix + Uuid::random().uuidString();
    aggregate.taps = {SystemAudioSubTap{tapUID, true}};
    aggregate.tapAutostart = false;
    aggregate.isPrivate = true;
    std::uint32_t deviceID = 0;
    if (std::int32_t status = backend_->createAggregateDevice(aggregate, deviceID); status != 0) {
      fail(SystemAudioTapOperation::createAggregateDevice, status);
    }
    if (deviceID == 0) fail(SystemAudioTapOperation::createAggregateDevice, audio_status::badObject);
    aggregateDeviceID_ = deviceID;

    std::uint32_t frameSize = 0;
    if (std::int32_t status = backend_->readBufferFrameSize(aggregateDeviceID_, frameSize); status != 0) {
      fail(SystemAudioTapOperation::readAggregateBufferFrameSize, status);
    }
    if (frameSize == 0) fail(SystemAudioTapOperation::readAggregateBufferFrameSize, audio_status::paramError);

    std::shared_ptr<SystemAudioBufferPool> pool;
    try {
      pool = SystemAudioBufferPool::make(*format, frameSize, configuration_.poolCapacity);
    } catch (const SystemAudioBufferPoolError&) {
      fail(SystemAudioTapOperation::prepareBufferPool, system_audio_status::bufferPoolUnavailable);
    }

    deliveryPump_ = SystemAudioCaptureDeliveryPump::make(configuration_.poolCapacity, handlers_, monitor, generation);

    if (description.formatID != AudioStreamDescription::linearPCM || description.bytesPerFrame == 0 ||
        description.channelsPerFrame == 0) {
      fail(SystemAudioTapOperation::readTapFormat, audio_status::paramError);
    }
    const bool nonInterleaved = (description.formatFlags & AudioStreamDescription::isNonInterleaved) != 0;
    callbackContext_ = std::make_shared<SystemAudioCaptureCallbackContext>(
        *format, std::move(pool), deliveryPump_,
        nonInterleaved ? static_cast<std::int64_t>(description.channelsPerFrame) : 1,
        nonInterleaved ? 1u : description.channelsPerFrame, description.bytesPerFrame, generation, startPaused);

    auto registry = SystemAudioPropertyListenerRegistry::make(
        backend_, monitor->queue(), generation,
        [weak = std::weak_ptr<SystemAudioCaptureHealthMonitor>(monitor)](std::uint64_t eventGeneration) {
          if (auto strong = weak.lock()) strong->recordStructuralEvent(eventGeneration);
        });
    registry->registerListeners(tapID_, aggregateDeviceID_);
    listenerRegistry_ = std::move(registry);

    std::uint32_t procID = 0;
    if (std::int32_t status = backend_->createIOProcID(
            aggregateDeviceID_,
            [context = callbackContext_](std::optional<std::span<const AudioInputBuffer>> input,
                                         const AudioTimeStamp* time) { context->handleIOCycle(input, time); },
            procID);
        status != 0) {
      fail(SystemAudioTapOperation::createIOProc, status);
    }
    if (procID == 0) fail(SystemAudioTapOperation::createIOProc, audio_status::badObject);
    ioProcID_ = procID;

    handlers_->setActiveGeneration(generation);
    if (std::int32_t status = backend_->startDevice(aggregateDeviceID_, *ioProcID_); status != 0) {
      fail(SystemAudioTapOperation::startDevice, status);
    }
  } catch (...) {
    teardown(false, true);
    throw;
  }
  isRunning_ = true;
  if (startPaused) monitor->pauseLiveness();
  monitor->startTimer();
}

void SystemAudioCaptureService::teardown(bool stopDevice, bool keepMonitor) {
  isRunning_ = false;
  if (healthMonitor_) healthMonitor_->stopTimer();
  if (listenerRegistry_) {
    listenerRegistry_->removeAllListeners();
    listenerRegistry_.reset();
  }
  if (stopDevice && aggregateDeviceID_ != 0 && ioProcID_) (void)backend_->stopDevice(aggregateDeviceID_, *ioProcID_);
  if (aggregateDeviceID_ != 0 && ioProcID_) (void)backend_->destroyIOProcID(aggregateDeviceID_, *ioProcID_);
  ioProcID_.reset();
  if (deliveryPump_) {
    // Delivers what is queued, under the generation rule, before going.
    deliveryPump_->shutdown();
    deliveryPump_.reset();
  }
  handlers_->clearActiveGenerationIf(captureGeneration_);
  callbackContext_.reset();
  if (aggregateDeviceID_ != 0) (void)backend_->destroyAggregateDevice(aggregateDeviceID_);
  aggregateDeviceID_ = 0;
  if (tapID_ != 0) (void)backend_->destroyProcessTap(tapID_);
  tapID_ = 0;
  if (!keepMonitor && healthMonitor_) {
    healthMonitor_->invalidate();
    healthMonitor_.reset();
  }
}

void SystemAudioCaptureService::pause() {
  if (callbackContext_) callbackContext_->setPaused();
  if (healthMonitor_) healthMonitor_->pauseLiveness();
}

void SystemAudioCaptureService::resume() {
  if (!callbackContext_) return;
  if (!callbackContext_->resume()) {
    fail(SystemAudioTapOperation::resumeInterruptedCapture, audio_status::notRunning);
  }
  if (healthMonitor_) healthMonitor_->resumeLiveness();
}

void SystemAudioCaptureService::stop() {
  if (callbackContext_) callbackContext_->setPaused();
  if (healthMonitor_) healthMonitor_->pauseLiveness();
  teardown(isRunning_, false);
}

std::uint64_t SystemAudioCaptureService::restartCapture(std::uint64_t fromGeneration, bool startPaused) {
  if (fromGeneration != captureGeneration_) return captureGeneration_;
  if (!healthMonitor_) healthMonitor_ = makeHealthMonitor(fromGeneration);
  auto monitor = healthMonitor_;
  const std::uint64_t next = captureGeneration_ + 1;
  // From here on nothing of the old build reaches the consumer.
  handlers_->clearActiveGenerationIf(captureGeneration_);
  monitor->beginGeneration(next);
  if (callbackContext_) callbackContext_->setPaused();
  teardown(isRunning_, true);
  captureGeneration_ = next;
  try {
    startCapture(next, startPaused, monitor);
  } catch (...) {
    teardown(false, false);
    throw;
  }
  return next;
}

}  // namespace korvello
