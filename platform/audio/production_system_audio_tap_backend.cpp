/*
 * Captures what a PulseAudio server plays by recording the monitor source of its default sink, and
 * tells listeners about changes. A tap is a lookup entry naming a sink and its monitor, an
 * aggregate device is a corked record stream on that monitor, and an IO procedure is the block
 * that the stream's read callback feeds once started; they are made in that order. Requests take
 * callMutex and then the loop's lock, while server callbacks run on the loop's thread. Losing the
 * connection discards taps and streams, and a later request may connect anew.
 */
#include "platform/audio/production_system_audio_tap_backend.h"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "platform/audio/pulse_connection.h"
#include "platform/audio/pulse_source_mapping.h"

namespace korvello {

namespace {

const Logger& systemAudioTapLog() {
  static const Logger log("com.korvello.Audio", "SystemAudioTap");
  return log;
}

// Far above any sink or source index plus one: listeners key on object IDs,
// so the capture streams must not share IDs with sinks or taps.
constexpr std::uint32_t kFirstAggregateDeviceID = 0x40000000;
constexpr std::uint32_t kChannels = 2;
// Two channels of four bytes each make 8 bytes per frame, the unit for every conversion between
// bytes and frames below.
constexpr std::uint32_t kFrameBytes = kChannels * sizeof(float);

// Holds copies of the fields needed later, because the server's info structure is valid only
// during its callback.
struct SinkSnapshot {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string monitorName;
  std::uint32_t monitorIndex = PA_INVALID_INDEX;
  pa_sample_spec spec{};
};

// Compares field by field, since the structure can hold padding bytes that a memory comparison
// would also read.
bool sameSpec(const pa_sample_spec& a, const pa_sample_spec& b) {
  return a.format == b.format && a.rate == b.rate && a.channels == b.channels;
}

// Lives on the stack of the requesting method and is filled on the loop's thread. The done member
// is the flag that awaitLocked is given to wait on.
struct SinkReply {
  explicit SinkReply(const PulseConnection* c) : connection(c) {}
  const PulseConnection* connection;
  std::optional<SinkSnapshot> sink;
  bool done = false;
};

// Called for the sink and then once more with a non-zero eol, which is positive at the end and
// negative on an error. In both cases done is set, so a sink that does not exist ends the wait
// with an empty reply, which the callers turn into PA_ERR_NOENTITY.
void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* reply = static_cast<SinkReply*>(userdata);
  if (eol == 0 && info) {
    if (!reply->sink) {
      reply->sink = SinkSnapshot{info->index, info->monitor_source_name ? info->monitor_source_name : "",
                                 info->monitor_source, info->sample_spec};
    }
    return;
  }
  reply->done = true;
  reply->connection->signalLocked();
}

struct DefaultSinkReply {
  explicit DefaultSinkReply(const PulseConnection* c) : connection(c) {}
  const PulseConnection* connection;
  std::string name;
  bool done = false;
};

// Called once, without an end marker. Missing info or a missing name leaves the name empty, which
// defaultSinkLocked reads as no default.
void onDefaultSink(pa_context*, const pa_server_info* info, void* userdata) {
  auto* reply = static_cast<DefaultSinkReply*>(userdata);
  if (info && info->default_sink_name) reply->name = info->default_sink_name;
  reply->done = true;
  reply->connection->signalLocked();
}

}  // namespace

// Locks are taken in the order callMutex, loop, registrationsMutex. Streams and the context hold
// raw pointers to this object, so it must stay at one address and drop the connection before it
// dies.
struct ProductionSystemAudioTapBackend::Impl {
  struct Registration {
    std::uint32_t objectID;
    AudioPropertyAddress address;
    Executor* queue;
    ListenerRef listener;
  };

  // Copied from the sink when the tap is made. The source name is the sink's monitor, and serves
  // both as the tap's UID and as the source to record from.
  struct Tap {
    std::uint32_t sinkIndex;
    std::string sourceName;
    std::uint32_t rate;
  };

  // One capture stream. Its fields are touched with the loop locked only.
  struct Capture {
    Impl* impl = nullptr;
    std::uint32_t deviceID = 0;
    std::uint32_t sinkIndex = PA_INVALID_INDEX;
    double rate = 0;
    pa_stream* stream = nullptr;
    std::uint32_t sliceFrames = 0;
    std::vector<std::uint8_t> silence;  // one slice of zeros, for holes
    // Null while no IO procedure is installed, which is how createIOProcID tells whether the
    // device is free.
    std::shared_ptr<SystemAudioIOBlock> block;
    std::uint32_t procID = 0;
    bool isStarted = false;
    // Keeps a failure to one report per start; startDevice clears it.
    bool didReportFailure = false;
    // Becomes the sample time of the next slice. It restarts from zero with each startDevice.
    std::uint64_t framesRead = 0;

