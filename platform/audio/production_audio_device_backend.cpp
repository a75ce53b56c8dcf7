#include "platform/audio/production_audio_device_backend.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/pulse_connection.h"
#include "platform/audio/pulse_source_mapping.h"

namespace korvello {

struct ProductionAudioDeviceBackend::Impl {
  struct Registration {
    AudioPropertyAddress address;
    Executor* queue;
    ListenerRef listener;
  };

  // How often a lost server is looked for while someone listens.
  static constexpr std::chrono::milliseconds kReconnectInterval{250};

  explicit Impl(std::optional<std::string> s) : server(std::move(s)) {}

  ~Impl() {
    {
      std::lock_guard lock(reconnectMutex);
      isEnding = true;
    }
    reconnectWake.notify_all();
    // Before the connection goes: the thread may be using it.
    if (reconnector.joinable()) reconnector.join();
    std::lock_guard lock(callMutex);
    connection.reset();
  }

  template <class F>
  std::int32_t withConnection(F&& request) {
    std::lock_guard lock(callMutex);
    if (std::int32_t status = ensureConnected(); status != 0) return status;
    PulseConnection::Lock loop(*connection);
    return std::forward<F>(request)(*connection);
  }

  // With `callMutex` held.
  std::int32_t ensureConnected() {
    if (connection) {
      PulseConnection::Lock loop(*connection);
      if (connection->isReadyLocked()) return 0;
    }
    connection.reset();
    subscribed = false;
    std::int32_t status = 0;
    connection = PulseConnection::connect(server, "pulse-devices", status);
    if (!connection) return status;
    {
      PulseConnection::Lock loop(*connection);
      connection->setFailureHandlerLocked([this] {
        fireAll();
        noteConnectionLost();
      });
    }
    bool listening = false;
    {
      std::lock_guard lock(registrationsMutex);
      listening = !registrations.empty();
    }
    // Listeners registered before the server went away keep hearing of changes.
    return listening ? subscribe() : 0;
  }

  // With `callMutex` held and a connection made.
  std::int32_t subscribe() {
    if (subscribed) return 0;
    PulseConnection::Lock loop(*connection);
    pa_context_set_subscribe_callback(connection->context(), &Impl::onEvent, this);
    const std::int32_t status = connection->subscribeLocked(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    subscribed = status == 0;
    return status;
  }

  // On the loop's thread.
  static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && (kind == PA_SUBSCRIPTION_EVENT_NEW ||
                                                     kind == PA_SUBSCRIPTION_EVENT_REMOVE)) {
      self->fire({audio_selector::devices});
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
      // Default source and sink changes both come as a server change.
      self->fire({audio_selector::defaultInputDevice});
    }
  }

  void fireAll() { fire({audio_selector::devices, audio_selector::defaultInputDevice}); }

  // On the loop's thread. A server that went away is looked for until it is
  // back (a restarted daemon on the same socket): nothing else would tell
  // the listeners, which read an empty list while it was gone.
  void noteConnectionLost() {
    std::lock_guard lock(reconnectMutex);
    if (isEnding) return;
    isConnectionLost = true;
    if (!reconnector.joinable()) {
      reconnector = std::thread([this] { reconnectWhileLost(); });
    } else {
      reconnectWake.notify_all();
    }
  }

  // The reconnecting thread: never on the loop's thread, so it may replace
  // the connection.
  void reconnectWhileLost() {
    std::unique_lock lock(reconnectMutex);
    for (;;) {
      reconnectWake.wait(lock, [this] { return isEnding || isConnectionLost; });
      if (isEnding) return;
      if (reconnectWake.wait_for(lock, kReconnectInterval, [this] { return isEnding; })) return;
      lock.unlock();
      bool listening = false;
      {
        std::lock_guard registrationsLock(registrationsMutex);
        listening = !registrations.empty();
      }
      bool isBack = false;
      if (listening) {
        // Cleared first: a connection that fails again meanwhile sets it again.
        lock.lock();
        isConnectionLost = false;
        lock.unlock();
        std::lock_guard callLock(callMutex);
        isBack = ensureConnected() == 0;
      }
      lock.lock();
      // Without listeners nobody waits for the news: the next call connects.
      if (!listening) {
        isConnectionLost = false;
      } else if (!isBack) {
        isConnectionLost = true;
      } else {
        lock.unlock();
        fireAll();
        lock.lock();
      }
    }
  }

