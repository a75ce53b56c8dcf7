/*
 * Wraps one PulseAudio context and its loop thread, and turns the library's asynchronous requests
 * into calls that block until an answer, a failure or a timeout. A request places a reply struct
 * on its own stack, hands its address to the library and sleeps; the callback fills the struct in,
 * marks it done and signals the loop. Methods ending in Locked rely on the caller holding the
 * loop's lock, and those that wait must not run on the loop thread, which has to stay free to
 * deliver the answer.
 */
#include "platform/audio/pulse_connection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <cassert>
#include <cstring>

namespace korvello {

namespace {

// True while connecting as well as when ready. It turns false once the context has failed or was
// terminated, so waiting any longer would be pointless.
bool contextIsGood(pa_context* context) { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }

// Lives on the stack of waitLocked, which frees the time event before it returns, so the callback
// cannot reach a dead frame.
struct Timer {
  pa_threaded_mainloop* mainloop;
  bool fired = false;
};

void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* timer = static_cast<Timer*>(userdata);
  timer->fired = true;
  pa_threaded_mainloop_signal(timer->mainloop, 0);
}

// A missing list and a missing key both give an empty string, because building a std::string from
// a null pointer is undefined.
std::string propertyOf(const pa_proplist* properties, const char* key) {
  const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
  return value ? value : "";
}

// Copies everything out, since PulseAudio's info struct and its strings are valid only during the
// callback.
PulseSourceSnapshot snapshotOf(const pa_source_info& info) {
  PulseSourceSnapshot snapshot;
  snapshot.index = info.index;
  snapshot.name = info.name ? info.name : "";
  snapshot.description = info.description ? info.description : "";
  // PulseAudio sets this index to PA_INVALID_INDEX for a source that monitors no sink.
  snapshot.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
  snapshot.deviceClass = propertyOf(info.proplist, PA_PROP_DEVICE_CLASS);
  snapshot.bus = propertyOf(info.proplist, PA_PROP_DEVICE_BUS);
  snapshot.formFactor = propertyOf(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
  snapshot.masterDevice = propertyOf(info.proplist, PA_PROP_DEVICE_MASTER_DEVICE);
  snapshot.sampleRate = info.sample_spec.rate;
  snapshot.channels = info.sample_spec.channels;
  for (unsigned i = 0; i < info.channel_map.channels; ++i) snapshot.channelPositions.push_back(info.channel_map.map[i]);
  return snapshot;
}

struct SourceReply {
  explicit SourceReply(const PulseConnection* c) : connection(c) {}
  const PulseConnection* connection;
  std::vector<PulseSourceSnapshot> sources;
  bool failed = false;
  bool done = false;
};

// Serves both single lookups and lists. PulseAudio calls it once per source with eol 0, then once
// more with a positive eol, or with a negative one on error. Two sources thus mean three calls:
// two append and return early, and the third sets done and wakes the waiter.
void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
  auto* reply = static_cast<SourceReply*>(userdata);
  if (eol < 0) {
    reply->failed = true;
    (void)context;
  } else if (eol == 0 && info) {
    reply->sources.push_back(snapshotOf(*info));
    return;
  }
  reply->done = true;
  reply->connection->signalLocked();
}

}  // namespace

// Returns a connection only once the context is ready, with status 0; otherwise null and a nonzero
// status. On an early return the unique_ptr runs the destructor, which copes with a missing
// mainloop or context.
std::unique_ptr<PulseConnection> PulseConnection::connect(const std::optional<std::string>& server,
                                                          const char* threadName, std::int32_t& status) {
  std::unique_ptr<PulseConnection> connection(new PulseConnection);
  connection->mainloop_ = pa_threaded_mainloop_new();
  if (!connection->mainloop_) {
    status = PA_ERR_INTERNAL;
    return nullptr;
  }
  pa_threaded_mainloop_set_name(connection->mainloop_, threadName);
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Korvello");
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.korvello.Korvello");
  connection->context_ =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->mainloop_), "Korvello", properties);
  // The context has taken its own copy of the properties, so this list can go at once.
  pa_proplist_free(properties);
  if (!connection->context_) {
    status = PA_ERR_INTERNAL;
    return nullptr;
  }
  // Installed before the connect call so that no state change is missed. No lock is needed yet,
  // because the loop thread has not started.
  pa_context_set_state_callback(connection->context_, &PulseConnection::onContextState, connection.get());
  if (pa_threaded_mainloop_start(connection->mainloop_) < 0) {
    status = PA_ERR_INTERNAL;
    return nullptr;
  }
  // Declared after `connection`, so on a failed return the lock is released before the connection
  // is destroyed. The destructor stops the loop thread, which must not be done with the lock held.
  Lock lock(*connection);
  // Never start a server: a missing one is a failure the caller reports.
  if (pa_context_connect(connection->context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) <
      0) {
    status = connection->lastErrorLocked();
    return nullptr;
  }
  pa_context* context = connection->context_;
  // The states between connecting and ready are passed over; only ready or a failed context ends
  // the wait early.
  const bool settled = connection->waitLocked([context] {
    auto state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) {
    status = PA_ERR_TIMEOUT;
    return nullptr;
  }
  // The wait also ends when the context fails, for example because no server answers, so settling
  // alone does not mean success.
  if (!connection->isReadyLocked()) {
    status = connection->lastErrorLocked();
    return nullptr;
  }
  status = 0;
  return connection;
}