    // `data` null: a hole, delivered as silence so the timeline stays continuous.
    void deliver(const std::uint8_t* data, size_t bytes) {
      // Data can be read before an IO procedure exists or while the device is stopped. It is then
      // discarded, and framesRead does not advance.
      if (!block || !isStarted || sliceFrames == 0) return;
      const std::uint64_t frames = bytes / kFrameBytes;
      std::uint64_t firstHostTime = 0;
      bool hasHostTime = false;
      pa_usec_t latency = 0;
      int negative = 0;
      // Latency is asked once per chunk and may be unavailable, for instance before the first
      // timing update. The slices then carry a sample time without a host time.
      if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
        const std::uint64_t now = monotonicHostTime();
        const std::uint64_t age = static_cast<std::uint64_t>(latency) * 1000;
        // Microseconds become nanoseconds: a latency of 20000 puts the first frame 20000000 ns
        // before now. A negative latency puts it after now, and the subtraction stops at 0 because
        // the values are unsigned.
        firstHostTime = negative ? now + age : (now > age ? now - age : 0);
        hasHostTime = true;
      }
      for (std::uint64_t offset = 0; offset < frames;) {
        // Cuts the chunk to the size that readBufferFrameSize reports: 1200 frames with slices of
        // 480 go out as 480, 480 and 240.
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - offset, sliceFrames));
        // For a hole, each slice points at the same zeros. They cover exactly sliceFrames frames,
        // which count never exceeds.
        const AudioInputBuffer input{kChannels, count * kFrameBytes,
                                     data ? data + offset * kFrameBytes : silence.data()};
        AudioTimeStamp time;
        time.sampleTime = static_cast<double>(framesRead);
        time.flags = AudioTimeStamp::sampleTimeValid;
        if (hasHostTime) {
          // Later slices of one chunk are offset by their position: frame 480 at 48000 Hz is
          // 10000000 ns after the first.
          time.hostTime = firstHostTime + static_cast<std::uint64_t>(static_cast<double>(offset) * 1e9 / rate);
          time.flags |= AudioTimeStamp::hostTimeValid;
        }
        (*block)(std::span<const AudioInputBuffer>(&input, 1), &time);
        // Advanced for silence as well, so a hole takes up its real length in sample time.
        framesRead += count;
        offset += count;
      }
    }
  };

  Impl(std::optional<std::string> s, std::chrono::milliseconds f) : server(std::move(s)), fragment(f) {}

  // Taking callMutex lets a request in progress finish before the connection goes.
  ~Impl() {
    std::lock_guard lock(callMutex);
    dropConnection();
  }

  // With `callMutex` held.
  void dropConnection() {
    if (!connection) return;
    {
      PulseConnection::Lock loop(*connection);
      // Streams belong to the connection's context, so they are released under the loop's lock
      // while that context still exists. Only then is the connection destroyed, outside the lock
      // scope.
      for (auto& [id, capture] : captures) releaseStreamLocked(*capture);
      captures.clear();
      taps.clear();
      watchedSinks.clear();
    }
    connection.reset();
    // The subscription went with the old context, so the next subscribe has to make it again.
    subscribed = false;
  }

  // With `callMutex` held.
  std::int32_t ensureConnected() {
    // The inner scope gives up the loop's lock before dropConnection, which takes that lock itself
    // and destroys its owner.
    if (connection) {
      PulseConnection::Lock loop(*connection);
      if (connection->isReadyLocked()) return 0;
    }
    // Everything made on a lost connection went with it.
    dropConnection();
    std::int32_t status = 0;
    connection = PulseConnection::connect(server, "pulse-system", status);
    if (!connection) return status;
    PulseConnection::Lock loop(*connection);
    // Tells listeners on the system object that the connection failed. Registrations outlive the
    // connection, but watched sinks and the subscription do not, and they come back only through
    // addPropertyListener.
    connection->setFailureHandlerLocked([this] { fire({audio_object::system}, audio_selector::serviceRestarted); });
    return 0;
  }

  template <class F>
  std::int32_t withConnection(F&& request) {
    // Both locks stay in scope for the whole request, so it can use the maps directly. It must not
    // call anything that takes callMutex again.
    std::lock_guard lock(callMutex);
    if (std::int32_t status = ensureConnected(); status != 0) return status;
    PulseConnection::Lock loop(*connection);
    return std::forward<F>(request)(*connection);
  }

  // With the loop locked.
  std::int32_t defaultSinkNameLocked(std::string& name) const {
    // The reply stays on this stack while the loop's thread fills it. The caller's name is written
    // only on success.
    DefaultSinkReply reply(connection.get());
    std::int32_t status =
        connection->awaitLocked(pa_context_get_server_info(connection->context(), &onDefaultSink, &reply), reply.done);
    if (status == 0) name = std::move(reply.name);
    return status;
  }

  std::int32_t sinkByNameLocked(const std::string& name, SinkSnapshot& sink) const {
    SinkReply reply(connection.get());
    std::int32_t status = connection->awaitLocked(
        pa_context_get_sink_info_by_name(connection->context(), name.c_str(), &onSinkInfo, &reply), reply.done);
    if (status != 0) return status;
    // The server may answer without naming a sink; without this check an empty optional would be
    // read below.
    if (!reply.sink) return PA_ERR_NOENTITY;
    sink = std::move(*reply.sink);
    return 0;
  }

  std::int32_t sinkByIndexLocked(std::uint32_t index, SinkSnapshot& sink) const {
    SinkReply reply(connection.get());
    std::int32_t status = connection->awaitLocked(
        pa_context_get_sink_info_by_index(connection->context(), index, &onSinkInfo, &reply), reply.done);
    if (status != 0) return status;
    if (!reply.sink) return PA_ERR_NOENTITY;
    sink = std::move(*reply.sink);
    return 0;
  }

  // The default sink, or `std::nullopt` with status 0 when the server names none.
  std::int32_t defaultSinkLocked(std::optional<SinkSnapshot>& sink) const {
    std::string name;
    if (std::int32_t status = defaultSinkNameLocked(name); status != 0) return status;
    // Cleared after the query succeeds, so on an error the caller's value is left as it was.
    sink.reset();
    if (name.empty()) return 0;
    SinkSnapshot found;
    // A default that names no existing sink is no default.
    if (sinkByNameLocked(name, found) == 0) sink = std::move(found);
    return 0;
  }

  // With `callMutex` held and a connection made.
  std::int32_t subscribe() {
    // Makes the event subscription once per connection. If it fails the flag stays false, and the
    // next listener tries again.
    if (subscribed) return 0;
    PulseConnection::Lock loop(*connection);
    // The current name is the baseline for onServerChanged. Without it, the first unrelated server
    // change would look like a new default sink.
    if (std::int32_t status = defaultSinkNameLocked(defaultSinkName); status != 0) return status;
    pa_context_set_subscribe_callback(connection->context(), &Impl::onEvent, this);
    const std::int32_t status = connection->subscribeLocked(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    subscribed = status == 0;
    return status;
  }

  // With the loop locked: starts watching a sink's sample format.
  std::int32_t watchSinkLocked(std::uint32_t sinkIndex) {
    // An entry already present keeps its stored format, so a second listener does not reset the
    // value that onSinkChanged compares against.
    if (watchedSinks.contains(sinkIndex)) return 0;
    SinkSnapshot sink;
    if (std::int32_t status = sinkByIndexLocked(sinkIndex, sink); status != 0) return status;
    watchedSinks[sinkIndex] = sink.spec;
    return 0;
  }

  // With the loop locked.
  void releaseStreamLocked(Capture& capture) {
    // Safe to repeat on the same capture: with the stream already null, it just clears the block
    // and the started flag.
    capture.block.reset();
    capture.isStarted = false;
    if (!capture.stream) return;
    // Callbacks go first. Disconnecting changes the stream's state, and onStreamState would
    // otherwise report a deliberate release as a dead device, with a pointer to a capture about to
    // be freed.
    pa_stream_set_state_callback(capture.stream, nullptr, nullptr);
    pa_stream_set_read_callback(capture.stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(capture.stream, nullptr, nullptr);
    // A stream that has failed or ended cannot be disconnected again, but the reference taken at
    // its creation must still be given up.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(capture.stream))) pa_stream_disconnect(capture.stream);
    pa_stream_unref(capture.stream);
    capture.stream = nullptr;
  }

  std::int32_t corkLocked(Capture& capture, bool corked) {
    // Waits for the server's answer, so a zero status means that the server has carried out the
    // cork or uncork.
    return connection->awaitStreamSuccessLocked(
        [&capture, corked](PulseConnection::StreamSuccessCallback callback, void* userdata) {
          return pa_stream_cork(capture.stream, corked ? 1 : 0, callback, userdata);
        });
  }

  Capture* captureLocked(std::uint32_t deviceID) {
    auto found = captures.find(deviceID);
    return found == captures.end() ? nullptr : found->second.get();
  }

  // Schedules the listeners of `selector` on any of `objects`; on the loop's
  // thread (lock held) or any other.
  void fire(const std::vector<std::uint32_t>& objects, std::uint32_t selector) {
    // Matches are copied under the mutex and queued after it is released, so no executor is called
    // with registrationsMutex held.
    std::vector<Registration> due;
    {
      std::lock_guard lock(registrationsMutex);
      for (const auto& r : registrations) {
        if (r.address.selector == selector &&
            std::find(objects.begin(), objects.end(), r.objectID) != objects.end()) {
          due.push_back(r);
        }
      }
    }
    for (auto& r : due) {
      // The task owns its copies of the listener reference and the address. Removing the
      // registration therefore does not invalidate a task already queued.
      r.queue->enqueue([listener = r.listener, address = r.address] { (*listener)({&address, 1}); },
                       TaskPriority::utility);
    }
  }

  // The loop's thread from here on.

  static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
    // Runs on the loop's thread, so it must not wait for an answer. It starts a query whose
    // callback finishes the work, and drops its own operation reference at once.
    auto* self = static_cast<Impl*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
      // A server change may or may not name a new default sink: look.
      if (auto* operation = pa_context_get_server_info(context, &Impl::onServerChanged, self)) {
        pa_operation_unref(operation);
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_CHANGE &&
               self->watchedSinks.contains(index)) {
      if (auto* operation = pa_context_get_sink_info_by_index(context, index, &Impl::onSinkChanged, self)) {
        pa_operation_unref(operation);
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      // A removed sink takes its monitor with it, so each capture recording from it is reported as
      // no longer alive. The sink's watch entry goes too.
      std::vector<std::uint32_t> gone;
      for (const auto& [id, capture] : self->captures) {
        if (capture->sinkIndex == index) gone.push_back(id);
      }
      self->watchedSinks.erase(index);
      if (!gone.empty()) self->fire(gone, audio_selector::deviceIsAlive);
    }
  }

  static void onServerChanged(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (!info) return;
    std::string name = info->default_sink_name ? info->default_sink_name : "";
    // Server changes unrelated to the default sink end here. Storing the new name before firing
    // keeps a repeated event for the same sink silent.
    if (name == self->defaultSinkName) return;
    self->defaultSinkName = std::move(name);
    self->fire({audio_object::system}, audio_selector::defaultOutputDevice);
  }

  static void onSinkChanged(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    // The final call carries no sink, and neither does an error.
    if (eol != 0 || !info) return;
    auto watched = self->watchedSinks.find(info->index);
    // The watch may have been erased between the event and this answer. Changes that leave the
    // sample format alone, such as volume, also stop here.
    if (watched == self->watchedSinks.end() || sameSpec(watched->second, info->sample_spec)) return;
    watched->second = info->sample_spec;
    // Listeners use the sink's index mapped to a device ID, the same mapping that
    // readDefaultOutputDevice returns.
    self->fire({deviceIDOfSourceIndex(info->index)}, audio_selector::nominalSampleRate);
    // A tap has no format of its own: it follows its sink's.
    std::vector<std::uint32_t> taps;
    for (const auto& [id, tap] : self->taps) {
      if (tap.sinkIndex == info->index) taps.push_back(id);
    }
    if (!taps.empty()) self->fire(taps, audio_selector::tapFormat);
  }

  static void onStreamState(pa_stream* stream, void* userdata) {
    auto* capture = static_cast<Capture*>(userdata);
    // Signalled for each state change, before any early return, so that a thread waiting on the
    // loop can look at the stream again.
    capture->impl->connection->signalLocked();
    const auto state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    capture->impl->fire({capture->deviceID}, audio_selector::deviceIsAlive);
    // The IO procedure learns of it as a cycle without input, once.
    if (capture->block && capture->isStarted && !capture->didReportFailure) {
      // Set before the block runs. The null input and null time mark this as a failure cycle,
      // unlike a hole, which arrives as a buffer of zeros.
      capture->didReportFailure = true;
      (*capture->block)(std::nullopt, nullptr);
    }
  }

  // Called when the stream is suspended and when it resumes; only the suspension is reported.
  static void onSuspended(pa_stream* stream, void* userdata) {
    auto* capture = static_cast<Capture*>(userdata);
    if (pa_stream_is_suspended(stream) == 1) capture->impl->fire({capture->deviceID}, audio_selector::deviceIsAlive);
  }

  static void onRead(pa_stream* stream, size_t, void* userdata) {
    auto* capture = static_cast<Capture*>(userdata);
    // Reads until the buffer is empty, since one callback may stand for several chunks.
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Null data with a length is a hole, which must still be delivered and dropped. A length of
      // zero means there is nothing to read, and nothing may be dropped.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      capture->deliver(static_cast<const std::uint8_t*>(data), bytes);
      pa_stream_drop(stream);
    }
  }

  const std::optional<std::string> server;
  const std::chrono::milliseconds fragment;

  // Serialises requests; never taken on the loop's thread.
  std::mutex callMutex;
  std::unique_ptr<PulseConnection> connection;  // guarded by callMutex
  bool subscribed = false;                      // guarded by callMutex
  // Not reset on reconnecting, so an ID from before a lost connection does not match a newer
  // capture.
  std::uint32_t nextAggregateDeviceID = kFirstAggregateDeviceID;  // guarded by callMutex
  std::uint32_t nextProcID = 1;                                    // guarded by callMutex

  // With the loop locked (and changed under `callMutex` too).
  std::map<std::uint32_t, Tap> taps;
  // Held by pointer because the stream callbacks carry the capture's address, which has to survive
  // moving the owner into the map.
  std::map<std::uint32_t, std::unique_ptr<Capture>> captures;
  // The last sample format seen for each sink with a rate or format listener; sinks not listed
  // here are ignored on change events.
  std::map<std::uint32_t, pa_sample_spec> watchedSinks;
  // The name last reported to listeners, as a baseline for the next server change.
  std::string defaultSinkName;

  // Taken on the loop's thread as well; never held while waiting on the loop.
  std::mutex registrationsMutex;
  std::vector<Registration> registrations;  // guarded by registrationsMutex
};

}  // namespace korvello

