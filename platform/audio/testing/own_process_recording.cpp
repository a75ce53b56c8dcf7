/*
 * Holds a record stream open on a chosen source and throws its audio away, so that the source has
 * a reader asking for low latency. The constructor connects, opens the stream under the
 * connection's lock and waits until it is ready; a read callback then empties the stream as data
 * comes in. The destructor releases the stream before its connection.
 */
#include "platform/audio/testing/own_process_recording.h"

#include <pulse/sample.h>
#include <pulse/stream.h>

#include <stdexcept>

#include "platform/audio/pulse_connection.h"
#include "platform/audio/testing/test_pulse_connection.h"

namespace korvello::testing {

struct OwnProcessRecording::Impl {
  static void onRead(pa_stream* stream, size_t, void*) {
    // A hole in the stream gives null data with a size above 0 and must be dropped too, so the
    // loop tests the size; size 0 means nothing is left.
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) pa_stream_drop(stream);
  }

  std::unique_ptr<PulseConnection> connection;
  pa_stream* stream = nullptr;
};

OwnProcessRecording::OwnProcessRecording(const std::string& serverAddress, const std::string& source)
    : impl_(std::make_unique<Impl>()) {
  impl_->connection = connectForTest(serverAddress, "own-recording");
  PulseConnection::Lock loop(*impl_->connection);
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
  impl_->stream = pa_stream_new(impl_->connection->context(), "Low-latency reader", &spec, nullptr);
  if (!impl_->stream) throw std::runtime_error("cannot make a record stream");
  pa_stream_set_read_callback(impl_->stream, &Impl::onRead, nullptr);
  // Wakes the wait below on every state change.
  pa_stream_set_state_callback(
      impl_->stream,
      [](pa_stream*, void* connection) { static_cast<const PulseConnection*>(connection)->signalLocked(); },
      impl_->connection.get());
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  // 10 ms at 48000 Hz is 480 frames of 8 bytes, so 3840 bytes. With the adjust-latency flag the
  // source's own latency follows this size.
  attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
  if (pa_stream_connect_record(impl_->stream, source.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    throw std::runtime_error("cannot connect the record stream");
  }
  pa_stream* stream = impl_->stream;
  if (!impl_->connection->waitLocked([stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; })) {
    throw std::runtime_error("the record stream did not get ready");
  }
}

OwnProcessRecording::~OwnProcessRecording() {
  if (impl_->stream) {
    // This lock ends with the block, before the connection it refers to is reset.
    PulseConnection::Lock loop(*impl_->connection);
    pa_stream_set_read_callback(impl_->stream, nullptr, nullptr);
    pa_stream_set_state_callback(impl_->stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(impl_->stream))) pa_stream_disconnect(impl_->stream);
    pa_stream_unref(impl_->stream);
  }
  impl_->connection.reset();
}

}  // namespace korvello::testing
