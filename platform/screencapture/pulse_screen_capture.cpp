/*
 * Records the default output's monitor and a microphone from the sound server and hands the
 * samples to handlers and an AAC file writer. Callers run the operations under operationMutex_,
 * the loop's thread runs the Pulse callbacks, and the delivery queue runs handlers, delegates and
 * the writer. onRead copies a fragment, stamps it with a frame time and enqueues deliver, which
 * calls the handler and then appends to the attached recording. Server events pass through the
 * control queue, since finding the new default sink blocks. operationMutex_ is taken before the
 * loop lock, and sources are released before their connection is reset.
 */
#include "platform/screencapture/pulse_screen_capture.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "core/concurrency/serial_queue.h"
#include "platform/audio/pulse_connection.h"
#include "platform/media/multi_track_aac_file_writer.h"

namespace korvello {

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kChannels = 2;
// One interleaved stereo frame is 2 floats of 4 bytes, 8 bytes in all, so a 10 ms fragment of 480
// frames has 3840 bytes.
constexpr std::size_t kFrameBytes = sizeof(float) * kChannels;
constexpr std::uint32_t kPseudoDisplayID = 1;

struct ServerInfoReply {
  const PulseConnection* connection;
  std::string defaultSink;
  bool done = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* reply = static_cast<ServerInfoReply*>(userdata);
  // The server passes a null info when the request fails; the name then stays empty, but done is
  // still set below so that the waiting thread wakes up.
  if (info && info->default_sink_name) reply->defaultSink = info->default_sink_name;
  reply->done = true;
  reply->connection->signalLocked();
}

std::unique_ptr<PulseConnection> connectOrThrow(const std::optional<std::string>& server) {
  std::int32_t status = 0;
  auto connection = PulseConnection::connect(server, "korvello-capture", status);
  if (!connection) {
    throw CaptureStreamError(CaptureStreamError::connectionLost,
                             std::string("The sound server is not reachable: ") + pa_strerror(status));
  }
  return connection;
}

// With the loop locked; empty when the server names no output.
std::string defaultSinkLocked(const PulseConnection& connection) {
  ServerInfoReply reply{&connection, {}, false};
  // A failed request returns the same empty string as a server without a default sink, so callers
  // cannot tell the two apart.
  if (connection.awaitLocked(pa_context_get_server_info(connection.context(), &onServerInfo, &reply), reply.done) != 0) {
    return {};
  }
  return reply.defaultSink;
}

class PulseCaptureStream final : public CaptureStream {
public:
  PulseCaptureStream(std::optional<std::string> server, CaptureStreamConfiguration configuration,
                     ScreenCapture::StopHandler onStop)
      : server_(std::move(server)), onStop_(std::move(onStop)), configuration_(std::move(configuration)) {}

  // Closing first means no callback can enqueue more work. A followDefaultSink job still waiting
  // on the control queue then finds connection_ null and returns.
  ~PulseCaptureStream() override {
    std::lock_guard operation(operationMutex_);
    closeAll();
    // Whatever the queues still hold runs before they end: they are the
    // last members, destroyed first (the control queue, then delivery).
  }

  // A second handler for the same type replaces the first. deliver looks the handler up when a
  // buffer's turn comes, so buffers already queued go to the new one.
  void addStreamOutput(CaptureStreamOutputType type, SampleHandler handler) override {
    std::lock_guard lock(handlersMutex_);
    handlers_[type] = std::move(handler);
  }