namespace korvello {

ProductionSystemAudioTapBackend::ProductionSystemAudioTapBackend(std::optional<std::string> server,
                                                                 std::chrono::milliseconds fragment)
    : impl_(std::make_unique<Impl>(std::move(server), fragment)) {}

// Defined here, where Impl is complete, so that destroying it can run the destructor that releases
// the streams.
ProductionSystemAudioTapBackend::~ProductionSystemAudioTapBackend() = default;

// Records the default sink of this moment without opening a stream. The description is not
// consulted.
std::int32_t ProductionSystemAudioTapBackend::createProcessTap(const SystemAudioTapDescription&, std::uint32_t& tapID) {
  return impl_->withConnection([&](PulseConnection&) {
    std::optional<SinkSnapshot> sink;
    if (std::int32_t status = impl_->defaultSinkLocked(sink); status != 0) return status;
    // Without a default sink, or without a monitor on it, there is nothing to record.
    if (!sink || sink->monitorIndex == PA_INVALID_INDEX) return audio_status::badObject;
    // The ID comes from the monitor's source index, so a second tap on the same sink gets the same
    // ID and replaces the entry.
    tapID = deviceIDOfSourceIndex(sink->monitorIndex);
    impl_->taps[tapID] = Impl::Tap{sink->index, sink->monitorName, sink->spec.rate};
    return 0;
  });
}

std::int32_t ProductionSystemAudioTapBackend::destroyProcessTap(std::uint32_t tapID) {
  std::lock_guard lock(impl_->callMutex);
  // Does not reconnect: taps live and die with the connection, so without one there is nothing to
  // destroy.
  if (!impl_->connection) return audio_status::badObject;
  PulseConnection::Lock loop(*impl_->connection);
  return impl_->taps.erase(tapID) ? 0 : audio_status::badObject;
}

std::int32_t ProductionSystemAudioTapBackend::readTapUID(std::uint32_t tapID, std::string& uid) {
  return impl_->withConnection([&](PulseConnection&) {
    auto found = impl_->taps.find(tapID);
    if (found == impl_->taps.end()) return audio_status::badObject;
    uid = found->second.sourceName;
    return 0;
  });
}

std::int32_t ProductionSystemAudioTapBackend::readTapFormat(std::uint32_t tapID, AudioStreamDescription& format) {
  return impl_->withConnection([&](PulseConnection&) {
    auto found = impl_->taps.find(tapID);
    if (found == impl_->taps.end()) return audio_status::badObject;
    format = AudioStreamDescription{};
    // The rate is the tap's, while the layout is fixed to interleaved stereo floats of 8 bytes per
    // frame, the same as the stream opened by createAggregateDevice.
    format.sampleRate = found->second.rate;
    format.formatID = AudioStreamDescription::linearPCM;
    format.formatFlags = AudioStreamDescription::isFloat | AudioStreamDescription::isPacked;
    format.bytesPerPacket = kFrameBytes;
    format.framesPerPacket = 1;
    format.bytesPerFrame = kFrameBytes;
    format.channelsPerFrame = kChannels;
    format.bitsPerChannel = 32;
    return 0;
  });
}

std::int32_t ProductionSystemAudioTapBackend::createAggregateDevice(const SystemAudioAggregateDescription& description,
                                                                    std::uint32_t& deviceID) {
  auto& impl = *impl_;
  return impl.withConnection([&](PulseConnection& connection) -> std::int32_t {
    // One stream records one source, so exactly one tap is accepted.
    if (description.taps.size() != 1) return audio_status::paramError;
    const Impl::Tap* tap = nullptr;
    for (const auto& [id, candidate] : impl.taps) {
      // Taps are matched by the UID that readTapUID returns, the monitor's name. The pointer stays
      // valid below because taps change only under callMutex, which is held here.
      if (candidate.sourceName == description.taps[0].uid) tap = &candidate;
    }
    if (!tap) return audio_status::badObject;

    // Stereo is requested whatever the sink has; the server remixes, for example, six channels
    // down to two.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, tap->rate, static_cast<std::uint8_t>(kChannels)};
    if (!pa_sample_spec_valid(&spec)) return audio_status::paramError;
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    auto capture = std::make_unique<Impl::Capture>();
    capture->impl = &impl;
    capture->sinkIndex = tap->sinkIndex;
    capture->rate = tap->rate;
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, description.name.c_str());
    capture->stream = pa_stream_new_with_proplist(connection.context(), description.name.c_str(), &spec, &map,
                                                  properties);
    pa_proplist_free(properties);
    if (!capture->stream) return connection.lastErrorLocked();
    // Callbacks are set before the stream connects, so the state changes that the start waits for
    // are not missed.
    pa_stream_set_state_callback(capture->stream, &Impl::onStreamState, capture.get());
    pa_stream_set_read_callback(capture->stream, &Impl::onRead, capture.get());
    pa_stream_set_suspended_callback(capture->stream, &Impl::onSuspended, capture.get());

    // Never moved: a capture that lost its output must be noticed and rebuilt.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING);
    std::int32_t status = 0;
    if (connection.startRecordStreamLocked(capture->stream, spec, tap->sourceName, impl.fragment, flags, status) !=
        PulseConnection::RecordStart::ready) {
      // The callbacks point at this capture, which is freed on return, so they must be detached
      // first.
      impl.releaseStreamLocked(*capture);
      return status;
    }
    // The ID is given out only once the stream is ready, so a failed attempt uses up none and
    // leaves no entry.
    deviceID = impl.nextAggregateDeviceID++;
    capture->deviceID = deviceID;
    impl.captures[deviceID] = std::move(capture);
    return 0;
  });
}

