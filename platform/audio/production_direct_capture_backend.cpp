/*
 * Captures microphone audio from one chosen PulseAudio source and passes it, slice by slice, to a
 * callback that fetches the samples through `render`. Set-up runs in order: open the connection,
 * select a device (which connects a corked stream), accept its format, read the slice limit,
 * install the callback, then start. Each step depends on state left by earlier ones and returns an
 * error status when that is absent. From then on the loop's thread reads fragments, stamps them
 * with sample and host time and calls back. The owner's thread and the loop's thread share the
 * unit's state under the connection's loop lock.
 */
#include "platform/audio/production_direct_capture_backend.h"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/sample.h>
#include <pulse/stream.h>

#include <time.h>

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "platform/audio/audio_property.h"
#include "platform/audio/pulse_connection.h"
#include "platform/audio/pulse_source_mapping.h"

namespace korvello {

namespace {

// Built on first use; the language makes that initialisation happen once even if two threads
// arrive together.
const Logger& logger() {
  static const Logger log("com.korvello.Audio", "DirectCapture");
  return log;
}

}  // namespace

// The stream's callbacks receive this object as a raw pointer, so it must keep its address and
// outlive them. Holding it by `unique_ptr` gives the first, and `dispose` the second.
struct ProductionDirectCaptureBackend::Impl {
  Impl(std::optional<std::string> s, std::chrono::milliseconds f) : server(std::move(s)), fragment(f) {}

  // With the loop locked.
  pa_stream_state_t streamStateLocked() const {
    // A missing stream reads as unconnected, so one comparison with READY covers both no stream
    // and a stream that is not usable.
    return stream ? pa_stream_get_state(stream) : PA_STREAM_UNCONNECTED;
  }

  // With the loop locked: waits for a cork or uncork to be confirmed.
  std::int32_t corkLocked(bool corked) {
    return connection->awaitStreamSuccessLocked(
        [this, corked](PulseConnection::StreamSuccessCallback callback, void* userdata) {
          return pa_stream_cork(stream, corked ? 1 : 0, callback, userdata);
        });
  }

  // With the loop locked: drops the stream and its callbacks.
  void releaseStreamLocked() {
    if (!stream) return;
    // Callbacks are cleared first, so the state change caused by the disconnect no longer reaches
    // this object.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    // Only a stream that is being created or is ready can be disconnected; a failed or ended one
    // just needs its reference dropped.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }

  // The loop's thread from here on.

  static void onStreamState(pa_stream* s, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    // Wakes whoever waits for a state change, such as `selectDevice` while its stream connects.
    // This must come before the return below, which skips everything but a failure after the
    // start.
    self->connection->signalLocked();
    if (pa_stream_get_state(s) != PA_STREAM_FAILED || !self->isStarted) return;
    const int error = self->connection->lastErrorLocked();
    if (error != PA_ERR_KILLED) {
      self->reportFailure(error);
      return;
    }
    // Killed: when its source is gone, the device went away, which the
    // device monitor reports; otherwise someone ended the capture.
    pa_operation* operation = pa_context_get_source_info_by_index(self->connection->context(), self->sourceIndex,
                                                                  &Impl::onKilledSourceInfo, self);
    if (operation) {
      // Gives up only our handle. The query goes on and answers in `onKilledSourceInfo`.
      pa_operation_unref(operation);
    } else {
      // The query could not be sent, so whether the source still exists stays unknown and the kill
      // is reported as it is.
      self->reportFailure(error);
    }
  }

  // Called with `eol` 0 for a source that exists, and with a non-zero `eol` at the end of the list
  // or when the lookup fails. So a kill is reported only while the source is still there.
  static void onKilledSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (eol == 0 && info) self->reportFailure(PA_ERR_KILLED);
  }

  static void onRead(pa_stream*, size_t, void* userdata) { static_cast<Impl*>(userdata)->drain(); }

