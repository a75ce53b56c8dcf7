/*
 * Captures one microphone and hands fixed-size 16 kHz mono buffers to a handler. The server's
 * thread enters `onInput`, renders into a pooled slot and queues it on the ring; the signal then
 * runs `drain` on a serial queue, which gathers the first channel, cuts tap buffers and resamples
 * them. The ring and the callback count each have a mutex, while pending samples belong to the
 * queue. `setUp` builds what the callback uses before it installs the callback and starts the
 * unit. `tearDown` refuses new callbacks and waits out running ones before it takes the unit down.
 */
#include "libs/lomarind/audio/audio_input_engine.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>

#include "core/concurrency/serial_queue.h"
#include "core/error.h"
#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/audio/audio_converter.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "platform/audio/audio_device_backend.h"
#include "platform/audio/audio_property.h"
#include "platform/audio/captured_buffer_ring.h"
#include "platform/audio/direct_capture_backend.h"
#include "platform/audio/system_audio_buffer_pool.h"

namespace lomarind {

using brintholm::Logging;
using korvello::AudioFormat;

namespace {

constexpr double kEngineTargetRate = 16000;
// Slices the ring holds between two queue runs: well over a second of
// 10 ms slices, so a slow tap handler loses nothing short of a long stall.
constexpr std::int64_t kEngineRingSlots = 128;

[[noreturn]] void failEngineStep(const char* step, std::int32_t status) {
  throw WhisperError::microphoneUnavailable("Audio input set-up failed at " + std::string(step) + ": " +
                                            std::to_string(status));
}

}  // namespace

struct AudioInputEngine::Impl {
  std::shared_ptr<korvello::DirectCaptureBackend> unit;
  AudioFormat format;
  // Upper bound for one slice: the pool's slots are made for this many frames, and `onInput` drops
  // a slice that is longer.
  std::uint32_t maximumFrames = 0;
  std::int64_t tapFrames = 0;
  TapHandler tapHandler;
  std::shared_ptr<korvello::SystemAudioBufferPool> pool;
  std::unique_ptr<AudioConverter> converter;  // absent at 16 kHz
  std::unique_ptr<korvello::SerialQueue> queue;
  std::unique_ptr<korvello::CoalescingSignal> wake;
  bool unitCreated = false;
  bool torn = false;  // owner's thread only

  // Set once by stop; the capture queue checks it between buffers.
  std::atomic<bool> stopped{false};

  // Guarded by ringMutex: held only to push or pop, by the server's thread and the queue.
  std::mutex ringMutex;
  korvello::CapturedBufferRing ring{kEngineRingSlots};

  // Guarded by flightMutex: whether the server's callbacks are taken, and
  // how many are running, so that tear-down waits for them.
  std::mutex flightMutex;
  std::condition_variable flightDone;
  bool accepting = true;
  int inFlight = 0;

  // Capture queue only.
  std::vector<float> pending;   // first-channel frames not yet in a tap buffer
  // Sized once in `setUp`. Its size, not its capacity, is the room `emit` offers the converter, so
  // it must not be left empty when a converter exists.
  std::vector<float> resampled;

  // The server's thread: render, push, wake. Never allocates or blocks
  // beyond the two short critical sections.
  std::int32_t onInput(std::uint32_t& flags, const korvello::AudioTimeStamp& time, std::uint32_t frames) noexcept {
    {
      // The test and the count share one critical section: either `tearDown` sees this callback
      // counted and waits for it, or the callback sees `accepting` false and leaves without
      // touching the unit or the pool.
      std::lock_guard lock(flightMutex);
      if (!accepting) return 0;
      ++inFlight;
    }
    std::int32_t status = 0;
    if (frames > 0 && frames <= maximumFrames) {
      // With no free slot the slice is dropped instead of waited for, because this thread must not
      // block. The status stays 0, so a dropped slice is not reported to the unit as an error.
      if (auto lease = pool->acquire()) {
        korvello::AudioPCMBuffer& slot = *lease->buffer;
        slot.setFrameLength(frames);
        status = unit->render(flags, time, frames, slot.mutableAudioBufferList());
        bool queued = false;
        if (status == 0) {
          korvello::CapturedAudioBuffer captured;
          captured.buffer = lease->buffer;
          captured.audioTimeStamp = time;
          captured.sampleRate = format.sampleRate;
          // The lease travels with the slice, and `drain` gives it back after copying. If the ring
          // refuses the slice, the branch below releases it here; otherwise the slot would be lost
          // to the pool.
          captured.lease = *lease;
          std::lock_guard lock(ringMutex);
          queued = ring.push(captured);
        }
        if (queued) {
          // Signalled after the push, so the queue run it causes finds the slice in the ring.
          wake->signal();
        } else {
          lease->release();
        }
      }
    }
    std::lock_guard lock(flightMutex);
    --inFlight;
    // Notified with the mutex held, so a waiting `tearDown` cannot go on, and the condition
    // variable cannot be destroyed, while the notification is still under way.
    if (inFlight == 0) flightDone.notify_all();
    return status;
  }