std::int32_t ProductionSystemAudioTapBackend::destroyAggregateDevice(std::uint32_t deviceID) {
  std::lock_guard lock(impl_->callMutex);
  if (!impl_->connection) return audio_status::badObject;
  PulseConnection::Lock loop(*impl_->connection);
  auto found = impl_->captures.find(deviceID);
  if (found == impl_->captures.end()) return audio_status::badObject;
  // Released under the loop's lock before the entry is erased, so no callback can be running or
  // arrive later with the freed capture.
  impl_->releaseStreamLocked(*found->second);
  impl_->captures.erase(found);
  return 0;
}

std::int32_t ProductionSystemAudioTapBackend::readBufferFrameSize(std::uint32_t deviceID, std::uint32_t& frames) {
  return impl_->withConnection([&](PulseConnection& connection) -> std::int32_t {
    Impl::Capture* capture = impl_->captureLocked(deviceID);
    if (!capture || !capture->stream) return audio_status::badObject;
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(capture->stream);
    if (!attributes) return connection.lastErrorLocked();
    // The server grants the fragment size in bytes and it may differ from the one requested: 3840
    // bytes are 480 frames.
    frames = attributes->fragsize / kFrameBytes;
    // Slice size and silence change together under the loop's lock, so deliver never sees a slice
    // longer than its zeros.
    if (frames > 0 && frames != capture->sliceFrames) {
      capture->silence.assign(static_cast<std::size_t>(frames) * kFrameBytes, 0);
      capture->sliceFrames = frames;
    }
    return 0;
  });
}