  void startCapture() override {
    std::lock_guard operation(operationMutex_);
    // Starting a running stream does nothing. After stopCapture or a failed start connection_ is
    // null again, so the stream can be started anew.
    if (connection_) return;
    connection_ = connectOrThrow(server_);
    // Set before a source opens, because onRead measures a source's first frame against it.
    startInstant_ = std::chrono::steady_clock::now();
    {
      PulseConnection::Lock loop(*connection_);
      connection_->setFailureHandlerLocked([this] {
        reportStop(CaptureStreamError(CaptureStreamError::connectionLost, "The sound server connection failed"));
      });
      // The system audio is the default output's monitor: a record stream
      // does not follow a new default by itself.
      pa_context_set_subscribe_callback(connection_->context(), &PulseCaptureStream::onServerEvent, this);
      if (pa_operation* operation =
              pa_context_subscribe(connection_->context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
        // Dropping the reference does not cancel the request; the subscription goes ahead without
        // anyone waiting for its result.
        pa_operation_unref(operation);
      }
    }
    try {
      openConfigured();
    } catch (...) {
      // One source may already be open when the other fails. Closing everything keeps the rule
      // that a non-null connection_ means a running stream, which startCapture and stopCapture
      // test.
      closeAll();
      throw;
    }
  }

  // Before the start this just stores the configuration for startCapture. On a running stream it
  // closes what is no longer wanted, then openConfigured opens what is missing, so a source that
  // does not change keeps recording without a gap.
  void updateConfiguration(const CaptureStreamConfiguration& configuration) override {
    std::lock_guard operation(operationMutex_);
    const CaptureStreamConfiguration previous = configuration_;
    configuration_ = configuration;
    if (!connection_) return;
    if (!configuration.capturesAudio) close(CaptureStreamOutputType::audio);
    // A change of device from "a" to "b" closes the microphone here, so that openConfigured finds
    // no entry for it and opens "b".
    if (!configuration.captureMicrophone || configuration.microphoneCaptureDeviceID != previous.microphoneCaptureDeviceID) {
      close(CaptureStreamOutputType::microphone);
    }
    openConfigured();
  }

  void stopCapture() override {
    std::lock_guard operation(operationMutex_);
    if (!connection_) {
      throw CaptureStreamError(CaptureStreamError::attemptToStopStreamState, "The stream is not running");
    }
    closeAll();
  }

  void addRecordingOutput(std::shared_ptr<RecordingOutput> output) override {
    std::vector<CaptureStreamOutputType> tracks;
    {
      std::lock_guard operation(operationMutex_);
      // The position in this list is the track number: audio is 0 and the microphone 1, or the
      // microphone is 0 when it is captured alone. The list is fixed for the whole recording,
      // whatever later configuration updates do.
      if (configuration_.capturesAudio) tracks.push_back(CaptureStreamOutputType::audio);
      if (configuration_.captureMicrophone) tracks.push_back(CaptureStreamOutputType::microphone);
    }
    const std::int64_t base = elapsedFrames();
    // Attaching on the delivery queue keeps writer_ and the other recording fields on one thread
    // without a lock. Buffers enqueued earlier are delivered before the recording exists and do
    // not reach the file.
    delivery_.enqueue(
        [this, output = std::move(output), tracks, base] {
          if (recording_) {
            output->delegate()->recordingOutputDidFail(std::make_exception_ptr(
                CaptureStreamError(CaptureStreamError::invalidParameter, "A recording output is already attached")));
            return;
          }
          try {
            MultiTrackAACFileWriter::Settings settings;
            settings.trackCount = static_cast<int>(tracks.size());
            // recording_ is set after this succeeds, so a writer that cannot be created leaves the
            // stream free to take another output.
            writer_ = MultiTrackAACFileWriter::create(output->outputURL(), settings);
          } catch (...) {
            output->delegate()->recordingOutputDidFail(std::current_exception());
            return;
          }
          recording_ = output;
          recordingTracks_ = tracks;
          recordingBase_ = base;
          output->delegate()->recordingOutputDidStartRecording();
        },
        TaskPriority::userInitiated);
  }

  void removeRecordingOutput(const std::shared_ptr<RecordingOutput>& output) override {
    delivery_.enqueue(
        [this, output] {
          // An output whose append failed is no longer recording_, so removing it later ends here
          // and its delegate does not hear a second outcome.
          if (recording_ != output) return;
          // Both members are cleared before finish, so the stream can accept a new output whether
          // finishing succeeds or throws.
          std::unique_ptr<MultiTrackAACFileWriter> writer = std::move(writer_);
          recording_.reset();
          try {
            writer->finish();
            // The cast comes before the division to keep fractions: 72000 frames give 1.5 seconds.
            // The values are stored before the delegate hears "finished", so it can read them
            // there.
            output->setRecorded(static_cast<double>(writer->durationFrames()) / kRate, writer->fileSize());
          } catch (...) {
            output->delegate()->recordingOutputDidFail(std::current_exception());
            return;
          }
          output->delegate()->recordingOutputDidFinishRecording();
        },
        TaskPriority::userInitiated);
  }

private:
  // The state of one open record stream. Its address is the userdata of the stream's callbacks, so
  // it lives on the heap and must not be freed before release has cleared them.
  struct Source {
    PulseCaptureStream* owner = nullptr;
    CaptureStreamOutputType type = CaptureStreamOutputType::audio;
    pa_stream* stream = nullptr;
    std::int64_t framesDelivered = 0;  // loop lock
    std::string sourceName;
    std::optional<std::int64_t> base;  // loop lock: the first frame's time since the start
    bool closing = false;              // loop lock
  };

  std::int64_t elapsedFrames() const {
    const auto elapsed = std::chrono::steady_clock::now() - startInstant_;
    // Multiplies before dividing to keep precision: 250000 microseconds give 250000 * 48000 /
    // 1000000 = 12000 frames.
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kRate / 1000000;
  }

  // With operationMutex_ held.
  void openConfigured() {
    // A source that is already in the map is left alone, which lets startCapture and
    // updateConfiguration share this method.
    if (configuration_.capturesAudio && !sources_.contains(CaptureStreamOutputType::audio)) {
      std::string sink;
      {
        // The lock covers just the lookup, since open takes the loop lock itself.
        PulseConnection::Lock loop(*connection_);
        sink = defaultSinkLocked(*connection_);
      }
      if (sink.empty()) {
        throw CaptureStreamError(CaptureStreamError::failedToStartAudioCapture, "The sound server names no output");
      }
      open(CaptureStreamOutputType::audio, monitorOf(sink), CaptureStreamError::failedToStartAudioCapture);
    }
    if (configuration_.captureMicrophone && !sources_.contains(CaptureStreamOutputType::microphone)) {
      if (!configuration_.microphoneCaptureDeviceID) {
        throw CaptureStreamError(CaptureStreamError::failedToStartMicrophoneCapture, "No microphone is configured");
      }
      open(CaptureStreamOutputType::microphone, *configuration_.microphoneCaptureDeviceID,
           CaptureStreamError::failedToStartMicrophoneCapture);
    }
  }

  // Builds the stream and waits for it to start, all under the loop lock. The source enters the
  // map when it is ready, so a failed open leaves no entry behind.
  void open(CaptureStreamOutputType type, const std::string& sourceName, CaptureStreamError::Code failure) {
    PulseConnection::Lock loop(*connection_);
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, static_cast<std::uint8_t>(kChannels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    auto source = std::make_unique<Source>();
    source->owner = this;
    source->type = type;
    source->sourceName = sourceName;
    source->stream = pa_stream_new(connection_->context(), "Korvello Capture", &spec, &map);
    if (!source->stream) throw CaptureStreamError(failure, pa_strerror(connection_->lastErrorLocked()));
    pa_stream_set_state_callback(source->stream, &PulseCaptureStream::onState, source.get());
    pa_stream_set_read_callback(source->stream, &PulseCaptureStream::onRead, source.get());
    // Never moved: a source that goes away must end the capture, not carry
    // on silently from another device.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    std::int32_t status = 0;
    const PulseConnection::RecordStart start = connection_->startRecordStreamLocked(
        source->stream, spec, sourceName, std::chrono::milliseconds(10), flags, status);
    if (start != PulseConnection::RecordStart::ready) {
      // The callbacks still point at this source, which is freed when the exception leaves the
      // method, so they must be cleared first.
      release(*source);
      const std::string text = start == PulseConnection::RecordStart::timedOut ? "timed out" : pa_strerror(status);
      if (start == PulseConnection::RecordStart::refused) throw CaptureStreamError(failure, text);
      throw CaptureStreamError(failure, "Source " + sourceName + " did not start: " + text);
    }
    sources_[type] = std::move(source);
  }

  // With the loop locked.
  void release(Source& source) {
    source.closing = true;
    pa_stream_set_state_callback(source.stream, nullptr, nullptr);
    pa_stream_set_read_callback(source.stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(source.stream))) pa_stream_disconnect(source.stream);
    pa_stream_unref(source.stream);
    source.stream = nullptr;
  }

  // With operationMutex_ held.
  void close(CaptureStreamOutputType type) {
    auto found = sources_.find(type);
    if (found == sources_.end()) return;
    {
      // The loop lock keeps onRead and onState from running while the stream is taken down. The
      // source can be erased afterwards because no callback refers to it any more.
      PulseConnection::Lock loop(*connection_);
      release(*found->second);
    }
    sources_.erase(found);
  }

  // The streams go first, then the callbacks that carry this object, then the connection. The
  // inner scope unlocks the loop before reset destroys the connection that the lock belongs to.
  // Without a connection nothing happens.
  void closeAll() {
    if (!connection_) return;
    close(CaptureStreamOutputType::audio);
    close(CaptureStreamOutputType::microphone);
    {
      PulseConnection::Lock loop(*connection_);
      connection_->setFailureHandlerLocked(nullptr);
      pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    }
    connection_.reset();
  }

  // PulseAudio names a sink's monitor source after the sink, so "speakers" becomes
  // "speakers.monitor".
  static std::string monitorOf(const std::string& sink) { return sink + ".monitor"; }

  // On the loop's thread: a server change may name a new default output.
  // The reconnection waits for the server, which the loop's thread must not.
  static void onServerEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* userdata) {
    if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    self->control_.enqueue([self] { self->followDefaultSink(); }, TaskPriority::userInitiated);
  }

