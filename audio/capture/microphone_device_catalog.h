// `MicrophoneDeviceCatalog`: the recorder's one observable answer to which
// microphones can be recorded from now. It turns the device query's list
// into built-in, USB and Bluetooth input devices with a UID and a name,
// sorted by name as a file browser sorts (case-insensitive, numbers by
// value, stable), keeps the list current while devices come and go, and
// says which of them is the system default input. It never reports an
// error: an unreadable list is an empty catalog.
//
// Observers of `devices` (`observationRegistrar()`, property
// `Property::devices`) hear of a refresh only when the list or the system
// default input changed. The catalog also counts the sound server's
// returns: a refresh that reads the list after one that could not reach
// the server (a crashed or restarted daemon) is one more, heard by the
// observers of `soundServerReturns`.
//
// Main actor only: built there, refreshed there (the query's notifications
// arrive on the main queue), read there. Ownership rule: the composition
// root keeps it; the query's listener holds it weakly, and releasing the
// catalog removes the listener.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture/direct_microphone_device_query.h"
#include "audio/capture/microphone_device.h"
#include "platform/store/observation.h"

namespace korvello {

// How the runtimes and the recording session reach the catalog.
class MicrophoneDeviceProviding {
public:
  virtual ~MicrophoneDeviceProviding() = default;
  // An observed read.
  virtual const std::vector<MicrophoneDevice>& devices() const = 0;
  virtual void refresh() = 0;
  virtual std::optional<MicrophoneDevice> systemDefaultDevice() const = 0;
  // An observed read: how often the sound server came back after it could
  // not be reached. Providers that cannot tell stay at 0.
  virtual std::uint64_t soundServerReturns() const { return 0; }

  // The devices to fall back to: the system default first, then the list,
  // each UID once; `excluding` counts as already seen.
  std::vector<MicrophoneDevice> fallbackDevices(const std::optional<std::string>& excluding = std::nullopt) const;
};

class MicrophoneDeviceCatalog final : public MicrophoneDeviceProviding {
public:
  enum Property : std::size_t { devicesProperty = 0, soundServerReturnsProperty = 1 };

  // Refreshes once, then listens for changes (a listener failure is
  // ignored: the list is then only as fresh as the last refresh).
  explicit MicrophoneDeviceCatalog(std::shared_ptr<MicrophoneDeviceQuerying> query);
  ~MicrophoneDeviceCatalog() override;
  MicrophoneDeviceCatalog(const MicrophoneDeviceCatalog&) = delete;
  MicrophoneDeviceCatalog& operator=(const MicrophoneDeviceCatalog&) = delete;

  const std::vector<MicrophoneDevice>& devices() const override;
  void refresh() override;
  std::optional<MicrophoneDevice> systemDefaultDevice() const override;
  std::uint64_t soundServerReturns() const override;

  store::ObservationRegistrar& observationRegistrar() const { return registrar_; }

private:
  std::vector<MicrophoneDevice> devices_;
  std::optional<std::uint32_t> defaultDeviceID_;  // as the last refresh read it
  bool isSoundServerLost_ = false;                // the last refresh could not read the list
  std::uint64_t soundServerReturns_ = 0;
  std::shared_ptr<MicrophoneDeviceQuerying> query_;
  mutable store::ObservationRegistrar registrar_;
  // What the query's listener holds weakly; reset first on release.
  std::shared_ptr<MicrophoneDeviceCatalog*> self_;
};

// What a selection resolves to against the catalog: the selected device, a
// stand-in (the first fallback device), or nothing.
MicrophoneResolution resolveMicrophoneSelection(const MicrophoneSelection& selection,
                                                const MicrophoneDeviceProviding& catalog);

}  // namespace korvello