std::int32_t ProductionSystemAudioTapBackend::readDefaultOutputDevice(std::uint32_t& deviceID) {
  return impl_->withConnection([&](PulseConnection&) {
    std::optional<SinkSnapshot> sink;
    if (std::int32_t status = impl_->defaultSinkLocked(sink); status != 0) return status;
    // Encodes the sink's own index, which addPropertyListener decodes again for the sample rate. 0
    // stands for no default sink.
    deviceID = sink ? deviceIDOfSourceIndex(sink->index) : 0;
    return 0;
  });
}

std::int32_t ProductionSystemAudioTapBackend::createIOProcID(std::uint32_t deviceID, SystemAudioIOBlock block,
                                                             std::uint32_t& procID) {
  return impl_->withConnection([&](PulseConnection&) -> std::int32_t {
    Impl::Capture* capture = impl_->captureLocked(deviceID);
    if (!capture) return audio_status::badObject;
    // A device takes one IO procedure at a time, and an empty block is refused because deliver
    // would call it.
    if (capture->block || !block) return audio_status::paramError;
    // Its slices are sized by the granted fragment, read here if nobody asked yet.
    if (capture->sliceFrames == 0) {
      const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(capture->stream);
      const std::uint32_t frames = attributes ? attributes->fragsize / kFrameBytes : 0;
      // A slice size of zero would make deliver discard everything, so the procedure is refused
      // instead.
      if (frames == 0) return audio_status::paramError;
      capture->silence.assign(static_cast<std::size_t>(frames) * kFrameBytes, 0);
      capture->sliceFrames = frames;
    }
    capture->block = std::make_shared<SystemAudioIOBlock>(std::move(block));
    // Numbers start at 1, leaving 0 to mean that no procedure is installed.
    capture->procID = impl_->nextProcID++;
    procID = capture->procID;
    return 0;
  });
}