  // On the control queue: moves the system audio to the new default
  // output's monitor, as a configuration update would; with no output left
  // the stream stops as a start without one fails.
  void followDefaultSink() {
    std::lock_guard operation(operationMutex_);
    // The stream may have been stopped or reconfigured between the event and this job, so the
    // state is checked again under the mutex.
    if (!connection_ || !configuration_.capturesAudio) return;
    auto current = sources_.find(CaptureStreamOutputType::audio);
    if (current == sources_.end()) return;
    std::string sink;
    {
      PulseConnection::Lock loop(*connection_);
      sink = defaultSinkLocked(*connection_);
    }
    // Server events also arrive for other changes, such as a new default source. Comparing the
    // names keeps the recording free of a needless gap.
    if (!sink.empty() && monitorOf(sink) == current->second->sourceName) return;
    close(CaptureStreamOutputType::audio);
    try {
      if (sink.empty()) {
        throw CaptureStreamError(CaptureStreamError::failedToStartAudioCapture, "The sound server names no output");
      }
      // The new source starts with its own base, taken from the clock, so the time spent switching
      // shows up as a gap in the timestamps instead of shifting later audio.
      open(CaptureStreamOutputType::audio, monitorOf(sink), CaptureStreamError::failedToStartAudioCapture);
    } catch (const CaptureStreamError& error) {
      reportStop(error);
    }
  }

