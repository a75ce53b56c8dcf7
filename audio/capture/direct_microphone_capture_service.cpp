#include "audio/capture/direct_microphone_capture_service.h"

#include "audio/capture/capture_error_description.h"
#include "core/uuid.h"
#include "platform/audio/audio_property.h"

namespace korvello {

DirectMicrophoneCaptureService::DirectMicrophoneCaptureService(
    std::uint32_t deviceID, std::shared_ptr<DirectCaptureBackend> backend,
    std::shared_ptr<SelectedMicrophoneDeviceLossMonitoring> deviceLossMonitor,
    std::shared_ptr<MicrophoneAuthorization> authorization)
    : deviceID_(deviceID),
      backend_(std::move(backend)),
      deviceLossMonitor_(std::move(deviceLossMonitor)),
      authorization_(std::move(authorization)) {}

DirectMicrophoneCaptureService::~DirectMicrophoneCaptureService() { stop(); }

AudioCaptureControlling::BufferCapturedHandler DirectMicrophoneCaptureService::onBufferCaptured() const {
  auto handler = handlers_->bufferCaptured();
  return handler ? *handler : BufferCapturedHandler();
}

void DirectMicrophoneCaptureService::setOnBufferCaptured(BufferCapturedHandler handler) {
  handlers_->setBufferCaptured(std::move(handler));
}

AudioCaptureControlling::CaptureInterruptedHandler DirectMicrophoneCaptureService::onCaptureInterrupted() const {
  auto handler = handlers_->captureInterrupted();
  return handler ? *handler : CaptureInterruptedHandler();
}

void DirectMicrophoneCaptureService::setOnCaptureInterrupted(CaptureInterruptedHandler handler) {
  handlers_->setCaptureInterrupted(std::move(handler));
}

Task<bool> DirectMicrophoneCaptureService::requestAuthorization() {
  Task<bool> asking = authorization_->requestAuthorization();
  bool granted = co_await std::move(asking);
  co_return granted;
}

void DirectMicrophoneCaptureService::failStart(DirectCaptureOperation operation, std::int32_t status) {
  teardown();
  throw DirectCaptureError::audioSystem(operation, status);
}

void DirectMicrophoneCaptureService::check(std::int32_t status, DirectCaptureOperation operation) {
  if (status != 0) failStart(operation, status);
}

void DirectMicrophoneCaptureService::start() {
  if (isRunning_) return;
  DirectCaptureBackend& unit = *backend_;
  check(unit.createCaptureUnit(), DirectCaptureOperation::createCaptureUnit);
  check(unit.enableInput(), DirectCaptureOperation::enableInput);
  check(unit.disableOutput(), DirectCaptureOperation::disableOutput);
  check(unit.selectDevice(deviceID_), DirectCaptureOperation::selectDevice);
  check(unit.verifyDevice(deviceID_), DirectCaptureOperation::verifyDevice);
  AudioFormat format;
  check(unit.inputFormat(1, format), DirectCaptureOperation::readInputFormat);
  // The device's own format: the unit converts nothing.
  check(unit.setClientFormat(format), DirectCaptureOperation::setClientFormat);
  std::uint32_t maximumFrames = 0;
  check(unit.configureMaximumFrames(deviceID_, maximumFrames), DirectCaptureOperation::configureMaximumFrames);

  std::shared_ptr<SystemAudioBufferPool> pool;
  try {
    pool = SystemAudioBufferPool::make(format, maximumFrames, kPoolCapacity);
  } catch (const SystemAudioBufferPoolError&) {
    failStart(DirectCaptureOperation::prepareBufferPool, direct_capture_status::bufferPoolUnavailable);
  }
  auto pump = DirectCaptureDeliveryPump::make(kPoolCapacity, handlers_);
  auto context = std::make_shared<DirectCaptureCallbackContext>(
      format, maximumFrames, std::move(pool), pump,
      [backend = backend_.get()](std::uint32_t& flags, const AudioTimeStamp& time, std::uint32_t frames,
                                 MutableAudioBufferList buffers) { return backend->render(flags, time, frames, buffers); });
  {
    // Stored before the callback is installed: tear-down must find them.
    std::lock_guard lock(mutex_);
    callbackContext_ = context;
    deliveryPump_ = pump;
  }
  check(unit.installInputCallback([context](std::uint32_t& flags, const AudioTimeStamp& time, std::uint32_t frames) {
    return context->handleInput(flags, time, frames);
  }),
        DirectCaptureOperation::installInputCallback);
  check(unit.initialize(), DirectCaptureOperation::initialize);
  check(unit.start(), DirectCaptureOperation::start);
  isRunning_ = true;

  const Uuid generation = Uuid::random();
  deviceLossGate_->arm(generation, [handlers = handlers_] {
    if (auto handler = handlers->captureInterrupted()) (*handler)();
  });
  try {
    // A device already gone is reported here, before `start` returns.
    deviceLossMonitor_->start(deviceID_, [gate = deviceLossGate_, generation] { gate->reportLoss(generation); });
  } catch (const std::exception& error) {
    teardown();
    throw DirectCaptureError::selectedDeviceMonitoringFailed(captureErrorDescription(error));
  }
}

std::shared_ptr<DirectCaptureCallbackContext> DirectMicrophoneCaptureService::callbackContextForTesting() const {
  std::lock_guard lock(mutex_);
  return callbackContext_;
}

void DirectMicrophoneCaptureService::pause() {
  std::shared_ptr<DirectCaptureCallbackContext> context;
  std::shared_ptr<DirectCaptureDeliveryPump> pump;
  {
    std::lock_guard lock(mutex_);
    context = callbackContext_;
    pump = deliveryPump_;
  }
  if (context) context->pauseAndWait();
  if (pump) pump->flush();
}

void DirectMicrophoneCaptureService::resume() {
  std::shared_ptr<DirectCaptureCallbackContext> context;
  {
    std::lock_guard lock(mutex_);
    context = callbackContext_;
  }
  if (context && !context->resume()) {
    throw DirectCaptureError::audioSystem(DirectCaptureOperation::resume, audio_status::notRunning);
  }
}

void DirectMicrophoneCaptureService::stop() {
  bool hasState = false;
  {
    std::lock_guard lock(mutex_);
    hasState = callbackContext_ || deliveryPump_;
  }
  if (isRunning_ || hasState) teardown();
}

void DirectMicrophoneCaptureService::teardown() {
  isRunning_ = false;
  deviceLossGate_->disarm();
  deviceLossMonitor_->stop();
  std::shared_ptr<DirectCaptureCallbackContext> context;
  std::shared_ptr<DirectCaptureDeliveryPump> pump;
  {
    std::lock_guard lock(mutex_);
    context = callbackContext_;
    pump = deliveryPump_;
  }
  if (context) context->stopAcceptingAndWait();
  // Each step skips what never happened, so a start that failed anywhere is undone.
  backend_->stop();
  backend_->uninitialize();
  backend_->dispose();
  if (pump) pump->stop();
  std::lock_guard lock(mutex_);
  callbackContext_.reset();
  deliveryPump_.reset();
}

}  // namespace korvello