std::int32_t ProductionSystemAudioTapBackend::destroyIOProcID(std::uint32_t deviceID, std::uint32_t procID) {
  std::lock_guard lock(impl_->callMutex);
  if (!impl_->connection) return audio_status::badObject;
  // Under the loop's lock, which every IO cycle holds: none runs after this.
  PulseConnection::Lock loop(*impl_->connection);
  Impl::Capture* capture = impl_->captureLocked(deviceID);
  // After a destroy the stored number is 0, so the explicit test for 0 keeps a caller from
  // matching an empty device.
  if (!capture || capture->procID != procID || procID == 0) return audio_status::badObject;
  capture->block.reset();
  capture->procID = 0;
  capture->isStarted = false;
  return 0;
}

std::int32_t ProductionSystemAudioTapBackend::startDevice(std::uint32_t deviceID, std::uint32_t procID) {
  return impl_->withConnection([&](PulseConnection& connection) -> std::int32_t {
    Impl::Capture* capture = impl_->captureLocked(deviceID);
    if (!capture || capture->procID != procID || procID == 0) return audio_status::badObject;
    // A stream that failed or ended cannot be uncorked; its device has to be destroyed and made
    // again.
    if (pa_stream_get_state(capture->stream) != PA_STREAM_READY) return connection.lastErrorLocked();
    // Both are reset while nothing is delivered, so the new run counts from frame 0 and can report
    // a failure of its own.
    capture->framesRead = 0;
    capture->didReportFailure = false;
    // Set first: data may arrive on the loop's thread as soon as the uncork is sent.
    capture->isStarted = true;
    if (std::int32_t status = impl_->corkLocked(*capture, false); status != 0) {
      capture->isStarted = false;
      return status;
    }
    return 0;
  });
}