  // Reads until the buffer is empty, which is why `onRead` can ignore the size it is given.
  void drain() {
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        reportFailure(connection->lastErrorLocked());
        return;
      }
      // Zero bytes means an empty buffer, with nothing to drop. A null pointer with a non-zero
      // size is a hole, which is delivered and must then be dropped like data.
      if (bytes == 0) return;
      deliver(static_cast<const std::uint8_t*>(data), bytes);
      // Has to follow `deliver`: the slice points straight into the fragment, and dropping
      // releases that memory.
      pa_stream_drop(stream);
    }
  }

  // `data` null: a hole of `bytes`, delivered as silence so the timeline stays continuous.
  void deliver(const std::uint8_t* data, size_t bytes) {
    // Audio that arrives before the unit is fully set up or started is discarded. The check on
    // `maximumFrames` also keeps the loop below from running forever on slices of 0 frames.
    if (!callback || !isStarted || maximumFrames == 0) return;
    const std::uint64_t frames = bytes / frameBytes;
    AudioTimeStamp first;
    first.sampleTime = static_cast<double>(framesRead);
    first.flags = AudioTimeStamp::sampleTimeValid;
    pa_usec_t latency = 0;
    int negative = 0;
    // Fails while the server has sent no timing data yet; the slices then carry a sample time but
    // no valid host time.
    if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
      const std::uint64_t now = monotonicHostTime();
      const std::uint64_t age = static_cast<std::uint64_t>(latency) * 1000;
      // Dates the first frame by its age: a latency of 20000 microseconds is 20000000 ns before
      // now. A negative latency lies ahead of now instead, and the unsigned subtraction is held at
      // 0 so it can't wrap.
      first.hostTime = negative ? now + age : (now > age ? now - age : 0);
      first.flags |= AudioTimeStamp::hostTimeValid;
    }
    for (std::uint64_t offset = 0; offset < frames;) {
      // Cuts the fragment to the agreed limit: 1200 frames with a limit of 480 go out as 480, 480
      // and 240.
      const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - offset, maximumFrames));
      slice = data ? data + offset * frameBytes : nullptr;
      sliceFrames = count;
      AudioTimeStamp time = first;
      time.sampleTime = static_cast<double>(framesRead);
      // Moves the host time on by the frames already handed out: offset 480 at 48000 Hz adds
      // 10000000 ns.
      time.hostTime += static_cast<std::uint64_t>(static_cast<double>(offset) * 1e9 / format.sampleRate);
      std::uint32_t flags = 0;
      (void)callback(flags, time, count);
      // Advances whatever the callback returned and whether or not it rendered, so refused slices
      // and holes still take up their time.
      framesRead += count;
      offset += count;
    }
    // The memory is about to be released. With no frames on offer, a `render` outside the callback
    // is turned away.
    slice = nullptr;
    sliceFrames = 0;
  }

  // Makes the next callback's render fail with `status`, once.
  void reportFailure(std::int32_t status) {
    // The first failure is kept and later ones are ignored until `start` clears it. Without a
    // callback nothing is recorded.
    if (failureStatus != 0 || !callback) return;
    // Zero stands for no failure in this field, so a zero status is replaced with a real error
    // code.
    failureStatus = status == 0 ? PA_ERR_UNKNOWN : status;
    sliceFrames = 1;
    // The flag marks this call as a failure notice rather than audio. `render` returns the stored
    // status before it looks at any slice, so no samples are needed behind it.
    std::uint32_t flags = kDirectCaptureUnitFailedFlag;
    (void)callback(flags, AudioTimeStamp{}, 1);
    sliceFrames = 0;
  }

  const std::optional<std::string> server;
  const std::chrono::milliseconds fragment;

  // The unit: set-up and tear-down on the owner's thread; the rest only
  // with the loop locked.
  std::unique_ptr<PulseConnection> connection;
  // Holds one reference, taken by `pa_stream_new` and given back in `releaseStreamLocked`.
  pa_stream* stream = nullptr;
  std::uint32_t selectedDeviceID = 0;
  std::uint32_t sourceIndex = PA_INVALID_INDEX;
  // Kept beside the index so that `verifyDevice` can compare both with what the server reports.
  std::string sourceName;
  AudioFormat format;
  // Zero until a client format is accepted; `configureMaximumFrames` refuses to divide by it
  // before then.
  std::uint32_t frameBytes = 0;
  std::uint32_t maximumFrames = 0;
  DirectCaptureInputCallback callback;
  bool isInitialized = false;
  bool isStarted = false;

  // The slice being delivered: the loop's thread only.
  const std::uint8_t* slice = nullptr;
  std::uint32_t sliceFrames = 0;
  // Position on the sample timeline since the last `start`, with holes counted in.
  std::uint64_t framesRead = 0;
  std::int32_t failureStatus = 0;
};