  void fire(std::initializer_list<std::uint32_t> selectors) {
    std::vector<Registration> due;
    {
      std::lock_guard lock(registrationsMutex);
      for (const auto& registration : registrations) {
        if (std::find(selectors.begin(), selectors.end(), registration.address.selector) != selectors.end()) {
          due.push_back(registration);
        }
      }
    }
    for (auto& registration : due) {
      registration.queue->enqueue(
          [listener = registration.listener, address = registration.address] {
            (*listener)(std::span<const AudioPropertyAddress>(&address, 1));
          },
          TaskPriority::medium);
    }
  }

  const std::optional<std::string> server;

  // Serialises requests; never taken on the loop's thread.
  std::mutex callMutex;
  std::unique_ptr<PulseConnection> connection;  // guarded by callMutex
  bool subscribed = false;                      // guarded by callMutex

  // Taken on the loop's thread as well; never held while waiting on the loop.
  std::mutex registrationsMutex;
  std::vector<Registration> registrations;  // guarded by registrationsMutex

  // Taken on the loop's thread as well; never held while connecting.
  std::mutex reconnectMutex;
  std::condition_variable reconnectWake;
  std::thread reconnector;        // guarded by reconnectMutex; joined on release
  bool isConnectionLost = false;  // guarded by reconnectMutex
  bool isEnding = false;          // guarded by reconnectMutex
};

namespace {

std::int32_t describedSource(PulseConnection& connection, std::uint32_t deviceID, PulseSourceSnapshot& snapshot) {
  auto index = sourceIndexOfDeviceID(deviceID);
  if (!index) return PA_ERR_NOENTITY;
  return connection.sourceByIndexLocked(*index, snapshot);
}

PulseSourceFacts factsOf(const PulseSourceSnapshot& source) {
  return {source.isMonitor, source.deviceClass, source.bus, source.formFactor, source.masterDevice};
}

}  // namespace

ProductionAudioDeviceBackend::ProductionAudioDeviceBackend(std::optional<std::string> server)
    : impl_(std::make_unique<Impl>(std::move(server))) {}

ProductionAudioDeviceBackend::~ProductionAudioDeviceBackend() = default;

std::int32_t ProductionAudioDeviceBackend::readDeviceIDs(std::uint32_t objectID, std::vector<std::uint32_t>& deviceIDs) {
  if (objectID != audio_object::system) return audio_status::badObject;
  return impl_->withConnection([&](PulseConnection& connection) {
    std::vector<PulseSourceSnapshot> sources;
    if (std::int32_t status = connection.sourcesLocked(sources); status != 0) return status;
    deviceIDs.clear();
    for (const auto& source : sources) deviceIDs.push_back(deviceIDOfSourceIndex(source.index));
    return 0;
  });
}

std::int32_t ProductionAudioDeviceBackend::readDeviceUID(std::uint32_t deviceID, std::string& uid) {
  return impl_->withConnection([&](PulseConnection& connection) {
    PulseSourceSnapshot source;
    if (std::int32_t status = describedSource(connection, deviceID, source); status != 0) return status;
    uid = source.name;
    return 0;
  });
}

std::int32_t ProductionAudioDeviceBackend::readDeviceName(std::uint32_t deviceID, std::string& name) {
  return impl_->withConnection([&](PulseConnection& connection) {
    PulseSourceSnapshot source;
    if (std::int32_t status = describedSource(connection, deviceID, source); status != 0) return status;
    name = source.description;
    return 0;
  });
}

