#include "audio/capture/direct_capture_delivery_pump.h"

#include <cstring>
#include <mutex>

#include "core/concurrency/run_synchronously.h"

namespace korvello {

std::shared_ptr<AudioPCMBuffer> copyPCMBuffer(const AudioPCMBuffer& source) {
  auto made = AudioPCMBuffer::create(source.format(), source.frameLength());
  if (!made) return nullptr;
  auto copy = std::make_shared<AudioPCMBuffer>(std::move(*made));
  copy->setFrameLength(source.frameLength());
  auto from = source.audioBufferList();
  auto to = copy->mutableAudioBufferList();
  if (from.size() != to.size()) return nullptr;
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (from[i].numberChannels != to[i].numberChannels || to[i].dataByteSize < from[i].dataByteSize ||
        !from[i].data || !to[i].data) {
      return nullptr;
    }
    std::memcpy(to[i].data, from[i].data, from[i].dataByteSize);
  }
  return copy;
}

DirectCaptureDeliveryPump::DirectCaptureDeliveryPump(std::int64_t capacity,
                                                     std::shared_ptr<DirectCaptureHandlers> handlers)
    : state_(capacity), handlers_(std::move(handlers)), queue_(kQueueLabel, TaskPriority::userInitiated) {}

std::shared_ptr<DirectCaptureDeliveryPump> DirectCaptureDeliveryPump::make(
    std::int64_t capacity, std::shared_ptr<DirectCaptureHandlers> handlers) {
  std::shared_ptr<DirectCaptureDeliveryPump> pump(new DirectCaptureDeliveryPump(capacity, std::move(handlers)));
  pump->source_ = std::make_unique<CoalescingSignal>(
      pump->queue_, [weak = std::weak_ptr<DirectCaptureDeliveryPump>(pump)] {
        if (auto strong = weak.lock()) strong->drain();
      });
  return pump;
}

DirectCaptureDeliveryPump::~DirectCaptureDeliveryPump() {
  source_.reset();
  // Nobody else can reach the ring any more: slots still queued go home.
  state_.buffers.releaseQueued();
}

bool DirectCaptureDeliveryPump::enqueue(CapturedAudioBuffer& buffer) noexcept {
  {
    std::lock_guard lock(lock_);
    if (!state_.acceptsBuffers || state_.isStopped || !state_.buffers.push(buffer)) return false;
  }
  source_->signal();
  return true;
}

void DirectCaptureDeliveryPump::signalInterruption() noexcept {
  {
    std::lock_guard lock(lock_);
    auto& s = state_;
    if (s.isStopped || s.pendingInterruption || s.interruptionDelivered) return;
    s.acceptsBuffers = false;
    s.pendingInterruption = true;
  }
  source_->signal();
}

void DirectCaptureDeliveryPump::flush() {
  runSynchronously(queue_, [this] { drain(); });
}

void DirectCaptureDeliveryPump::stop() {
  {
    std::lock_guard lock(lock_);
    auto& s = state_;
    if (s.isStopped) return;
    s.acceptsBuffers = false;
    s.isStopped = true;
    s.pendingInterruption = false;
  }
  runSynchronously(queue_, [this] { discardQueuedBuffers(); });
  source_->cancel();
}

void DirectCaptureDeliveryPump::drain() {
  bool interrupted = false;
  {
    std::lock_guard lock(lock_);
    interrupted = state_.pendingInterruption;
  }
  if (interrupted) {
    discardQueuedBuffers();
    deliverInterruption();
    return;
  }

  for (;;) {
    std::optional<CapturedAudioBuffer> taken;
    {
      std::lock_guard lock(lock_);
      if (state_.isStopped || state_.pendingInterruption) break;
      taken = state_.buffers.pop();
    }
    if (!taken) break;
    auto copy = taken->buffer ? copyPCMBuffer(*taken->buffer) : nullptr;
    if (!copy) {
      signalInterruption();
      if (taken->lease) taken->lease->release();
      break;
    }
    CapturedAudioBuffer delivered;
    delivered.buffer = std::move(copy);
    delivered.audioTimeStamp = taken->audioTimeStamp;
    delivered.sampleRate = taken->sampleRate;
    if (auto handler = handlers_->bufferCaptured()) (*handler)(delivered);
    // The slot goes back as soon as the consumer is done with the copy.
    if (taken->lease) taken->lease->release();
  }

  bool pending = false;
  {
    std::lock_guard lock(lock_);
    pending = state_.pendingInterruption;
  }
  if (pending) {
    discardQueuedBuffers();
    deliverInterruption();
  }
}

void DirectCaptureDeliveryPump::discardQueuedBuffers() {
  for (;;) {
    std::optional<CapturedAudioBuffer> taken;
    {
      std::lock_guard lock(lock_);
      taken = state_.buffers.pop();
    }
    if (!taken) return;
    if (taken->lease) taken->lease->release();
  }
}

void DirectCaptureDeliveryPump::deliverInterruption() {
  {
    std::lock_guard lock(lock_);
    auto& s = state_;
    if (s.isStopped || !s.pendingInterruption || s.interruptionDelivered) return;
    s.pendingInterruption = false;
    s.interruptionDelivered = true;
  }
  if (auto handler = handlers_->captureInterrupted()) (*handler)();
}

}  // namespace korvello
