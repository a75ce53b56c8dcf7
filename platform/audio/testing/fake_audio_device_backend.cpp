/*
 * Keeps a device table, a default input and a listener list behind one mutex, and answers backend
 * calls from them with a status, 0 for success. Setters change what later reads return but notify
 * nobody, so a test that wants listeners to hear of a change calls `fire` afterwards. A read
 * checks its object first, then any status set for it, and writes its output only on success. The
 * call counters go up before these checks, so failed calls count too.
 */
#include "platform/audio/testing/fake_audio_device_backend.h"

#include <algorithm>

namespace korvello {

void FakeAudioDeviceBackend::setDevices(std::vector<Device> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}

// The default input is left alone, so it can go on naming a device whose reads now answer
// `badObject`. An unknown id changes nothing.
void FakeAudioDeviceBackend::removeDevice(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(devices_, [id](const Device& d) { return d.id == id; });
}

void FakeAudioDeviceBackend::setDeviceListStatus(std::int32_t status) {
  std::lock_guard lock(mutex_);
  deviceListStatus_ = status;
}

// The id is stored even when `status` makes the reads fail. Writes have their own status, and a
// successful write does not clear this one.
void FakeAudioDeviceBackend::setDefaultInputDevice(std::uint32_t id, std::int32_t status) {
  std::lock_guard lock(mutex_);
  defaultInput_ = id;
  defaultInputStatus_ = status;
}

void FakeAudioDeviceBackend::failAdd(std::uint32_t selector, std::int32_t status) {
  std::lock_guard lock(mutex_);
  addFailures_[selector] = status;
}

void FakeAudioDeviceBackend::failRemove(std::uint32_t selector, std::int32_t status) {
  std::lock_guard lock(mutex_);
  removeFailures_[selector] = status;
}

void FakeAudioDeviceBackend::fire(const std::vector<std::uint32_t>& selectors) {
  // Matches are copied under the lock and queued after it is released, so a listener that runs at
  // once can call back into this object without deadlocking on the mutex.
  std::vector<Registration> due;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (std::find(selectors.begin(), selectors.end(), r.address.selector) != selectors.end()) due.push_back(r);
    }
  }
  for (auto& r : due) {
    // The task holds its own copies because `due` is gone once `fire` returns. Removing a listener
    // does not withdraw a task already queued.
    r.queue->enqueue([listener = r.listener, address = r.address] { (*listener)({&address, 1}); },
                     TaskPriority::medium);
  }
}

std::vector<FakeAudioDeviceBackend::Registration> FakeAudioDeviceBackend::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

int FakeAudioDeviceBackend::deviceListReads() const {
  std::lock_guard lock(mutex_);
  return deviceListReads_;
}

int FakeAudioDeviceBackend::addCalls() const {
  std::lock_guard lock(mutex_);
  return addCalls_;
}

int FakeAudioDeviceBackend::removeCalls() const {
  std::lock_guard lock(mutex_);
  return removeCalls_;
}

