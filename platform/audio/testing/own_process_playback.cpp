/*
 * Keeps a stream of silence playing from this process into a chosen sink. The constructor
 * connects, opens the stream under the connection's lock and waits until it is ready; from then on
 * a callback answers the server's requests for data with zeros. The destructor takes this down in
 * reverse, the stream before its connection.
 */
#include "platform/audio/testing/own_process_playback.h"

#include <pulse/sample.h>
#include <pulse/stream.h>

#include <stdexcept>
#include <vector>

#include "platform/audio/pulse_connection.h"
#include "platform/audio/testing/test_pulse_connection.h"

namespace korvello::testing {

struct OwnProcessPlayback::Impl {
  static void onWrite(pa_stream* stream, size_t bytes, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    while (bytes > 0) {
      // One write takes at most 4800 bytes: the buffer's element count, used as bytes. That stays
      // inside its 19200 bytes and on whole 8-byte frames; a request for 10000 bytes goes out as
      // 4800, 4800 and 400.
      const size_t chunk = std::min(bytes, self->silence.size());
      pa_stream_write(stream, self->silence.data(), chunk, nullptr, 0, PA_SEEK_RELATIVE);
      bytes -= chunk;
    }
  }

  std::unique_ptr<PulseConnection> connection;
  pa_stream* stream = nullptr;
  std::vector<float> silence = std::vector<float>(4800, 0.0f);
};

OwnProcessPlayback::OwnProcessPlayback(const std::string& serverAddress, const std::string& sink)
    : impl_(std::make_unique<Impl>()) {
  impl_->connection = connectForTest(serverAddress, "own-playback");
  PulseConnection::Lock loop(*impl_->connection);
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
  impl_->stream = pa_stream_new(impl_->connection->context(), "Own playback", &spec, nullptr);
  if (!impl_->stream) throw std::runtime_error("cannot make a playback stream");
  pa_stream_set_write_callback(impl_->stream, &Impl::onWrite, impl_.get());
  // Wakes the wait below on every state change.
  pa_stream_set_state_callback(
      impl_->stream,
      [](pa_stream*, void* connection) { static_cast<const PulseConnection*>(connection)->signalLocked(); },
      impl_->connection.get());
  if (pa_stream_connect_playback(impl_->stream, sink.c_str(), nullptr, static_cast<pa_stream_flags_t>(0), nullptr,
                                 nullptr) < 0) {
    throw std::runtime_error("cannot connect the playback stream");
  }
  pa_stream* stream = impl_->stream;
  if (!impl_->connection->waitLocked([stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; })) {
    throw std::runtime_error("the playback stream did not get ready");
  }
}

OwnProcessPlayback::~OwnProcessPlayback() {
  if (impl_->stream) {
    PulseConnection::Lock loop(*impl_->connection);
    // The callbacks hold raw pointers to impl_ and its connection, so they are cleared before
    // disconnecting can fire one.
    pa_stream_set_write_callback(impl_->stream, nullptr, nullptr);
    pa_stream_set_state_callback(impl_->stream, nullptr, nullptr);
    // When the server is gone the stream has already failed; it is then released without a
    // disconnect.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(impl_->stream))) pa_stream_disconnect(impl_->stream);
    pa_stream_unref(impl_->stream);
  }
  impl_->connection.reset();
}

}  // namespace korvello::testing