std::int32_t ProductionSystemAudioTapBackend::stopDevice(std::uint32_t deviceID, std::uint32_t procID) {
  std::lock_guard lock(impl_->callMutex);
  if (!impl_->connection) return audio_status::badObject;
  PulseConnection::Lock loop(*impl_->connection);
  Impl::Capture* capture = impl_->captureLocked(deviceID);
  if (!capture || capture->procID != procID) return audio_status::badObject;
  // Stopping a device that is not running succeeds without asking the server.
  std::int32_t status = 0;
  // A stream that has failed has stopped on its own.
  if (capture->isStarted && pa_stream_get_state(capture->stream) == PA_STREAM_READY) {
    status = impl_->corkLocked(*capture, true);
    if (status != 0) systemAudioTapLog().error("System audio stop failed: status {}", status);
  }
  // Cleared even if the cork failed, so deliver discards whatever the stream still brings.
  capture->isStarted = false;
  return status;
}

std::int32_t ProductionSystemAudioTapBackend::addPropertyListener(std::uint32_t objectID,
                                                                  const AudioPropertyAddress& address, Executor& queue,
                                                                  const ListenerRef& listener) {
  // Refused here because a queued notification dereferences the listener without a check.
  if (!listener) return audio_status::paramError;
  auto& impl = *impl_;
  {
    std::lock_guard lock(impl.callMutex);
    if (std::int32_t status = impl.ensureConnected(); status != 0) return status;
    // Comes before the loop is locked, since subscribe takes that lock itself.
    if (std::int32_t status = impl.subscribe(); status != 0) return status;
    PulseConnection::Lock loop(*impl.connection);
    switch (address.selector) {
      case audio_selector::serviceRestarted:
      case audio_selector::defaultOutputDevice:
        if (objectID != audio_object::system) return audio_status::badObject;
        break;
      case audio_selector::nominalSampleRate: {
        // The object is a sink's device ID as given by readDefaultOutputDevice. The sink must be
        // watched, or onEvent would ignore its changes.
        auto sinkIndex = sourceIndexOfDeviceID(objectID);
        if (!sinkIndex) return audio_status::badObject;
        if (std::int32_t status = impl.watchSinkLocked(*sinkIndex); status != 0) return status;
        break;
      }
      case audio_selector::tapFormat: {
        auto tap = impl.taps.find(objectID);
        if (tap == impl.taps.end()) return audio_status::badObject;
        // A tap follows its sink, so the sink is what gets watched. onSinkChanged then finds the
        // taps that belong to it.
        if (std::int32_t status = impl.watchSinkLocked(tap->second.sinkIndex); status != 0) return status;
        break;
      }
      case audio_selector::deviceIsAlive:
        if (!impl.captureLocked(objectID)) return audio_status::badObject;
        break;
      default: return audio_status::unknownProperty;
    }
  }
  std::lock_guard lock(impl.registrationsMutex);
  // Added only after every check has passed. The queue is kept as a plain pointer, so it must
  // outlive the registration.
  impl.registrations.push_back({objectID, address, &queue, listener});
  return 0;
}