ProductionDirectCaptureBackend::ProductionDirectCaptureBackend(std::optional<std::string> server,
                                                               std::chrono::milliseconds fragment)
    : impl_(std::make_unique<Impl>(std::move(server), fragment)) {}

ProductionDirectCaptureBackend::~ProductionDirectCaptureBackend() { dispose(); }

// A second call keeps the existing connection and reports success.
std::int32_t ProductionDirectCaptureBackend::createCaptureUnit() {
  if (impl_->connection) return 0;
  std::int32_t status = 0;
  impl_->connection = PulseConnection::connect(impl_->server, "pulse-capture", status);
  return impl_->connection ? 0 : status;
}

// A record stream is input by nature, so there is nothing to switch on; the call only confirms
// that the unit exists.
std::int32_t ProductionDirectCaptureBackend::enableInput() {
  return impl_->connection ? 0 : audio_status::badObject;
}

std::int32_t ProductionDirectCaptureBackend::disableOutput() {
  // A record stream has no output side.
  return impl_->connection ? 0 : audio_status::badObject;
}

std::int32_t ProductionDirectCaptureBackend::selectDevice(std::uint32_t deviceID) {
  auto& impl = *impl_;
  if (!impl.connection) return audio_status::badObject;
  auto index = sourceIndexOfDeviceID(deviceID);
  if (!index) return PA_ERR_NOENTITY;
  PulseConnection::Lock loop(*impl.connection);
  // The old stream goes before the new source is looked up. A failure from here on leaves no
  // stream, and later steps that need a ready one then refuse.
  impl.releaseStreamLocked();
  PulseSourceSnapshot source;
  if (std::int32_t status = impl.connection->sourceByIndexLocked(*index, source); status != 0) return status;

  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, source.sampleRate, static_cast<std::uint8_t>(source.channels)};
  // Built from the source's reported positions and bounded by the size of the map's array. If the
  // result is not valid, null is passed and the library picks its default map for the channel
  // count.
  pa_channel_map map{};
  map.channels = static_cast<std::uint8_t>(source.channels);
  for (std::size_t i = 0; i < source.channelPositions.size() && i < PA_CHANNELS_MAX; ++i) {
    map.map[i] = static_cast<pa_channel_position_t>(source.channelPositions[i]);
  }
  // The source's own channel map: the server then passes channels through unmixed.
  const pa_channel_map* channelMap = pa_channel_map_valid(&map) ? &map : nullptr;
  if (!pa_sample_spec_valid(&spec)) return audio_status::paramError;
  impl.stream = pa_stream_new(impl.connection->context(), "Microphone", &spec, channelMap);
  if (!impl.stream) return impl.connection->lastErrorLocked();
  // Set before the stream connects, because the wait during connection depends on `onStreamState`
  // to signal each change.
  pa_stream_set_state_callback(impl.stream, &Impl::onStreamState, &impl);
  pa_stream_set_read_callback(impl.stream, &Impl::onRead, &impl);

  // Never moved to another source: losing the selected device must be noticed, not papered over.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_DONT_MOVE | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_INTERPOLATE_TIMING);
  std::int32_t status = 0;
  // The stream starts corked, so no audio flows until `start`. A connection that does not become
  // ready is released here, and the caller gets the reason in the status.
  if (impl.connection->startRecordStreamLocked(impl.stream, spec, source.name, impl.fragment, flags, status) !=
      PulseConnection::RecordStart::ready) {
    impl.releaseStreamLocked();
    return status;
  }
  impl.selectedDeviceID = deviceID;
  impl.sourceIndex = *index;
  impl.sourceName = source.name;
  return 0;
}