// The caller must hold `mutex_` for as long as it uses the pointer, since `setDevices` and
// `removeDevice` can invalidate it. With duplicate ids the first device wins.
const FakeAudioDeviceBackend::Device* FakeAudioDeviceBackend::findLocked(std::uint32_t id) const {
  for (const auto& d : devices_) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

std::int32_t FakeAudioDeviceBackend::readDeviceIDs(std::uint32_t objectID, std::vector<std::uint32_t>& deviceIDs) {
  std::lock_guard lock(mutex_);
  ++deviceListReads_;
  if (objectID != audio_object::system) return audio_status::badObject;
  if (deviceListStatus_ != 0) return deviceListStatus_;
  deviceIDs.clear();
  for (const auto& d : devices_) deviceIDs.push_back(d.id);
  return 0;
}

std::int32_t FakeAudioDeviceBackend::readDeviceUID(std::uint32_t deviceID, std::string& uid) {
  std::lock_guard lock(mutex_);
  const Device* d = findLocked(deviceID);
  if (!d) return audio_status::badObject;
  if (d->uidStatus != 0) return d->uidStatus;
  uid = d->uid;
  return 0;
}

std::int32_t FakeAudioDeviceBackend::readDeviceName(std::uint32_t deviceID, std::string& name) {
  std::lock_guard lock(mutex_);
  const Device* d = findLocked(deviceID);
  if (!d) return audio_status::badObject;
  if (d->nameStatus != 0) return d->nameStatus;
  name = d->name;
  return 0;
}

std::int32_t FakeAudioDeviceBackend::readTransportType(std::uint32_t deviceID, std::uint32_t& transportType) {
  std::lock_guard lock(mutex_);
  const Device* d = findLocked(deviceID);
  if (!d) return audio_status::badObject;
  if (d->transportStatus != 0) return d->transportStatus;
  transportType = d->transportType;
  return 0;
}

std::int32_t FakeAudioDeviceBackend::readInputStreamsByteSize(std::uint32_t deviceID, std::uint32_t& byteSize) {
  std::lock_guard lock(mutex_);
  const Device* d = findLocked(deviceID);
  if (!d) return audio_status::badObject;
  // Both sizes come with status 0, so a caller must tell a device without input by the size.
  byteSize = d->hasInput ? 4 : 0;
  return 0;
}

std::int32_t FakeAudioDeviceBackend::readDefaultInputDevice(std::uint32_t objectID, std::uint32_t& deviceID) {
  std::lock_guard lock(mutex_);
  if (objectID != audio_object::system) return audio_status::badObject;
  if (defaultInputStatus_ != 0) return defaultInputStatus_;
  deviceID = defaultInput_;
  return 0;
}

std::int32_t FakeAudioDeviceBackend::writeDefaultInputDevice(std::uint32_t objectID, std::uint32_t deviceID) {
  std::lock_guard lock(mutex_);
  ++defaultInputWrites_;
  if (objectID != audio_object::system) return audio_status::badObject;
  if (defaultInputWriteStatus_ != 0) return defaultInputWriteStatus_;
  // The id is not looked up in `devices_`, so a missing device can become the default.
  defaultInput_ = deviceID;
  return 0;
}

void FakeAudioDeviceBackend::failDefaultInputWrites(std::int32_t status) {
  std::lock_guard lock(mutex_);
  defaultInputWriteStatus_ = status;
}

int FakeAudioDeviceBackend::defaultInputWrites() const {
  std::lock_guard lock(mutex_);
  return defaultInputWrites_;
}

std::int32_t FakeAudioDeviceBackend::addPropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address,
                                                         Executor& queue, const ListenerRef& listener) {
  std::lock_guard lock(mutex_);
  ++addCalls_;
  // Clearing with `failAdd` leaves a 0 in the map, so the value has to be tested as well as the
  // key.
  if (auto failure = addFailures_.find(address.selector); failure != addFailures_.end() && failure->second != 0) {
    return failure->second;
  }
  // The queue is kept as a plain pointer and must outlive the registration. Adding the same
  // listener twice makes two entries, and `fire` queues both.
  registrations_.push_back({objectID, address, &queue, listener});
  return 0;
}

std::int32_t FakeAudioDeviceBackend::removePropertyListener(std::uint32_t objectID,
                                                            const AudioPropertyAddress& address, Executor& queue,
                                                            const ListenerRef& listener) {
  std::lock_guard lock(mutex_);
  ++removeCalls_;
  if (auto failure = removeFailures_.find(address.selector);
      failure != removeFailures_.end() && failure->second != 0) {
    // The registration stays in the list on a forced failure, so `fire` still reaches it.
    return failure->second;
  }
  // All four parts must match, the queue by address. One entry goes per call, so a listener added
  // twice needs two removals.
  auto found = std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
    return r.objectID == objectID && r.address == address && r.queue == &queue && r.listener == listener;
  });
  if (found == registrations_.end()) return audio_status::badObject;
  registrations_.erase(found);
  return 0;
}

}  // namespace korvello