std::int32_t ProductionSystemAudioTapBackend::removePropertyListener(std::uint32_t objectID,
                                                                     const AudioPropertyAddress& address,
                                                                     Executor& queue, const ListenerRef& listener) {
  // Needs no connection, so a listener can be removed after the server is gone.
  std::lock_guard lock(impl_->registrationsMutex);
  auto& registrations = impl_->registrations;
  auto found = std::find_if(registrations.begin(), registrations.end(), [&](const Impl::Registration& r) {
    // All four values must match what was added. One entry is erased per call, so a listener added
    // twice has to be removed twice.
    return r.objectID == objectID && r.address == address && r.queue == &queue && r.listener == listener;
  });
  if (found == registrations.end()) return PA_ERR_NOENTITY;
  registrations.erase(found);
  return 0;
}

namespace {

struct SinkInputReply {
  explicit SinkInputReply(const PulseConnection* c, pid_t e) : connection(c), excluding(e) {}
  const PulseConnection* connection;
  const pid_t excluding;
  bool otherIsPlaying = false;
  bool failed = false;
  bool done = false;
};

// Called once per playback stream and then with the end marker. One match is enough, and later
// streams cannot clear it.
void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* reply = static_cast<SinkInputReply*>(userdata);
  if (eol == 0 && info) {
    // A corked stream is paused, so it does not count as running output.
    if (info->corked) return;
    const char* pid = info->proplist ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    // Streams that name no process (loopbacks inside the server) are nobody's playback.
    if (pid && std::strtol(pid, nullptr, 10) != reply->excluding) reply->otherIsPlaying = true;
    return;
  }
  // An error may come after part of the list, so it is kept apart from a normal end and the
  // partial answer is not used.
  if (eol < 0) reply->failed = true;
  reply->done = true;
  reply->connection->signalLocked();
}

}  // namespace

std::expected<bool, std::int32_t> ProductionSystemAudioTapBackend::isAnyOtherProcessRunningOutput(pid_t excluding) {
  bool playing = false;
  std::int32_t status = impl_->withConnection([&](PulseConnection& connection) -> std::int32_t {
    // The reply collects one flag over the whole list. It starts as false, so a server without
    // playback streams answers that nobody else is playing.
    SinkInputReply reply(&connection, excluding);
    std::int32_t result = connection.awaitLocked(
        pa_context_get_sink_input_info_list(connection.context(), &onSinkInput, &reply), reply.done);
    if (result != 0) return result;
    if (reply.failed) return connection.lastErrorLocked();
    playing = reply.otherIsPlaying;
    return 0;
  });
  // A failed query is passed on as an error, so the caller can tell it from silence.
  if (status != 0) return std::unexpected(status);
  return playing;
}

}  // namespace korvello