  // The capture queue: slices into tap buffers.
  void drain() {
    // Runs until the ring is empty, because one run may have to serve several pushes whose signals
    // were merged. The mutex covers the pop alone, so the server's thread does not wait while
    // samples are copied, converted or handled.
    while (!stopped.load(std::memory_order_acquire)) {
      std::optional<korvello::CapturedAudioBuffer> next;
      {
        std::lock_guard lock(ringMutex);
        next = ring.pop();
      }
      if (!next) return;
      appendFirstChannel(*next->buffer);
      // The samples are copied by now, so the slot goes back before the tap handler runs; a slow
      // handler then holds no slot.
      if (next->lease) next->lease->release();
      std::size_t used = 0;
      // Emits whole tap buffers only. With `tapFrames` 4800, 4700 pending frames and a slice of
      // 480 make 5180: one buffer goes out and 380 frames stay for the next slice. `stopped` is
      // read before each buffer because the handler itself may call stop.
      while (pending.size() - used >= static_cast<std::size_t>(tapFrames) && !stopped.load(std::memory_order_acquire)) {
        emit(pending.data() + used, tapFrames);
        used += static_cast<std::size_t>(tapFrames);
      }
      // The emitted frames are removed in one erase after the loop, so the remainder moves to the
      // front once per slice and not once per buffer.
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
  }

  void appendFirstChannel(const korvello::AudioPCMBuffer& buffer) {
    const float* const* channels = buffer.floatChannelData();
    if (channels == nullptr) return;
    const std::uint32_t frames = buffer.frameLength();
    // Interleaved data has its channels side by side in plane 0, so with two channels the first
    // one sits at 0, 2, 4 and so on; otherwise plane 0 is the first channel by itself.
    const std::uint32_t stride = format.interleaved ? format.channelCount : 1;
    const float* first = channels[0];
    for (std::uint32_t i = 0; i < frames; ++i) pending.push_back(first[static_cast<std::size_t>(i) * stride]);
  }

  // Takes exactly one tap buffer. The converter keeps its filter state between calls, so buffers
  // must arrive in capture order, and the number of samples handed on may differ a little from
  // call to call. A buffer that fails to convert is logged and dropped, and capture goes on with
  // the next.
  void emit(const float* frames, std::int64_t count) {
    std::vector<float> samples;
    if (!converter) {
      samples.assign(frames, frames + count);
    } else {
      try {
        const std::int64_t written = converter->convert(frames, count, resampled.data(),
                                                        static_cast<std::int64_t>(resampled.size()));
        samples.assign(resampled.begin(), resampled.begin() + written);
      } catch (const korvello::Error& error) {
        Logging::error(std::string("Failed to resample buffer: ") + error.what());
        return;
      }
    }
    if (tapHandler) tapHandler(samples);
  }

  // Every step that was taken, undone; waits for the server's callbacks and,
  // off the queue, for a queue run in progress.
  void tearDown() {
    // Makes a second call harmless, as when `stop` is followed by the destructor.
    if (torn) return;
    torn = true;
    // Set before any waiting, so a queue run in progress gives up at its next check instead of
    // working through the whole ring.
    stopped.store(true, std::memory_order_release);
    {
      std::unique_lock lock(flightMutex);
      accepting = false;
      // The wait lets go of the mutex, so running callbacks can count themselves out. It has to
      // end before the steps below, since a running callback still uses the unit, the pool and the
      // signal.
      flightDone.wait(lock, [this] { return inFlight == 0; });
    }
    if (unitCreated) {
      unit->stop();
      unit->uninitialize();
      unit->dispose();
    }
    // Null when set-up failed before the signal was made. No callback is left to signal again at
    // this point.
    if (wake) wake->cancel();
    std::lock_guard lock(ringMutex);
    ring.releaseQueued();
  }
};

std::unique_ptr<AudioInputEngine> AudioInputEngine::setUp(std::shared_ptr<korvello::DirectCaptureBackend> unit,
                                                          std::shared_ptr<korvello::AudioDeviceBackend> devices,
                                                          std::optional<AudioDeviceID> inputDeviceID,
                                                          std::int64_t minBufferLength, TapHandler tapHandler) {
  // The engine is made before the first step that can fail, so a throw further down destroys it
  // and its destructor takes back whatever was set up.
  auto impl = std::make_shared<Impl>();
  impl->unit = std::move(unit);
  impl->tapHandler = std::move(tapHandler);
  std::unique_ptr<AudioInputEngine> engine(new AudioInputEngine(impl));
  korvello::DirectCaptureBackend& capture = *impl->unit;

  auto check = [](std::int32_t status, const char* step) {
    if (status != 0) failEngineStep(step, status);
  };
  // A missing device layer and a device number of 0 both end set-up, just as a failed read does.
  auto defaultInput = [&devices]() {
    std::uint32_t device = 0;
    const std::int32_t status =
        devices ? devices->readDefaultInputDevice(korvello::audio_object::system, device) : korvello::audio_status::badObject;
    if (status != 0) failEngineStep("readDefaultInputDevice", status);
    if (device == 0) failEngineStep("readDefaultInputDevice", korvello::audio_status::badObject);
    return device;
  };

  impl->unitCreated = true;  // dispose skips what was never done
  check(capture.createCaptureUnit(), "createCaptureUnit");
  check(capture.enableInput(), "enableInput");
  check(capture.disableOutput(), "disableOutput");
  std::uint32_t device = 0;
  bool selected = false;
  if (inputDeviceID) {
    device = *inputDeviceID;
    if (const std::int32_t status = capture.selectDevice(device); status != 0) {
      Logging::error("Error setting Audio Unit property: " + std::to_string(status));
    } else {
      Logging::info("Successfully set input device.");
      selected = true;
    }
  }
  if (!selected) {
    device = defaultInput();
    check(capture.selectDevice(device), "selectDevice");
  }
  check(capture.verifyDevice(device), "verifyDevice");
  check(capture.inputFormat(1, impl->format), "inputFormat");
  const AudioFormat& format = impl->format;
  // Written as `!(rate > 0)` so that a rate that is not a number is refused too. The arithmetic
  // below divides by the rate, and `appendFirstChannel` reads the planes as floats.
  if (format.commonFormat != korvello::AudioCommonFormat::float32 || format.channelCount == 0 ||
      !(format.sampleRate > 0)) {
    failEngineStep("inputFormat", korvello::audio_status::paramError);
  }
  check(capture.setClientFormat(format), "setClientFormat");
  check(capture.configureMaximumFrames(device, impl->maximumFrames), "configureMaximumFrames");

  // The tap buffer holds `minBufferLength` frames at 16 kHz, scaled to the device rate.
  const double tapFrames = std::round(static_cast<double>(minBufferLength) * format.sampleRate / kEngineTargetRate);
  // With 1600 requested frames this gives 4800 at 48 kHz and 4410 at 44.1 kHz. At least one frame
  // is required: with 0 the loop in `drain` would emit without advancing and not end.
  impl->tapFrames = std::max<std::int64_t>(1, static_cast<std::int64_t>(tapFrames));
  try {
    // Two slots more than the ring holds: one for the slice `onInput` is rendering and one for the
    // slice `drain` is copying while the ring is full.
    impl->pool = korvello::SystemAudioBufferPool::make(format, impl->maximumFrames, kEngineRingSlots + 2);
  } catch (const korvello::Error&) {
    failEngineStep("prepareBufferPool", korvello::audio_status::paramError);
  }
  if (format.sampleRate != kEngineTargetRate) {
    impl->converter = AudioConverter::make(AudioFormat::float32NonInterleaved(format.sampleRate, 1),
                                           AudioFormat::float32NonInterleaved(kEngineTargetRate, 1));
    if (!impl->converter) throw WhisperError::audioProcessingFailed("Failed to create audio converter");
    // The converted length of one tap buffer plus 64 spare samples: 4800 frames at 48 kHz give
    // 1600 + 64 = 1664.
    impl->resampled.resize(static_cast<std::size_t>(
        std::ceil(static_cast<double>(impl->tapFrames) * kEngineTargetRate / format.sampleRate) + 64));
  }
  // Less than one tap buffer is left over between slices and a slice has at most `maximumFrames`,
  // so this reservation holds the largest backlog without reallocating.
  impl->pending.reserve(static_cast<std::size_t>(impl->tapFrames) + impl->maximumFrames);
  impl->queue = std::make_unique<korvello::SerialQueue>("com.brintholm.lomarind.capture",
                                                        korvello::TaskPriority::userInitiated);
  // A plain pointer, because the signal and the unit that hold these callbacks are themselves held
  // by `Impl`; a shared pointer would form a cycle and keep it alive. `tearDown` ends both users
  // before `Impl` goes.
  Impl* raw = impl.get();
  impl->wake = std::make_unique<korvello::CoalescingSignal>(*impl->queue, [raw] { raw->drain(); });
  check(capture.installInputCallback([raw](std::uint32_t& flags, const korvello::AudioTimeStamp& time,
                                           std::uint32_t frames) { return raw->onInput(flags, time, frames); }),
        "installInputCallback");
  check(capture.initialize(), "initialize");
  check(capture.start(), "start");
  return engine;
}

AudioInputEngine::AudioInputEngine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

AudioInputEngine::~AudioInputEngine() { impl_->tearDown(); }

const AudioFormat& AudioInputEngine::nodeFormat() const { return impl_->format; }
std::int64_t AudioInputEngine::tapFrames() const { return impl_->tapFrames; }

void AudioInputEngine::pause() {
  // Only the unit is stopped: slices already in the ring still reach the handler. Leftover frames
  // and the filter state are kept, so the first tap buffer after `restart` can join samples from
  // both sides of the pause.
  if (!impl_->torn) impl_->unit->stop();
}

void AudioInputEngine::restart() {
  if (impl_->torn) return;
  if (const std::int32_t status = impl_->unit->start(); status != 0) failEngineStep("start", status);
}

void AudioInputEngine::stop() { impl_->tearDown(); }

bool AudioInputEngine::isOnCaptureQueue() const { return impl_->queue && impl_->queue->isCurrent(); }

}  // namespace lomarind
