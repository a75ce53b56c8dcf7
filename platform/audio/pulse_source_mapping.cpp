#include "platform/audio/pulse_source_mapping.h"

#include "platform/audio/audio_property.h"

namespace korvello {
namespace {

// Deep enough for any chain of filters a desktop builds (echo cancellation
// over noise suppression over a remapped card), short enough to end a loop.
constexpr int kMaximumMasterSteps = 8;

// PulseAudio marks a sink's monitor both ways; PipeWire's server only by
// the class on some versions.
bool hearsAnOutput(const PulseSourceFacts& source) { return source.isMonitor || source.deviceClass == "monitor"; }

// The transport a card's bus names, or none for a source on no known bus.
std::optional<std::uint32_t> cardTransport(const PulseSourceFacts& source) {
  if (source.bus == "usb") return audio_transport::usb;
  if (source.bus == "bluetooth") return audio_transport::bluetooth;
  if (source.bus == "pci" || source.bus == "platform" || source.formFactor == "internal") {
    return audio_transport::builtIn;
  }
  // A card on another bus (FireWire, ISA, …) is an interface the
  // microphone list leaves out, as it leaves out such devices elsewhere.
  if (!source.bus.empty()) return audio_transport::virtualDevice;
  return std::nullopt;
}

std::uint32_t transportFollowingMasters(const PulseSourceFacts& source, const PulseSourceLookup& findSource) {
  PulseSourceFacts current = source;
  for (int step = 0; step <= kMaximumMasterSteps; ++step) {
    if (hearsAnOutput(current)) return audio_transport::virtualDevice;
    if (std::optional<std::uint32_t> card = cardTransport(current)) return *card;
    // A null source makes silence: nothing to record.
    if (current.deviceClass == "abstract") return audio_transport::virtualDevice;
    if (current.masterDevice.empty() || !findSource) break;
    std::optional<PulseSourceFacts> master = findSource(current.masterDevice);
    if (!master) break;
    current = std::move(*master);
  }
  // A filter or virtual source whose origin is unknown (PipeWire's filter
  // chains name none; a master may have gone): most likely the machine's
  // own microphone behind some processing.
  return audio_transport::builtIn;
}

}  // namespace

std::uint32_t transportTypeOfSource(const PulseSourceFacts& source, const PulseSourceLookup& findSource,
                                    bool isDefaultSource) {
  const std::uint32_t transport = transportFollowingMasters(source, findSource);
  // The server may pick a monitor or a null source as its default when the
  // user's source goes away; "System Default" then falls back to a real
  // microphone instead of recording the output twice or silence.
  if (isDefaultSource && transport == audio_transport::virtualDevice && !hearsAnOutput(source) &&
      source.deviceClass != "abstract") {
    return audio_transport::builtIn;
  }
  return transport;
}

}  // namespace korvello