// Asks the server which source the stream is really attached to. Both the ID and the name must
// match the selection.
std::int32_t ProductionDirectCaptureBackend::verifyDevice(std::uint32_t deviceID) {
  auto& impl = *impl_;
  if (!impl.connection) return audio_status::badObject;
  PulseConnection::Lock loop(*impl.connection);
  if (impl.streamStateLocked() != PA_STREAM_READY) return audio_status::paramError;
  const char* name = pa_stream_get_device_name(impl.stream);
  const std::uint32_t current = deviceIDOfSourceIndex(pa_stream_get_device_index(impl.stream));
  if (current != deviceID || !name || impl.sourceName != name) return audio_status::paramError;
  return 0;
}

std::int32_t ProductionDirectCaptureBackend::inputFormat(std::uint32_t element, AudioFormat& format) {
  auto& impl = *impl_;
  if (!impl.connection) return audio_status::badObject;
  PulseConnection::Lock loop(*impl.connection);
  if (element != 1 || impl.streamStateLocked() != PA_STREAM_READY) return audio_status::paramError;
  const pa_sample_spec* spec = pa_stream_get_sample_spec(impl.stream);
  if (!spec || spec->format != PA_SAMPLE_FLOAT32NE || spec->rate == 0 || spec->channels == 0) {
    return audio_status::paramError;
  }
  format = AudioFormat::float32Interleaved(spec->rate, spec->channels);
  return 0;
}

// `inputFormat` checks the connection and takes the loop lock for itself, so the lock is taken
// here only after it returns.
std::int32_t ProductionDirectCaptureBackend::setClientFormat(const AudioFormat& format) {
  AudioFormat deviceFormat;
  if (std::int32_t status = inputFormat(1, deviceFormat); status != 0) return status;
  // The stream converts nothing beyond the sample type: the client takes the device's format.
  if (!(format == deviceFormat)) return audio_status::paramError;
  PulseConnection::Lock loop(*impl_->connection);
  impl_->format = format;
  impl_->frameBytes = format.bytesPerFrame();
  return 0;
}

std::int32_t ProductionDirectCaptureBackend::configureMaximumFrames(std::uint32_t deviceID,
                                                                    std::uint32_t& maximumFramesPerSlice) {
  auto& impl = *impl_;
  if (!impl.connection) return audio_status::badObject;
  PulseConnection::Lock loop(*impl.connection);
  if (deviceID != impl.selectedDeviceID || impl.frameBytes == 0 || impl.streamStateLocked() != PA_STREAM_READY) {
    return audio_status::paramError;
  }
  const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(impl.stream);
  if (!attributes) return impl.connection->lastErrorLocked();
  // Uses the fragment size the server granted, not the one requested: 3840 bytes at 8 bytes a
  // frame gives 480 frames. A fragment shorter than one frame gives 0 and is refused.
  const std::uint32_t frames = attributes->fragsize / impl.frameBytes;
  if (frames == 0) return audio_status::paramError;
  impl.maximumFrames = frames;
  maximumFramesPerSlice = frames;
  return 0;
}

std::int32_t ProductionDirectCaptureBackend::installInputCallback(DirectCaptureInputCallback callback) {
  auto& impl = *impl_;
  if (!impl.connection) return audio_status::badObject;
  PulseConnection::Lock loop(*impl.connection);
  // Swapped under the loop lock, so a delivery in progress finishes with the old callback before
  // the new one takes its place.
  impl.callback = std::move(callback);
  return 0;
}

// The stream was already connected by `selectDevice`, so this only confirms it is still ready and
// sets the flag `uninitialize` looks at.
std::int32_t ProductionDirectCaptureBackend::initialize() {
  auto& impl = *impl_;
  if (!impl.connection) return audio_status::badObject;
  PulseConnection::Lock loop(*impl.connection);
  if (impl.streamStateLocked() != PA_STREAM_READY) return impl.stream ? impl.connection->lastErrorLocked()
                                                                      : audio_status::paramError;
  impl.isInitialized = true;
  return 0;
}

