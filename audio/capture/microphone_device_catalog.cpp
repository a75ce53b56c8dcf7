/*
 * Turns the query's device descriptors into a filtered, sorted list of microphones and picks a
 * device from it for a selection. A listener call leads to a refresh, which reads the list and the
 * default input again and notifies observers of the list only if one of them differs. Readers get
 * the cached list, while the default input is asked from the query at the time of the call.
 * Selection look-up and fallback order use the provider interface alone, so they work for other
 * providers too.
 */
#include "audio/capture/microphone_device_catalog.h"

#include <algorithm>
#include <set>

#include "core/text/text.h"
#include "platform/audio/audio_property.h"

namespace korvello {

namespace {

bool isListedTransport(std::uint32_t transport) {
  return transport == audio_transport::builtIn || transport == audio_transport::usb ||
         transport == audio_transport::bluetooth || transport == audio_transport::bluetoothLE;
}

}  // namespace

std::vector<MicrophoneDevice> MicrophoneDeviceProviding::fallbackDevices(
    const std::optional<std::string>& excluding) const {
  std::set<std::string> seen;
  if (excluding) seen.insert(*excluding);
  std::vector<MicrophoneDevice> result;
  auto take = [&](const MicrophoneDevice& device) {
    // insert reports false for a UID already seen, which drops repeats and the excluded device
    // alike. With default usb and list [builtin, usb] the result is [usb, builtin].
    if (seen.insert(device.uid).second) result.push_back(device);
  };
  if (auto preferred = systemDefaultDevice()) take(*preferred);
  for (const auto& device : devices()) take(device);
  return result;
}

MicrophoneDeviceCatalog::MicrophoneDeviceCatalog(std::shared_ptr<MicrophoneDeviceQuerying> query)
    : query_(std::move(query)), self_(std::make_shared<MicrophoneDeviceCatalog*>(this)) {
  refresh();
  try {
    // The listener must neither keep the catalog alive nor reach a destroyed one, so it holds only
    // a weak reference to self_, which the destructor drops first.
    query_->startListening([weak = std::weak_ptr<MicrophoneDeviceCatalog*>(self_)] {
      if (auto catalog = weak.lock()) (*catalog)->refresh();
    });
  } catch (const DirectMicrophoneDeviceQueryError&) {
    // Without listeners the list stays as fresh as the last refresh.
  }
}

MicrophoneDeviceCatalog::~MicrophoneDeviceCatalog() {
  self_.reset();
  try {
    query_->removeListeners();
  } catch (const DirectMicrophoneDeviceQueryError&) {
    // Released anyway; the query retries on its own release.
  }
}

const std::vector<MicrophoneDevice>& MicrophoneDeviceCatalog::devices() const {
  registrar_.access(devicesProperty);
  return devices_;
}

void MicrophoneDeviceCatalog::refresh() {
  std::vector<DirectMicrophoneDeviceDescriptor> descriptors;
  bool reached = true;
  try {
    descriptors = query_->deviceDescriptors();
  } catch (const DirectMicrophoneDeviceQueryError&) {
    // An unreadable list is an empty catalog.
    reached = false;
  }
  // Only the first success after a failure counts: two failed refreshes followed by two good ones
  // raise the count by 1. A failure in the constructor's refresh sets the flag too, so the next
  // success counts as a return.
  if (!reached) {
    isSoundServerLost_ = true;
  } else if (isSoundServerLost_) {
    isSoundServerLost_ = false;
    registrar_.withMutation(soundServerReturnsProperty, [&] { ++soundServerReturns_; });
  }
  // After a failed read there are no descriptors, so the rest runs as for an empty list and clears
  // devices_.
  std::vector<MicrophoneDevice> listed;
  for (auto& d : descriptors) {
    if (!d.hasInput || !isListedTransport(d.transportType) || d.uid.empty() || d.name.empty()) continue;
    listed.push_back(MicrophoneDevice{d.audioDeviceID, std::move(d.uid), std::move(d.name)});
  }
  // Stable: names that compare equal keep the server's order.
  std::stable_sort(listed.begin(), listed.end(), [](const MicrophoneDevice& a, const MicrophoneDevice& b) {
    return text::localizedStandardCompare(a.name, b.name) < 0;
  });
  std::optional<std::uint32_t> defaultID;
  try {
    defaultID = query_->defaultInputDeviceID();
  } catch (const DirectMicrophoneDeviceQueryError&) {
    // An unreadable default is no default.
  }
  // A new default alone is a change too: "System Default" follows it.
  if (listed == devices_ && defaultID == defaultDeviceID_) return;
  registrar_.withMutation(devicesProperty, [&] {
    devices_ = std::move(listed);
    defaultDeviceID_ = defaultID;
  });
}

std::uint64_t MicrophoneDeviceCatalog::soundServerReturns() const {
  registrar_.access(soundServerReturnsProperty);
  return soundServerReturns_;
}

std::optional<MicrophoneDevice> MicrophoneDeviceCatalog::systemDefaultDevice() const {
  // Read live rather than from defaultDeviceID_, so a change is seen before the next refresh. A
  // default outside the cached list, such as an aggregate device, gives none.
  auto id = query_->defaultInputDeviceID();
  if (!id || *id == audio_object::unknown) return std::nullopt;
  for (const auto& device : devices()) {
    if (device.audioDeviceID == *id) return device;
  }
  return std::nullopt;
}

MicrophoneResolution resolveMicrophoneSelection(const MicrophoneSelection& selection,
                                                const MicrophoneDeviceProviding& catalog) {
  if (selection.isSystemDefault()) {
    if (auto device = catalog.systemDefaultDevice()) return MicrophoneSelected{*device};
  } else {
    for (const auto& device : catalog.devices()) {
      if (device.uid == selection.deviceUID()) return MicrophoneSelected{device};
    }
  }
  auto candidates = catalog.fallbackDevices();
  if (!candidates.empty()) return MicrophoneFallback{selection, candidates.front()};
  return MicrophoneUnavailable{selection};
}

}  // namespace korvello
