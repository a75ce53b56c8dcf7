// `DirectMicrophoneDeviceQuery`: the one place where the microphone side
// enumerates the sound server's devices and watches it for changes: the
// device list, a description of each device (UID, name, transport type,
// whether it has input streams), the default input device, and listeners
// that fire when the device list or the default input changes. The catalog
// and the loss monitor each own one query.
//
// One listener object is registered for both properties; the same object is
// used for every removal. A registration that fails half-way is rolled back;
// selectors whose removal fails stay registered so a later removal retries
// them.
//
// Thread rule: no lock: listener state is changed by its owner, one call at
// a time; reads may run on any thread. The handler given to
// `startListening` runs on the main queue, one hop after the listener (which
// runs there too). Ownership rule: owns its backend reference; releasing the
// query removes its listeners (failures ignored).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/executor.h"
#include "core/error.h"
#include "platform/audio/audio_device_backend.h"

namespace korvello {

struct DirectMicrophoneDeviceDescriptor {
  std::uint32_t audioDeviceID = 0;
  std::string uid;
  std::string name;
  std::uint32_t transportType = 0;
  bool hasInput = false;

  friend bool operator==(const DirectMicrophoneDeviceDescriptor&, const DirectMicrophoneDeviceDescriptor&) = default;
};

// Its message is its textual form: the case name and its payload, e.g.
// "listenerRegistrationFailed(selector: 1682533920, status: -50, rollbackStatus: nil)".
class DirectMicrophoneDeviceQueryError : public Error {
public:
  enum class Case { propertyReadFailed = 0, listenerRegistrationFailed = 1, listenerRemovalFailed = 2 };

  static DirectMicrophoneDeviceQueryError propertyReadFailed(std::int32_t status);
  static DirectMicrophoneDeviceQueryError listenerRegistrationFailed(std::uint32_t selector, std::int32_t status,
                                                                     std::optional<std::int32_t> rollbackStatus);
  static DirectMicrophoneDeviceQueryError listenerRemovalFailed(std::uint32_t selector, std::int32_t status);

  Case errorCase() const { return case_; }
  std::int32_t status() const { return status_; }
  std::uint32_t selector() const { return selector_; }
  std::optional<std::int32_t> rollbackStatus() const { return rollbackStatus_; }
  const std::string& textualForm() const { return message(); }

  friend bool operator==(const DirectMicrophoneDeviceQueryError& a, const DirectMicrophoneDeviceQueryError& b) {
    return a.case_ == b.case_ && a.status_ == b.status_ && a.selector_ == b.selector_ &&
           a.rollbackStatus_ == b.rollbackStatus_;
  }

private:
  DirectMicrophoneDeviceQueryError(Case c, std::uint32_t selector, std::int32_t status,
                                   std::optional<std::int32_t> rollbackStatus, std::string text);
  Case case_;
  std::uint32_t selector_;
  std::int32_t status_;
  std::optional<std::int32_t> rollbackStatus_;
};

// What the catalog and the loss monitor hold.
class MicrophoneDeviceQuerying {
public:
  virtual ~MicrophoneDeviceQuerying() = default;
  // Throws `DirectMicrophoneDeviceQueryError` (`propertyReadFailed`).
  virtual std::vector<std::uint32_t> deviceIDs() = 0;
  // Devices that cannot be described are left out. Throws as `deviceIDs`.
  virtual std::vector<DirectMicrophoneDeviceDescriptor> deviceDescriptors() = 0;
  // None when the read fails or names no device.
  virtual std::optional<std::uint32_t> defaultInputDeviceID() = 0;
  // Replaces any earlier listeners; `handler` then runs on the main queue
  // after every change of the device list or of the default input.
  virtual void startListening(std::function<void()> handler) = 0;
  virtual void removeListeners() = 0;
};

class DirectMicrophoneDeviceQuery final : public MicrophoneDeviceQuerying {
public:
  // `mainQueue` must outlive the query (the main actor's executor does).
  DirectMicrophoneDeviceQuery(std::shared_ptr<AudioDeviceBackend> backend, Executor& mainQueue);
  ~DirectMicrophoneDeviceQuery() override;
  DirectMicrophoneDeviceQuery(const DirectMicrophoneDeviceQuery&) = delete;
  DirectMicrophoneDeviceQuery& operator=(const DirectMicrophoneDeviceQuery&) = delete;

  std::vector<std::uint32_t> deviceIDs() override;
  std::vector<DirectMicrophoneDeviceDescriptor> deviceDescriptors() override;
  std::optional<std::uint32_t> defaultInputDeviceID() override;
  void startListening(std::function<void()> handler) override;
  void removeListeners() override;

  std::uint32_t systemObjectID() const { return systemObjectID_; }
  bool hasListener() const { return static_cast<bool>(listenerBlock_); }
  const std::vector<std::uint32_t>& registeredSelectors() const { return registeredSelectors_; }

private:
  AudioPropertyAddress addressOf(std::uint32_t selector) const;

  const std::uint32_t systemObjectID_ = audio_object::system;
  std::shared_ptr<AudioDeviceBackend> backend_;
  Executor& mainQueue_;
  AudioDeviceBackend::ListenerRef listenerBlock_;
  std::vector<std::uint32_t> registeredSelectors_;
};

}  // namespace korvello
