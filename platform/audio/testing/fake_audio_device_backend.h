// Test double of the device layer: devices, the default input and the
// statuses of every read are set by the test; listeners are recorded and run
// on their queues when the test fires a change, as the server would; adding
// or removing a listener fails on request. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_device_backend.h"

namespace korvello {

class FakeAudioDeviceBackend final : public AudioDeviceBackend {
public:
  struct Device {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;
    std::uint32_t transportType = audio_transport::builtIn;
    bool hasInput = true;
    std::int32_t uidStatus = 0;
    std::int32_t nameStatus = 0;
    std::int32_t transportStatus = 0;
  };

  struct Registration {
    std::uint32_t objectID;
    AudioPropertyAddress address;
    Executor* queue;
    ListenerRef listener;
  };

  void setDevices(std::vector<Device> devices);
  void removeDevice(std::uint32_t id);
  void setDeviceListStatus(std::int32_t status);
  void setDefaultInputDevice(std::uint32_t id, std::int32_t status = 0);
  // Every later add (remove) for `selector` returns `status`; 0 clears it.
  void failAdd(std::uint32_t selector, std::int32_t status);
  void failRemove(std::uint32_t selector, std::int32_t status);

  // Schedules every listener registered for one of `selectors` on its queue.
  void fire(const std::vector<std::uint32_t>& selectors);

  std::vector<Registration> registrations() const;
  int deviceListReads() const;
  int addCalls() const;
  int removeCalls() const;

  std::int32_t readDeviceIDs(std::uint32_t objectID, std::vector<std::uint32_t>& deviceIDs) override;
  std::int32_t readDeviceUID(std::uint32_t deviceID, std::string& uid) override;
  std::int32_t readDeviceName(std::uint32_t deviceID, std::string& name) override;
  std::int32_t readTransportType(std::uint32_t deviceID, std::uint32_t& transportType) override;
  std::int32_t readInputStreamsByteSize(std::uint32_t deviceID, std::uint32_t& byteSize) override;
  std::int32_t readDefaultInputDevice(std::uint32_t objectID, std::uint32_t& deviceID) override;
  // Sets the default input unless `failDefaultInputWrites` holds a status.
  std::int32_t writeDefaultInputDevice(std::uint32_t objectID, std::uint32_t deviceID) override;
  void failDefaultInputWrites(std::int32_t status);
  int defaultInputWrites() const;
  std::int32_t addPropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address, Executor& queue,
                                   const ListenerRef& listener) override;
  std::int32_t removePropertyListener(std::uint32_t objectID, const AudioPropertyAddress& address, Executor& queue,
                                      const ListenerRef& listener) override;

private:
  const Device* findLocked(std::uint32_t id) const;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<Device> devices_;
  std::int32_t deviceListStatus_ = 0;
  std::uint32_t defaultInput_ = 0;
  std::int32_t defaultInputStatus_ = 0;
  std::int32_t defaultInputWriteStatus_ = 0;
  int defaultInputWrites_ = 0;
  std::map<std::uint32_t, std::int32_t> addFailures_;
  std::map<std::uint32_t, std::int32_t> removeFailures_;
  std::vector<Registration> registrations_;
  int deviceListReads_ = 0;
  int addCalls_ = 0;
  int removeCalls_ = 0;
};

}  // namespace korvello