  // This just tells the owner. It closes neither sources nor connection, so it can be called from
  // the loop's thread and stopCapture still works afterwards.
  void reportStop(const CaptureStreamError& error) {
    delivery_.enqueue(
        [this, error] {
          // One cause can lead to several reports, for instance when both sources fail together.
          // The first one wins for the life of the object.
          if (stopReported_) return;
          stopReported_ = true;
          if (onStop_) onStop_(std::make_exception_ptr(error));
        },
        TaskPriority::userInitiated);
  }

  static void onState(pa_stream* stream, void* userdata) {
    auto* source = static_cast<Source*>(userdata);
    PulseCaptureStream* self = source->owner;
    // Signals on every state change, before the filter below, so that a thread waiting on the loop
    // can look at the state again.
    self->connection_->signalLocked();
    const auto state = pa_stream_get_state(stream);
    if (source->closing || (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)) return;
    self->reportStop(CaptureStreamError(CaptureStreamError::sourceRemoved,
                                        source->type == CaptureStreamOutputType::microphone
                                            ? "The microphone's source went away"
                                            : "The output's monitor went away"));
  }

  static void onRead(pa_stream* stream, size_t, void* userdata) {
    auto* source = static_cast<Source*>(userdata);
    PulseCaptureStream* self = source->owner;
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes mean the buffer is empty, and Pulse does not allow a drop then. A hole has a
      // null pointer but a length above zero, and must be dropped like data.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      const std::int64_t frames = static_cast<std::int64_t>(bytes / kFrameBytes);
      std::vector<float> samples(static_cast<std::size_t>(frames) * kChannels, 0.0f);
      // A hole (no data) is delivered as silence.
      if (data != nullptr) std::memcpy(samples.data(), data, samples.size() * sizeof(float));
      pa_stream_drop(stream);
      if (frames == 0) continue;
      // The fragment was recorded before it was read, so its length is taken off. If 480 frames
      // arrive 25 ms after the start, the base is 1200 - 480 = 720. The clamp keeps the time from
      // going negative.
      if (!source->base) source->base = std::max<std::int64_t>(self->elapsedFrames() - frames, 0);
      // After the first fragment time advances by counted frames, not by the clock, so late
      // callbacks cause no jitter: with base 720 the second fragment starts at 1200.
      const std::int64_t time = *source->base + source->framesDelivered;
      source->framesDelivered += frames;
      self->delivery_.enqueue(
          [self, type = source->type, samples = std::move(samples), frames, time]() mutable {
            self->deliver(type, std::move(samples), frames, time);
          },
          TaskPriority::userInitiated);
    }
  }