std::int32_t ProductionAudioDeviceBackend::readTransportType(std::uint32_t deviceID, std::uint32_t& transportType) {
  return impl_->withConnection([&](PulseConnection& connection) {
    PulseSourceSnapshot source;
    if (std::int32_t status = describedSource(connection, deviceID, source); status != 0) return status;
    // The loop's lock is held for the whole call, so the master look-ups
    // and the default see one state of the server.
    const PulseSourceLookup findSource = [&connection](std::string_view name) -> std::optional<PulseSourceFacts> {
      PulseSourceSnapshot master;
      if (connection.sourceByNameLocked(std::string(name), master) != 0) return std::nullopt;
      return factsOf(master);
    };
    std::string defaultName;
    const bool isDefault = connection.defaultSourceNameLocked(defaultName) == 0 && !defaultName.empty() &&
                           defaultName == source.name;
    transportType = transportTypeOfSource(factsOf(source), findSource, isDefault);
    return 0;
  });
}

std::int32_t ProductionAudioDeviceBackend::readInputStreamsByteSize(std::uint32_t deviceID, std::uint32_t& byteSize) {
  return impl_->withConnection([&](PulseConnection& connection) {
    PulseSourceSnapshot source;
    if (std::int32_t status = describedSource(connection, deviceID, source); status != 0) return status;
    // A source is one input stream.
    byteSize = 4;
    return 0;
  });
}

std::int32_t ProductionAudioDeviceBackend::readDefaultInputDevice(std::uint32_t objectID, std::uint32_t& deviceID) {
  if (objectID != audio_object::system) return audio_status::badObject;
  return impl_->withConnection([&](PulseConnection& connection) {
    std::string name;
    if (std::int32_t status = connection.defaultSourceNameLocked(name); status != 0) return status;
    deviceID = audio_object::unknown;
    if (name.empty()) return 0;
    PulseSourceSnapshot source;
    // A default that names no existing source is no default.
    if (connection.sourceByNameLocked(name, source) == 0) deviceID = deviceIDOfSourceIndex(source.index);
    return 0;
  });
}

std::int32_t ProductionAudioDeviceBackend::writeDefaultInputDevice(std::uint32_t objectID, std::uint32_t deviceID) {
  if (objectID != audio_object::system) return audio_status::badObject;
  const std::optional<std::uint32_t> index = sourceIndexOfDeviceID(deviceID);
  if (!index) return audio_status::badObject;
  return impl_->withConnection([&](PulseConnection& connection) {
    PulseSourceSnapshot source;
    if (connection.sourceByIndexLocked(*index, source) != 0) return audio_status::badObject;
    return connection.setDefaultSourceLocked(source.name);
  });
}

std::int32_t ProductionAudioDeviceBackend::addPropertyListener(std::uint32_t objectID,
                                                               const AudioPropertyAddress& address, Executor& queue,
                                                               const ListenerRef& listener) {
  if (objectID != audio_object::system) return audio_status::badObject;
  if (!listener) return audio_status::paramError;
  std::lock_guard lock(impl_->callMutex);
  if (std::int32_t status = impl_->ensureConnected(); status != 0) return status;
  if (std::int32_t status = impl_->subscribe(); status != 0) return status;
  std::lock_guard registrationsLock(impl_->registrationsMutex);
  impl_->registrations.push_back({address, &queue, listener});
  return 0;
}

std::int32_t ProductionAudioDeviceBackend::removePropertyListener(std::uint32_t objectID,
                                                                  const AudioPropertyAddress& address,
                                                                  Executor& queue, const ListenerRef& listener) {
  if (objectID != audio_object::system) return audio_status::badObject;
  std::lock_guard lock(impl_->registrationsMutex);
  auto& registrations = impl_->registrations;
  auto found = std::find_if(registrations.begin(), registrations.end(), [&](const Impl::Registration& r) {
    return r.address == address && r.queue == &queue && r.listener == listener;
  });
  if (found == registrations.end()) return PA_ERR_NOENTITY;
  registrations.erase(found);
  return 0;
}

}  // namespace korvello