std::int32_t ProductionDirectCaptureBackend::start() {
  auto& impl = *impl_;
  if (!impl.connection) return audio_status::badObject;
  PulseConnection::Lock loop(*impl.connection);
  if (impl.streamStateLocked() != PA_STREAM_READY) return impl.stream ? impl.connection->lastErrorLocked()
                                                                      : audio_status::paramError;
  impl.framesRead = 0;
  // Lets `render` succeed again and re-arms the single failure report after an earlier run failed.
  impl.failureStatus = 0;
  // Set first: data may arrive on the loop's thread as soon as the uncork is sent.
  impl.isStarted = true;
  if (std::int32_t status = impl.corkLocked(false); status != 0) {
    impl.isStarted = false;
    return status;
  }
  return 0;
}

// Meant to be called from inside the input callback, on the loop's thread, so it takes no lock. It
// copies from the start of the current slice each time and does not advance, so a second call for
// the same slice gets the same samples.
std::int32_t ProductionDirectCaptureBackend::render(std::uint32_t&, const AudioTimeStamp&, std::uint32_t frameCount,
                                                    MutableAudioBufferList buffers) {
  auto& impl = *impl_;
  if (!impl.connection) return audio_status::badObject;
  if (impl.failureStatus != 0) return impl.failureStatus;
  if (frameCount == 0 || frameCount > impl.sliceFrames || buffers.size() != 1) return audio_status::paramError;
  const std::uint64_t bytes = static_cast<std::uint64_t>(frameCount) * impl.frameBytes;
  MutableAudioBuffer& target = buffers[0];
  // Stereo float at 480 frames needs 3840 bytes; a smaller buffer is refused rather than partly
  // filled.
  if (!target.data || target.dataByteSize < bytes || target.numberChannels != impl.format.channelCount) {
    return audio_status::paramError;
  }
  if (impl.slice) {
    std::memcpy(target.data, impl.slice, bytes);
  } else {
    std::memset(target.data, 0, bytes);
  }
  // The size now states what was written, not the capacity. A caller that reuses the buffer must
  // restore it first: after a 240-frame stereo slice it reads 1920, too small for the next 480.
  target.dataByteSize = static_cast<std::uint32_t>(bytes);
  return 0;
}

void ProductionDirectCaptureBackend::stop() {
  auto& impl = *impl_;
  if (!impl.connection) {
    impl.isStarted = false;
    return;
  }
  PulseConnection::Lock loop(*impl.connection);
  // A stream that has already failed has stopped on its own.
  if (impl.isStarted && impl.streamStateLocked() == PA_STREAM_READY) {
    // Waits for the server to confirm the cork. A failure is only logged, because clearing
    // `isStarted` below makes `deliver` discard whatever still arrives.
    if (std::int32_t status = impl.corkLocked(true); status != 0) {
      logger().error("Direct capture stop failed: status {}", status);
    }
  }
  impl.isStarted = false;
}

void ProductionDirectCaptureBackend::uninitialize() {
  auto& impl = *impl_;
  if (!impl.isInitialized || !impl.connection) {
    impl.isInitialized = false;
    return;
  }
  PulseConnection::Lock loop(*impl.connection);
  // Disconnects but keeps the stream object until the next selection or `dispose`. It can't be
  // started again after this; `selectDevice` has to make a new one.
  if (impl.streamStateLocked() == PA_STREAM_READY && pa_stream_disconnect(impl.stream) < 0) {
    logger().error("Direct capture uninitialize failed: status {}", impl.connection->lastErrorLocked());
  }
  impl.isInitialized = false;
}

void ProductionDirectCaptureBackend::dispose() {
  auto& impl = *impl_;
  if (impl.connection) {
    {
      // The inner scope gives the loop lock back before the connection it belongs to is destroyed.
      PulseConnection::Lock loop(*impl.connection);
      impl.releaseStreamLocked();
    }
    // Ends the loop's thread: no callback runs after this.
    impl.connection.reset();
  }
  // No lock is needed now that the loop's thread has ended. The server name and fragment length
  // are kept, so `createCaptureUnit` can open a new unit, and a repeated `dispose` changes
  // nothing.
  impl.callback = nullptr;
  impl.isInitialized = false;
  impl.isStarted = false;
  impl.selectedDeviceID = 0;
  impl.sourceIndex = PA_INVALID_INDEX;
  impl.sourceName.clear();
  impl.maximumFrames = 0;
  impl.frameBytes = 0;
}

}  // namespace korvello