  // On the delivery queue.
  void deliver(CaptureStreamOutputType type, std::vector<float> samples, std::int64_t frames, std::int64_t time) {
    SampleHandler handler;
    {
      std::lock_guard lock(handlersMutex_);
      // The handler is copied so that it runs without the mutex and may itself call
      // addStreamOutput.
      if (auto found = handlers_.find(type); found != handlers_.end()) handler = found->second;
    }
    // The samples move into the buffer; the writer reads them from there
    // after the handler, so a buffer is copied once, off the server's thread.
    AudioSampleBuffer buffer;
    buffer.presentationTimeStamp = MediaTime::make(time, static_cast<std::int32_t>(kRate));
    buffer.numSamples = frames;
    AudioFormatDescription format;
    format.streamDescription =
        AudioStreamBasicDescription{kAudioFormatLinearPCM, kRate, kAudioFormatFlagIsFloat, kChannels, 32};
    buffer.formatDescription = format;
    buffer.planes.push_back(std::move(samples));
    buffer.channelsPerPlane = {kChannels};
    if (handler) handler(type, buffer);
    if (!writer_) return;
    for (std::size_t track = 0; track < recordingTracks_.size(); ++track) {
      if (recordingTracks_[track] != type) continue;
      try {
        writer_->append(static_cast<int>(track), buffer.planes.front().data(), frames, time - recordingBase_);
      } catch (...) {
        // The recording is detached before the delegate is told, so later buffers skip the writer
        // and the handlers go on receiving samples.
        std::shared_ptr<RecordingOutput> failed = std::move(recording_);
        writer_.reset();
        failed->delegate()->recordingOutputDidFail(std::current_exception());
      }
      return;
    }
  }

  const std::optional<std::string> server_;
  const ScreenCapture::StopHandler onStop_;

  // Serialises the operations.
  std::mutex operationMutex_;
  CaptureStreamConfiguration configuration_;        // guarded by operationMutex_
  std::unique_ptr<PulseConnection> connection_;     // guarded by operationMutex_
  std::map<CaptureStreamOutputType, std::unique_ptr<Source>> sources_;  // guarded by operationMutex_
  std::chrono::steady_clock::time_point startInstant_;  // set before any source opens

  // Separate from operationMutex_, so that delivery does not stall while an operation waits for
  // the server.
  std::mutex handlersMutex_;
  std::map<CaptureStreamOutputType, SampleHandler> handlers_;  // guarded by handlersMutex_

  // Delivery queue only.
  std::shared_ptr<RecordingOutput> recording_;
  std::unique_ptr<MultiTrackAACFileWriter> writer_;
  std::vector<CaptureStreamOutputType> recordingTracks_;
  std::int64_t recordingBase_ = 0;
  bool stopReported_ = false;

  SerialQueue delivery_{"com.korvello.screencapturekit.audio-output", TaskPriority::userInitiated};
  // Server events that need requests to the server. Declared last, so it
  // drains first: its jobs use the delivery queue.
  SerialQueue control_{"com.korvello.screencapture.control", TaskPriority::userInitiated};
};

}  // namespace

// Uses a connection of its own that ends with the call, so it needs no running stream. It throws
// when the server cannot be reached, whereas a missing default sink gives an empty list.
ShareableContent PulseScreenCapture::shareableContent() {
  auto connection = connectOrThrow(server_);
  std::string sink;
  {
    PulseConnection::Lock loop(*connection);
    sink = defaultSinkLocked(*connection);
  }
  ShareableContent content;
  if (!sink.empty()) content.displays.push_back(CaptureDisplay{kPseudoDisplayID});
  return content;
}

std::unique_ptr<CaptureStream> PulseScreenCapture::makeStream(const CaptureStreamConfiguration& configuration,
                                                              StopHandler onStop) {
  // Nothing is connected yet; an unreachable server shows up in startCapture.
  return std::make_unique<PulseCaptureStream>(server_, configuration, std::move(onStop));
}

std::optional<std::string> PulseScreenCapture::captureDeviceUniqueID(const std::string& uid) {
  std::int32_t status = 0;
  auto connection = PulseConnection::connect(server_, "korvello-capture", status);
  if (!connection) return std::nullopt;
  PulseSourceSnapshot snapshot;
  // Declared after the connection, so it is destroyed first and unlocks the loop before the
  // connection goes away.
  PulseConnection::Lock loop(*connection);
  // A monitor carries an output's sound, so it is refused as a microphone even when the name
  // matches.
  if (connection->sourceByNameLocked(uid, snapshot) != 0 || snapshot.isMonitor) return std::nullopt;
  return snapshot.name;
}

}  // namespace korvello