PulseConnection::~PulseConnection() {
  if (!mainloop_) return;
  // Stopping the loop joins its thread, and a thread cannot join itself.
  assert(!inLoopThread() && "a connection is never released on its own loop thread");
  if (context_) {
    {
      Lock lock(*this);
      // Callbacks are cleared before the disconnect, which itself changes the context's state and
      // would otherwise run the failure handler during destruction.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    context_ = nullptr;
  }
  // Done outside the scope above: the loop thread needs the lock to finish, so stopping while
  // holding it would deadlock.
  pa_threaded_mainloop_stop(mainloop_);
  pa_threaded_mainloop_free(mainloop_);
}

// Not for use in callbacks: PulseAudio runs them on the loop thread with this lock already held.
PulseConnection::Lock::Lock(const PulseConnection& connection) : mainloop_(connection.mainloop_) {
  pa_threaded_mainloop_lock(mainloop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(mainloop_); }

bool PulseConnection::inLoopThread() const { return mainloop_ && pa_threaded_mainloop_in_thread(mainloop_); }

bool PulseConnection::isReadyLocked() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

// Never returns 0, so a caller that knows something failed cannot pass on success by accident.
// When the context has no error recorded, its state decides between an unknown error and a
// terminated connection.
std::int32_t PulseConnection::lastErrorLocked() const {
  int error = pa_context_errno(context_);
  if (error != 0) return error;
  return contextIsGood(context_) ? PA_ERR_UNKNOWN : PA_ERR_CONNECTIONTERMINATED;
}

void PulseConnection::signalLocked() const { pa_threaded_mainloop_signal(mainloop_, 0); }

// Sleeps until the condition holds or the timeout passes. Waiting gives up the loop's lock and
// takes it back on waking, so other state guarded by the lock may have changed by the time this
// returns.
bool PulseConnection::waitLocked(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  if (condition()) return true;
  Timer timer{mainloop_};
  // The loop's clock counts microseconds: a timeout of 500 ms adds 500,000 to the current time.
  const auto deadline = pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC;
  pa_time_event* event = pa_context_rttime_new(context_, deadline, &onTimer, &timer);
  while (!condition() && !timer.fired) pa_threaded_mainloop_wait(mainloop_);
  if (event) pa_threaded_mainloop_get_api(mainloop_)->time_free(event);
  // Evaluated once more so that an answer arriving together with the timer still counts as
  // success.
  return condition();
}

// Takes over the caller's reference to the operation and releases it. `done` is a reference into
// the reply struct, so the loop sees the callback's write. Returns 0 only if the callback
// completed, and says nothing about whether the server granted the request.
std::int32_t PulseConnection::awaitLocked(pa_operation* operation, const bool& done,
                                          std::chrono::milliseconds timeout) const {
  // PulseAudio returns a null operation when the request could not be issued, and the reason is
  // left in the context's error.
  if (!operation) return lastErrorLocked();
  pa_context* context = context_;
  const bool finished = waitLocked([&] { return done || !contextIsGood(context); }, timeout);
  std::int32_t status = 0;
  if (!done) {
    // Cancelled under the lock: the callback, which points at the caller's frame, never runs.
    pa_operation_cancel(operation);
    // Finished without done means the context went bad during the wait; not finished means the
    // time ran out on a context that still looked good.
    status = finished ? lastErrorLocked() : PA_ERR_TIMEOUT;
  }
  pa_operation_unref(operation);
  return status;
}

// The handler is called with the loop's lock held, so it must not wait for server replies or
// release the connection. One installed after the failure was reported is not called.
void PulseConnection::setFailureHandlerLocked(std::function<void()> handler) { failureHandler_ = std::move(handler); }

void PulseConnection::onContextState(pa_context* context, void* userdata) {
  auto* self = static_cast<PulseConnection*>(userdata);
  // Wakes waiters on every state change, as both connect and awaitLocked test the context's state
  // in their conditions.
  self->signalLocked();
  if (!contextIsGood(context) && !self->didReportFailure_) {
    // Set before the handler runs, so a further state change cannot report the same connection
    // twice.
    self->didReportFailure_ = true;
    if (self->failureHandler_) self->failureHandler_();
  }
}

std::int32_t PulseConnection::sourceByIndexLocked(std::uint32_t index, PulseSourceSnapshot& snapshot) const {
  SourceReply reply(this);
  std::int32_t status =
      awaitLocked(pa_context_get_source_info_by_index(context_, index, &onSourceInfo, &reply), reply.done);
  if (status != 0) return status;
  // An unknown index arrives as a failed reply rather than a failed operation, so it is turned
  // into PA_ERR_NOENTITY here. The caller's snapshot is left untouched.
  if (reply.failed || reply.sources.empty()) return PA_ERR_NOENTITY;
  snapshot = std::move(reply.sources.front());
  return 0;
}

std::int32_t PulseConnection::sourceByNameLocked(const std::string& name, PulseSourceSnapshot& snapshot) const {
  SourceReply reply(this);
  std::int32_t status =
      awaitLocked(pa_context_get_source_info_by_name(context_, name.c_str(), &onSourceInfo, &reply), reply.done);
  if (status != 0) return status;
  if (reply.failed || reply.sources.empty()) return PA_ERR_NOENTITY;
  snapshot = std::move(reply.sources.front());
  return 0;
}

std::int32_t PulseConnection::sourcesLocked(std::vector<PulseSourceSnapshot>& snapshots) const {
  SourceReply reply(this);
  std::int32_t status = awaitLocked(pa_context_get_source_info_list(context_, &onSourceInfo, &reply), reply.done);
  if (status != 0) return status;
  // Unlike in the single lookups, an empty result is valid here: status 0 with no snapshots.
  if (reply.failed) return lastErrorLocked();
  snapshots = std::move(reply.sources);
  return 0;
}

namespace {

struct ServerReply {
  explicit ServerReply(const PulseConnection* c) : connection(c) {}
  const PulseConnection* connection;
  std::string defaultSource;
  bool done = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* reply = static_cast<ServerReply*>(userdata);
  // The name is copied because the info is gone after the callback. Without one the string stays
  // empty, and done is still set so that the waiter wakes.
  if (info && info->default_source_name) reply->defaultSource = info->default_source_name;
  reply->done = true;
  reply->connection->signalLocked();
}

}  // namespace

namespace {

struct SuccessReply {
  explicit SuccessReply(const PulseConnection* c) : connection(c) {}
  const PulseConnection* connection;
  bool success = false;
  bool done = false;
};

// The context's and a stream's success callbacks differ only in their first parameter.
template <typename Object>
void onSuccess(Object*, int success, void* userdata) {
  auto* reply = static_cast<SuccessReply*>(userdata);
  reply->success = success != 0;
  reply->done = true;
  reply->connection->signalLocked();
}

// Separates two kinds of failure: awaitLocked reports that no answer came, while `success` tells
// whether the server accepted the request. `issue` receives the callback and the reply's address,
// and must start exactly the operation that will call back with them.
template <typename Callback>
std::int32_t awaitSuccess(const PulseConnection& connection,
                          const std::function<pa_operation*(Callback, void*)>& issue, Callback callback) {
  SuccessReply reply(&connection);
  std::int32_t status = connection.awaitLocked(issue(callback, &reply), reply.done);
  if (status != 0) return status;
  return reply.success ? 0 : connection.lastErrorLocked();
}

}  // namespace

std::int32_t PulseConnection::awaitSuccessLocked(
    const std::function<pa_operation*(ContextSuccessCallback, void*)>& issue) const {
  return awaitSuccess<ContextSuccessCallback>(*this, issue, &onSuccess<pa_context>);
}

std::int32_t PulseConnection::awaitStreamSuccessLocked(
    const std::function<pa_operation*(StreamSuccessCallback, void*)>& issue) const {
  return awaitSuccess<StreamSuccessCallback>(*this, issue, &onSuccess<pa_stream>);
}

// Waits for the server's verdict, so a refused name comes back as an error status.
std::int32_t PulseConnection::setDefaultSourceLocked(const std::string& name) const {
  return awaitSuccessLocked([&](ContextSuccessCallback callback, void* userdata) {
    return pa_context_set_default_source(context_, name.c_str(), callback, userdata);
  });
}

// Status 0 can come with an empty name when the server named no default source, so callers have to
// check the string too.
std::int32_t PulseConnection::defaultSourceNameLocked(std::string& name) const {
  ServerReply reply(this);
  std::int32_t status = awaitLocked(pa_context_get_server_info(context_, &onServerInfo, &reply), reply.done);
  if (status != 0) return status;
  name = std::move(reply.defaultSource);
  return 0;
}

}  // namespace korvello
